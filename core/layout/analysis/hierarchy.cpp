#include "layout/analysis/hierarchy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "layout/analysis/spatial.hpp"
#include "model/limits.hpp"
#include "utils/plane.hpp"

namespace marlven {

std::size_t grouping_push_budget(std::size_t boxes) noexcept {
  const std::size_t cap = std::numeric_limits<std::size_t>::max();
  const std::size_t per = boxes > cap / kGroupingPushesPerBox ? cap : boxes * kGroupingPushesPerBox;
  return per > cap - kGroupingPushesFloor ? cap : per + kGroupingPushesFloor;
}

double merge_distance(const Rect& a, const Rect& b, double area_a, double area_b) noexcept {
  const double w = std::fmax(a.x1, b.x1) - std::fmin(a.x0, b.x0);
  const double h = std::fmax(a.y1, b.y1) - std::fmin(a.y0, b.y0);
  return std::fma(w, h, -area_a) - area_b;
}

std::int64_t calc_dist_lower_bound(const NodeStats& a, const NodeStats& b) noexcept {
  const double gap_x = std::fmax(std::fmax(a.bbox.x0, b.bbox.x0) - std::fmin(a.bbox.x1, b.bbox.x1), 0.0);
  const double gap_y = std::fmax(std::fmax(a.bbox.y0, b.bbox.y0) - std::fmin(a.bbox.y1, b.bbox.y1), 0.0);
  const double w = gap_x + std::fmax(a.min_w, b.min_w);
  const double h = gap_y + std::fmax(a.min_h, b.min_h);
  double lb = w * h;
  lb = lb - a.max_area;
  lb = lb - b.max_area;
  lb = std::fmax(lb, -std::fmin(a.max_area, b.max_area));
  return f64_total_key(lb);
}

namespace {

// A queue entry: a candidate merge (Pair) or a pending comparison of the
// pairs below two tree nodes (Frontier). Frontier entries of the static
// tree compare initial boxes with each other; those of the dynamic tree
// compare one new group (`group`) with everything.
struct Entry {
  std::int64_t dist;
  std::uint64_t id1;
  std::uint64_t id2;
  std::uint32_t a;  // Pair: first element; Frontier: node_a
  std::uint32_t b;  // Pair: second element; Frontier: node_b
  std::uint32_t group = kNoNode;
  bool skip = false;
  bool pair = false;
  bool dynamic = false;
};

// Heap order: true when `x` is popped after `y`. Keys (skip, dist, id1,
// id2), then Frontier before Pair.
bool later(const Entry& x, const Entry& y) noexcept {
  if (x.skip != y.skip) return x.skip;
  if (x.dist != y.dist) return x.dist > y.dist;
  if (x.id1 != y.id1) return x.id1 > y.id1;
  if (x.id2 != y.id2) return x.id2 > y.id2;
  return x.pair && !y.pair;
}

// The heap's comparator as a type, so that the heap algorithms inline it.
struct Later {
  bool operator()(const Entry& x, const Entry& y) const noexcept { return later(x, y); }
};

class Grouper {
 public:
  Grouper(std::vector<TextBoxType> boxes, std::size_t budget) : n_(boxes.size()), budget_(budget) {
    const std::size_t cap = n_ == 0 ? 0 : 2 * n_ - 1;
    elems_.reserve(cap);
    bboxes_.reserve(cap);
    areas_.reserve(cap);
    done_.reserve(cap);
    tree_elems_.reserve(cap);
    pair_refs_.reserve(cap);
    for (auto& b : boxes) {
      const Rect r = box_of(b).bbox();
      elems_.emplace_back(TextGroupElement(std::move(b)));
      bboxes_.push_back(r);
      areas_.push_back(bbox_area(r));
      done_.push_back(0);
      tree_elems_.push_back({r, tree_elems_.size()});
      pair_refs_.push_back(0);
    }
  }

  std::vector<LTTextGroup> run(GroupingStats* stats);

 private:
  void push(const Entry& e);
  void push_initial(std::uint32_t p, std::uint32_t q);
  void push_group_other(std::uint32_t g, std::uint32_t na, std::uint32_t nb);
  void push_pair(std::uint32_t e, std::uint32_t f, std::uint64_t id1, std::uint64_t id2, std::int64_t dist,
                 bool skip);
  bool frontier_dead(const Entry& e) const noexcept;
  void expand(const Entry& e);
  bool other_live_overlaps(const Rect& q, std::uint32_t e1, std::uint32_t e2);
  void retire(std::uint32_t e);
  void merge(std::uint32_t e1, std::uint32_t e2);
  void compact();
  std::vector<LTTextGroup> flat_group();

  std::size_t n_;
  std::size_t budget_;
  std::vector<std::optional<TextGroupElement>> elems_;
  std::vector<Rect> bboxes_;
  std::vector<double> areas_;
  std::vector<std::uint8_t> done_;
  std::vector<TreeElement> tree_elems_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kids_;  // per group: first, second element
  StaticSpatialTree initial_;
  DynamicSpatialTree dynamic_;
  std::vector<std::uint32_t> static_leaf_;  // initial element -> static leaf
  std::vector<std::uint64_t> static_live_;  // live initial elements below each static node
  std::vector<std::uint64_t> dynamic_live_;  // live elements below each dynamic node
  std::vector<std::uint32_t> pair_refs_;     // queued Pair entries naming each element
  std::size_t dead_estimate_ = 0;
  std::vector<Entry> heap_;
  std::vector<std::uint32_t> scratch_;  // the overlap walk's stack, reused
  std::size_t pushes_ = 0;
  std::size_t peak_ = 0;
  std::size_t merges_ = 0;
};

void Grouper::push(const Entry& e) {
  heap_.push_back(e);
  std::push_heap(heap_.begin(), heap_.end(), Later{});
  ++pushes_;
  peak_ = std::max(peak_, heap_.size());
  if (e.pair) {
    ++pair_refs_[e.a];
    ++pair_refs_[e.b];
  }
}

// Whether a Frontier entry can no longer yield a pair: its group is merged,
// or its static nodes hold too few live boxes. Elements never revive, so
// dropping such an entry (with everything it would expand to) is exact.
bool Grouper::frontier_dead(const Entry& e) const noexcept {
  if (e.dynamic) return done_[e.group] != 0;
  if (e.a == e.b) return static_live_[e.a] < 2;
  return static_live_[e.a] == 0 || static_live_[e.b] == 0;
}

void Grouper::push_initial(std::uint32_t p, std::uint32_t q) {
  const NodeStats& sp = initial_.nodes[p].stats;
  const NodeStats& sq = initial_.nodes[q].stats;
  Entry e{};
  if (p == q) {
    if (sp.second_min_py_id == kNoId) return;
    e.id1 = sp.min_py_id;
    e.id2 = sp.second_min_py_id;
  } else {
    e.id1 = std::min(sp.min_py_id, sq.min_py_id);
    e.id2 = std::max(sp.min_py_id, sq.min_py_id);
  }
  e.dist = calc_dist_lower_bound(sp, sq);
  e.a = p;
  e.b = q;
  if (frontier_dead(e)) return;
  push(e);
}

void Grouper::push_group_other(std::uint32_t g, std::uint32_t na, std::uint32_t nb) {
  Entry e{};
  e.dist = calc_dist_lower_bound(dynamic_.nodes[na].stats, dynamic_.nodes[nb].stats);
  e.id1 = g;
  e.id2 = dynamic_.nodes[nb].stats.min_py_id;
  e.a = na;
  e.b = nb;
  e.group = g;
  e.dynamic = true;
  push(e);
}

void Grouper::push_pair(std::uint32_t e, std::uint32_t f, std::uint64_t id1, std::uint64_t id2, std::int64_t dist,
                        bool skip) {
  Entry x{};
  x.dist = dist;
  x.id1 = id1;
  x.id2 = id2;
  x.a = e;
  x.b = f;
  x.skip = skip;
  x.pair = true;
  push(x);
}

void Grouper::expand(const Entry& x) {
  const std::vector<SpatialNode>& nodes = x.dynamic ? dynamic_.nodes : initial_.nodes;
  const SpatialNode& na = nodes[x.a];
  const SpatialNode& nb = nodes[x.b];
  auto dist = [this](std::uint32_t e, std::uint32_t f) {
    return f64_total_key(merge_distance(bboxes_[e], bboxes_[f], areas_[e], areas_[f]));
  };
  if (na.is_leaf() && nb.is_leaf()) {
    if (x.dynamic) {
      const std::uint32_t g = x.group;
      if (done_[g] != 0 || !dynamic_.contains_elem(x.a, g)) return;
      for (std::uint32_t f : nb.element_indices) {
        if (f == g || done_[f] != 0) continue;
        push_pair(g, f, g, f, dist(g, f), false);
      }
    } else if (x.a == x.b) {
      const auto& list = na.element_indices;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint32_t e = list[i];
        if (done_[e] != 0) continue;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          const std::uint32_t f = list[j];
          if (done_[f] != 0) continue;
          push_pair(e, f, e, f, dist(e, f), false);
        }
      }
    } else {
      for (std::uint32_t e : na.element_indices) {
        if (done_[e] != 0) continue;
        for (std::uint32_t f : nb.element_indices) {
          if (done_[f] != 0) continue;
          const std::int64_t d = dist(e, f);
          if (e < f) {
            push_pair(e, f, e, f, d, false);
          } else {
            push_pair(f, e, f, e, d, false);
          }
        }
      }
    }
    return;
  }
  const bool split_a = !na.is_leaf() && (nb.is_leaf() || na.element_count() >= nb.element_count());
  const SpatialNode& s = split_a ? na : nb;
  const std::uint32_t l = s.left_child;
  const std::uint32_t r = s.right_child;
  if (x.dynamic) {
    if (split_a) {
      push_group_other(x.group, dynamic_.contains_elem(l, x.group) ? l : r, x.b);
    } else {
      push_group_other(x.group, x.a, l);
      push_group_other(x.group, x.a, r);
    }
  } else if (x.a == x.b) {
    push_initial(l, l);
    push_initial(r, r);
    push_initial(l, r);
  } else {
    const std::uint32_t other = split_a ? x.b : x.a;
    push_initial(l, other);
    push_initial(r, other);
  }
}

// Whether a live element other than e1 and e2 overlaps `q` strictly. Walks
// the dynamic tree (which holds every element ever made), skipping subtrees
// without live elements: merged elements cost nothing here.
bool Grouper::other_live_overlaps(const Rect& q, std::uint32_t e1, std::uint32_t e2) {
  std::vector<std::uint32_t>& stack = scratch_;
  stack.assign(1, dynamic_.root);
  while (!stack.empty()) {
    const std::uint32_t id = stack.back();
    stack.pop_back();
    const SpatialNode& node = dynamic_.nodes[id];
    if (dynamic_live_[id] == 0 || !overlaps_strictly(node.stats.bbox, q)) continue;
    if (!node.is_leaf()) {
      stack.push_back(node.right_child);
      stack.push_back(node.left_child);
      continue;
    }
    for (std::uint32_t e : node.element_indices) {
      if (done_[e] == 0 && e != e1 && e != e2 && overlaps_strictly(bboxes_[e], q)) return true;
    }
  }
  return false;
}

void Grouper::retire(std::uint32_t e) {
  done_[e] = 1;
  if (e < n_) {
    for (std::uint32_t s = static_leaf_[e]; s != kNoNode; s = initial_.parents[s]) --static_live_[s];
  }
  for (std::uint32_t s = dynamic_.elem_leaf[e]; s != kNoNode; s = dynamic_.parents[s]) --dynamic_live_[s];
  dead_estimate_ += pair_refs_[e];
}

void Grouper::merge(std::uint32_t e1, std::uint32_t e2) {
  retire(e1);
  retire(e2);
  ++merges_;
  const bool vertical = elems_[e1]->is_vertical() || elems_[e2]->is_vertical();
  std::vector<TextGroupElement> pair;
  pair.reserve(2);
  pair.push_back(std::move(*elems_[e1]));
  pair.push_back(std::move(*elems_[e2]));
  elems_[e1].reset();
  elems_[e2].reset();
  const auto g = static_cast<std::uint32_t>(elems_.size());
  const Rect u = bbox_union(bboxes_[e1], bboxes_[e2]);
  elems_.emplace_back(TextGroupElement(LTTextGroup::new_(std::move(pair), vertical)));
  bboxes_.push_back(u);
  areas_.push_back(bbox_area(u));
  done_.push_back(0);
  tree_elems_.push_back({u, g});
  pair_refs_.push_back(0);
  kids_.emplace_back(e1, e2);
  const std::size_t before = dynamic_.nodes.size();
  const std::uint32_t leaf = dynamic_.insert(g, u, g, tree_elems_);
  dynamic_live_.resize(dynamic_.nodes.size(), 0);
  std::uint32_t up = leaf;
  if (dynamic_.nodes.size() > before) {
    // The leaf split: count the live elements of both new leaves (g among
    // them); their parent and its ancestors gain g alone.
    for (std::size_t k = before; k < dynamic_.nodes.size(); ++k) {
      std::uint64_t live = 0;
      for (std::uint32_t e : dynamic_.nodes[k].element_indices) live += done_[e] == 0 ? 1 : 0;
      dynamic_live_[k] = live;
    }
    up = dynamic_.parents[leaf];
  }
  for (std::uint32_t s = up; s != kNoNode; s = dynamic_.parents[s]) ++dynamic_live_[s];
  push_group_other(g, leaf, dynamic_.root);
}

// Drops every entry that can no longer merge anything. Distinct keys pop
// in the same order from any heap layout, so this changes no result.
void Grouper::compact() {
  std::size_t keep = 0;
  for (const Entry& e : heap_) {
    bool dead = false;
    if (e.pair) {
      dead = done_[e.a] != 0 || done_[e.b] != 0;
      if (dead) {
        --pair_refs_[e.a];
        --pair_refs_[e.b];
      }
    } else {
      dead = frontier_dead(e);
    }
    if (!dead) heap_[keep++] = e;
  }
  heap_.resize(keep);
  std::make_heap(heap_.begin(), heap_.end(), Later{});
  dead_estimate_ = 0;
}

// The boxes, in input order, as one flat group: taken out of the groups
// made so far by following each group's recorded pair of elements.
std::vector<LTTextGroup> Grouper::flat_group() {
  std::vector<std::optional<TextGroupElement>> slots(n_);
  std::vector<std::pair<TextGroupElement*, std::uint32_t>> stack;
  for (std::uint32_t i = 0; i < elems_.size(); ++i) {
    if (done_[i] != 0) continue;
    stack.emplace_back(&*elems_[i], i);
    while (!stack.empty()) {
      auto [el, idx] = stack.back();
      stack.pop_back();
      if (idx < n_) {
        slots[idx].emplace(std::move(*el));
        continue;
      }
      LTTextGroup* grp = el->if_group();
      stack.emplace_back(&grp->elements[1], kids_[idx - n_].second);
      stack.emplace_back(&grp->elements[0], kids_[idx - n_].first);
    }
  }
  elems_.clear();
  std::vector<TextGroupElement> flat;
  flat.reserve(n_);
  bool vertical = false;
  for (auto& s : slots) {
    vertical = vertical || s->is_vertical();
    flat.push_back(std::move(*s));
  }
  std::vector<LTTextGroup> out;
  out.push_back(LTTextGroup::new_(std::move(flat), vertical));
  return out;
}

std::vector<LTTextGroup> Grouper::run(GroupingStats* stats) {
  std::vector<LTTextGroup> out;
  if (n_ == 0) return out;
  initial_ = build_static_tree(tree_elems_);
  dynamic_ = DynamicSpatialTree::build(tree_elems_);
  static_leaf_.assign(n_, kNoNode);
  static_live_.resize(initial_.nodes.size());
  for (std::size_t i = 0; i < initial_.nodes.size(); ++i) {
    static_live_[i] = initial_.nodes[i].count;
    for (std::uint32_t e : initial_.nodes[i].element_indices) static_leaf_[e] = static_cast<std::uint32_t>(i);
  }
  dynamic_live_.resize(dynamic_.nodes.size());
  for (std::size_t i = 0; i < dynamic_.nodes.size(); ++i) dynamic_live_[i] = dynamic_.nodes[i].count;
  kids_.reserve(n_ - 1);

  push_initial(initial_.root, initial_.root);
  bool over_budget = false;
  while (!heap_.empty()) {
    if (pushes_ > budget_) {
      over_budget = true;
      break;
    }
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    const Entry x = heap_.back();
    heap_.pop_back();
    if (!x.pair) {
      if (!frontier_dead(x)) expand(x);
      continue;
    }
    --pair_refs_[x.a];
    --pair_refs_[x.b];
    if (done_[x.a] != 0 || done_[x.b] != 0) continue;
    if (!x.skip && other_live_overlaps(bbox_union(bboxes_[x.a], bboxes_[x.b]), x.a, x.b)) {
      push_pair(x.a, x.b, x.id1, x.id2, x.dist, true);
      continue;
    }
    merge(x.a, x.b);
    if (heap_.size() >= 4096 && dead_estimate_ * 2 >= heap_.size()) compact();
  }
  if (stats != nullptr) {
    stats->pushes += pushes_;
    stats->peak_queue = std::max(stats->peak_queue, peak_);
    stats->merges += merges_;
    stats->budget_hit = stats->budget_hit || over_budget;
  }
  if (over_budget) return flat_group();
  for (auto& e : elems_) {
    if (!e) continue;
    if (LTTextGroup* g = e->if_group()) {
      out.push_back(std::move(*g));
    } else {
      std::vector<TextGroupElement> one;
      one.push_back(std::move(*e));
      out.push_back(LTTextGroup::new_(std::move(one), false));
    }
  }
  return out;
}

}  // namespace

std::vector<LTTextGroup> group_textboxes_exact_owned(std::vector<TextBoxType> boxes, GroupingStats* stats) {
  const std::size_t budget = grouping_push_budget(boxes.size());
  return group_textboxes_exact_owned(std::move(boxes), budget, stats);
}

std::vector<LTTextGroup> group_textboxes_exact_owned(std::vector<TextBoxType> boxes, std::size_t budget,
                                                     GroupingStats* stats) {
  Grouper g(std::move(boxes), budget);
  return g.run(stats);
}

}  // namespace marlven
