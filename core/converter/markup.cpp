/*
 * Formats numbers and checks characters and names for the converters that write markup. append_i32
 * passes a double through float_to_i32 and then append_int, while append_bbox joins four
 * fixed-point numbers with commas. The functions share no state.
 */
#include "converter/markup.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "utils/text.hpp"

namespace marlven {

bool is_unicode_space(char32_t cp) noexcept {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::int32_t float_to_i32(double value) noexcept {
  // Casting NaN or an out-of-range double to an integer is undefined behaviour, so these cases are
  // settled first; 3e9 gives 2147483647.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

void append_int(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_i32(std::string& out, double value) { append_int(out, float_to_i32(value)); }

void append_bbox(std::string& out, double x0, double y0, double x1, double y1) {
  append_fixed3(out, x0);
  out.push_back(',');
  append_fixed3(out, y0);
  out.push_back(',');
  append_fixed3(out, x1);
  out.push_back(',');
  append_fixed3(out, y1);
}

bool is_encoding_name(std::string_view codec) noexcept {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (codec.empty() || !alpha(codec[0])) return false;
  for (char c : codec.substr(1))
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace marlven
