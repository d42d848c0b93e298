// Intersection search: every point where a vertical and a horizontal edge
// meet within the intersection tolerances, with the edges that meet there.
//
// A sweep down the page: vertical edges are active while the sweep is inside
// their extent widened by y_tol, each horizontal edge is one query against
// the active vertical edges, which are kept in buckets by x0. Which pairs
// are recorded is fixed by the lane test (below); the buckets only bound the
// work: their count is capped (kMaxIntersectionBuckets), a query visits only
// the occupied buckets of its range, and every lane test is charged to the
// page's work budget. A page reaching kMaxTableIntersectionPairs pairs, or
// spending its budget, gets no intersections and is marked as such.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "layout/table/types.hpp"
#include "model/limits.hpp"

namespace marlven::table {

// The split edge lists: vertical edges sorted by (x0, top), horizontal
// edges by (top, x0), stably, NaN keys last.
struct EdgeStore {
  std::vector<EdgeObj> v;
  std::vector<EdgeObj> h;
};

// One intersection point (x = the vertical edge's x0, y = the horizontal
// edge's top) and its meeting pairs [first, first + count) in
// Intersections::v_ids / h_ids, ascending by (vertical, horizontal)
// position. A position repeats when its edge meets several at the point.
struct IntersectionPoint {
  double x = 0;
  double y = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

struct Intersections {
  EdgeStore store;
  // Points in point order (x, then y; -0 equals +0), each once.
  std::vector<IntersectionPoint> points;
  std::vector<std::uint32_t> v_ids;
  std::vector<std::uint32_t> h_ids;
  // The pair limit or the work budget ended the search: `points` is empty
  // and the page has no tables. `pair_limit_reached` tells the first.
  bool limit_reached = false;
  bool pair_limit_reached = false;
};

// Bucket origin, width and count for the sorted vertical edges, capped at
// min(kIntersectionBucketsPerEdge * V + kIntersectionBucketsAllowance,
// kMaxIntersectionBuckets); none without vertical edges, with a non-finite
// x0 extreme or an unusable width.
struct BucketParams {
  double min_x = 0;
  double width = 1;
  std::size_t count = 1;
};
std::optional<BucketParams> bucket_params_for_edges(std::span<const EdgeObj> v, double x_tol);

// The bucket of `x`: 0 at or below min_x and for NaN or infinite quotients,
// else floor((x - min_x) / width) clamped to count - 1. Monotone in x.
std::size_t bucket_index(double x, const BucketParams& p) noexcept;

// Finds the intersections of `edges`, recording at most `max_pairs` pairs.
// Work is charged to `budget`.
Intersections edges_to_intersections(std::span<const EdgeObj> edges, double x_tol, double y_tol, WorkBudget& budget,
                                     std::size_t max_pairs = kMaxTableIntersectionPairs);

// Instrumentation for tests: lane tests and bucket visits of the calling
// thread's searches so far.
struct IntersectionCounters {
  std::uint64_t lane_tests = 0;
  std::uint64_t bucket_visits = 0;
  std::size_t bucket_count = 0;  // of the last search
};
IntersectionCounters& intersection_counters() noexcept;

}  // namespace marlven::table
