#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "utils/stepwise_sort.hpp"

using namespace marlven;

namespace {

// Values with many repeats, told apart by their position: a total order.
struct Keyed {
  int key;
  std::uint32_t at;
};
bool keyed_less(const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.at < b.at; }

std::vector<Keyed> keyed_values(std::mt19937& rng, std::size_t n) {
  std::vector<Keyed> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = {static_cast<int>(rng() % 7), static_cast<std::uint32_t>(i)};
  return v;
}

bool same_order(const std::vector<Keyed>& a, const std::vector<Keyed>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Keyed& x, const Keyed& y) { return x.key == y.key && x.at == y.at; });
}

}  // namespace

// Every size around the run length, one run or many, an odd number of runs
// or a last one short: the order std::sort gives.
TEST(StepwiseSort, GivesWhatOneSortGives) {
  std::mt19937 rng(3);
  for (const std::size_t step : {std::size_t{1}, std::size_t{4}, std::size_t{7}, kSortStepElements}) {
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, step - 1, step, step + 1, 3 * step, 5 * step + 3, std::size_t{1000}}) {
      std::vector<Keyed> v = keyed_values(rng, n);
      std::vector<Keyed> want = v;
      std::sort(want.begin(), want.end(), keyed_less);
      std::size_t asks = 0;
      EXPECT_TRUE(sort_in_steps(
          v, keyed_less, [&] { return ++asks, false; }, step));
      EXPECT_TRUE(same_order(v, want)) << "step " << step << " n " << n;
      // One ask a run, and one every `step` elements merged.
      if (n > 0) {
        EXPECT_GE(asks, (n + step - 1) / step) << step << " " << n;
      }
    }
  }
}

// A stop while the runs are sorted or while they are merged: false at once,
// every element still there.
TEST(StepwiseSort, StopsWhenAsked) {
  std::mt19937 rng(5);
  for (const std::size_t stop_at : {std::size_t{1}, std::size_t{3}, std::size_t{20}}) {
    std::vector<Keyed> v = keyed_values(rng, 100);
    std::size_t asks = 0;
    EXPECT_FALSE(sort_in_steps(
        v, keyed_less, [&] { return ++asks == stop_at; }, 10));
    EXPECT_EQ(asks, stop_at);
    std::vector<std::uint32_t> at;
    for (const Keyed& k : v) at.push_back(k.at);
    std::sort(at.begin(), at.end());
    for (std::uint32_t i = 0; i < at.size(); ++i) ASSERT_EQ(at[i], i);
  }
}
