// The page stream against the batch map on the same threads: every page of
// a corpus text file laid out and analysed, once collected by position
// (map_positions, as batch text does) and once handed out in order by the
// stream. A stream's extra cost is its channel, reorder buffer and
// producer thread; the two should be within a few percent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "api/options.hpp"
#include "api/pool.hpp"
#include "api/process.hpp"
#include "api/stream.hpp"
#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "document/document.hpp"
#include "interp/resource_manager.hpp"
#include "model/limits.hpp"

using namespace marlven;

namespace {

std::vector<std::string> text_files() {
  std::vector<std::string> out;
  const std::filesystem::path dir = std::filesystem::path(MARLVEN_CORPUS_DIR) / "text";
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() == ".pdf") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

const std::vector<std::string>& files() {
  static const std::vector<std::string> f = text_files();
  return f;
}

PDFDocument::Ptr open_doc(benchmark::State& state) {
  if (static_cast<std::size_t>(state.range(0)) >= files().size()) {
    state.SkipWithError("corpus file missing");
    return nullptr;
  }
  const std::string& path = files()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::filesystem::path(path).filename().string());
  auto doc = PDFDocument::open_file(path, "", kDefaultObjectCacheCapacity);
  if (!doc) {
    state.SkipWithError("cannot open");
    return nullptr;
  }
  return std::move(*doc);
}

void BM_PagesBatchMap(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    PDFDocument::Ptr doc = open_doc(state);  // a fresh document: no warm caches
    state.ResumeTiming();
    if (!doc) return;
    const LAParams laparams;
    const PageOrder order = build_page_order(*doc, ExtractOptions{});
    auto pages = map_positions<LTPage>(
        default_thread_count(), order.size(), [] { return std::make_unique<PageArena>(); },
        [&](std::unique_ptr<PageArena>& arena, std::size_t pos) -> Result<LTPage> {
          auto page = doc->get_page_cached(order[pos]);
          if (!page) return fail(std::move(page.error()));
          arena->reset();
          PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
          PDFPageAggregator aggregator(laparams, static_cast<std::int32_t>(order[pos] + 1), *arena);
          return process_page(**page, aggregator, rsrcmgr, *doc);
        });
    benchmark::DoNotOptimize(pages);
  }
}

void BM_PagesStream(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    PDFDocument::Ptr doc = open_doc(state);
    state.ResumeTiming();
    if (!doc) return;
    auto stream = extract_pages_stream_from_doc(doc, ExtractOptions{});
    if (!stream) {
      state.SkipWithError("stream did not start");
      return;
    }
    std::vector<LTPage> pages;
    while (auto page = stream->next()) {
      if (*page) pages.push_back(std::move(**page));
    }
    benchmark::DoNotOptimize(pages);
  }
}

void file_args(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < files().size(); ++i) b->Arg(static_cast<std::int64_t>(i));
}

}  // namespace

BENCHMARK(BM_PagesBatchMap)->Apply(file_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PagesStream)->Apply(file_args)->Unit(benchmark::kMillisecond)->UseRealTime();
