/*
 * Turns a page's recorded items into the character and edge lists that table finding works on.
 * collect_table_objects_from_arena settles the crop box and hands the page's items to visit_items,
 * which sends each one to the converter for its kind. Lines, rectangles and curves become edges
 * that pass through push_edge, where they are cut; characters are cut in arena_char_to_charobj.
 * Coordinates are moved to top-down space before they meet the crop box, so the two are compared
 * in the same space.
 */
#include "layout/table/collector.hpp"

#include <span>

#include "layout/table/clustering.hpp"
#include "layout/table/edges.hpp"
#include "layout/table/geometry.hpp"

namespace marlven::table {

namespace {

// The smaller and larger of a and b; when a <= b fails (a NaN included)
// the two are taken swapped.
std::pair<double, double> ordered(double a, double b) noexcept {
  if (a <= b) return {a, b};
  return {b, a};
}

void push_edge(const EdgeObj& e, const std::optional<BBox>& crop, std::vector<EdgeObj>& edges) {
  if (!crop) {
    edges.push_back(e);
  } else if (auto clipped = clip_edge_to_bbox(e, *crop)) {
    edges.push_back(*clipped);
  }
}

void visit_line(const ArenaLine& line, const PageGeometry& geom, const std::optional<BBox>& crop,
                std::vector<EdgeObj>& edges) {
  // A line can be recorded in either direction, so its ends are sorted on each axis. From (50, 20)
  // to (10, 20) this gives x0 10 and x1 50, which keeps the width taken below from being negative.
  const auto [x0, x1] = ordered(line.p0.x, line.p1.x);
  const auto [y0, y1] = ordered(line.p0.y, line.p1.y);
  const BBox b = to_top_left_bbox(x0, y0, x1, y1, geom);
  // Decided on the unclipped box: a slanted line is a Vertical edge
  // spanning the whole line.
  const Orientation o = b.top == b.bottom ? Orientation::Horizontal : Orientation::Vertical;
  push_edge(EdgeObj{b.x0, b.x1, b.top, b.bottom, b.x1 - b.x0, b.bottom - b.top, o, edge_type::kLine}, crop, edges);
}

void visit_rect(const ArenaRect& rect, const PageGeometry& geom, const std::optional<BBox>& crop,
                std::vector<EdgeObj>& edges) {
  const auto [x0, x1] = ordered(rect.bbox.x0, rect.bbox.x1);
  const auto [y0, y1] = ordered(rect.bbox.y0, rect.bbox.y1);
  for (const EdgeObj& e : rect_to_edges(to_top_left_bbox(x0, y0, x1, y1, geom))) push_edge(e, crop, edges);
}

void visit_curve(const ArenaCurve& curve, const PageGeometry& geom, const std::optional<BBox>& crop,
                 std::vector<EdgeObj>& edges) {
  std::vector<std::pair<double, double>> pts;
  pts.reserve(curve.pts.size());
  // The points stay in path order, unlike the sorted corners of lines and rectangles, because
  // curve_to_edges links each point to the next. Sorting them would create segments the path does
  // not have.
  for (const Point& p : curve.pts) pts.push_back(to_top_left_point(p.x, p.y, geom));
  for (const EdgeObj& e : curve_to_edges(pts, edge_type::kCurveEdge)) push_edge(e, crop, edges);
}

// Visits `items` in order, a figure's items in place of the figure.
void visit_items(std::span<const ArenaItem> items, const PageGeometry& geom, const std::optional<BBox>& crop,
                 std::vector<CharObj>& chars, std::vector<EdgeObj>& edges);

}  // namespace

std::optional<CharObj> arena_char_to_charobj(const ArenaChar& ch, const PageGeometry& geom,
                                             const std::optional<BBox>& crop) {
  BBox b = to_top_left_bbox(ch.bbox.x0, ch.bbox.y0, ch.bbox.x1, ch.bbox.y1, geom);
  if (crop) {
    const auto o = bbox_overlap(b, *crop);
    if (!o) return std::nullopt;
    b = *o;
  }
  CharObj c;
  c.text = ch.text;
  c.x0 = b.x0;
  c.x1 = b.x1;
  c.top = b.top;
  c.bottom = b.bottom;
  // Taken from the cut box, as are width and height: a character cut at its top reports where its
  // remaining part begins.
  c.doctop = b.top + geom.initial_doctop;
  c.width = b.x1 - b.x0;
  c.height = b.bottom - b.top;
  c.size = ch.size;
  c.upright = ch.upright;
  c.continues_span = ch.continues_span;
  return c;
}

namespace {

void visit_items(std::span<const ArenaItem> items, const PageGeometry& geom, const std::optional<BBox>& crop,
                 std::vector<CharObj>& chars, std::vector<EdgeObj>& edges) {
  // The figures being walked: each entry is the rest of one level's items.
  std::vector<std::span<const ArenaItem>> stack;
  stack.push_back(items);
  while (!stack.empty()) {
    std::span<const ArenaItem>& rest = stack.back();
    if (rest.empty()) {
      stack.pop_back();
      continue;
    }
    const ArenaItem& it = rest.front();
    // The level moves past the item before the item is handled. When a figure's items are then
    // pushed on top, the walk comes back to the item after the figure: A, figure(B, C), D is
    // visited as A, B, C, D.
    rest = rest.subspan(1);
    if (const auto* ch = std::get_if<ArenaChar>(&it)) {
      if (auto c = arena_char_to_charobj(*ch, geom, crop)) chars.push_back(*c);
    } else if (const auto* line = std::get_if<ArenaLine>(&it)) {
      visit_line(*line, geom, crop, edges);
    } else if (const auto* rect = std::get_if<ArenaRect>(&it)) {
      visit_rect(*rect, geom, crop, edges);
    } else if (const auto* curve = std::get_if<ArenaCurve>(&it)) {
      visit_curve(*curve, geom, crop, edges);
    } else if (const auto* fig = std::get_if<ArenaFigure>(&it)) {
      // May reallocate the stack: `rest` is not used past this point.
      if (!fig->items.empty()) stack.push_back(fig->items);
    }
    // Images contribute nothing.
  }
}

}  // namespace

void visit_item(const ArenaItem& item, const PageGeometry& geom, const std::optional<BBox>& crop,
                std::vector<CharObj>& chars, std::vector<EdgeObj>& edges) {
  // The item is viewed in place as a list of one, so a single item and a whole page share the same
  // walk.
  visit_items(std::span<const ArenaItem>(&item, 1), geom, crop, chars, edges);
}

TableObjects collect_table_objects_from_arena(const ArenaPage& page, const PageGeometry& geom) {
  std::optional<BBox> crop;
  if (!rects_equal(geom.page_bbox, geom.mediabox)) {
    crop = BBox{geom.page_bbox[0], geom.page_bbox[1], geom.page_bbox[2], geom.page_bbox[3]};
  }
  TableObjects out;
  visit_items(page.items, geom, crop, out.chars, out.edges);
  return out;
}

}  // namespace marlven::table
