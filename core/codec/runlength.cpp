/*
 * Expands run-length coded bytes in one forward pass, taking room for a whole run from the
 * OutputBuffer before copying or filling it.
 */
#include "codec/runlength.hpp"

#include <array>
#include <cstring>

namespace marlven {

Result<Bytes> rldecode(ByteView data, OutputLimit limit, MemoryMeter* meter, bool* cut) {
  OutputBuffer out(limit, data.size() * 2, meter, cut);
  const std::size_t n = data.size();
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t b = data[i];
    if (b == 128) break;
    if (b < 128) {
      const std::size_t run = std::size_t{b} + 1;
      // Counts what follows the length byte; since i < n, the subtraction cannot wrap below zero.
      if (run <= n - i - 1) {
        std::uint8_t* o = out.extend(run);
        if (o == nullptr) return std::move(out).stop(data.subspan(i + 1, run));
        std::memcpy(o, data.data() + i + 1, run);
        i += 1 + run;
      } else {
        ++i;
      }
    } else {
      if (i + 1 < n) {
        const std::size_t run = 257 - std::size_t{b};
        std::uint8_t* o = out.extend(run);
        if (o == nullptr) {
          // Nothing was placed, so stop needs the run as real bytes: b from 129 to 255 means 128
          // down to 2 copies, which fit the array.
          std::array<std::uint8_t, 128> repeated;
          repeated.fill(data[i + 1]);
          return std::move(out).stop(ByteView(repeated.data(), run));
        }
        std::memset(o, data[i + 1], run);
        i += 2;
      } else {
        ++i;
      }
    }
  }
  return std::move(out).finish();
}

}  // namespace marlven
