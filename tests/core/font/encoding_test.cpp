/*
 * Checks the font tables and the lookups built on them: glyph names to text, byte codes to text,
 * and characters to widths. Glyph names go through name2unicode, with the TeX names as a second
 * source and the dingbat names as a source for Zapf Dingbats alone. Base encodings are built from
 * the Latin rows or a symbolic font, and a list of differences then overrides single codes. The
 * table tests pin sizes, order and uniqueness, while the lookup tests pin fallbacks and failures.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <span>
#include <string>

#include "font/encoding.hpp"
#include "font/metrics.hpp"

using namespace marlven;

namespace {

// Lets the expected texts below be written as code points. append_utf8 adds to the string it is
// given, so it starts from an empty one.
std::string u8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

}  // namespace

TEST(GlyphListTest, HoldsTheSingleCodePointEntriesSorted) {
  auto table = glyphname2unicode();
  ASSERT_EQ(table.size(), 4200u);
  // Strictly less, so a name listed twice fails as well as one out of order. ASSERT stops at the
  // first bad pair instead of reporting thousands.
  for (std::size_t i = 1; i < table.size(); ++i) ASSERT_LT(table[i - 1].name, table[i].name);
  EXPECT_EQ(glyph_to_char("A"), U'A');
  EXPECT_EQ(glyph_to_char("commaaccent"), char32_t(0xF6C3));
  EXPECT_EQ(glyph_to_char("a"), U'a');
  EXPECT_EQ(glyph_to_char("dalethatafpatah"), std::nullopt);  // a sequence in the list
}

// A name is cut at its first full stop, split at underscores, and each part is resolved on its
// own. For A_nosuch.sc the parts are A and nosuch, and the error carries only the part that
// failed. After uni the digits are read in groups of four, so uni00410042 gives AB. Names in the
// glyph list are not taken for hex forms: uacute is a letter, not u plus digits. The surrogate
// D801 fails as an unknown glyph after uni but as an invalid code point after u.
TEST(GlyphNameTest, Name2UnicodeCases) {
  struct Case {
    const char* name;
    std::string text;  // empty: failure expected
    ErrorKind kind;
    // The part of the name that could not be resolved, which is empty when that part is empty, as
    // in a_ or a__b.
    std::string err_text;
    // The rejected code point for InvalidUnicode, and 0 for the other cases.
    std::uint64_t err_number;
  } cases[] = {
      {"A", "A", {}, "", 0},
      {"A.swash", "A", {}, "", 0},
      {"f_f", "ff", {}, "", 0},
      {"f_f_i", "ffi", {}, "", 0},
      {"uni0041", "A", {}, "", 0},
      {"Uni0041", "A", {}, "", 0},
      {"uNI0041", "A", {}, "", 0},
      {"uni00410042", "AB", {}, "", 0},
      {"uni0041_uni0042", "AB", {}, "", 0},
      {"u1F600", u8(0x1F600), {}, "", 0},
      {"U0041", "A", {}, "", 0},
      {"uacute", u8(0xFA), {}, "", 0},
      {"underscore", "_", {}, "", 0},
      {"a_", "", ErrorKind::UnknownGlyph, "", 0},
      {".notdef", "", ErrorKind::UnknownGlyph, "", 0},
      {"", "", ErrorKind::UnknownGlyph, "", 0},
      {"notdef.alt", "", ErrorKind::UnknownGlyph, "notdef", 0},
      {"uni00", "", ErrorKind::UnknownGlyph, "uni00", 0},
      {"uniXYZW", "", ErrorKind::UnknownGlyph, "uniXYZW", 0},
      {"uniD801", "", ErrorKind::UnknownGlyph, "uniD801", 0},
      {"uD801", "", ErrorKind::InvalidUnicode, "", 0xD801},
      {"u110000", "", ErrorKind::InvalidUnicode, "", 0x110000},
      {"dalethatafpatah", "", ErrorKind::UnknownGlyph, "dalethatafpatah", 0},
      {"A_nosuch.sc", "", ErrorKind::UnknownGlyph, "nosuch", 0},
      {"a__b", "", ErrorKind::UnknownGlyph, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = name2unicode(c.name);
    if (!c.text.empty()) {
      // Has to stop the test, because the next line reads the value.
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.text);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), c.kind);
      EXPECT_EQ(r.error().text(), c.err_text);
      EXPECT_EQ(r.error().number(), c.err_number);
    }
  }
  // The message shows the code point in hex, while number() holds the plain value.
  EXPECT_EQ(name2unicode("uD801").error().message(), "invalid unicode codepoint: 0xd801");
}

TEST(LatinEncodingTest, RowsAndColumnCounts) {
  auto rows = latin_encoding();
  ASSERT_EQ(rows.size(), 230u);
  EXPECT_EQ(rows.front().name, "A");
  EXPECT_EQ(rows.back().name, "zero");
  // Pointers to members let one loop check all four columns. Their order must match the counts in
  // expected.
  std::int16_t LatinRow::*cols[] = {&LatinRow::std_code, &LatinRow::mac, &LatinRow::win, &LatinRow::pdf};
  const std::size_t expected[] = {149, 208, 217, 229};
  for (int c = 0; c < 4; ++c) {
    std::set<int> seen;
    std::size_t n = 0;
    for (const LatinRow& r : rows) {
      // A negative value means the glyph has no code in this encoding.
      if (r.*cols[c] < 0) continue;
      ++n;
      // Within a column a code may belong to one glyph only, otherwise the text for that code
      // would depend on the row order.
      EXPECT_TRUE(seen.insert(r.*cols[c]).second) << "code repeated in column " << c;
    }
    EXPECT_EQ(n, expected[c]);
  }
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].name, rows[i].name);
  // Each row name must resolve through the glyph list, so a row cannot lack a text.
  for (const LatinRow& r : rows) EXPECT_TRUE(glyph_to_char(r.name).has_value()) << r.name;
  auto find = [&](std::string_view n) {
    for (const LatinRow& r : rows)
      if (r.name == n) return r;
    // An unknown name gives a default row, so a missing row shows up as a mismatch in the numbers
    // below.
    return LatinRow{};
  };
  LatinRow nb = find("nbspace");
  // The same space sits at different codes: 202 in the Mac column, 160 in the Windows one and none
  // in the other two.
  EXPECT_EQ(std::tuple(nb.std_code, nb.mac, nb.win, nb.pdf), std::tuple(-1, 202, 160, -1));
  LatinRow euro = find("Euro");
  EXPECT_EQ(std::tuple(euro.std_code, euro.mac, euro.win, euro.pdf), std::tuple(-1, -1, 128, 160));
}

// The sizes are the column counts of the Latin rows: 149, 208, 217 and 229. A name that is not one
// of the four base encodings falls back to StandardEncoding, which includes Symbol, the empty name
// and a known name in the wrong case. For winansiencoding the size 149 and the missing text at
// 0x80 show the fallback, as WinAnsiEncoding has the euro there.
TEST(EncodingDBTest, BaseEncodings) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint8_t code;
    std::string text;
  } cases[] = {
      {"StandardEncoding", 149, 0x27, u8(0x2019)},  // quoteright
      {"MacRomanEncoding", 208, 0xCA, u8(0xA0)},
      {"WinAnsiEncoding", 217, 0x80, u8(0x20AC)},
      {"PDFDocEncoding", 229, 0xA0, u8(0x20AC)},
      {"Symbol", 149, 0x41, "A"},
      {"", 149, 0xE1, u8(0xC6)},  // AE
      {"winansiencoding", 149, 0x80, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EncodingMap m = EncodingDB::get_encoding(c.name);
    EXPECT_EQ(m.size(), c.size);
    const std::string* t = m.get(c.code);
    // An empty expected text means the code must have no entry at all.
    if (c.text.empty()) {
      EXPECT_EQ(t, nullptr);
    } else {
      ASSERT_NE(t, nullptr);
      EXPECT_EQ(*t, c.text);
    }
  }
  EXPECT_EQ(EncodingDB::get_encoding("Nope"), EncodingDB::get_encoding("StandardEncoding"));
}

TEST(EncodingDBTest, DifferencesWalkCodes) {
  // A code sets the position and each name after it takes the next one: B goes to 65, the unknown
  // name uses up 66 and D goes to 67.
  std::vector<DiffEntry> diffs{DiffEntry::name("a"), DiffEntry::code(65), DiffEntry::name("B"),
                               DiffEntry::name("nosuchglyph"), DiffEntry::name("D")};
  EncodingMap m = EncodingDB::get_encoding("StandardEncoding", &diffs);
  EXPECT_EQ(*m.get(65), "B");
  EXPECT_EQ(*m.get(66), "B");  // base mapping survives the unknown name
  EXPECT_EQ(*m.get(67), "D");
  EXPECT_EQ(*m.get(97), "a");

  // The name after 255 would be code 256, which cut to a byte is 0. StandardEncoding has no text
  // at 0, so a null there shows that the name was dropped.
  std::vector<DiffEntry> tail{DiffEntry::code(255), DiffEntry::name("a"), DiffEntry::name("b")};
  EncodingMap t = EncodingDB::get_encoding("StandardEncoding", &tail);
  EXPECT_EQ(*t.get(255), "a");
  EXPECT_EQ(t.get(0), nullptr) << "no wrap to code 0";
}

TEST(TexGlyphNamesTest, TableIsSortedAndOutsideTheGlyphList) {
  const std::span<const TexGlyphEntry> table{detail::kTexGlyphNames, detail::kTexGlyphNamesSize};
  // Without a lower bound an empty table would pass the loop below unchecked.
  ASSERT_GT(table.size(), 400u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
    // The table only ever answers where the standard rules fail.
    EXPECT_FALSE(name2unicode(table[i].name)) << table[i].name;
    // Lookup cuts a name at its first full stop, so a table name with one in it could never be
    // found.
    EXPECT_EQ(table[i].name.find('.'), std::string_view::npos) << table[i].name;
    // The texts may hold more than one code point, so they are checked as UTF-8 strings and must
    // not be empty.
    EXPECT_TRUE(fontutil::is_valid_utf8(table[i].text) && !table[i].text.empty()) << table[i].name;
  }
}

// The two expected columns differ where the glyph list already knows the name: dotlessj has no TeX
// text, yet encoding_glyph_text gives U+F6BE. A TeX name goes the other way and is found only in
// the second step, after name2unicode has failed.
TEST(TexGlyphNamesTest, LookupByBaseNameAfterTheGlyphList) {
  struct Case {
    const char* name;
    std::optional<std::string> tex;       // tex_glyph_text
    std::optional<std::string> encoding;  // encoding_glyph_text
  };
  const Case cases[] = {
      {"angbracketleft", "\u27E8", "\u27E8"},
      {"angbracketright", "\u27E9", "\u27E9"},
      // Size variants read as the bracket; extensible pieces as the
      // Unicode piece where there is one.
      {"parenleftbig", "(", "("},
      {"bracketrightBigg", "]", "]"},
      {"summationdisplay", "\u2211", "\u2211"},
      {"radicalbt", "\u23B7", "\u23B7"},
      {"arrowtp", std::nullopt, std::nullopt},
      {"cwm", "\u200C", "\u200C"},
      {"circlecopyrt", "\u25EF", "\u25EF"},
      {"pi1", "\u03D6", "\u03D6"},
      {"epsilon1", "\u03B5", "\u03B5"},
      {"Zhe", "\u0416", "\u0416"},
      {"ya", "\u044F", "\u044F"},
      {"Aogonekacute", "\u0104\u0301", "\u0104\u0301"},
      // The whole base name, before the first full stop.
      {"tieaccentcapital.new", "\u2040", "\u2040"},
      {"angbracketleft.alt", "\u27E8", "\u27E8"},
      // Picture-mode segments stay unmapped.
      {"a10", std::nullopt, std::nullopt},
      // Names the glyph list resolves keep its value and are not in the
      // table; the table is case-sensitive and never split at "_".
      {"dotlessj", std::nullopt, "\uF6BE"},
      {"parenlefttp", std::nullopt, "\uF8EB"},
      {"Angbracketleft", std::nullopt, std::nullopt},
      {"angbracketleft_angbracketright", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tex = tex_glyph_text(c.name);
    // Copies the text into a std::string, so that both sides have one type and a missing text
    // equals a missing text.
    EXPECT_EQ(tex ? std::optional<std::string>(*tex) : std::nullopt, c.tex);
    EXPECT_EQ(encoding_glyph_text(c.name), c.encoding);
  }
  // name2unicode itself does not know TeX's names.
  EXPECT_FALSE(name2unicode("angbracketleft"));
}

TEST(EncodingDBTest, DifferencesReadTexGlyphNames) {
  // From code 2 on, the four names take 2, 3, 4 and 5 whether or not they resolve. Code 65 then
  // starts a new run.
  std::vector<DiffEntry> diffs{DiffEntry::code(2),
                               DiffEntry::name("angbracketleft"),
                               DiffEntry::name("dotlessj"),
                               DiffEntry::name("nosuchglyph"),
                               DiffEntry::name("a1"),
                               DiffEntry::code(65),
                               DiffEntry::name("parenleftBig.sc")};
  EncodingMap m = EncodingDB::get_encoding("StandardEncoding", &diffs);
  EXPECT_EQ(*m.get(2), "\u27E8");
  EXPECT_EQ(*m.get(3), "\uF6BE");  // the glyph list's value
  // The unknown name changes nothing, and StandardEncoding has no text at 4 to fall back on.
  EXPECT_EQ(m.get(4), nullptr);
  EXPECT_EQ(m.get(5), nullptr);  // aN names stay unmapped
  // The suffix .sc is cut off first, then the big variant reads as a plain bracket and replaces
  // the base encoding's A.
  EXPECT_EQ(*m.get(65), "(");
}

// Font names are matched exactly, aliases included. CourierNew,Italic is known, but Courier-New is
// not, and a subset prefix such as ABCDEF+ is not removed here.
TEST(FontMetricsTest, TablesAndAliases) {
  auto all = font_metrics();
  ASSERT_EQ(all.size(), 26u);
  struct Case {
    const char* name;
    const char* same_as;
    double ascent, descent;
  } cases[] = {
      {"Helvetica-Oblique", "Helvetica", 718, -207},   {"Arial,BoldItalic", "Helvetica-Bold", 718, -207},
      {"Courier-Bold", "Courier", 627, -194},          {"CourierNew,Italic", "Courier", 627, -194},
      {"TimesNewRoman,Bold", "Times-Bold", 683, -217}, {"Symbol", "Symbol", 0, 0},
      {"ZapfDingbats", "ZapfDingbats", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FontMetrics* m = get_font_metrics(c.name);
    const FontMetrics* base = get_font_metrics(c.same_as);
    // Both pointers are read below, so a missing font must end the test here.
    ASSERT_TRUE(m && base);
    // Compares addresses, not contents: an alias has to use the base font's width table itself and
    // not a copy.
    EXPECT_EQ(m->widths.data(), base->widths.data());
    EXPECT_EQ(m->ascent, c.ascent);
    EXPECT_EQ(m->descent, c.descent);
  }
  for (const char* missing : {"Courier-New", "Arial-Bold", "helvetica", "Helvetica-Narrow", "ABCDEF+Helvetica"}) {
    EXPECT_EQ(get_font_metrics(missing), nullptr) << missing;
  }
  struct Width {
    const char* font;
    char32_t ch;
    // Empty where the font has no glyph for the character, which is different from a width of 0.
    std::optional<std::uint32_t> width;
  } widths[] = {
      {"Helvetica", U' ', 278},      {"Helvetica", U'A', 667},           {"Helvetica", 0, std::nullopt},
      {"Helvetica-Bold", U'!', 333}, {"Helvetica-Bold", U'A', 722},      {"Times-Roman", U' ', 250},
      {"Times-Roman", U'A', 722},    {"Times-Italic", U'A', 611},        {"Symbol", U' ', 250},
      {"Symbol", 0x391, 722},        {"ZapfDingbats", 1, 974},           {"ZapfDingbats", 2, 961},
      {"ZapfDingbats", 6, 494},      {"ZapfDingbats", 80, std::nullopt}, {"Courier", 0xFB01, 600},
      {"Helvetica", 0xF6C3, 250},
  };
  // Widths are looked up by Unicode character, such as 0x391 in Symbol, but the ZapfDingbats cases
  // use small numbers as keys: 1, 2 and 6 have widths and 80 has none.
  for (const auto& w : widths) {
    // The cast prints the character as a number; C++20 has no stream output for char32_t on a char
    // stream.
    EXPECT_EQ(get_font_metrics(w.font)->width(w.ch), w.width) << w.font << " " << std::uint32_t(w.ch);
  }
  EXPECT_EQ(get_font_metrics("Symbol")->widths.size(), 190u);
  EXPECT_EQ(get_font_metrics("ZapfDingbats")->widths.size(), 201u);
  for (const char* f :
       {"Courier", "Helvetica", "Helvetica-Bold", "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic"}) {
    EXPECT_EQ(get_font_metrics(f)->widths.size(), 315u) << f;
  }
  // Courier is monospaced, so one differing width would be a wrong entry.
  for (const WidthEntry& e : get_font_metrics("Courier")->widths) EXPECT_EQ(e.width, 600u);
}

// A prefix is dropped only if it is six capital letters and a plus sign, so abcdef+ and the
// five-letter ABCDE+ leave the name unknown. A style after a comma or a hyphen is dropped too:
// ABCDEF+Symbol,BoldItalic comes down to Symbol. What is left must match a known name or alias,
// case included.
TEST(SymbolicFontTest, BaseNames) {
  struct Case {
    const char* basefont;
    std::optional<SymbolicFont> font;
  } cases[] = {
      {"Symbol", SymbolicFont::Symbol},
      {"Symbol,Bold", SymbolicFont::Symbol},
      {"Symbol-Italic", SymbolicFont::Symbol},
      {"ABCDEF+Symbol,BoldItalic", SymbolicFont::Symbol},
      {"ZapfDingbats", SymbolicFont::ZapfDingbats},
      {"Dingbats", SymbolicFont::ZapfDingbats},
      {"QWERTY+Dingbats", SymbolicFont::ZapfDingbats},
      {"SymbolMT", SymbolicFont::Symbol},
      {"ABCDEF+SymbolMT,Bold", SymbolicFont::Symbol},
      {"StandardSymL", SymbolicFont::Symbol},
      {"StandardSymbolsPS-Italic", SymbolicFont::Symbol},
      {"D050000L", SymbolicFont::ZapfDingbats},
      {"QWERTY+D050000L", SymbolicFont::ZapfDingbats},
      {"symbol", std::nullopt},
      {"abcdef+Symbol", std::nullopt},  // not a subset prefix
      {"ABCDE+Symbol", std::nullopt},
      {"+Symbol", std::nullopt},
      {"ABCDEF+", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.basefont);
    EXPECT_EQ(standard_symbolic_font(c.basefont), c.font);
  }
}

TEST(SymbolicFontTest, DingbatNamesAndBuiltinEncodings) {
  const std::span<const GlyphEntry> names{detail::kDingbatGlyphs, detail::kDingbatGlyphsSize};
  // The count follows from the numbering: 206 names, less one for a80 and four for a113 to a116,
  // leaves 201.
  ASSERT_EQ(names.size(), 201u);  // a1 to a206, without a80 and a113 to a116
  // Names are ordered as strings, not by their number, so a10 comes before a2.
  for (std::size_t i = 1; i < names.size(); ++i) ASSERT_LT(names[i - 1].name, names[i].name);
  // The last four have no value: dingbat names are matched whole, so a different case or a suffix
  // such as .alt is not accepted.
  const std::pair<const char*, std::optional<char32_t>> values[] = {
      {"a1", 0x2701},       {"a19", 0x2713},       {"a20", 0x2714},       {"a35", 0x2605},
      {"a71", 0x25CF},      {"a89", 0x2768},       {"a96", 0x2775},       {"a191", 0x27BE},
      {"a0", std::nullopt}, {"a80", std::nullopt}, {"A20", std::nullopt}, {"a20.alt", std::nullopt},
  };
  for (const auto& [name, cp] : values) {
    SCOPED_TRACE(name);
    EXPECT_EQ(dingbat_to_char(name), cp);
  }
  EXPECT_EQ(name2unicode("a20").error().kind(), ErrorKind::UnknownGlyph) << "not part of the glyph list";

  // Every code of both fonts has a text: Symbol's names are all in the
  // glyph list, Zapf Dingbats' in its own table.
  EncodingMap symbol = EncodingDB::get_symbolic_encoding(SymbolicFont::Symbol);
  // Equal sizes show that no code of the font's encoding was lost for want of a text.
  EXPECT_EQ(symbol.size(), symbolic_font_encoding(SymbolicFont::Symbol).size());
  EXPECT_EQ(symbol.size(), 190u);
  EXPECT_EQ(*symbol.get(0xD9), u8(0x2227));  // logicaland
  EXPECT_EQ(*symbol.get(0xA5), u8(0x221E));  // infinity
  EXPECT_EQ(*symbol.get(0x61), u8(0x03B1));  // alpha
  EXPECT_EQ(*symbol.get(0x20), " ");
  EXPECT_EQ(symbol.get(0x7F), nullptr);
  EncodingMap dingbats = EncodingDB::get_symbolic_encoding(SymbolicFont::ZapfDingbats);
  // One more than the 201 dingbat names, since code 0x20 is a plain space.
  EXPECT_EQ(dingbats.size(), 202u);
  EXPECT_EQ(*dingbats.get(0x34), u8(0x2714));
  EXPECT_EQ(*dingbats.get(0x6C), u8(0x25CF));
  EXPECT_EQ(*dingbats.get(0x80), u8(0x2768));
  EXPECT_EQ(*dingbats.get(0x20), " ");

  // Differences change the built-in encoding; over Zapf Dingbats they read
  // the dingbat names as well as the glyph list's.
  std::vector<DiffEntry> diffs{DiffEntry::code(65), DiffEntry::name("a35"), DiffEntry::name("B"),
                               DiffEntry::name("nosuchglyph")};
  EncodingMap changed = EncodingDB::get_symbolic_encoding(SymbolicFont::ZapfDingbats, &diffs);
  EXPECT_EQ(*changed.get(65), u8(0x2605));
  EXPECT_EQ(*changed.get(66), "B");
  EXPECT_EQ(*changed.get(67), *dingbats.get(67)) << "an unknown name keeps the built-in text";
  // The same list over Symbol: a35 is unknown there, so code 65 keeps its built-in text.
  EncodingMap symbol_diffs = EncodingDB::get_symbolic_encoding(SymbolicFont::Symbol, &diffs);
  EXPECT_EQ(*symbol_diffs.get(65), *symbol.get(65)) << "dingbat names are Zapf Dingbats' alone";
}
