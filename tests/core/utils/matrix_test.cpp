#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "utils/matrix.hpp"

using namespace marlven;

TEST(Matrix, Composition) {
  struct Case {
    Matrix m1, m0, out;
  } cases[] = {
      {{2, 0, 0, 2, 0, 0}, {1, 0, 0, 1, 10, 20}, {2, 0, 0, 2, 10, 20}},
      {{2, 0, 0, 2, 0, 0}, {1, 0, 0, 1, 5, 7}, {2, 0, 0, 2, 5, 7}},
      // m1 first: translate then scale, so the translation is scaled too.
      {{1, 0, 0, 1, 5, 7}, {2, 0, 0, 3, 1, 1}, {2, 0, 0, 3, 11, 22}},
      {{0, 1, -1, 0, 0, 0}, {0, 1, -1, 0, 0, 0}, {-1, 0, 0, -1, 0, 0}},
      {MATRIX_IDENTITY, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) EXPECT_EQ(mult_matrix(c.m1, c.m0), c.out);
}

TEST(Matrix, SumsOfProductsUseOneFusedStep) {
  // x*x - y*y with x*x not representable: a fused step keeps the low bits of
  // the first product, a plain evaluation loses them.
  const double x = 1 + std::ldexp(1.0, -30);
  const double exact = std::fma(x, x, -(x * x));  // 2^-60, the rounding error of x*x
  ASSERT_NE(exact, 0.0);
  Matrix m{x, 0, -(x * x), 0, 0, 0};
  Point p = apply_matrix_pt(m, {x, 1});
  EXPECT_EQ(p.x, exact);
  Matrix t = translate_matrix({x, 0, -(x * x), 0, 0, 0}, {x, 1});
  EXPECT_EQ(t.e, exact);
  Matrix r = mult_matrix({x, 0, 0, 0, 0, 0}, {x, 0, -(x * x), 0, 0, 0});
  EXPECT_EQ(r.a, std::fma(x, x, 0.0));
  Matrix s = mult_matrix({0, 0, 0, 0, x, 1}, {x, 0, -(x * x), 0, 0, 0});
  EXPECT_EQ(s.e, exact);
}

TEST(Matrix, PointsAndRects) {
  EXPECT_EQ(apply_matrix_pt({2, 0, 0, 3, 1, 1}, {5, 7}), (Point{11, 22}));
  EXPECT_EQ(translate_matrix({2, 0, 0, 3, 1, 1}, {5, 7}), (Matrix{2, 0, 0, 3, 11, 22}));
  struct Case {
    Matrix m;
    Rect r, out;
  } cases[] = {
      {{0, 1, -1, 0, 0, 0}, {0, 0, 10, 20}, {-20, 0, 0, 10}},
      {{1, 0, 0, -1, 0, 100}, {0, 10, 5, 20}, {0, 80, 5, 90}},
      {MATRIX_IDENTITY, {3, 4, 1, 2}, {1, 2, 3, 4}},  // swapped corners come out ordered
  };
  for (const auto& c : cases) EXPECT_EQ(apply_matrix_rect(c.m, c.r), c.out);
}

TEST(Matrix, GetBound) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Point> pts{{3, -1}, {-2, 5}, {0, 0}};
  EXPECT_EQ(get_bound(pts), (Rect{-2, -1, 3, 5}));
  EXPECT_EQ(get_bound({}), (Rect{inf, inf, -inf, -inf}));
  std::vector<Point> with_nan{{std::nan(""), 1}, {2, std::nan("")}};
  EXPECT_EQ(get_bound(with_nan), (Rect{2, 1, 2, 1}));
}

// Bounds take the smaller (larger) coordinate, the point's on a tie, and a
// NaN gives way to a number: the C library's fmin and fmax on x86-64, whose
// results the recorded boxes have always had.
TEST(Matrix, BoundsOfSpecialValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double values[] = {-inf, -1.0, -0.0, 0.0, 2.5, inf, nan};
  auto same = [](double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
  };
  for (double start : values) {
    for (double v : values) {
      const Point p{v, v};
      const Rect r = bound_from(std::span<const Point>(&p, 1), Rect{start, start, start, start});
      double lo = std::fmin(start, v), hi = std::fmax(start, v);
      if (start == v) lo = hi = v;  // a tie (also -0 against +0) keeps the point's value
      EXPECT_TRUE(same(r.x0, lo) && same(r.y0, lo)) << start << " " << v << " min " << r.x0;
      EXPECT_TRUE(same(r.x1, hi) && same(r.y1, hi)) << start << " " << v << " max " << r.x1;
    }
  }
}

// A box maps to the bound of its four mapped corners, bit for bit: every
// NaN, infinity and zero sign of the matrix and the box, through the
// shortcut for unrotated matrices (b and c zeros) and the full way alike.
TEST(Matrix, RectsMapAsTheirCorners) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto corners_bound = [](const Matrix& m, const Rect& r) {
    const Point pts[4] = {apply_matrix_pt(m, {r.x0, r.y0}), apply_matrix_pt(m, {r.x1, r.y0}),
                          apply_matrix_pt(m, {r.x1, r.y1}), apply_matrix_pt(m, {r.x0, r.y1})};
    return get_bound(pts);
  };
  const auto bits = [](const Rect& r) {
    return std::array<std::uint64_t, 4>{std::bit_cast<std::uint64_t>(r.x0), std::bit_cast<std::uint64_t>(r.y0),
                                        std::bit_cast<std::uint64_t>(r.x1), std::bit_cast<std::uint64_t>(r.y1)};
  };
  std::size_t failures = 0;
  const auto check = [&](const Matrix& m, const Rect& r) {
    if (bits(apply_matrix_rect(m, r)) == bits(corners_bound(m, r))) return;
    if (++failures <= 10)
      ADD_FAILURE() << "m=(" << m.a << " " << m.b << " " << m.c << " " << m.d << " " << m.e << " " << m.f << ") r=("
                    << r.x0 << " " << r.y0 << " " << r.x1 << " " << r.y1 << ")";
  };
  // Every combination of a few special values for the scales, translation
  // and box, with b and c zeros of each sign (and, for the full way, not).
  const double few[] = {-0.0, 0.0, 1.5, inf, nan};
  const double off_diagonal[] = {0.0, -0.0, 2.0, nan};
  for (double b : off_diagonal)
    for (double c : off_diagonal)
      for (double a : few)
        for (double d : few)
          for (double e : few)
            for (double f : few)
              for (double x0 : few)
                for (double y0 : few)
                  for (double x1 : few)
                    for (double y1 : few) check(Matrix{a, b, c, d, e, f}, Rect{x0, y0, x1, y1});
  // Many more drawn from a wider set: signs, infinities, a denormal, values
  // whose products overflow or whose sums cancel.
  const double many[] = {-0.0, 0.0, 1.0, -1.0, 0.25, -3.0, 1e308, -1e308, 5e-324, inf, -inf, nan, 12.0, -12.0};
  std::mt19937_64 rng(20261214);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(many) - 1);
  const double zeros[] = {0.0, -0.0};
  for (int i = 0; i < 2'000'000; ++i) {
    const double b = i % 8 == 0 ? many[pick(rng)] : zeros[rng() & 1];
    const double c = i % 8 == 1 ? many[pick(rng)] : zeros[rng() & 1];
    const Matrix m{many[pick(rng)], b, c, many[pick(rng)], many[pick(rng)], many[pick(rng)]};
    check(m, Rect{many[pick(rng)], many[pick(rng)], many[pick(rng)], many[pick(rng)]});
  }
  EXPECT_EQ(failures, 0u);
}
