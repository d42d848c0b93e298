// Every corpus file opens (or, for the one meant to be unrecoverable, fails
// cleanly), page counts and first media boxes match the reference tools,
// and many threads resolving one document agree with one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "document/document.hpp"
#include "support/corpus.hpp"

namespace marlven {
namespace {

namespace fs = std::filesystem;

using testing::corpus_dir;

// A "-" in the table leaves npages or box empty, and that check is then left out for the file.
struct Expectation {
  std::string file;
  std::string password;
  std::optional<std::size_t> npages;
  std::optional<std::array<double, 4>> box;
};

// Reads tab-separated rows of file, password, page count and box. A file that cannot be opened
// gives an empty list, which the caller has to check for.
std::vector<Expectation> load_expectations() {
  std::ifstream in(fs::path(MARLVEN_SOURCE_DIR) / "tests/core/data/document_expectations.tsv");
  std::vector<Expectation> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    // getline yields no field after a trailing tab, so a row whose last column is empty has three
    // fields and is dropped; "-" keeps the column present. An empty password in the middle still
    // counts as a field.
    if (cols.size() < 4) continue;
    Expectation e{cols[0], cols[1], std::nullopt, std::nullopt};
    // std::stoul throws on text that does not start with a number, so such a row stops the load.
    if (cols[2] != "-") e.npages = std::stoul(cols[2]);
    if (cols[3] != "-") {
      std::array<double, 4> b{};
      std::stringstream bs(cols[3]);
      // Numbers missing from the column leave their coordinates at zero.
      for (double& v : b) bs >> v;
      e.box = b;
    }
    out.push_back(std::move(e));
  }
  return out;
}

TEST(Corpus, EveryFileOpensAndMatchesReferenceTools) {
  const fs::path dir = corpus_dir();
  if (!fs::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "corpus not available at " << dir;
  const auto expectations = load_expectations();
  // Without this floor, a missing or badly formed table would let the loop pass with little or
  // nothing checked.
  ASSERT_GT(expectations.size(), 50u);
  for (const Expectation& e : expectations) {
    SCOPED_TRACE(e.file);
    auto doc = PDFDocument::open_file((dir / e.file).string(), e.password, kDefaultObjectCacheCapacity);
    if (e.file == "structure/truncated-unrecoverable.pdf") {
      if (doc) {
        // Opening may succeed on whatever headers survive; walking must not crash.
        (void)(*doc)->page_index().len();
      }
      continue;
    }
    if (!doc) {
      // Records the failure and goes on, so one run reports each file that does not open; the
      // ASSERT on the first page below ends the whole test instead.
      ADD_FAILURE() << "open failed: " << doc.error().message();
      continue;
    }
    const std::size_t pages = (*doc)->page_index().len();
    if (e.npages) {
      EXPECT_EQ(pages, *e.npages);
    }
    if (e.box && e.npages && pages > 0) {
      auto page = (*doc)->get_page_cached(0);
      ASSERT_TRUE(page.has_value()) << page.error().message();
      // Corners may be stored in either order: [612 792 0 0] becomes 0 0 612 792 before it is
      // compared.
      const PageBox mb = *(*page)->mediabox;
      // The reference tool prints boxes normalised with two decimals.
      const double got[4] = {std::min(mb[0], mb[2]), std::min(mb[1], mb[3]), std::max(mb[0], mb[2]),
                             std::max(mb[1], mb[3])};
      // Rounding to two decimals moves a value by up to 0.005, so the tolerance sits just above
      // that: 595.276 printed as 595.28 is 0.004 away.
      for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], (*e.box)[i], 0.006) << "coordinate " << i;
    }
  }
}

TEST(Corpus, UnrecoverableFileFailsCleanly) {
  const fs::path path = corpus_dir() / "structure/truncated-unrecoverable.pdf";
  if (!fs::exists(path)) GTEST_SKIP();
  auto doc = PDFDocument::open_file(path.string(), "", kDefaultObjectCacheCapacity);
  // Two results count as clean: the missing cross-reference error, or a document that opens with
  // no pages.
  if (!doc) {
    EXPECT_EQ(doc.error().kind(), ErrorKind::NoValidXRef);
  } else {
    EXPECT_EQ((*doc)->page_index().len(), 0u);
  }
}

// The whole observable state of one document: every object (or its error)
// and every page's boxes and content sizes.
std::string snapshot_objects(const PDFDocument& doc, const std::vector<std::uint32_t>& ids, std::size_t begin,
                             std::size_t step) {
  std::string out;
  // Takes every step-th id from begin on; 0 and 1 cover them all. A step of 0 would never end.
  for (std::size_t i = begin; i < ids.size(); i += step) {
    auto obj = doc.getobj_shared(ids[i]);
    out += std::to_string(ids[i]) + ":";
    // The error text goes into the snapshot, so an object that fails in one run and loads in
    // another, or fails differently, shows up as a mismatch.
    if (!obj) {
      out += "E" + obj.error().message();
    } else {
      out += std::string((*obj)->type_name());
      // Streams are compared by decoded size and dictionaries by entry count, not by content;
      // other kinds of object add just their type name.
      if (const PDFStream* s = (*obj)->if_stream()) {
        auto data = doc.decode_stream(*s);
        out += data ? std::to_string(data->size()) : "decode-error";
      } else if (const PdfDict* d = (*obj)->if_dict()) {
        out += std::to_string(d->size());
      }
    }
    out += "\n";
  }
  return out;
}

std::string snapshot_pages(const PDFDocument& doc, std::size_t begin, std::size_t step) {
  std::string out;
  for (std::size_t p = begin; p < doc.page_index().len(); p += step) {
    auto page = doc.get_page_cached(p);
    out += std::to_string(p) + ":";
    if (!page) {
      out += "E" + page.error().message();
    } else {
      for (double v : *(*page)->mediabox) out += std::to_string(v) + ",";
      out += std::to_string((*page)->rotate) + ";";
      // Each content stream adds its decoded size, so a stream lost or cut in one thread changes
      // the page's line.
      for (const Bytes& c : PDFPage::decode_contents((*page)->attrs, doc).streams)
        out += std::to_string(c.size()) + ",";
    }
    out += "\n";
  }
  return out;
}

TEST(Corpus, EightThreadsResolveLikeOne) {
  const fs::path dir = corpus_dir();
  const char* files[] = {"structure/xref-stream-objstm.pdf", "structure/irs-f1040-hybrid-7rev.pdf",
                         "text/pdkids-55p.pdf", "text/tracemonkey-14p-2col.pdf"};
  for (const char* name : files) {
    const fs::path path = dir / name;
    // GTEST_SKIP returns from the test, so one missing file also skips those listed after it.
    if (!fs::exists(path)) GTEST_SKIP() << "corpus not available";
    SCOPED_TRACE(name);
    // Reference: a fresh document read on this thread alone.
    auto ref_doc = PDFDocument::open_file(path.string(), "", kDefaultObjectCacheCapacity);
    ASSERT_TRUE(ref_doc.has_value());
    // The same id list drives each later snapshot, which keeps the lines in the same order and the
    // strings comparable.
    const auto ids = (*ref_doc)->get_objids();
    const std::string want_objects = snapshot_objects(**ref_doc, ids, 0, 1);
    const std::string want_pages = snapshot_pages(**ref_doc, 0, 1);

    // Small object caches make the threads evict each other's entries,
    // in one shard (16) and across several (256).
    for (std::size_t capacity : {std::size_t{16}, std::size_t{256}}) {
      SCOPED_TRACE(capacity);
      // Opened anew for each capacity, so the threads start from a document that no earlier
      // snapshot has read.
      auto doc = PDFDocument::open_file(path.string(), "", capacity);
      ASSERT_TRUE(doc.has_value());
      constexpr int kThreads = 8;
      // Sized before any thread starts: each thread assigns only its own slot and the vectors
      // never reallocate, so the results need no lock.
      std::vector<std::string> objects(kThreads), pages(kThreads);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while threads run; what is captured by reference
        // outlives the join below.
        threads.emplace_back([&, t] {
          objects[t] = snapshot_objects(**doc, ids, 0, 1);
          pages[t] = snapshot_pages(**doc, 0, 1);
        });
      }
      // All threads must finish before the strings are read, and destroying a std::thread that was
      // not joined would terminate the program.
      for (auto& th : threads) th.join();
      for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(objects[t], want_objects) << "thread " << t;
        EXPECT_EQ(pages[t], want_pages) << "thread " << t;
      }
    }
  }
}

}  // namespace
}  // namespace marlven
