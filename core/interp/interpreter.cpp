#include "interp/interpreter.hpp"

#include <algorithm>
#include <cmath>

namespace marlven {

Rect page_box(const PDFPage& page) noexcept {
  if (!page.mediabox) return Rect{0, 0, 612, 792};
  const auto& b = *page.mediabox;
  // Reversed corners are legal; ordered, the page ctm moves the box onto
  // the origin instead of off the page.
  return Rect{std::min(b[0], b[2]), std::min(b[1], b[3]), std::max(b[0], b[2]), std::max(b[1], b[3])};
}

Matrix page_ctm(const Rect& box, std::int64_t rotate, double user_unit) noexcept {
  Matrix ctm;
  switch (rotate) {
    case 90:
      ctm = Matrix{0, -1, 1, 0, -box.y0, box.x1};
      break;
    case 180:
      ctm = Matrix{-1, 0, 0, -1, box.x1, box.y1};
      break;
    case 270:
      ctm = Matrix{0, 1, -1, 0, box.y1, -box.x0};
      break;
    default:
      ctm = Matrix{1, 0, 0, 1, -box.x0, -box.y0};
      break;
  }
  // The unit scales the whole placed page, translation included, so the
  // content stays inside the box begin_page reports.
  if (std::isfinite(user_unit) && user_unit > 0 && user_unit != 1.0) {
    ctm = mult_matrix(ctm, Matrix{user_unit, 0, 0, user_unit, 0, 0});
  }
  return ctm;
}

}  // namespace marlven
