/*
 * Checks a sequence of doubles that holds up to kInline values in place and spills longer ones to
 * the heap. One test pushes each length through construction, copy, move and assignment in a
 * chain, each step starting from the previous result, so an early loss shows up in later checks
 * too. The other runs a table of pairs through operator== in both directions.
 */
#include "layout/color_components.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace marlven {
namespace {

std::vector<double> values_of(const ColorComponents& c) { return {c.begin(), c.end()}; }

// Every length from none to past the inline capacity, through each way of
// building, copying and moving: the components come out as they went in.
TEST(ColorComponents, KeepsEveryComponentInlineOrSpilled) {
  for (std::size_t n = 0; n <= ColorComponents::kInline + 3; ++n) {
    SCOPED_TRACE(n);
    std::vector<double> v;
    // Multiples of 0.125 are exact in binary and differ from each other, so a lost or swapped
    // element fails the exact comparison.
    for (std::size_t i = 0; i < n; ++i) v.push_back(0.125 * static_cast<double>(i + 1));
    const ColorComponents from_span{std::span<const double>(v)};
    const ColorComponents from_iters(v.begin(), v.end());
    EXPECT_EQ(values_of(from_span), v);
    EXPECT_EQ(values_of(from_iters), v);
    EXPECT_EQ(from_span.size(), n);
    EXPECT_EQ(from_span.empty(), n == 0);
    // Spilled storage must be sized exactly: one element past kInline reports (kInline + 1) *
    // sizeof(double), with no spare capacity.
    EXPECT_EQ(from_span.heap_bytes(), n > ColorComponents::kInline ? n * sizeof(double) : 0u);

    ColorComponents copy(from_span);
    EXPECT_EQ(copy, from_span);
    // Holds for n == 0 as well, so two empty objects may not both return null.
    EXPECT_NE(copy.data(), from_span.data());
    ColorComponents moved(std::move(copy));
    EXPECT_EQ(values_of(moved), v);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty, as a vector's

    ColorComponents assigned{9.0};
    assigned = moved;
    EXPECT_EQ(values_of(assigned), v);
    ColorComponents move_assigned{1.0, 2.0, 3.0, 4.0, 5.0};
    move_assigned = std::move(assigned);
    EXPECT_EQ(values_of(move_assigned), v);
    const ColorComponents& same = move_assigned;
    move_assigned = same;  // self-assignment keeps the value
    EXPECT_EQ(values_of(move_assigned), v);
    if (n > 0) {
      EXPECT_EQ(move_assigned[n - 1], v[n - 1]);
    }
  }
}

TEST(ColorComponents, EqualityIsElementwise) {
  struct Case {
    ColorComponents a, b;
    bool equal;
  };
  // NaN differs from itself and 0.0 equals -0.0, so comparing bytes would fail both cases.
  const double nan = std::nan("");
  const Case cases[] = {
      {{}, {}, true},
      {{0.5}, {0.5}, true},
      {{0.5}, {0.5, 0.0}, false},
      {{0, 0, 0}, {0, 0, 1}, false},
      {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, true},
      {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 7}, false},
      {{nan}, {nan}, false},
      {{0.0}, {-0.0}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.size() << " vs " << c.b.size();
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

}  // namespace
}  // namespace marlven
