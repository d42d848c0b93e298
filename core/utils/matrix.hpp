// Arithmetic on six-number affine matrices, points and boxes in PDF user
// space; the types themselves are in model/geometry.hpp (included here).
//
// A matrix (a, b, c, d, e, f) maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
// Every sum of two products p*q + r*s is computed as std::fma(p, q, r*s):
// results are bit-exact across platforms (the build forbids the compiler
// from contracting other expressions on its own).
#pragma once

#include <cmath>
#include <span>

#include "model/geometry.hpp"

namespace marlven {

// std::fmax and std::fmin, decided inline where the plain maximum or
// minimum (the second operand unless the first is strictly beyond it) is a
// number other than zero: then it is the library's answer, bit for bit (a
// NaN first operand gives way to the second; equal non-zero values are the
// same bits). Zeros of either sign and a NaN result go to the library, so
// the result is always the library's. Line building and the grouping call
// these for every glyph and every candidate pair (hundreds of millions of
// times on hostile pages).
inline double nan_max(double a, double b) noexcept {
  const double r = a > b ? a : b;
  if (std::fabs(r) > 0) [[likely]]
    return r;
  return std::fmax(a, b);
}
inline double nan_min(double a, double b) noexcept {
  const double r = a < b ? a : b;
  if (std::fabs(r) > 0) [[likely]]
    return r;
  return std::fmin(a, b);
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
