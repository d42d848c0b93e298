// Feeds arbitrary bytes to the text and number helpers: decoding, escaping,
// shortening, float parsing and both float forms (checked to read back).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "utils/casting.hpp"
#include "utils/text.hpp"

using namespace marlven;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView bytes(data, size);
  const std::string text = decode_text(bytes);
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)enc(text);
  (void)make_compat_str(raw);
  // For 100 bytes the limits are 0, 6, 7, 50 and 101, so they fall both below and above the raw
  // length.
  for (std::size_t n : {std::size_t{0}, std::size_t{6}, std::size_t{7}, size / 2, size + 1}) {
    (void)shorten_str(raw, n);
    (void)shorten_str(text, n);
  }
  if (auto v = parse_float_text(raw)) {
    // A parsed value may not be infinite, even for an overflowing number.
    if (std::isinf(*v)) std::abort();
  }
  if (size >= 8) {
    double d;
    // Copied because data may not be aligned for a double; any bit pattern can result, NaN and
    // infinities included.
    std::memcpy(&d, data, sizeof d);
    const std::string display = format_float_display(d), debug = format_float_debug(d);
    (void)bbox2str(d, -d, d / 3, d * 3);
    // NaN never equals itself and the parser must not return infinity, so only finite values can
    // be checked. Zero matches either sign.
    if (std::isfinite(d)) {
      if (std::strtod(display.c_str(), nullptr) != d || std::strtod(debug.c_str(), nullptr) != d) std::abort();
      auto back = parse_float_text(debug);
      if (!back || *back != d) std::abort();
    }
  }
  return 0;
}
