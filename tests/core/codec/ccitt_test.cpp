#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "codec/ccitt.hpp"
#include "codec/ccitt_tables.hpp"

using namespace marlven;

namespace {

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Bits of a '0'/'1' text packed MSB first.
Bytes bits(std::string_view s) {
  Bytes out((s.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == '1') out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80 >> (i % 8)));
  return out;
}

}  // namespace

// Group 4 images made by libtiff's encoder (tools/gen_ccitt_fixtures.py)
// decode to the source bitmaps.
TEST(Ccitt, DecodesReferenceImages) {
  const std::string dir = std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/ccitt/";
  for (const char* name : {"shapes", "noise", "long_runs", "narrow"}) {
    SCOPED_TRACE(name);
    const Bytes pbm = read_file(dir + name + ".pbm");
    const Bytes g4 = read_file(dir + name + ".g4");
    ASSERT_FALSE(pbm.empty());
    // "P4\n<w> <h>\n" then the rows, 1 bits black.
    std::size_t width = 0, height = 0, pos = 3;
    std::sscanf(reinterpret_cast<const char*>(pbm.data()) + pos, "%zu %zu", &width, &height);
    pos = static_cast<std::size_t>(std::find(pbm.begin() + 3, pbm.end(), '\n') - pbm.begin()) + 1;
    const Bytes expected(pbm.begin() + static_cast<std::ptrdiff_t>(pos), pbm.end());
    // Reversed output has 1 bits for black, as in the bitmap.
    auto out = ccittg4decode(g4, width, /*reversed=*/true);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, expected);
    // Fed in pieces, the decoder gives the same bytes.
    auto dec = CCITTFaxDecoder::create(width, false, true);
    for (std::size_t i = 0; i < g4.size(); i += 3)
      ASSERT_TRUE(dec->feedbytes(ByteView(g4).subspan(i, std::min<std::size_t>(3, g4.size() - i))));
    EXPECT_EQ(dec->close(), expected);
    EXPECT_EQ(dec->close(), expected);
  }
}

TEST(Ccitt, TreesHoldEveryCode) {
  EXPECT_EQ(ccitt::white_tree().leaves.size(), 104u);
  EXPECT_EQ(ccitt::black_tree().leaves.size(), 104u);
  EXPECT_EQ(ccitt::mode_tree().leaves.size(), 18u);
  EXPECT_EQ(ccitt::uncompressed_tree().leaves.size(), 14u);
}

TEST(Ccitt, VerticalZeroLinesAndPacking) {
  // Eight V0 codes: each completes an all-white line.
  auto dec = CCITTFaxDecoder::create(8);
  ASSERT_TRUE(dec->feedbytes(Bytes{0xFF}));
  EXPECT_EQ(dec->close(), Bytes(8, 0xFF));
  auto rev = CCITTFaxDecoder::create(8, false, true);
  ASSERT_TRUE(rev->feedbytes(Bytes{0xFF}));
  EXPECT_EQ(rev->close(), Bytes(8, 0x00));
  // Width 10: two bytes per line, the low six bits of the second clear.
  auto ten = CCITTFaxDecoder::create(10);
  ASSERT_TRUE(ten->feedbytes(Bytes{0x80}));
  EXPECT_EQ(ten->close(), (Bytes{0xFF, 0xC0}));
  // Lines collect in the parser when no sink is given.
  auto p = CCITTG4Parser::create(8);
  ASSERT_TRUE(p->feedbytes(Bytes{0xC0}));
  auto lines = p->take_completed_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].y, 1u);
  EXPECT_TRUE(p->take_completed_lines().empty());
}

TEST(Ccitt, HorizontalModeWithMakeUpCode) {
  // H, white 64 (11011) + 6 (1110), black 3 (10): 70 white then 3 black.
  auto p = CCITTG4Parser::create(100);
  ASSERT_TRUE(
      p->feedbytes(bits("001"
                        "11011"
                        "1110"
                        "10")));
  EXPECT_EQ(p->curpos(), 73);
  EXPECT_EQ(*p->get_bits(), std::string(70, '1') + "000");
  EXPECT_EQ(p->color(), 1);
  // On a shorter line the runs stop at its end and the line completes.
  auto q = CCITTG4Parser::create(72);
  ASSERT_TRUE(
      q->feedbytes(bits("001"
                        "11011"
                        "1110"
                        "10")));
  auto lines = q->take_completed_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].bits[69], 1);
  EXPECT_EQ(lines[0].bits[70], 0);
  EXPECT_EQ(q->curpos(), -1);
  EXPECT_EQ(*q->get_bits(), "");
}

TEST(Ccitt, EofbStopsTheCall) {
  auto dec = CCITTFaxDecoder::create(8);
  // V0, then EOFB, then more V0 codes that must not be read.
  const Bytes data = bits(
      "1"
      "000000000001000000000001"
      "1111111");
  ASSERT_TRUE(dec->feedbytes(data));
  EXPECT_EQ(dec->close(), Bytes{0xFF});
}

TEST(Ccitt, SingleSteps) {
  auto p = CCITTG4Parser::create(16);
  // Reference line: 4 white, 4 black, 8 white.
  std::vector<std::int8_t> ref(16, 1);
  for (int i = 4; i < 8; ++i) ref[static_cast<std::size_t>(i)] = 0;
  p->set_curline(ref);
  p->reset_line();
  // b1 = 4: VR1 paints white up to 5.
  ASSERT_TRUE(p->do_vertical(1));
  EXPECT_EQ(*p->get_bits(), "11111");
  EXPECT_EQ(p->color(), 0);
  // Pass: b1 (black->white change right of a0) is 8, b2 is 16.
  ASSERT_TRUE(p->do_pass());
  EXPECT_EQ(p->curpos(), 16);
  ASSERT_TRUE(p->do_uncompressed("1"));  // at the line end: dropped
  EXPECT_EQ(p->curpos(), 16);
  p->reset_line();
  // Uncompressed pixels at the line start land from position 0.
  ASSERT_TRUE(p->do_uncompressed("0110"));
  EXPECT_EQ(*p->get_bits(), "0110");
  // A vertical change before the line start ends the line.
  auto q = CCITTG4Parser::create(8);
  std::vector<std::int8_t> ref2(8, 0);
  ref2[0] = 1;  // b1 = 1, so VL3 points to -2
  q->set_curline(ref2);
  q->reset_line();
  ASSERT_TRUE(q->do_vertical(-3));
  EXPECT_EQ(q->curpos(), 8);
}

TEST(Ccitt, InconsistentStateIsRefused) {
  EXPECT_FALSE(CCITTG4Parser::create(0).has_value());
  EXPECT_FALSE(CCITTG4Parser::create(CCITTG4Parser::kMaxWidth + 1).has_value());
  EXPECT_FALSE(CCITTFaxDecoder::create(0).has_value());
  struct Case {
    const char* what;
    std::function<void(CCITTG4Parser&)> spoil;
  } cases[] = {
      {"position past the end", [](CCITTG4Parser& p) { p.set_curpos(9); }},
      {"position before the start", [](CCITTG4Parser& p) { p.set_curpos(-2); }},
      {"colour", [](CCITTG4Parser& p) { p.set_color(5); }},
      {"short line", [](CCITTG4Parser& p) { p.set_curline(std::vector<std::int8_t>(3, 1)); }},
      {"long line", [](CCITTG4Parser& p) { p.set_curline(std::vector<std::int8_t>(30, 1)); }},
      {"pixel value", [](CCITTG4Parser& p) { p.set_curline(std::vector<std::int8_t>(8, 10)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = CCITTG4Parser::create(8);
    c.spoil(*p);
    EXPECT_FALSE(p->do_vertical(0).has_value());
    EXPECT_FALSE(p->do_pass().has_value());
    EXPECT_FALSE(p->do_horizontal(1, 1).has_value());
    EXPECT_FALSE(p->do_uncompressed("1").has_value());
    EXPECT_FALSE(p->get_bits().has_value());
    EXPECT_FALSE(p->feedbytes(Bytes{0xFF}).has_value());
    // reset_line restores a consistent state.
    p->set_color(1);
    p->set_curline(std::vector<std::int8_t>(8, 1));
    p->reset_line();
    EXPECT_TRUE(p->do_vertical(0).has_value());
  }
}

TEST(Ccitt, OutputCap) {
  auto dec = CCITTFaxDecoder::create(8, false, false, 3);
  auto r = dec->feedbytes(Bytes{0xFF});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::DecodeError);
  EXPECT_EQ(dec->close().size(), 3u);
}
