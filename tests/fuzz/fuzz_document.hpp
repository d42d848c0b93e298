// The small one-page document the content-driven fuzz targets run their
// input against: built once from its objects, its first page kept so each
// input only replaces the page's content.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "document/document.hpp"
#include "document/page.hpp"

namespace marlven::fuzz {

inline std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A file holding `objs` as objects 1, 2, ... (object 1 the catalog) with a
// cross-reference table.
inline std::string pdf_of_objects(std::span<const std::string> objs) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (const std::string& o : objs) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + o + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

struct PageFixture {
  PDFDocument::Ptr doc;
  PDFPage page;
};

// Opens `text` (which must outlive the fixture) and loads its first page;
// aborts when either fails, since every input would then test nothing.
inline PageFixture open_first_page(const std::string& text) {
  auto doc = PDFDocument::new_with_cache(as_bytes(text), "", kDefaultObjectCacheCapacity);
  if (!doc) std::abort();
  auto page = PDFPage::get_page_by_index(**doc, 0);
  if (!page) std::abort();
  return PageFixture{*doc, std::move(*page)};
}

}  // namespace marlven::fuzz
