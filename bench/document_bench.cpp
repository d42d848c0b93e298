// Opening documents with their page index, and resolving every object of a
// document on one and on eight threads, over the largest corpus files.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "document/document.hpp"

namespace {

using namespace marlven;

const char* const kFiles[] = {
    "cjk/jp-UniJIS-UCS2-H.pdf",
    "text/geotopo-117p-optimized.pdf",
    "text/riscv-privileged-asciidoctor-221p.pdf",
    "text/riscv-unpriv-spec-20190725-238p.pdf",
};

std::string corpus_path(std::size_t i) {
  const char* env = std::getenv("MARLVEN_CORPUS_DIR");
  return (std::filesystem::path(env ? env : MARLVEN_CORPUS_DIR) / kFiles[i]).string();
}

void BM_OpenAndPageIndex(benchmark::State& state) {
  const std::string path = corpus_path(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(kFiles[state.range(0)]);
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("corpus file missing");
    return;
  }
  for (auto _ : state) {
    auto doc = PDFDocument::open_file(path, "", kDefaultObjectCacheCapacity);
    if (!doc) {
      state.SkipWithError("open failed");
      return;
    }
    benchmark::DoNotOptimize((*doc)->page_index().len());
  }
}
BENCHMARK(BM_OpenAndPageIndex)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A fresh document per iteration (cold caches); the objects are dealt out
// to the threads in turn. Arguments: file, threads, object cache on (1) or
// off (0).
void BM_ResolveAllObjects(benchmark::State& state) {
  const std::string path = corpus_path(static_cast<std::size_t>(state.range(0)));
  const auto threads = static_cast<std::size_t>(state.range(1));
  const std::size_t capacity = state.range(2) != 0 ? kDefaultObjectCacheCapacity : 0;
  state.SetLabel(std::string(kFiles[state.range(0)]) + (capacity != 0 ? "" : " (no cache)"));
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("corpus file missing");
    return;
  }
  std::size_t objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = PDFDocument::open_file(path, "", capacity);
    if (!doc) {
      state.SkipWithError("open failed");
      return;
    }
    const std::vector<std::uint32_t> ids = (*doc)->get_objids();
    objects = ids.size();
    state.ResumeTiming();
    auto work = [&](std::size_t first) {
      for (std::size_t i = first; i < ids.size(); i += threads) benchmark::DoNotOptimize((*doc)->getobj_shared(ids[i]));
    };
    if (threads == 1) {
      work(0);
    } else {
      std::vector<std::thread> pool;
      for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work, t);
      for (auto& th : pool) th.join();
    }
  }
  state.counters["objects"] = static_cast<double>(objects);
}
BENCHMARK(BM_ResolveAllObjects)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 8}, {1, 0}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
