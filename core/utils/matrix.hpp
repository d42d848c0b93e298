// Six-number affine matrices, points and boxes in PDF user space.
//
// A matrix (a, b, c, d, e, f) maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
// Every sum of two products p*q + r*s is computed as std::fma(p, q, r*s):
// results are bit-exact across platforms (the build forbids the compiler
// from contracting other expressions on its own).
#pragma once

#include <span>

namespace marlven {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// (x0, y0, x1, y1), y upwards.
struct Rect {
  double x0 = 0;
  double y0 = 0;
  double x1 = 0;
  double y1 = 0;
  double width() const noexcept { return x1 - x0; }
  double height() const noexcept { return y1 - y0; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Matrix {
  double a = 1;
  double b = 0;
  double c = 0;
  double d = 1;
  double e = 0;
  double f = 0;
  friend bool operator==(const Matrix&, const Matrix&) = default;
};

inline constexpr Matrix MATRIX_IDENTITY{1, 0, 0, 1, 0, 0};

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
