// Past the grouping budget a page's boxes are read top to bottom, then left
// to right, as without boxes_flow, and numbered in that order; the budget
// is set small through the analysis so that a small page reaches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "layout/analysis/pipeline.hpp"
#include "layout/layout_arena.hpp"

using namespace marlven;

namespace {

LTChar word_char(const Rect& r, std::string text) {
  return LTChar::with_colors_matrix(r, std::move(text), "F", 10, true, 5, MATRIX_IDENTITY, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt);
}

// Words of two characters on a grid of rows and columns, each far enough
// from the others to be a box of its own; rows lean by a few units so that
// a diagonal sweep would take words of the next row before the end of this
// one. The characters are drawn in shuffled word order. Horizontal words
// read "<row letter><column letter>"; with `vertical_column` the words of
// the first column are stacked vertically instead.
std::vector<LTChar> scattered_words(int rows, int cols, bool vertical_column) {
  std::vector<std::pair<int, int>> words;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) words.emplace_back(r, c);
  }
  std::mt19937 rng(7);
  std::shuffle(words.begin(), words.end(), rng);
  std::vector<LTChar> out;
  for (const auto& [r, c] : words) {
    const double x = 40 + c * 50.0, y = 1000 - r * 40.0 - c * 3.0;
    const std::string a(1, static_cast<char>('a' + r)), b(1, static_cast<char>('a' + c));
    if (vertical_column && c == 0) {
      out.push_back(word_char({x, y + 6, x + 10, y + 16}, a));
      out.push_back(word_char({x, y - 4, x + 10, y + 6}, b));
    } else {
      out.push_back(word_char({x, y, x + 6, y + 10}, a));
      out.push_back(word_char({x + 6, y, x + 12, y + 10}, b));
    }
  }
  return out;
}

LTPage page_of(const std::vector<LTChar>& chars) {
  LTPage page = LTPage::new_(1, {0, 0, 700, 1100}, 0);
  for (const LTChar& c : chars) page.add(c);
  return page;
}

std::vector<std::string> box_texts(const LTPage& page) {
  std::vector<std::string> out;
  for (const LTItem& it : page.container.items) {
    if (const auto* b = std::get_if<TextBoxType>(&it)) out.push_back(get_text(*b));
  }
  return out;
}

TEST(LayoutGroupingBudget, FlatFallbackReadsInTheSimpleOrder) {
  constexpr int kRows = 12, kCols = 10;
  for (const bool vertical_column : {false, true}) {
    const std::vector<LTChar> chars = scattered_words(kRows, kCols, vertical_column);
    LAParams flow;
    flow.detect_vertical = vertical_column;
    LAParams simple = flow;
    simple.boxes_flow.reset();

    LTPage capped = page_of(chars);
    LayoutStats stats;
    analyze(capped, flow, &stats, LayoutBudgets{.grouping_pushes = 300});
    ASSERT_TRUE(stats.group_budget_hit);
    ASSERT_EQ(stats.boxes, std::size_t{kRows * kCols});
    ASSERT_EQ(capped.notices.size(), 1u);
    EXPECT_EQ(capped.notices[0].kind, NoticeKind::GroupingBudget);
    EXPECT_EQ(capped.notices[0].limit, 300u);

    // The order the page has without boxes_flow, written out independently
    // for the horizontal words: rows top to bottom, each left to right.
    LTPage plain = page_of(chars);
    analyze(plain, simple);
    const std::vector<std::string> want = box_texts(plain);
    EXPECT_EQ(box_texts(capped), want) << vertical_column;
    if (!vertical_column) {
      ASSERT_EQ(want.size(), std::size_t{kRows * kCols});
      for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kCols; ++c) {
          EXPECT_EQ(want[r * kCols + c], (std::string{char('a' + r), char('a' + c), '\n'}));
        }
      }
    } else {
      // Vertical words first, as without boxes_flow: the first column, top
      // to bottom.
      ASSERT_EQ(want.size(), std::size_t{kRows * kCols});
      for (int r = 0; r < kRows; ++r) EXPECT_EQ(want[r], (std::string{char('a' + r), 'a', '\n'}));
    }

    // One flat group, vertical when any box is, its boxes numbered in
    // reading order.
    ASSERT_TRUE(capped.container.groups.has_value());
    ASSERT_EQ(capped.container.groups->size(), 1u);
    const LTTextGroup& flat = capped.container.groups->front();
    EXPECT_EQ(flat.vertical, vertical_column);
    ASSERT_EQ(flat.elements.size(), std::size_t{kRows * kCols});
    std::int32_t next = 0;
    for (const LTItem& it : capped.container.items) {
      if (const auto* b = std::get_if<TextBoxType>(&it)) {
        EXPECT_EQ(std::visit([](const auto& x) { return x.index; }, *b), next);
        const TextBoxType* in_tree = flat.elements[static_cast<std::size_t>(next)].if_box();
        ASSERT_NE(in_tree, nullptr);
        EXPECT_EQ(box_of(*in_tree).bbox(), box_of(*b).bbox());
        ++next;
      }
    }

    // The text path orders the arena's boxes the same way.
    LayoutArena arena;
    for (const LTChar& c : chars) arena.push_char(c);
    LayoutStats arena_stats;
    const ArenaReadingOrder order = analyze_arena(arena, flow, &arena_stats, LayoutBudgets{.grouping_pushes = 300});
    EXPECT_TRUE(arena_stats.group_budget_hit);
    std::vector<std::string> arena_texts;
    std::size_t start = 0;
    for (std::size_t end : order.box_ends) {
      std::string text;
      for (std::size_t k = start; k < end; ++k) text += arena.line_text(order.lines[k]);
      arena_texts.push_back(text);
      start = end;
    }
    EXPECT_EQ(arena_texts, want) << vertical_column;
  }
}

// Under the budget nothing changes: the page is grouped into one tree.
TEST(LayoutGroupingBudget, DefaultBudgetGroupsTheSamePage) {
  LTPage page = page_of(scattered_words(12, 10, false));
  LayoutStats stats;
  analyze(page, LAParams{}, &stats);
  EXPECT_FALSE(stats.group_budget_hit);
  EXPECT_TRUE(page.notices.empty());
  EXPECT_GT(stats.group_pushes, 300u);
  ASSERT_TRUE(page.container.groups.has_value());
  ASSERT_EQ(page.container.groups->size(), 1u);
  EXPECT_EQ(page.container.groups->front().elements.size(), 2u);
}

}  // namespace
