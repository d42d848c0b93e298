/*
 * These tests pin down the value semantics of the graphics model: colours, colour spaces, graphic
 * and text state, stack values and the device interface. Two helpers build very deep chains of
 * patterns and arrays, which the tests then copy, compare or print, and destroy. The state tests
 * change a copy and check that the source keeps its values, except that a text state copy points
 * at the same font. The device tests send one fixed sequence of calls through a template, once
 * with a device that counts and once with the plain base.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "font/pdffont.hpp"
#include "interp/device.hpp"
#include "model/graphics_state.hpp"

using namespace marlven;

namespace {

// A chain of `depth` uncoloured patterns over `leaf`.
Color nested_pattern(Color leaf, std::size_t depth) {
  Color c = std::move(leaf);
  // Each round wraps the chain so far, so the last name is outermost: depth 2 over a gray gives P1
  // around P0 around the gray. Moving hands the chain over instead of copying it every round.
  // Depth 0 returns the leaf unchanged.
  for (std::size_t i = 0; i < depth; ++i) c = Color::pattern_uncolored(std::move(c), "P" + std::to_string(i));
  return c;
}

// Array([Array([... Int(1) ...])]) `depth` levels deep.
PDFStackValue nested_array(std::size_t depth) {
  PDFStackValue v = PDFStackValue::integer(1);
  for (std::size_t i = 0; i < depth; ++i) {
    PDFStackArray a;
    a.push_back(std::move(v));
    // The value moved into the array is assigned afresh here before the next round reads it, so
    // the loop never uses a moved-from value.
    v = PDFStackValue::array(std::move(a));
  }
  return v;
}

}  // namespace

// An uncoloured pattern yields the components of the colour at the bottom of its chain, however
// many patterns lie between. A coloured pattern has no components, so a chain that ends in one
// gives an empty vector.
TEST(Color, ToVec) {
  struct Case {
    Color color;
    std::vector<double> out;
  } cases[] = {
      {Color::gray(0.5), {0.5}},
      {Color::rgb(0.1, 0.2, 0.3), {0.1, 0.2, 0.3}},
      {Color::cmyk(1, 0, 0.5, 0.25), {1, 0, 0.5, 0.25}},
      {Color::pattern_colored("P0"), {}},
      {Color::pattern_uncolored(Color::rgb(0.1, 0.2, 0.3), "P1"), {0.1, 0.2, 0.3}},
      {nested_pattern(Color::cmyk(0, 1, 0, 1), 3), {0, 1, 0, 1}},
      {nested_pattern(Color::pattern_colored("Q"), 2), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.color.to_vec(), c.out);
}

TEST(Color, DeepPatternChainsCopyCompareAndDieWithoutRecursion) {
  // Deep enough to overflow the stack if any step recursed per level.
  constexpr std::size_t kDepth = 200'000;
  Color deep = nested_pattern(Color::gray(0.25), kDepth);
  EXPECT_EQ(deep.to_vec(), std::vector<double>{0.25});
  // Both chains also die at the end of the test, so destruction at this depth is exercised without
  // an assertion of its own.
  Color copy = deep;
  EXPECT_EQ(copy, deep);
  // Only the outermost name changes; the levels beneath still match, yet the two must now differ.
  std::get<ColorPatternUncolored>(copy.variant()).name = "other";
  EXPECT_FALSE(copy == deep);
  copy = deep;  // copy assignment over an existing chain
  EXPECT_EQ(copy.to_vec(), std::vector<double>{0.25});
  copy = Color::gray(1);  // move assignment frees the old chain
  EXPECT_EQ(copy.to_vec(), std::vector<double>{1});
}

TEST(ColorSpace, PredefinedTable) {
  const auto& table = predefined_colorspace();
  EXPECT_EQ(table.size(), 9u);
  struct Case {
    const char* name;
    std::size_t n;
  } cases[] = {{"DeviceGray", 1}, {"CalRGB", 3},     {"CalGray", 1}, {"Lab", 3},    {"DeviceRGB", 3},
               {"DeviceCMYK", 4}, {"Separation", 1}, {"Indexed", 1}, {"Pattern", 1}};
  for (const auto& c : cases) {
    const PDFColorSpace* cs = find_predefined_colorspace(c.name);
    // The assertion ends the test on a null result, before the next line dereferences it.
    ASSERT_NE(cs, nullptr) << c.name;
    EXPECT_EQ(*cs, PDFColorSpace::new_(c.name, c.n));
  }
  // These two families have no fixed component count in PDF, so a lookup by name alone gives null.
  EXPECT_EQ(find_predefined_colorspace("ICCBased"), nullptr);
  EXPECT_EQ(find_predefined_colorspace("DeviceN"), nullptr);
}

TEST(GraphicState, DefaultsAndDeepCopy) {
  PDFGraphicState gs;
  EXPECT_EQ(gs.linewidth, 0.0);
  // Unset is distinct from zero here: each of these must test false until something assigns it.
  EXPECT_FALSE(gs.linecap || gs.linejoin || gs.miterlimit || gs.dash || gs.intent || gs.flatness);
  EXPECT_EQ(gs.scs, PDFColorSpace::new_("DeviceGray", 1));
  EXPECT_EQ(gs.ncs, PDFColorSpace::new_("DeviceGray", 1));
  EXPECT_EQ(gs.scolor, Color::gray(0));
  EXPECT_EQ(gs.ncolor, Color::gray(0));

  gs.dash = DashPattern{{3, 1}, 0.5};
  gs.intent = "Perceptual";
  gs.ncolor = Color::pattern_uncolored(Color::rgb(1, 0, 0), "P");
  PDFGraphicState copy = gs.copy();
  // The edits go through the copy's dash, intent and pattern colour in place, so any storage
  // shared with the source would show up in the checks below.
  copy.dash->pattern.push_back(7);
  *copy.intent = "Saturation";
  std::get<ColorPatternUncolored>(copy.ncolor.variant()).name = "Q";
  EXPECT_EQ(gs.dash->pattern, (std::vector<double>{3, 1}));
  EXPECT_EQ(*gs.intent, "Perceptual");
  EXPECT_EQ(std::get<ColorPatternUncolored>(gs.ncolor.variant()).name, "P");
}

TEST(TextState, DefaultsResetAndCopyRefersToTheSameFont) {
  PDFTextState ts;
  EXPECT_EQ(ts.scaling, 100.0);
  EXPECT_EQ(ts.matrix, MATRIX_IDENTITY);
  EXPECT_EQ(ts.linematrix, (Point{0, 0}));
  EXPECT_FALSE(ts.font || ts.fontname);

  PdfDict spec;
  spec.set("Subtype", PDFObject(PdfName{"Type1"}));
  spec.set("BaseFont", PDFObject(PdfName{"Helvetica"}));
  const std::shared_ptr<const PDFCIDFont> font = PDFCIDFont::create(spec);
  // The state holds a plain pointer, so the shared pointer above must outlive both the state and
  // its copy. The use count of 1 checked below confirms that neither owns the font.
  ts.font = font.get();
  ts.fontname = "F1";
  ts.fontsize = 12;
  ts.charspace = 1;
  ts.wordspace = 2;
  ts.leading = -14;
  ts.rise = 3;
  ts.render = 2;
  ts.matrix = {2, 0, 0, 2, 5, 5};
  ts.linematrix = {10, 0};

  // A copy points at the same font and name and takes no reference.
  PDFTextState copy = ts.copy();
  EXPECT_EQ(copy.font, ts.font);
  EXPECT_EQ(font.use_count(), 1);
  EXPECT_EQ(copy.fontname, "F1");
  copy.fontsize = 20;
  copy.fontname = "F2";
  EXPECT_EQ(ts.fontsize, 12);
  EXPECT_EQ(*ts.fontname, "F1");

  // Reset puts back the two positioning fields only; font, size, spacing, leading, rise and render
  // mode survive.
  ts.reset();
  EXPECT_EQ(ts.matrix, MATRIX_IDENTITY);
  EXPECT_EQ(ts.linematrix, (Point{0, 0}));
  EXPECT_NE(ts.font, nullptr);
  EXPECT_EQ(ts.fontsize, 12);
  EXPECT_EQ(ts.charspace, 1);
  EXPECT_EQ(ts.wordspace, 2);
  EXPECT_EQ(ts.leading, -14);
  EXPECT_EQ(ts.rise, 3);
  EXPECT_EQ(ts.render, 2);
}

TEST(StackValue, DebugText) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PDFStackDict one;
  one.emplace("K", PDFStackValue::integer(1));
  PDFStackDict nested;
  nested.emplace("A", PDFStackValue::array({PDFStackValue::dict(one), PDFStackValue::string({})}));
  // Reals keep a ".0" when whole and switch to an exponent at the extremes, as with 1e-5 and 1e16.
  // The lowest integer is written as a subtraction because its magnitude does not fit a signed
  // 64-bit literal. The name with control characters is given a length of 8 so that its trailing
  // NUL is kept.
  struct Case {
    PDFStackValue value;
    const char* text;
  } cases[] = {
      {PDFStackValue::integer(3), "Int(3)"},
      {PDFStackValue::integer(-9223372036854775807 - 1), "Int(-9223372036854775808)"},
      {PDFStackValue::real(100.0), "Real(100.0)"},
      {PDFStackValue::real(2.0), "Real(2.0)"},
      {PDFStackValue::real(0.5), "Real(0.5)"},
      {PDFStackValue::real(-3.0), "Real(-3.0)"},
      {PDFStackValue::real(-0.0), "Real(-0.0)"},
      {PDFStackValue::real(1e-5), "Real(1e-5)"},
      {PDFStackValue::real(2.5e-7), "Real(2.5e-7)"},
      {PDFStackValue::real(1e16), "Real(1e16)"},
      {PDFStackValue::real(nan), "Real(NaN)"},
      {PDFStackValue::real(-inf), "Real(-inf)"},
      {PDFStackValue::boolean(true), "Bool(true)"},
      {PDFStackValue::boolean(false), "Bool(false)"},
      {PDFStackValue::name("Span"), "Name(\"Span\")"},
      {PDFStackValue::name("a\"b\\c"), "Name(\"a\\\"b\\\\c\")"},
      {PDFStackValue::name(std::string("n\nr\rt\tz\0", 8)), "Name(\"n\\nr\\rt\\tz\\0\")"},
      // Control (U+0001, U+007F, U+0085) and format (U+200E, U+FEFF) characters.
      {PDFStackValue::name("\x01\x7f\xc2\x85\xe2\x80\x8e\xef\xbb\xbf"),
       "Name(\"\\u{1}\\u{7f}\\u{85}\\u{200e}\\u{feff}\")"},
      {PDFStackValue::name("caf\xc3\xa9 \xd7\x90"), "Name(\"caf\xc3\xa9 \xd7\x90\")"},
      {PDFStackValue::string({72, 105}), "String([72, 105])"},
      {PDFStackValue::string({}), "String([])"},
      {PDFStackValue::array({PDFStackValue::integer(1), PDFStackValue::real(2.5)}), "Array([Int(1), Real(2.5)])"},
      {PDFStackValue::array({}), "Array([])"},
      {PDFStackValue::dict(one), "Dict({\"K\": Int(1)})"},
      {PDFStackValue::dict({}), "Dict({})"},
      {PDFStackValue::dict(nested), "Dict({\"A\": Array([Dict({\"K\": Int(1)}), String([])])})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debug_text(), c.text);
}

TEST(StackValue, DeepNestingCopiesPrintsAndDiesWithoutRecursion) {
  constexpr std::size_t kDepth = 200'000;
  PDFStackValue deep = nested_array(kDepth);
  PDFStackDict d;
  d.emplace("x", std::move(deep));
  PDFStackValue v = PDFStackValue::dict(std::move(d));
  PDFStackValue copy = v;
  const std::string text = copy.debug_text();
  // Each level adds 9 characters, "Array([" before and "])" after, so the total is 11 + 200,000 *
  // 9 + 8 = 1,800,019.
  EXPECT_EQ(text.size(), std::string("Dict({\"x\": ").size() + kDepth * std::string("Array([])").size() +
                             std::string("Int(1)})").size());
  EXPECT_EQ(text, v.debug_text());
  copy = PDFStackValue::integer(0);  // move assignment releases the old tree
  EXPECT_EQ(copy.debug_text(), "Int(0)");
}

namespace {

// A device that overrides two operations; the rest keep the empty defaults.
struct CountingDevice : PDFDevice {
  int ctms = 0;
  int paths = 0;
  void set_ctm(const Matrix&) { ++ctms; }
  void paint_path(const PDFGraphicState&, bool, bool, bool, std::span<const PathSegment> path) {
    // This adds up segments, not calls, so one call with a path of three segments counts 3.
    paths += static_cast<int>(path.size());
  }
};

// The device keeps its concrete type here, so a method declared in a derived device is found ahead
// of the base's. The sequence is deliberately unbalanced: a figure ends that never began, and one
// tag is ended twice, which the defaults must accept.
template <PageDevice D>
void drive(D& device) {
  PDFGraphicState gs;
  PDFTextState ts;
  const std::vector<PathSegment> path{PathMoveTo{0, 0}, PathLineTo{1, 1}, PathClose{}};
  const std::vector<PDFTextSeqItem> seq{TextSeqBytes{{65}}, TextSeqNumber{-250}};
  device.set_ctm(MATRIX_IDENTITY);
  device.begin_page(1, Rect{0, 0, 612, 792}, MATRIX_IDENTITY);
  device.end_figure("unmatched");
  device.paint_path(gs, true, false, false, path);
  device.render_string(ts, seq, gs.ncs, gs);
  device.begin_tag(PSLiteral("P"), nullptr);
  device.end_tag();
  device.end_tag();
  device.end_page(1);
}

}  // namespace

TEST(Device, DefaultsDoNothingAndOverridesAreCalledDirectly) {
  static_assert(PageDevice<PDFDevice>);
  static_assert(PageDevice<CountingDevice>);
  CountingDevice d;
  drive(d);
  EXPECT_EQ(d.ctms, 1);
  EXPECT_EQ(d.paths, 3);
  PDFDevice base;
  // The base run has no results to compare; it passes by completing the same sequence.
  drive(base);
}
