#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "layout/layout.hpp"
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
    out += i % 5 == 4 ? " 2024 " : " ";
  }
  out += "\n";
  return out;
}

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
    b.component = LTComponent((i * 37) % 500, (i * 91) % 700, (i * 37) % 500 + 50, (i * 91) % 700 + 10);
    elems.emplace_back(std::move(b));
  }
  LTTextGroup group(std::move(elems), false);
  const LAParams params;
  for (auto _ : state) {
    state.PauseTiming();
    LTTextGroup g = group;
    state.ResumeTiming();
    g.analyze(params);
    benchmark::DoNotOptimize(g.elements.data());
  }
}
BENCHMARK(BM_GroupAnalyze);

}  // namespace
