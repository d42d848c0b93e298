// Opening documents with their page index, and resolving every object of a
// document on one and on eight threads, over the largest corpus files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "document/document.hpp"
#include "support/corpus.hpp"

namespace {

using namespace marlven;

const char* const kFiles[] = {
    "cjk/jp-UniJIS-UCS2-H.pdf",
    "text/geotopo-117p-optimized.pdf",
    "text/riscv-privileged-asciidoctor-221p.pdf",
    "text/riscv-unpriv-spec-20190725-238p.pdf",
};

std::string corpus_path(std::size_t i) { return (marlven::testing::corpus_dir() / kFiles[i]).string(); }

void BM_OpenAndPageIndex(benchmark::State& state) {
  const std::string path = corpus_path(static_cast<std::size_t>(state.range(0)));
  const std::size_t capacity = state.range(1) != 0 ? kDefaultObjectCacheCapacity : 0;
  state.SetLabel(std::string(kFiles[state.range(0)]) + (capacity != 0 ? "" : " (no cache)"));
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("corpus file missing");
    return;
  }
  for (auto _ : state) {
    auto doc = PDFDocument::open_file(path, "", capacity);
    if (!doc) {
      state.SkipWithError("open failed");
      return;
    }
    benchmark::DoNotOptimize((*doc)->page_index().len());
  }
}
BENCHMARK(BM_OpenAndPageIndex)->ArgsProduct({{0, 1, 2, 3}, {1, 0}})->Unit(benchmark::kMillisecond);

// Threads started once and handed one job per iteration, so that starting
// threads is not counted as resolution time. The calling thread takes
// part as worker 0.
class Workers {
 public:
  explicit Workers(std::size_t count)
      : start_(static_cast<std::ptrdiff_t>(count)), done_(static_cast<std::ptrdiff_t>(count)) {
    for (std::size_t t = 1; t < count; ++t) {
      threads_.emplace_back([this, t] {
        while (true) {
          start_.arrive_and_wait();
          if (stop_) return;
          (*job_)(t);
          done_.arrive_and_wait();
        }
      });
    }
  }
  ~Workers() {
    stop_ = true;
    start_.arrive_and_wait();
    for (auto& th : threads_) th.join();
  }
  void run(const std::function<void(std::size_t)>& job) {
    job_ = &job;
    start_.arrive_and_wait();
    job(0);
    done_.arrive_and_wait();
  }

 private:
  std::barrier<> start_;
  std::barrier<> done_;
  const std::function<void(std::size_t)>* job_ = nullptr;
  bool stop_ = false;  // written before the start barrier that publishes it
  std::vector<std::thread> threads_;
};

// Each iteration opens `path` afresh (not timed), has `threads` workers
// resolve all its objects, dealt out in turn or (with `runs`) in one
// contiguous run per worker, and closes it (not timed). The number of
// objects; the state is skipped when the file does not open.
std::size_t resolve_all_objects(benchmark::State& state, const std::string& path, std::size_t capacity,
                                std::size_t threads, bool runs) {
  Workers workers(threads);
  std::size_t objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = PDFDocument::open_file(path, "", capacity);
    if (!doc) {
      state.SkipWithError("open failed");
      return objects;
    }
    const std::vector<std::uint32_t> ids = (*doc)->get_objids();
    objects = ids.size();
    const PDFDocument& d = **doc;
    const std::function<void(std::size_t)> job = [&](std::size_t t) {
      if (runs) {
        const std::size_t per = (ids.size() + threads - 1) / threads;
        const std::size_t end = std::min(ids.size(), (t + 1) * per);
        for (std::size_t i = t * per; i < end; ++i) benchmark::DoNotOptimize(d.getobj_shared(ids[i]));
      } else {
        for (std::size_t i = t; i < ids.size(); i += threads) benchmark::DoNotOptimize(d.getobj_shared(ids[i]));
      }
    };
    state.ResumeTiming();
    workers.run(job);
    state.PauseTiming();
    doc->reset();
    state.ResumeTiming();
  }
  return objects;
}

// Every object of a fresh document (cold caches; opening and closing the
// document are not timed). Arguments: file, threads, object cache on (1)
// or off (0), and how the objects are dealt out: in turn (0, so that all
// threads walk the file side by side) or in one contiguous run per thread
// (1, as when each thread works on its own pages).
void BM_ResolveAllObjects(benchmark::State& state) {
  const std::string path = corpus_path(static_cast<std::size_t>(state.range(0)));
  const auto threads = static_cast<std::size_t>(state.range(1));
  const std::size_t capacity = state.range(2) != 0 ? kDefaultObjectCacheCapacity : 0;
  const bool runs = state.range(3) != 0;
  state.SetLabel(std::string(kFiles[state.range(0)]) + (capacity != 0 ? "" : " (no cache)") + (runs ? " (runs)" : ""));
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("corpus file missing");
    return;
  }
  state.counters["objects"] = static_cast<double>(resolve_all_objects(state, path, capacity, threads, runs));
}
BENCHMARK(BM_ResolveAllObjects)
    ->ArgsProduct({{1, 2, 3}, {1, 8}, {1, 0}, {0, 1}})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// Every object of the file named by MARLVEN_BENCH_PDF (the document
// benchmark script passes it), on 1 and 8 threads dealt out in turn, the
// object cache on: the core's thread speed-up on any document.
void BM_ResolveGivenFile(benchmark::State& state) {
  const char* path = std::getenv("MARLVEN_BENCH_PDF");
  if (path == nullptr || !std::filesystem::exists(path)) {
    state.SkipWithError("MARLVEN_BENCH_PDF names no file");
    return;
  }
  resolve_all_objects(state, path, kDefaultObjectCacheCapacity, static_cast<std::size_t>(state.range(0)), false);
}
BENCHMARK(BM_ResolveGivenFile)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same workers on plain arithmetic of about the size of resolving one
// of the files above, sharing nothing: the speed-up the machine offers at
// the moment, to read the figures above against (on a busy machine it is
// well below the number of threads).
void BM_WorkersBaseline(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  constexpr std::uint64_t kSteps = 6'000'000;
  Workers workers(threads);
  const std::function<void(std::size_t)> job = [&](std::size_t) {
    std::uint64_t x = 1;
    for (std::uint64_t i = 0; i < kSteps / threads; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    benchmark::DoNotOptimize(x);
  };
  for (auto _ : state) workers.run(job);
}
BENCHMARK(BM_WorkersBaseline)->Arg(1)->Arg(8)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
