/*
 * Finds where vertical and horizontal edges meet within the tolerances and gathers the meeting
 * pairs into points. A sweep over events in ascending y puts each vertical edge into a bucket
 * chosen by its x0 and takes it out past its bottom, while each horizontal edge queries the
 * buckets under its widened x range. Bucket lists and occupancy bits must change together, since
 * queries visit only buckets marked occupied. The recorded pairs are then sorted by position and
 * merged into points. A search that hits a limit returns the sorted edges without points.
 */
#include "layout/table/intersections.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "layout/order.hpp"
#include "layout/table/clustering.hpp"
#include "model/limits.hpp"
#include "utils/stepwise_sort.hpp"

namespace marlven::table {

namespace {

// One set per thread: visits and lane tests add up over searches, while the bucket count is
// overwritten by each search that reaches the sweep.
thread_local IntersectionCounters t_counters;

// The values are the order of events at equal y. Adding before querying and querying before
// removing makes both ends of a vertical edge's range inclusive: with top 10, bottom 50 and y_tol
// 3 the edge is active from 7 to 53, and a horizontal edge at exactly 53 still meets it.
enum class EventKind : std::uint8_t { AddV = 0, QueryH = 1, RemoveV = 2 };

struct Event {
  double y;
  EventKind kind;
  std::uint32_t idx;
};

// Occupancy of the buckets in two levels of bit words, so that a query
// skips empty stretches a word of words at a time.
class Occupancy {
 public:
  explicit Occupancy(std::size_t n) : l0_((n + 63) / 64), l1_((l0_.size() + 63) / 64) {}
  void set(std::size_t i) noexcept {
    l0_[i >> 6] |= std::uint64_t{1} << (i & 63);
    // One bit here stands for a word of 64 buckets, so one word covers 4096. Bucket 130 sets bit 2
    // of l0_[2] and bit 2 of l1_[0].
    l1_[i >> 12] |= std::uint64_t{1} << ((i >> 6) & 63);
  }
  void clear(std::size_t i) noexcept {
    l0_[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
    // The upper bit may go only once the whole word is empty. next() relies on a set upper bit
    // meaning a non-zero word, and on a clear one meaning there is nothing to find.
    if (l0_[i >> 6] == 0) l1_[i >> 12] &= ~(std::uint64_t{1} << ((i >> 6) & 63));
  }
  // The first occupied bucket >= i, or SIZE_MAX.
  std::size_t next(std::size_t i) const noexcept {
    std::size_t w = i >> 6;
    if (w >= l0_.size()) return SIZE_MAX;
    // Masks off the buckets before i in its own word; later words need no such mask.
    const std::uint64_t m = l0_[w] & (~std::uint64_t{0} << (i & 63));
    if (m) return (w << 6) + static_cast<std::size_t>(std::countr_zero(m));
    ++w;
    for (std::size_t s = w >> 6; s < l1_.size(); ++s) {
      std::uint64_t m1 = l1_[s];
      // Only the first upper word can hold bits for words before w. With just bucket 130 set,
      // next(5) finds word 0 empty, moves to w = 1, keeps bit 2 of l1_[0] and returns 2 * 64 + 2 =
      // 130.
      if (s == (w >> 6)) m1 &= (w & 63) ? (~std::uint64_t{0} << (w & 63)) : ~std::uint64_t{0};
      if (!m1) continue;
      const std::size_t word = (s << 6) + static_cast<std::size_t>(std::countr_zero(m1));
      return (word << 6) + static_cast<std::size_t>(std::countr_zero(l0_[word]));
    }
    return SIZE_MAX;
  }

 private:
  // Must stay declared before l1_, whose size is computed from this vector during construction.
  std::vector<std::uint64_t> l0_;
  std::vector<std::uint64_t> l1_;
};

}  // namespace

IntersectionCounters& intersection_counters() noexcept { return t_counters; }

// None when there are no vertical edges or their x0 values give no finite range. A NaN x0 is
// passed over by fmin and fmax, so it does not spoil the range of the others.
std::optional<BucketParams> bucket_params_for_edges(std::span<const EdgeObj> v, double x_tol) {
  double min_x = INFINITY;
  double max_x = -INFINITY;
  for (const EdgeObj& e : v) {
    min_x = std::fmin(min_x, e.x0);
    max_x = std::fmax(max_x, e.x0);
  }
  if (v.empty() || !std::isfinite(min_x) || !std::isfinite(max_x)) return std::nullopt;
  min_x = min_x - x_tol;
  max_x = max_x + x_tol;
  const double span = std::fmax(max_x - min_x, 0.0);
  // With x0 from 10 to 110 and x_tol 3, the range is 7 to 113 and the width 6, so 106 / 6 gives 18
  // buckets if the cap is higher. Without a positive tolerance the width is the average spacing,
  // at least 1.
  double width = x_tol > 0 ? std::max(2 * x_tol, 1e-6) : std::max(span / static_cast<double>(v.size()), 1.0);
  if (!(width < INFINITY)) return std::nullopt;
  const double q = std::floor(span / width);
  const std::size_t cap =
      std::min(kMaxIntersectionBuckets, kIntersectionBucketsPerEdge * v.size() + kIntersectionBucketsAllowance);
  std::size_t count = cap;
  if (q >= 0 && q < static_cast<double>(cap)) count = static_cast<std::size_t>(q) + 1;
  if (count >= cap) {
    // Too many buckets of this width: widen them so that `cap` span the
    // range. Any monotone bucketing visits every bucket a query can hit.
    count = cap;
    width = std::fmax(width, span / static_cast<double>(cap));
  }
  return BucketParams{min_x, width, count};
}

// Clamps to the first and last bucket, so a query may reach past the range of the vertical edges.
// With min_x 7 and width 6, x = 20 falls in bucket 2.
std::size_t bucket_index(double x, const BucketParams& p) noexcept {
  if (x <= p.min_x) return 0;
  const double raw = std::floor((x - p.min_x) / p.width);
  if (!std::isfinite(raw)) return 0;
  if (raw < 0) return 0;
  if (raw >= static_cast<double>(p.count - 1)) return p.count - 1;
  return static_cast<std::size_t>(raw);
}

Intersections edges_to_intersections(std::span<const EdgeObj> edges, double x_tol, double y_tol, WorkBudget& budget,
                                     std::size_t max_pairs) {
  Intersections out;
  auto& store = out.store;
  for (const EdgeObj& e : edges) {
    if (e.orientation == Orientation::Vertical) store.v.push_back(e);
    if (e.orientation == Orientation::Horizontal) store.h.push_back(e);
  }
  // The ids in events, pairs and the result are positions in these sorted lists, so the lists must
  // not be reordered afterwards.
  std::stable_sort(store.v.begin(), store.v.end(),
                   [](const EdgeObj& a, const EdgeObj& b) { return less2(a.x0, a.top, b.x0, b.top); });
  std::stable_sort(store.h.begin(), store.h.end(),
                   [](const EdgeObj& a, const EdgeObj& b) { return less2(a.top, a.x0, b.top, b.x0); });
  // A NaN tolerance fails every lane test: no pair can be recorded.
  if (std::isnan(x_tol) || std::isnan(y_tol) || store.h.empty()) return out;
  const auto params = bucket_params_for_edges(store.v, x_tol);
  if (!params) return out;
  if (store.v.size() > UINT32_MAX || store.h.size() > UINT32_MAX) {
    out.limit_reached = true;
    out.pair_limit_reached = true;
    return out;
  }
  t_counters.bucket_count = params->count;

  std::vector<Event> events;
  events.reserve(2 * store.v.size() + store.h.size());
  for (std::uint32_t i = 0; i < store.v.size(); ++i) {
    events.push_back({store.v[i].top - y_tol, EventKind::AddV, i});
    events.push_back({store.v[i].bottom + y_tol, EventKind::RemoveV, i});
  }
  for (std::uint32_t j = 0; j < store.h.size(); ++j) events.push_back({store.h[j].top, EventKind::QueryH, j});
  auto edge_of = [&](const Event& e) -> const EdgeObj& {
    return e.kind == EventKind::QueryH ? store.h[e.idx] : store.v[e.idx];
  };
  std::stable_sort(events.begin(), events.end(), [&](const Event& a, const Event& b) {
    if (less_nan_last(a.y, b.y)) return true;
    if (less_nan_last(b.y, a.y)) return false;
    if (a.kind != b.kind) return a.kind < b.kind;
    const EdgeObj& ea = edge_of(a);
    const EdgeObj& eb = edge_of(b);
    if (less2(ea.x0, ea.top, eb.x0, eb.top)) return true;
    if (less2(eb.x0, eb.top, ea.x0, ea.top)) return false;
    return a.idx < b.idx;
  });

  // Active vertical edges: per bucket a list of ids; per edge its bucket and
  // place in that list while active.
  constexpr std::uint32_t kInactive = UINT32_MAX;
  std::vector<std::vector<std::uint32_t>> buckets(params->count);
  // The place of each edge in its bucket's list lets a removal work without searching the list.
  std::vector<std::uint32_t> slot(store.v.size(), kInactive);
  std::vector<std::uint32_t> bucket_of(store.v.size(), 0);
  Occupancy occupied(params->count);
  struct Pair {
    std::uint32_t v;
    std::uint32_t h;
  };
  std::vector<Pair> pairs;

  for (const Event& ev : events) {
    switch (ev.kind) {
      case EventKind::AddV: {
        if (slot[ev.idx] != kInactive) break;
        const std::size_t b = bucket_index(store.v[ev.idx].x0, *params);
        // Marked only on the change from empty to filled; the removal below clears the mark on the
        // way back.
        if (buckets[b].empty()) occupied.set(b);
        bucket_of[ev.idx] = static_cast<std::uint32_t>(b);
        slot[ev.idx] = static_cast<std::uint32_t>(buckets[b].size());
        buckets[b].push_back(ev.idx);
        break;
      }
      case EventKind::RemoveV: {
        const std::uint32_t s = slot[ev.idx];
        if (s == kInactive) break;  // removal before insertion finds nothing
        auto& list = buckets[bucket_of[ev.idx]];
        // The last id moves into the gap, so its slot must be updated before the list shrinks.
        list[s] = list.back();
        slot[list[s]] = s;
        list.pop_back();
        // Has to follow the slot update above: when the removed edge is itself last in the list,
        // that update writes to its own slot.
        slot[ev.idx] = kInactive;
        if (list.empty()) occupied.clear(bucket_of[ev.idx]);
        break;
      }
      case EventKind::QueryH: {
        const EdgeObj& h = store.h[ev.idx];
        const double x_min = h.x0 - x_tol;
        const double x_max = x_tol + h.x1;
        const std::size_t bi = bucket_index(x_min, *params);
        const std::size_t bj = bucket_index(x_max, *params);
        // A negative x_tol can put x_min above x_max, hence the ordering of the two buckets; the
        // lane test then matches nothing.
        const std::size_t start = std::min(bi, bj);
        const std::size_t end = std::max(bi, bj);
        const double top_hi = h.top + y_tol;
        const double top_lo = h.top - y_tol;
        for (std::size_t b = occupied.next(start); b <= end && b != SIZE_MAX; b = occupied.next(b + 1)) {
          const auto& list = buckets[b];
          ++t_counters.bucket_visits;
          t_counters.lane_tests += list.size();
          // The extra unit charges the visit itself. Pairs found so far are dropped, and
          // pair_limit_reached stays false to tell this stop from a full pair list.
          if (!budget.spend(list.size() + 1)) {
            out.limit_reached = true;
            return out;
          }
          for (const std::uint32_t v : list) {
            const EdgeObj& e = store.v[v];
            // Buckets are coarser than the query, so x0 is compared exactly. The y test matters
            // too: with a negative y_tol an edge's removal can precede its insertion, leaving it
            // active to the end of the sweep.
            if (e.top <= top_hi && e.bottom >= top_lo && e.x0 >= x_min && e.x0 <= x_max) {
              // Checked before the insertion, so exactly max_pairs pairs are still accepted and
              // only one more trips the limit.
              if (pairs.size() >= max_pairs) {
                out.limit_reached = true;
                out.pair_limit_reached = true;
                return out;
              }
              pairs.push_back({v, ev.idx});
            }
          }
        }
        break;
      }
    }
  }

  // Points: the pairs sorted by (x, y) of their point, then by position;
  // up to kMaxTableIntersectionPairs of them, so the sort asks between
  // steps whether the call was cancelled, and stops as a spent search does.
  const bool sorted = sort_in_steps(
      pairs,
      [&](const Pair& a, const Pair& b) {
        const double ax = store.v[a.v].x0, ay = store.h[a.h].top;
        const double bx = store.v[b.v].x0, by = store.h[b.h].top;
        if (less2(ax, ay, bx, by)) return true;
        if (less2(bx, by, ax, ay)) return false;
        return a.v != b.v ? a.v < b.v : a.h < b.h;
      },
      [&] { return budget.stopped(); });
  if (!sorted) {
    out.limit_reached = true;
    return out;
  }
  out.v_ids.reserve(pairs.size());
  out.h_ids.reserve(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const double x = store.v[pairs[i].v].x0;
    const double y = store.h[pairs[i].h].top;
    // The pairs are sorted, so a pair not greater than the last point belongs to it. Pairs at (10,
    // 5), (10, 5) and (40, 5) give one point with first 0 and count 2, and one with first 2 and
    // count 1.
    if (out.points.empty() || less2(out.points.back().x, out.points.back().y, x, y)) {
      out.points.push_back({x, y, static_cast<std::uint32_t>(i), 0});
    }
    ++out.points.back().count;
    // Pushed in step with h_ids, so a point's first and count select its edges in both lists; an
    // id may repeat within a point's range.
    out.v_ids.push_back(pairs[i].v);
    out.h_ids.push_back(pairs[i].h);
  }
  return out;
}

}  // namespace marlven::table
