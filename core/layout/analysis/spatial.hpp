// The two bounding-box trees of hierarchical grouping (hierarchy.hpp) and
// their numeric routines. Nodes carry aggregate statistics (NodeStats) from
// which a lower bound of the merge cost of any pair of elements below two
// nodes follows, so that whole subtrees are compared before any element is.
//
// The static tree is built once over the initial boxes and never changes;
// the dynamic tree is built the same way and then grows by one element per
// new group. Neither ever removes an element: the grouping marks merged
// ones as done. Both index one element list owned by the grouping. Leaves
// hold at most 8 elements. Building, inserting and every walk are
// iterative. All minima and maxima ignore a NaN operand.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "utils/matrix.hpp"

namespace marlven {

inline constexpr std::size_t kSpatialLeafCapacity = 8;
inline constexpr std::uint32_t kNoNode = std::numeric_limits<std::uint32_t>::max();
inline constexpr std::uint64_t kNoId = std::numeric_limits<std::uint64_t>::max();

// One element of the trees: its box and its id.
struct TreeElement {
  Rect bbox;
  std::uint64_t id = 0;
};

inline double bbox_area(const Rect& r) noexcept { return (r.x1 - r.x0) * (r.y1 - r.y0); }
inline Rect bbox_union(const Rect& a, const Rect& b) noexcept {
  return Rect{nan_min(a.x0, b.x0), nan_min(a.y0, b.y0), nan_max(a.x1, b.x1), nan_max(a.y1, b.y1)};
}
// Area of the union of the two boxes minus the area of `node`.
inline double bbox_expand_area(const Rect& node, const Rect& added) noexcept {
  return bbox_area(bbox_union(node, added)) - bbox_area(node);
}
// The bits of `v` as a signed integer, the 63 bits below the sign flipped
// when negative: comparing keys as signed integers is IEEE 754 total order
// (-inf, ..., -0, +0, ..., +inf), with every NaN one key before -inf: the
// key of the NaN an invalid operation (inf - inf, 0 x inf) gives on x86-64,
// where most NaN coordinates and distances come from. A NaN's own sign and
// payload take no part: which of two NaN operands a sum or a product passes
// on is left to the compiler's choice of operand order, so they would make
// the order of centres and merges depend on the build.
inline std::int64_t f64_total_key(double v) noexcept {
  if (v != v) [[unlikely]]
    return std::bit_cast<std::int64_t>(-std::numeric_limits<double>::quiet_NaN()) ^
           std::numeric_limits<std::int64_t>::max();
  const auto b = std::bit_cast<std::int64_t>(v);
  return b < 0 ? b ^ std::numeric_limits<std::int64_t>::max() : b;
}

struct NodeStats {
  Rect bbox;
  double min_w = 0;
  double min_h = 0;
  double max_area = 0;
  std::uint64_t min_py_id = kNoId;
  std::uint64_t second_min_py_id = kNoId;  // kNoId for a single element

  static NodeStats from_bbox_and_id(const Rect& box, std::uint64_t id) noexcept;
  static NodeStats merge(const NodeStats& a, const NodeStats& b) noexcept;
};

struct SpatialNode {
  std::uint32_t left_child = kNoNode;  // both children, or neither (a leaf)
  std::uint32_t right_child = kNoNode;
  std::vector<std::uint32_t> element_indices;  // leaves only, in order
  NodeStats stats;
  std::uint64_t count = 0;

  bool is_leaf() const noexcept { return left_child == kNoNode; }
  std::uint64_t element_count() const noexcept { return count; }
};

struct StaticSpatialTree {
  std::vector<SpatialNode> nodes;
  std::vector<std::uint32_t> parents;  // kNoNode for the root
  std::uint32_t root = kNoNode;
};

// Builds the static tree over elements 0 .. n-1 (n >= 1). A range of more
// than 8 elements is split at its median centre along the longer side of
// its box (x when width >= height), children after their parent in node
// order, left range first.
StaticSpatialTree build_static_tree(std::span<const TreeElement> elements);

class DynamicSpatialTree {
 public:
  std::vector<SpatialNode> nodes;
  std::vector<std::uint32_t> parents;  // kNoNode for the root
  std::vector<std::uint32_t> elem_leaf;
  std::uint32_t root = kNoNode;

  static DynamicSpatialTree build(std::span<const TreeElement> elements);
  // The tree build() makes over the `count` elements the static tree
  // `initial` was built over: the same nodes, internal statistics merged
  // from the children's.
  static DynamicSpatialTree from_static(const StaticSpatialTree& initial, std::size_t count);
  // Adds element `e` (the next index; `elements` already holds it) and
  // returns the leaf that holds it afterwards. The leaf is chosen by least
  // area enlargement (left on ties; right when either is NaN); a leaf that
  // reaches 9 elements splits into two new leaves of 4 and 5.
  std::uint32_t insert(std::uint32_t e, const Rect& box, std::uint64_t id, std::span<const TreeElement> elements);
  // Whether element `e` lies below or in `node`.
  bool contains_elem(std::uint32_t node, std::uint32_t e) const noexcept;
  std::uint32_t depth(std::uint32_t node) const noexcept { return depths_[node]; }

 private:
  std::vector<std::uint32_t> depths_;  // root 0; makes containment a walk of the depth difference
  std::uint32_t choose_leaf(const Rect& box) const noexcept;
  void split_leaf(std::uint32_t leaf, std::span<const TreeElement> elements);
  void update_ancestors(std::uint32_t node) noexcept;
};

}  // namespace marlven
