// Recording a synthetic page through the page devices, materialising it and
// resetting the arena. The page: 10,000 glyphs of a simple font in 500
// strings, three colours and marked content every 20 strings, 2,000 paths
// (lines, rectangles, curves) and 100 figures.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "device/table_collector.hpp"
#include "font/pdffont.hpp"
#include "layout/materialize.hpp"

using namespace marlven;

// Heap allocations made on this thread while counting is on (materialisation
// allocations per character). The replacement pair below is malloc/free
// underneath, which GCC cannot see through when it inlines the library's
// deallocations into this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
namespace {
thread_local bool g_counting = false;
thread_local std::size_t g_allocs = 0;
}  // namespace

void* operator new(std::size_t n) {
  if (g_counting) ++g_allocs;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kStrings = 500;
constexpr int kGlyphsPerString = 20;
constexpr int kGlyphs = kStrings * kGlyphsPerString;
constexpr int kPaths = 2000;
constexpr int kFigures = 100;

struct Page {
  std::shared_ptr<const PDFCIDFont> font;
  std::vector<std::vector<PDFTextSeqItem>> strings;
  std::vector<std::vector<PathSegment>> paths;
  PDFGraphicState colours[3];

  Page() {
    PdfDict d;
    d.set("BaseFont", PDFObject::name("ABCDEF+BenchmarkSerif-Regular"));
    d.set("FirstChar", PDFObject(32));
    PdfArray widths;
    for (int i = 32; i < 127; ++i) widths.push_back(PDFObject(400 + i));
    d.set("Widths", PDFObject(std::move(widths)));
    font = PDFCIDFont::create(d);
    for (int s = 0; s < kStrings; ++s) {
      Bytes b;
      for (int g = 0; g < kGlyphsPerString; ++g) b.push_back(static_cast<std::uint8_t>('a' + (s + g) % 26));
      b[5] = ' ';
      strings.push_back({TextSeqBytes{std::move(b)}, TextSeqNumber{-120}});
    }
    for (int p = 0; p < kPaths; ++p) {
      const double x = p % 100, y = p / 100.0;
      if (p % 3 == 0)
        paths.push_back({PathMoveTo{x, y}, PathLineTo{x + 5, y}});
      else if (p % 3 == 1)
        paths.push_back(
            {PathMoveTo{x, y}, PathLineTo{x + 5, y}, PathLineTo{x + 5, y + 5}, PathLineTo{x, y + 5}, PathClose{}});
      else
        paths.push_back({PathMoveTo{x, y}, PathCurveTo{x + 1, y + 2, x + 3, y + 2, x + 4, y}});
    }
    colours[0].ncolor = Color::gray(0);
    colours[1].ncolor = Color::rgb(0.8, 0.1, 0.1);
    colours[2].ncolor = Color::cmyk(0, 0, 0, 0.5);
    colours[2].ncs = PDFColorSpace{"DeviceCMYK", 4};
  }

  // Records the whole page into `dev`.
  template <class Device>
  void draw(Device& dev) const {
    dev.begin_page(0, Rect{0, 0, 612, 792}, MATRIX_IDENTITY);
    PDFTextState ts;
    ts.font = font.get();
    ts.fontsize = 10;
    PDFStackDict props{{"MCID", PDFStackValue::integer(0)}};
    for (int s = 0; s < kStrings; ++s) {
      if (s % 20 == 0) {
        if (s) dev.end_tag();
        props["MCID"] = PDFStackValue::integer(s / 20);
        dev.begin_tag(PSLiteral("P"), &props);
      }
      ts.matrix = Matrix{1, 0, 0, 1, 36, 760.0 - s};
      ts.linematrix = {0, 0};
      dev.render_string(ts, strings[s], PDFColorSpace{}, colours[(s / 7) % 3]);
    }
    dev.end_tag();
    for (int p = 0; p < kPaths; ++p) dev.paint_path(colours[p % 3], true, p % 2 == 0, false, paths[p]);
    for (int f = 0; f < kFigures; ++f) {
      dev.begin_figure("Fm", Rect{0, 0, 10, 10}, Matrix{1, 0, 0, 1, f * 5.0, 0});
      dev.paint_path(colours[0], true, false, false, paths[f]);
      dev.end_figure("Fm");
    }
    dev.end_page(0);
  }
};

// Run time per unit, for `units` units over all iterations (printed in
// seconds: 80n is 80 ns).
benchmark::Counter per_unit(double units) {
  return benchmark::Counter(units, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const Page& page() {
  static const Page p;
  return p;
}

// Placement and recording of the glyphs alone (the strings of the page).
void BM_PlaceAndRecordGlyphs(benchmark::State& state) {
  const Page& p = page();
  PageArena arena;
  PDFGraphicState gs[3] = {p.colours[0], p.colours[1], p.colours[2]};
  for (auto _ : state) {
    arena.reset();
    PDFTableCollector dev(std::nullopt, 1, arena);
    dev.begin_page(0, Rect{0, 0, 612, 792}, MATRIX_IDENTITY);
    PDFTextState ts;
    ts.font = p.font.get();
    ts.fontsize = 10;
    PDFStackDict props{{"MCID", PDFStackValue::integer(0)}};
    for (int s = 0; s < kStrings; ++s) {
      if (s % 20 == 0) {
        if (s) dev.analyzer().end_tag();
        dev.analyzer().begin_tag("P", &props);
      }
      ts.linematrix = {0, 0};
      dev.render_string(ts, p.strings[s], PDFColorSpace{}, gs[(s / 7) % 3]);
    }
    dev.end_page(0);
    benchmark::DoNotOptimize(dev.take_result());
  }
  state.counters["per_glyph"] = per_unit(static_cast<double>(state.iterations()) * kGlyphs);
}
BENCHMARK(BM_PlaceAndRecordGlyphs)->Unit(benchmark::kMicrosecond);

// The whole page recorded by the table collector.
void BM_RecordPage(benchmark::State& state) {
  const Page& p = page();
  PageArena arena;
  for (auto _ : state) {
    arena.reset();
    PDFTableCollector dev(std::nullopt, 1, arena);
    p.draw(dev);
    benchmark::DoNotOptimize(dev.take_result());
  }
}
BENCHMARK(BM_RecordPage)->Unit(benchmark::kMicrosecond);

// Materialising the recorded page into an LTPage; counts heap allocations.
void BM_Materialize(benchmark::State& state) {
  const Page& p = page();
  PageArena arena;
  PDFTableCollector dev(std::nullopt, 1, arena);
  p.draw(dev);
  const ArenaPage recorded = *dev.take_result();
  std::size_t allocs = 0;
  for (auto _ : state) {
    g_allocs = 0;
    g_counting = true;
    LTPage lt = materialize(recorded, arena);
    g_counting = false;
    allocs = g_allocs;
    benchmark::DoNotOptimize(lt);
  }
  state.counters["items"] = static_cast<double>(recorded.items.size());
  state.counters["allocs_per_item"] = static_cast<double>(allocs) / static_cast<double>(recorded.items.size());
  state.counters["per_item"] =
      per_unit(static_cast<double>(state.iterations()) * static_cast<double>(recorded.items.size()));
}
BENCHMARK(BM_Materialize)->Unit(benchmark::kMicrosecond);

// Materialising characters alone: allocations and time per character.
void BM_MaterializeChars(benchmark::State& state) {
  const Page& p = page();
  PageArena arena;
  PDFTableCollector dev(std::nullopt, 1, arena);
  dev.begin_page(0, Rect{0, 0, 612, 792}, MATRIX_IDENTITY);
  PDFTextState ts;
  ts.font = p.font.get();
  ts.fontsize = 10;
  for (int s = 0; s < kStrings; ++s) dev.render_string(ts, p.strings[s], PDFColorSpace{}, p.colours[s % 3]);
  dev.end_page(0);
  const ArenaPage recorded = *dev.take_result();
  std::size_t allocs = 0;
  for (auto _ : state) {
    g_allocs = 0;
    g_counting = true;
    LTPage lt = materialize(recorded, arena);
    g_counting = false;
    allocs = g_allocs;
    benchmark::DoNotOptimize(lt);
  }
  const double n = static_cast<double>(recorded.items.size());
  state.counters["allocs_per_char"] = static_cast<double>(allocs) / n;
  state.counters["per_char"] = per_unit(static_cast<double>(state.iterations()) * n);
}
BENCHMARK(BM_MaterializeChars)->Unit(benchmark::kMicrosecond);

// Reset after a page of range(0) glyphs with as many distinct strings and
// colours: the time must not grow with the page.
void BM_Reset(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  PageArena arena;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < n; ++i) {
      arena.intern(std::to_string(i));
      arena.intern_color(std::vector<double>{static_cast<double>(i)});
      arena.context().bump().allocate(160, 8);
    }
    state.ResumeTiming();
    arena.reset();
  }
}
BENCHMARK(BM_Reset)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(30)->Unit(benchmark::kMicrosecond);

}  // namespace
