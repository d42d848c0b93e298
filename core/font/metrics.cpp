/*
 * Joins each row of a constant alias list to the width table it names, once, and answers lookups
 * by exact font name from the resulting list. Aliases of one table share its entries, because the
 * metrics hold spans into the tables rather than copies. A character lookup then searches that
 * span.
 */
#include "font/metrics.hpp"

#include <algorithm>
#include <array>

namespace marlven {

std::optional<std::uint32_t> FontMetrics::width(char32_t ch) const {
  auto it =
      std::lower_bound(widths.begin(), widths.end(), ch, [](const WidthEntry& e, char32_t c) { return e.ch < c; });
  // The search stops at the first entry not below `ch`, which may be a later character: with
  // entries for 65 and 67, asking for 66 lands on 67 and must give no width.
  if (it != widths.end() && it->ch == ch) return it->width;
  return std::nullopt;
}

namespace {

std::span<const WidthEntry> table(std::string_view name) {
  for (std::size_t i = 0; i < detail::kWidthTablesSize; ++i) {
    const WidthTable& t = detail::kWidthTables[i];
    if (t.name == name) return {t.entries, t.size};
  }
  // An unmatched table name gives an empty span, so the font keeps its ascent and descent but has
  // no width for any character.
  return {};
}

struct Alias {
  std::string_view key;
  std::string_view table;
  double ascent;
  double descent;
};

// The size must match the rows: a larger one would add entries with an empty name, which a lookup
// of "" would then find.
constexpr std::array<Alias, 26> kAliases{{
    {"Courier", "Courier", 627, -194},
    {"Courier-Bold", "Courier", 627, -194},
    {"Courier-BoldOblique", "Courier", 627, -194},
    {"Courier-Oblique", "Courier", 627, -194},
    {"Helvetica", "Helvetica", 718, -207},
    {"Helvetica-Bold", "Helvetica-Bold", 718, -207},
    {"Helvetica-BoldOblique", "Helvetica-Bold", 718, -207},
    {"Helvetica-Oblique", "Helvetica", 718, -207},
    {"Times-Roman", "Times-Roman", 683, -217},
    {"Times-Bold", "Times-Bold", 683, -217},
    {"Times-Italic", "Times-Italic", 683, -217},
    {"Times-BoldItalic", "Times-BoldItalic", 683, -217},
    {"Symbol", "Symbol", 0, 0},
    {"ZapfDingbats", "ZapfDingbats", 0, 0},
    {"Arial", "Helvetica", 718, -207},
    {"Arial,Italic", "Helvetica", 718, -207},
    {"Arial,Bold", "Helvetica-Bold", 718, -207},
    {"Arial,BoldItalic", "Helvetica-Bold", 718, -207},
    {"CourierNew", "Courier", 627, -194},
    {"CourierNew,Italic", "Courier", 627, -194},
    {"CourierNew,Bold", "Courier", 627, -194},
    {"CourierNew,BoldItalic", "Courier", 627, -194},
    {"TimesNewRoman", "Times-Roman", 683, -217},
    {"TimesNewRoman,Italic", "Times-Italic", 683, -217},
    {"TimesNewRoman,Bold", "Times-Bold", 683, -217},
    {"TimesNewRoman,BoldItalic", "Times-BoldItalic", 683, -217},
}};

}  // namespace

std::span<const NamedFontMetrics> font_metrics() {
  // Built on the first call, with initialization safe across threads, and never changed
  // afterwards.
  static const std::array<NamedFontMetrics, kAliases.size()> all = [] {
    std::array<NamedFontMetrics, kAliases.size()> out{};
    for (std::size_t i = 0; i < kAliases.size(); ++i) {
      out[i] = {kAliases[i].key, FontMetrics{table(kAliases[i].table), kAliases[i].ascent, kAliases[i].descent}};
    }
    return out;
  }();
  return all;
}

const FontMetrics* get_font_metrics(std::string_view name) {
  for (const NamedFontMetrics& m : font_metrics()) {
    // The pointer leads into the static list, so callers may keep it and must not free it.
    if (m.name == name) return &m.metrics;
  }
  return nullptr;
}

}  // namespace marlven
