// Byte helpers shared by the content lexer's two readers (content_lexer.cpp
// and content_lexer_fast.hpp); not part of the lexer's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "interp/content_lexer.hpp"
#include "parser/char_classes.hpp"

namespace marlven::content_bytes {

using chars::kClass;

inline bool white(std::uint8_t c) { return chars::is_white(c); }
inline bool word_end(std::uint8_t c) { return chars::is_delim(c); }
inline bool digit(std::uint8_t c) { return chars::is_digit(c); }
inline bool octal(std::uint8_t c) { return chars::is_octal(c); }

// The first index in `s` from `i` on whose byte has class `mask`, or s.size().
inline std::size_t find_class(ByteView s, std::size_t i, std::uint8_t mask) {
  while (i < s.size() && !(kClass[s[i]] & mask)) ++i;
  return i;
}

// Reads the decimal digits of p[i, n) from i on into `value` (exact up to
// 18 digits, wrapping past them) and returns the index of the first byte
// that is not one. The digit test and the digit's value are one
// subtraction.
inline std::size_t read_digits(const std::uint8_t* p, std::size_t i, std::size_t n, std::uint64_t& value) {
  std::uint64_t v = value;
  for (; i < n; ++i) {
    const unsigned d = static_cast<unsigned>(p[i]) - '0';
    if (d > 9) break;
    v = v * 10 + d;
  }
  value = v;
  return i;
}

// The value of an integer's digits (no sign) with its sign, or none when
// it does not fit 64 bits: such an integer reads as the real its text
// stands for instead of wrapping.
inline std::optional<std::int64_t> fitting_int(ByteView digits, bool negative) {
  // The magnitude may reach 2^63 when negative.
  const std::uint64_t limit = (std::uint64_t{1} << 63) - (negative ? 0 : 1);
  std::uint64_t v = 0;
  for (std::uint8_t c : digits) {
    const std::uint64_t d = c - '0';
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return static_cast<std::int64_t>(negative ? ~v + 1 : v);
}

}  // namespace marlven::content_bytes
