/*
 * Finds a page's tables and extracts their rows. Edges chosen by the two strategies, together with
 * the caller's explicit lines, are merged, then turned into intersections, cells and tables, and
 * finally extract fills each table from the characters. The finder hands the same work budget to
 * the search stages and to extraction, and records in limit_ why a stage stopped.
 * extract_tables_from_objects runs these steps in order and returns either the page's tables or a
 * lone notice.
 */
#include "layout/table/finder.hpp"

#include "layout/table/clustering.hpp"
#include "layout/table/edges.hpp"
#include "layout/table/intersections.hpp"
#include "layout/table/text.hpp"
#include "model/limits.hpp"

namespace marlven::table {

namespace {

// Each thread counts its own text extractions, so no locking is needed. finder_word_extractions
// hands out a reference, which lets the caller reset the count as well as read it.
thread_local std::uint64_t t_word_extractions = 0;

// The explicit lines of one direction as edges of `orientation`.
std::vector<EdgeObj> explicit_edges(const std::vector<ExplicitLine>& lines, Orientation orientation,
                                    const std::array<double, 4>& pb) {
  std::vector<EdgeObj> out;
  for (const ExplicitLine& line : lines) {
    if (const double* c = std::get_if<double>(&line)) {
      if (orientation == Orientation::Vertical) {
        // A bare number spans the whole page box. On a box of 0, 0, 612, 792, a vertical line at
        // 200 runs from 0 to 792 with height 792.
        out.push_back(EdgeObj{*c, *c, pb[1], pb[3], 0, pb[3] - pb[1], orientation, edge_type::kExplicitEdge});
      } else {
        out.push_back(EdgeObj{pb[0], pb[2], *c, *c, pb[2] - pb[0], 0, orientation, edge_type::kExplicitEdge});
      }
    } else if (const EdgeObj* e = std::get_if<EdgeObj>(&line)) {
      // An edge given for the other direction is left out without any report.
      if (e->orientation == orientation) out.push_back(*e);
    } else {
      const auto edges =
          std::holds_alternative<BBox>(line)
              ? rect_to_edges(std::get<BBox>(line))
              : curve_to_edges(std::get<std::vector<std::pair<double, double>>>(line), edge_type::kCurveEdge);
      for (const EdgeObj& e : edges) {
        // A box adds its two sides in this direction; a polyline adds its matching segments, and
        // slanted ones match neither direction.
        if (e.orientation == orientation) out.push_back(e);
      }
    }
  }
  return out;
}

}  // namespace

std::uint64_t& finder_word_extractions() noexcept { return t_word_extractions; }

TableFinder::TableFinder(std::vector<CharObj> chars, std::vector<EdgeObj> edges, const TableSettings& settings,
                         const ArenaLookup& arena, const std::array<double, 4>& page_bbox)
    : page_bbox_(page_bbox),
      chars_(std::move(chars)),
      edges_(std::move(edges)),
      settings_(settings),
      arena_(&arena),
      budget_(kMaxTableSearchWork),
      padding_left_(kMaxTablePaddingBytes) {}

TableFinder TableFinder::from_objects(std::vector<CharObj> chars, std::vector<EdgeObj> edges,
                                      const TableSettings& settings, const ArenaLookup& arena,
                                      const std::array<double, 4>& page_bbox) {
  return TableFinder(std::move(chars), std::move(edges), settings, arena, page_bbox);
}

std::vector<EdgeObj> TableFinder::get_edges() const {
  const TableSettings& s = settings_;
  std::vector<WordObj> words;
  // Words are extracted once, even when both strategies are "text", and not at all when neither
  // is.
  if (s.vertical_strategy == "text" || s.horizontal_strategy == "text") {
    ++t_word_extractions;
    words = extract_words(chars_, s.text_settings, *arena_);
  }
  auto strategy = [&](const std::string& name, Orientation o) -> std::vector<EdgeObj> {
    if (name == "lines") return filter_edges(edges_, o, std::nullopt, s.edge_min_length_prefilter);
    // Sides of rectangles and segments of curves carry other types, so the strict strategy leaves
    // them out while "lines" accepts them.
    if (name == "lines_strict") return filter_edges(edges_, o, edge_type::kLine, s.edge_min_length_prefilter);
    if (name == "text") {
      return o == Orientation::Vertical ? words_to_edges_v(words, s.min_words_vertical)
                                        : words_to_edges_h(words, s.min_words_horizontal);
    }
    // Any other strategy name adds nothing, which leaves the explicit lines as the sole edges of
    // that direction.
    return {};
  };
  std::vector<EdgeObj> edges = strategy(s.vertical_strategy, Orientation::Vertical);
  // Explicit lines skip the length prefilter, but they still go through merging and the final
  // length filter.
  for (EdgeObj& e : explicit_edges(s.explicit_vertical_lines, Orientation::Vertical, page_bbox_)) edges.push_back(e);
  for (EdgeObj& e : strategy(s.horizontal_strategy, Orientation::Horizontal)) edges.push_back(e);
  for (EdgeObj& e : explicit_edges(s.explicit_horizontal_lines, Orientation::Horizontal, page_bbox_)) {
    edges.push_back(e);
  }
  auto merged =
      merge_edges(std::move(edges), s.snap_x_tolerance, s.snap_y_tolerance, s.join_x_tolerance, s.join_y_tolerance);
  // The full minimum is applied after joining so that short pieces get a chance to add up. With a
  // prefilter of 1 and a minimum of 3, two touching dashes of length 2 pass as one edge of 4.
  return filter_edges(std::move(merged), std::nullopt, std::nullopt, s.edge_min_length);
}

std::vector<Table> TableFinder::find_tables() {
  const auto edges = get_edges();
  const Intersections in =
      edges_to_intersections(edges, settings_.intersection_x_tolerance, settings_.intersection_y_tolerance, budget_);
  if (in.limit_reached) {
    // The empty result alone could also mean a page without tables; limit_ is what tells the two
    // apart.
    limit_ = in.pair_limit_reached ? NoticeKind::TableIntersectionPairs : NoticeKind::TableSearchWork;
    return {};
  }
  auto cells = intersections_to_cells(in, budget_);
  if (!cells) {
    limit_ = NoticeKind::TableSearchWork;
    return {};
  }
  auto tables = cells_to_tables(std::move(*cells), budget_);
  if (!tables) {
    limit_ = NoticeKind::TableSearchWork;
    return {};
  }
  return std::move(*tables);
}

std::optional<TableRows> TableFinder::extract(const Table& t) {
  auto rows = extract_table(t, chars_, settings_.text_settings, *arena_, budget_, padding_left_);
  // The first reason is kept, so a later failure does not replace one that is already recorded.
  if (!rows && !limit_) limit_ = NoticeKind::TableSearchWork;
  return rows;
}

std::optional<PageNotice> TableFinder::limit_notice() const {
  if (!limit_) return std::nullopt;
  const std::uint64_t value =
      *limit_ == NoticeKind::TableIntersectionPairs ? kMaxTableIntersectionPairs : kMaxTableSearchWork;
  return PageNotice{*limit_, 0, value};
}

PageTables extract_tables_from_objects(std::vector<CharObj> chars, std::vector<EdgeObj> edges, const PageGeometry& geom,
                                       const TableSettings& settings, const ArenaLookup& arena) {
  TableFinder finder = TableFinder::from_objects(std::move(chars), std::move(edges), settings, arena, geom.page_bbox);
  std::vector<Table> tables = finder.find_tables();
  if (geom.force_crop) {
    const BBox crop{geom.page_bbox[0], geom.page_bbox[1], geom.page_bbox[2], geom.page_bbox[3]};
    // Done before extraction so that dropped tables use none of the work budget. A table that
    // stays is kept whole, not cut to the page box.
    std::erase_if(tables, [&](const Table& t) { return !bbox_overlap_strict(t.bbox(), crop); });
  }
  PageTables out;
  out.reserve(tables.size());
  for (const Table& t : tables) {
    auto rows = finder.extract(t);
    if (!rows) break;  // the work budget ran out: the page has no tables
    out.push_back(std::move(*rows));
  }
  // Covers a stop in the search, where the table list is empty, as well as one during extraction.
  // In the second case rows already extracted are discarded, so a partial set is not mistaken for
  // the full page.
  if (std::optional<PageNotice> notice = finder.limit_notice()) {
    PageTables none;
    none.notices.push_back(*notice);
    return none;
  }
  return out;
}

}  // namespace marlven::table
