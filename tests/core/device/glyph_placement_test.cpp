/*
 * Draws short strings through a page aggregator and checks where the recorded characters land,
 * what attributes they carry and where the pen ends. The helpers build fonts and text states.
 * place() runs a single render_string call on a page of its own, while tests that need several
 * calls on one page drive the aggregator themselves. The order is begin_page, then tags and
 * render_string calls, then end_page and get_result. The pen lives in the text state's linematrix,
 * which render_string takes as its start and writes back, so passing the same state again
 * continues the line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/page_aggregator.hpp"
#include "font/pdffont.hpp"

using namespace marlven;

namespace {

constexpr Rect kLetter{0, 0, 612, 792};

PDFObject N(const char* n) { return PDFObject::name(n); }
PdfDict D(std::initializer_list<std::pair<const char*, PDFObject>> items) {
  PdfDict d;
  for (const auto& [k, v] : items) d.set(k, v);
  return d;
}
// The length comes from the view, so zero bytes survive when the caller gives an explicit length.
// Two-byte codes such as 00 20 need that, because a plain literal would end at the first zero.
PDFTextSeqItem S(std::string_view s) { return TextSeqBytes{Bytes(s.begin(), s.end())}; }
PDFTextSeqItem Num(double v) { return TextSeqNumber{v}; }

// A simple font: every glyph 500 units wide, 'A' 600, named "Mock".
std::shared_ptr<const PDFCIDFont> simple_font() {
  // Entry i is the width of code 32 + i, so 95 entries cover codes 32 to 126. At size 10, 'A'
  // advances 600 / 1000 x 10 = 6 and the other glyphs 5.
  PdfArray widths(95, PDFObject(500));
  widths['A' - 32] = PDFObject(600);
  return PDFCIDFont::create(D({{"Subtype", N("Type1")},
                               {"BaseFont", N("Mock")},
                               {"FirstChar", PDFObject(32)},
                               {"Widths", PDFObject(std::move(widths))},
                               {"FontDescriptor", PDFObject(D({{"Descent", PDFObject(-200)}}))}}));
}

// A two-byte Identity font, horizontal or vertical.
std::shared_ptr<const PDFCIDFont> identity_font(const char* encoding) {
  // DW is the width of glyphs without one of their own, so at size 10 a code advances a full 10.
  // No font program or Unicode map is passed in, and the texts are expected as "(cid:N)".
  return PDFCIDFont::new_with_ttf_and_cid2unicode(
      D({{"Subtype", N("Type0")}, {"BaseFont", N("CID")}, {"Encoding", N(encoding)}, {"DW", PDFObject(1000)}}),
      std::nullopt, std::nullopt, true, std::nullopt, nullptr);
}

struct Placed {
  std::vector<LTChar> chars;
  Point pen;
};

// Runs one text-showing operand through an aggregator and returns the
// recorded characters and the pen position after it.
Placed place(PDFTextState ts, const std::vector<PDFTextSeqItem>& seq, const PDFGraphicState& gs = PDFGraphicState(),
             const std::function<void(PDFPageAggregator&)>& before = nullptr) {
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  // The hook runs on an open page ahead of the text, so a tag it opens is in force when the glyphs
  // are recorded.
  if (before) before(dev);
  dev.render_string(ts, seq, PDFColorSpace{}, gs);
  dev.end_page(0);
  Placed out;
  for (const LTItem& it : dev.get_result().container.items) out.chars.push_back(std::get<LTChar>(it));
  // ts is this function's own copy. render_string advances its linematrix, so the end position is
  // read here and the caller's state stays as it was.
  out.pen = ts.linematrix;
  return out;
}

// A text state refers to its font without holding it; like the page run,
// the tests hold every font they select (for the whole program).
PDFTextState state(std::shared_ptr<const PDFCIDFont> font, double size = 10) {
  static std::vector<std::shared_ptr<const PDFCIDFont>> held;
  PDFTextState ts;
  // When the list grows, the shared pointers may move but the fonts they own do not, so raw
  // pointers handed out earlier stay valid.
  ts.font = held.emplace_back(std::move(font)).get();
  ts.fontsize = size;
  return ts;
}

struct SeqCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters,
  // digits and underscores.
  const char* what;
  // A factory rather than a state, so the font is built when the test runs and the pen starts out
  // untouched.
  std::function<PDFTextState()> ts;
  std::vector<PDFTextSeqItem> seq;
  std::vector<std::string> texts;
  std::vector<double> pen_x;  // each glyph's char-matrix translation x
  Point pen_after;
};

class TextSequences : public ::testing::TestWithParam<SeqCase> {};

TEST_P(TextSequences, PlaceGlyphsAndMoveThePen) {
  const SeqCase& c = GetParam();
  const Placed p = place(c.ts(), c.seq);
  std::vector<std::string> texts;
  std::vector<double> xs;
  for (const LTChar& ch : p.chars) {
    texts.push_back(ch.text);
    xs.push_back(ch.matrix.e);
  }
  EXPECT_EQ(texts, c.texts);
  ASSERT_EQ(xs.size(), c.pen_x.size());
  for (std::size_t i = 0; i < xs.size(); ++i) EXPECT_DOUBLE_EQ(xs[i], c.pen_x[i]) << i;
  EXPECT_DOUBLE_EQ(p.pen.x, c.pen_after.x);
  EXPECT_DOUBLE_EQ(p.pen.y, c.pen_after.y);
}

// First row, at size 10: 'A' takes the pen to 6. A number is subtracted in thousandths of the
// size, so -500 adds 0.5 x 10 = 5 and 'B' starts at 11. Its width of 5 leaves the pen at 16.
INSTANTIATE_TEST_SUITE_P(
    Table, TextSequences,
    ::testing::Values(SeqCase{"tj_adjustment",
                              [] { return state(simple_font()); },
                              {S("A"), Num(-500), S("B")},
                              {"A", "B"},
                              {0, 6 + 5},
                              {16, 0}},
                      SeqCase{"charspace_after_first_glyph",
                              [] {
                                // Character spacing goes in front of a glyph that follows another,
                                // not behind the last one: 'A' ends at 6, 'B' starts at 7 and the
                                // pen stops at 12, not 13.
                                auto ts = state(simple_font());
                                ts.charspace = 1;
                                return ts;
                              },
                              {S("AB")},
                              {"A", "B"},
                              {0, 7},
                              {12, 0}},
                      SeqCase{"number_arms_charspace",
                              [] {
                                // A number ahead of the first glyph makes the spacing apply to
                                // that glyph too, even if the number is 0 and moves nothing: 'A'
                                // starts at 1 and ends at 7.
                                auto ts = state(simple_font());
                                ts.charspace = 1;
                                return ts;
                              },
                              {Num(0), S("A")},
                              {"A"},
                              {1},
                              {7, 0}},
                      SeqCase{"wordspace_on_cid_32_at_scaling_50",
                              [] {
                                // Scaling 50 halves glyph widths and word spacing alike: the space
                                // takes 5 x 0.5 = 2.5 plus 2 x 0.5 = 1, so 'B' starts at 3.5 and
                                // ends at 6.
                                auto ts = state(simple_font());
                                ts.wordspace = 2;
                                ts.scaling = 50;
                                return ts;
                              },
                              {S(" B")},
                              {" ", "B"},
                              {0, 2.5 + 1.0},
                              {3.5 + 2.5, 0}},
                      SeqCase{"two_byte_space_glyph_not_32_gets_no_wordspace",
                              [] {
                                // The codes are 0x0120 (288) and 0x0020 (32). Word spacing goes by
                                // the whole code, not by a 0x20 byte inside it: the first glyph
                                // moves the pen by 10, the second by 10 + 2, even though nothing
                                // follows it.
                                auto ts = state(identity_font("Identity-H"));
                                ts.wordspace = 2;
                                return ts;
                              },
                              {S(std::string_view("\x01\x20\x00\x20", 4))},
                              {"(cid:288)", "(cid:32)"},
                              {0, 10},
                              {22, 0}},
                      SeqCase{"pen_starts_at_linematrix",
                              [] {
                                auto ts = state(simple_font());
                                // The pen is kept apart from the text matrix: the matrix's shift
                                // of 50 in y must not leak into it, so it ends at y 3 after moving
                                // 5 in x.
                                ts.linematrix = {100, 3};
                                ts.matrix = {1, 0, 0, 1, 0, 50};
                                return ts;
                              },
                              {S("B")},
                              {"B"},
                              {100},
                              {105, 3}},
                      SeqCase{"no_font_fallback",
                              [] {
                                // With no font selected a glyph is expected to advance 0.6 of the
                                // size, here 10 x 0.6 x 2 = 12 at scaling 200. 'A' gives its own
                                // character, while the control byte 7 gives its code.
                                PDFTextState ts;
                                ts.fontsize = 10;
                                ts.scaling = 200;
                                ts.fontname = "F1";
                                return ts;
                              },
                              {S("A\x07")},
                              {"A", "(cid:7)"},
                              {0, 12},
                              {24, 0}},
                      SeqCase{"empty_tj", [] { return state(simple_font()); }, {}, {}, {}, {0, 0}},
                      SeqCase{"empty_string", [] { return state(simple_font()); }, {S("")}, {}, {}, {0, 0}},
                      SeqCase{"invisible_render_mode",
                              [] {
                                auto ts = state(simple_font());
                                ts.render = 3;
                                ts.linematrix = {4, 4};
                                return ts;
                              },
                              {S("AB")},
                              {"A", "B"},
                              {4, 10},
                              {15, 4}},
                      SeqCase{"clip_only_render_mode",
                              [] {
                                auto ts = state(simple_font());
                                ts.render = 7;
                                return ts;
                              },
                              {S("AB")},
                              {"A", "B"},
                              {0, 6},
                              {11, 0}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(TextPlacement, GlyphBoxNamesColoursAndMarkedContent) {
  PDFGraphicState gs;
  gs.ncolor = Color::rgb(1, 0, 0);
  gs.ncs = PDFColorSpace{"DeviceRGB", 3};
  // An uncoloured pattern carries an underlying colour. The glyph has to report that colour's one
  // component, 0.5, and not the pattern's name.
  gs.scolor = Color::pattern_uncolored(Color::gray(0.5), "P1");
  auto ts = state(simple_font(), 20);
  ts.rise = 2;
  const Placed p = place(ts, {S("A")}, gs, [](PDFPageAggregator& dev) {
    PDFStackDict props{{"MCID", PDFStackValue::integer(9)}};
    dev.begin_tag(PSLiteral("P"), &props);
  });
  ASSERT_EQ(p.chars.size(), 1u);
  const LTChar& c = p.chars[0];
  // descent -0.2 x 20 = -4, plus rise 2; advance 0.6 x 20 = 12.
  EXPECT_EQ(c.bbox(), (Rect{0, -2, 12, 18}));
  // For a horizontal font the size is the box's height, 18 - (-2) = 20.
  EXPECT_DOUBLE_EQ(c.size, 20);
  EXPECT_DOUBLE_EQ(c.adv, 12);
  EXPECT_TRUE(c.upright);
  EXPECT_EQ(c.fontname, "Mock");
  EXPECT_EQ(c.non_stroking_color, (ColorComponents{1, 0, 0}));
  EXPECT_EQ(c.stroking_color, (ColorComponents{0.5}));
  EXPECT_EQ(c.ncs, "DeviceRGB");
  EXPECT_EQ(c.scs, "DeviceGray");
  EXPECT_EQ(c.mcid, 9);
  EXPECT_EQ(c.tag, "P");
}

TEST(TextPlacement, VerticalFontPlacesAlongY) {
  // Identity-V without DW2: displacement Vertical(none, 880), width -1000.
  const Placed p = place(state(identity_font("Identity-V")), {S(std::string_view("\x00\x41\x00\x42", 4))});
  ASSERT_EQ(p.chars.size(), 2u);
  const LTChar& c = p.chars[0];
  // vx = 10 x 0.5, vy = (1000 - 880) x 0.01 = 1.2, adv = -10.
  EXPECT_DOUBLE_EQ(c.adv, -10);
  // The glyph's origin is at the middle of its top edge in x, so the box runs from -vx = -5 to -5
  // + 10 = 5.
  EXPECT_DOUBLE_EQ(c.x0(), -5);
  EXPECT_DOUBLE_EQ(c.x1(), 5);
  EXPECT_DOUBLE_EQ(c.y0(), 1.2 - 10);
  EXPECT_DOUBLE_EQ(c.y1(), 1.2);
  EXPECT_DOUBLE_EQ(c.size, 10);  // the width for a vertical font
  EXPECT_DOUBLE_EQ(p.chars[1].matrix.f, -10);
  EXPECT_DOUBLE_EQ(p.pen.x, 0);
  EXPECT_DOUBLE_EQ(p.pen.y, -20);
}

struct UprightCase {
  const char* what;
  Matrix matrix;
  double scaling;
  bool upright;
};

class Upright : public ::testing::TestWithParam<UprightCase> {};

TEST_P(Upright, FollowsMatrixAndScaling) {
  auto ts = state(simple_font());
  ts.matrix = GetParam().matrix;
  ts.scaling = GetParam().scaling;
  const Placed p = place(ts, {S("A")});
  ASSERT_EQ(p.chars.size(), 1u);
  EXPECT_EQ(p.chars[0].upright, GetParam().upright);
}

// The negative scaling and the mirrored matrix each flip the text once, so neither is upright.
// Ordered comparisons with NaN are false, so a check rewritten as a negated comparison would turn
// the last row's result around.
INSTANTIATE_TEST_SUITE_P(Table, Upright,
                         ::testing::Values(UprightCase{"identity", {1, 0, 0, 1, 0, 0}, 100, true},
                                           UprightCase{"rotated_90", {0, 1, -1, 0, 0, 0}, 100, false},
                                           UprightCase{"negative_scaling", {1, 0, 0, 1, 0, 0}, -100, false},
                                           UprightCase{"mirrored", {-1, 0, 0, 1, 0, 0}, 100, false},
                                           UprightCase{"nan", {std::nan(""), 0, 0, 1, 0, 0}, 100, false}),
                         [](const auto& info) { return std::string(info.param.what); });

// The pen carries over between operators; an invisible one is recorded
// like a visible one and moves the pen past itself.
TEST(TextPlacement, InvisibleTextIsPlacedAndMovesThePen) {
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  // One state serves all three calls without a reset, so the glyphs start at 0, 6 and 12 only if
  // each call, the invisible one included, writes its pen back.
  auto ts = state(simple_font());
  const std::vector<PDFTextSeqItem> a{S("A")};
  dev.render_string(ts, a, PDFColorSpace{}, PDFGraphicState());
  ts.render = 3;
  dev.render_string(ts, a, PDFColorSpace{}, PDFGraphicState());
  ts.render = 0;
  dev.render_string(ts, a, PDFColorSpace{}, PDFGraphicState());
  dev.end_page(0);
  const auto& items = dev.get_result().container.items;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_DOUBLE_EQ(std::get<LTChar>(items[1]).matrix.e, 6);
  const Rect first = std::get<LTChar>(items[0]).bbox();
  EXPECT_EQ(std::get<LTChar>(items[1]).bbox(), (Rect{first.x0 + 6, first.y0, first.x1 + 6, first.y1}));
  EXPECT_DOUBLE_EQ(std::get<LTChar>(items[2]).matrix.e, 12);
}

// A character box reaches at most half the em below the baseline: a text
// font's Descent places it as given, a symbol font's deep one is bounded.
TEST(TextPlacement, BoxDescentIsBoundedAtHalfTheEm) {
  // The rows straddle the limit: -500 / 1000 x 10 = -5 just reaches it, and -501 would give -5.01
  // but is held at -5. A Descent above the baseline, 90, passes through as 0.9.
  const struct {
    double descent;  // the descriptor's, in glyph units
    double y0;       // the box's bottom at size 10
  } cases[] = {{-200, -2}, {-212, -2.12}, {-500, -5}, {-501, -5}, {-960, -5}, {-5000, -5}, {0, 0}, {90, 0.9}};
  for (const auto& c : cases) {
    PdfArray widths(95, PDFObject(500));
    auto font = PDFCIDFont::create(D({{"Subtype", N("Type1")},
                                      {"BaseFont", N("Sym")},
                                      {"FirstChar", PDFObject(32)},
                                      {"Widths", PDFObject(std::move(widths))},
                                      {"FontDescriptor", PDFObject(D({{"Descent", PDFObject(c.descent)}}))}}));
    const Placed p = place(state(font), {S("h")});
    ASSERT_EQ(p.chars.size(), 1u) << c.descent;
    EXPECT_NEAR(p.chars[0].bbox().y0, c.y0, 1e-9) << c.descent;
    // The bound shifts the whole box and does not squash it: the top stays 10 above the bottom, so
    // Descent -960 gives a box from -5 to 5.
    EXPECT_NEAR(p.chars[0].bbox().y1, c.y0 + 10, 1e-9) << c.descent;
  }
}

TEST(TextPlacement, FontWithoutNamesAndNonFiniteNumbers) {
  // No font name anywhere: "unknown".
  PDFTextState bare;
  bare.fontsize = 10;
  const Placed p = place(bare, {S("x")});
  ASSERT_EQ(p.chars.size(), 1u);
  EXPECT_EQ(p.chars[0].fontname, "unknown");
  // NaN and infinite sizes and matrices record glyphs without a fault.
  auto ts = state(simple_font(), std::numeric_limits<double>::infinity());
  ts.matrix = {std::nan(""), 0, 0, 1, 0, 0};
  const Placed q = place(ts, {S("AB"), Num(std::nan(""))});
  EXPECT_EQ(q.chars.size(), 2u);
  // The trailing NaN adjustment is enough by itself to make the pen NaN, since arithmetic with NaN
  // yields NaN.
  EXPECT_TRUE(std::isnan(q.pen.x));
}

// A two-byte Identity-H font named "F<i>" whose ToUnicode gives code
// 0x0041 the letter 'a' + i % 26 and code 0x0141 the character U+0100 + i.
std::shared_ptr<const PDFCIDFont> numbered_font(int i) {
  // Four hex digits per value keep the text near 50 characters, well inside the buffer. For i =
  // 27, code 0041 maps to 0062 ('b') and code 0141 to 011B.
  char cmap[160];
  std::snprintf(cmap, sizeof cmap, "2 beginbfchar\n<0041> <%04X>\n<0141> <%04X>\nendbfchar\n", 0x61 + i % 26,
                0x100 + i);
  const std::string name = "F" + std::to_string(i);
  const std::string_view text(cmap);
  return PDFCIDFont::new_with_ttf_and_cid2unicode(
      D({{"Subtype", N("Type0")}, {"BaseFont", N(name.c_str())}, {"Encoding", N("Identity-H")}}),
      ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), std::nullopt, true, std::nullopt,
      nullptr);
}

// UTF-8 of a code point below U+0800.
std::string utf8(std::uint32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  // The two bytes hold 5 + 6 bits, hence the limit. U+0100 becomes C4 80: 0x100 >> 6 is 4 and the
  // low six bits are 0.
  return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
}

TEST(TextPlacement, EachFontKeepsItsOwnGlyphTexts) {
  // More fonts than placement remembers at once, drawn in turn twice over:
  // the same codes give each font's own text, below 256 and from 256 up.
  constexpr int kFonts = 150;
  std::vector<std::shared_ptr<const PDFCIDFont>> fonts;
  for (int i = 0; i < kFonts; ++i) fonts.push_back(numbered_font(i));
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  const std::vector<PDFTextSeqItem> seq = {S(std::string_view("\x00\x41\x01\x41", 4))};
  for (int round = 0; round < 2; ++round) {
    // Going round the fonts puts 149 others between two uses of the same one, so the second round
    // also checks fonts that placement may have dropped in between.
    for (int i = 0; i < kFonts; ++i) {
      PDFTextState ts = state(fonts[static_cast<std::size_t>(i)]);
      dev.render_string(ts, seq, PDFColorSpace{}, PDFGraphicState());
    }
  }
  dev.end_page(0);
  const auto& items = dev.get_result().container.items;
  ASSERT_EQ(items.size(), 4u * kFonts);
  for (std::size_t k = 0; k < items.size(); ++k) {
    // A call records two items, so k / 2 is the call number, and % kFonts folds the second round
    // onto the first. Item 301 belongs to call 150: font 0, second glyph, U+0100.
    const int i = static_cast<int>(k / 2 % kFonts);
    const LTChar& c = std::get<LTChar>(items[k]);
    SCOPED_TRACE(k);
    EXPECT_EQ(c.fontname, "F" + std::to_string(i));
    // The letters repeat every 26 fonts, so F0 and F26 both give 'a'. The second code's character
    // differs for every font and catches a mix-up between those.
    EXPECT_EQ(c.get_text(), k % 2 == 0 ? utf8(0x61 + i % 26) : utf8(0x100 + static_cast<std::uint32_t>(i)));
  }
}

TEST(TextPlacement, MarkedContentIdFollowsTheTagStack) {
  // Each step: open (with an mcid or none) or close a tag, then draw "A".
  struct Step {
    // Since 0 marks a tag without an mcid, a row cannot ask for an MCID of 0.
    int open_mcid;  // -1: close the innermost tag; 0: open without an mcid
    std::optional<std::int32_t> expected;
  };
  // A tag without an mcid takes the one around it, so the second row still expects 3. Closing 5
  // returns to that tag and closing it returns to the first, both 3; the third close leaves no
  // tag. The last three rows do the same with no numbered tag outside.
  const std::vector<Step> steps = {
      {3, 3}, {0, 3}, {5, 5}, {-1, 3}, {-1, 3}, {-1, std::nullopt}, {0, std::nullopt}, {7, 7}, {-1, std::nullopt}};
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  for (const Step& step : steps) {
    if (step.open_mcid < 0) {
      dev.end_tag();
    } else if (step.open_mcid == 0) {
      dev.begin_tag(PSLiteral("Span"), nullptr);
    } else {
      PDFStackDict props{{"MCID", PDFStackValue::integer(step.open_mcid)}};
      dev.begin_tag(PSLiteral("P"), &props);
    }
    // A fresh state puts each 'A' at the origin, as only the mcid matters here. One glyph per step
    // keeps item k matched to step k.
    PDFTextState ts = state(simple_font());
    const std::vector<PDFTextSeqItem> a = {S("A")};
    dev.render_string(ts, a, PDFColorSpace{}, PDFGraphicState());
  }
  dev.end_page(0);
  const auto& items = dev.get_result().container.items;
  ASSERT_EQ(items.size(), steps.size());
  for (std::size_t k = 0; k < steps.size(); ++k) EXPECT_EQ(std::get<LTChar>(items[k]).mcid, steps[k].expected) << k;
}

}  // namespace
