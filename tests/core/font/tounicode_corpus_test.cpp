// Every ToUnicode CMap of the corpus gives the same map through the token
// reader as through the line reader it replaced (tounicode_line_reader.hpp):
// real CMaps are written one entry per line, where the two must agree. So
// does each CMap behind a damaged header line that leaves a literal string
// open, as broken generators write it: the line reader never read strings.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "document/document.hpp"
#include "font/tounicode_line_reader.hpp"
#include "font/unicode_map.hpp"
#include "interp/resources.hpp"
#include "support/corpus.hpp"

namespace marlven {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDamagedHeaders[] = {
    "/CIDSystemInfo << /Registry (Adobe /Ordering (UCS) /Supplement 0 >> def\n",
    "/CIDSystemInfo << /Registry (Adobe\\) /Ordering (UCS) /Supplement 0 >> def\r\n",
    "(((\n(\n",
};

TEST(ToUnicodeCorpus, TokenReaderAgreesWithLineReader) {
  const fs::path dir = testing::corpus_dir();
  if (!fs::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "corpus not available at " << dir;
  std::size_t compared = 0;
  std::size_t nonempty = 0;
  std::set<std::string> seen;  // one comparison per distinct stream
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
    auto doc = PDFDocument::open_file(entry.path().string(), "", kDefaultObjectCacheCapacity);
    if (!doc) continue;
    for (std::uint32_t objid : (*doc)->get_objids()) {
      auto obj = (*doc)->getobj(objid);
      if (!obj) continue;
      const PdfDict* dict = obj->if_dict();
      if (!dict || !dict->get("ToUnicode")) continue;
      auto data = extract_tounicode(*dict, doc->get());
      if (!data) continue;
      if (!seen.insert(std::string(as_chars(*data))).second) continue;
      SCOPED_TRACE(entry.path().string() + " object " + std::to_string(objid));
      const UnicodeMap by_tokens = parse_tounicode_cmap(*data);
      const UnicodeMap by_lines = testing::parse_tounicode_cmap_by_lines(*data);
      EXPECT_TRUE(by_tokens == by_lines);
      for (std::string_view header : kDamagedHeaders) {
        SCOPED_TRACE(header);
        std::string damaged(header);
        damaged += as_chars(*data);
        const ByteView bytes = as_bytes(std::string_view(damaged));
        EXPECT_TRUE(parse_tounicode_cmap(bytes) == testing::parse_tounicode_cmap_by_lines(bytes));
      }
      ++compared;
      if (!by_lines.is_empty()) ++nonempty;
    }
  }
  EXPECT_GT(compared, 50u);
  EXPECT_GT(nonempty, 50u);
  std::cout << "compared " << compared << " ToUnicode CMaps (" << nonempty << " not empty)\n";
}

}  // namespace
}  // namespace marlven
