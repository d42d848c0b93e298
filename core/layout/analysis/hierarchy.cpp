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

namespace {

// The NaN-ignoring minimum and maximum, or with `Plain` the one-instruction
// ones (maxsd, minsd: the second operand unless the first is strictly
// beyond it), which give the same bits exactly when neither operand is NaN
// and the two are not zeros of opposite signs.
template <bool Plain>
inline double max_of(double a, double b) noexcept {
  if constexpr (Plain) {
    return a > b ? a : b;
  } else {
    return nan_max(a, b);
  }
}
template <bool Plain>
inline double min_of(double a, double b) noexcept {
  if constexpr (Plain) {
    return a < b ? a : b;
  } else {
    return nan_min(a, b);
  }
}

template <bool Plain>
inline double merge_distance_of(const Rect& a, const Rect& b, double area_a, double area_b) noexcept {
  const double w = max_of<Plain>(a.x1, b.x1) - min_of<Plain>(a.x0, b.x0);
  const double h = max_of<Plain>(a.y1, b.y1) - min_of<Plain>(a.y0, b.y0);
  return std::fma(w, h, -area_a) - area_b;
}

template <bool Plain>
inline std::int64_t lower_bound_of(const NodeStats& a, const NodeStats& b) noexcept {
  const double gap_x = max_of<Plain>(max_of<Plain>(a.bbox.x0, b.bbox.x0) - min_of<Plain>(a.bbox.x1, b.bbox.x1), 0.0);
  const double gap_y = max_of<Plain>(max_of<Plain>(a.bbox.y0, b.bbox.y0) - min_of<Plain>(a.bbox.y1, b.bbox.y1), 0.0);
  const double w = gap_x + max_of<Plain>(a.min_w, b.min_w);
  const double h = gap_y + max_of<Plain>(a.min_h, b.min_h);
  double lb = w * h;
  lb = lb - a.max_area;
  lb = lb - b.max_area;
  lb = max_of<Plain>(lb, -min_of<Plain>(a.max_area, b.max_area));
  return f64_total_key(lb);
}

}  // namespace

double merge_distance(const Rect& a, const Rect& b, double area_a, double area_b) noexcept {
  return merge_distance_of<false>(a, b, area_a, area_b);
}

std::int64_t calc_dist_lower_bound(const NodeStats& a, const NodeStats& b) noexcept {
  return lower_bound_of<false>(a, b);
}

double merge_distance_plain(const Rect& a, const Rect& b, double area_a, double area_b) noexcept {
  return merge_distance_of<true>(a, b, area_a, area_b);
}

std::int64_t calc_dist_lower_bound_plain(const NodeStats& a, const NodeStats& b) noexcept {
  return lower_bound_of<true>(a, b);
}

bool plain_min_max_exact(std::span<const Rect> boxes) noexcept {
  if (boxes.empty()) return true;
  double x0 = boxes[0].x0, y0 = boxes[0].y0, x1 = boxes[0].x1, y1 = boxes[0].y1;
  for (const Rect& r : boxes) {
    // Finite coordinates, none a negative zero, and a positive area: every
    // width, height and area is above zero and no difference of
    // coordinates is a negative zero (x - y is -0 only for -0 - +0).
    for (const double v : {r.x0, r.y0, r.x1, r.y1}) {
      if (!std::isfinite(v) || (v == 0 && std::signbit(v))) return false;
    }
    if (!(r.x1 > r.x0 && r.y1 > r.y0 && bbox_area(r) > 0)) return false;
    x0 = std::min(x0, r.x0);
    y0 = std::min(y0, r.y0);
    x1 = std::max(x1, r.x1);
    y1 = std::max(y1, r.y1);
  }
  // Every box of a group lies in the page's box (w, h): a union's area is at
  // most w h, a lower bound's width (a gap plus a width) at most 2 w and its
  // height at most 2 h, so every product stays finite when (2 w)(2 h) does:
  // no inf - inf, no inf x 0, no NaN anywhere.
  const double w = x1 - x0;
  const double h = y1 - y0;
  return std::isfinite(w) && std::isfinite(h) && std::isfinite((2 * w) * (2 * h));
}

namespace {

// A queue entry: a candidate merge (Pair) or a pending comparison of the
// pairs below two tree nodes (Frontier). Frontier entries of the static
// tree compare initial boxes with each other; those of the dynamic tree
// compare one new group (its id1) with everything. Ids are element indices,
// below 2^31 (Grouper::run sees to it), so a Pair needs no more than its
// key: its elements are id1 and id2. The key packs id1, id2 and the kind in
// that order of significance, so one unsigned comparison orders all three.
// Entries that waited (skip) live in a queue of their own, popped only when
// the other is empty, which is their place in the key order (waited entries
// after all others).
struct Entry {
  std::uint64_t dist;  // total-order key with the sign bit flipped: unsigned order is signed order
  std::uint64_t key;   // id1 << 33 | id2 << 2 | kind
  std::uint32_t a;     // Frontier: node_a
  std::uint32_t b;     // Frontier: node_b

  std::uint32_t id1() const noexcept { return static_cast<std::uint32_t>(key >> 33); }
  std::uint32_t id2() const noexcept { return static_cast<std::uint32_t>(key >> 2) & kIdMask; }
  std::uint32_t kind() const noexcept { return static_cast<std::uint32_t>(key) & 3; }
  bool pair() const noexcept { return kind() == kPair; }
  bool dynamic() const noexcept { return kind() == kDynamicFrontier; }

  // Frontier entries before pairs on equal (distance, id1, id2).
  static constexpr std::uint32_t kStaticFrontier = 0;
  static constexpr std::uint32_t kDynamicFrontier = 1;
  static constexpr std::uint32_t kPair = 2;
  static constexpr std::uint32_t kIdMask = 0x7fffffff;
};
static_assert(sizeof(Entry) == 24);

// Elements (boxes and the groups made of them, fewer than twice the boxes)
// must have ids below 2^31; pages hold far fewer boxes (kMaxPageItems).
constexpr std::size_t kMaxEntryBoxes = std::size_t{1} << 30;
static_assert(kMaxPageItems < kMaxEntryBoxes);

std::uint64_t dist_bits(std::int64_t key) noexcept {
  return static_cast<std::uint64_t>(key) ^ (std::uint64_t{1} << 63);
}
std::uint64_t entry_key(std::uint64_t id1, std::uint64_t id2, std::uint32_t kind) noexcept {
  return id1 << 33 | id2 << 2 | kind;
}

// Pop order: (distance, id1, id2), then static Frontier, dynamic Frontier,
// Pair. Two Frontier entries with equal keys may come in either order: that
// changes no merge.
// One comparison of 128-bit ranks: no branch to mispredict.
bool before(const Entry& x, const Entry& y) noexcept {
  using Rank = unsigned __int128;
  return (Rank{x.dist} << 64 | x.key) < (Rank{y.dist} << 64 | y.key);
}

// A 4-ary min-heap of entries: half the levels of a binary heap, and the
// four children of a node side by side in memory.
class EntryHeap {
 public:
  // The heap keeps its storage in `v` (emptied first) and hands it back
  // with `release`: a worker grouping page after page reuses one buffer.
  void adopt(std::vector<Entry>&& v) noexcept {
    v_ = std::move(v);
    v_.clear();
  }
  std::vector<Entry> release() noexcept { return std::move(v_); }
  bool empty() const noexcept { return v_.empty(); }
  std::size_t size() const noexcept { return v_.size(); }
  const Entry& top() const noexcept { return v_.front(); }
  void push(const Entry& e) {
    v_.push_back(e);
    sift_up(v_.size() - 1, e);
  }
  // The hole left by the top runs down to a leaf along the smaller
  // children; the last entry fills it and rises as far as it must (not
  // far: it came from the bottom). Last entries that `drop` takes (it
  // answers true for an entry that can no longer merge anything, and
  // forgets it) leave the heap instead, so dead pairs, which mostly are
  // recent ones at the bottom, never reach the top.
  template <class Drop>
  Entry pop(Drop&& drop) {
    const Entry top = v_.front();
    Entry last = v_.back();
    v_.pop_back();
    while (v_.size() > 1 && drop(last)) {
      last = v_.back();
      v_.pop_back();
    }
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
  template <class Drop>
  void push(const Entry& e, Drop&& drop) {
    if (has_slot_) {
      if (before(e, slot_)) {
        if (!drop(slot_)) push_heaps(slot_);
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
  template <class Drop>
  Entry pop(Drop&& drop) {
    if (has_slot_) {
      has_slot_ = false;
      return slot_;
    }
    return low_.empty() ? high_.pop(drop) : low_.pop(drop);
  }
  void adopt(std::vector<Entry>&& low, std::vector<Entry>&& high) noexcept {
    low_.adopt(std::move(low));
    high_.adopt(std::move(high));
  }
  std::pair<std::vector<Entry>, std::vector<Entry>> release() noexcept { return {low_.release(), high_.release()}; }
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

// The queue storage of the last page a thread grouped, reused by the next
// one: the queues grow to some thousands of entries on an ordinary page,
// and growing them again on every page costs a copy of each. At most
// kGroupingKeptQueueEntries entries of storage are kept per queue.
struct QueueStore {
  std::vector<Entry> low, high, waiting;
};
thread_local QueueStore t_queue_store;

std::vector<Entry> kept(std::vector<Entry>&& v) noexcept {
  if (v.capacity() > kGroupingKeptQueueEntries) return {};
  return std::move(v);
}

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
    plain_ = plain_min_max_exact(bboxes_);
    heap_.adopt(std::move(t_queue_store.low), std::move(t_queue_store.high));
    waiting_.adopt(std::move(t_queue_store.waiting));
  }
  ~Grouper() {
    auto [low, high] = heap_.release();
    t_queue_store.low = kept(std::move(low));
    t_queue_store.high = kept(std::move(high));
    t_queue_store.waiting = kept(waiting_.release());
  }
  Grouper(const Grouper&) = delete;
  Grouper& operator=(const Grouper&) = delete;

  std::vector<LTTextGroup> run(GroupingStats* stats);

 private:
  [[gnu::always_inline]] inline void push(const Entry& e);
  void push_initial(std::uint32_t p, std::uint32_t q);
  void push_group_other(std::uint32_t g, std::uint32_t na, std::uint32_t nb);
  void push_pair(std::uint32_t e, std::uint32_t f, std::int64_t dist);
  void push_waiting(const Entry& e);
  bool drop_dead(const Entry& e) noexcept;
  void forget_dead_pair(std::uint32_t e1, std::uint32_t e2) noexcept;
  std::int64_t lower_bound(const NodeStats& a, const NodeStats& b) const noexcept {
    return plain_ ? lower_bound_of<true>(a, b) : lower_bound_of<false>(a, b);
  }
  bool frontier_dead(const Entry& e) const noexcept;
  void note_size() noexcept { peak_ = std::max(peak_, heap_.size() + waiting_.size()); }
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
  std::size_t dead_estimate_ = 0;            // ends of queued pairs that name a merged element, exact
  EntryQueue heap_;                          // entries that have not waited
  EntryHeap waiting_;                        // pairs postponed by the overlap test, popped after all others
  std::vector<std::uint32_t> scratch_;       // the overlap walk's stack, reused
  std::size_t pushes_ = 0;
  std::size_t peak_ = 0;
  std::size_t merges_ = 0;
  bool plain_ = false;  // plain_min_max_exact of the boxes
};

// Forgets a queued Pair that names a merged element, as popping it would
// (true); any other entry stays (false). Dropped before it reaches the top,
// such a pair changes nothing: popped, it is passed over.
bool Grouper::drop_dead(const Entry& e) noexcept {
  if (!e.pair()) return false;
  const std::uint32_t e1 = e.id1();
  const std::uint32_t e2 = e.id2();
  if (done_[e1] == 0 && done_[e2] == 0) return false;
  forget_dead_pair(e1, e2);
  return true;
}

// A queued pair naming a merged element leaves the queue: each of its ends
// that retired counted it into dead_estimate_ (retire adds the pairs that
// name the element), so the estimate loses as many, and stays the exact
// count compact() would drop.
void Grouper::forget_dead_pair(std::uint32_t e1, std::uint32_t e2) noexcept {
  --pair_refs_[e1];
  --pair_refs_[e2];
  dead_estimate_ -= std::size_t{done_[e1] != 0} + std::size_t{done_[e2] != 0};
}

// The queue only grows here (by one, or not at all where a dead entry made
// way): its peak is taken before each pop or filter (note_size) instead.
[[gnu::always_inline]] inline void Grouper::push(const Entry& e) {
  heap_.push(e, [this](const Entry& x) { return drop_dead(x); });
  ++pushes_;
  if (e.pair()) {
    ++pair_refs_[e.id1()];
    ++pair_refs_[e.id2()];
  }
}

void Grouper::push_waiting(const Entry& e) {
  waiting_.push(e);
  ++pushes_;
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
    e.key = entry_key(sp.min_py_id, sp.second_min_py_id, Entry::kStaticFrontier);
  } else {
    e.key =
        entry_key(std::min(sp.min_py_id, sq.min_py_id), std::max(sp.min_py_id, sq.min_py_id), Entry::kStaticFrontier);
  }
  e.dist = dist_bits(lower_bound(sp, sq));
  e.a = p;
  e.b = q;
  if (frontier_dead(e)) return;
  push(e);
}

void Grouper::push_group_other(std::uint32_t g, std::uint32_t na, std::uint32_t nb) {
  Entry e{};
  e.dist = dist_bits(lower_bound(dynamic_.nodes[na].stats, dynamic_.nodes[nb].stats));
  e.key = entry_key(g, dynamic_.nodes[nb].stats.min_py_id, Entry::kDynamicFrontier);
  e.a = na;
  e.b = nb;
  push(e);
}

// A candidate merge of elements e (first) and f; their ids are their
// indices.
void Grouper::push_pair(std::uint32_t e, std::uint32_t f, std::int64_t dist) {
  Entry x{};
  x.dist = dist_bits(dist);
  x.key = entry_key(e, f, Entry::kPair);
  push(x);
}

void Grouper::expand(const Entry& x) {
  const std::vector<SpatialNode>& nodes = x.dynamic() ? dynamic_.nodes : initial_.nodes;
  const SpatialNode& na = nodes[x.a];
  const SpatialNode& nb = nodes[x.b];
  auto dist = [this](std::uint32_t e, std::uint32_t f) {
    return f64_total_key(plain_ ? merge_distance_of<true>(bboxes_[e], bboxes_[f], areas_[e], areas_[f])
                                : merge_distance_of<false>(bboxes_[e], bboxes_[f], areas_[e], areas_[f]));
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
    forget_dead_pair(e.id1(), e.id2());
    return false;
  };
  heap_.filter(keep);
  waiting_.filter(keep);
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
  // Past kMaxEntryBoxes the ids do not fit the queue's entries: the boxes
  // form the flat group, as past the budget.
  if (n_ >= kMaxEntryBoxes) {
    if (stats != nullptr) stats->budget_hit = true;
    return flat_group();
  }
  initial_ = build_static_tree(tree_elems_);
  dynamic_ = DynamicSpatialTree::from_static(initial_, n_);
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
    note_size();
    if (pushes_ > budget_) {
      over_budget = true;
      break;
    }
    const bool waited = heap_.empty();
    const auto drop = [this](const Entry& e) { return drop_dead(e); };
    const Entry x = waited ? waiting_.pop(drop) : heap_.pop(drop);
    if (!x.pair()) {
      if (!frontier_dead(x)) expand(x);
      continue;
    }
    const std::uint32_t e1 = x.id1();
    const std::uint32_t e2 = x.id2();
    if (done_[e1] != 0 || done_[e2] != 0) {
      forget_dead_pair(e1, e2);
      continue;
    }
    --pair_refs_[e1];
    --pair_refs_[e2];
    if (!waited && other_live_overlaps(bbox_union(bboxes_[e1], bboxes_[e2]), e1, e2)) {
      push_waiting(x);
      continue;
    }
    merge(e1, e2);
    // One element is left: every entry still queued names a merged
    // element or searches for one, so none can merge anything.
    if (merges_ + 1 == n_) break;
    note_size();
    const std::size_t queued = heap_.size() + waiting_.size();
    if (queued >= 4096 && dead_estimate_ * 2 >= queued) compact();
  }
  note_size();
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
