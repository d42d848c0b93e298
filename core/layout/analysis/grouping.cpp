#include "layout/analysis/grouping.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "model/limits.hpp"
#include "utils/packed_rtree.hpp"
#include "utils/plane.hpp"

namespace marlven {

namespace {

// Consecutive characters on one horizontal line: overlapping vertically by
// more than line_overlap of the smaller height, and closer horizontally than
// char_margin times the larger width. Both comparisons are strict, so NaN
// never aligns.
bool halign(const LTComponent& a, const LTComponent& b, const LAParams& p) noexcept {
  return a.is_voverlap(b) && nan_min(a.height(), b.height()) * p.line_overlap < a.voverlap(b) &&
         a.hdistance(b) < nan_max(a.width(), b.width()) * p.char_margin;
}

bool valign(const LTComponent& a, const LTComponent& b, const LAParams& p) noexcept {
  return p.detect_vertical && a.is_hoverlap(b) && nan_min(a.width(), b.width()) * p.line_overlap < a.hoverlap(b) &&
         a.vdistance(b) < nan_max(a.height(), b.height()) * p.char_margin;
}

void grow(LTComponent& box, const LTComponent& c) noexcept { box.extend(c); }

// The line holding only character `id`, closed.
LineId single_char_line(const LAParams& p, LayoutArena& arena, CharId id) {
  const LineId l = arena.push_line(ArenaTextLine::horizontal(p.word_margin));
  arena.lines[l].elements.reserve(2);  // the character and the newline
  add_char_to_horizontal_line_arena(arena.annos, arena.lines[l], arena.chars[id], id, p.word_margin);
  analyze_line(arena, l);
  return l;
}

void add_char(LayoutArena& arena, LineId l, CharId id, double word_margin) {
  ArenaTextLine& line = arena.lines[l];
  if (line.vertical) {
    add_char_to_vertical_line_arena(arena.annos, line, arena.chars[id], id, word_margin);
  } else {
    add_char_to_horizontal_line_arena(arena.annos, line, arena.chars[id], id, word_margin);
  }
}

}  // namespace

void add_char_to_horizontal_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTChar& c, CharId id,
                                       double word_margin) {
  const double margin = word_margin * nan_max(c.width(), c.height());
  if (line.tracker < c.x0() - margin && line.tracker != kLayoutMax) {
    annos.push_back(LTAnno::new_(" "));
    line.elements.emplace_back(ArenaAnnoRef{static_cast<AnnoId>(annos.size() - 1)});
  }
  grow(line.component, c.component);
  line.elements.emplace_back(ArenaCharRef{id});
  line.tracker = c.x1();
}

void add_char_to_vertical_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTChar& c, CharId id,
                                     double word_margin) {
  const double margin = word_margin * nan_max(c.width(), c.height());
  if (c.y1() + margin < line.tracker && line.tracker != -kLayoutMax) {
    annos.push_back(LTAnno::new_(" "));
    line.elements.emplace_back(ArenaAnnoRef{static_cast<AnnoId>(annos.size() - 1)});
  }
  grow(line.component, c.component);
  line.elements.emplace_back(ArenaCharRef{id});
  line.tracker = c.y0();
}

void analyze_line(LayoutArena& arena, LineId line) {
  std::vector<ArenaElem>& elements = arena.lines[line].elements;
  if (arena.line_continues_spans(line)) {
    std::erase_if(elements, [](const ArenaElem& e) { return std::holds_alternative<ArenaAnnoRef>(e); });
    return;
  }
  const AnnoId a = arena.push_anno("\n");
  elements.emplace_back(ArenaAnnoRef{a});
}

namespace {

// Lines are built one at a time: the open line grows in a buffer kept from
// line to line, and closing it copies its elements out at their final
// size, so a line costs one allocation however long it grows.
struct LineBuffer {
  std::vector<ArenaElem> spare;

  void open(ArenaTextLine& line) noexcept { line.elements.swap(spare); }
  void close(ArenaTextLine& line) {
    std::vector<ArenaElem> exact(line.elements.begin(), line.elements.end());
    line.elements.swap(exact);
    exact.clear();
    spare.swap(exact);
  }
};

}  // namespace

std::vector<LineId> group_objects_arena(const LAParams& p, LayoutArena& arena) {
  std::vector<LineId> out;
  const std::size_t n = arena.chars.size();
  if (n == 0) return out;
  constexpr LineId kNone = std::numeric_limits<LineId>::max();
  LineId cur = kNone;
  LineBuffer buffer;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const LTComponent& a = arena.chars[i].component;
    const LTComponent& b = arena.chars[i + 1].component;
    const bool ha = halign(a, b, p);
    const bool va = valign(a, b, p);
    const auto c0 = static_cast<CharId>(i);
    const auto c1 = static_cast<CharId>(i + 1);
    if (cur != kNone && (arena.lines[cur].vertical ? va : ha)) {
      add_char(arena, cur, c1, p.word_margin);
    } else if (cur != kNone) {
      analyze_line(arena, cur);
      buffer.close(arena.lines[cur]);
      out.push_back(cur);
      cur = kNone;
    } else if (va != ha) {
      cur =
          arena.push_line(va ? ArenaTextLine::vertical_line(p.word_margin) : ArenaTextLine::horizontal(p.word_margin));
      buffer.open(arena.lines[cur]);
      add_char(arena, cur, c0, p.word_margin);
      add_char(arena, cur, c1, p.word_margin);
    } else {
      out.push_back(single_char_line(p, arena, c0));
    }
  }
  if (cur != kNone) {
    analyze_line(arena, cur);
    buffer.close(arena.lines[cur]);
    out.push_back(cur);
  } else {
    out.push_back(single_char_line(p, arena, static_cast<CharId>(n - 1)));
  }
  return out;
}

// ---------------------------------------------------------------- boxes

std::size_t box_search_budget(std::size_t lines) noexcept {
  const std::size_t cap = std::numeric_limits<std::size_t>::max();
  const std::size_t per = lines > cap / kBoxSearchCandidatesPerLine ? cap : lines * kBoxSearchCandidatesPerLine;
  return per > cap - kBoxSearchCandidatesFloor ? cap : per + kBoxSearchCandidatesFloor;
}

namespace {

// The index holds boxes with ordered corners clamped to +-1e100 (the way the
// Plane tames its boxes). Ordering and clamping are monotonic, so a box that
// overlaps a query strictly still meets it after taming; the exact test then
// runs on the raw coordinates.
constexpr double kIndexLimit = 1e100;

double tame(double v) noexcept { return std::clamp(v, -kIndexLimit, kIndexLimit); }

Rect tamed(const Rect& r) noexcept {
  return Rect{tame(std::fmin(r.x0, r.x1)), tame(std::fmin(r.y0, r.y1)), tame(std::fmax(r.x0, r.x1)),
              tame(std::fmax(r.y0, r.y1))};
}

bool has_nan(const Rect& r) noexcept {
  return std::isnan(r.x0) || std::isnan(r.y0) || std::isnan(r.x1) || std::isnan(r.y1);
}

constexpr std::uint32_t kNil = std::numeric_limits<std::uint32_t>::max();

// Member lists of boxes as chains of pooled nodes, so that a box taken into
// another is spliced in constant time. Chains may repeat a position; the
// repeats are dropped once, when the box is written out (dropping later
// repeats commutes with concatenation, so this equals deduplicating at
// every step).
struct Chains {
  std::vector<std::uint32_t> value;
  std::vector<std::uint32_t> next;
  std::vector<std::uint32_t> head;
  std::vector<std::uint32_t> tail;

  explicit Chains(std::size_t n) : head(n, kNil), tail(n, kNil) {}

  void append(std::uint32_t box, std::uint32_t pos) {
    const auto node = static_cast<std::uint32_t>(value.size());
    value.push_back(pos);
    next.push_back(kNil);
    if (tail[box] == kNil) {
      head[box] = node;
    } else {
      next[tail[box]] = node;
    }
    tail[box] = node;
  }
  // Moves the whole chain of `from` to the end of `to`'s.
  void splice(std::uint32_t to, std::uint32_t from) {
    if (head[from] == kNil) return;
    if (tail[to] == kNil) {
      head[to] = head[from];
    } else {
      next[tail[to]] = head[from];
    }
    tail[to] = tail[from];
    head[from] = tail[from] = kNil;
  }
};

// Box ids are the positions of the lines that opened them; a box whose
// list was taken points at the box that took it.
struct BoxForest {
  std::vector<std::uint32_t> parent;
  explicit BoxForest(std::size_t n) : parent(n, kNil) {}
  std::uint32_t find(std::uint32_t b) {
    std::uint32_t root = b;
    while (parent[root] != root) root = parent[root];
    while (parent[b] != root) {
      const std::uint32_t up = parent[b];
      parent[b] = root;
      b = up;
    }
    return root;
  }
};

}  // namespace

std::vector<BoxId> group_textlines_arena(const LAParams& p, LayoutArena& arena, std::span<const LineId> lines,
                                         BoxSearchStats* stats) {
  return group_textlines_arena(p, arena, lines, box_search_budget(lines.size()), stats);
}

std::vector<BoxId> group_textlines_arena(const LAParams& p, LayoutArena& arena, std::span<const LineId> lines,
                                         std::size_t budget, BoxSearchStats* stats) {
  std::vector<BoxId> out;
  const std::size_t n = lines.size();
  if (n == 0) return out;
  std::vector<Rect> box(n);
  std::vector<std::uint8_t> vert(n);
  std::vector<PackedRTree::Entry> entries;
  entries.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    box[j] = arena.line_bbox(lines[j]);
    vert[j] = arena.line_is_vertical(lines[j]) ? 1 : 0;
    // Line boxes never hold NaN (their corners are NaN-ignoring minima and
    // maxima); the check keeps the index's precondition whatever the caller.
    if (!has_nan(box[j])) entries.push_back({tamed(box[j]), j});
  }
  const PackedRTree tree = PackedRTree::build(std::move(entries));

  std::vector<std::uint32_t> box_of(n, kNil);
  BoxForest forest(n);
  Chains chains(n);
  std::vector<std::uint32_t> candidates;
  std::size_t used = 0;
  bool exhausted = false;

  for (std::size_t jj = 0; jj < n; ++jj) {
    const auto j = static_cast<std::uint32_t>(jj);
    const Rect& b = box[j];
    const bool v = vert[j] != 0;
    const double d = p.line_margin * (v ? b.x1 - b.x0 : b.y1 - b.y0);
    candidates.clear();
    if (!exhausted) {
      const Rect s = v ? Rect{b.x0 - d, b.y0, b.x1 + d, b.y1} : Rect{b.x0, b.y0 - d, b.x1, b.y1 + d};
      if (!has_nan(s)) {
        exhausted = tree.search(tamed(s), [&](std::size_t k) {
          if (++used > budget) return true;
          if (overlaps_strictly(box[k], s)) candidates.push_back(static_cast<std::uint32_t>(k));
          return false;
        });
      }
    }
    if (exhausted) {
      // Past the budget: the line keeps the box it was swept into, or
      // forms one of its own.
      if (box_of[j] == kNil) {
        box_of[j] = j;
        forest.parent[j] = j;
        chains.append(j, j);
      }
      continue;
    }
    std::sort(candidates.begin(), candidates.end());

    forest.parent[j] = j;
    chains.append(j, j);
    auto take = [&](std::uint32_t k) {
      if (box_of[k] == kNil) {
        box_of[k] = j;
        return;
      }
      const std::uint32_t owner = forest.find(box_of[k]);
      if (owner == j) return;
      chains.splice(j, owner);
      forest.parent[owner] = j;
    };
    const double lo_j = v ? b.y0 : b.x0;
    const double hi_j = v ? b.y1 : b.x1;
    const double size_j = v ? b.x1 - b.x0 : b.y1 - b.y0;
    for (std::uint32_t k : candidates) {
      if (vert[k] != vert[j]) continue;
      const Rect& c = box[k];
      const double lo_k = v ? c.y0 : c.x0;
      const double hi_k = v ? c.y1 : c.x1;
      const double size_k = v ? c.x1 - c.x0 : c.y1 - c.y0;
      if (!(std::fabs(size_k - size_j) <= d)) continue;
      const double align = std::fmin(std::fmin(std::fabs(lo_k - lo_j), std::fabs(hi_k - hi_j)),
                                     std::fabs((lo_k + hi_k) * 0.5 - (lo_j + hi_j) * 0.5));
      if (!(align <= d)) continue;
      chains.append(j, k);
      take(k);
    }
    // The line itself, where it was not its own neighbour.
    take(j);
  }
  if (stats != nullptr) {
    stats->candidates += std::min(used, budget);
    stats->budget_hit = stats->budget_hit || exhausted;
  }

  // Output in the order of each box's earliest line; repeats dropped.
  std::vector<std::uint32_t> seen(n, kNil);   // box written out, by box id
  std::vector<std::uint32_t> stamp(n, kNil);  // position already listed, by box id
  for (std::uint32_t pos = 0; pos < n; ++pos) {
    const std::uint32_t bid = forest.find(box_of[pos]);
    if (seen[bid] != kNil) continue;
    seen[bid] = bid;
    ArenaTextBox tb;
    for (std::uint32_t node = chains.head[bid]; node != kNil; node = chains.next[node]) {
      const std::uint32_t m = chains.value[node];
      if (stamp[m] == bid) continue;
      stamp[m] = bid;
      tb.lines.push_back(lines[m]);
    }
    tb.vertical = arena.line_is_vertical(tb.lines.front());
    out.push_back(arena.push_box(std::move(tb)));
  }
  return out;
}

}  // namespace marlven
