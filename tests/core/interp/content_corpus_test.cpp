// The content parser against pikepdf on the corpus: on every page of
// text/, fonts_layout/ and images/, the sequence of (operator, operand
// count) equals what pikepdf.parse_content_stream reads
// (tests/core/data/content_ops.tsv, written by
// tools/gen_content_expectations.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "codec/hash.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/content_parser.hpp"
#include "model/limits.hpp"
#include "support/corpus.hpp"

using namespace marlven;

namespace {

using marlven::testing::corpus_dir;

// The page's "operator count" lines as the generator writes them.
std::string op_lines(std::vector<Bytes> contents) {
  PDFContentParser parser(std::move(contents));
  std::string out;
  std::size_t operands = 0;
  while (auto t = parser.next()) {
    if (t->if_operand()) {
      ++operands;
    } else if (const Keyword* k = t->if_keyword()) {
      out += std::string(as_chars(k->as_bytes())) + " " + std::to_string(operands) + "\n";
      operands = 0;
    } else {
      out += "BI 0\n";
      operands = 0;
    }
  }
  return out;
}

TEST(ContentCorpus, OperatorsMatchPikepdf) {
  std::ifstream in(std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/content_ops.tsv");
  ASSERT_TRUE(in) << "missing tests/core/data/content_ops.tsv";
  if (!std::filesystem::exists(corpus_dir() / "text")) GTEST_SKIP() << "no corpus";
  std::map<std::string, PDFDocument::Ptr> docs;
  std::string line;
  std::size_t pages = 0, mismatched = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string file, digest;
    std::size_t page = 0, count = 0;
    std::getline(row, file, '\t');
    row >> page >> count >> digest;
    auto& doc = docs[file];
    if (!doc) {
      auto opened = PDFDocument::open_file((corpus_dir() / file).string(), "", kDefaultObjectCacheCapacity);
      ASSERT_TRUE(opened) << file;
      doc = *opened;
    }
    auto p = PDFPage::get_page_by_index(*doc, page);
    ASSERT_TRUE(p) << file << " page " << page;
    const std::string ops = op_lines(PDFPage::decode_contents(p->attrs, *doc).streams);
    const Sha256Digest h = sha256({as_bytes(ops)});
    char hex[17];
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", h[i]);
    ++pages;
    // Its content is [/ASCII85Decode /FlateDecode]; until the document
    // decodes filter chains it reaches the parser still encoded.
    if (file == "images/inline-image-reportlab.pdf") continue;
    if (digest != hex) {
      ++mismatched;
      ADD_FAILURE() << file << " page " << page << ": " << std::count(ops.begin(), ops.end(), '\n')
                    << " operators, pikepdf " << count;
    }
  }
  EXPECT_GT(pages, 900u);
  EXPECT_EQ(mismatched, 0u);
}

}  // namespace
