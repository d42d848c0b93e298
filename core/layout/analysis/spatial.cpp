/*
 * Arranges element boxes in binary trees whose nodes carry merged statistics of the elements below
 * them. A static build splits index ranges from an explicit stack; the dynamic tree starts from a
 * copy of it, re-merges the internal statistics and derives node depths and the leaf of each
 * element. An insertion walks down to a leaf, splits it if overfull and re-merges the statistics
 * up to the root. Nodes name each other by position, so they are only appended, and nodes, parents
 * and depths_ must grow together.
 */
#include "layout/analysis/spatial.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace marlven {

NodeStats NodeStats::from_bbox_and_id(const Rect& box, std::uint64_t id) noexcept {
  NodeStats s;
  s.bbox = box;
  s.min_w = box.x1 - box.x0;
  s.min_h = box.y1 - box.y0;
  s.max_area = s.min_w * s.min_h;
  s.min_py_id = id;
  s.second_min_py_id = kNoId;
  return s;
}

NodeStats NodeStats::merge(const NodeStats& a, const NodeStats& b) noexcept {
  NodeStats s;
  s.bbox = bbox_union(a.bbox, b.bbox);
  // These describe single elements, not the union: merging boxes 10 and 4 wide gives min_w 4
  // however wide the union is, and max_area stays the area of the largest element.
  s.min_w = nan_min(a.min_w, b.min_w);
  s.min_h = nan_min(a.min_h, b.min_h);
  s.max_area = nan_max(a.max_area, b.max_area);
  // The two smallest of the four ids; each side holds its smallest first.
  if (a.min_py_id <= b.min_py_id) {
    s.min_py_id = a.min_py_id;
    // With ids (3, 9) in a and (5, 7) in b the result is 3 and min(9, 5) = 5; b's second id needs
    // no look because b's first is no larger.
    s.second_min_py_id = std::min(a.second_min_py_id, b.min_py_id);
  } else {
    s.min_py_id = b.min_py_id;
    s.second_min_py_id = std::min(b.second_min_py_id, a.min_py_id);
  }
  return s;
}

namespace {

NodeStats fold_stats(std::span<const std::uint32_t> idx, std::span<const TreeElement> elements) noexcept {
  NodeStats s = NodeStats::from_bbox_and_id(elements[idx[0]].bbox, elements[idx[0]].id);
  for (std::size_t i = 1; i < idx.size(); ++i) {
    s = NodeStats::merge(s, NodeStats::from_bbox_and_id(elements[idx[i]].bbox, elements[idx[i]].id));
  }
  return s;
}

// Sorts indices stably by centre along the longer side of `box` (x when
// width >= height, y otherwise and when the test meets NaN), in total order.
void sort_by_centre(std::vector<std::uint32_t>& idx, const Rect& box, std::span<const TreeElement> elements) {
  const bool by_x = box.x1 - box.x0 >= box.y1 - box.y0;
  std::vector<std::pair<std::int64_t, std::uint32_t>> keyed;
  keyed.reserve(idx.size());
  for (std::uint32_t i : idx) {
    const Rect& r = elements[i].bbox;
    // The integer key gives NaN centres a fixed place; comparing the doubles themselves would
    // break the strict weak ordering that std::stable_sort requires.
    keyed.emplace_back(f64_total_key(by_x ? (r.x0 + r.x1) * 0.5 : (r.y0 + r.y1) * 0.5), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t k = 0; k < keyed.size(); ++k) idx[k] = keyed[k].second;
}

// Builds the node of each range, parents before children and left ranges
// before right ones, from an explicit stack. Returns the root.
std::uint32_t build_ranges(std::span<const TreeElement> elements, std::vector<SpatialNode>& nodes,
                           std::vector<std::uint32_t>* parents, std::uint32_t parent) {
  struct Range {
    std::vector<std::uint32_t> idx;
    std::uint32_t parent;
    bool left;
  };
  std::vector<Range> stack;
  std::vector<std::uint32_t> all(elements.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint32_t>(i);
  stack.push_back({std::move(all), parent, true});
  const std::uint32_t root = static_cast<std::uint32_t>(nodes.size());
  while (!stack.empty()) {
    Range r = std::move(stack.back());
    stack.pop_back();
    const auto self = static_cast<std::uint32_t>(nodes.size());
    SpatialNode node;
    node.stats = fold_stats(r.idx, elements);
    node.count = r.idx.size();
    // A child's position is known only now, so it enters itself in its parent, which was appended
    // earlier.
    if (r.parent != kNoNode && self != root) {
      (r.left ? nodes[r.parent].left_child : nodes[r.parent].right_child) = self;
    }
    if (parents != nullptr) parents->push_back(r.parent);
    if (r.idx.size() <= kSpatialLeafCapacity) {
      node.element_indices = std::move(r.idx);
      nodes.push_back(std::move(node));
      continue;
    }
    const Rect box = node.stats.bbox;
    nodes.push_back(std::move(node));
    sort_by_centre(r.idx, box, elements);
    // Nine elements give 4 and 5. Cutting by position, not by coordinate, keeps both halves
    // non-empty even when all centres coincide.
    const std::size_t half = r.idx.size() / 2;
    std::vector<std::uint32_t> right(r.idx.begin() + static_cast<std::ptrdiff_t>(half), r.idx.end());
    r.idx.resize(half);
    // The right half goes on the stack first, so that the left one is popped next and its whole
    // subtree is numbered before the right.
    stack.push_back({std::move(right), self, false});
    stack.push_back({std::move(r.idx), self, true});
  }
  return root;
}

}  // namespace

StaticSpatialTree build_static_tree(std::span<const TreeElement> elements) {
  StaticSpatialTree t;
  // Enough for the whole tree: a split leaves at least 4 elements on each side, so 100 elements
  // make at most 25 leaves and 49 nodes, against 51 reserved.
  t.nodes.reserve(elements.size() / 2 + 1);
  t.root = build_ranges(elements, t.nodes, &t.parents, kNoNode);
  return t;
}

DynamicSpatialTree DynamicSpatialTree::build(std::span<const TreeElement> elements) {
  // fold_stats reads the first index unconditionally, so an empty list must not reach the static
  // build.
  if (elements.empty()) return DynamicSpatialTree{};
  return from_static(build_static_tree(elements), elements.size());
}

DynamicSpatialTree DynamicSpatialTree::from_static(const StaticSpatialTree& initial, std::size_t count) {
  DynamicSpatialTree t;
  if (initial.root == kNoNode) return t;
  t.nodes = initial.nodes;
  t.parents = initial.parents;
  t.root = initial.root;
  // Internal statistics as the merge of the children's (children follow
  // their parent, so a backward pass sees them first).
  for (std::size_t i = t.nodes.size(); i-- > 0;) {
    SpatialNode& n = t.nodes[i];
    if (!n.is_leaf()) n.stats = NodeStats::merge(t.nodes[n.left_child].stats, t.nodes[n.right_child].stats);
  }
  t.depths_.assign(t.nodes.size(), 0);
  // Forward this time: a parent stands before its children, so its depth is final when they read
  // it.
  for (std::size_t i = 0; i < t.nodes.size(); ++i) {
    if (t.parents[i] != kNoNode) t.depths_[i] = t.depths_[t.parents[i]] + 1;
  }
  t.elem_leaf.assign(count, 0);
  for (std::size_t i = 0; i < t.nodes.size(); ++i) {
    for (std::uint32_t e : t.nodes[i].element_indices) {
      if (e < count) t.elem_leaf[e] = static_cast<std::uint32_t>(i);
    }
  }
  return t;
}

// Needs a non-empty tree. If the box grows the left child from 100 to 120 and the right from 140
// to 150, the enlargements are 20 and 10 and the walk goes right.
std::uint32_t DynamicSpatialTree::choose_leaf(const Rect& box) const noexcept {
  std::uint32_t n = root;
  while (!nodes[n].is_leaf()) {
    const double l = bbox_expand_area(nodes[nodes[n].left_child].stats.bbox, box);
    const double r = bbox_expand_area(nodes[nodes[n].right_child].stats.bbox, box);
    n = l <= r ? nodes[n].left_child : nodes[n].right_child;
  }
  return n;
}

// Turns the leaf into an internal node in place, so the link from its parent stays valid. The
// leaf's box must already cover the new element, because it decides the sorting axis.
void DynamicSpatialTree::split_leaf(std::uint32_t leaf, std::span<const TreeElement> elements) {
  std::vector<std::uint32_t> idx = std::move(nodes[leaf].element_indices);
  nodes[leaf].element_indices.clear();
  sort_by_centre(idx, nodes[leaf].stats.bbox, elements);
  const std::size_t half = idx.size() / 2;
  SpatialNode left;
  SpatialNode right;
  left.element_indices.assign(idx.begin(), idx.begin() + static_cast<std::ptrdiff_t>(half));
  right.element_indices.assign(idx.begin() + static_cast<std::ptrdiff_t>(half), idx.end());
  left.stats = fold_stats(left.element_indices, elements);
  right.stats = fold_stats(right.element_indices, elements);
  left.count = left.element_indices.size();
  right.count = right.element_indices.size();
  const auto li = static_cast<std::uint32_t>(nodes.size());
  const std::uint32_t ri = li + 1;
  const std::uint32_t depth = depths_[leaf] + 1;
  nodes.push_back(std::move(left));
  nodes.push_back(std::move(right));
  parents.push_back(leaf);
  parents.push_back(leaf);
  depths_.push_back(depth);
  depths_.push_back(depth);
  // Taken only after the appends, which may move the node array.
  SpatialNode& old = nodes[leaf];
  old.left_child = li;
  old.right_child = ri;
  old.stats = NodeStats::merge(nodes[li].stats, nodes[ri].stats);
  old.count = nodes[li].count + nodes[ri].count;
  auto record = [this](std::uint32_t e, std::uint32_t at) {
    if (e < elem_leaf.size()) {
      elem_leaf[e] = at;
    } else {
      // Reached for the element being inserted, which has no entry yet; as it is the next index,
      // appending puts it at its own position.
      elem_leaf.push_back(at);
    }
  };
  for (std::uint32_t e : nodes[li].element_indices) record(e, li);
  for (std::uint32_t e : nodes[ri].element_indices) record(e, ri);
}

// Must start at an internal node, since both children are read. Starting from kNoNode, the parent
// of a root leaf, does nothing.
void DynamicSpatialTree::update_ancestors(std::uint32_t node) noexcept {
  for (std::uint32_t n = node; n != kNoNode; n = parents[n]) {
    SpatialNode& s = nodes[n];
    s.stats = NodeStats::merge(nodes[s.left_child].stats, nodes[s.right_child].stats);
    s.count = nodes[s.left_child].count + nodes[s.right_child].count;
  }
}

std::uint32_t DynamicSpatialTree::insert(std::uint32_t e, const Rect& box, std::uint64_t id,
                                         std::span<const TreeElement> elements) {
  auto record = [this](std::uint32_t el, std::uint32_t at) {
    if (el < elem_leaf.size()) {
      elem_leaf[el] = at;
    } else {
      elem_leaf.push_back(at);
    }
  };
  if (nodes.empty()) {
    SpatialNode leaf;
    leaf.element_indices.push_back(e);
    leaf.stats = NodeStats::from_bbox_and_id(box, id);
    leaf.count = 1;
    nodes.push_back(std::move(leaf));
    parents.push_back(kNoNode);
    depths_.push_back(0);
    root = 0;
    record(e, 0);
    return 0;
  }
  const std::uint32_t leaf = choose_leaf(box);
  SpatialNode& l = nodes[leaf];
  l.element_indices.push_back(e);
  l.count = l.element_indices.size();
  l.stats = NodeStats::merge(l.stats, NodeStats::from_bbox_and_id(box, id));
  std::uint32_t holder = leaf;
  // split_leaf may move the node array and so invalidate `l`; the code below looks nodes up by
  // position again.
  if (l.element_indices.size() > kSpatialLeafCapacity) {
    split_leaf(leaf, elements);
    const SpatialNode& left = nodes[nodes[leaf].left_child];
    const bool in_left =
        std::find(left.element_indices.begin(), left.element_indices.end(), e) != left.element_indices.end();
    holder = in_left ? nodes[leaf].left_child : nodes[leaf].right_child;
  }
  update_ancestors(parents[holder]);
  record(e, holder);
  return holder;
}

// Climbs from the element's leaf to the depth of `node` and compares: from depth 5 to depth 2
// takes three steps. A leaf higher than `node` takes no step and cannot match.
bool DynamicSpatialTree::contains_elem(std::uint32_t node, std::uint32_t e) const noexcept {
  if (e >= elem_leaf.size() || node >= nodes.size()) return false;
  std::uint32_t n = elem_leaf[e];
  const std::uint32_t target = depths_[node];
  while (depths_[n] > target) n = parents[n];
  return n == node;
}

}  // namespace marlven
