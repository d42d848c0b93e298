// Helpers of the tests of damaged files: what a document's first page
// holds, and the damage done to a file's text.
#pragma once

#include <cstdio>
#include <string>

#include "document/document.hpp"
#include "document/page.hpp"
#include "pdf_builder.hpp"

namespace marlven::testing {

// The first page's content, or what kept it from being read.
inline std::string first_page_content(const PDFDocument& doc) {
  if (doc.page_index().len() == 0) return "<no page>";
  auto page = PDFPage::get_page_by_index(doc, 0);
  if (!page) return "<" + page.error().message() + ">";
  std::string out;
  for (const Bytes& b : PDFPage::decode_contents(page->attrs, doc).streams) out += as_string(b);
  return out;
}

inline std::string replaced(std::string text, std::size_t at, std::size_t count, const std::string& with) {
  return text.replace(at, count, with);
}

// The value after the last "startxref" set to 0.
inline std::string startxref_zero(const std::string& text) {
  const std::size_t at = text.rfind("startxref\n") + 10;
  return replaced(text, at, text.find('\n', at) - at, "0");
}

// A table entry in use at `offset`.
inline std::string table_line(std::size_t offset) {
  char line[32];
  std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
  return line;
}

}  // namespace marlven::testing
