/*
 * Builds small CMaps by hand and checks which CIDs come out of a byte string. Codes enter a map as
 * single entries, CID ranges, notdef ranges or through a parent, and decoding must pick among them
 * by code length first and then by kind. The helper collect runs the lazy decoder and the bulk one
 * on the same input, so a case that goes through it checks both paths. Further tests cover the
 * identity maps, the attributes, the tests on CMap names and the range index, which has to give
 * the same CIDs as a plain scan.
 */
#include <gtest/gtest.h>

#include "font/cmap.hpp"

using namespace marlven;

namespace {

// Takes ints so that values such as 0xFF can stand in the braces without a cast. Each is cut to
// its low eight bits, so callers pass 0 to 255.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

// The loop stops when next() has no value, not when a CID is 0, so CID 0 is collected like the
// others.
std::vector<std::uint32_t> collect(const CMap& m, const Bytes& code) {
  std::vector<std::uint32_t> out;
  auto dec = m.decode(code);
  while (auto cid = dec.next()) out.push_back(*cid);
  std::vector<std::uint32_t> bulk;
  m.decode_into(code, bulk);
  // This check does not stop the test: on a mismatch the lazy result is still returned and
  // compared by the caller.
  EXPECT_EQ(out, bulk) << "lazy and bulk decoding disagree";
  return out;
}

using V = std::vector<std::uint32_t>;

}  // namespace

// At each position the longest stored code is tried first. For 01 01 02 the pair 01 01 is unknown,
// so 01 alone gives 5, and then 01 02 gives 7. Bytes that start no stored code yield nothing: A0
// A1 A2 is one byte short of its entry and comes out empty. For 01 02 03 04 05 the first three
// bytes give 9 and the last two are passed over.
TEST(CMapTest, ExplicitLongestCodeWins) {
  CMap m;
  m.add_code2cid(B({0x01}), 5);
  m.add_code2cid(B({0x01, 0x02}), 7);
  m.add_code2cid(B({0x01, 0x02, 0x03}), 9);
  m.add_code2cid(B({0xA0, 0xA1, 0xA2, 0xA3}), 11);
  m.add_code2cid(B({1, 2, 3, 4, 5}), 13);  // stored, never matched
  struct Case {
    Bytes in;
    V out;
  } cases[] = {
      {B({0x01, 0x02}), V{7}},
      {B({0x01}), V{5}},
      {B({0x01, 0x02, 0x03}), V{9}},
      {B({0x01, 0x01, 0x02}), V{5, 7}},
      {B({0xA0, 0xA1, 0xA2, 0xA3}), V{11}},
      {B({0xA0, 0xA1, 0xA2}), V{}},
      {B({1, 2, 3, 4, 5}), V{9}},
      {B({}), V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect(m, c.in), c.out);

  m.add_code2cid(B({0x01}), 6);  // replaces
  EXPECT_EQ(collect(m, B({0x01})), V{6});
  auto ex = m.explicit_mappings();
  // The replacement of 01 adds no entry, and the five-byte code counts although decoding passes it
  // by, so the total stays at five.
  ASSERT_EQ(ex.size(), 5u);
  EXPECT_EQ(ex[0], (std::pair{B({0x01}), 6u}));
  EXPECT_EQ(ex[1], (std::pair{B({0x01, 0x02}), 7u}));
}

TEST(CMapTest, Ranges) {
  CMap m;
  // A code's CID is the range's first CID plus the code's distance from the start, both read as
  // big-endian numbers: 81 41 is one past 81 40, so it gives 633 + 1 = 634.
  m.add_cid_range(B({0x81, 0x40}), B({0x9F, 0xFC}), 633);
  m.add_cid_range(B({0x20}), B({0x7E}), 1);
  EXPECT_EQ(collect(m, B({0x81, 0x41})), V{634});
  EXPECT_EQ(collect(m, B({0x20, 0x81, 0x41})), (V{1, 634}));
  EXPECT_EQ(collect(m, B({0x80})), V{});

  CMap skip;
  skip.add_cid_range(B({0x81, 0x40}), B({0x9F, 0xFC}), 633);
  // With no one-byte range, 20 is dropped alone. Dropping two bytes would lose the 81 and leave 41
  // unmatched.
  EXPECT_EQ(collect(skip, B({0x20, 0x81, 0x41})), V{634});

  // Start length decides the code length; an end of another length is
  // compared byte-wise with the shorter string being smaller.
  CMap mixed;
  mixed.add_cid_range(B({0x81, 0x40}), B({0x90}), 0);
  EXPECT_EQ(collect(mixed, B({0x81})), V{});
  // The first byte 8F is below the end 90, so the second byte no longer matters, and the CID is
  // the plain distance 0xEBF.
  EXPECT_EQ(collect(mixed, B({0x8F, 0xFF})), V{0x8FFF - 0x8140});
  EXPECT_EQ(collect(mixed, B({0x90, 0x00})), V{});  // "90" < "90 00"
  CMap longer_end;
  longer_end.add_cid_range(B({0x10}), B({0x20, 0x00}), 0);
  EXPECT_EQ(collect(longer_end, B({0x20})), V{0x10});  // "20" < "20 00"

  // The first range in insertion order wins; sums wrap modulo 2^32.
  CMap order;
  order.add_cid_range(B({0x00}), B({0xFF}), 0xFFFFFFFF);
  order.add_cid_range(B({0x00}), B({0xFF}), 100);
  // Code 02 is two past the start: 0xFFFFFFFF + 2 wraps to 1. Had the second range won, the CIDs
  // would be 100 and 102.
  EXPECT_EQ(collect(order, B({0x00, 0x02})), (V{0xFFFFFFFF, 1}));
  // Explicit entries beat ranges of the same length.
  order.add_code2cid(B({0x02}), 42);
  EXPECT_EQ(collect(order, B({0x02})), V{42});
  // Reversed and empty ranges never match.
  CMap reversed;
  reversed.add_cid_range(B({0x50}), B({0x40}), 1);
  reversed.add_cid_range(B({}), B({0xFF}), 1);
  EXPECT_EQ(collect(reversed, B({0x45, 0x00})), V{});
  // Ranges that cannot match are still stored and listed.
  ASSERT_EQ(reversed.range_entries().size(), 2u);
}

// The range spans 2^32 codes, so it has to be kept as its two ends and not spread out code by
// code. The fifth byte is too short for a four-byte code and gives nothing.
TEST(CMapTest, WholeCodeSpaceRangeIsOneEntry) {
  CMap m;
  m.add_cid_range(B({0, 0, 0, 0}), B({0xFF, 0xFF, 0xFF, 0xFF}), 0);
  EXPECT_EQ(collect(m, B({0xDE, 0xAD, 0xBE, 0xEF, 0x01})), V{0xDEADBEEF});
  EXPECT_EQ(m.range_entries().size(), 1u);
}

TEST(CMapTest, CjkApproximationAndIdentities) {
  CMap cjk;
  cjk.add_cid_range(B({0, 0}), B({0xFF, 0xFF}), 0);
  EXPECT_EQ(collect(cjk, B({0x30, 0x42})), V{0x3042});
  EXPECT_EQ(collect(cjk, B({0x30, 0x42, 0x43})), V{0x3042});

  std::vector<std::uint32_t> out;
  // The two-byte identity map reads pairs, high byte first, and drops the odd last byte. The
  // one-byte map below turns the same three bytes into three CIDs, zeros included.
  IdentityCMap{}.decode_into(B({0x00, 0x41, 0x00}), out);
  EXPECT_EQ(out, V{0x41});
  out.clear();
  IdentityCMapByte{}.decode_into(B({0x00, 0x41, 0x00}), out);
  EXPECT_EQ(out, (V{0, 0x41, 0}));
  EXPECT_EQ(DynCMap(CMap()).decode(B({1, 2, 3})), V{});
  EXPECT_TRUE(DynCMap(IdentityCMap{true}).is_vertical());
}

TEST(CMapTest, NameAndAttributes) {
  CMap m;
  EXPECT_EQ(m.name(), std::nullopt);
  m.set_attr("CMapName", "90ms-RKSJ-H");
  EXPECT_EQ(m.name(), "90ms-RKSJ-H");
  EXPECT_FALSE(m.is_vertical());
  // The writing mode is a flag of its own: setting it makes the map vertical even though its name
  // ends in H.
  m.set_vertical(true);
  EXPECT_TRUE(m.is_vertical());
}

// These checks look at the name alone, with no map loaded. A final V is enough for vertical, so
// FOOV counts although it belongs to none of the other groups. The identity names must match
// exactly, case included, which is why identity-H fails.
TEST(CMapDBTest, NameTests) {
  struct Case {
    const char* name;
    bool vertical, identity, identity_byte, cjk;
  } cases[] = {
      {"Identity-H", false, true, false, false},
      {"Identity-V", true, true, false, false},
      {"DLIdent-V", true, true, false, false},
      {"OneByteIdentityV", true, false, true, false},
      {"OneByteIdentityH", false, false, true, false},
      {"UniJIS-UCS2-V", true, false, false, true},
      {"90ms-RKSJ-H", false, false, false, true},
      {"H", false, false, false, true},
      {"V", true, false, false, true},
      {"FOOV", true, false, false, false},
      {"", false, false, false, false},
      {"UniJIS-UTF8-H", false, false, false, false},
      {"Adobe-Japan1-6", false, false, false, false},
      {"identity-H", false, false, false, false},
      {"UniCNS-UTF16-V", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CMapDB::is_vertical(c.name), c.vertical);
    EXPECT_EQ(CMapDB::is_identity_cmap(c.name), c.identity);
    EXPECT_EQ(CMapDB::is_identity_cmap_byte(c.name), c.identity_byte);
    EXPECT_EQ(CMapDB::is_cjk_2byte_cmap(c.name), c.cjk);
  }
}

// Here no code is longer than two bytes. In 81 41 20 neither 81 41 nor 81 is known, so decoding
// moves on by one byte, passes 41 as well and reaches 20, which gives 1. A lone 81 at the end
// gives nothing.
TEST(CMapTest, OneAndTwoByteExplicitCodes) {
  CMap m;
  m.add_code2cid(B({0x01}), 5);
  m.add_code2cid(B({0x01, 0x02}), 7);
  m.add_code2cid(B({0x81, 0x40}), 633);
  m.add_code2cid(B({0x20}), 1);
  struct Case {
    Bytes in;
    V out;
  } cases[] = {
      {B({0x01, 0x02}), V{7}},          {B({0x01}), V{5}},
      {B({0x01, 0x01, 0x02}), V{5, 7}}, {B({0x81, 0x40, 0x20, 0x81}), V{633, 1}},
      {B({0x81, 0x41, 0x20}), V{1}},    {B({0x20, 0x01, 0x03}), V{1, 5}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect(m, c.in), c.out);
}

// What an embedded CMap adds: a parent consulted per code length after the
// map's own mappings, notdef ranges, and codespace ranges that read an
// unmapped code whole.
TEST(CMapTest, ParentNotdefAndCodespace) {
  auto parent = std::make_shared<CMap>();
  parent->add_cid_range(B({0x00, 0x00}), B({0xFF, 0xFF}), 0);
  parent->add_code2cid(B({0x41}), 900);
  CMap child;
  child.add_code2cid(B({0x00, 0x41}), 7);
  child.add_cid_range(B({0x42}), B({0x43}), 500);
  child.set_parent(parent);
  struct Case {
    const char* what;
    Bytes in;
    V out;
  } cases[] = {
      {"own two-byte entry over the parent's range", B({0x00, 0x41}), V{7}},
      {"parent's range for other two-byte codes", B({0x00, 0x42}), V{0x42}},
      {"a two-byte parent match beats a one-byte own one", B({0x42, 0x42}), V{0x4242}},
      {"own one-byte range", B({0x43}), V{501}},
      {"parent's one-byte entry", B({0x41}), V{900}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect(child, c.in), c.out) << c.what;
  // The child's own highest CID is 501, so a maximum of 0xFFFF can only come from the parent's
  // range.
  EXPECT_GE(child.max_cid(), 0xFFFFu);

  // In 20 10 10 05 the pair 20 10 lies in the two-byte codespace and is consumed whole, so 10 05
  // follows and gives 105. Skipping only the 20 would read 10 10 as CID 116. A notdef range gives
  // one CID for all its codes: 95 yields 1, not 1 + 5.
  CMap cs;
  cs.add_codespace_range(B({0x00, 0x00}), B({0x7F, 0xFF}));
  cs.add_codespace_range(B({0x80}), B({0xFF}));
  cs.add_cid_range(B({0x10, 0x00}), B({0x10, 0xFF}), 100);
  cs.add_notdef_range(B({0x90}), B({0x9F}), 1);
  struct Case2 {
    const char* what;
    Bytes in;
    V out;
  } cases2[] = {
      {"mapped", B({0x10, 0x05}), V{105}},
      {"an unmapped two-byte code is read whole", B({0x20, 0x10, 0x10, 0x05}), V{105}},
      {"notdef range", B({0x95, 0x10, 0x01}), V{1, 101}},
      {"an unmapped one-byte code gives nothing", B({0xA0, 0x10, 0x02}), V{102}},
  };
  for (const auto& c : cases2) EXPECT_EQ(collect(cs, c.in), c.out) << c.what;
}

// Indexed ranges (disjoint, searched by halves) decode as the ranges
// scanned in order: the first range holding a code gives its CID.
TEST(CMapTest, IndexedRangesDecodeAsScanned) {
  std::uint32_t seed = 12345;
  // The comma operator first advances the state, wrapping modulo 2^32, and then returns 16 of its
  // middle bits. The fixed seed makes each run build the same ranges.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
  CMap scanned, indexed;
  for (int i = 0; i < 400; ++i) {
    const std::uint32_t a = next(), len = next() % 300, cid = next();
    // The end is capped so that it still fits two bytes and never falls below the start. Ranges
    // are at most 300 codes long and may overlap, which is what makes the insertion order matter.
    const std::uint32_t b = std::min<std::uint32_t>(a + len, 0xFFFF);
    const Bytes lo = B({int(a >> 8), int(a & 0xFF)}), hi = B({int(b >> 8), int(b & 0xFF)});
    scanned.add_cid_range(lo, hi, cid);
    indexed.add_cid_range(lo, hi, cid);
    // Now and then a one-byte notdef range on the same lead byte adds a second code length to the
    // mix.
    if (i % 7 == 0) {
      scanned.add_notdef_range(B({int(a >> 8)}), B({int(a >> 8)}), i);
      indexed.add_notdef_range(B({int(a >> 8)}), B({int(a >> 8)}), i);
    }
  }
  // Only this map gets an index, so the comparison below sets the indexed lookup against the scan.
  indexed.build_index();
  Bytes all;
  // Steps of three keep the input short and still end exactly on 0xFFFF, which is 3 * 21845.
  for (std::uint32_t c = 0; c <= 0xFFFF; c += 3) {
    all.push_back(static_cast<std::uint8_t>(c >> 8));
    all.push_back(static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(collect(indexed, all), collect(scanned, all));
  // A range added after the index still comes after the earlier ones.
  indexed.add_cid_range(B({0x00, 0x00}), B({0xFF, 0xFF}), 7);
  scanned.add_cid_range(B({0x00, 0x00}), B({0xFF, 0xFF}), 7);
  // The late range covers each two-byte code, so gaps left by the earlier ranges now give 7 plus
  // the code, while codes already held must keep their CIDs.
  EXPECT_EQ(collect(indexed, all), collect(scanned, all));
}
