#include "font/cmap_stream.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace marlven;

namespace {

using V = std::vector<std::uint32_t>;

Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

V decode(const CMap& cmap, const Bytes& in) {
  V out;
  cmap.decode_into(in, out);
  return out;
}

const std::string kHead =
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
    "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> def\n";
const std::string kTail = "endcmap CMapName currentdict /CMap defineresource pop end end\n";

PDFStream cmap_stream(const std::string& text, PdfDict dict = {}) {
  return PDFStream(std::move(dict), Bytes(text.begin(), text.end()));
}

PdfDict D(std::initializer_list<std::pair<const char*, PDFObject>> items) {
  PdfDict d;
  for (const auto& [k, v] : items) d.set(k, v);
  return d;
}

}  // namespace

// The blocks of a CMap stream, read into a CMap: cidchar and cidrange map,
// codespacerange reads unmapped codes whole, notdefchar and notdefrange
// give the CID of codes nothing else maps; entries of the wrong shape are
// skipped one operand at a time; the header's usecmap, WMode and CMapName
// are kept.
TEST(CMapStreamTest, BlocksAndHeader) {
  struct Case {
    const char* what;
    std::string body;
    Bytes in;
    V out;
    std::size_t mappings;
  } cases[] = {
      {"one-byte range", "1 begincodespacerange <00> <FF> endcodespacerange 1 begincidrange <20> <7E> 1 endcidrange",
       B({0x20, 0x41}), V{1, 34}, 1},
      {"two-byte entries over lines",
       "begincidchar\n<0041>\n65\n<0042> 66 endcidchar begincidrange <1000>\n<10ff> 4096 endcidrange",
       B({0x00, 0x41, 0x10, 0x01, 0x00, 0x42}), V{65, 4097, 66}, 3},
      {"notdef after mappings",
       "begincidrange <20> <7E> 1 endcidrange begincodespacerange <00> <FF> endcodespacerange "
       "beginnotdefrange <00> <1F> 3 endnotdefrange beginnotdefchar <FF> 4 endnotdefchar",
       B({0x05, 0x41, 0xFF, 0x80}), V{3, 34, 4}, 1},
      {"bad entries skipped",
       "begincidrange <20> 5 <30> <31> /x 7 <40> <41> 9 <000000000A> <000000000B> 1 <1> <2> 5 <01> <02> 3 "
       "endcidrange",
       B({0x40, 0x30, 0x01}), V{9, 3}, 2},
      {"bf blocks are not read", "beginbfchar <41> <0042> endbfchar beginbfrange <00> <FF> <0000> endbfrange",
       B({0x41}), V{}, 0},
  };
  for (const auto& c : cases) {
    const std::string text = kHead + c.body + "\n" + kTail;
    CMapStreamContent out = read_cmap_stream(as_bytes(text));
    EXPECT_EQ(decode(out.cmap, c.in), c.out) << c.what;
    EXPECT_EQ(out.mappings, c.mappings) << c.what;
    EXPECT_FALSE(out.cut) << c.what;
  }

  const std::string header =
      kHead + "/CMapName /Foo-V def /WMode 1 def /Identity-H usecmap\nbegincidchar <01> 1 endcidchar\n" + kTail;
  CMapStreamContent out = read_cmap_stream(as_bytes(header));
  EXPECT_EQ(out.name, "Foo-V");
  EXPECT_EQ(out.vertical, true);
  EXPECT_EQ(out.usecmap, "Identity-H");

  // Past the bound the rest is dropped.
  std::string many = "begincidchar";
  for (int i = 0; i < 10; ++i) many += " <8" + std::to_string(i) + "> " + std::to_string(i);
  out = read_cmap_stream(as_bytes(many + " endcidchar"), 4);
  EXPECT_TRUE(out.cut);
  EXPECT_EQ(out.entries, 4u);
  EXPECT_EQ(decode(out.cmap, B({0x83, 0x84})), V{3});
}

// A chain of CMaps: the dictionary's UseCMap (a name, a stream or a
// reference) or the usecmap operator; the font's own entries win; a loop
// or a chain past kMaxUseCMapDepth ends the chain; WMode from the
// dictionary, else the text, else the parent.
TEST(CMapStreamTest, UseCMapChains) {
  const EmbeddedCMapSource held{held_stream_bytes, {}, nullptr};
  const std::string own = "begincidchar <0041> 7 endcidchar";

  EmbeddedCMap by_operator = read_embedded_cmap(cmap_stream("/Identity-V usecmap " + own), 0, held);
  ASSERT_TRUE(by_operator.cmap);
  EXPECT_EQ(decode(*by_operator.cmap, B({0x00, 0x41, 0x00, 0x42})), (V{7, 0x42}));
  EXPECT_TRUE(by_operator.cmap->is_vertical()) << "the parent's writing mode";

  EmbeddedCMap by_dict =
      read_embedded_cmap(cmap_stream("/WMode 1 def " + own,
                                     D({{"UseCMap", PDFObject::name("OneByteIdentityH")}, {"WMode", PDFObject(0)}})),
                         0, held);
  ASSERT_TRUE(by_dict.cmap);
  EXPECT_EQ(decode(*by_dict.cmap, B({0x00, 0x41, 0x09})), (V{7, 9}));
  EXPECT_FALSE(by_dict.cmap->is_vertical()) << "the dictionary's WMode first";

  // Streams 1 -> 2 -> 3 -> 1 (a loop), each mapping one code of its own.
  std::map<std::uint32_t, PDFStream> objects;
  for (std::uint32_t id = 1; id <= 3; ++id) {
    const std::string text = "begincidchar <0" + std::to_string(id) + "> " + std::to_string(id * 10) + " endcidchar";
    objects.emplace(id, cmap_stream(text, D({{"UseCMap", PDFObject(PDFObjRef{id % 3 + 1, 0})}})));
  }
  EmbeddedCMapSource source = held;
  int resolved = 0;
  source.resolve = [&](const PDFObjRef& ref) -> std::optional<PDFStream> {
    ++resolved;
    auto it = objects.find(ref.objid);
    if (it == objects.end()) return std::nullopt;
    return it->second;
  };
  EmbeddedCMap loop = read_embedded_cmap(objects.at(1), 1, source);
  ASSERT_TRUE(loop.cmap);
  EXPECT_EQ(decode(*loop.cmap, B({1, 2, 3})), (V{10, 20, 30}));
  EXPECT_EQ(resolved, 2) << "the way back to 1 is not followed";
  EXPECT_FALSE(loop.too_deep);

  // 10 -> 11 -> ... : four CMaps at most.
  objects.clear();
  for (std::uint32_t id = 10; id < 20; ++id) {
    const std::string text = "begincidchar <" + std::to_string(id) + "> " + std::to_string(id) + " endcidchar";
    objects.emplace(id, cmap_stream(text, D({{"UseCMap", PDFObject(PDFObjRef{id + 1, 0})}})));
  }
  EmbeddedCMap deep = read_embedded_cmap(objects.at(10), 10, source);
  ASSERT_TRUE(deep.cmap);
  EXPECT_EQ(decode(*deep.cmap, B({0x10, 0x11, 0x12, 0x13, 0x14})), (V{10, 11, 12, 13}));
  EXPECT_TRUE(deep.too_deep);
  EXPECT_EQ(deep.too_deep_object, 13u) << "the last CMap read, whose parent was left out";
  // Four deep, the last using a predefined name: the name is past the bound.
  objects.at(13) = cmap_stream("begincidchar <13> 13 endcidchar", D({{"UseCMap", PDFObject::name("Identity-H")}}));
  EXPECT_TRUE(read_embedded_cmap(objects.at(10), 10, source).too_deep);
  objects.at(13) = cmap_stream("begincidchar <13> 13 endcidchar");
  EXPECT_FALSE(read_embedded_cmap(objects.at(10), 10, source).too_deep);
}

// A stream that yields no CMap says why; its text's CMapName is kept for
// the font to fall back on.
TEST(CMapStreamTest, NoCMap) {
  const EmbeddedCMapSource held{held_stream_bytes, {}, nullptr};
  EmbeddedCMap empty = read_embedded_cmap(cmap_stream(""), 0, held);
  EXPECT_FALSE(empty.cmap);
  EXPECT_EQ(empty.failure, "maps no code");
  EmbeddedCMap named = read_embedded_cmap(cmap_stream("/CMapName /UniGB-UCS2-H def begincodespacerange <00> <FF> "
                                                      "endcodespacerange /Nowhere-H usecmap"),
                                          0, held);
  EXPECT_FALSE(named.cmap);
  EXPECT_EQ(named.name, "UniGB-UCS2-H");
  const EmbeddedCMapSource failing{[](const PDFStream&) { return std::optional<Bytes>(); }, {}, nullptr};
  EXPECT_EQ(read_embedded_cmap(cmap_stream("begincidchar <01> 1 endcidchar"), 0, failing).failure, "cannot be decoded");
}

// A ToUnicode map keyed by code, filed by the CIDs an embedded CMap gives
// its codes; nothing where looking it up by CID gives the same, or the
// CMap's codes cannot all be listed.
TEST(CMapStreamTest, CodeTextByCid) {
  const UnicodeMap by_code = parse_tounicode_cmap(as_bytes(std::string("beginbfrange <20> <7E> <0020> endbfrange")));
  CMap glyphs;
  glyphs.add_cid_range(B({0x20}), B({0x7E}), 3);
  glyphs.add_code2cid(B({0x41}), 100);
  const std::optional<UnicodeMap> by_cid = code_text_by_cid(glyphs, by_code);
  ASSERT_TRUE(by_cid);
  EXPECT_EQ(by_cid->get_unichr(3), " ");
  EXPECT_EQ(by_cid->get_unichr(100), "A");
  EXPECT_EQ(by_cid->get_unichr(0x42 - 0x20 + 3), "B");
  EXPECT_EQ(by_cid->get_unichr(0x41 - 0x20 + 3), std::nullopt) << "code 41 gives CID 100";

  CMap identity;
  identity.add_cid_range(B({0x00}), B({0xFF}), 0);
  EXPECT_FALSE(code_text_by_cid(identity, by_code));
  // With a parent: the child's codes give their own CIDs the text, the
  // codes only the parent maps give theirs.
  CMap child = glyphs;
  child.set_parent(std::make_shared<const CMap>(identity));
  const std::optional<UnicodeMap> chained = code_text_by_cid(child, by_code);
  ASSERT_TRUE(chained);
  EXPECT_EQ(chained->get_unichr(100), "A");
  EXPECT_EQ(chained->get_unichr(3), " ");
  CMap low;
  low.add_code2cid(B({0x41}), 0x21);
  low.set_parent(std::make_shared<const CMap>(identity));
  const std::optional<UnicodeMap> through_parent = code_text_by_cid(low, by_code);
  ASSERT_TRUE(through_parent);
  EXPECT_EQ(through_parent->get_unichr(0x21), "A") << "the child's code first";
  EXPECT_EQ(through_parent->get_unichr(0x42), "B") << "a code only the parent maps";
}

// Only the codes the ToUnicode map has text for are visited (no other code
// can give its CID text), once per entry of the chain covering them: a
// CMap over far more codes than the bound is rewritten all the same. Past
// the bound the map is left to be looked up by CID, and the caller told.
TEST(CMapStreamTest, CodeTextByCidVisitsTheCodesToUnicodeMaps) {
  const UnicodeMap ascii = parse_tounicode_cmap(as_bytes(std::string("beginbfrange <20> <7E> <0020> endbfrange")));
  const UnicodeMap every_two_byte =
      parse_tounicode_cmap(as_bytes(std::string("beginbfrange <0000> <FFFF> <0041> endbfrange")));
  // Chains of CMaps each mapping every two-byte code (CIDs from 1000,
  // 2000, ...), outermost first.
  const auto chain = [](int levels) {
    std::shared_ptr<const CMap> parent;
    CMap level;
    for (int i = levels; i >= 1; --i) {
      level = CMap();
      level.add_cid_range(B({0x00, 0x00}), B({0xFF, 0xFF}), static_cast<std::uint32_t>(1000 * i));
      if (parent) level.set_parent(parent);
      parent = std::make_shared<const CMap>(level);
    }
    return level;
  };
  CMap four_byte;  // 131,073 codes, past the bound by one
  four_byte.add_cid_range(B({0, 0, 0, 0}), B({0, 2, 0, 0}), 5);
  struct Case {
    const char* what;
    CMap cmap;
    const UnicodeMap* by_code;
    bool rewritten;
    std::uint32_t cid;
    std::optional<std::string> text;
  } cases[] = {
      {"four-byte range past the bound, ToUnicode of 95 codes", four_byte, &ascii, true, 0x41 + 5, "A"},
      {"two levels over every two-byte code: at the bound", chain(2), &every_two_byte, true, 1000 + 2, "C"},
      {"three levels over every two-byte code: past it", chain(3), &every_two_byte, false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool too_many = c.rewritten;  // set either way
    const std::optional<UnicodeMap> by_cid = code_text_by_cid(c.cmap, *c.by_code, &too_many);
    EXPECT_EQ(by_cid.has_value(), c.rewritten);
    EXPECT_EQ(too_many, !c.rewritten);
    if (by_cid) {
      EXPECT_EQ(by_cid->get_unichr(c.cid), c.text);
    }
  }
}
