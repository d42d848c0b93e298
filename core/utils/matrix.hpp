// Arithmetic on six-number affine matrices, points and boxes in PDF user
// space; the types themselves are in model/geometry.hpp (included here).
//
// A matrix (a, b, c, d, e, f) maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
// Every sum of two products p*q + r*s is computed as std::fma(p, q, r*s):
// results are bit-exact across platforms (the build forbids the compiler
// from contracting other expressions on its own).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>

#include "model/geometry.hpp"

namespace marlven {

// The maximum and minimum that pass over a quiet NaN operand, as the C
// library's fmax and fmin give them at run time here: of two equal values
// (zeros of either sign included) the first; of two NaNs the second; a
// signalling NaN gives itself, quieted. They are decided here, never by a
// call the compiler may fold: folded with operands it can see,
// fmax(-0.0, 0.0) is +0.0 and fmin(0.0, -0.0) is -0.0, so a result would
// depend on what was inlined where. Line building and the grouping call
// these for every glyph and every candidate pair (hundreds of millions of
// times on hostile pages).
namespace minmax_detail {
inline double quieted(double v) noexcept {
  return std::bit_cast<double>(std::bit_cast<std::uint64_t>(v) | (std::uint64_t{1} << 51));
}
// With `a` and `b` unordered or equal: what fmax and fmin both give.
[[gnu::noinline]] inline double equal_or_nan(double a, double b) noexcept {
  if (a == b) return a;
  if (std::isnan(a) && std::isnan(b)) return quieted(b);
  const double n = std::isnan(a) ? a : b;
  const bool signalling = std::bit_cast<std::uint64_t>(quieted(n)) != std::bit_cast<std::uint64_t>(n);
  if (signalling) return quieted(n);
  return std::isnan(a) ? b : a;
}
}  // namespace minmax_detail

// The plain maximum (the second operand unless the first is strictly
// beyond it) is the answer whenever it is a number other than zero and the
// first operand is not NaN.
inline double nan_max(double a, double b) noexcept {
  const double r = a > b ? a : b;
  if (std::fabs(r) > 0 && a == a) [[likely]]
    return r;
  if (a > b) return a;
  if (b > a) return b;
  return minmax_detail::equal_or_nan(a, b);
}
inline double nan_min(double a, double b) noexcept {
  const double r = a < b ? a : b;
  if (std::fabs(r) > 0 && a == a) [[likely]]
    return r;
  if (a < b) return a;
  if (b < a) return b;
  return minmax_detail::equal_or_nan(a, b);
}

// The matrix that applies m1 first, then m0.
Matrix mult_matrix(const Matrix& m1, const Matrix& m0) noexcept;

// m moved by (v.x, v.y) taken in the matrix's own space:
// (a, b, c, d, e + (x*a + y*c), f + (x*b + y*d)).
Matrix translate_matrix(const Matrix& m, Point v) noexcept;

// (e + (a*x + c*y), f + (b*x + d*y)).
Point apply_matrix_pt(const Matrix& m, Point p) noexcept;

// Bounding box of the four mapped corners of `r`.
Rect apply_matrix_rect(const Matrix& m, const Rect& r) noexcept;

// Bounding box of `start` and the points; NaN coordinates are passed over
// where another value exists. An empty list gives `start`.
Rect bound_from(std::span<const Point> points, Rect start) noexcept;

// Bounding box of the points, as bound_from; an empty list gives
// (inf, inf, -inf, -inf).
Rect get_bound(std::span<const Point> points) noexcept;

}  // namespace marlven
