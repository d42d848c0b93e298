/*
 * Measures a spatial index of boxes: filling it in bulk or one element at a time, and querying it
 * by rectangle. The query benchmarks take a flag that selects how the index was filled, and so
 * which of its trees answers. Boxes and queries come from separate fixed seeds, so both variants
 * face the same data and the same searches.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "utils/plane.hpp"

using namespace marlven;

namespace {

constexpr std::size_t kBoxes = 100'000;

// Text-like boxes scattered over a 2000 x 2000 area.
std::vector<PlaneElem> make_elems(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> pos(0, 2000), w(1, 30), h(5, 12);
  std::vector<PlaneElem> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Positions cover the area but sizes are added on top, so a box can reach x = 2030 or y =
    // 2012. The braces below evaluate left to right, so the width is drawn before the height.
    double x = pos(rng), y = pos(rng);
    out.push_back({{x, y, x + w(rng), y + h(rng)}, i});
  }
  return out;
}

std::vector<Rect> make_queries(std::size_t n, double size) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> pos(0, 2000);
  std::vector<Rect> out;
  for (std::size_t i = 0; i < n; ++i) {
    // Corners fall anywhere in the area, so queries near the far edges reach past it and meet
    // fewer boxes.
    double x = pos(rng), y = pos(rng);
    out.push_back({x, y, x + size, y + size});
  }
  return out;
}

Plane<PlaneElem> loaded(bool dynamic) {
  Plane<PlaneElem> p;
  auto elems = make_elems(kBoxes, 1);
  // Adding one by one fills the dynamic tree, and the bulk call fills the static one.
  if (dynamic) {
    for (auto& e : elems) p.add(e);
  } else {
    p.extend(std::move(elems));
  }
  return p;
}

void BM_PlaneExtend(benchmark::State& state) {
  const auto elems = make_elems(kBoxes, 1);
  for (auto _ : state) {
    Plane<PlaneElem> p;
    // The elements are needed again in the next pass, so they are passed without the move used in
    // loaded().
    p.extend(elems);
    benchmark::DoNotOptimize(p.static_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBoxes));
}
BENCHMARK(BM_PlaneExtend)->Unit(benchmark::kMillisecond);

void BM_PlaneAdd(benchmark::State& state) {
  const auto elems = make_elems(kBoxes, 1);
  for (auto _ : state) {
    Plane<PlaneElem> p;
    for (const auto& e : elems) p.add(e);
    benchmark::DoNotOptimize(p.alive_count());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBoxes));
}
BENCHMARK(BM_PlaneAdd)->Unit(benchmark::kMillisecond);

// Arg 0: static tree, 1: dynamic tree. Query side 50.
void BM_PlaneFind(benchmark::State& state) {
  const auto p = loaded(state.range(0) != 0);
  const auto queries = make_queries(1024, 50);
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    // The mask cycles through the queries and works because 1,024 is a power of two; another count
    // needs another mask.
    auto r = p.find(queries[i++ & 1023]);
    // Away from the edges about 96 boxes overlap a query: 0.025 boxes per square unit times (50 +
    // 15.5) by (50 + 8.5), the query enlarged by the mean box size.
    found += r.size();
    benchmark::DoNotOptimize(r.data());
  }
  state.counters["hits/query"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PlaneFind)->Arg(0)->Arg(1);

// Arg 0: static tree, 1: dynamic tree. The predicate accepts the first
// candidate (early stop) ...
void BM_PlaneAnyFirstHit(benchmark::State& state) {
  const auto p = loaded(state.range(0) != 0);
  const auto queries = make_queries(1024, 50);
  std::size_t i = 0;
  for (auto _ : state) {
    bool hit = p.any_with_indices(queries[i++ & 1023], [](std::size_t, const PlaneElem&) { return true; });
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_PlaneAnyFirstHit)->Arg(0)->Arg(1);

// ... or rejects everything (the whole candidate set is walked).
void BM_PlaneAnyNoHit(benchmark::State& state) {
  const auto p = loaded(state.range(0) != 0);
  const auto queries = make_queries(1024, 50);
  std::size_t i = 0;
  for (auto _ : state) {
    bool hit = p.any_with_indices(queries[i++ & 1023], [](std::size_t, const PlaneElem&) { return false; });
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_PlaneAnyNoHit)->Arg(0)->Arg(1);

// Large queries (a quarter of the area, ~25 000 candidates): the early stop
// is what keeps the first-hit case cheap.
void BM_PlaneAnyLargeQuery(benchmark::State& state) {
  const auto p = loaded(state.range(0) != 0);
  const auto queries = make_queries(1024, 1000);
  std::size_t i = 0;
  for (auto _ : state) {
    bool hit = p.any_with_indices(queries[i++ & 1023], [](std::size_t, const PlaneElem&) { return true; });
    benchmark::DoNotOptimize(hit);
  }
}
BENCHMARK(BM_PlaneAnyLargeQuery)->Arg(0)->Arg(1);

}  // namespace
