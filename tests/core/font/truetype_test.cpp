/*
 * Checks how TrueType 'cmap' tables are turned into a map from glyph to Unicode text. Fonts come
 * either from files on disk or from bytes assembled here with put16 and put32, which lets a test
 * choose exact segments or stop in the middle of a record. The tests then hand the bytes to
 * create_unicode_map_from_ttf, or to TrueTypeFont::create for the table directory alone, and look
 * up glyph ids or compare the error kind.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "font/encoding.hpp"
#include "font/truetype.hpp"

using namespace marlven;

namespace {

// A file that cannot be opened fails the test without stopping it: the caller gets empty bytes and
// carries on.
Bytes fixture(const char* name) {
  std::ifstream in(std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/fonts/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string u8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

// Big-endian, as font files store numbers; bits above the low 16 are dropped, which put32 relies
// on when it writes its two halves.
void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xFFFF);
}

// One format 4 segment. With range_offset 0 the glyph is code + delta modulo 65536; otherwise
// range_offset counts bytes from its own place in the idRangeOffset array to the glyph id of the
// first code.
struct Segment {
  std::uint16_t start, end;
  std::int16_t delta;
  std::uint16_t range_offset;
};

// A font with one 'cmap' table holding one format 4 subtable per entry of
// `subtables`, each listed under (3, 1); `glyph_array` follows the last
// subtable's idRangeOffset array.
Bytes font_with_format4(const std::vector<std::vector<Segment>>& subtables,
                        const std::vector<std::uint16_t>& glyph_array = {}) {
  Bytes cmap;
  put16(cmap, 0);
  put16(cmap, static_cast<std::uint32_t>(subtables.size()));
  // Offsets count from the start of the cmap table: 4 header bytes plus 8 per record, so 16
  // subtables put the first body at 132.
  std::uint32_t offset = 4 + 8 * static_cast<std::uint32_t>(subtables.size());
  std::vector<Bytes> bodies;
  for (const auto& segs : subtables) {
    Bytes s;
    const auto n = static_cast<std::uint32_t>(segs.size());
    put16(s, 4);
    // Seven 16-bit header fields and the pad word after the end codes make 16 bytes; each segment
    // adds four 16-bit values.
    put16(s, 16 + 8 * n);
    put16(s, 0);
    put16(s, 2 * n);
    put16(s, 0);
    put16(s, 0);
    put16(s, 0);
    for (const auto& g : segs) put16(s, g.end);
    put16(s, 0);
    for (const auto& g : segs) put16(s, g.start);
    for (const auto& g : segs) put16(s, static_cast<std::uint16_t>(g.delta));
    for (const auto& g : segs) put16(s, g.range_offset);
    bodies.push_back(std::move(s));
  }
  // Must come before the records are written, since their offsets add up the body sizes. A
  // non-empty glyph_array needs at least one subtable.
  for (const auto& x : glyph_array) put16(bodies.back(), x);
  for (const auto& b : bodies) {
    put16(cmap, 3);
    put16(cmap, 1);
    put32(cmap, offset);
    offset += static_cast<std::uint32_t>(b.size());
  }
  for (const auto& b : bodies) cmap.insert(cmap.end(), b.begin(), b.end());
  Bytes font;
  put32(font, 0x00010000);
  put16(font, 1);
  put16(font, 16);
  put16(font, 0);
  put16(font, 0);
  font.insert(font.end(), {'c', 'm', 'a', 'p'});
  put32(font, 0);
  // The 12-byte font header plus one 16-byte directory record.
  put32(font, 28);
  put32(font, static_cast<std::uint32_t>(cmap.size()));
  font.insert(font.end(), cmap.begin(), cmap.end());
  return font;
}

using Kind = TrueTypeFontError::Kind;

}  // namespace

TEST(TrueTypeTest, Fixtures) {
  struct Case {
    const char* file;
    std::uint32_t glyph;
    std::optional<std::string> text;
  } cases[] = {
      {"cmap_format4.ttf", 36, "A"},
      {"cmap_format4.ttf", 38, "C"},
      {"cmap_format4.ttf", 3, " "},  // shared by U+0020 and U+00A0
      {"cmap_format4.ttf", 66, "a"},
      {"cmap_format4.ttf", 70, "b"},
      {"cmap_format4.ttf", 68, "c"},
      {"cmap_format4.ttf", 300, u8(0x3042)},
      {"cmap_format4.ttf", 0, u8(0xFFFF)},  // the closing 0xFFFF segment
      {"cmap_format4.ttf", 37, "B"},
      {"cmap_3_10_over_3_1.ttf", 99, "A"},
      {"cmap_3_10_over_3_1.ttf", 36, std::nullopt},
      {"cmap_3_10_over_3_1.ttf", 37, "B"},
      {"cmap_format0.ttf", 5, "A"},
      {"cmap_format0.ttf", 6, "z"},
      {"cmap_format2.ttf", 10, "A"},
      {"cmap_format2.ttf", 11, u8(0x8140)},
      {"cmap_format2.ttf", 12, u8(0x8141)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " glyph " + std::to_string(c.glyph));
    Bytes data = fixture(c.file);
    auto map = create_unicode_map_from_ttf(data);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->get_unichr(c.glyph), c.text);
  }
}

TEST(TrueTypeTest, Failures) {
  struct Case {
    const char* what;
    Bytes data;
    Kind kind;
  };
  // Cut at several lengths below. Twenty bytes hold the 12-byte header and half of the first
  // 16-byte record, which reads as a missing table and not as an I/O error.
  Bytes full = fixture("cmap_format4.ttf");
  std::vector<Case> cases = {
      {"11 bytes", Bytes(11, 0), Kind::IoError},
      {"no cmap table", fixture("no_cmap.ttf"), Kind::CMapNotFound},
      {"only a Macintosh subtable", fixture("cmap_mac_only.ttf"), Kind::CMapNotFound},
      {"directory without records", Bytes(full.begin(), full.begin() + 20), Kind::CMapNotFound},
      {"cmap cut inside the encoding records", Bytes(full.begin(), full.begin() + 32), Kind::IoError},
      {"subtable cut inside its arrays", Bytes(full.begin(), full.begin() + 60), Kind::IoError},
      {"glyph id array cut", Bytes(full.begin(), full.end() - 4), Kind::IoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = create_unicode_map_from_ttf(c.data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

TEST(TrueTypeTest, DirectoryCutInThirdRecordKeepsTheFirstTwo) {
  Bytes font;
  put32(font, 0x00010000);
  put16(font, 3);
  put16(font, 0);
  put16(font, 0);
  put16(font, 0);
  for (const char* tag : {"cmap", "head"}) {
    font.insert(font.end(), tag, tag + 4);
    put32(font, 0);
    put32(font, 100);
    put32(font, 10);
  }
  // Only 6 of the third record's 16 bytes. The font ends at byte 50, so the two whole records
  // point past its end, and create is still expected to succeed.
  font.insert(font.end(), {'n', 'a', 'm', 'e', 0, 0});
  auto parsed = TrueTypeFont::create(font);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->tables().size(), 2u);
  EXPECT_TRUE(parsed->tables().contains({'h', 'e', 'a', 'd'}));
}

TEST(TrueTypeTest, Format4Segments) {
  // idDelta -29 maps A-C to glyphs 36-38; a glyph array entry of 0 maps its
  // code to glyph 0 whatever the delta.
  Bytes font = font_with_format4({{{0x41, 0x43, -29, 0}, {0x61, 0x62, 5, 2}}}, {0, 10});
  // Range offset 2 in the last segment points just past the array, at the first glyph id: 0x61
  // reads 0, and 0x62 reads 10 and adds the delta 5, giving 15.
  auto map = create_unicode_map_from_ttf(font);
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->get_unichr(36), "A");
  EXPECT_EQ(map->get_unichr(38), "C");
  EXPECT_EQ(map->get_unichr(0), "a");
  EXPECT_EQ(map->get_unichr(15), "b");
  EXPECT_EQ(map->get_unichr(5), std::nullopt);
}

TEST(TrueTypeTest, OverlappingFullRangesStayCheap) {
  // 4,000 segments over the whole code space, in 16 subtables: the last
  // segment of the last subtable decides every code.
  std::vector<std::vector<Segment>> subtables;
  for (int t = 0; t < 16; ++t) {
    std::vector<Segment> segs;
    for (int j = 0; j < 250; ++j) segs.push_back({0, 0xFFFF, static_cast<std::int16_t>(t * 1000 + j), 0});
    subtables.push_back(std::move(segs));
  }
  auto map = create_unicode_map_from_ttf(font_with_format4(subtables));
  ASSERT_TRUE(map.has_value());
  // The winning delta is 15249, so 0x41 lands on glyph 15314. Had the segment before it won, with
  // delta 15248, that glyph would give "B".
  const std::uint16_t delta = 15 * 1000 + 249;
  EXPECT_EQ(map->get_unichr(static_cast<std::uint16_t>(0x41 + delta)), "A");
  EXPECT_EQ(map->get_unichr(static_cast<std::uint16_t>(0x41 + delta - 1)), "@");
}
