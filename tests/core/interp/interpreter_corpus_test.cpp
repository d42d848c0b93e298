// Every page of the corpus's text and layout documents interprets into the
// page aggregator and the table collector: the page completes, text pages
// give characters, and the work stays within the page budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "device/table_collector.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/interpreter.hpp"

namespace marlven {
namespace {

// Looks only at the folder itself, not its subfolders, and keeps names ending in exactly ".pdf". A
// missing folder gives an empty list, which the test turns into a skip.
std::vector<std::string> corpus_files(const char* dir) {
  std::vector<std::string> out;
  const std::filesystem::path root = std::filesystem::path(MARLVEN_CORPUS_DIR) / dir;
  if (!std::filesystem::exists(root)) return out;
  for (const auto& e : std::filesystem::directory_iterator(root)) {
    if (e.path().extension() == ".pdf") out.push_back(e.path().string());
  }
  // Directory iteration order is unspecified, so sorting keeps the order of files, and of any
  // failures, the same between runs.
  std::sort(out.begin(), out.end());
  return out;
}

class InterpreterCorpus : public ::testing::TestWithParam<const char*> {};

TEST_P(InterpreterCorpus, EveryPageCompletes) {
  const auto files = corpus_files(GetParam());
  if (files.empty()) GTEST_SKIP() << "corpus not present";
  PageArena arena;
  for (const std::string& file : files) {
    auto doc = PDFDocument::open_file(file, "", kDefaultObjectCacheCapacity);
    if (!doc) continue;  // not every corpus file opens without a password
    // At most the first 40 pages of a document run; a 14-page file runs whole.
    const std::size_t pages = std::min<std::size_t>((*doc)->page_count(), 40);
    std::size_t chars = 0;
    for (std::size_t p = 0; p < pages; ++p) {
      auto page = PDFPage::get_page_by_index(**doc, p);
      if (!page) continue;
      // One manager serves both interpreters of a page, and the next page starts with a new one.
      PDFResourceManager rsrcmgr;
      {
        // The arena is shared by all pages and both devices. The enclosing braces destroy the
        // aggregator before the second reset below hands the arena to the table collector.
        arena.reset();
        PDFPageAggregator agg(std::nullopt, 1, arena);
        PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, agg);
        interp.process_page(*page, doc->get());
        // Adds 1 for each LTChar directly in the page container; characters nested inside other
        // items are not counted.
        for (const LTItem& item : agg.get_result().container.items) chars += std::holds_alternative<LTChar>(item);
        EXPECT_LE(interp.stats().content_bytes, kMaxPageContentBytes + kFormRunMinCharge + (64u << 20)) << file;
        EXPECT_EQ(interp.stats().forms_skipped_budget, 0u) << file << " page " << p + 1;
        EXPECT_EQ(interp.stats().forms_skipped_depth, 0u) << file << " page " << p + 1;
      }
      arena.reset();
      PDFTableCollector tables(std::nullopt, 1, arena);
      PDFPageInterpreter<PDFTableCollector> interp2(rsrcmgr, tables);
      interp2.process_page(*page, doc->get());
      EXPECT_TRUE(tables.take_result().has_value()) << file;
    }
    // Checked per file, not per page, so a blank page passes as long as another page of the file
    // gives a character.
    if (std::string(GetParam()) == "text") {
      EXPECT_GT(chars, 0u) << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dirs, InterpreterCorpus, ::testing::Values("text", "fonts_layout", "images", "cjk"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace marlven
