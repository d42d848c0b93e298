// Hierarchical grouping of text boxes: the boxes of a page are merged two
// at a time into a binary tree of LTTextGroup nodes. At each step the two
// live elements (boxes, or groups made earlier) whose common box wastes the
// least area merge, unless a third live element strictly overlaps that
// common box: such a pair waits until every pair without that problem has
// been tried. Candidates are taken from one min-heap in order of (waited,
// distance in IEEE total order, id1, id2); pairs are discovered lazily by
// expanding node pairs of the spatial trees (spatial.hpp) best first, by a
// lower bound of their distances.
//
// The search drops, without changing any result, what can no longer yield a
// merge: a new group's search once that group is merged, node pairs whose
// nodes hold too few live initial boxes, and pairs naming merged elements
// (as they come to the bottom of the queue, and all of them when they
// dominate it); it ends once one element is left. The
// overlap test visits live elements only.
// Some pages remain quadratic (boxes in a row whose gaps grow one by one,
// dense overlapping boxes): past a per-page budget of queue pushes
// (core/model/limits.hpp) the page's boxes form one flat group instead,
// in their input order; the pipeline reads that group in the simple order
// (top to bottom, then left to right).
//
// Everything is iterative; the trees returned can be as deep as the boxes
// are many, and every walk over them elsewhere is iterative too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "layout/layout.hpp"

namespace marlven {

struct GroupingStats {
  std::size_t pushes = 0;      // entries pushed onto the queue
  std::size_t peak_queue = 0;  // most entries queued at once
  std::size_t merges = 0;
  bool budget_hit = false;
};

// The top-level groups of the boxes: none for no box; one group around a
// single box (not vertical, whatever the box); otherwise one tree, or the
// flat group when the budget ran out. A group is vertical when any element
// under it is. The budget counts queue pushes: kGroupingPushes
// (core/model/limits.hpp) unless given.
std::vector<LTTextGroup> group_textboxes_exact_owned(std::vector<TextBoxType> boxes, GroupingStats* stats = nullptr);
std::vector<LTTextGroup> group_textboxes_exact_owned(std::vector<TextBoxType> boxes, std::size_t budget,
                                                     GroupingStats* stats = nullptr);

// The merge distance of two elements, the first one's area subtracted in
// one fused step: (w x h - area_first) - area_second.
double merge_distance(const Rect& first, const Rect& second, double area_first, double area_second) noexcept;

struct NodeStats;
// The lower bound of the merge distances of all pairs below two nodes, as a
// total-order key.
std::int64_t calc_dist_lower_bound(const NodeStats& a, const NodeStats& b) noexcept;

// Whether the one-instruction minimum and maximum give the same bits as the
// NaN-ignoring ones for every operand merge_distance and
// calc_dist_lower_bound can see while these boxes are grouped: the boxes'
// coordinates and every value derived from them (unions, widths, areas,
// gaps, products), none of which may then be NaN or a zero of the other
// sign than its counterpart. True for finite boxes of positive area, no
// coordinate -0, whose whole extent keeps (2 w)(2 h) finite.
bool plain_min_max_exact(std::span<const Rect> boxes) noexcept;
// merge_distance and calc_dist_lower_bound with those plain forms: the
// same bits where plain_min_max_exact holds for the boxes they come from.
double merge_distance_plain(const Rect& first, const Rect& second, double area_first, double area_second) noexcept;
std::int64_t calc_dist_lower_bound_plain(const NodeStats& a, const NodeStats& b) noexcept;

}  // namespace marlven
