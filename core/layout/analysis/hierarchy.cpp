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

double merge_distance(const Rect& a, const Rect& b, double area_a, double area_b) noexcept {
  const double w = nan_max(a.x1, b.x1) - nan_min(a.x0, b.x0);
  const double h = nan_max(a.y1, b.y1) - nan_min(a.y0, b.y0);
  return std::fma(w, h, -area_a) - area_b;
}

std::int64_t calc_dist_lower_bound(const NodeStats& a, const NodeStats& b) noexcept {
  const double gap_x = nan_max(nan_max(a.bbox.x0, b.bbox.x0) - nan_min(a.bbox.x1, b.bbox.x1), 0.0);
  const double gap_y = nan_max(nan_max(a.bbox.y0, b.bbox.y0) - nan_min(a.bbox.y1, b.bbox.y1), 0.0);
  const double w = gap_x + nan_max(a.min_w, b.min_w);
  const double h = gap_y + nan_max(a.min_h, b.min_h);
  double lb = w * h;
  lb = lb - a.max_area;
  lb = lb - b.max_area;
  lb = nan_max(lb, -nan_min(a.max_area, b.max_area));
  return f64_total_key(lb);
}

namespace {

// A queue entry: a candidate merge (Pair) or a pending comparison of the
// pairs below two tree nodes (Frontier). Frontier entries of the static
// tree compare initial boxes with each other; those of the dynamic tree
// compare one new group (its id1) with everything. Ids are element indices
// (below 2^32, as every element index here), so a Pair needs no more than
// its key: its elements are id1 and id2. Entries that waited (skip) live in
// a queue of their own, popped only when the other is empty, which is their
// place in the key order (waited entries after all others).
struct Entry {
  std::uint64_t dist;  // total-order key with the sign bit flipped: unsigned order is signed order
  std::uint64_t ids;   // id1 << 32 | id2
  std::uint32_t a;     // Frontier: node_a
  std::uint32_t b;     // Frontier: node_b
  std::uint8_t kind;   // kStaticFrontier, kDynamicFrontier, kPair

  std::uint32_t id1() const noexcept { return static_cast<std::uint32_t>(ids >> 32); }
  std::uint32_t id2() const noexcept { return static_cast<std::uint32_t>(ids); }
  bool pair() const noexcept { return kind == kPair; }
  bool dynamic() const noexcept { return kind == kDynamicFrontier; }

  static constexpr std::uint8_t kStaticFrontier = 0;
  static constexpr std::uint8_t kDynamicFrontier = 1;
  static constexpr std::uint8_t kPair = 2;
};

std::uint64_t dist_bits(std::int64_t key) noexcept {
  return static_cast<std::uint64_t>(key) ^ (std::uint64_t{1} << 63);
}
std::uint64_t id_bits(std::uint64_t id1, std::uint64_t id2) noexcept { return id1 << 32 | id2; }

// Pop order: (distance, id1, id2), then Frontier before Pair. Two Frontier
// entries with equal keys may come in either order: that changes no merge.
bool before(const Entry& x, const Entry& y) noexcept {
  if (x.dist != y.dist) return x.dist < y.dist;
  if (x.ids != y.ids) return x.ids < y.ids;
  return x.kind < y.kind;
}

// A 4-ary min-heap of entries: half the levels of a binary heap, and the
// four children of a node side by side in memory.
class EntryHeap {
 public:
  bool empty() const noexcept { return v_.empty(); }
  std::size_t size() const noexcept { return v_.size(); }
  const Entry& top() const noexcept { return v_.front(); }
  void push(const Entry& e) {
    v_.push_back(e);
    sift_up(v_.size() - 1, e);
  }
  // The hole left by the top runs down to a leaf along the smaller
  // children; the last entry fills it and rises as far as it must (not
  // far: it came from the bottom).
  Entry pop() {
    const Entry top = v_.front();
    const Entry last = v_.back();
    v_.pop_back();
    const std::size_t n = v_.size();
    if (n == 0) return top;
    std::size_t i = 0;
    for (;;) {
      const std::size_t first = i * kArity + 1;
      if (first >= n) break;
      const std::size_t end = std::min(first + kArity, n);
      std::size_t best = first;
      for (std::size_t k = first + 1; k < end; ++k) {
        if (before(v_[k], v_[best])) best = k;
      }
      v_[i] = v_[best];
      i = best;
    }
    sift_up(i, last);
    return top;
  }
  // Keeps the entries `keep` accepts and restores the heap order.
  template <class Keep>
  void filter(Keep keep) {
    std::size_t n = 0;
    for (const Entry& e : v_) {
      if (keep(e)) v_[n++] = e;
    }
    v_.resize(n);
    for (std::size_t i = n / kArity + 1; i-- > 0;) {
      if (i < n) sift_down(i, v_[i]);
    }
  }

 private:
  static constexpr std::size_t kArity = 4;
  void sift_up(std::size_t i, const Entry e) noexcept {
    while (i > 0) {
      const std::size_t up = (i - 1) / kArity;
      if (!before(e, v_[up])) break;
      v_[i] = v_[up];
      i = up;
    }
    v_[i] = e;
  }
  void sift_down(std::size_t i, const Entry e) noexcept {
    const std::size_t n = v_.size();
    for (;;) {
      const std::size_t first = i * kArity + 1;
      if (first >= n) break;
      const std::size_t end = std::min(first + kArity, n);
      std::size_t best = first;
      for (std::size_t k = first + 1; k < end; ++k) {
        if (before(v_[k], v_[best])) best = k;
      }
      if (!before(v_[best], e)) break;
      v_[i] = v_[best];
      i = best;
    }
    v_[i] = e;
  }
  std::vector<Entry> v_;
};

// The queue of entries that have not waited: a slot for the smallest entry
// when it is known to be below everything else, then two heaps, `low_`
// holding only entries below every entry of `high_`. An entry that comes in
// below everything queued takes the slot (the entry it displaces goes to
// the heaps): a search that descends best first then pops what it just
// pushed without a heap operation. Below the smallest of `high_` an entry
// goes to `low_`, any other to `high_` (while `high_` is empty, to
// whichever keeps the rule); `high_` is popped only once `low_` is empty. A
// search that runs ahead of everything queued (a large new group, whose
// bounds with all nodes are negative) so works in a small heap.
class EntryQueue {
 public:
  bool empty() const noexcept { return !has_slot_ && low_.empty() && high_.empty(); }
  std::size_t size() const noexcept { return (has_slot_ ? 1 : 0) + low_.size() + high_.size(); }
  void push(const Entry& e) {
    if (has_slot_) {
      if (before(e, slot_)) {
        push_heaps(slot_);
        slot_ = e;
      } else {
        push_heaps(e);
      }
    } else if (low_.empty() && high_.empty()) {
      slot_ = e;
      has_slot_ = true;
    } else if (before(e, low_.empty() ? high_.top() : low_.top())) {
      slot_ = e;
      has_slot_ = true;
    } else {
      push_heaps(e);
    }
  }
  Entry pop() {
    if (has_slot_) {
      has_slot_ = false;
      return slot_;
    }
    return low_.empty() ? high_.pop() : low_.pop();
  }
  template <class Keep>
  void filter(Keep keep) {
    if (has_slot_ && !keep(slot_)) has_slot_ = false;
    low_.filter(keep);
    high_.filter(keep);
  }

 private:
  void push_heaps(const Entry& e) {
    if (high_.empty()) {
      (low_.empty() ? high_ : low_).push(e);
    } else if (before(e, high_.top())) {
      low_.push(e);
    } else {
      high_.push(e);
    }
  }

  Entry slot_{};
  bool has_slot_ = false;
  EntryHeap low_;
  EntryHeap high_;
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
  void push_pair(std::uint32_t e, std::uint32_t f, std::int64_t dist);
  void push_waiting(const Entry& e);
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
  std::vector<std::uint32_t> static_leaf_;   // initial element -> static leaf
  std::vector<std::uint64_t> static_live_;   // live initial elements below each static node
  std::vector<std::uint64_t> dynamic_live_;  // live elements below each dynamic node
  std::vector<std::uint32_t> pair_refs_;     // queued Pair entries naming each element
  std::size_t dead_estimate_ = 0;
  EntryQueue heap_;                     // entries that have not waited
  EntryHeap waiting_;                   // pairs postponed by the overlap test, popped after all others
  std::vector<std::uint32_t> scratch_;  // the overlap walk's stack, reused
  std::size_t pushes_ = 0;
  std::size_t peak_ = 0;
  std::size_t merges_ = 0;
};

void Grouper::push(const Entry& e) {
  heap_.push(e);
  ++pushes_;
  peak_ = std::max(peak_, heap_.size() + waiting_.size());
  if (e.pair()) {
    ++pair_refs_[e.id1()];
    ++pair_refs_[e.id2()];
  }
}

void Grouper::push_waiting(const Entry& e) {
  waiting_.push(e);
  ++pushes_;
  peak_ = std::max(peak_, heap_.size() + waiting_.size());
  ++pair_refs_[e.id1()];
  ++pair_refs_[e.id2()];
}

// Whether a Frontier entry can no longer yield a pair: its group is merged,
// or its static nodes hold too few live boxes. Elements never revive, so
// dropping such an entry (with everything it would expand to) is exact.
bool Grouper::frontier_dead(const Entry& e) const noexcept {
  if (e.dynamic()) return done_[e.id1()] != 0;
  if (e.a == e.b) return static_live_[e.a] < 2;
  return static_live_[e.a] == 0 || static_live_[e.b] == 0;
}

void Grouper::push_initial(std::uint32_t p, std::uint32_t q) {
  const NodeStats& sp = initial_.nodes[p].stats;
  const NodeStats& sq = initial_.nodes[q].stats;
  Entry e{};
  if (p == q) {
    if (sp.second_min_py_id == kNoId) return;
    e.ids = id_bits(sp.min_py_id, sp.second_min_py_id);
  } else {
    e.ids = id_bits(std::min(sp.min_py_id, sq.min_py_id), std::max(sp.min_py_id, sq.min_py_id));
  }
  e.dist = dist_bits(calc_dist_lower_bound(sp, sq));
  e.a = p;
  e.b = q;
  e.kind = Entry::kStaticFrontier;
  if (frontier_dead(e)) return;
  push(e);
}

void Grouper::push_group_other(std::uint32_t g, std::uint32_t na, std::uint32_t nb) {
  Entry e{};
  e.dist = dist_bits(calc_dist_lower_bound(dynamic_.nodes[na].stats, dynamic_.nodes[nb].stats));
  e.ids = id_bits(g, dynamic_.nodes[nb].stats.min_py_id);
  e.a = na;
  e.b = nb;
  e.kind = Entry::kDynamicFrontier;
  push(e);
}

// A candidate merge of elements e (first) and f; their ids are their
// indices.
void Grouper::push_pair(std::uint32_t e, std::uint32_t f, std::int64_t dist) {
  Entry x{};
  x.dist = dist_bits(dist);
  x.ids = id_bits(e, f);
  x.kind = Entry::kPair;
  push(x);
}

void Grouper::expand(const Entry& x) {
  const std::vector<SpatialNode>& nodes = x.dynamic() ? dynamic_.nodes : initial_.nodes;
  const SpatialNode& na = nodes[x.a];
  const SpatialNode& nb = nodes[x.b];
  auto dist = [this](std::uint32_t e, std::uint32_t f) {
    return f64_total_key(merge_distance(bboxes_[e], bboxes_[f], areas_[e], areas_[f]));
  };
  if (na.is_leaf() && nb.is_leaf()) {
    if (x.dynamic()) {
      const std::uint32_t g = x.id1();
      if (done_[g] != 0 || !dynamic_.contains_elem(x.a, g)) return;
      for (std::uint32_t f : nb.element_indices) {
        if (f == g || done_[f] != 0) continue;
        push_pair(g, f, dist(g, f));
      }
    } else if (x.a == x.b) {
      const auto& list = na.element_indices;
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint32_t e = list[i];
        if (done_[e] != 0) continue;
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          const std::uint32_t f = list[j];
          if (done_[f] != 0) continue;
          push_pair(e, f, dist(e, f));
        }
      }
    } else {
      for (std::uint32_t e : na.element_indices) {
        if (done_[e] != 0) continue;
        for (std::uint32_t f : nb.element_indices) {
          if (done_[f] != 0) continue;
          const std::int64_t d = dist(e, f);
          if (e < f) {
            push_pair(e, f, d);
          } else {
            push_pair(f, e, d);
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
  if (x.dynamic()) {
    const std::uint32_t g = x.id1();
    if (split_a) {
      push_group_other(g, dynamic_.contains_elem(l, g) ? l : r, x.b);
    } else {
      push_group_other(g, x.a, l);
      push_group_other(g, x.a, r);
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
  auto keep = [this](const Entry& e) {
    if (!e.pair()) return !frontier_dead(e);
    if (done_[e.id1()] == 0 && done_[e.id2()] == 0) return true;
    --pair_refs_[e.id1()];
    --pair_refs_[e.id2()];
    return false;
  };
  heap_.filter(keep);
  waiting_.filter(keep);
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
  while (!heap_.empty() || !waiting_.empty()) {
    if (pushes_ > budget_) {
      over_budget = true;
      break;
    }
    const bool waited = heap_.empty();
    const Entry x = waited ? waiting_.pop() : heap_.pop();
    if (!x.pair()) {
      if (!frontier_dead(x)) expand(x);
      continue;
    }
    const std::uint32_t e1 = x.id1();
    const std::uint32_t e2 = x.id2();
    --pair_refs_[e1];
    --pair_refs_[e2];
    if (done_[e1] != 0 || done_[e2] != 0) continue;
    if (!waited && other_live_overlaps(bbox_union(bboxes_[e1], bboxes_[e2]), e1, e2)) {
      push_waiting(x);
      continue;
    }
    merge(e1, e2);
    // One element is left: every entry still queued names a merged
    // element or searches for one, so none can merge anything.
    if (merges_ + 1 == n_) break;
    const std::size_t queued = heap_.size() + waiting_.size();
    if (queued >= 4096 && dead_estimate_ * 2 >= queued) compact();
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
  return group_textboxes_exact_owned(std::move(boxes), kGroupingPushes, stats);
}

std::vector<LTTextGroup> group_textboxes_exact_owned(std::vector<TextBoxType> boxes, std::size_t budget,
                                                     GroupingStats* stats) {
  Grouper g(std::move(boxes), budget);
  return g.run(stats);
}

}  // namespace marlven
