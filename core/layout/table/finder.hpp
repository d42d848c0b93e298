// The table finder of one page: edges from the strategies and the caller's
// explicit lines, snapping and joining, intersections, cells and tables,
// and the text of every table.
//
// Work is bounded per page: the intersection search stops at
// kMaxTableIntersectionPairs pairs, and the cell search, the rows' slots and
// the assignment of characters to cells share a budget of
// kMaxTableSearchWork units; a page that reaches either yields no tables
// (limit_reached() says so). Cell texts share kMaxTablePaddingBytes of
// padding.
#pragma once

#include <array>
#include <vector>

#include "layout/table/grid.hpp"
#include "layout/table/lookup.hpp"
#include "layout/table/types.hpp"

namespace marlven::table {

class TableFinder {
 public:
  // The lists are moved in, the settings copied; `arena` must outlive the
  // finder and must not be reset while it lives.
  static TableFinder from_objects(std::vector<CharObj> chars, std::vector<EdgeObj> edges, const TableSettings& settings,
                                  const ArenaLookup& arena, const std::array<double, 4>& page_bbox);

  // The page's tables, in cells_to_tables order; empty when a limit was
  // reached.
  std::vector<Table> find_tables();
  // The final edge list: strategy and explicit edges, merged, length-filtered.
  std::vector<EdgeObj> get_edges() const;

  // The rows of cell texts of `t`; none when the page's work budget is spent.
  std::optional<TableRows> extract(const Table& t);

  bool limit_reached() const noexcept { return limit_.has_value(); }
  // The notice of the limit reached (page 0: the caller sets the page).
  std::optional<PageNotice> limit_notice() const;
  const std::vector<CharObj>& chars() const noexcept { return chars_; }
  const TableSettings& settings() const noexcept { return settings_; }

 private:
  TableFinder(std::vector<CharObj> chars, std::vector<EdgeObj> edges, const TableSettings& settings,
              const ArenaLookup& arena, const std::array<double, 4>& page_bbox);

  std::array<double, 4> page_bbox_;
  std::vector<CharObj> chars_;
  std::vector<EdgeObj> edges_;
  TableSettings settings_;
  const ArenaLookup* arena_;
  WorkBudget budget_;
  std::size_t padding_left_;
  std::optional<NoticeKind> limit_;
};

// The page's tables as rows of cell texts: find, drop the tables not
// strictly overlapping the page box when geom.force_crop is set, extract.
// Never fails; a page that reaches a work limit gets no tables and the
// limit's notice (page 0).
PageTables extract_tables_from_objects(std::vector<CharObj> chars, std::vector<EdgeObj> edges, const PageGeometry& geom,
                                       const TableSettings& settings, const ArenaLookup& arena);

// Instrumentation for tests: extract_words calls made by finders of the
// calling thread.
std::uint64_t& finder_word_extractions() noexcept;

}  // namespace marlven::table
