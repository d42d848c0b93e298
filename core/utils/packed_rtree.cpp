/*
 * Builds the packed tree bottom-up in one flat array. Each entry's box centre is scaled to a grid
 * cell and turned into a curve position; sorting by it puts nearby boxes side by side, so that
 * runs of kNodeSize make compact nodes. Parent levels are then appended one after another, without
 * child pointers: search finds children from positions and level_start_ alone.
 */
#include "utils/packed_rtree.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace marlven {

namespace {

// Position of (x, y) along a Hilbert curve over a 2^16 x 2^16 grid.
std::uint32_t hilbert_index(std::uint32_t x, std::uint32_t y) noexcept {
  constexpr std::uint32_t n = 1u << 16;
  std::uint32_t d = 0;
  for (std::uint32_t s = n / 2; s > 0; s /= 2) {
    const std::uint32_t rx = (x & s) ? 1 : 0;
    const std::uint32_t ry = (y & s) ? 1 : 0;
    // Quadrants (0,0), (0,1), (1,1), (1,0) rank 0, 1, 2, 3, each worth s * s cells.
    d += s * s * ((3 * rx) ^ ry);
    // Turns the quadrant so that its sub-curve joins its neighbours end to end; only the bits
    // below s matter from here on.
    if (ry == 0) {
      if (rx == 1) {
        x = n - 1 - x;
        y = n - 1 - y;
      }
      std::swap(x, y);
    }
  }
  return d;
}

// Grid cell of an offset within [0, span]; 0 when the extent is flat.
std::uint32_t grid_cell(double offset, double span) noexcept {
  if (!(span > 0)) return 0;
  const double t = offset / span * 65535.0;
  // The negated test also catches NaN, whose conversion to an integer would be undefined.
  if (!(t > 0)) return 0;
  if (t >= 65535.0) return 65535;
  return static_cast<std::uint32_t>(t);
}

Rect unite(const Rect& a, const Rect& b) noexcept {
  return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

}  // namespace

PackedRTree PackedRTree::build(std::vector<Entry> entries) {
  PackedRTree tree;
  const std::size_t n = entries.size();
  if (n == 0) return tree;

  Rect extent = entries[0].box;
  for (const Entry& e : entries) extent = unite(extent, e.box);
  // Everything is computed on halved coordinates, so that no sum or
  // difference of finite coordinates can overflow to infinity.
  const double lo_x = extent.x0 / 2, lo_y = extent.y0 / 2;
  const double span_x = extent.x1 / 2 - lo_x, span_y = extent.y1 / 2 - lo_y;

  std::vector<std::pair<std::uint32_t, std::size_t>> order(n);  // (curve position, entry)
  for (std::size_t i = 0; i < n; ++i) {
    const Rect& b = entries[i].box;
    const double half_cx = (b.x0 / 2 + b.x1 / 2) / 2;
    const double half_cy = (b.y0 / 2 + b.y1 / 2) / 2;
    order[i] = {hilbert_index(grid_cell(half_cx - lo_x, span_x), grid_cell(half_cy - lo_y, span_y)), i};
  }
  // Equal curve positions fall back to the entry index, which keeps the order deterministic.
  std::sort(order.begin(), order.end());

  // Level sizes: n, ceil(n/16), ... down to 1.
  std::size_t total = n;
  tree.level_start_.push_back(0);
  // 40 entries give levels of 40, 3 and 1, so level_start_ becomes 0, 40, 43, 44.
  for (std::size_t count = n; count > 1;) {
    count = (count + kNodeSize - 1) / kNodeSize;
    tree.level_start_.push_back(total);
    total += count;
  }
  tree.level_start_.push_back(total);

  tree.boxes_.resize(total);
  tree.ids_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    tree.boxes_[i] = entries[order[i].second].box;
    tree.ids_[i] = entries[order[i].second].id;
  }
  const std::size_t levels = tree.level_start_.size() - 1;
  for (std::size_t level = 1; level < levels; ++level) {
    const std::size_t child_begin = tree.level_start_[level - 1];
    const std::size_t child_end = tree.level_start_[level];
    std::size_t out = tree.level_start_[level];
    // Parent k must cover children from k * kNodeSize on, as search computes it; the last node may
    // hold fewer.
    for (std::size_t first = child_begin; first < child_end; first += kNodeSize) {
      const std::size_t last = std::min(first + kNodeSize, child_end);
      Rect box = tree.boxes_[first];
      for (std::size_t i = first + 1; i < last; ++i) box = unite(box, tree.boxes_[i]);
      tree.boxes_[out++] = box;
    }
  }
  return tree;
}

}  // namespace marlven
