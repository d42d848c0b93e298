#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>

#include "font/pdffont.hpp"

using namespace marlven;

namespace {

std::string u8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

PDFObject N(const char* n) { return PDFObject::name(n); }
PDFObject S(const char* s) { return PDFObject::string(s); }
PDFObject A(std::initializer_list<PDFObject> items) { return PDFObject(PdfArray(items)); }
PdfDict D(std::initializer_list<std::pair<const char*, PDFObject>> items) {
  PdfDict d;
  for (const auto& [k, v] : items) d.set(k, v);
  return d;
}
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}
using V = std::vector<std::uint32_t>;

std::shared_ptr<const PDFCIDFont> type0(PdfDict spec, std::optional<ByteView> tounicode = {},
                                        std::optional<ByteView> ttf = {}) {
  return PDFCIDFont::new_with_ttf_and_cid2unicode(spec, tounicode, ttf, true, std::nullopt, nullptr);
}

std::map<std::uint32_t, double> expand(const WidthMap& w) {
  std::map<std::uint32_t, double> out;
  for (const auto& run : w.runs()) {
    for (std::uint64_t c = run.first; c <= run.last; ++c) out[static_cast<std::uint32_t>(c)] = run.value.value_or(-1);
  }
  return out;
}

}  // namespace

TEST(PDFCIDFontTest, SimpleFonts) {
  auto plain = PDFCIDFont::create(D({{"Subtype", N("Type1")}}));
  EXPECT_EQ(plain->decode(B({0x41, 0x42})), (V{65, 66}));
  EXPECT_EQ(plain->to_unichr(65), "A");
  EXPECT_EQ(plain->to_unichr(0x27), u8(0x2019));
  EXPECT_EQ(plain->to_unichr(300), std::nullopt);

  auto win = PDFCIDFont::create(D({{"Encoding", N("WinAnsiEncoding")}}));
  EXPECT_EQ(win->to_unichr(0x80), u8(0x20AC));

  auto diff = PDFCIDFont::create(
      D({{"Encoding",
          PDFObject(D({{"BaseEncoding", N("WinAnsiEncoding")},
                       {"Differences", A({PDFObject(65), N("B"), S("x"), N("uni263A"), PDFObject(300), N("C")})}}))}}));
  EXPECT_EQ(diff->to_unichr(65), "B");
  EXPECT_EQ(diff->to_unichr(66), u8(0x263A)) << "the string is dropped, not counted";
  EXPECT_EQ(diff->to_unichr(67), "C") << "out-of-range codes are dropped";
  EXPECT_EQ(diff->to_unichr(0x80), u8(0x20AC));

  // The ToUnicode map comes first; the encoding map fills the gaps.
  const std::string tu = "beginbfchar\n<41> <0058>\nendbfchar\n";
  auto tt = PDFCIDFont::create(D({{"Subtype", N("TrueType")}}), as_bytes(tu));
  EXPECT_EQ(tt->to_unichr(65), "X");
  EXPECT_EQ(tt->to_unichr(66), "B");

  // A caller-provided encoding map wins over /Encoding; Type0 fonts drop it.
  auto custom = std::make_shared<const EncodingMap>(EncodingDB::get_encoding("MacRomanEncoding"));
  auto with_map = PDFCIDFont::new_with_ttf_and_cid2unicode(D({{"Encoding", N("WinAnsiEncoding")}}), std::nullopt,
                                                           std::nullopt, false, std::nullopt, custom);
  EXPECT_EQ(with_map->cid2unicode(), custom);
  EXPECT_EQ(type0(D({{"Encoding", N("Identity-H")}}))->cid2unicode(), nullptr);
}

// An /Encoding no simple font can use is read as absent (StandardEncoding),
// and the font tells the pages that show its text; a null one is absent;
// one written as a stream is its dictionary.
TEST(PDFCIDFontTest, WrongKindOfEncodingReadsAsAbsent) {
  struct Case {
    PDFObject encoding;
    const char* notice;  // null: none
  } cases[] = {
      {PDFObject(7), "/F1: its /Encoding is a number"},
      {PDFObject(2.5), "/F1: its /Encoding is a number"},
      {PDFObject(PDFObjRef{99, 0}), "/F1: its /Encoding is a reference to a missing object (99 0 R)"},
      {A({N("WinAnsiEncoding")}), "/F1: its /Encoding is neither a name nor a dictionary"},
      {PDFObject(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.encoding));
    auto font = PDFCIDFont::new_with_ttf_and_cid2unicode(D({{"Encoding", c.encoding}}), std::nullopt, std::nullopt,
                                                         false, "F1", nullptr);
    ASSERT_NE(font->cid2unicode(), nullptr);
    EXPECT_EQ(font->decode(B({0x41, 0x27})), (V{0x41, 0x27}));
    EXPECT_EQ(font->to_unichr(0x27), u8(0x2019)) << "StandardEncoding";
    EXPECT_TRUE(font->notices().empty());
    if (!c.notice) {
      EXPECT_TRUE(font->show_notices().empty());
      continue;
    }
    ASSERT_EQ(font->show_notices().size(), 1u);
    EXPECT_EQ(font->show_notices()[0], PageNotice(NoticeKind::EncodingIgnored, 0, 0, c.notice));
  }
  // An /Encoding written as a stream is read by its dictionary, silently.
  auto streamed = PDFCIDFont::new_with_ttf_and_cid2unicode(
      D({{"Encoding", PDFObject(PDFStream(D({{"Differences", A({PDFObject(65), N("B")})}}), Bytes{}))}}), std::nullopt,
      std::nullopt, false, "F1", nullptr);
  EXPECT_EQ(streamed->to_unichr(65), "B");
  EXPECT_EQ(streamed->to_unichr(0x27), u8(0x2019)) << "StandardEncoding";
  EXPECT_TRUE(streamed->show_notices().empty());
}

TEST(PDFCIDFontTest, CMapsFromEncoding) {
  // A stream that maps no code stands for its CMapName, and the font says
  // so to the pages that show its text.
  const std::string by_name = "(unnamed): its embedded CMap maps no code; its codes are read by the CMap's name ";
  struct Case {
    PDFObject encoding;
    Bytes in;
    V out;
    bool vertical;
    std::string notice = "";
  } cases[] = {
      {N("Identity-H"), B({0x00, 0x41, 0x00}), V{65}, false},
      {N("Identity-V"), B({0x00, 0x41}), V{65}, true},
      {N("OneByteIdentityH"), B({0x00, 0x41}), V{0, 65}, false},
      {N("UniJIS-UCS2-H"), B({0x30, 0x42}), V{0x3042}, false},
      {N("90ms-RKSJ-V"), B({0x82, 0xA0, 0x01}), V{0x82A0}, true},
      {N("UniJIS-UTF8-H"), B({0x30, 0x42, 0x41}), V{}, false},
      {N("FOOV"), B({0x30, 0x42}), V{}, true},
      {PDFObject(PDFStream(D({{"CMapName", N("Identity-H")}}), Bytes{})), B({0x00, 0x41}), V{65}, false,
       by_name + "/Identity-H alone"},
      {PDFObject(PDFStream(D({{"CMapName", S("UniGB-UCS2-H")}}), Bytes{})), B({0x4E, 0x00}), V{0x4E00}, false,
       by_name + "/UniGB-UCS2-H alone"},
      {PDFObject(PDFStream(D({{"CMapName", S("\xff")}}), Bytes{})), B({0x00, 0x41}), V{}, false,
       "(unnamed): its embedded CMap maps no code; its codes give no text"},
      {PDFObject(PDFObjRef{5, 0}), B({0x00, 0x41}), V{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    auto font = type0(D({{"Encoding", c.encoding}}));
    EXPECT_EQ(font->decode(c.in), c.out);
    EXPECT_EQ(font->is_vertical(), c.vertical);
    if (c.notice.empty()) {
      EXPECT_TRUE(font->show_notices().empty());
    } else {
      EXPECT_EQ(font->show_notices(), PageNotices{PageNotice(NoticeKind::EmbeddedCMapUnread, 0, 0, c.notice)});
    }
  }
  EXPECT_EQ(type0(D({}))->decode(B({0, 0x41})), V{});
}

// An embedded CMap stream is read: its ranges decode whatever its name,
// its WMode sets the writing mode, and the text's CMapName stands in for
// a dictionary without one when the stream maps nothing.
TEST(PDFCIDFontTest, EmbeddedCMapStreams) {
  auto stream = [](const std::string& text, PdfDict dict) {
    return PDFObject(PDFStream(std::move(dict), Bytes(text.begin(), text.end())));
  };
  const std::string one_byte = "begincodespacerange <00> <FF> endcodespacerange begincidrange <00> <FF> 0 endcidrange";
  auto named_identity = type0(D({{"Encoding", stream(one_byte, D({{"CMapName", N("Identity-H")}}))}}));
  EXPECT_EQ(named_identity->decode(B({0x48, 0x69})), (V{0x48, 0x69})) << "the ranges, not the name";
  EXPECT_TRUE(named_identity->show_notices().empty());
  EXPECT_FALSE(named_identity->is_vertical());

  auto vertical = type0(D({{"Encoding", stream("/WMode 1 def " + one_byte, D({{"CMapName", N("Test-H")}}))}}));
  EXPECT_TRUE(vertical->is_vertical());
  EXPECT_EQ(vertical->char_disp(1), CharDisp(CharDispVertical{std::nullopt, 880}));

  auto text_name = type0(D({{"Encoding", stream("/CMapName /OneByteIdentityH def", PdfDict())}}));
  EXPECT_EQ(text_name->decode(B({0x48, 0x69})), (V{0x48, 0x69}));
  EXPECT_EQ(text_name->show_notices().size(), 1u);
}

// A ToUnicode map is keyed by code whatever CMaps the embedded CMap uses:
// codes it maps to CIDs of their own, and codes only its parent maps,
// give their code's text.
TEST(PDFCIDFontTest, ToUnicodeByCodeThroughUsedCMaps) {
  auto stream = [](const std::string& text, PdfDict dict) {
    return PDFObject(PDFStream(std::move(dict), Bytes(text.begin(), text.end())));
  };
  const std::string tounicode =
      "1 begincodespacerange <0000> <FFFF> endcodespacerange 5 beginbfchar <0001> <0041> <0002> <0042> "
      "<0003> <0043> <0004> <0044> <0030> <0058> endbfchar";
  const std::string space = "1 begincodespacerange <0000> <FFFF> endcodespacerange ";
  const std::string own = "1 begincidrange <0002> <0004> 20 endcidrange";
  struct Case {
    const char* what;
    PDFObject encoding;
  } cases[] = {
      {"usecmap", stream("/Identity-H usecmap " + space + own, PdfDict())},
      {"/UseCMap name", stream(space + own, D({{"UseCMap", N("Identity-H")}}))},
      {"/UseCMap stream", stream(space + own, D({{"UseCMap", stream("/Identity-H usecmap", PdfDict())}}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto font = type0(D({{"Encoding", c.encoding}}), as_bytes(tounicode));
    const V cids = font->decode(B({0, 1, 0, 2, 0, 3, 0, 4, 0, 0x30}));
    ASSERT_EQ(cids, (V{1, 20, 21, 22, 48}));
    std::string text;
    for (std::uint32_t cid : cids) text += font->to_unichr(cid).value_or("?");
    EXPECT_EQ(text, "ABCDX");
    EXPECT_TRUE(font->show_notices().empty());
  }
}

// However many codes the embedded CMap covers, ToUnicode is looked up by
// the codes it maps: a CMap remapping every two-byte code over the one it
// uses, or one range of more than kMaxEmbeddedCMapTextCodes four-byte
// codes, still gives each code its text. Only when the codes ToUnicode
// maps pass the bound, counted once per entry covering them, is the map
// looked up by CID, and the font says so.
TEST(PDFCIDFontTest, ToUnicodeByCodePastTheCodeBound) {
  auto stream = [](const std::string& text, PdfDict dict) {
    return PDFObject(PDFStream(std::move(dict), Bytes(text.begin(), text.end())));
  };
  const std::string two = "1 begincodespacerange <0000> <FFFF> endcodespacerange ";
  const std::string four = "1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange ";
  const std::string every_two = "1 begincidrange <0000> <FFFF> 1000 endcidrange ";
  const std::string abc_two = two + "1 beginbfrange <0041> <0043> <0041> endbfrange";
  struct Case {
    const char* what;
    PDFObject encoding;
    std::string tounicode;
    Bytes shown;
    std::string text;
    bool notice;
  } cases[] = {
      {"every two-byte code over Identity-H, and one more",
       stream("/Identity-H usecmap " + two + every_two + "1 begincidchar <0044> 7 endcidchar", PdfDict()), abc_two,
       B({0, 0x41, 0, 0x42, 0, 0x43}), "ABC", false},
      {"a four-byte range of 131,073 codes",
       stream(four + "2 begincidrange <00000000> <0001FFFF> 1000 <00020000> <00020000> 5 endcidrange", PdfDict()),
       four + "1 beginbfrange <00000041> <00000043> <0041> endbfrange",
       B({0, 0, 0, 0x41, 0, 0, 0, 0x42, 0, 0, 0, 0x43}), "ABC", false},
      {"ToUnicode mapping every code of a three-level chain",
       stream(two + every_two, D({{"UseCMap", stream("/Identity-H usecmap " + two + every_two, PdfDict())}})),
       two + "1 beginbfrange <0000> <FFFF> <0041> endbfrange", B({0, 0x01}), "?", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto font = type0(D({{"Encoding", c.encoding}}), as_bytes(c.tounicode));
    std::string text;
    for (std::uint32_t cid : font->decode(c.shown)) text += font->to_unichr(cid).value_or("?");
    if (!c.notice) {
      EXPECT_EQ(text, c.text);
    }
    const bool told = std::any_of(font->show_notices().begin(), font->show_notices().end(),
                                  [](const PageNotice& n) { return n.kind == NoticeKind::ToUnicodeByCid; });
    EXPECT_EQ(told, c.notice);
  }
}

TEST(PDFCIDFontTest, VerticalMetrics) {
  auto plain = type0(D({{"Encoding", N("Identity-V")}}));
  EXPECT_EQ(plain->char_disp(1), CharDisp(CharDispVertical{std::nullopt, 880}));
  EXPECT_DOUBLE_EQ(plain->char_width(1), -1.0);
  auto dw2 =
      type0(D({{"Encoding", N("Identity-V")}, {"DW2", A({PDFObject(900), PDFObject(-1100)})}, {"DW", PDFObject(5)}}));
  EXPECT_EQ(dw2->char_disp(1), CharDisp(CharDispVertical{std::nullopt, 900}));
  EXPECT_DOUBLE_EQ(dw2->char_width(1), -1.1);
  auto short_dw2 = type0(D({{"Encoding", N("Identity-V")}, {"DW2", A({PDFObject(900)})}}));
  EXPECT_EQ(short_dw2->char_disp(1), CharDisp(CharDispVertical{std::nullopt, 880}));
  auto horizontal = type0(D({{"Encoding", N("Identity-H")}, {"DW", PDFObject(500.0)}}));
  EXPECT_EQ(horizontal->char_disp(1), CharDisp(CharDispHorizontal{0.5}));
  EXPECT_DOUBLE_EQ(horizontal->default_width(), 500);
}

// A vertical font advances by its vertical displacement: /W2's w1y for the
// CIDs it lists, else /DW2's second element, else -1000; /W is its
// horizontal width and never the advance.
TEST(PDFCIDFontTest, VerticalAdvances) {
  const PDFObject w = A({PDFObject(1), A({PDFObject(500), PDFObject(600)})});
  const PDFObject w2 = A({PDFObject(1), A({PDFObject(-900), PDFObject(250), PDFObject(800)}), PDFObject(5),
                          PDFObject(6), PDFObject(-700), PDFObject(300.0), PDFObject(700)});
  const PDFObject dw2 = A({PDFObject(900), PDFObject(-1100)});
  using Disp = CharDispVertical;
  struct Case {
    const char* what;
    PdfDict spec;
    std::uint32_t cid;
    double advance;
    CharDisp disp;
  } cases[] = {
      {"/W alone: the default advance", D({{"Encoding", N("Identity-V")}, {"W", w}}), 1, -1.0, Disp{std::nullopt, 880}},
      {"/W2 entry", D({{"Encoding", N("Identity-V")}, {"W", w}, {"W2", w2}}), 1, -0.9, Disp{250, 800}},
      {"/W2 range", D({{"Encoding", N("Identity-V")}, {"W2", w2}}), 6, -0.7, Disp{300, 700}},
      {"not in /W2: /DW2", D({{"Encoding", N("Identity-V")}, {"W", w}, {"W2", w2}, {"DW2", dw2}}), 2, -1.1,
       Disp{std::nullopt, 900}},
      {"/W2 over /DW2", D({{"Encoding", N("Identity-V")}, {"W2", w2}, {"DW2", dw2}}), 1, -0.9, Disp{250, 800}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto font = type0(c.spec);
    EXPECT_DOUBLE_EQ(font->char_width(c.cid), c.advance);
    EXPECT_EQ(font->char_disp(c.cid), c.disp);
  }
}

// /W2 in both forms; a triple with an element that is not a number gives
// its CID nothing but still takes it; a later entry replaces an earlier.
TEST(PDFCIDFontTest, VerticalMetricArrays) {
  const PDFObject n(PDFObject::name("x"));
  struct Case {
    const char* what;
    PdfArray w2;
    std::map<std::uint32_t, VerticalMetrics> expect;
  } cases[] = {
      {"both forms",
       PdfArray{PDFObject(1),
                A({PDFObject(-1000), PDFObject(500), PDFObject(880), PDFObject(-500), PDFObject(250), PDFObject(880)}),
                PDFObject(7), PDFObject(8), PDFObject(-600), PDFObject(300), PDFObject(800)},
       {{1, {-1000, 500, 880}}, {2, {-500, 250, 880}}, {7, {-600, 300, 800}}, {8, {-600, 300, 800}}}},
      {"bad triple skipped, a short one dropped",
       PdfArray{PDFObject(1),
                A({n, PDFObject(0), PDFObject(0), PDFObject(-1), PDFObject(2), PDFObject(3), PDFObject(-9)})},
       {{2, {-1, 2, 3}}}},
      {"later entry wins",
       PdfArray{PDFObject(1), PDFObject(3), PDFObject(-1), PDFObject(1), PDFObject(1), PDFObject(2),
                A({PDFObject(-2), PDFObject(2), PDFObject(2)})},
       {{1, {-1, 1, 1}}, {2, {-2, 2, 2}}, {3, {-1, 1, 1}}}},
      {"array without start", PdfArray{A({PDFObject(-1), PDFObject(1), PDFObject(1)})}, {}},
      {"range ends at the bound",
       PdfArray{PDFObject(std::int64_t{kMaxFontCid}), PDFObject(std::int64_t{4294967295}), PDFObject(-1), PDFObject(2),
                PDFObject(3)},
       {{kMaxFontCid, {-1, 2, 3}}}},
      {"array stops at the bound",
       PdfArray{PDFObject(std::int64_t{kMaxFontCid}),
                A({PDFObject(-1), PDFObject(1), PDFObject(1), PDFObject(-2), PDFObject(2), PDFObject(2)})},
       {{kMaxFontCid, {-1, 1, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::uint32_t, VerticalMetrics> got;
    const VerticalMap read = get_vertical_metrics(c.w2);
    for (const auto& run : read.runs()) {
      for (std::uint64_t cid = run.first; cid <= run.last; ++cid) got[static_cast<std::uint32_t>(cid)] = run.value;
    }
    EXPECT_EQ(got, c.expect);
  }
}

TEST(PDFCIDFontTest, WidthArrays) {
  struct Case {
    const char* what;
    PdfArray w;
    std::map<std::uint32_t, double> expect;
  } cases[] = {
      {"both forms",
       PdfArray{PDFObject(1), A({PDFObject(500), PDFObject(600)}), PDFObject(5), PDFObject(7), PDFObject(300)},
       {{1, 500}, {2, 600}, {5, 300}, {6, 300}, {7, 300}}},
      {"array takes the last number", PdfArray{PDFObject(1), PDFObject(2), A({PDFObject(500)})}, {{2, 500}}},
      {"array without start", PdfArray{A({PDFObject(500)})}, {}},
      {"non-numbers keep their slot",
       PdfArray{PDFObject(10), A({PDFObject(1), N("x"), PDFObject(3.5)})},
       {{10, 1}, {12, 3.5}}},
      {"reversed range", PdfArray{PDFObject(9), PDFObject(3), PDFObject(100)}, {}},
      {"later entries replace",
       PdfArray{PDFObject(1), PDFObject(3), PDFObject(100), PDFObject(2), A({PDFObject(7)})},
       {{1, 100}, {2, 7}, {3, 100}}},
      {"negative and real CIDs", PdfArray{PDFObject(-5), PDFObject(1.9), PDFObject(10)}, {{0, 10}, {1, 10}}},
      {"other objects ignored", PdfArray{PDFObject(1), N("x"), PDFObject(1), PDFObject(50)}, {{1, 50}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expand(get_widths(c.w)), c.expect);
  }

  // A font reads CIDs up to kMaxFontCid: a range ends there, an array stops
  // there, an entry starting past it gives nothing.
  const PDFObject top(std::int64_t{kMaxFontCid});
  const PDFObject past(std::int64_t{kMaxFontCid} + 1);
  const PDFObject all(std::int64_t{4294967295});
  const Case bounded[] = {
      {"range across the bound",
       PdfArray{PDFObject(std::int64_t{kMaxFontCid} - 1), all, PDFObject(500)},
       {{kMaxFontCid - 1, 500}, {kMaxFontCid, 500}}},
      {"array across the bound", PdfArray{top, A({PDFObject(1), PDFObject(2), PDFObject(3)})}, {{kMaxFontCid, 1}}},
      {"range past the bound", PdfArray{past, all, PDFObject(500)}, {}},
      {"array past the bound", PdfArray{past, A({PDFObject(1)})}, {}},
      {"start past 32 bits", PdfArray{PDFObject(std::int64_t{1} << 40), A({PDFObject(1), PDFObject(2)})}, {}},
  };
  for (const auto& c : bounded) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(expand(get_widths(c.w)), c.expect);
  }
  // An array of a million widths is read up to the bound, not through.
  PdfArray million(1000000, PDFObject(600));
  WidthMap long_w = get_widths(PdfArray{PDFObject(0), PDFObject(std::move(million))});
  EXPECT_EQ(long_w.size(), std::uint64_t{kMaxFontCid} + 1);
  EXPECT_LE(long_w.runs().size(), std::size_t{kMaxFontCid} + 1);
  // Without the font's bound (the Python function) every CID is listed;
  // huge ranges are stored as one run.
  constexpr std::uint32_t kEvery = std::numeric_limits<std::uint32_t>::max();
  WidthMap huge = get_widths(PdfArray{PDFObject(0), all, PDFObject(500)}, nullptr, kEvery);
  EXPECT_EQ(huge.runs().size(), 1u);
  EXPECT_EQ(huge.size(), 4294967296u);
  WidthMap clamped =
      get_widths(PdfArray{PDFObject(std::int64_t{1} << 40), A({PDFObject(1), PDFObject(2)})}, nullptr, kEvery);
  EXPECT_EQ(expand(clamped), (std::map<std::uint32_t, double>{{0xFFFFFFFFu, 1}}));

  // References go through the resolver; without one they count as null.
  RefResolver resolver = [](const PDFObjRef& r) -> std::optional<PDFObject> {
    if (r.objid == 7) return A({PDFObject(250)});
    return std::nullopt;
  };
  PdfArray with_ref{PDFObject(3), PDFObject(PDFObjRef{7, 0}), PDFObject(PDFObjRef{8, 0}), PDFObject(4)};
  EXPECT_EQ(expand(get_widths(with_ref, &resolver)), (std::map<std::uint32_t, double>{{3, 250}}));
  EXPECT_EQ(expand(get_widths(with_ref)), (std::map<std::uint32_t, double>{}));
}

TEST(PDFCIDFontTest, FontWidths) {
  // CIDs past kMaxFontCid take the default width, whatever /W lists.
  auto w = type0(D({{"W", A({PDFObject(0), PDFObject(std::int64_t{4294967295}), PDFObject(500)})}}));
  EXPECT_DOUBLE_EQ(w->char_width(kMaxFontCid), 0.5);
  EXPECT_DOUBLE_EQ(w->char_width(kMaxFontCid + 1), 1.0);
  EXPECT_DOUBLE_EQ(w->char_width(4000000000u), 1.0);

  auto widths = PDFCIDFont::create(D({{"Widths", A({PDFObject(250), PDFObject(300)})}, {"FirstChar", PDFObject(32)}}));
  EXPECT_DOUBLE_EQ(widths->char_width(32), 0.25);
  EXPECT_DOUBLE_EQ(widths->char_width(33), 0.3);
  EXPECT_DOUBLE_EQ(widths->char_width(34), 1.0);
  auto helv = PDFCIDFont::create(
      D({{"Widths", A({PDFObject(250), PDFObject(300)})}, {"FirstChar", PDFObject(32)}, {"BaseFont", N("Helvetica")}}));
  EXPECT_DOUBLE_EQ(helv->char_width(34), 0.355);
  EXPECT_DOUBLE_EQ(helv->char_width(0x41), 0.667);
  auto subset = PDFCIDFont::create(D({{"BaseFont", N("ABCDEF+Helvetica")}}));
  EXPECT_DOUBLE_EQ(subset->char_width(0x41), 1.0);
  EXPECT_EQ(subset->basefont(), "ABCDEF+Helvetica");

  // /W wins over /Widths; /Widths wraps past the last CID.
  auto both = PDFCIDFont::create(
      D({{"W", A({PDFObject(1), A({PDFObject(700)})})}, {"Widths", A({PDFObject(250)})}, {"FirstChar", PDFObject(1)}}));
  EXPECT_DOUBLE_EQ(both->char_width(1), 0.7);
  auto wrap = PDFCIDFont::create(
      D({{"Widths", A({PDFObject(1), N("skip"), PDFObject(3)})}, {"FirstChar", PDFObject(std::int64_t{4294967295})}}));
  EXPECT_DOUBLE_EQ(wrap->char_width(4294967295u), 0.001);
  EXPECT_DOUBLE_EQ(wrap->char_width(0), 1.0);
  EXPECT_DOUBLE_EQ(wrap->char_width(1), 0.003);
}

TEST(PDFCIDFontTest, NamesAndDescent) {
  auto bare = PDFCIDFont::new_with_ttf_and_cid2unicode(D({}), std::nullopt, std::nullopt, false, "F1", nullptr);
  EXPECT_DOUBLE_EQ(bare->get_descent(), -0.25);
  EXPECT_EQ(bare->fontname(), "F1");
  auto described = PDFCIDFont::create(
      D({{"BaseFont", S("Base")},
         {"FontDescriptor", PDFObject(D({{"Descent", PDFObject(-200)}, {"FontName", N("Described")}}))}}));
  EXPECT_DOUBLE_EQ(described->get_descent(), -0.2);
  EXPECT_EQ(described->fontname(), "Described");
  EXPECT_EQ(described->basefont(), "Base");
  auto based =
      PDFCIDFont::create(D({{"BaseFont", N("Base")}, {"FontDescriptor", PDFObject(D({{"Descent", N("x")}}))}}));
  EXPECT_DOUBLE_EQ(based->get_descent(), -0.25);
  EXPECT_EQ(based->fontname(), "Base");
}

// A Type3 font's widths and descent are in its glyph space, scaled into
// text space by its FontMatrix; every other font (or a Type3 font whose
// matrix is unusable) scales by 0.001.
TEST(PDFCIDFontTest, Type3GlyphSpace) {
  auto nums = [](std::initializer_list<double> v) {
    PdfArray a;
    for (double x : v) a.push_back(PDFObject(x));
    return PDFObject(std::move(a));
  };
  struct Case {
    const char* name;
    const char* subtype;
    PDFObject matrix;
    double scale;   // of widths (FontMatrix a)
    double vscale;  // of the descent (|FontMatrix d|)
  };
  const Case cases[] = {
      {"bitmap", "Type3", nums({0.00697, 0, 0, 0.00697, 0, 0}), 0.00697, 0.00697},
      {"thousandth", "Type3", nums({0.001, 0, 0, 0.001, 0, 0}), 0.001, 0.001},
      {"flipped", "Type3", nums({0.01, 0, 0, -0.02, 0, 0}), 0.01, 0.02},
      {"mirrored", "Type3", nums({-0.01, 0, 0, 0.01, 0, 0}), -0.01, 0.01},
      {"not a Type3 font", "Type1", nums({0.01, 0, 0, 0.01, 0, 0}), 0.001, 0.001},
      {"five numbers", "Type3", nums({0.01, 0, 0, 0.01, 0}), 0.001, 0.001},
      {"a name inside", "Type3",
       A({PDFObject(0.01), N("x"), PDFObject(0), PDFObject(0.01), PDFObject(0), PDFObject(0)}), 0.001, 0.001},
      {"zero scale", "Type3", nums({0, 0, 0, 0.01, 0, 0}), 0.001, 0.001},
      {"infinite", "Type3", nums({std::numeric_limits<double>::infinity(), 0, 0, 0.01, 0, 0}), 0.001, 0.001},
      {"not an array", "Type3", N("Identity"), 0.001, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto font = PDFCIDFont::create(D({{"Subtype", N(c.subtype)},
                                      {"FontMatrix", c.matrix},
                                      {"FirstChar", PDFObject(97)},
                                      {"Widths", A({PDFObject(50), PDFObject(0)})},
                                      {"FontDescriptor", PDFObject(D({{"Descent", PDFObject(-30)}}))}}));
    EXPECT_DOUBLE_EQ(font->hscale(), c.scale);
    EXPECT_DOUBLE_EQ(font->char_width(97), 50 * c.scale);
    EXPECT_DOUBLE_EQ(font->char_width(98), 0.0);
    EXPECT_DOUBLE_EQ(font->char_width(99), 1.0);  // no width: the default, one text-space unit
    EXPECT_DOUBLE_EQ(font->get_descent(), -30 * c.vscale);
  }
}

TEST(PDFCIDFontTest, UnicodeMapSources) {
  auto japan = type0(D({{"Encoding", N("Identity-H")},
                        {"CIDSystemInfo", PDFObject(D({{"Registry", S("Adobe")}, {"Ordering", S(" Japan1 ")}}))}}));
  EXPECT_EQ(japan->to_unichr(0x2422), u8(0x3042));

  auto identity = type0(D({{"ToUnicode", N("Identity-H")}}));
  EXPECT_EQ(identity->to_unichr(0x263A), u8(0x263A));
  auto not_identity = type0(D({{"ToUnicode", N("Identit")}}));
  EXPECT_EQ(not_identity->to_unichr(0x41), std::nullopt);

  // An empty ToUnicode result falls through to the next source.
  const std::string empty_tu = "nothing here";
  auto fallthrough = type0(D({{"ToUnicode", N("Identity")}}), as_bytes(empty_tu));
  EXPECT_EQ(fallthrough->to_unichr(0x41), "A");

  std::ifstream in(std::string(MARLVEN_SOURCE_DIR) + "/tests/core/data/fonts/cmap_format4.ttf", std::ios::binary);
  Bytes ttf((std::istreambuf_iterator<char>(in)), {});
  PdfDict info = D({{"CIDSystemInfo", PDFObject(D({{"Registry", S("Adobe")}, {"Ordering", S("Identity")}}))}});
  EXPECT_EQ(type0(info, std::nullopt, ttf)->to_unichr(36), "A");
  EXPECT_EQ(type0(info)->to_unichr(36), std::nullopt);
  const Bytes broken(ttf.begin(), ttf.begin() + 40);
  EXPECT_EQ(type0(info, std::nullopt, broken)->to_unichr(36), std::nullopt);
}

// A ToUnicode text of U+0000 alone is no entry: the encoding map answers,
// else the text is empty (as for <>), never "(cid:N)" nor a U+0000; a
// U+0000 inside a longer text is dropped.
TEST(PDFCIDFontTest, ToUnicodeNulIsNoEntry) {
  const std::string tu =
      "2 begincodespacerange <00> <FF> <0000> <FFFF> endcodespacerange\n"
      "5 beginbfchar <41> <0000> <42> <00430000> <43> <> <C8> <0000> <44> <00000000> endbfchar\n"
      "1 beginbfrange <50> <52> <0000> endbfrange\n"
      "1 begincidchar <60> 0 endcidchar\n";
  struct Case {
    std::uint32_t cid;
    std::optional<std::string> simple;    // with a WinAnsi encoding map
    std::optional<std::string> cid_font;  // without an encoding map
  };
  const Case cases[] = {
      {0x41, "A", ""},             // U+0000 alone: the encoding answers
      {0x42, "C", "C"},            // U+0000 inside a text is dropped
      {0x43, "", ""},              // <> stays an empty text
      {0xC8, u8(0xC8), ""},        // past ASCII too
      {0x44, "D", ""},             // several U+0000
      {0x50, "P", ""},             // a bfrange's first code
      {0x51, u8(0x01), u8(0x01)},  // its next codes count on from there
      {0x60, "`", ""},             // a cidchar of 0
      {0x61, "a", std::nullopt},   // no entry at all
  };
  auto simple = PDFCIDFont::create(D({{"Encoding", N("WinAnsiEncoding")}}), as_bytes(tu));
  auto cid = type0(D({{"Encoding", N("Identity-H")}}), as_bytes(tu));
  for (const Case& c : cases) {
    EXPECT_EQ(simple->to_unichr(c.cid), c.simple) << c.cid;
    EXPECT_EQ(cid->to_unichr(c.cid), c.cid_font) << c.cid;
  }
  // The map itself holds no entry for a code of U+0000 alone.
  const UnicodeMap map = parse_tounicode_cmap(as_bytes(tu));
  bool nul_only = false;
  EXPECT_EQ(map.get_unichr(0x41, &nul_only), std::nullopt);
  EXPECT_TRUE(nul_only);
  EXPECT_EQ(map.get_unichr(0x42), "C");
  // /ToUnicode /Identity: CID 0 is U+0000 alone.
  auto identity = type0(D({{"ToUnicode", N("Identity-H")}}));
  EXPECT_EQ(identity->to_unichr(0), "");
}

TEST(MockPdfFontTest, WidthsAndText) {
  WidthMap::Builder w;
  w.set(3, std::nullopt);
  w.set(1, 500.0);
  w.set(3, 100.0);
  w.set(3, std::nullopt);
  MockPdfFont font(std::move(w).build(), 250);
  EXPECT_DOUBLE_EQ(font.char_width(1), 0.5);
  EXPECT_DOUBLE_EQ(font.char_width(3), 0.25);
  EXPECT_DOUBLE_EQ(font.char_width(9), 0.25);
  EXPECT_EQ(font.to_unichr(65), "65");
  EXPECT_DOUBLE_EQ(font.hscale(), 0.001);
}

// Symbol and Zapf Dingbats fonts that are not embedded take their own
// built-in encoding where another font would take StandardEncoding; a
// standard encoding they name keeps its meaning.
TEST(PDFCIDFontTest, SymbolicStandardFontsWithoutEncoding) {
  const PDFObject none;
  const PDFObject differences = PDFObject(D({{"Differences", A({PDFObject(65), N("a35"), N("Omega")})}}));
  const PDFObject win_base =
      PDFObject(D({{"BaseEncoding", N("WinAnsiEncoding")}, {"Differences", A({PDFObject(65), N("a35")})}}));
  const PDFObject embedded = PDFObject(D({{"FontFile2", PDFObject(PDFStream(PdfDict(), Bytes{}))}}));
  struct Case {
    const char* label;
    const char* subtype;
    const char* basefont;
    PDFObject encoding;  // null: none
    PDFObject descriptor;
    std::uint32_t code;
    std::optional<std::string> text;
  } cases[] = {
      {"type1_symbol", "Type1", "Symbol", none, none, 0xD9, u8(0x2227)},
      {"truetype_symbol_style", "TrueType", "Symbol,Bold", none, none, 0xA5, u8(0x221E)},
      {"subset_symbol", "Type1", "ABCDEF+Symbol-Italic", none, none, 0x61, u8(0x03B1)},
      {"type1_zapf", "Type1", "ZapfDingbats", none, none, 0x34, u8(0x2714)},
      {"truetype_dingbats", "TrueType", "Dingbats", none, none, 0x34, u8(0x2714)},
      {"unknown_name", "Type1", "Symbol", N("FontSpecific"), none, 0xD9, u8(0x2227)},
      {"wrong_kind", "Type1", "Symbol", PDFObject(7), none, 0xD9, u8(0x2227)},
      {"differences_over_builtin", "Type1", "ZapfDingbats", differences, none, 65, u8(0x2605)},
      {"differences_builtin_rest", "Type1", "ZapfDingbats", differences, none, 0x34, u8(0x2714)},
      {"symbol_differences", "Type1", "Symbol", differences, none, 66, u8(0x2126)},
      {"standard_name_kept", "Type1", "Symbol", N("WinAnsiEncoding"), none, 0xD9, u8(0xD9)},
      {"base_encoding_kept", "TrueType", "ZapfDingbats", win_base, none, 0x34, "4"},
      {"base_encoding_differences", "TrueType", "ZapfDingbats", win_base, none, 65, u8(0x2605)},
      {"embedded", "TrueType", "Symbol", none, embedded, 0x41, "A"},
      {"type3", "Type3", "Symbol", none, none, 0x41, "A"},
      {"truetype_symbolmt", "TrueType", "SymbolMT", none, none, 0x61, u8(0x03B1)},
      {"urw_symbol", "Type1", "StandardSymL", none, none, 0x67, u8(0x03B3)},
      {"urw_dingbats", "Type1", "D050000L", none, none, 0x34, u8(0x2714)},
      {"other_font", "Type1", "SymbolNeu", none, none, 0x41, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PdfDict spec = D({{"Subtype", N(c.subtype)}, {"BaseFont", N(c.basefont)}});
    if (!c.encoding.is_null()) spec.set("Encoding", c.encoding);
    if (!c.descriptor.is_null()) spec.set("FontDescriptor", c.descriptor);
    EXPECT_EQ(PDFCIDFont::create(spec)->to_unichr(c.code), c.text);
  }
  // A map given for the font's /Encoding (the document's, for an Encoding
  // given by reference) was built on StandardEncoding: the built-in one
  // stands in for it.
  auto given = std::make_shared<const EncodingMap>(EncodingDB::get_encoding("StandardEncoding"));
  auto zapf = PDFCIDFont::new_with_ttf_and_cid2unicode(D({{"Subtype", N("Type1")}, {"BaseFont", N("ZapfDingbats")}}),
                                                       std::nullopt, std::nullopt, false, std::nullopt, given);
  EXPECT_EQ(zapf->to_unichr(0x34), u8(0x2714));
  // Type0 fonts have no encoding map.
  EXPECT_EQ(type0(D({{"BaseFont", N("Symbol")}, {"Encoding", N("Identity-H")}}))->cid2unicode(), nullptr);
}
