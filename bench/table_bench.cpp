// The table finder by stage on generated pages: ruled grids of n x n cells
// (a character in each cell up to 10^4 characters) and, for the text
// strategy, rows of words. Each stage is timed on the output of the stage
// before it, built outside the timed loop; "points" is the intersection
// count, so time per point shows whether a stage grows faster than them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "layout/table/edges.hpp"
#include "layout/table/finder.hpp"
#include "layout/table/grid.hpp"
#include "layout/table/intersections.hpp"
#include "layout/table/text.hpp"
#include "model/limits.hpp"

using namespace marlven::table;
using marlven::kMaxTablePaddingBytes;
using marlven::kMaxTableSearchWork;

namespace {

// Texts by key, as a page arena resolves them.
struct BenchArena {
  std::vector<std::string> texts;
  // The key is an index into texts, and an unknown key yields an empty view. The view points into
  // the stored string, so the arena must outlive it and its texts must stay unchanged.
  std::string_view resolve(std::uint32_t key) const { return key < texts.size() ? texts[key] : std::string_view(); }
};

// The characters hold keys and not text, so they only make sense together with the arena of the
// same page.
struct GridPage {
  BenchArena arena;
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges;
  std::array<double, 4> page_bbox{};
};

constexpr double kCell = 12;
constexpr std::size_t kMaxChars = 10000;

// n x n ruled cells of kCell units; the first kMaxChars cells hold a digit
// each, row by row.
GridPage grid_page(int n) {
  GridPage p;
  const double side = n * kCell;
  p.page_bbox = {0, 0, side + 20, side + 20};
  // n cells need n + 1 lines in each direction: a grid of 10 has 11 of each, which meet in 121
  // points. Lines begin 10 units in from the page edge, hence the 20 added to the page size.
  for (int i = 0; i <= n; ++i) {
    const double at = 10 + i * kCell;
    p.edges.push_back(EdgeObj{at, at, 10, 10 + side, 0, side, Orientation::Vertical, edge_type::kLine});
    p.edges.push_back(EdgeObj{10, 10 + side, at, at, side, 0, Orientation::Horizontal, edge_type::kLine});
  }
  for (int d = 0; d < 10; ++d) p.arena.texts.push_back(std::string(1, char('0' + d)));
  // Widening n before multiplying keeps the cell count out of int arithmetic. With n = 300 the cap
  // of 10,000 fills 33 rows and the first 100 cells of the next.
  for (std::size_t k = 0; k < std::min<std::size_t>(kMaxChars, std::size_t(n) * n); ++k) {
    // For n = 10, character 12 sits in column 2, row 1, at x = 10 + 24 + 3 = 37 and top = 10 + 12
    // + 2 = 24. At 5 by 8 units it stays clear of the lines around its 12-unit cell.
    const double x = 10 + (k % n) * kCell + 3, top = 10 + (k / n) * kCell + 2;
    CharObj c;
    // Texts 0 to 9 were added in order, so the key equals the digit it shows.
    c.text = static_cast<std::uint32_t>(k % 10);
    c.x0 = x;
    c.x1 = x + 5;
    c.top = top;
    c.bottom = top + 8;
    c.doctop = top;
    c.width = 5;
    c.height = 8;
    c.size = 8;
    p.chars.push_back(c);
  }
  return p;
}

void set_points(benchmark::State& state, int n) {
  const double points = double(n + 1) * (n + 1);
  state.counters["points"] = points;
  // Rate and invert together turn points per second into seconds per point, which stays level
  // across grid sizes as long as a stage grows in step with the points.
  state.counters["per_point"] = benchmark::Counter(points * double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_TableGetEdges(benchmark::State& state) {
  const int n = int(state.range(0));
  GridPage p = grid_page(n);
  const auto lookup = ArenaLookup::of(p.arena);
  auto finder = TableFinder::from_objects(p.chars, p.edges, TableSettings{}, lookup, p.page_bbox);
  for (auto _ : state) benchmark::DoNotOptimize(finder.get_edges());
  set_points(state, n);
}

void BM_TableIntersections(benchmark::State& state) {
  const int n = int(state.range(0));
  GridPage p = grid_page(n);
  const auto lookup = ArenaLookup::of(p.arena);
  // Edges come from the finder, as they would in a full run; no characters are passed because the
  // ruled lines suffice.
  const auto edges = TableFinder::from_objects({}, p.edges, TableSettings{}, lookup, p.page_bbox).get_edges();
  for (auto _ : state) {
    // A new budget for each pass keeps work charged to earlier passes from cutting a later one
    // short.
    WorkBudget budget(kMaxTableSearchWork);
    benchmark::DoNotOptimize(edges_to_intersections(edges, 3, 3, budget));
  }
  set_points(state, n);
}

void BM_TableCells(benchmark::State& state) {
  const int n = int(state.range(0));
  GridPage p = grid_page(n);
  WorkBudget budget(kMaxTableSearchWork);
  // The generated edges are already whole lines, so they go straight in without passing through a
  // finder.
  const auto in = edges_to_intersections(p.edges, 3, 3, budget);
  for (auto _ : state) {
    WorkBudget b(kMaxTableSearchWork);
    benchmark::DoNotOptimize(intersections_to_cells(in, b));
  }
  set_points(state, n);
}

void BM_TableCellsToTables(benchmark::State& state) {
  const int n = int(state.range(0));
  GridPage p = grid_page(n);
  WorkBudget budget(kMaxTableSearchWork);
  // Both setup stages draw on one budget; they run once, before timing starts.
  const auto cells = *intersections_to_cells(edges_to_intersections(p.edges, 3, 3, budget), budget);
  for (auto _ : state) benchmark::DoNotOptimize(cells_to_tables(cells));
  set_points(state, n);
}

void BM_TableCellText(benchmark::State& state) {
  const int n = int(state.range(0));
  GridPage p = grid_page(n);
  const auto lookup = ArenaLookup::of(p.arena);
  WorkBudget budget(kMaxTableSearchWork);
  const auto tables = cells_to_tables(*intersections_to_cells(edges_to_intersections(p.edges, 3, 3, budget), budget));
  for (auto _ : state) {
    WorkBudget b(kMaxTableSearchWork);
    // One budget and one padding allowance cover the tables of a pass, and both are renewed for
    // the next.
    std::size_t padding = kMaxTablePaddingBytes;
    for (const Table& t : tables) {
      benchmark::DoNotOptimize(extract_table(t, p.chars, TextSettings{}, lookup, b, padding));
    }
  }
  set_points(state, n);
}

// The whole page: finder, tables, cell text.
void BM_TableWholePage(benchmark::State& state) {
  const int n = int(state.range(0));
  GridPage p = grid_page(n);
  const auto lookup = ArenaLookup::of(p.arena);
  const PageGeometry geom{p.page_bbox, p.page_bbox, 0, false};
  for (auto _ : state) {
    // The call takes its input by move, so each pass hands over copies; making them is part of the
    // measured time.
    auto chars = p.chars;
    auto edges = p.edges;
    benchmark::DoNotOptimize(
        extract_tables_from_objects(std::move(chars), std::move(edges), geom, TableSettings{}, lookup));
  }
  set_points(state, n);
}

// The text begins with Arg and not with an arrow, so it has to follow one where it is used. The
// three sizes give 121, 10,201 and 90,601 points.
#define TABLE_GRIDS Arg(10)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_TableGetEdges)->TABLE_GRIDS;
BENCHMARK(BM_TableIntersections)->TABLE_GRIDS;
BENCHMARK(BM_TableCells)->TABLE_GRIDS;
BENCHMARK(BM_TableCellsToTables)->TABLE_GRIDS;
BENCHMARK(BM_TableCellText)->TABLE_GRIDS;
BENCHMARK(BM_TableWholePage)->TABLE_GRIDS;

// Text strategy: 250 rows of 20 words (5,000 words) in aligned columns.
GridPage word_page() {
  GridPage p;
  p.page_bbox = {0, 0, 2000, 4000};
  p.arena.texts = {"a", "b", "c", "d"};
  for (int row = 0; row < 250; ++row) {
    for (int col = 0; col < 20; ++col) {
      for (int k = 0; k < 4; ++k) {
        CharObj c;
        c.text = static_cast<std::uint32_t>(k);
        // Letters of a word touch, each starting where the last one ended. A word is 24 units wide
        // in a column step of 90, so the 66 left over clearly part it from the next.
        c.x0 = 20 + col * 90 + k * 6;
        c.x1 = c.x0 + 6;
        c.top = 20 + row * 14;
        c.bottom = c.top + 10;
        c.doctop = c.top;
        c.width = 6;
        c.height = 10;
        c.size = 10;
        p.chars.push_back(c);
      }
    }
  }
  return p;
}

void BM_TableTextWords(benchmark::State& state) {
  GridPage p = word_page();
  const auto lookup = ArenaLookup::of(p.arena);
  for (auto _ : state) benchmark::DoNotOptimize(extract_words(p.chars, TextSettings{}, lookup));
  state.counters["words"] = 5000;
}

void BM_TableTextEdges(benchmark::State& state) {
  GridPage p = word_page();
  const auto lookup = ArenaLookup::of(p.arena);
  const auto words = extract_words(p.chars, TextSettings{}, lookup);
  for (auto _ : state) {
    // The two directions are timed as one, since a page read by the text strategy needs both.
    benchmark::DoNotOptimize(words_to_edges_v(words, 3));
    benchmark::DoNotOptimize(words_to_edges_h(words, 1));
  }
  state.counters["words"] = double(words.size());
}

void BM_TableTextWholePage(benchmark::State& state) {
  GridPage p = word_page();
  const auto lookup = ArenaLookup::of(p.arena);
  TableSettings s;
  // With both directions taken from text, no ruled lines are needed and the edge list passed below
  // is empty.
  s.vertical_strategy = s.horizontal_strategy = "text";
  const PageGeometry geom{p.page_bbox, p.page_bbox, 0, false};
  for (auto _ : state) {
    auto chars = p.chars;
    benchmark::DoNotOptimize(extract_tables_from_objects(std::move(chars), {}, geom, s, lookup));
  }
  state.counters["words"] = 5000;
}

BENCHMARK(BM_TableTextWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableTextEdges)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableTextWholePage)->Unit(benchmark::kMillisecond);

}  // namespace
