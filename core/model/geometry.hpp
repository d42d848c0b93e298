// Points, boxes and six-number affine matrices in PDF user space: the plain
// value types every layer passes around. The arithmetic on them (products,
// mapping points and boxes, bounds) is in utils/matrix.hpp.
//
// A matrix (a, b, c, d, e, f) maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
#pragma once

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

}  // namespace marlven
