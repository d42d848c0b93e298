/*
 * Turns glyph names into UTF-8 text and fills byte-to-text maps with the results. A name is cut at
 * its first '.', split at '_' and decoded piece by piece; the Latin encodings send their table
 * rows through that decoder, and a differences list then overwrites single codes, so the base must
 * be filled first. The symbolic fonts take a parallel path with their own code tables, and for
 * ZapfDingbats with a name table that is asked before the general one. The name lookups are binary
 * searches, so those tables must stay sorted by name in byte order.
 */
#include "font/encoding.hpp"

#include <algorithm>

namespace marlven {

namespace fontutil {

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  });
}

// Unicode white space as UTF-8 sequences (beyond ASCII).
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

static bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Only narrows the view: the result points into the caller's bytes and lives no longer than they
// do. Each pass strips one space, ASCII or multi-byte, until neither kind matches.
std::string_view trim_space(std::string_view s) {
  auto wide_prefix = [](std::string_view t) -> std::size_t {
    for (std::string_view w : kWideSpaces) {
      if (t.starts_with(w)) return w.size();
    }
    return 0;
  };
  auto wide_suffix = [](std::string_view t) -> std::size_t {
    for (std::string_view w : kWideSpaces) {
      if (t.ends_with(w)) return w.size();
    }
    return 0;
  };
  while (!s.empty()) {
    if (ascii_space(s.front())) {
      // The lowest lead byte in kWideSpaces is 0xC2, so a smaller byte ends the scan without a
      // table search. The cast matters where char is signed: 0xE2 would otherwise be negative and
      // pass as smaller.
      s.remove_prefix(1);
    } else if (static_cast<unsigned char>(s.front()) < 0xC2) {
      break;
    } else if (std::size_t n = wide_prefix(s)) {
      s.remove_prefix(n);
    } else {
      break;
    }
  }
  while (!s.empty()) {
    if (ascii_space(s.back())) {
      // From the end, the byte seen first is a continuation byte (0x80 to 0xBF), so the cut-off
      // here is 0x80 and not 0xC2.
      s.remove_suffix(1);
    } else if (static_cast<unsigned char>(s.back()) < 0x80) {
      break;
    } else if (std::size_t n = wide_suffix(s)) {
      s.remove_suffix(n);
    } else {
      break;
    }
  }
  return s;
}

}  // namespace fontutil

namespace {

// Expects text that is_hex has accepted; any other character would be counted as a digit from A to
// F. Callers pass at most six digits, well within 32 bits.
std::uint32_t hex_value(std::string_view s) {
  std::uint32_t v = 0;
  for (char ch : s) {
    std::uint32_t d = (ch >= '0' && ch <= '9')   ? std::uint32_t(ch - '0')
                      : (ch >= 'a' && ch <= 'f') ? std::uint32_t(ch - 'a' + 10)
                                                 : std::uint32_t(ch - 'A' + 10);
    v = (v << 4) | d;
  }
  return v;
}

bool starts_with_uni(std::string_view c) {
  return c.size() >= 3 && (c[0] == 'u' || c[0] == 'U') && (c[1] == 'n' || c[1] == 'N') && (c[2] == 'i' || c[2] == 'I');
}

// Tries the "uni" form, then the "u" form, then the glyph list. A name that only looks like one of
// the first two, such as "union", fails their length or digit tests and still reaches the list.
Result<std::string> decode_component(std::string_view c) {
  std::string out;
  // After "uni" come one or more groups of four digits: "uni00410042" has 11 characters, (11 - 3)
  // % 4 is 0, and the text is "AB".
  if (starts_with_uni(c) && c.size() >= 7 && (c.size() - 3) % 4 == 0 && fontutil::is_hex(c.substr(3))) {
    for (std::size_t i = 3; i < c.size(); i += 4) {
      std::uint32_t v = hex_value(c.substr(i, 4));
      // Four digits cannot exceed 0xFFFF, so surrogates are the only values to refuse. One bad
      // group fails the whole component, even after good ones.
      if (fontutil::is_surrogate(v)) return fail(PdfError::unknown_glyph(std::string(c)));
      append_utf8(out, v);
    }
    return out;
  }
  if (!starts_with_uni(c) && !c.empty() && (c[0] == 'u' || c[0] == 'U') && c.size() >= 5 && c.size() <= 7 &&
      fontutil::is_hex(c.substr(1))) {
    std::uint32_t v = hex_value(c.substr(1));
    // Up to six digits can pass 0x10FFFF, so the range is checked here as well as surrogates.
    // "u1F600" gives U+1F600, while "uD800" fails.
    if (!fontutil::is_scalar(v)) return fail(PdfError::invalid_unicode(v));
    append_utf8(out, v);
    return out;
  }
  if (auto cp = glyph_to_char(c)) {
    append_utf8(out, *cp);
    return out;
  }
  return fail(PdfError::unknown_glyph(std::string(c)));
}

}  // namespace

std::span<const GlyphEntry> glyphname2unicode() { return {detail::kGlyphList, detail::kGlyphListSize}; }

std::optional<char32_t> glyph_to_char(std::string_view name) {
  auto table = glyphname2unicode();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const GlyphEntry& e, std::string_view n) { return e.name < n; });
  // lower_bound stops at the first name not less than the one sought, which may be a different
  // name or the end, so equality still has to be checked.
  if (it != table.end() && it->name == name) return it->cp;
  return std::nullopt;
}

// Drops the suffix after '.' but does not split at '_': the rest must match a table name whole.
std::optional<std::string_view> tex_glyph_text(std::string_view name) {
  const std::string_view base = name.substr(0, name.find('.'));
  const std::span<const TexGlyphEntry> table{detail::kTexGlyphNames, detail::kTexGlyphNamesSize};
  auto it = std::lower_bound(table.begin(), table.end(), base,
                             [](const TexGlyphEntry& e, std::string_view n) { return e.name < n; });
  if (it != table.end() && it->name == base) return it->text;
  return std::nullopt;
}

// The general decoder goes first, so the TeX table only adds names that it rejects and never
// overrides it. The reason for a rejection is dropped.
std::optional<std::string> encoding_glyph_text(std::string_view name, DiffNames names) {
  if (auto text = name2unicode(name)) return std::move(*text);
  if (names == DiffNames::GlyphListOnly) return std::nullopt;
  if (auto text = tex_glyph_text(name)) return std::string(*text);
  return std::nullopt;
}

std::span<const LatinRow> latin_encoding() { return {detail::kLatinEncoding, detail::kLatinEncodingSize}; }

Result<std::string> name2unicode(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  // ".notdef" starts with the dot, so its base is empty and it ends here; the next test catches
  // the spelling without a dot.
  if (base.empty()) return fail(PdfError::unknown_glyph(std::string()));
  if (base == "notdef") return fail(PdfError::unknown_glyph("notdef"));
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = base.find('_', start);
    // For "f_i.alt" the base is "f_i" and the pieces "f" and "i" give "fi". After a trailing '_'
    // start equals the size of base, which substr allows, and the piece is empty.
    auto part = decode_component(base.substr(start, end == std::string_view::npos ? end : end - start));
    // One undecodable piece rejects the whole name, so no partial text gets out.
    if (!part) return part;
    out += *part;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

EncodingMap EncodingDB::get_encoding(std::string_view name, const std::vector<DiffEntry>* differences,
                                     DiffNames names) {
  // A pointer to member picks the column once, so a single loop serves the four encodings; a name
  // matched by no branch keeps the StandardEncoding column.
  std::int16_t LatinRow::*column = &LatinRow::std_code;
  if (name == "MacRomanEncoding") {
    column = &LatinRow::mac;
  } else if (name == "WinAnsiEncoding") {
    column = &LatinRow::win;
  } else if (name == "PDFDocEncoding") {
    column = &LatinRow::pdf;
  }
  EncodingMap map;
  for (const LatinRow& row : latin_encoding()) {
    std::int16_t code = row.*column;
    // Must come before the cast below, which would turn -1 into code 255.
    if (code < 0) continue;
    if (auto text = name2unicode(row.name)) map.set(static_cast<std::uint8_t>(code), std::move(*text));
  }
  if (differences) apply_differences(map, *differences, names);
  return map;
}

namespace {

// apply_differences with each name read by `text_of`.
template <class TextOf>
void apply_differences_with(EncodingMap& map, std::span<const DiffEntry> differences, const TextOf& text_of) {
  // Empty until the list gives its first code and again after code 255; names met while it is
  // empty are skipped.
  std::optional<std::uint32_t> current;
  for (const DiffEntry& d : differences) {
    if (auto* code = std::get_if<std::uint8_t>(&d.value)) {
      current = *code;
      continue;
    }
    if (!current) continue;
    if (std::optional<std::string> text = text_of(std::get<std::string>(d.value))) {
      map.set(static_cast<std::uint8_t>(*current), std::move(*text));
    }
    // Advances even when the name had no text: after code 39, an unknown name leaves 39 alone and
    // the next name still goes to 40. Past 255 it stops instead of wrapping round to 0.
    current = *current == 255 ? std::nullopt : std::optional<std::uint32_t>(*current + 1);
  }
}

bool is_subset_prefix(std::string_view s) {
  return s.size() == 7 && s[6] == '+' &&
         std::all_of(s.begin(), s.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

void apply_differences(EncodingMap& map, std::span<const DiffEntry> differences, DiffNames names) {
  apply_differences_with(map, differences, [names](std::string_view name) { return encoding_glyph_text(name, names); });
}

std::optional<SymbolicFont> standard_symbolic_font(std::string_view basefont) {
  // A name made up of the prefix alone is left as it is. "ABCDEF+Symbol,Bold" loses the prefix
  // here and the style at the comma below, leaving "Symbol".
  if (basefont.size() > 7 && is_subset_prefix(basefont.substr(0, 7))) basefont.remove_prefix(7);
  basefont = basefont.substr(0, basefont.find_first_of(",-"));
  // The names the two fonts are installed and written under: the Type 1
  // names, the TrueType Symbol that office producers write, and the names
  // of the free base-35 clones (the Fontmap alias and the font's own name).
  if (basefont == "Symbol" || basefont == "SymbolMT" || basefont == "StandardSymL" || basefont == "StandardSymbolsPS") {
    return SymbolicFont::Symbol;
  }
  if (basefont == "ZapfDingbats" || basefont == "Dingbats" || basefont == "D050000L") {
    return SymbolicFont::ZapfDingbats;
  }
  return std::nullopt;
}

// Matches the full name, with no cut at '.' and no split at '_'.
std::optional<char32_t> dingbat_to_char(std::string_view name) {
  const std::span<const GlyphEntry> table{detail::kDingbatGlyphs, detail::kDingbatGlyphsSize};
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const GlyphEntry& e, std::string_view n) { return e.name < n; });
  if (it != table.end() && it->name == name) return it->cp;
  return std::nullopt;
}

std::span<const CodeGlyph> symbolic_font_encoding(SymbolicFont font) {
  if (font == SymbolicFont::Symbol) return {detail::kSymbolEncoding, detail::kSymbolEncodingSize};
  return {detail::kZapfDingbatsEncoding, detail::kZapfDingbatsEncodingSize};
}

EncodingMap EncodingDB::get_symbolic_encoding(SymbolicFont font, const std::vector<DiffEntry>* differences,
                                              DiffNames names, std::string_view base) {
  // Serves both the built-in table and the differences, so a name reads the same in either. For
  // ZapfDingbats the dingbat list wins over the general lookup when both know a name.
  auto text_of = [font, names](std::string_view name) -> std::optional<std::string> {
    if (font == SymbolicFont::ZapfDingbats) {
      if (std::optional<char32_t> cp = dingbat_to_char(name)) {
        std::string out;
        append_utf8(out, *cp);
        return out;
      }
    }
    return encoding_glyph_text(name, names);
  };
  EncodingMap map;
  if (!base.empty()) {
    // A named base replaces the font's own table entirely. The differences are not passed on,
    // because get_encoding would read their names without the dingbat list; they are applied below
    // through text_of.
    map = get_encoding(base);
  } else {
    for (const CodeGlyph& e : symbolic_font_encoding(font)) {
      if (std::optional<std::string> text = text_of(e.name)) map.set(e.code, std::move(*text));
    }
  }
  if (differences) apply_differences_with(map, *differences, text_of);
  return map;
}

}  // namespace marlven
