/*
 * Builds edges from boxes, polylines and words, and reduces edge lists to clean straight runs. The
 * builders produce raw edges, filter_edges selects by type, orientation and length, and
 * merge_edges first snaps nearby parallel edges to a common position and then joins the pieces
 * that share one. Joining relies on snapping, since it groups edges by position without a
 * tolerance. Sorting is stable throughout and puts NaN last where positions are compared, so ties
 * keep their earlier order.
 */
#include "layout/table/edges.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/order.hpp"
#include "layout/table/clustering.hpp"
#include "utils/plane.hpp"

namespace marlven::table {

namespace {

// An absolute bound of about 2.2e-16. Neighbouring doubles of magnitude 1 or more are at least
// that far apart, so for such coordinates the tests below amount to exact equality.
constexpr double kEps = std::numeric_limits<double>::epsilon();

EdgeObj make_edge(double x0, double x1, double top, double bottom, std::optional<Orientation> o,
                  std::string_view type) {
  return EdgeObj{x0, x1, top, bottom, x1 - x0, bottom - top, o, type};
}

// Keys at most this far from zero enter the overlap index unchanged; larger
// ones (infinities) are clamped, which keeps the index's area arithmetic
// finite and never loses a hit (clamping is monotone).
constexpr double kIndexClamp = 1e150;

double clamp_for_index(double v) noexcept { return std::clamp(v, -kIndexClamp, kIndexClamp); }

}  // namespace

std::vector<EdgeObj> rect_to_edges(const BBox& r) {
  // Inverted corners give a negative length here, which filter_edges drops for any minimum of zero
  // or more.
  const double w = r.x1 - r.x0;
  const double h = r.bottom - r.top;
  using O = Orientation;
  return {
      EdgeObj{r.x0, r.x1, r.top, r.top, w, 0, O::Horizontal, edge_type::kRectEdge},
      EdgeObj{r.x0, r.x1, r.bottom, r.bottom, w, 0, O::Horizontal, edge_type::kRectEdge},
      EdgeObj{r.x0, r.x0, r.top, r.bottom, 0, h, O::Vertical, edge_type::kRectEdge},
      EdgeObj{r.x1, r.x1, r.top, r.bottom, 0, h, O::Vertical, edge_type::kRectEdge},
  };
}

std::vector<EdgeObj> curve_to_edges(std::span<const std::pair<double, double>> pts, std::string_view object_type) {
  std::vector<EdgeObj> out;
  // Besides having no segment to offer, an empty list would make size() - 1 wrap around to a huge
  // reserve.
  if (pts.size() < 2) return out;
  out.reserve(pts.size() - 1);
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const auto [px, py] = pts[i];
    const auto [qx, qy] = pts[i + 1];
    std::optional<Orientation> o;
    // Tested before the horizontal case, so a repeated point becomes a Vertical edge of height 0.
    // A slanted segment, or one with NaN in both differences, keeps no orientation and later fails
    // any filter that asks for one.
    if (std::fabs(px - qx) < kEps) {
      o = Orientation::Vertical;
    } else if (std::fabs(py - qy) < kEps) {
      o = Orientation::Horizontal;
    }
    out.push_back(make_edge(std::min(px, qx), std::max(px, qx), std::min(py, qy), std::max(py, qy), o, object_type));
  }
  return out;
}

std::vector<EdgeObj> words_to_edges_h(std::span<const WordObj> words, std::size_t word_threshold) {
  // Words whose tops lie close together form a row. With a threshold of 3, rows of 4, 2 and 3
  // words leave two boxes and so four edges.
  const auto clusters = cluster_objects(
      words, [](const WordObj& w) { return w.top; }, 1.0, false);
  std::vector<BBox> rects;
  for (const auto& c : clusters) {
    if (c.size() >= word_threshold) rects.push_back(bbox_from_words(c));
  }
  std::vector<EdgeObj> out;
  if (rects.empty()) return out;
  double min_x0 = INFINITY;
  double max_x1 = -INFINITY;
  for (const BBox& r : rects) {
    // fmin and fmax pass over a NaN operand, so one bad box does not spoil the shared width.
    min_x0 = std::fmin(min_x0, r.x0);
    max_x1 = std::fmax(max_x1, r.x1);
  }
  out.reserve(rects.size() * 2);
  for (const BBox& r : rects) {
    out.push_back(make_edge(min_x0, max_x1, r.top, r.top, Orientation::Horizontal, edge_type::kWordEdge));
    // Set outright because top - top is NaN, not 0, when the top is infinite or NaN.
    out.back().height = 0;
    out.push_back(make_edge(min_x0, max_x1, r.bottom, r.bottom, Orientation::Horizontal, edge_type::kWordEdge));
    out.back().height = 0;
  }
  return out;
}

std::vector<EdgeObj> words_to_edges_v(std::span<const WordObj> words, std::size_t word_threshold) {
  // Clusters hold pointers into `words`: only their boxes are needed.
  std::vector<const WordObj*> refs;
  refs.reserve(words.size());
  for (const WordObj& w : words) refs.push_back(&w);
  const std::span<const WordObj* const> rs(refs);
  // The same words are clustered three times, so one word can belong to a left, a right and a
  // centre alignment at once. The overlap test below then thins out the competing boxes.
  auto by_x0 = cluster_objects(
      rs, [](const WordObj* w) { return w->x0; }, 1.0, false);
  auto by_x1 = cluster_objects(
      rs, [](const WordObj* w) { return w->x1; }, 1.0, false);
  auto by_center = cluster_objects(
      rs, [](const WordObj* w) { return (w->x0 + w->x1) * 0.5; }, 1.0, false);
  std::vector<std::vector<const WordObj*>> clusters;
  clusters.reserve(by_x0.size() + by_x1.size() + by_center.size());
  for (auto* list : {&by_x0, &by_x1, &by_center}) {
    for (auto& c : *list) clusters.push_back(std::move(c));
  }
  // Larger clusters claim their area first. Between clusters of equal size the stable sort keeps
  // the order in which they were appended, so left alignments win over right ones, and right ones
  // over centres.
  std::stable_sort(clusters.begin(), clusters.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });

  // Condense: a box is kept when it overlaps (bbox_overlap, which counts a
  // shared edge segment) none of the boxes kept before it. The kept boxes
  // live in a spatial index; its overlap is strict, so the query box is
  // widened by one ulp on every side, which turns the strict test into the
  // closed one, and every hit is confirmed with bbox_overlap.
  std::vector<BBox> condensed;
  PlaneIndex kept;
  for (const auto& c : clusters) {
    if (c.size() < word_threshold) continue;
    const BBox b = bbox_from_words(std::span<const WordObj* const>(c));
    bool blocked = false;
    // A NaN side fails these comparisons as well, so NaN reaches neither the clamp nor the query.
    if (b.x0 <= b.x1 && b.top <= b.bottom) {  // an inverted box overlaps nothing
      // Clamping comes before widening: one step out from 1e150 is still finite, whereas an
      // infinite side would stay infinite.
      const Rect q{std::nextafter(clamp_for_index(b.x0), -INFINITY), std::nextafter(clamp_for_index(b.top), -INFINITY),
                   std::nextafter(clamp_for_index(b.x1), INFINITY),
                   std::nextafter(clamp_for_index(b.bottom), INFINITY)};
      blocked = kept.search(q, [&](std::size_t id) { return bbox_overlap(condensed[id], b).has_value(); });
    }
    if (blocked) continue;
    // Index ids follow `condensed`; inverted boxes get an empty placeholder
    // box that is never found.
    if (b.x0 <= b.x1 && b.top <= b.bottom) {
      kept.add(Rect{clamp_for_index(b.x0), clamp_for_index(b.top), clamp_for_index(b.x1), clamp_for_index(b.bottom)});
    } else {
      kept.add(Rect{NAN, NAN, NAN, NAN});
    }
    condensed.push_back(b);
  }
  std::vector<EdgeObj> out;
  if (condensed.empty()) return out;
  // Sorting has to wait until the loop is over, because the ids in the index are positions in this
  // list.
  std::stable_sort(condensed.begin(), condensed.end(),
                   [](const BBox& a, const BBox& b) { return less_nan_last(a.x0, b.x0); });
  double max_x1 = -INFINITY;
  double min_top = INFINITY;
  double max_bottom = -INFINITY;
  for (const BBox& b : condensed) {
    max_x1 = std::fmax(max_x1, b.x1);
    min_top = std::fmin(min_top, b.top);
    max_bottom = std::fmax(max_bottom, b.bottom);
  }
  out.reserve(condensed.size() + 1);
  // Each vertical runs the full height of the kept boxes together, not just that of its own box,
  // so that it can cross the horizontals of the rows.
  auto vertical_at = [&](double x) {
    return EdgeObj{x, x, min_top, max_bottom, 0, max_bottom - min_top, Orientation::Vertical, edge_type::kWordEdge};
  };
  for (const BBox& b : condensed) out.push_back(vertical_at(b.x0));
  // Inner right sides get no edge of their own. Boxes spanning x 10 to 40 and 60 to 90 give
  // verticals at 10, 60 and 90.
  out.push_back(vertical_at(max_x1));
  return out;
}

std::vector<EdgeObj> filter_edges(std::vector<EdgeObj> edges, std::optional<Orientation> orientation,
                                  std::optional<std::string_view> edge_type, double min_length) {
  std::erase_if(edges, [&](const EdgeObj& e) {
    if (edge_type && e.object_type != *edge_type) return true;
    // An edge without orientation never equals a requested one, so it survives only when no
    // orientation is asked for.
    if (orientation && e.orientation != orientation) return true;
    const double len = e.orientation == Orientation::Vertical ? e.height : e.width;
    // Comparisons with NaN are false, so the negated form erases NaN lengths; len < min_length
    // would keep them.
    return !(len >= min_length);
  });
  return edges;
}

namespace {

// Snaps one orientation's edges to their clusters' means along `pos`.
template <class Pos, class Shift>
std::vector<EdgeObj> snap_list(const std::vector<EdgeObj>& edges, double tolerance, Pos pos, Shift shift) {
  std::vector<EdgeObj> out;
  out.reserve(edges.size());
  for (const auto& cluster : cluster_objects(std::span<const EdgeObj>(edges), pos, tolerance, false)) {
    // Negative zero is the true neutral element of addition: a cluster whose positions are all
    // -0.0 keeps the mean -0.0, where a start of 0.0 would turn it into 0.0.
    double sum = -0.0;
    for (const EdgeObj& e : cluster) sum += pos(e);
    const double mean = sum / static_cast<double>(cluster.size());
    for (EdgeObj e : cluster) {
      // Both sides move by the same amount, so the edge is shifted and not stretched. Positions
      // 100, 101 and 102 in one cluster have the mean 101 and move by +1, 0 and -1.
      shift(e, mean - pos(e));
      out.push_back(e);
    }
  }
  return out;
}

}  // namespace

std::vector<EdgeObj> snap_edges(std::vector<EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance) {
  std::vector<EdgeObj> v;
  std::vector<EdgeObj> h;
  for (EdgeObj& e : edges) {
    if (e.orientation == Orientation::Vertical) v.push_back(e);
    if (e.orientation == Orientation::Horizontal) h.push_back(e);
  }
  // With a tolerance of zero or less this list passes through unsnapped, though the split above
  // has still dropped edges without orientation.
  if (snap_x_tolerance > 0) {
    v = snap_list(
        v, snap_x_tolerance, [](const EdgeObj& e) { return e.x0; },
        [](EdgeObj& e, double d) {
          e.x0 = e.x0 + d;
          e.x1 = e.x1 + d;
        });
  }
  if (snap_y_tolerance > 0) {
    h = snap_list(
        h, snap_y_tolerance, [](const EdgeObj& e) { return e.top; },
        [](EdgeObj& e, double d) {
          e.top = e.top + d;
          e.bottom = e.bottom + d;
        });
  }
  v.insert(v.end(), h.begin(), h.end());
  return v;
}

std::vector<EdgeObj> join_edge_group(std::span<const EdgeObj> group, Orientation orientation, double tolerance) {
  const bool horiz = orientation == Orientation::Horizontal;
  auto start = [horiz](const EdgeObj& e) { return horiz ? e.x0 : e.top; };
  auto end = [horiz](const EdgeObj& e) { return horiz ? e.x1 : e.bottom; };
  std::vector<EdgeObj> sorted(group.begin(), group.end());
  // Sorted by start, an edge can only extend the latest run or open a new one, so comparing with
  // joined.back() is enough.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const EdgeObj& a, const EdgeObj& b) { return less_nan_last(start(a), start(b)); });
  std::vector<EdgeObj> joined;
  for (const EdgeObj& e : sorted) {
    if (joined.empty()) {
      joined.push_back(e);
      continue;
    }
    EdgeObj& last = joined.back();
    // With a tolerance of 3, edges 0-10, 12-20 and 30-40 become 0-20 and 30-40: 12 is within 10 +
    // 3, but 30 is beyond 20 + 3. A NaN start fails the test and opens its own run.
    if (start(e) <= end(last) + tolerance) {
      // An edge lying inside the run changes nothing; without this test, 10-20 after 0-50 would
      // shorten the run to 20. The run keeps its first edge's type and position.
      if (end(e) > end(last)) {
        if (horiz) {
          last.x1 = e.x1;
          last.width = e.x1 - last.x0;
        } else {
          last.bottom = e.bottom;
          last.height = e.bottom - last.top;
        }
      }
    } else {
      joined.push_back(e);
    }
  }
  return joined;
}

std::vector<EdgeObj> merge_edges(std::vector<EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance,
                                 double join_x_tolerance, double join_y_tolerance) {
  if (snap_x_tolerance > 0 || snap_y_tolerance > 0)
    edges = snap_edges(std::move(edges), snap_x_tolerance, snap_y_tolerance);
  // Must come before the sort and the grouping, which read the orientation without checking it.
  // When snapping was skipped, this is where such edges are dropped.
  std::erase_if(edges, [](const EdgeObj& e) { return !e.orientation; });
  auto pos = [](const EdgeObj& e) { return *e.orientation == Orientation::Horizontal ? e.top : e.x0; };
  // Groups by (orientation, position): a stable sort keeps each group in
  // list order; positions compare with NaN last and all NaNs equal.
  std::stable_sort(edges.begin(), edges.end(), [&](const EdgeObj& a, const EdgeObj& b) {
    if (*a.orientation != *b.orientation) return *a.orientation < *b.orientation;
    return less_nan_last(pos(a), pos(b));
  });
  std::vector<EdgeObj> out;
  out.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    // Equal position is written as neither being less than the other, so that NaN positions fall
    // into one group, in agreement with the sort. With == each NaN would stand alone.
    while (j < edges.size() && *edges[j].orientation == *edges[i].orientation &&
           !less_nan_last(pos(edges[i]), pos(edges[j])) && !less_nan_last(pos(edges[j]), pos(edges[i]))) {
      ++j;
    }
    const Orientation o = *edges[i].orientation;
    // Horizontal edges are joined along x and vertical ones along y, the reverse of snapping,
    // where the x tolerance moves vertical edges sideways.
    const auto joined = join_edge_group(std::span<const EdgeObj>(edges).subspan(i, j - i), o,
                                        o == Orientation::Horizontal ? join_x_tolerance : join_y_tolerance);
    out.insert(out.end(), joined.begin(), joined.end());
    i = j;
  }
  return out;
}

}  // namespace marlven::table
