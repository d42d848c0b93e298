// Layout analysis over every page of the text corpus, in both modes:
// analysis loses and duplicates no character, every visible character
// reaches a text box, hierarchical mode numbers the boxes 0..n-1, two-column
// text reads column by column, and real pages stay far below the work
// budgets.
//
// Under a sanitizer build (MARLVEN_SANITIZED_BUILD) the test takes a sample
// of pages, so that it stays short there; MARLVEN_LAYOUT_PAGE_STRIDE=N sets
// the sample's stride by hand (1: every page).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "api/process.hpp"
#include "layout/analysis/pipeline.hpp"
#include "model/limits.hpp"

namespace marlven {
namespace {

namespace fs = std::filesystem;

#ifdef MARLVEN_SANITIZED_BUILD
constexpr std::size_t kDefaultStride = 9;
#else
constexpr std::size_t kDefaultStride = 1;
#endif

std::size_t page_stride() {
  if (const char* s = std::getenv("MARLVEN_LAYOUT_PAGE_STRIDE")) {
    const long v = std::strtol(s, nullptr, 10);
    if (v >= 1) return static_cast<std::size_t>(v);
  }
  return kDefaultStride;
}

// The code points of UTF-8 text (a malformed byte stands for itself).
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (len == 1 || i + len > s.size()) {
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t cp = b & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Unicode White_Space: what the analysis treats as a blank line's content.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void add_visible(std::vector<char32_t>& out, std::string_view text) {
  for (char32_t c : code_points(text)) {
    if (!is_white_space(c)) out.push_back(c);
  }
}

// A character as the test tells characters apart: box and text.
struct CharKey {
  double x0, y0, x1, y1;
  std::string text;
  auto operator<=>(const CharKey&) const = default;
};

CharKey key_of(const LTChar& c) {
  const LTComponent& b = c.component;
  return {b.x0, b.y0, b.x1, b.y1, c.text};
}

template <class Line>
void collect_line(const Line& line, std::vector<CharKey>& chars) {
  for (const TextLineElement& e : line.elements) {
    if (const auto* c = std::get_if<LTChar>(&e)) chars.push_back(key_of(*c));
  }
}

// What one analysed page holds, read back from its items.
struct Analysed {
  std::vector<CharKey> chars;      // every character found in a line
  std::vector<char32_t> box_text;  // visible code points of the boxes' texts
  std::vector<std::int32_t> indices;
  std::string text;             // the boxes' texts in item order
  std::size_t loose_chars = 0;  // characters left outside any line
};

Analysed read_back(const LTPage& page) {
  Analysed a;
  for (const LTItem& it : page.container.items) {
    if (const auto* box = std::get_if<TextBoxType>(&it)) {
      std::visit(
          [&](const auto& b) {
            for (const auto& l : b.lines) collect_line(l, a.chars);
            a.indices.push_back(b.index);
          },
          *box);
      const std::string t = get_text(*box);
      add_visible(a.box_text, t);
      a.text += t;
    } else if (const auto* line = std::get_if<TextLineType>(&it)) {
      std::visit([&](const auto& l) { collect_line(l, a.chars); }, *line);
    } else if (std::holds_alternative<LTChar>(it)) {
      ++a.loose_chars;
    }
  }
  return a;
}

// The items of an analysed container as bytes: each box's box, number and
// text, each blank line's text, each other item's box.
std::string items_digest(const LTLayoutContainer& c) {
  std::string out;
  auto box = [&out](const LTComponent& b) {
    for (double v : {b.x0, b.y0, b.x1, b.y1}) out += std::to_string(v) + ",";
  };
  for (const LTItem& it : c.items) {
    if (const auto* b = std::get_if<TextBoxType>(&it)) {
      box(box_of(*b));
      out += std::to_string(std::visit([](const auto& x) { return x.index; }, *b)) + ":" + get_text(*b);
    } else if (const auto* l = std::get_if<TextLineType>(&it)) {
      out += "line:" + get_text(*l);
    } else if (const auto ib = item_box(it)) {
      box(*ib);
    }
    out += "|";
  }
  return out;
}

struct BudgetUse {
  double box_search = 0;  // largest fraction of the box-search budget a page used
  double grouping = 0;    // largest fraction of the grouping budget a page used
  std::string box_search_page, grouping_page;
};

double fraction(std::size_t used, std::size_t floor, std::size_t per, std::size_t n) {
  return static_cast<double>(used) / (static_cast<double>(floor) + static_cast<double>(per) * static_cast<double>(n));
}

TEST(LayoutCorpus, EveryCharacterInOneLineAndEveryVisibleOneInABox) {
  const fs::path dir = fs::path(MARLVEN_CORPUS_DIR) / "text";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus missing";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".pdf") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  const std::size_t stride = page_stride();
  BudgetUse use;
  std::size_t pages_checked = 0;
  for (const fs::path& file : files) {
    auto doc = PDFDocument::open_file(file.string(), "", kDefaultObjectCacheCapacity);
    ASSERT_TRUE(doc.has_value()) << file;
    const std::size_t count = (*doc)->page_count();
    for (std::size_t i = 0; i < count; i += stride) {
      const std::string where = file.filename().string() + " page " + std::to_string(i + 1);
      auto page = PDFPage::get_page_by_index(**doc, i);
      ASSERT_TRUE(page.has_value()) << where;
      // The page as interpreted, before analysis.
      PageArena arena;
      PDFPageAggregator aggregator(std::nullopt, 1, arena);
      PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
      auto raw = process_page(*page, aggregator, rsrcmgr, **doc);
      ASSERT_TRUE(raw.has_value()) << where;
      std::vector<CharKey> want;
      std::vector<char32_t> visible;
      for (const LTItem& it : raw->container.items) {
        if (const auto* c = std::get_if<LTChar>(&it)) {
          want.push_back(key_of(*c));
          add_visible(visible, c->text);
        }
      }
      std::sort(want.begin(), want.end());
      std::sort(visible.begin(), visible.end());
      ++pages_checked;

      for (const bool hierarchical : {true, false}) {
        const std::string mode = where + (hierarchical ? " (boxes_flow 0.5)" : " (boxes_flow None)");
        LAParams p;
        if (hierarchical) {
          p.boxes_flow = 0.5;
        } else {
          p.boxes_flow.reset();
        }
        LTPage lt = *raw;
        LayoutStats stats;
        analyze(lt, p, &stats);
        // Text extraction's analysis, which keeps no group tree, gives the
        // same items.
        LTPage items_only = *raw;
        analyze_items(items_only.container, p);
        EXPECT_EQ(items_digest(items_only.container), items_digest(lt.container)) << mode;
        EXPECT_FALSE(items_only.container.groups.has_value()) << mode;
        Analysed got = read_back(lt);
        EXPECT_EQ(got.loose_chars, 0u) << mode;
        std::sort(got.chars.begin(), got.chars.end());
        EXPECT_TRUE(got.chars == want) << mode << ": " << got.chars.size() << " characters in lines, " << want.size()
                                       << " on the page";
        std::sort(got.box_text.begin(), got.box_text.end());
        EXPECT_TRUE(got.box_text == visible) << mode << ": " << got.box_text.size() << " visible code points in boxes, "
                                             << visible.size() << " on the page";
        if (hierarchical) {
          for (std::size_t k = 0; k < got.indices.size(); ++k) {
            ASSERT_EQ(got.indices[k], static_cast<std::int32_t>(k)) << mode;
          }
        }
        EXPECT_FALSE(stats.box_search_budget_hit) << mode;
        EXPECT_FALSE(stats.group_budget_hit) << mode;
        const double bs =
            fraction(stats.box_candidates, kBoxSearchCandidatesFloor, kBoxSearchCandidatesPerLine, stats.lines);
        const double gr = fraction(stats.group_pushes, kGroupingPushes, 0, stats.boxes);
        if (bs > use.box_search) use = {bs, use.grouping, mode, use.grouping_page};
        if (gr > use.grouping) use = {use.box_search, gr, use.box_search_page, mode};
      }
    }
  }
  EXPECT_GT(pages_checked, 0u);
  // Real pages need a tiny part of the budgets; a page near 1% would mean
  // the budgets are sized too close to ordinary work. The grouping budget
  // bounds a page's time, with no allowance per box: a page of a few
  // hundred boxes may take a few percent of it.
  EXPECT_LT(use.box_search, 0.01) << use.box_search_page;
  EXPECT_LT(use.grouping, 0.05) << use.grouping_page;
  std::printf("pages %zu; largest budget use: box search %.5f%% (%s), grouping %.5f%% (%s)\n", pages_checked,
              use.box_search * 100, use.box_search_page.c_str(), use.grouping * 100, use.grouping_page.c_str());
}

// A two-column paper: in hierarchical mode the left column's paragraphs come
// before the right column's.
TEST(LayoutCorpus, TwoColumnPageReadsColumnByColumn) {
  auto doc = PDFDocument::open_file((fs::path(MARLVEN_CORPUS_DIR) / "text/tracemonkey-14p-2col.pdf").string(), "",
                                    kDefaultObjectCacheCapacity);
  if (!doc) GTEST_SKIP() << "corpus file missing";
  auto page = PDFPage::get_page_by_index(**doc, 0);
  ASSERT_TRUE(page.has_value());
  PageArena arena;
  LAParams p;
  p.boxes_flow = 0.5;
  PDFPageAggregator aggregator(p, 1, arena);
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
  auto lt = process_page(*page, aggregator, rsrcmgr, **doc);
  ASSERT_TRUE(lt.has_value());
  const std::string text = read_back(*lt).text;
  // Left column top to bottom, then the right column top to bottom.
  const std::vector<std::string> anchors = {
      "Dynamic languages such as JavaScript are more",           "Categories and Subject Descriptors",
      "Dynamic languages such as JavaScript, Python, and Ruby",  "Permission to make digital or hard copies",
      "and is used for the application logic of browser-based",  "We present a trace-based compilation technique",
      "Each compiled trace covers one path through the program",
  };
  std::size_t last = 0;
  for (const std::string& a : anchors) {
    const std::size_t at = text.find(a);
    ASSERT_NE(at, std::string::npos) << a;
    EXPECT_GE(at, last) << a << " comes too early";
    last = at;
  }
}

}  // namespace
}  // namespace marlven
