// The top-down mapping of a recorded page (device space, y upwards) into
// table space, with the media box: a device point (x, y) goes to
// (x + mediabox.x0, mediabox.y0 + (height - y)). The page's /Rotate plays no
// part: a rotated page maps with its unrotated media box, as recorded.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "layout/table/clustering.hpp"
#include "layout/table/types.hpp"

namespace marlven::table {

inline double page_height(const PageGeometry& g) noexcept { return g.mediabox[3] - g.mediabox[1]; }

inline std::pair<double, double> mb_offsets(const PageGeometry& g) noexcept { return {g.mediabox[0], g.mediabox[1]}; }

// A device box in top-down space; the box is not reordered.
inline BBox to_top_left_bbox(double x0, double y0, double x1, double y1, const PageGeometry& g) noexcept {
  const double h = page_height(g);
  const auto [ox, oy] = mb_offsets(g);
  return BBox{x0 + ox, oy + (h - y1), x1 + ox, oy + (h - y0)};
}

// A device point in top-down space.
inline std::pair<double, double> to_top_left_point(double x, double y, const PageGeometry& g) noexcept {
  const auto [ox, oy] = mb_offsets(g);
  return {x + ox, oy + (page_height(g) - y)};
}

// Every component within 1e-6; a NaN difference makes it false.
inline bool rects_equal(const std::array<double, 4>& a, const std::array<double, 4>& b) noexcept {
  for (int i = 0; i < 4; ++i) {
    if (!(std::fabs(a[i] - b[i]) < 1e-6)) return false;
  }
  return true;
}

// The edge cut to `bbox` (width and height recomputed), or none when they
// do not overlap under bbox_overlap.
inline std::optional<EdgeObj> clip_edge_to_bbox(const EdgeObj& e, const BBox& bbox) noexcept {
  const auto o = bbox_overlap(BBox{e.x0, e.top, e.x1, e.bottom}, bbox);
  if (!o) return std::nullopt;
  EdgeObj r = e;
  r.x0 = o->x0;
  r.top = o->top;
  r.x1 = o->x1;
  r.bottom = o->bottom;
  r.width = r.x1 - r.x0;
  r.height = r.bottom - r.top;
  return r;
}

}  // namespace marlven::table
