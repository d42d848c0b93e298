// One-dimensional clustering with a tolerance, the grouping of objects by a
// float key built on it, the NaN-last order of coordinate pairs, the box
// enclosing boxes and the two box-overlap tests.
//
// Sorts are stable with `less_nan_last` (layout/order.hpp): `<` on numbers,
// every NaN after every number. For finite keys this is the plain ordering;
// NaN keys sort last (so NaN objects form the last clusters) instead of
// landing wherever a broken comparison would put them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numeric>
#include <optional>
#include <span>
#include <vector>

#include "layout/order.hpp"
#include "layout/table/types.hpp"

namespace marlven::table {

// Lexicographic NaN-last order over coordinate pairs (a0, a1) < (b0, b1).
inline bool less2(double a0, double a1, double b0, double b1) noexcept {
  if (less_nan_last(a0, b0)) return true;
  if (less_nan_last(b0, a0)) return false;
  return less_nan_last(a1, b1);
}

// Sorted values split wherever a value exceeds its predecessor by more than
// `tolerance` (inclusive join, chaining); tolerance exactly 0 gives one
// cluster per value.
std::vector<std::vector<double>> cluster_list(std::vector<double> values, double tolerance);

// For keys `keys`, the cluster index each key gets from the cluster map of
// the distinct keys (equal keys, -0/+0 and all NaNs alike, share one index;
// indices rise with the keys, NaN last).
std::vector<std::size_t> cluster_indices(std::span<const double> keys, double tolerance);

// Groups `xs` by `key_fn` clustered with `tolerance`: with `preserve_order`
// false one group per cluster in ascending key order, members in input
// order; with it set, maximal runs of equal cluster index in input order.
template <class T, class KeyFn>
std::vector<std::vector<T>> cluster_objects(std::span<const T> xs, KeyFn&& key_fn, double tolerance,
                                            bool preserve_order) {
  std::vector<std::vector<T>> groups;
  if (xs.empty()) return groups;
  std::vector<double> keys;
  keys.reserve(xs.size());
  for (const T& x : xs) keys.push_back(static_cast<double>(key_fn(x)));
  const std::vector<std::size_t> idx = cluster_indices(keys, tolerance);
  std::vector<std::size_t> order(xs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (!preserve_order) {
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return idx[a] < idx[b]; });
  }
  std::size_t prev = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    if (k == 0 || idx[i] != prev) groups.emplace_back();
    groups.back().push_back(xs[i]);
    prev = idx[i];
  }
  return groups;
}

// The box enclosing the x0, top, x1 and bottom of every `proj(item)` (NaN
// coordinates ignored); an empty range gives (+inf, +inf, -inf, -inf).
template <class Range, class Proj = std::identity>
BBox bbox_union(const Range& items, Proj proj = {}) {
  BBox b{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (const auto& item : items) {
    const auto& o = std::invoke(proj, item);
    b.x0 = std::fmin(b.x0, o.x0);
    b.top = std::fmin(b.top, o.top);
    b.x1 = std::fmax(b.x1, o.x1);
    b.bottom = std::fmax(b.bottom, o.bottom);
  }
  return b;
}

// The box enclosing `words`, as bbox_union.
BBox bbox_from_words(std::span<const WordObj> words);
BBox bbox_from_words(std::span<const WordObj* const> words);

// The intersection of two boxes, or none unless its width and height are
// >= 0 and their sum > 0 (boxes sharing a segment of an edge overlap, boxes
// meeting in one corner do not). Max and min take the other operand when
// one is NaN.
std::optional<BBox> bbox_overlap(const BBox& a, const BBox& b) noexcept;

// The two boxes overlap with positive width and positive height.
bool bbox_overlap_strict(const BBox& a, const BBox& b) noexcept;

}  // namespace marlven::table
