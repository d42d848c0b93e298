// A sort that can be stopped between steps, for sorts long enough that a
// cancelled call must not wait for their end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/limits.hpp"

namespace marlven {

// Sorts `v` by `less`, which must be a strict total order (no two elements
// equivalent), so that the result is the one std::sort gives: in runs of
// `step` elements, then merged pairwise, calling `stop()` after each run
// and every `step` elements a merge writes. Returns false as soon as
// `stop()` says true; `v` then holds its elements in some order.
template <class T, class Less, class Stop>
bool sort_in_steps(std::vector<T>& v, Less less, Stop stop, std::size_t step = kSortStepElements) {
  const std::size_t n = v.size();
  step = std::max<std::size_t>(step, 1);
  for (std::size_t i = 0; i < n; i += step) {
    std::sort(v.begin() + static_cast<std::ptrdiff_t>(i),
              v.begin() + static_cast<std::ptrdiff_t>(std::min(n, i + step)), less);
    if (stop()) return false;
  }
  if (n <= step) return true;
  std::vector<T> out(n);
  std::size_t since_ask = 0;
  for (std::size_t width = step; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(n, lo + width);
      const std::size_t hi = std::min(n, lo + 2 * width);
      std::size_t a = lo, b = mid, k = lo;
      while (a < mid && b < hi) {
        out[k++] = less(v[b], v[a]) ? v[b++] : v[a++];
        if (++since_ask == step) {
          since_ask = 0;
          if (stop()) return false;
        }
      }
      k = std::copy(v.begin() + static_cast<std::ptrdiff_t>(a), v.begin() + static_cast<std::ptrdiff_t>(mid),
                    out.begin() + static_cast<std::ptrdiff_t>(k)) -
          out.begin();
      std::copy(v.begin() + static_cast<std::ptrdiff_t>(b), v.begin() + static_cast<std::ptrdiff_t>(hi),
                out.begin() + static_cast<std::ptrdiff_t>(k));
    }
    v.swap(out);
  }
  return true;
}

}  // namespace marlven
