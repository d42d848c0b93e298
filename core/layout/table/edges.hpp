// Edges from rectangles, polylines and text alignment; edge filtering; and
// the snapping and joining of nearly collinear edges (merge_edges).
// All functions are pure and never fail.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/table/types.hpp"

namespace marlven::table {

// The four sides of `rect` (top, bottom, left, right), "rect_edge"; corners
// used as they are.
std::vector<EdgeObj> rect_to_edges(const BBox& rect);

// One edge per consecutive pair of points; Vertical when |dx| < epsilon,
// else Horizontal when |dy| < epsilon, else no orientation.
std::vector<EdgeObj> curve_to_edges(std::span<const std::pair<double, double>> points, std::string_view object_type);

// Horizontal "word_edge"s at the top and bottom of every row of at least
// `word_threshold` words, all spanning the rows' full width.
std::vector<EdgeObj> words_to_edges_h(std::span<const WordObj> words, std::size_t word_threshold);

// Vertical "word_edge"s at the left of every condensed alignment box (left
// sides, right sides or centres of at least `word_threshold` words; larger
// alignments first, boxes overlapping a kept one dropped) and one at the
// right of them all.
std::vector<EdgeObj> words_to_edges_v(std::span<const WordObj> words, std::size_t word_threshold);

// The edges, in order, matching the object type and orientation (when
// given) and at least `min_length` long (height of a Vertical edge, width of
// any other); NaN lengths are dropped.
std::vector<EdgeObj> filter_edges(std::vector<EdgeObj> edges, std::optional<Orientation> orientation,
                                  std::optional<std::string_view> edge_type, double min_length);

// Vertical edges snapped to the mean x0 of their cluster, then horizontal
// ones to the mean top; edges without orientation dropped.
std::vector<EdgeObj> snap_edges(std::vector<EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance);

// Edges of one (orientation, position) joined where each starts at most
// `tolerance` after the end of the run before it.
std::vector<EdgeObj> join_edge_group(std::span<const EdgeObj> group, Orientation orientation, double tolerance);

// Snapping (when a snap tolerance is positive), then joining per
// (orientation, position): horizontal edges by ascending top, then vertical
// ones by ascending x0.
std::vector<EdgeObj> merge_edges(std::vector<EdgeObj> edges, double snap_x_tolerance, double snap_y_tolerance,
                                 double join_x_tolerance, double join_y_tolerance);

}  // namespace marlven::table
