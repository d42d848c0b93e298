#include "utils/matrix.hpp"

#include <cmath>
#include <limits>

namespace marlven {

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The C library answers fma on a processor with FMA and AVX2 with the one
// instruction below, reached through a call per use; the same instruction
// with the same operand order (so a NaN operand is chosen as there) is
// written here inline. Elsewhere the library's fma is called.
const bool kInlineFma = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
}();

inline double fma_of(double x, double y, double z) noexcept {
  if (!kInlineFma) return std::fma(x, y, z);
  asm("vfmadd213sd %2, %1, %0" : "+x"(x) : "x"(y), "x"(z));
  return x;
}
#else
inline double fma_of(double x, double y, double z) noexcept { return std::fma(x, y, z); }
#endif

// p*q + r*s with one rounding for p*q on top of the rounded r*s.
inline double sum2(double p, double q, double r, double s) noexcept { return fma_of(p, q, r * s); }

// The smaller of x and y, y on a tie (so min(-0, +0) is +0); a NaN gives
// way to a number, two NaNs give x + y. This is what the C library's fmin
// returns on x86-64, computed inline: boxes are bounded once per glyph and
// path, and the library call was a tenth of placing a glyph. The first
// comparison is the processor's minimum (no branch to mispredict); its
// result is NaN only when y is.
inline double min_of(double x, double y) noexcept {
  const double r = x < y ? x : y;
  if (r != r) [[unlikely]]
    return std::isnan(x) ? x + y : x;
  return r;
}

// The larger of x and y, y on a tie; NaNs as in min_of.
inline double max_of(double x, double y) noexcept {
  const double r = x > y ? x : y;
  if (r != r) [[unlikely]]
    return std::isnan(x) ? x + y : x;
  return r;
}

inline Point map_point(const Matrix& m, Point p) noexcept {
  return Point{m.e + sum2(m.a, p.x, m.c, p.y), m.f + sum2(m.b, p.x, m.d, p.y)};
}

// bound_from, kept inline for apply_matrix_rect (the exported functions
// may be interposed, so calls between them stay calls).
inline Rect bound_of(std::span<const Point> points, Rect start) noexcept {
  Rect out = start;
  for (const Point& p : points) {
    out.x0 = min_of(out.x0, p.x);
    out.y0 = min_of(out.y0, p.y);
    out.x1 = max_of(out.x1, p.x);
    out.y1 = max_of(out.y1, p.y);
  }
  return out;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// Keeps the translation read one number at a time: callers place a glyph
// with a matrix whose e and f they have just stored one by one, and a read
// of both at once would wait for those stores to complete.
inline void read_apart([[maybe_unused]] double& e, [[maybe_unused]] double& f) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  asm("" : "+x"(e));
  asm("" : "+x"(f));
#endif
}

// The bound of the four mapped corners of `r`, in this order. Out of line:
// apply_matrix_rect mostly answers without it, and then needs no frame.
[[gnu::noinline]] Rect corners_bound(const Matrix& m, const Rect& r) noexcept {
  Matrix t = m;
  read_apart(t.e, t.f);
  const Point corners[4] = {
      map_point(t, {r.x0, r.y0}),
      map_point(t, {r.x1, r.y0}),
      map_point(t, {r.x1, r.y1}),
      map_point(t, {r.x0, r.y1}),
  };
  return bound_of(corners, Rect{kInf, kInf, -kInf, -kInf});
}

}  // namespace

Matrix mult_matrix(const Matrix& m1, const Matrix& m0) noexcept {
  return Matrix{
      sum2(m0.a, m1.a, m0.c, m1.b), sum2(m0.b, m1.a, m0.d, m1.b),        sum2(m0.a, m1.c, m0.c, m1.d),
      sum2(m0.b, m1.c, m0.d, m1.d), sum2(m0.a, m1.e, m0.c, m1.f) + m0.e, sum2(m0.b, m1.e, m0.d, m1.f) + m0.f,
  };
}

Matrix translate_matrix(const Matrix& m, Point v) noexcept {
  return Matrix{m.a, m.b, m.c, m.d, m.e + sum2(v.x, m.a, v.y, m.c), m.f + sum2(v.x, m.b, v.y, m.d)};
}

Point apply_matrix_pt(const Matrix& m, Point p) noexcept { return map_point(m, p); }

Rect apply_matrix_rect(const Matrix& m, const Rect& r) noexcept {
  if (m.b == 0 && m.c == 0) {
    // Upright or mirrored, unrotated (every glyph of upright text). Here
    // c*y is a zero of either sign for a finite y and NaN otherwise, so the
    // x coordinates of the corners (x0, y) and (x0, y') are equal as numbers
    // (or differ only in the sign of a zero), or the one whose y is not
    // finite is NaN along with the other corner of its row; likewise for y
    // with b*x. The bound keeps, among the corners equal to the least
    // (greatest) coordinate, the last one in corners_bound's order, and passes
    // over NaN: once none of the four coordinates computed here is NaN, the
    // bound is made of them, the last corner's (x0, y1) winning each tie.
    // They are the expressions of corners_bound's, so the bits are too.
    double e = m.e;
    double f = m.f;
    read_apart(e, f);
    const double x01 = e + sum2(m.a, r.x0, m.c, r.y1);
    const double x11 = e + sum2(m.a, r.x1, m.c, r.y1);
    const double y10 = f + sum2(m.b, r.x1, m.d, r.y0);
    const double y01 = f + sum2(m.b, r.x0, m.d, r.y1);
    if (!std::isnan(x01 + x11 + y10 + y01))  // inf + -inf too: the full way
      return Rect{x11 < x01 ? x11 : x01, y10 < y01 ? y10 : y01, x11 > x01 ? x11 : x01, y10 > y01 ? y10 : y01};
  }
  return corners_bound(m, r);
}

Rect get_bound(std::span<const Point> points) noexcept { return bound_of(points, Rect{kInf, kInf, -kInf, -kInf}); }

Rect bound_from(std::span<const Point> points, Rect start) noexcept { return bound_of(points, start); }

}  // namespace marlven
