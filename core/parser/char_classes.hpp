// Byte classes of the PDF token grammar, shared by the object lexer and the
// content-stream lexer so that both read the same bytes as whitespace,
// delimiters, digits and hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace marlven::chars {

enum : std::uint8_t {
  kWhite = 1,           // NUL TAB LF FF CR SP
  kDelim = 2,           // whitespace and % ( ) / < > [ ] { }: where a bare word ends
  kDigit = 4,           // 0-9
  kNumberStart = 8,     // digits, + - .
  kStringSpecial = 16,  // bytes a literal string treats specially: ( ) backslash
  kNameStop = 32,       // where a plain name's fast read stops: delimiters, '#', bytes from 0x80
};

constexpr std::array<std::uint8_t, 256> build_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] |= kWhite | kDelim;
  for (char c : std::string_view("%()/<>[]{}")) t[static_cast<std::uint8_t>(c)] |= kDelim;
  for (int c = '0'; c <= '9'; ++c) t[c] |= kDigit | kNumberStart;
  for (char c : std::string_view("+-.")) t[static_cast<std::uint8_t>(c)] |= kNumberStart;
  for (char c : std::string_view("()\\")) t[static_cast<std::uint8_t>(c)] |= kStringSpecial;
  for (int c = 0; c < 256; ++c)
    if ((t[c] & kDelim) || c == '#' || c >= 0x80) t[c] |= kNameStop;
  return t;
}
inline constexpr std::array<std::uint8_t, 256> kClass = build_classes();

// The value of a hex digit, or -1 for any other byte.
constexpr std::array<std::int8_t, 256> build_hex_digits() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}
inline constexpr std::array<std::int8_t, 256> kHexDigit = build_hex_digits();

inline bool is_white(std::uint8_t c) { return kClass[c] & kWhite; }
inline bool is_delim(std::uint8_t c) { return kClass[c] & kDelim; }
inline bool is_digit(std::uint8_t c) { return kClass[c] & kDigit; }
inline bool is_octal(std::uint8_t c) { return c >= '0' && c <= '7'; }

// The byte that a backslash followed by `e` stands for in a literal string,
// for every `e` but a line end and an octal digit, which the readers handle
// themselves: n r t b f name control bytes; any other byte stands for itself.
inline std::uint8_t escaped_byte(std::uint8_t e) {
  switch (e) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'b':
      return '\b';
    case 'f':
      return '\f';
    default:
      return e;
  }
}

}  // namespace marlven::chars
