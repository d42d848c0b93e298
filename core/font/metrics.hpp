// Advance widths, ascent and descent of the standard 14 fonts and of the
// common TrueType names of the Latin ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace marlven {

struct WidthEntry {
  char32_t ch;
  std::uint32_t width;
};

struct WidthTable {
  std::string_view name;
  const WidthEntry* entries;
  std::size_t size;
};

namespace detail {
extern const WidthTable kWidthTables[];
extern const std::size_t kWidthTablesSize;
}  // namespace detail

// Widths in glyph units (1000 per em), keyed by character.
struct FontMetrics {
  std::span<const WidthEntry> widths;  // sorted by character
  double ascent = 0;
  double descent = 0;

  std::optional<std::uint32_t> width(char32_t ch) const;
};

struct NamedFontMetrics {
  std::string_view name;
  FontMetrics metrics;
};

// All 26 entries, in a fixed order (the standard 14 first, then aliases).
std::span<const NamedFontMetrics> font_metrics();
// The metrics stored under exactly `name` (case-sensitive, no rewriting).
const FontMetrics* get_font_metrics(std::string_view name);

}  // namespace marlven
