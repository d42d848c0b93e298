// Orders over 64-bit floats that stay strict weak orders when NaN appears.
//
// The sorts of layout analysis compare coordinates and keys that hostile
// pages can make NaN. Plain `<` is then no strict weak ordering, which is
// undefined behaviour in std::sort and std::stable_sort and makes the result
// depend on the algorithm. These orders agree with `<` and `>` on numbers
// (so -0.0 and 0.0 stay equal) and put every NaN after every number, all
// NaNs equal to each other, in ascending and descending sorts alike. Used
// with std::stable_sort, equal keys keep their previous order.
#pragma once

#include <cmath>

namespace marlven {

// Ascending; NaN last.
inline bool less_nan_last(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

// Descending; NaN last.
inline bool greater_nan_last(double a, double b) noexcept {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a > b;
}

}  // namespace marlven
