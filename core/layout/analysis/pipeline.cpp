#include "layout/analysis/pipeline.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "layout/analysis/grouping.hpp"
#include "layout/analysis/hierarchy.hpp"
#include "layout/layout_arena.hpp"
#include "layout/order.hpp"
#include "model/limits.hpp"

namespace marlven {

std::int64_t simple_order_coord(double v) noexcept {
  const double s = v * 1000.0;
  if (std::isnan(s)) return 0;
  // 2^63 is exact as a double; every double below it in magnitude
  // truncates to a representable value.
  constexpr double kLimit = 9223372036854775808.0;
  if (s >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (s <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(s);
}

namespace {

using OrderKey = std::array<std::int64_t, 3>;

// Vertical boxes first, right to left then top to bottom; then horizontal
// boxes, top to bottom then left to right.
OrderKey simple_key(const TextBoxType& box) noexcept {
  const LTComponent& c = box_of(box);
  if (std::holds_alternative<LTTextBoxVertical>(box)) {
    return {0, simple_order_coord(-c.x1), simple_order_coord(-c.y0)};
  }
  return {1, simple_order_coord(-c.y0), simple_order_coord(c.x0)};
}

template <class Box>
void sort_box_lines(Box& box) {
  if constexpr (std::is_same_v<Box, LTTextBoxHorizontal>) {
    std::stable_sort(box.lines.begin(), box.lines.end(),
                     [](const auto& a, const auto& b) { return greater_nan_last(a.component.y1, b.component.y1); });
  } else {
    std::stable_sort(box.lines.begin(), box.lines.end(),
                     [](const auto& a, const auto& b) { return greater_nan_last(a.component.x1, b.component.x1); });
  }
}

// Sorts stably by precomputed keys, moving each item once.
template <class Key, class T, class KeyOf>
void stable_sort_by(std::vector<T>& items, KeyOf key_of) {
  std::vector<std::pair<Key, std::size_t>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(key_of(items[i]), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& entry : order) sorted.push_back(std::move(items[entry.second]));
  items.swap(sorted);
}

// Orders a group tree for reading (LTTextGroup::analyze). The one flat
// group left when the grouping budget runs out holds every box of the page
// side by side, where the boxes_flow key, a diagonal sweep, would interleave
// rows: its boxes are read in the simple order instead, as without
// boxes_flow, from the input order the grouping kept.
void order_group(LTTextGroup& group, const LAParams& laparams, bool flat) {
  if (!flat) {
    group.analyze(laparams);
    return;
  }
  for (TextGroupElement& e : group.elements) {
    if (TextBoxType* b = e.if_box()) std::visit([](auto& box) { sort_box_lines(box); }, *b);
  }
  stable_sort_by<OrderKey>(group.elements, [](const TextGroupElement& e) {
    const TextBoxType* b = e.if_box();
    // The flat group holds boxes only; a group would sort first.
    return b != nullptr ? simple_key(*b) : OrderKey{-1, 0, 0};
  });
}

// The boxes' group trees under the grouping budget, with what the grouping
// counted added to `stats`; `flat` tells whether the budget ran out.
std::vector<LTTextGroup> group_boxes(std::vector<TextBoxType> boxes, const LayoutBudgets& budgets, LayoutStats* stats,
                                     bool& flat) {
  const std::size_t budget = budgets.grouping_pushes.value_or(kGroupingPushes);
  GroupingStats grouping;
  std::vector<LTTextGroup> groups = group_textboxes_exact_owned(std::move(boxes), budget, &grouping);
  if (stats != nullptr) {
    stats->group_budget = budget;
    stats->group_pushes += grouping.pushes;
    stats->group_peak_queue = std::max(stats->group_peak_queue, grouping.peak_queue);
    stats->group_budget_hit = stats->group_budget_hit || grouping.budget_hit;
  }
  flat = grouping.budget_hit;
  return groups;
}

enum class Groups { kKeep, kDrop };

void run(LTLayoutContainer& container, const LAParams& laparams, LayoutStats* stats, const LayoutBudgets& budgets,
         Groups keep);

// The containers of every figure inside `container`, at any depth, walked
// without recursion. A figure lives behind its own pointer, so analysing a
// container (which moves its items) leaves the others where they are.
std::vector<LTLayoutContainer*> figure_containers(LTLayoutContainer& container) {
  std::vector<LTLayoutContainer*> found;
  std::vector<LTLayoutContainer*> todo{&container};
  while (!todo.empty()) {
    LTLayoutContainer* c = todo.back();
    todo.pop_back();
    for (LTItem& item : c->items) {
      const auto* fig = std::get_if<OwnedPtr<LTFigure>>(&item);
      if (fig == nullptr || fig->get() == nullptr) continue;
      found.push_back(&(*fig)->container);
      todo.push_back(&(*fig)->container);
    }
  }
  return found;
}

// The container, then with all_texts every figure inside it by itself.
void run_all(LTLayoutContainer& container, const LAParams& laparams, LayoutStats* stats, const LayoutBudgets& budgets,
             Groups keep) {
  run(container, laparams, stats, budgets, keep);
  if (!laparams.all_texts) return;
  for (LTLayoutContainer* figure : figure_containers(container)) run(*figure, laparams, stats, budgets, keep);
}

}  // namespace

void analyze(LTLayoutContainer& container, const LAParams& laparams, LayoutStats* stats, const LayoutBudgets& budgets) {
  run_all(container, laparams, stats, budgets, Groups::kKeep);
}

void analyze_items(LTLayoutContainer& container, const LAParams& laparams, LayoutStats* stats,
                   const LayoutBudgets& budgets) {
  run_all(container, laparams, stats, budgets, Groups::kDrop);
}

namespace {

// The first two stages over the arena's characters: their lines, split
// into the lines with text (grouped into `box_ids`) and the lines holding
// only white space, in the order they were made.
struct ArenaGroups {
  std::vector<LineId> empty_lines;
  std::vector<BoxId> box_ids;
};

ArenaGroups group_arena(const LAParams& laparams, LayoutArena& arena, LayoutStats* stats) {
  if (stats != nullptr) stats->chars += arena.chars.size();
  const std::vector<LineId> all_lines = group_objects_arena(laparams, arena);
  ArenaGroups out;
  std::vector<LineId> text_lines;
  for (LineId l : all_lines) (arena.line_is_empty(l) ? out.empty_lines : text_lines).push_back(l);
  BoxSearchStats search;
  out.box_ids = group_textlines_arena(laparams, arena, text_lines, &search);
  if (stats != nullptr) {
    stats->lines += all_lines.size();
    stats->boxes += out.box_ids.size();
    stats->box_candidates += search.candidates;
    stats->box_search_budget_hit = stats->box_search_budget_hit || search.budget_hit;
    stats->box_search_budget = box_search_budget(text_lines.size());
  }
  return out;
}

void run(LTLayoutContainer& container, const LAParams& laparams, LayoutStats* stats, const LayoutBudgets& budgets,
         Groups keep) {
  std::vector<LTItem> items = std::move(container.items);
  container.items.clear();
  LayoutArena arena;
  std::vector<LTItem> others;
  std::size_t nchars = 0;
  for (const LTItem& item : items) nchars += std::holds_alternative<LTChar>(item) ? 1 : 0;
  arena.chars.reserve(nchars);
  others.reserve(items.size() - nchars);
  for (LTItem& item : items) {
    if (auto* c = std::get_if<LTChar>(&item)) {
      arena.push_char(std::move(*c));
    } else {
      others.push_back(std::move(item));
    }
  }
  items.clear();
  if (arena.chars.empty()) {
    container.items = std::move(others);
    return;
  }

  const ArenaGroups grouped = group_arena(laparams, arena, stats);
  // Every character is in one line and every line in one box or among the
  // empty lines: the characters move out of the arena, none is copied.
  std::vector<TextBoxType> boxes = arena.take_boxes(grouped.box_ids);
  std::vector<TextLineType> blank = arena.take_lines(grouped.empty_lines);
  arena = LayoutArena();

  if (laparams.boxes_flow.has_value()) {
    bool flat = false;
    std::vector<LTTextGroup> groups = group_boxes(std::move(boxes), budgets, stats, flat);
    IndexAssigner assigner;
    boxes.clear();
    // The boxes move to the page's items. A kept tree keeps what its
    // readers use of them, each box's bbox and reading-order index, in the
    // moved-from boxes: the page holds every character once.
    for (LTTextGroup& g : groups) {
      order_group(g, laparams, flat);
      assigner.run(g);
      g.take_textboxes(boxes);
    }
    if (keep == Groups::kKeep) container.groups = std::move(groups);
    stable_sort_by<std::int32_t>(
        boxes, [](const TextBoxType& b) { return std::visit([](const auto& box) { return box.index; }, b); });
  } else {
    for (TextBoxType& b : boxes) std::visit([](auto& box) { sort_box_lines(box); }, b);
    stable_sort_by<OrderKey>(boxes, simple_key);
  }

  container.items.reserve(boxes.size() + others.size() + blank.size());
  for (TextBoxType& b : boxes) container.items.emplace_back(std::move(b));
  for (LTItem& o : others) container.items.push_back(std::move(o));
  for (TextLineType& l : blank) container.items.emplace_back(std::move(l));
}

}  // namespace

namespace {

// A stand-in for arena box `id` in the box orderings: its kind, its box
// (grown line by line in member order, as the owned box's) and `id` in its
// index; no lines.
TextBoxType box_shell(const LayoutArena& arena, BoxId id) {
  const ArenaTextBox& b = arena.boxes[id];
  const auto fill = [&](auto box) -> TextBoxType {
    for (LineId l : b.lines) box.component.extend(arena.line_box(l));
    box.index = static_cast<std::int32_t>(id);
    return box;
  };
  if (b.vertical) return fill(LTTextBoxVertical::new_());
  return fill(LTTextBoxHorizontal::new_());
}

BoxId shell_id(const TextBoxType& box) noexcept {
  return static_cast<BoxId>(std::visit([](const auto& b) { return b.index; }, box));
}

}  // namespace

ArenaReadingOrder analyze_arena(LayoutArena& arena, const LAParams& laparams, LayoutStats* stats,
                                const LayoutBudgets& budgets) {
  ArenaReadingOrder out;
  if (arena.chars.empty()) return out;
  ArenaGroups grouped = group_arena(laparams, arena, stats);
  out.blank = std::move(grouped.empty_lines);

  // The boxes are ordered as run() orders the owned ones, through shells
  // that carry only what the orderings read.
  std::vector<TextBoxType> shells;
  shells.reserve(grouped.box_ids.size());
  for (BoxId id : grouped.box_ids) shells.push_back(box_shell(arena, id));
  std::vector<BoxId> order;
  order.reserve(shells.size());
  if (laparams.boxes_flow.has_value()) {
    bool flat = false;
    std::vector<LTTextGroup> groups = group_boxes(std::move(shells), budgets, stats, flat);
    // Numbered in this order and sorted stably by number: the order stays.
    std::vector<TextBoxType> taken;
    for (LTTextGroup& g : groups) {
      order_group(g, laparams, flat);
      taken.clear();
      g.take_textboxes(taken);
      for (const TextBoxType& b : taken) order.push_back(shell_id(b));
    }
  } else {
    stable_sort_by<OrderKey>(shells, simple_key);
    for (const TextBoxType& b : shells) order.push_back(shell_id(b));
  }

  // Each box's lines, top to bottom (horizontal) or right to left (vertical).
  out.box_ends.reserve(order.size());
  for (BoxId id : order) {
    const ArenaTextBox& b = arena.boxes[id];
    const std::size_t start = out.lines.size();
    out.lines.insert(out.lines.end(), b.lines.begin(), b.lines.end());
    const auto first = out.lines.begin() + static_cast<std::ptrdiff_t>(start);
    if (b.vertical) {
      std::stable_sort(first, out.lines.end(), [&](LineId x, LineId y) {
        return greater_nan_last(arena.line_box(x).x1, arena.line_box(y).x1);
      });
    } else {
      std::stable_sort(first, out.lines.end(), [&](LineId x, LineId y) {
        return greater_nan_last(arena.line_box(x).y1, arena.line_box(y).y1);
      });
    }
    out.box_ends.push_back(out.lines.size());
  }
  return out;
}

void add_budget_notices(const LayoutStats& stats, LTPage& page) {
  if (stats.box_search_budget_hit) {
    page.notices.push_back(PageNotice{NoticeKind::BoxSearchBudget, page.pageid, stats.box_search_budget});
  }
  if (stats.group_budget_hit) {
    page.notices.push_back(PageNotice{NoticeKind::GroupingBudget, page.pageid, stats.group_budget});
  }
}

void analyze(LTPage& page, const LAParams& laparams, LayoutStats* stats, const LayoutBudgets& budgets) {
  LayoutStats own;
  LayoutStats& s = stats != nullptr ? *stats : own;
  analyze(page.container, laparams, &s, budgets);
  add_budget_notices(s, page);
}

void analyze_items(LTPage& page, const LAParams& laparams) {
  LayoutStats stats;
  analyze_items(page.container, laparams, &stats);
  add_budget_notices(stats, page);
}

}  // namespace marlven
