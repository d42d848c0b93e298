// Cells from intersection points, tables from cells, and the two views of a
// table: its box and its rows; and Table::extract, which gives every cell
// its characters and text.
//
// The cell search finds, for each point P in point order, the nearest
// bottom B (smallest y) below P on one of its vertical edges that closes a
// cell, and for it the nearest right side R: the corner (R.x, B.y) must be a
// point joined to R by a vertical edge and to B by a horizontal one. The
// candidates are enumerated lazily in that order (a merge of the per-edge
// point lists), and for each B the shorter of B's row right of P and P's
// right candidates is walked, so a point costs what it takes to reach its
// first closing cell, not the product of its candidates. Every step is
// charged to the page's work budget.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "layout/table/intersections.hpp"
#include "layout/table/lookup.hpp"
#include "layout/table/types.hpp"

namespace marlven::table {

// One row of a table: per column position (ascending x0) the cell starting
// exactly there, or none.
struct CellGroup {
  std::vector<std::optional<BBox>> cells;
};

struct Table {
  std::vector<BBox> cells;  // at least two, in grouping order

  // The box enclosing the cells (NaN coordinates ignored).
  BBox bbox() const noexcept;
  // Rows top to bottom; each has one slot per distinct cell x0.
  std::vector<CellGroup> rows() const;
  // The texts of the rows' cells from `chars`: none for an absent slot, ""
  // for a cell without characters. Each character goes to every cell whose
  // half-open box holds its centre (NaN centres go to none).
  TableRows extract(std::span<const CharObj> chars, const TextSettings& settings, const ArenaLookup& arena) const;
};

// The rows of `t`, or none when their slots would pass the work budget.
std::optional<std::vector<CellGroup>> table_rows(const Table& t, WorkBudget& budget);

// Table::extract charged to the page's budgets: none once `budget` is spent;
// padding of layout and transposed text is charged to `padding_left` bytes
// (past it, cells are written without padding).
std::optional<TableRows> extract_table(const Table& t, std::span<const CharObj> chars, const TextSettings& settings,
                                       const ArenaLookup& arena, WorkBudget& budget, std::size_t& padding_left);

// The cells of the intersections, in the order of their top-left points;
// none when the budget was spent.
std::optional<std::vector<BBox>> intersections_to_cells(const Intersections& in, WorkBudget& budget);

// Cells grouped by shared corners into tables of at least two cells, ordered
// by the top, then x0, of each group's top-left-most cell; none when the
// search was stopped (its call cancelled) on the way.
std::optional<std::vector<Table>> cells_to_tables(std::vector<BBox> cells, WorkBudget& budget);

}  // namespace marlven::table
