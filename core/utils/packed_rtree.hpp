// A static R-tree packed in one pass: entries sorted along a Hilbert curve,
// grouped 16 to a node, level by level up to a single root, all boxes in one
// flat array. Built once, never changed; a search walks it with a fixed-size
// stack on the call's own frame, so it neither allocates nor needs the tree
// exclusively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/matrix.hpp"

namespace marlven {

class PackedRTree {
 public:
  static constexpr std::size_t kNodeSize = 16;
  // Enough levels for any entry count a std::size_t can hold (16^16 = 2^64).
  static constexpr std::size_t kMaxLevels = 17;

  struct Entry {
    Rect box;  // ordered (x0 <= x1, y0 <= y1) and free of NaN
    std::size_t id;
  };

  PackedRTree() = default;

  // Builds over the entries; the order of `entries` does not matter.
  static PackedRTree build(std::vector<Entry> entries);

  std::size_t size() const noexcept { return ids_.size(); }
  bool empty() const noexcept { return ids_.empty(); }

  // Calls f(id) for every entry whose box intersects `q` (touching counts),
  // `q` ordered. Stops as soon as f returns true; returns whether it did.
  template <class F>
  bool search(const Rect& q, F&& f) const;

 private:
  static bool intersects(const Rect& a, const Rect& b) noexcept {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
  }

  // Level 0 holds the entries in curve order, each following level the boxes
  // of the nodes above it; the last level holds the root alone.
  std::vector<Rect> boxes_;
  std::vector<std::size_t> ids_;          // per level-0 position
  std::vector<std::size_t> level_start_;  // offset of each level in boxes_, plus the end
};

template <class F>
bool PackedRTree::search(const Rect& q, F&& f) const {
  if (ids_.empty()) return false;
  const std::size_t levels = level_start_.size() - 1;
  if (levels == 1) {  // a single entry: it is the root
    return intersects(boxes_[0], q) && f(ids_[0]);
  }
  struct Pending {
    std::size_t pos;
    std::size_t level;
  };
  // Each node expanded leaves at most kNodeSize - 1 siblings waiting per level.
  Pending stack[kNodeSize * kMaxLevels];
  std::size_t top = 0;
  const std::size_t root = boxes_.size() - 1;
  if (!intersects(boxes_[root], q)) return false;
  stack[top++] = {root, levels - 1};
  while (top > 0) {
    const Pending node = stack[--top];
    const std::size_t child_level = node.level - 1;
    const std::size_t first = level_start_[child_level] + (node.pos - level_start_[node.level]) * kNodeSize;
    const std::size_t end_of_level = level_start_[child_level + 1];
    const std::size_t last = first + kNodeSize < end_of_level ? first + kNodeSize : end_of_level;
    if (child_level == 0) {
      for (std::size_t i = first; i < last; ++i) {
        if (intersects(boxes_[i], q) && f(ids_[i])) return true;
      }
      continue;
    }
    // Pushed in reverse so that children are visited in curve order.
    for (std::size_t i = last; i-- > first;) {
      if (intersects(boxes_[i], q)) stack[top++] = {i, child_level};
    }
  }
  return false;
}

}  // namespace marlven
