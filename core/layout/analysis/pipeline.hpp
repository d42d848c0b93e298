// The layout analysis pipeline: turns the raw items of a page container
// into text lines, text boxes, optionally a hierarchy of box groups, and a
// reading order.
//
// The page aggregator calls analyze() once per page, at the end of the page,
// when it holds layout parameters. Characters become lines (grouping.hpp),
// lines boxes; with boxes_flow present the boxes are grouped into trees
// (hierarchy.hpp), ordered and numbered, otherwise they are sorted in the
// simple reading order. Figures inside the container are analysed only with
// all_texts: each figure's own items then go through the same steps, inside
// the figure, which keeps its place and box.
//
// Nothing here fails and nothing recurses: every step is bounded by the
// named budgets of core/model/limits.hpp, past which a page keeps all of its
// text in a plainer arrangement (see LayoutStats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "layout/layout.hpp"
#include "layout/layout_arena.hpp"
#include "layout/params.hpp"

namespace marlven {

// What one analysis did: work counted for the budgets, and whether a budget
// was reached. Filled when the caller asks for it.
struct LayoutStats {
  std::size_t chars = 0;
  std::size_t lines = 0;
  std::size_t boxes = 0;
  // Box search: candidate lines enumerated, and whether the per-page budget
  // ended the search (later lines then form boxes of their own).
  std::size_t box_candidates = 0;
  bool box_search_budget_hit = false;
  std::size_t box_search_budget = 0;  // the budget of the last search
  // Hierarchical grouping: queue pushes, the largest queue, and whether the
  // per-page budget ended the search (the boxes then form one flat group).
  std::size_t group_pushes = 0;
  std::size_t group_peak_queue = 0;
  bool group_budget_hit = false;
  std::size_t group_budget = 0;  // the budget of the last grouping
};

// The work budgets of one analysis. Unset, each is its value in
// core/model/limits.hpp (kGroupingPushes); a caller may set a smaller one
// (tests reach a budget's fallback on a small page that way). A budget
// counts work steps, never time, so results do not depend on the machine.
struct LayoutBudgets {
  std::optional<std::size_t> grouping_pushes;  // hierarchical grouping: queue pushes
};

// Appends to `page.notices` a notice for each budget `stats` says was
// spent (box search, then grouping), with that budget's value.
void add_budget_notices(const LayoutStats& stats, LTPage& page);

// Analyses the container in place: its items become the text boxes in
// reading order, then the other objects in their order, then the lines that
// hold only white space; in hierarchical mode `groups` becomes the group
// trees. A container without characters is left as it is.
void analyze(LTLayoutContainer& container, const LAParams& laparams, LayoutStats* stats = nullptr,
             const LayoutBudgets& budgets = {});

// The same items as analyze(), for a caller that reads only the items (the
// text of a page): the group trees are not kept, so the boxes move out of
// them instead of being copied, and `groups` is left as it was.
void analyze_items(LTLayoutContainer& container, const LAParams& laparams, LayoutStats* stats = nullptr,
                   const LayoutBudgets& budgets = {});

// The text of an analysed layout arena by index: the text boxes in reading
// order, each box's lines in reading order (`lines`, box k ending at
// `box_ends[k]`), and the lines that hold only white space, in the order
// analyze() gives them as items. No group tree is kept.
struct ArenaReadingOrder {
  std::vector<LineId> lines;
  std::vector<std::size_t> box_ends;
  std::vector<LineId> blank;
};

// The analysis of analyze_items() over the characters of `arena` alone (a
// page's top-level characters, in drawing order), by index: no character
// moves. Counts into `stats` as analyze_items() does for the same page.
ArenaReadingOrder analyze_arena(LayoutArena& arena, const LAParams& laparams, LayoutStats* stats = nullptr,
                                const LayoutBudgets& budgets = {});

// The simple reading order's coordinate: v x 1000 truncated toward zero,
// saturating at the 64-bit bounds, NaN giving 0.
std::int64_t simple_order_coord(double v) noexcept;

// analyze() of the page's container; a spent budget adds its notice to
// the page.
void analyze(LTPage& page, const LAParams& laparams, LayoutStats* stats = nullptr, const LayoutBudgets& budgets = {});

// analyze_items() of the page's container, with the notices of analyze().
void analyze_items(LTPage& page, const LAParams& laparams);

}  // namespace marlven
