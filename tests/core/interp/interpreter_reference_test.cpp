// The interpreter's characters against another reader's, and the same
// characters whatever the number of threads interpreting a document.
//
// tests/core/data/char_expectations.tsv holds the characters PyMuPDF finds
// on a dozen corpus pages (tools/gen_char_expectations.py), with origins in
// PDF user space. Horizontal text: at least kMinMatched of the non-space
// characters must have a character of ours with the same text whose origin
// (glyph matrix e, f) lies within kTolerance of the reference origin taken
// through our page ctm (a page line may name a wider tolerance, with the
// reason in tools/gen_char_expectations.py). Characters either reader gives as U+FFFD or
// "(cid:N)" are not counted. Vertical text (wmode 1) is compared by text and
// order only: the reference's vertical characters appear in that order in
// ours, where a character of ours without Unicode stands for any one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/interpreter.hpp"
#include "interp/resource_manager.hpp"
#include "support/layout_walk.hpp"
#include "utils/matrix.hpp"
#include "utils/text.hpp"

namespace marlven {
namespace {

constexpr double kTolerance = 0.1;  // points
constexpr double kMinMatched = 0.98;

struct RefChar {
  int wmode = 0;
  std::string text;
  double x = 0, y = 0;
};

struct RefPage {
  std::string file;
  std::size_t page = 0;  // 1-based
  double tolerance = kTolerance;
  std::vector<RefChar> chars;
};

// "\u05d0" and "\U0001f600" escapes back to UTF-8.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
      const std::size_t n = s[i + 1] == 'u' ? 4 : 8;
      append_utf8(out, static_cast<char32_t>(std::stoul(s.substr(i + 2, n), nullptr, 16)));
      i += 2 + n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::vector<RefPage> load_reference() {
  std::ifstream in(std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/char_expectations.tsv");
  std::vector<RefPage> pages;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    if (line[0] == '@') {
      RefPage p;
      std::string at;
      fields >> at >> p.file >> p.page;
      if (double t; fields >> t) p.tolerance = t;
      pages.push_back(std::move(p));
      continue;
    }
    RefChar c;
    int line_no = 0;
    std::string text;
    fields >> c.wmode >> line_no >> text >> c.x >> c.y;
    c.text = unescape(text);
    if (!pages.empty()) pages.back().chars.push_back(std::move(c));
  }
  return pages;
}

struct OurChar {
  std::string text;
  std::string font;
  double x = 0, y = 0;  // glyph matrix e, f
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const OurChar&, const OurChar&) = default;
};

// The page's characters in the order the device received them, those inside
// figures (forms) included.
void collect(const std::vector<LTItem>& items, std::vector<OurChar>& out) {
  marlven::testing::for_each_item(items, [&](const LTItem& item) {
    if (const LTChar* c = std::get_if<LTChar>(&item)) {
      const LTComponent& b = c->component;
      out.push_back({c->text, c->fontname.str(), c->matrix.e, c->matrix.f, b.x0, b.y0, b.x1, b.y1});
    }
  });
}

std::vector<OurChar> interpret(const PDFDocument& doc, const PDFPage& page, PageArena& arena) {
  arena.reset();
  PDFResourceManager rsrcmgr;
  PDFPageAggregator agg(std::nullopt, 1, arena);
  PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, agg);
  interp.process_page(page, &doc);
  std::vector<OurChar> out;
  collect(agg.get_result().container.items, out);
  return out;
}

bool is_space(const std::string& t) {
  return t.empty() || std::all_of(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; }) ||
         t == "\u00a0" || t == "\u3000";
}

// Text either reader gives when it has no Unicode for a glyph.
bool is_unmapped(const std::string& t) { return t == "\ufffd" || t.rfind("(cid:", 0) == 0; }

// Our characters bucketed by 1-point cells of their origin.
class OriginIndex {
 public:
  explicit OriginIndex(const std::vector<OurChar>& chars) : chars_(&chars) {
    for (std::size_t i = 0; i < chars.size(); ++i) cells_.emplace(key(cell(chars[i].x), cell(chars[i].y)), i);
  }
  // The character nearest (x, y) within `tolerance` (at most 1 point), text
  // `text` if given.
  const OurChar* find(double x, double y, const std::string* text, double tolerance) const {
    const OurChar* best = nullptr;
    double best_d = tolerance;
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        auto [lo, hi] = cells_.equal_range(key(cell(x) + dx, cell(y) + dy));
        for (auto it = lo; it != hi; ++it) {
          const OurChar& c = (*chars_)[it->second];
          const double d = std::max(std::fabs(c.x - x), std::fabs(c.y - y));
          if (d <= best_d && (!text || c.text == *text)) {
            best = &c;
            best_d = d;
          }
        }
      }
    }
    return best;
  }

 private:
  static std::int64_t cell(double v) { return static_cast<std::int64_t>(std::floor(v)); }
  static std::uint64_t key(std::int64_t x, std::int64_t y) {
    return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint64_t>(y & 0xffffffff);
  }
  const std::vector<OurChar>* chars_;
  std::unordered_multimap<std::uint64_t, std::size_t> cells_;
};

const std::vector<RefPage>& reference() {
  static const std::vector<RefPage>* pages = new std::vector<RefPage>(load_reference());
  return *pages;
}

class CharsAgainstReference : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CharsAgainstReference, OriginsAndTextMatch) {
  const RefPage& ref = reference().at(GetParam());
  const std::string path = std::string(MARLVEN_CORPUS_DIR) + "/" + ref.file;
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present";
  auto doc = PDFDocument::open_file(path, "", kDefaultObjectCacheCapacity);
  ASSERT_TRUE(doc) << path;
  auto page = PDFPage::get_page_by_index(**doc, ref.page - 1);
  ASSERT_TRUE(page) << path;
  PageArena arena;
  const std::vector<OurChar> ours = interpret(**doc, *page, arena);
  const Matrix ctm = page_ctm(page_box(*page), page->rotate, page->user_unit);
  const OriginIndex index(ours);

  std::size_t counted = 0, matched = 0;
  std::vector<std::string> misses;
  std::vector<std::string> vertical;
  for (const RefChar& r : ref.chars) {
    if (is_space(r.text) || is_unmapped(r.text)) continue;
    if (r.wmode == 1) {
      vertical.push_back(r.text);
      continue;
    }
    const Point p = apply_matrix_pt(ctm, {r.x, r.y});
    if (index.find(p.x, p.y, &r.text, ref.tolerance)) {
      ++counted;
      ++matched;
      continue;
    }
    const OurChar* there = index.find(p.x, p.y, nullptr, ref.tolerance);
    if (there && is_unmapped(there->text)) continue;  // ours has no Unicode for it
    ++counted;
    if (misses.size() < 10) {
      std::ostringstream m;
      m << "'" << r.text << "' at " << p.x << "," << p.y << (there ? " ours '" + there->text + "'" : "");
      misses.push_back(m.str());
    }
  }
  RecordProperty("matched", std::to_string(matched) + "/" + std::to_string(counted));
  if (counted > 0) {
    std::ostringstream all;
    for (const std::string& m : misses) all << "\n  " << m;
    EXPECT_GE(static_cast<double>(matched), kMinMatched * static_cast<double>(counted))
        << ref.file << " page " << ref.page << ": " << matched << " of " << counted << " match" << all.str();
  }

  // Vertical runs: the reference's characters, in order, within ours.
  std::size_t at = 0;
  for (const OurChar& c : ours) {
    if (at < vertical.size() && (c.text == vertical[at] || is_unmapped(c.text))) ++at;
  }
  EXPECT_EQ(at, vertical.size()) << ref.file << " page " << ref.page << ": vertical text diverges at "
                                 << (at < vertical.size() ? vertical[at] : std::string());
  EXPECT_TRUE(counted > 0 || !vertical.empty()) << ref.file << ": no reference characters";
}

INSTANTIATE_TEST_SUITE_P(Pages, CharsAgainstReference, ::testing::Range<std::size_t>(0, reference().size()),
                         [](const auto& info) {
                           const RefPage& p = reference()[info.param];
                           std::string name =
                               std::filesystem::path(p.file).stem().string() + "_p" + std::to_string(p.page);
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Eight threads interpreting the pages of one document, sharing its font
// cache, give each page the characters a single thread gives it.
TEST(InterpreterThreads, EightThreadsMatchOne) {
  const std::string path = std::string(MARLVEN_CORPUS_DIR) + "/text/tracemonkey-14p-2col.pdf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus not present";
  std::vector<std::vector<OurChar>> single;
  {
    auto doc = PDFDocument::open_file(path, "", kDefaultObjectCacheCapacity);
    ASSERT_TRUE(doc);
    PageArena arena;
    for (std::size_t p = 0; p < (*doc)->page_count(); ++p) {
      auto page = PDFPage::get_page_by_index(**doc, p);
      ASSERT_TRUE(page);
      single.push_back(interpret(**doc, *page, arena));
    }
  }
  auto doc = PDFDocument::open_file(path, "", kDefaultObjectCacheCapacity);
  ASSERT_TRUE(doc);
  const std::size_t pages = (*doc)->page_count();
  ASSERT_EQ(pages, single.size());
  std::vector<PDFPage> loaded;
  for (std::size_t p = 0; p < pages; ++p) {
    auto page = PDFPage::get_page_by_index(**doc, p);
    ASSERT_TRUE(page);
    loaded.push_back(std::move(*page));
  }
  // Every thread runs every page, starting at a different one, so the fonts
  // are first built while the other threads ask for them too.
  constexpr std::size_t kThreads = 8;
  std::vector<std::vector<std::vector<OurChar>>> results(kThreads, std::vector<std::vector<OurChar>>(pages));
  std::vector<std::thread> workers;
  for (std::size_t t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      PageArena arena;
      for (std::size_t i = 0; i < pages; ++i) {
        const std::size_t p = (t + i) % pages;
        results[t][p] = interpret(**doc, loaded[p], arena);
      }
    });
  }
  for (std::thread& w : workers) w.join();
  for (std::size_t t = 0; t < kThreads; ++t) {
    for (std::size_t p = 0; p < pages; ++p) {
      EXPECT_FALSE(single[p].empty()) << "page " << p + 1;
      EXPECT_TRUE(results[t][p] == single[p]) << "thread " << t << " page " << p + 1;
    }
  }
}

}  // namespace
}  // namespace marlven
