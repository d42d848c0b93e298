// Text helpers shared by the converters, the devices and the bindings:
// decoding PDF text strings, escaping for markup, shortening, and the fixed
// number spellings used in output (boxes, page-label numbers, float forms).
//
// All text is UTF-8 in std::string; lengths are counted in code points.
// UTF-8 one code point at a time (model/utf8.hpp) and the spellings of a
// float (model/float_text.hpp) sit below, in model/, and come with this
// header.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "model/bytes.hpp"
#include "model/float_text.hpp"
#include "model/utf8.hpp"

namespace marlven {

// PDFDocEncoding: byte -> Unicode code point. Codes the encoding leaves
// undefined (0x7F, 0x9F, 0xAD) map to U+0000; 0x00-0x17 map to themselves
// except 0x16, which maps to U+0017.
const std::array<char32_t, 256>& pdf_doc_encoding() noexcept;

// Whether decode_text reads a leading EF BB BF as the mark of UTF-8 text.
enum class Utf8Mark : bool { Ignored, Read };

// A PDF text string as text: after a leading FE FF the rest is UTF-16BE (a
// trailing odd byte is dropped, unpaired surrogates become U+FFFD); with
// Utf8Mark::Read, after a leading EF BB BF the rest is UTF-8 (a byte that
// starts no valid sequence becomes U+FFFD); any other bytes go through
// PDFDocEncoding one by one.
std::string decode_text(ByteView bytes, Utf8Mark utf8 = Utf8Mark::Ignored);

// Escapes & < > " ' for XML and HTML; everything else is kept as is.
std::string enc(std::string_view text);
// The same, appended to `out` (no temporary string).
void enc_append(std::string& out, std::string_view text);

// The text without its NUL characters.
std::string make_compat_str(std::string_view text);

// The code points of UTF-8 `s`: its bytes that do not continue a sequence
// (invalid UTF-8 is counted so too, never past its length).
std::size_t count_chars(std::string_view s) noexcept;

// Cuts `text` down to about `size` code points: below 7 the first `size`
// code points; otherwise, when longer than `size`, the first and last
// (size - 5) / 2 code points around " ... "; otherwise the text unchanged.
std::string shorten_str(std::string_view text, std::size_t size);

// "x0,y0,x1,y1" with three fractional digits each ("1.000,2.500,-3.000,4.123").
std::string bbox2str(double x0, double y0, double x1, double y1);

// A value a formatting function refuses, with its fixed message.
struct RangeError {
  std::string_view message;
  friend bool operator==(const RangeError&, const RangeError&) = default;
};

// Bijective base 26 in lower-case letters: 1 -> "a", 26 -> "z", 27 -> "aa".
// 0 is refused with "value must be positive".
std::expected<std::string, RangeError> format_int_alpha(std::uint32_t value);

// Lower-case roman numeral for 1..3999; other values are refused with
// "value must be in range 1..4000".
std::expected<std::string, RangeError> format_int_roman(std::uint32_t value);

}  // namespace marlven
