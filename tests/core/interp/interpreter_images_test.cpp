// The images each page of the corpus's images/ folder paints reach the
// device with the sample size, bits per component and stencil flag another
// reader lists for them (tests/core/data/image_expectations.tsv, written by
// tools/gen_image_expectations.py from pdfimages -list).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/interpreter.hpp"
#include "interp/resource_manager.hpp"
#include "support/layout_walk.hpp"

namespace marlven {
namespace {

// width, height, bits per component, stencil
using ImageKey = std::tuple<std::int32_t, std::int32_t, std::int32_t, bool>;

// A page without images has no entry in the map, so pages holds the document's page count
// separately.
struct ImageFile {
  std::size_t pages = 0;
  std::map<std::size_t, std::vector<ImageKey>> images;  // by 1-based page
};

// Fields are split on whitespace, so a file path cannot contain spaces. A row with page 0 carries
// the file's page count; any other row is one image. For example, page 3 followed by 640 480 8 0
// appends (640, 480, 8, false) to images[3]. If the table cannot be opened the map stays empty,
// which the test rejects.
std::map<std::string, ImageFile> load_expectations() {
  std::ifstream in(std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/image_expectations.tsv");
  std::map<std::string, ImageFile> files;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string file;
    std::size_t page = 0;
    f >> file >> page;
    if (page == 0) {
      f >> files[file].pages;
      continue;
    }
    std::int32_t w = 0, h = 0, bpc = 0;
    int stencil = 0;
    f >> w >> h >> bpc >> stencil;
    files[file].images[page].emplace_back(w, h, bpc, stencil != 0);
  }
  return files;
}

// A width or height the image does not give becomes -1, so it shows up as a mismatch against a
// listed size instead of being dropped.
void collect(const std::vector<LTItem>& items, std::vector<ImageKey>& out) {
  marlven::testing::for_each_item(items, [&](const LTItem& item) {
    if (const LTImage* im = std::get_if<LTImage>(&item)) {
      out.emplace_back(im->srcsize.first.value_or(-1), im->srcsize.second.value_or(-1), im->bits, im->imagemask);
    }
  });
}

// Text for failure messages: a 640 by 480 stencil at 1 bit reads " 640x480/1s".
std::string describe(const std::vector<ImageKey>& v) {
  std::ostringstream s;
  for (const auto& [w, h, bpc, stencil] : v) s << " " << w << "x" << h << "/" << bpc << (stencil ? "s" : "");
  return s.str();
}

TEST(InterpreterImages, MatchReferenceListing) {
  const auto files = load_expectations();
  ASSERT_FALSE(files.empty());
  PageArena arena;
  for (const auto& [rel, expected] : files) {
    const std::string path = std::string(MARLVEN_CORPUS_DIR) + "/" + rel;
    // The skip returns from the whole test, so the first missing file also ends the comparison for
    // the files after it.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present";
    auto doc = PDFDocument::open_file(path, "", kDefaultObjectCacheCapacity);
    ASSERT_TRUE(doc) << rel;
    ASSERT_EQ((*doc)->page_count(), expected.pages) << rel;
    for (std::size_t p = 0; p < expected.pages; ++p) {
      auto page = PDFPage::get_page_by_index(**doc, p);
      ASSERT_TRUE(page) << rel << " page " << p + 1;
      arena.reset();
      PDFResourceManager rsrcmgr;
      PDFPageAggregator agg(std::nullopt, 1, arena);
      PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, agg);
      interp.process_page(*page, doc->get());
      std::vector<ImageKey> ours;
      collect(agg.get_result().container.items, ours);
      // The table counts pages from 1, the loop from 0. A page without an entry must paint no
      // images.
      auto it = expected.images.find(p + 1);
      std::vector<ImageKey> want = it == expected.images.end() ? std::vector<ImageKey>{} : it->second;
      // Sorting both sides makes paint order irrelevant, while duplicates still count: an image
      // painted twice must be listed twice.
      std::sort(ours.begin(), ours.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(ours, want) << rel << " page " << p + 1 << "\n  ours:" << describe(ours)
                            << "\n  reference:" << describe(want);
    }
  }
}

}  // namespace
}  // namespace marlven
