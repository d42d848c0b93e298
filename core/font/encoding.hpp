// Glyph names to Unicode, and the byte-to-text maps of the standard Latin
// encodings (optionally changed by a /Differences list).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/error.hpp"
#include "utils/text.hpp"

namespace marlven {

namespace fontutil {
inline bool is_surrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
inline bool is_scalar(std::uint32_t cp) { return cp <= 0x10FFFF && !is_surrogate(cp); }
// Every character is an ASCII hexadecimal digit (true for the empty text).
bool is_hex(std::string_view s);
// `s` without Unicode white space at either end (UTF-8 text).
std::string_view trim_space(std::string_view s);
using marlven::is_valid_utf8;
}  // namespace fontutil

// One entry of the glyph list: a glyph name and its single code point.
struct GlyphEntry {
  std::string_view name;
  char32_t cp;
};

// One row of the Latin character set table: a glyph name and its code in
// StandardEncoding, MacRomanEncoding, WinAnsiEncoding and PDFDocEncoding
// (-1 when the encoding lacks the character).
struct LatinRow {
  std::string_view name;
  std::int16_t std_code;
  std::int16_t mac;
  std::int16_t win;
  std::int16_t pdf;
};

namespace detail {
extern const GlyphEntry kGlyphList[];
extern const std::size_t kGlyphListSize;
extern const LatinRow kLatinEncoding[];
extern const std::size_t kLatinEncodingSize;
}  // namespace detail

// The glyph list (4,200 names with a single code point), sorted by name in
// byte order. Read-only, shared by the whole process.
std::span<const GlyphEntry> glyphname2unicode();
// The code point of a glyph-list name, exact and case-sensitive.
std::optional<char32_t> glyph_to_char(std::string_view name);

// The 230 rows of the Latin character set, sorted by glyph name.
std::span<const LatinRow> latin_encoding();

// Text of a glyph name: suffix after the first '.' dropped, components
// joined by '_', "uniXXXX" and "uXXXX[XX]" forms, then the glyph list.
// Fails with UnknownGlyph or InvalidUnicode.
Result<std::string> name2unicode(std::string_view name);

// Byte to text map of a simple font.
class EncodingMap {
 public:
  const std::string* get(std::uint8_t code) const { return has_[code] ? &text_[code] : nullptr; }
  void set(std::uint8_t code, std::string text) {
    text_[code] = std::move(text);
    has_.set(code);
  }
  std::size_t size() const { return has_.count(); }
  bool empty() const { return has_.none(); }
  friend bool operator==(const EncodingMap&, const EncodingMap&) = default;

 private:
  std::array<std::string, 256> text_{};
  std::bitset<256> has_{};
};

// One element of a /Differences array: a code (sets the current code) or a
// glyph name (for the current code).
struct DiffEntry {
  std::variant<std::uint8_t, std::string> value;
  static DiffEntry code(std::uint8_t c) { return DiffEntry{c}; }
  static DiffEntry name(std::string n) { return DiffEntry{std::move(n)}; }
};

struct EncodingDB {
  // "StandardEncoding", "MacRomanEncoding", "WinAnsiEncoding" or
  // "PDFDocEncoding" (any other name means StandardEncoding), changed by
  // the differences when given. Never fails.
  static EncodingMap get_encoding(std::string_view name, const std::vector<DiffEntry>* differences = nullptr);
};

// Changes `map` by a /Differences list: each name sets the code after the
// previous one, starting at the last code given; unknown names leave their
// code as it was.
void apply_differences(EncodingMap& map, std::span<const DiffEntry> differences);

}  // namespace marlven
