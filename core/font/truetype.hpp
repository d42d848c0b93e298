// Reader of the 'cmap' table of a TrueType font program, turned into a
// glyph-index-to-text map.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "font/unicode_map.hpp"
#include "model/bytes.hpp"

namespace marlven {

struct TrueTypeFontError {
  enum class Kind : std::uint8_t {
    CMapNotFound,   // no 'cmap' table, or no usable subtable mapped anything
    IoError,        // the data ended before a field that had to be read
    InvalidFormat,  // malformed data
  };
  Kind kind;
  std::string text;
  friend bool operator==(const TrueTypeFontError&, const TrueTypeFontError&) = default;
};

template <class T>
using TrueTypeResult = std::expected<T, TrueTypeFontError>;

struct TableRecord {
  std::uint32_t offset;
  std::uint32_t length;
};

class TrueTypeFont {
 public:
  // Reads the table directory.
  static TrueTypeResult<TrueTypeFont> create(ByteView data);

  const std::map<std::array<std::uint8_t, 4>, TableRecord>& tables() const { return tables_; }
  // Glyph index to text, from the (0, *), (3, 1) and (3, 10) subtables.
  TrueTypeResult<UnicodeMap> create_unicode_map() const;

 private:
  explicit TrueTypeFont(ByteView data) : data_(data) {}
  ByteView data_;
  std::map<std::array<std::uint8_t, 4>, TableRecord> tables_;
};

TrueTypeResult<UnicodeMap> create_unicode_map_from_ttf(ByteView data);

}  // namespace marlven
