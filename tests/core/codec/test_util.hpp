// Small helpers shared by the codec tests.
#pragma once

#include <string>
#include <string_view>

#include "model/bytes.hpp"

namespace marlven::testing_util {

// Turns test text into byte buffers: hex() pairs up hex digits of either case, skips other
// characters even inside a pair and drops an unpaired last digit ("4 1f" gives 0x41), while
// bytes() copies characters unchanged.
inline Bytes hex(std::string_view h) {
  Bytes out;
  int hi = -1;
  for (char c : h) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace marlven::testing_util
