/*
 * Times text reordering, the ordering of a flat group of boxes, and the layout analysis of
 * synthetic pages stage by stage. In the staged run, characters go into an arena, are grouped to
 * lines, then boxes, then a hierarchy, which is finally ordered and indexed; a stage takes the
 * result of the one before, so their order is fixed. Page shapes range from ordinary text to
 * geometry that strains the grouping, and counters report the time and search effort of the
 * stages.
 */
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "layout/analysis/grouping.hpp"
#include "layout/analysis/hierarchy.hpp"
#include "layout/analysis/pipeline.hpp"
#include "layout/layout.hpp"
#include "layout/layout_arena.hpp"
#include "layout/text_order.hpp"

using namespace marlven;

namespace {

// One line of text as line building leaves it, in three scripts: Latin
// (copied without ICU), Hebrew with digits (bidi) and Arabic presentation
// forms (bidi and NFKC).
std::string make_line(const char* word, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    out += word;
    // A number follows each fifth word, so a line of 12 words holds two.
    out += i % 5 == 4 ? " 2024 " : " ";
  }
  out += "\n";
  return out;
}

// The benchmark argument indexes this array, and the label in BM_ReorderTextForOutput is chosen by
// the same number, so the order of both must agree.
const char* kWords[] = {"reading", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xef\xba\x8d\xef\xba\x91"};

void BM_ReorderTextForOutput(benchmark::State& state) {
  const std::string line = make_line(kWords[state.range(0)], 12);
  for (auto _ : state) benchmark::DoNotOptimize(reorder_text_for_output(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
  state.SetLabel(state.range(0) == 0 ? "latin" : state.range(0) == 1 ? "hebrew" : "arabic forms");
}
BENCHMARK(BM_ReorderTextForOutput)->Arg(0)->Arg(1)->Arg(2);

// Ordering a flat group of 2,000 boxes (their keys computed once each).
void BM_GroupAnalyze(benchmark::State& state) {
  std::vector<TextGroupElement> elems;
  for (int i = 0; i < 2000; ++i) {
    LTTextBoxHorizontal b = LTTextBoxHorizontal::new_();
    // Box 1 is (37, 91, 87, 101). Both remainders return to their start after 500 boxes, so each
    // position occurs four times and the ordering also meets equal boxes.
    b.component = LTComponent((i * 37) % 500, (i * 91) % 700, (i * 37) % 500 + 50, (i * 91) % 700 + 10);
    elems.emplace_back(std::move(b));
  }
  LTTextGroup group(std::move(elems), false);
  const LAParams params;
  for (auto _ : state) {
    state.PauseTiming();
    // The group is analysed in place, so each pass needs its own unordered copy, made while the
    // clock is stopped.
    LTTextGroup g = group;
    state.ResumeTiming();
    g.analyze(params);
    benchmark::DoNotOptimize(g.elements.data());
  }
}
BENCHMARK(BM_GroupAnalyze);

}  // namespace

// ---------------------------------------------------------------- analysis stages

namespace {

// The values serve as benchmark arguments and as indexes into kShapeNames, so both lists must keep
// the same order.
enum Shape { kText, kScattered, kComb, kStacked, kDense };
const char* kShapeNames[] = {"text", "scattered", "comb", "stacked", "dense"};

// Callers vary only the rectangle, so differences between page shapes come from geometry alone.
LTChar bench_char(const Rect& r, bool space = false) {
  return LTChar::with_colors_matrix(r, space ? " " : "x", "F", 10, true, 5, MATRIX_IDENTITY, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt);
}

// Characters of one synthetic page, in drawing order.
std::vector<LTChar> make_page(Shape shape, int n) {
  std::vector<LTChar> out;
  out.reserve(n);
  std::mt19937 rng(42);
  for (int i = 0; i < n; ++i) {
    switch (shape) {
      case kText: {  // words of 5 in lines of 40 characters, two columns, paragraphs of 8 lines
        const int line = i / 40, col = line % 2, row = line / 2, k = i % 40;
        const double x = col * 300.0 + k * 6.0 + (k / 5) * 3.0, y = 100000 - row * 12.0 - (row / 8) * 20.0;
        out.push_back(bench_char({x, y, x + 6, y + 10}));
        break;
      }
      case kScattered: {  // words of 5, each far from the others: one box each
        const int w = i / 5, k = i % 5;
        const double x = (w % 50) * 60.0 + k * 6.0, y = (w / 50) * 30.0;
        out.push_back(bench_char({x, y, x + 6, y + 10}));
        break;
      }
      case kComb: {  // a row whose gaps grow by one unit: a box per character
        // The first characters span 0-10, 11-21 and 23-33, leaving gaps of 1 and 2. The 1.0 makes
        // the product a double; as an int it would overflow near 100,000 characters.
        const double x = i * 10.0 + i * (i + 1.0) / 2.0;
        out.push_back(bench_char({x, 0, x + 10, 10}));
        break;
      }
      case kStacked: {  // one-character lines on top of each other
        // Tops cycle through three heights 6 apart with characters 10 high, so neighbours overlap
        // by 4 and every third one coincides exactly.
        const double y = (i % 3) * 6.0;
        out.push_back(bench_char({0, y, 5, y + 10}));
        break;
      }
      case kDense: {  // boxes of random sizes piled into a small square
        const double x = rng() % 200, y = rng() % 200, s = 10 + rng() % 40;
        out.push_back(bench_char({x, y, x + s, y + s}));
        break;
      }
    }
  }
  return out;
}

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// One analysis with each stage timed: lines, boxes, hierarchy, order.
void BM_LayoutStages(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const std::vector<LTChar> chars = make_page(shape, n);
  const LAParams params;
  double t_lines = 0, t_boxes = 0, t_hier = 0, t_order = 0;
  std::size_t boxes_n = 0;
  GroupingStats gs;
  BoxSearchStats bs;
  for (auto _ : state) {
    state.PauseTiming();
    // The stages work on the arena, so it is refilled for each pass, outside the measured time.
    LayoutArena arena;
    for (const LTChar& c : chars) arena.push_char(c);
    state.ResumeTiming();
    auto t = Clock::now();
    const auto lines = group_objects_arena(params, arena);
    t_lines += ms_since(t);
    t = Clock::now();
    std::vector<LineId> text;
    for (LineId l : lines) {
      // Empty lines are dropped here, within the time charged to the box stage.
      if (!arena.line_is_empty(l)) text.push_back(l);
    }
    // Statistics start afresh in each pass, so the counters show the last one, while the stage
    // times are averaged over the passes.
    bs = BoxSearchStats{};
    std::vector<TextBoxType> boxes = arena.materialize_boxes(group_textlines_arena(params, arena, text, &bs));
    t_boxes += ms_since(t);
    // The count has to be read before the boxes are moved into the grouping call below.
    boxes_n = boxes.size();
    t = Clock::now();
    gs = GroupingStats{};
    std::vector<LTTextGroup> groups = group_textboxes_exact_owned(std::move(boxes), &gs);
    t_hier += ms_since(t);
    t = Clock::now();
    // One assigner runs over the groups of a page in turn, each after its own analysis.
    IndexAssigner assigner;
    std::size_t collected = 0;
    for (LTTextGroup& g : groups) {
      g.analyze(params);
      assigner.run(g);
      collected += g.collect_textboxes().size();
    }
    benchmark::DoNotOptimize(collected);
    t_order += ms_since(t);
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["boxes"] = static_cast<double>(boxes_n);
  state.counters["lines_ms"] = t_lines / it;
  state.counters["boxes_ms"] = t_boxes / it;
  state.counters["hier_ms"] = t_hier / it;
  state.counters["order_ms"] = t_order / it;
  // Milliseconds per pass become nanoseconds per character: 2 ms for 1,000 characters gives 2,000.
  state.counters["ns_per_char"] = (t_lines + t_boxes + t_hier + t_order) / it * 1e6 / n;
  state.counters["candidates"] = static_cast<double>(bs.candidates);
  // The lower bound of 1 avoids dividing by zero on a page without boxes.
  state.counters["push_per_box"] = static_cast<double>(gs.pushes) / std::max<std::size_t>(1, boxes_n);
  state.counters["peak_per_box"] = static_cast<double>(gs.peak_queue) / std::max<std::size_t>(1, boxes_n);
  state.counters["box_budget"] = bs.budget_hit ? 1 : 0;
  state.counters["group_budget"] = gs.budget_hit ? 1 : 0;
  state.SetLabel(kShapeNames[shape]);
}

}  // namespace

BENCHMARK(BM_LayoutStages)
    ->ArgsProduct({{kText, kScattered}, {1000, 10000, 100000}})
    ->ArgsProduct({{kComb, kStacked, kDense}, {1000, 10000}})
    ->Unit(benchmark::kMillisecond);
// Hostile pages at 100 k characters run into the budgets; once each.
BENCHMARK(BM_LayoutStages)
    ->ArgsProduct({{kComb, kStacked, kDense}, {100000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
