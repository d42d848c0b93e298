// Plain transcriptions of the box search and of hierarchical grouping,
// without index, pruning, budgets or any other shortcut: the references the
// fast code must agree with exactly. Quadratic; for tests only.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

#include "layout/analysis/hierarchy.hpp"
#include "layout/analysis/spatial.hpp"
#include "layout/layout_arena.hpp"
#include "utils/plane.hpp"

namespace marlven::oracle {

// Equality compares the orientation and the ids in sequence, so two boxes holding the same lines
// in a different order count as different.
struct Box {
  bool vertical;
  std::vector<LineId> lines;
  friend bool operator==(const Box&, const Box&) = default;
};

// Every line against every line. A line is always a member of its own box
// (it keeps the box it was swept into when it is not its own neighbour).
inline std::vector<Box> group_textlines(const LAParams& p, const LayoutArena& arena, std::span<const LineId> lines) {
  const std::size_t n = lines.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // box_of[k] is the sweep that last claimed line k, list[j] the members of box j, and taken[j]
  // says that a later box swallowed it. After each sweep every claimed line points to a box that
  // is not taken, and no line sits in two such boxes.
  std::vector<std::size_t> box_of(n, kNone);
  std::vector<std::vector<std::size_t>> list(n);
  std::vector<bool> taken(n, false);
  // Keeps the first occurrence of each position, so the order in which members were gathered
  // survives into the result.
  auto dedup = [](std::vector<std::size_t>& v) {
    std::vector<std::size_t> out;
    for (std::size_t x : v) {
      if (std::find(out.begin(), out.end(), x) == out.end()) out.push_back(x);
    }
    v = std::move(out);
  };
  for (std::size_t j = 0; j < n; ++j) {
    const Rect b = arena.line_bbox(lines[j]);
    const bool v = arena.line_is_vertical(lines[j]);
    const double d = p.line_margin * (v ? b.x1 - b.x0 : b.y1 - b.y0);
    // The search area grows only across the lines: with line_margin 0.5 a horizontal line at y 0
    // to 10 has d = 5 and searches y -5 to 15, with x unchanged.
    const Rect s = v ? Rect{b.x0 - d, b.y0, b.x1 + d, b.y1} : Rect{b.x0, b.y0 - d, b.x1, b.y1 + d};
    std::vector<std::size_t> members{j};
    // Absorbs the whole box that k belongs to. Several members of one old box may be met in a
    // sweep, but box_of changes only after the scan, so the taken flag is what stops a second
    // absorption.
    auto take = [&](std::size_t k) {
      if (box_of[k] != kNone && !taken[box_of[k]]) {
        const std::size_t o = box_of[k];
        members.insert(members.end(), list[o].begin(), list[o].end());
        list[o].clear();
        taken[o] = true;
      }
    };
    for (std::size_t k = 0; k < n; ++k) {
      const Rect c = arena.line_bbox(lines[k]);
      // Strict comparisons: boxes that merely touch are not neighbours, and a NaN coordinate fails
      // the test. A line of zero width therefore misses even itself, which is why members starts
      // with j.
      if (!(s.x0 < c.x1 && s.x1 > c.x0 && s.y0 < c.y1 && s.y1 > c.y0)) continue;
      if (arena.line_is_vertical(lines[k]) != v) continue;
      const double lo_j = v ? b.y0 : b.x0, hi_j = v ? b.y1 : b.x1, size_j = v ? b.x1 - b.x0 : b.y1 - b.y0;
      const double lo_k = v ? c.y0 : c.x0, hi_k = v ? c.y1 : c.x1, size_k = v ? c.x1 - c.x0 : c.y1 - c.y0;
      // Written as a negated <= so that a NaN difference rejects the line.
      if (!(std::fabs(size_k - size_j) <= d)) continue;
      // One aligned feature is enough. For spans 0 to 100 and 40 to 60 the starts and the ends
      // differ by 40 but the centres by 0, so a is 0.
      const double a = std::fmin(std::fmin(std::fabs(lo_k - lo_j), std::fabs(hi_k - hi_j)),
                                 std::fabs((lo_k + hi_k) * 0.5 - (lo_j + hi_j) * 0.5));
      if (!(a <= d)) continue;
      members.push_back(k);
      take(k);
    }
    // Needed when the scan did not find j itself: the box an earlier sweep put j into must still
    // be merged, or its other lines would stay behind in a separate box.
    take(j);
    dedup(members);
    for (std::size_t m : members) box_of[m] = j;
    list[j] = std::move(members);
  }
  std::vector<Box> out;
  std::vector<bool> seen(n, false);
  // Boxes come out in the order of their earliest line in the input. Each sweep claims its own
  // line, so no entry of box_of is still kNone here.
  for (std::size_t pos = 0; pos < n; ++pos) {
    const std::size_t bid = box_of[pos];
    if (seen[bid]) continue;
    seen[bid] = true;
    dedup(list[bid]);
    // The first member can speak for the whole box, because only lines of one orientation are ever
    // joined.
    Box box{arena.line_is_vertical(lines[list[bid].front()]), {}};
    for (std::size_t m : list[bid]) box.lines.push_back(lines[m]);
    out.push_back(std::move(box));
  }
  return out;
}

// The merge distance and the lower bound as the grouping first computed
// them, with the NaN-ignoring minimum and maximum (spatial.hpp): the
// references of the library's own forms, which the grouping below must not
// call, or it could not see a change to them.
inline double merge_distance(const Rect& a, const Rect& b, double area_a, double area_b) noexcept {
  const double w = nan_max(a.x1, b.x1) - nan_min(a.x0, b.x0);
  const double h = nan_max(a.y1, b.y1) - nan_min(a.y0, b.y0);
  // The fused step rounds w * h - area_a once; separate operations could differ in the last bit
  // and break exact agreement. Two 10 by 10 boxes at x 0 and x 20 give 30 * 10 - 100 - 100 = 100.
  return std::fma(w, h, -area_a) - area_b;
}

inline std::int64_t calc_dist_lower_bound(const NodeStats& a, const NodeStats& b) noexcept {
  // Spans 0 to 10 and 30 to 40 leave a gap of 30 - 10 = 20; overlapping spans give a negative
  // number, raised to 0.
  const double gap_x = nan_max(nan_max(a.bbox.x0, b.bbox.x0) - nan_min(a.bbox.x1, b.bbox.x1), 0.0);
  const double gap_y = nan_max(nan_max(a.bbox.y0, b.bbox.y0) - nan_min(a.bbox.y1, b.bbox.y1), 0.0);
  const double w = gap_x + nan_max(a.min_w, b.min_w);
  const double h = gap_y + nan_max(a.min_h, b.min_h);
  double lb = w * h;
  lb = lb - a.max_area;
  lb = lb - b.max_area;
  // A union is at least as large as the larger element, so the distance cannot fall below minus
  // the smaller area: for areas 100 and 40, one inside the other, it is 100 - 140 = -40.
  lb = nan_max(lb, -nan_min(a.max_area, b.max_area));
  return f64_total_key(lb);
}

// Hierarchical grouping as a literal loop: every entry is expanded or
// tested when popped, the overlap test asks a Plane of every element ever
// made, nothing is dropped early.
inline std::vector<LTTextGroup> group_textboxes(std::vector<TextBoxType> boxes) {
  // One queue entry. With pair set, a and b are element indices ready to merge; otherwise they are
  // tree nodes still to be expanded, in dt when dyn is set and in st when not. g is the group a
  // dyn search runs for.
  struct E {
    bool skip;
    std::int64_t dist;
    std::uint64_t id1, id2;
    bool pair;
    std::uint32_t a, b, g;
    bool dyn;
  };
  // The priority queue pops its largest entry, so the order is reversed to pop the smallest.
  // Skipped entries wait for all others, and on a full tie nodes go before pairs, so that an equal
  // pair still hidden in a node can surface first.
  struct Later {
    bool operator()(const E& x, const E& y) const {
      if (x.skip != y.skip) return x.skip;
      if (x.dist != y.dist) return x.dist > y.dist;
      if (x.id1 != y.id1) return x.id1 > y.id1;
      if (x.id2 != y.id2) return x.id2 > y.id2;
      return x.pair && !y.pair;
    }
  };
  const std::size_t n = boxes.size();
  std::vector<LTTextGroup> out;
  if (n == 0) return out;
  // These five vectors share one index, which is also the element's id; each merge must append to
  // all of them.
  std::vector<std::optional<TextGroupElement>> elems;
  std::vector<Rect> bb;
  std::vector<double> area;
  std::vector<bool> done;
  std::vector<TreeElement> te;
  for (auto& b : boxes) {
    // The box has to be read before the next statement moves b away.
    const Rect r = box_of(b).bbox();
    elems.emplace_back(TextGroupElement(std::move(b)));
    bb.push_back(r);
    area.push_back(bbox_area(r));
    done.push_back(false);
    te.push_back({r, te.size()});
  }
  // Nothing is ever removed from the plane; the overlap test filters out merged elements through
  // done.
  Plane<PlaneElem> plane;
  std::vector<PlaneElem> pe;
  for (std::size_t i = 0; i < n; ++i) pe.push_back({bb[i], i});
  plane.extend(std::move(pe));
  const StaticSpatialTree st = build_static_tree(te);
  DynamicSpatialTree dt = DynamicSpatialTree::build(te);
  std::priority_queue<E, std::vector<E>, Later> q;
  auto initial = [&](std::uint32_t p, std::uint32_t r) {
    const NodeStats& a = st.nodes[p].stats;
    const NodeStats& b = st.nodes[r].stats;
    E e{false, oracle::calc_dist_lower_bound(a, b), 0, 0, false, p, r, 0, false};
    if (p == r) {
      // A node paired with itself needs two elements; with no second id there is no pair to look
      // for.
      if (a.second_min_py_id == kNoId) return;
      e.id1 = a.min_py_id;
      e.id2 = a.second_min_py_id;
    } else {
      e.id1 = std::min(a.min_py_id, b.min_py_id);
      e.id2 = std::max(a.min_py_id, b.min_py_id);
    }
    q.push(e);
  };
  auto other = [&](std::uint32_t g, std::uint32_t na, std::uint32_t nb) {
    // The new group's id goes first although it is larger than the ids before it, unlike pairs of
    // original boxes, which are keyed lower index first when they come from two leaves.
    q.push(E{false, oracle::calc_dist_lower_bound(dt.nodes[na].stats, dt.nodes[nb].stats), g,
             dt.nodes[nb].stats.min_py_id, false, na, nb, g, true});
  };
  auto dist = [&](std::uint32_t e, std::uint32_t f) {
    return f64_total_key(oracle::merge_distance(bb[e], bb[f], area[e], area[f]));
  };
  auto pair = [&](std::uint32_t e, std::uint32_t f, std::uint64_t i1, std::uint64_t i2, std::int64_t d) {
    q.push(E{false, d, i1, i2, true, e, f, 0, false});
  };
  initial(st.root, st.root);
  while (!q.empty()) {
    E x = q.top();
    q.pop();
    if (!x.pair) {
      const auto& nodes = x.dyn ? dt.nodes : st.nodes;
      const SpatialNode& na = nodes[x.a];
      const SpatialNode& nb = nodes[x.b];
      if (na.is_leaf() && nb.is_leaf()) {
        if (x.dyn) {
          // Once g itself has been merged, what is left of its search is dropped here.
          if (!dt.contains_elem(x.a, x.g) || done[x.g]) continue;
          for (std::uint32_t f : nb.element_indices) {
            if (f != x.g && !done[f]) pair(x.g, f, x.g, f, dist(x.g, f));
          }
        } else if (x.a == x.b) {
          const auto& l = na.element_indices;
          for (std::size_t i = 0; i < l.size(); ++i) {
            for (std::size_t j = i + 1; j < l.size(); ++j) {
              if (!done[l[i]] && !done[l[j]]) pair(l[i], l[j], l[i], l[j], dist(l[i], l[j]));
            }
          }
        } else {
          for (std::uint32_t e : na.element_indices) {
            for (std::uint32_t f : nb.element_indices) {
              if (done[e] || done[f]) continue;
              const std::int64_t d = dist(e, f);
              if (e < f)
                pair(e, f, e, f, d);
              else
                pair(f, e, f, e, d);
            }
          }
        }
        continue;
      }
      // At least one side is not a leaf here. If both can be split, the one with the larger count
      // is, and a tie goes to a.
      const bool split_a = !na.is_leaf() && (nb.is_leaf() || na.count >= nb.count);
      const SpatialNode& s = split_a ? na : nb;
      if (x.dyn) {
        if (split_a) {
          // The first side stands for g alone, so only the child holding g is followed, while a
          // split of the other side must follow both children.
          other(x.g, dt.contains_elem(s.left_child, x.g) ? s.left_child : s.right_child, x.b);
        } else {
          other(x.g, x.a, s.left_child);
          other(x.g, x.a, s.right_child);
        }
      } else if (x.a == x.b) {
        // Left with left, right with right and left with right together cover each pair inside the
        // node once.
        initial(s.left_child, s.left_child);
        initial(s.right_child, s.right_child);
        initial(s.left_child, s.right_child);
      } else {
        const std::uint32_t o = split_a ? x.b : x.a;
        initial(s.left_child, o);
        initial(s.right_child, o);
      }
      continue;
    }
    // An element may wait in many queued pairs; the first merge wins and the others are discarded
    // when popped.
    if (done[x.a] || done[x.b]) continue;
    const Rect u = bbox_union(bb[x.a], bb[x.b]);
    if (!x.skip && plane.any_with_indices(u, [&](std::size_t, const PlaneElem& el) {
          return !done[el.idx] && el.idx != x.a && el.idx != x.b;
        })) {
      // Another live element lies in the way, so the pair goes back behind all unskipped entries;
      // when it returns it merges without a second test.
      x.skip = true;
      q.push(x);
      continue;
    }
    done[x.a] = done[x.b] = true;
    const bool vertical = elems[x.a]->is_vertical() || elems[x.b]->is_vertical();
    std::vector<TextGroupElement> two;
    two.push_back(std::move(*elems[x.a]));
    two.push_back(std::move(*elems[x.b]));
    elems[x.a].reset();
    elems[x.b].reset();
    // The id is taken before the append. The tree insertion reads te, so te must already hold the
    // group, and the search starts last, from the root as it is after the insertion.
    const auto g = static_cast<std::uint32_t>(elems.size());
    elems.emplace_back(TextGroupElement(LTTextGroup::new_(std::move(two), vertical)));
    bb.push_back(u);
    area.push_back(bbox_area(u));
    done.push_back(false);
    te.push_back({u, g});
    plane.add({u, g});
    const std::uint32_t leaf = dt.insert(g, u, g, te);
    other(g, leaf, dt.root);
  }
  for (auto& e : elems) {
    if (!e) continue;
    if (LTTextGroup* g = e->if_group()) {
      out.push_back(std::move(*g));
    } else {
      // A lone input box never forms a pair, so it is wrapped in a group of its own.
      std::vector<TextGroupElement> one;
      one.push_back(std::move(*e));
      out.push_back(LTTextGroup::new_(std::move(one), false));
    }
  }
  return out;
}

}  // namespace marlven::oracle
