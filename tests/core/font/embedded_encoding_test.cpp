/*
 * Checks the code-to-text map that embedded_encoding reads out of a font program itself. Type 1
 * programs are put together as text, with the encoding under test set between parts that look like
 * entries but are none; CFF programs are read from fixture files. The helper entries flattens the
 * optional result into a std::map so that whole encodings can be compared at once. Truncated input
 * is fed in too, where the only demand is that the call returns.
 */
#include "font/embedded_encoding.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace marlven {
namespace {

// A Type 1 program: its cleartext part around `encoding`, then an
// "encrypted" part whose bytes must never be read as encoding entries.
std::string type1_program(const std::string& encoding) {
  // The Notice string holds "dup 3 /x put" and the part after eexec holds "dup 40 /parenleft put".
  // Both have the form of an entry, so a reader that picks up either shows an extra code 3 or 40
  // in the result.
  return "%!PS-AdobeFont-1.0: CMR10 003.002\n"
         "11 dict begin\n/FontInfo 7 dict dup begin\n/Notice (dup 3 /x put) readonly def\nend readonly def\n"
         "/FontName /CMR10 def\n/PaintType 0 def\n/FontType 1 def\n" +
         encoding +
         "\n/FontBBox {-40 -250 1009 750} readonly def\ncurrentdict end\ncurrentfile eexec\n"
         "dup 40 /parenleft put \x9a\x01\xff readonly def\n";
}

// Codes without text are left out. A missing map and a map without any text both come back empty,
// so tests that must tell them apart look at the optional itself.
std::map<int, std::string> entries(const std::optional<EncodingMap>& map) {
  std::map<int, std::string> out;
  if (!map) return out;
  for (int c = 0; c < 256; ++c) {
    if (const std::string* t = map->get(static_cast<std::uint8_t>(c))) out[c] = *t;
  }
  return out;
}

struct Type1Case {
  // Ends up in the test's name, so it has to be unique and use only letters, digits and
  // underscores.
  const char* name;
  std::string encoding;
  std::map<int, std::string> expected;  // empty: no encoding of its own
};

// Has no state of its own; it only ties the case type to the parameterised suite.
class Type1Encoding : public ::testing::TestWithParam<Type1Case> {};

TEST_P(Type1Encoding, ReadsTheCleartextEncoding) {
  const std::string program = type1_program(GetParam().encoding);
  EXPECT_EQ(entries(embedded_encoding(EmbeddedProgram::Type1, as_bytes(program))), GetParam().expected);
}

// In the first case code 300 is out of range and must vanish, not wrap to 300 - 256 = 44. The
// unknown name leaves 65 without text and .notdef leaves 0 without one. In the array form the
// position is the code, so the third name lands on 2. The last case has an array but no entries
// before eexec, so the entry for 40 behind it would show up if reading went too far.
INSTANTIATE_TEST_SUITE_P(
    Cases, Type1Encoding,
    ::testing::Values(
        // TeX's layout: ligatures, dashes and double quotes where
        // StandardEncoding has nothing or other characters.
        Type1Case{"dup_put",
                  "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n"
                  "dup 11 /ff put\ndup 12 /fi put\ndup 13 /fl put\ndup 14 /ffi put\ndup 15 /ffl put\n"
                  "dup 34 /quotedblright put\ndup 92 /quotedblleft put\ndup 123 /endash put\n"
                  "dup 124 /emdash put\ndup 0 /.notdef put\ndup 300 /A put\ndup 65 /NoSuchGlyph put\n"
                  "readonly def",
                  {{11, "\uFB00"},
                   {12, "\uFB01"},
                   {13, "\uFB02"},
                   {14, "\uFB03"},
                   {15, "\uFB04"},
                   {34, "\u201D"},
                   {92, "\u201C"},
                   {123, "\u2013"},
                   {124, "\u2014"}}},
        Type1Case{"array_form", "/Encoding [/A /B /uni00E9] readonly def", {{0, "A"}, {1, "B"}, {2, "\u00E9"}}},
        // TeX's symbol names, through the table the glyph list lacks; a
        // picture segment stays unmapped.
        Type1Case{"tex_names",
                  "/Encoding 256 array\ndup 0 /minus put\ndup 104 /angbracketleft put\ndup 105 /angbracketright put\n"
                  "dup 1 /a10 put\nreadonly def",
                  {{0, "\u2212"}, {104, "\u27E8"}, {105, "\u27E9"}}},
        Type1Case{"standard", "/Encoding StandardEncoding def", {}}, Type1Case{"none", "", {}},
        // Entries after the cleartext part never count.
        Type1Case{"cut_before_entries", "/Encoding 256 array", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Type1Encoding, SegmentedAndTruncatedPrograms) {
  const std::string clear = type1_program("/Encoding 256 array\ndup 65 /Alpha put\ndup 66 /Beta put\nreadonly def");
  // The segment header of a program stored in segments: its length counts
  // the cleartext up to "dup 66".
  const std::size_t cut = clear.find("dup 66");
  std::string segmented = "\x80\x01";
  // The length is written low byte first: a cut of 0x123 becomes 23 01 00 00.
  for (int i = 0; i < 4; ++i) segmented += static_cast<char>((cut >> (8 * i)) & 0xFF);
  segmented += clear;
  // The bytes from "dup 66" onward are present but lie past the stated length, so only Alpha at 65
  // may be read.
  EXPECT_EQ(entries(embedded_encoding(EmbeddedProgram::Type1, as_bytes(segmented))),
            (std::map<int, std::string>{{65, "\u0391"}}));
  // Every prefix of the program reads without fault.
  for (std::size_t n = 0; n <= clear.size(); ++n) {
    (void)embedded_encoding(EmbeddedProgram::Type1, as_bytes(std::string_view(clear).substr(0, n)));
  }
}

// Binary mode keeps the font's bytes unchanged. A file that cannot be opened gives an empty string
// and no error here.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/fonts/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CffEncoding, CustomEncodingWithItsCharset) {
  const std::string cff = fixture("custom_encoding.cff");
  // Stops here if the fixture could not be read, so that a missing file is not mistaken for a
  // decoding error.
  ASSERT_FALSE(cff.empty());
  // The whole map is compared, so an extra code fails the test as much as a missing one.
  EXPECT_EQ(entries(embedded_encoding(EmbeddedProgram::Cff, as_bytes(cff))),
            (std::map<int, std::string>{{11, "\uFB00"},
                                        {12, "\uFB01"},
                                        {13, "\uFB02"},
                                        {14, "\uFB03"},
                                        {15, "\uFB04"},
                                        {32, " "},
                                        {34, "\u201D"},
                                        {65, "A"},
                                        {92, "\u201C"},
                                        {123, "\u2013"},
                                        {124, "\u2014"}}));
}

// Giving nothing means that no map is returned at all, not an empty one, so a caller can tell that
// the program brings no custom encoding. The foreign inputs are a TrueType file and Type 1 text,
// both passed in as CFF.
TEST(CffEncoding, StandardDamagedAndForeignProgramsGiveNothing) {
  const std::string cff = fixture("custom_encoding.cff");
  EXPECT_FALSE(embedded_encoding(EmbeddedProgram::Cff, as_bytes(fixture("standard_encoding.cff"))));
  EXPECT_FALSE(embedded_encoding(EmbeddedProgram::Cff, {}));
  EXPECT_FALSE(embedded_encoding(EmbeddedProgram::Cff, as_bytes(fixture("cmap_format4.ttf"))));
  EXPECT_FALSE(embedded_encoding(EmbeddedProgram::Cff, as_bytes(type1_program("/Encoding [/A] def"))));
  // Each proper prefix cuts the data at another byte. The result is ignored, since only getting
  // through the call matters.
  for (std::size_t n = 0; n < cff.size(); ++n) {
    (void)embedded_encoding(EmbeddedProgram::Cff, as_bytes(std::string_view(cff).substr(0, n)));
  }
}

}  // namespace
}  // namespace marlven
