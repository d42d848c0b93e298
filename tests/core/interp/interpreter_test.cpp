// The page interpreter against a recording device: page set-up, operand
// rules, text, graphics-state, path and colour operators, XObjects, forms
// and inline images, marked content, and hostile content whose work is
// counted.
#include "interp/interpreter.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../document/pdf_builder.hpp"
#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "interp/recording_device.hpp"
#include "support/layout_walk.hpp"

namespace marlven::testing {
namespace {

using Log = std::vector<std::string>;

struct Extra {
  std::uint32_t id;
  std::string body;
};

// A one-page document holding `content`, the page's resources and further
// objects (from 10 on by convention).
std::string content_pdf(const std::string& content, const std::string& resources = "",
                        const std::vector<Extra>& extra = {},
                        const std::string& page_extra = "/MediaBox [0 0 612 792]") {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << " + resources + " >> " + page_extra + " >>");
  b.obj(4, stream_body("", content));
  for (const Extra& e : extra) b.obj(e.id, e.body);
  return b.finish();
}

// The first page of `doc` run through the interpreter into a page
// aggregator (no layout analysis): its characters and figures in
// recording order.
LTPage aggregated_first_page(const PDFDocument& doc) {
  auto page = PDFPage::get_page_by_index(doc, 0);
  if (!page) throw std::logic_error("no first page: " + page.error().message());
  PageArena arena;
  PDFResourceManager rsrcmgr;
  PDFPageAggregator agg(std::nullopt, 1, arena);
  PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, agg);
  interp.process_page(*page, &doc);
  return std::move(agg.get_result());
}

struct Outcome {
  Log log;
  InterpreterStats stats;
  std::size_t fonts_built = 0;                               // not found in a cache
  std::vector<std::pair<NoticeKind, std::uint64_t>> limits;  // noted to the device
  std::vector<PageNotice> notices;                           // the same, whole
};

Outcome run_pdf(const std::string& pdf, std::size_t max_page_font_bytes = kMaxPageFontBytes) {
  auto doc = open_text(pdf);
  EXPECT_TRUE(doc) << doc.error().message();
  if (!doc) return {};
  auto page = PDFPage::get_page_by_index(**doc, 0);
  EXPECT_TRUE(page);
  if (!page) return {};
  PDFResourceManager rsrcmgr;
  rsrcmgr.max_page_font_bytes = max_page_font_bytes;
  RecordingDevice dev;
  PDFPageInterpreter<RecordingDevice> interp(rsrcmgr, dev);
  interp.process_page(*page, doc->get());
  return {std::move(dev.log), interp.stats(), interp.fonts_built(), std::move(dev.limits), std::move(dev.notices)};
}

// The calls between the page set-up (begin_page, set_ctm) and end_page.
Log body(const Log& log) {
  if (log.size() < 3) return {};
  EXPECT_EQ(log.front().rfind("begin_page", 0), 0u);
  EXPECT_EQ(log.back(), "end_page");
  return Log(log.begin() + 2, log.end() - 1);
}

Log run(const std::string& content, const std::string& resources = "", const std::vector<Extra>& extra = {}) {
  return body(run_pdf(content_pdf(content, resources, extra)).log);
}

// ---------------------------------------------------------------- 6.102 page set-up and operand rules

struct SetupCase {
  const char* name;
  std::string page_extra;
  Log expected;  // begin_page and the first set_ctm
};

class PageSetup : public ::testing::TestWithParam<SetupCase> {};

TEST_P(PageSetup, BoxAndCtm) {
  const SetupCase& c = GetParam();
  const Log log = run_pdf(content_pdf("", "", {}, c.page_extra)).log;
  ASSERT_EQ(log.size(), 3u);  // no content: begin_page, set_ctm, end_page
  EXPECT_EQ(Log(log.begin(), log.begin() + 2), c.expected);
  EXPECT_EQ(log[2], "end_page");
}

const std::string kBox = "/MediaBox [10 20 610 812] ";

INSTANTIATE_TEST_SUITE_P(
    Cases, PageSetup,
    ::testing::Values(
        SetupCase{"rotate0", kBox, {"begin_page 10 20 610 812 | 1 0 0 1 -10 -20", "set_ctm 1 0 0 1 -10 -20"}},
        SetupCase{"rotate90",
                  kBox + "/Rotate 90",
                  {"begin_page 10 20 610 812 | 0 -1 1 0 -20 610", "set_ctm 0 -1 1 0 -20 610"}},
        SetupCase{"rotate180",
                  kBox + "/Rotate 180",
                  {"begin_page 10 20 610 812 | -1 0 0 -1 610 812", "set_ctm -1 0 0 -1 610 812"}},
        SetupCase{"rotate270",
                  kBox + "/Rotate 270",
                  {"begin_page 10 20 610 812 | 0 1 -1 0 812 -10", "set_ctm 0 1 -1 0 812 -10"}},
        SetupCase{"rotate_minus90",
                  kBox + "/Rotate -90",
                  {"begin_page 10 20 610 812 | 0 1 -1 0 812 -10", "set_ctm 0 1 -1 0 812 -10"}},
        SetupCase{
            "rotate45", kBox + "/Rotate 45", {"begin_page 10 20 610 812 | 1 0 0 1 -10 -20", "set_ctm 1 0 0 1 -10 -20"}},
        // The unit scales the placed page, translation included.
        SetupCase{"userunit2",
                  kBox + "/UserUnit 2",
                  {"begin_page 10 20 610 812 | 2 0 0 2 -20 -40", "set_ctm 2 0 0 2 -20 -40"}},
        SetupCase{"userunit2_rotate90",
                  kBox + "/UserUnit 2 /Rotate 90",
                  {"begin_page 10 20 610 812 | 0 -2 2 0 -40 1220", "set_ctm 0 -2 2 0 -40 1220"}},
        SetupCase{"userunit_negative",
                  kBox + "/UserUnit -3",
                  {"begin_page 10 20 610 812 | 1 0 0 1 -10 -20", "set_ctm 1 0 0 1 -10 -20"}},
        SetupCase{"userunit_zero",
                  kBox + "/UserUnit 0",
                  {"begin_page 10 20 610 812 | 1 0 0 1 -10 -20", "set_ctm 1 0 0 1 -10 -20"}},
        // Reversed corners are ordered before the ctm is made.
        SetupCase{"reversed_box",
                  "/MediaBox [610 812 10 20]",
                  {"begin_page 10 20 610 812 | 1 0 0 1 -10 -20", "set_ctm 1 0 0 1 -10 -20"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageSetup, UserUnitAndNonFiniteUnit) {
  const Rect box{10, 20, 610, 812};
  EXPECT_EQ(page_ctm(box, 0, std::numeric_limits<double>::quiet_NaN()), (Matrix{1, 0, 0, 1, -10, -20}));
  EXPECT_EQ(page_ctm(box, 0, std::numeric_limits<double>::infinity()), (Matrix{1, 0, 0, 1, -10, -20}));
  EXPECT_EQ(page_ctm(box, 0, 1.0), (Matrix{1, 0, 0, 1, -10, -20}));
  PDFPage page;
  EXPECT_EQ(page_box(page), (Rect{0, 0, 612, 792}));
}

struct ContentCase {
  const char* name;
  std::string content;
  Log expected;
};

class Operators : public ::testing::TestWithParam<ContentCase> {};

TEST_P(Operators, GoldenLog) {
  const ContentCase& c = GetParam();
  EXPECT_EQ(run(c.content), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    OperandRules, Operators,
    ::testing::Values(ContentCase{"unknown_word_discards", "1 2 3 foo 4 5 l S", {"paint_path S-- l 4 5 | w 0"}},
                      ContentCase{"trailing_operands", "0 0 m S 1 2", {"paint_path S-- m 0 0 | w 0"}},
                      ContentCase{"cm_with_name_below", "/F1 12 0 0 1 2 cm", {}},
                      ContentCase{"c_too_few", "1 2 c S", {"paint_path S-- | w 0"}},
                      ContentCase{
                          "c_names_count_as_zero", "/a /b /c /d /e /f c S", {"paint_path S-- c 0 0 0 0 0 0 | w 0"}},
                      ContentCase{"Q_on_empty_stack", "Q", {}},
                      ContentCase{"point_with_bad_y", "1 /x m S", {"paint_path S-- | w 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- 6.105 graphics state, paths, colours

INSTANTIATE_TEST_SUITE_P(
    GraphicsOps, Operators,
    ::testing::Values(
        ContentCase{"q_cm_Q", "q 2 0 0 2 5 5 cm Q", {"set_ctm 2 0 0 2 5 5", "set_ctm 1 0 0 1 0 0"}},
        ContentCase{"re_f", "10 20 30 40 re f", {"paint_path -F- m 10 20 l 40 20 l 40 60 l 10 60 h | w 0"}},
        ContentCase{"S_empty_s_empty", "S s", {"paint_path S-- | w 0", "paint_path S-- h | w 0"}},
        ContentCase{"v_without_point", "5 5 15 15 v S", {"paint_path S-- c 0 0 5 5 15 15 | w 0"}},
        ContentCase{"v_after_m", "1 1 m 5 5 15 15 v n 3 3 4 4 v S", {"paint_path S-- c 0 0 3 3 4 4 | w 0"}},
        ContentCase{"y_curve", "1 2 3 4 y S", {"paint_path S-- c 1 2 3 4 3 4 | w 0"}},
        ContentCase{"painting_flags",
                    "0 0 m B 0 0 m B* 0 0 m b 0 0 m b* 0 0 m f* 0 0 m F",
                    {"paint_path SF- m 0 0 | w 0", "paint_path SFE m 0 0 | w 0", "paint_path SF- m 0 0 h | w 0",
                     "paint_path SFE m 0 0 h | w 0", "paint_path -FE m 0 0 | w 0", "paint_path -F- m 0 0 | w 0"}},
        ContentCase{"n_discards_path", "0 0 m 1 1 l n S", {"paint_path S-- | w 0"}},
        ContentCase{"W_keeps_path", "0 0 m W n 0 0 m W S", {"paint_path S-- m 0 0 | w 0"}},
        ContentCase{"w_scaled_by_ctm", "2 0 0 2 0 0 cm 3 w S", {"set_ctm 2 0 0 2 0 0", "paint_path S-- | w 6"}},
        ContentCase{"w_rotated_ctm", "3 4 -4 3 0 0 cm 3 w S", {"set_ctm 3 4 -4 3 0 0", "paint_path S-- | w 15"}},
        ContentCase{"w_not_rescaled_later", "3 w 2 0 0 2 0 0 cm S", {"set_ctm 2 0 0 2 0 0", "paint_path S-- | w 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// State the log does not show: the graphics state after a content.
struct StateCase {
  const char* name;
  std::string content;
  std::function<void(const PDFGraphicState&)> check;
};

class GraphicsState : public ::testing::TestWithParam<StateCase> {};

TEST_P(GraphicsState, AfterContent) {
  const StateCase& c = GetParam();
  PDFResourceManager rsrcmgr;
  RecordingDevice dev;
  PDFPageInterpreter<RecordingDevice> interp(rsrcmgr, dev);
  interp.init_resources(nullptr);
  interp.init_state(MATRIX_IDENTITY);
  interp.execute({SharedBytes::copy_of(as_bytes(c.content))});
  c.check(interp.graphicstate());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicsState,
    ::testing::Values(
        StateCase{"J_low_bits", "4294967297 J", [](auto& g) { EXPECT_EQ(g.linecap, 1); }},
        StateCase{"J_saturates", "10000000000.5 J", [](auto& g) { EXPECT_EQ(g.linecap, 2147483647); }},
        StateCase{"j_truncates", "-3.7 j", [](auto& g) { EXPECT_EQ(g.linejoin, -3); }},
        StateCase{"d_numbers_only", "[3 /x 2] 1 d",
                  [](auto& g) {
                    EXPECT_EQ(g.dash, (DashPattern{{3, 2}, 1}));
                  }},
        StateCase{"d_not_array", "5 1 d",
                  [](auto& g) {
                    EXPECT_EQ(g.dash, (DashPattern{{}, 1}));
                  }},
        StateCase{"d_too_few", "[1 2] d", [](auto& g) { EXPECT_FALSE(g.dash); }},
        StateCase{"d_cut", "[" + std::string(200 * 2, ' ').replace(0, 0, std::string(100, '1')) + "] 0 d",
                  [](auto& g) {
                    ASSERT_TRUE(g.dash);
                    EXPECT_LE(g.dash->pattern.size(), kMaxDashArrayLength);
                  }},
        StateCase{"k_uses_top_four", "1 2 3 4 5 6 7 k",
                  [](auto& g) {
                    EXPECT_EQ(g.ncolor, Color::cmyk(4, 5, 6, 7));
                    EXPECT_EQ(g.ncs.name, "DeviceCMYK");
                  }},
        StateCase{"RG_name_is_zero", "/x 0 0 RG", [](auto& g) { EXPECT_EQ(g.scolor, Color::rgb(0, 0, 0)); }},
        StateCase{"SC_skips_names", "1 0 0 RG 0.5 /n SC",
                  [](auto& g) {
                    EXPECT_EQ(g.scolor, Color::gray(0.5));
                    EXPECT_EQ(g.scs.name, "DeviceRGB");
                  }},
        StateCase{"SC_five_numbers", "0.2 G 1 2 3 4 5 SC /P SC",
                  [](auto& g) { EXPECT_EQ(g.scolor, Color::gray(0.2)); }},
        StateCase{"scn_rgb", "0.1 0.2 0.3 scn", [](auto& g) { EXPECT_EQ(g.ncolor, Color::rgb(0.1, 0.2, 0.3)); }},
        StateCase{"gs_and_cs_change_nothing", "/GS1 gs /DeviceRGB cs",
                  [](auto& g) { EXPECT_EQ(g.ncs.name, "DeviceGray"); }},
        StateCase{"ri_i_M", "/Perceptual ri 0.5 i 4 M",
                  [](auto& g) {
                    EXPECT_EQ(g.intent, "Perceptual");
                    EXPECT_EQ(g.flatness, 0.5);
                    EXPECT_EQ(g.miterlimit, 4.0);
                  }},
        StateCase{"Q_restores", "q 1 0 0 rg 5 w Q", [](auto& g) { EXPECT_EQ(g.ncolor, Color::gray(0)); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- 6.104 text operators

INSTANTIATE_TEST_SUITE_P(
    TextOps, Operators,
    ::testing::Values(
        ContentCase{"hello",
                    "BT /F1 12 Tf 100 700 Td (Hello) Tj ET",
                    {"render_string F1 12 nofont tm 1 0 0 1 100 700 lm 0 0 [(Hello)]"}},
        ContentCase{"pen_continues",
                    "(A) Tj (B) Tj 0 0 Td (C) Tj",
                    {"render_string - 0 nofont tm 1 0 0 1 0 0 lm 0 0 [(A)]",
                     "render_string - 0 nofont tm 1 0 0 1 0 0 lm 1 0 [(B)]",
                     "render_string - 0 nofont tm 1 0 0 1 0 0 lm 0 0 [(C)]"}},
        ContentCase{
            "Tm_then_Td", "2 0 0 2 10 10 Tm 5 5 Td () Tj", {"render_string - 0 nofont tm 2 0 0 2 20 20 lm 0 0 [()]"}},
        ContentCase{"TL_Tstar", "14 TL T* () Tj", {"render_string - 0 nofont tm 1 0 0 1 0 -14 lm 0 0 [()]"}},
        ContentCase{"TD_sets_leading", "0 -14 TD T* () Tj", {"render_string - 0 nofont tm 1 0 0 1 0 -28 lm 0 0 [()]"}},
        ContentCase{"negative_TL", "-14 TL T* () Tj", {"render_string - 0 nofont tm 1 0 0 1 0 14 lm 0 0 [()]"}},
        ContentCase{"TJ_items",
                    "[(A) 120 (B) -50.5 /X [1] (C)] TJ [] TJ (A) TJ",
                    {"render_string - 0 nofont tm 1 0 0 1 0 0 lm 0 0 [(A) 120 (B) -50.5 (C)]",
                     "render_string - 0 nofont tm 1 0 0 1 0 0 lm 3 0 []"}},
        // The parser reuses string and array storage from one operator to
        // the next: shorter strings after longer ones, escapes, hexadecimal
        // strings, a nested array left out and an operand no operator takes.
        ContentCase{"strings_across_operators",
                    "[(longer text) 5 (ab\\051c)] TJ [(x) <4142>] TJ (yz) Tj [(p) [(q)] (r)] TJ (A) (B) Tj",
                    {"render_string - 0 nofont tm 1 0 0 1 0 0 lm 0 0 [(longer text) 5 (ab)c)]",
                     "render_string - 0 nofont tm 1 0 0 1 0 0 lm 15 0 [(x) (AB)]",
                     "render_string - 0 nofont tm 1 0 0 1 0 0 lm 18 0 [(yz)]",
                     "render_string - 0 nofont tm 1 0 0 1 0 0 lm 20 0 [(p) (r)]",
                     "render_string - 0 nofont tm 1 0 0 1 0 0 lm 22 0 [(B)]"}},
        ContentCase{"Tf_unknown_and_defaults",
                    "/F9 10 Tf () Tj /F1 /x Tf () Tj 12 Tf () Tj",
                    {"render_string F9 10 nofont tm 1 0 0 1 0 0 lm 0 0 [()]",
                     "render_string F1 12 nofont tm 1 0 0 1 0 0 lm 0 0 [()]",
                     "render_string F1 12 nofont tm 1 0 0 1 0 0 lm 0 0 [()]"}},
        ContentCase{"doublequote",
                    "10 TL 1 2 (x) \" 1 2 /n \" 1 (x) \"",
                    {"render_string - 0 nofont tm 1 0 0 1 0 -10 lm 0 0 [(x)]",
                     "render_string - 0 nofont tm 1 0 0 1 0 -20 lm 0 0 [()]"}},
        ContentCase{"quote", "10 TL /n ' (x) '", {"render_string - 0 nofont tm 1 0 0 1 0 -10 lm 0 0 [(x)]"}},
        ContentCase{"BT_resets_matrix_keeps_font",
                    "/F1 9 Tf 5 5 Td (ab) Tj BT (c) Tj ET",
                    {"render_string F1 9 nofont tm 1 0 0 1 5 5 lm 0 0 [(ab)]",
                     "render_string F1 9 nofont tm 1 0 0 1 0 0 lm 0 0 [(c)]"}},
        ContentCase{"q_Q_restores_text",
                    "/F1 9 Tf q /F2 5 Tf 3 3 Td Q (x) Tj",
                    {"set_ctm 1 0 0 1 0 0", "render_string F1 9 nofont tm 1 0 0 1 0 0 lm 0 0 [(x)]"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextState, SpacingOperators) {
  PDFResourceManager rsrcmgr;
  RecordingDevice dev;
  PDFPageInterpreter<RecordingDevice> interp(rsrcmgr, dev);
  interp.init_resources(nullptr);
  interp.init_state(MATRIX_IDENTITY);
  interp.execute({SharedBytes::copy_of(as_bytes(std::string("1 2 Tc 3 Tw 80 Tz 2.9 Tr 4 Ts /x Tc")))});
  const PDFTextState& ts = interp.textstate();
  EXPECT_EQ(ts.charspace, 2);
  EXPECT_EQ(ts.wordspace, 3);
  EXPECT_EQ(ts.scaling, 80);
  EXPECT_EQ(ts.render, 2);
  EXPECT_EQ(ts.rise, 4);
  interp.execute({SharedBytes::copy_of(as_bytes(std::string("-1.5 Tr")))});
  EXPECT_EQ(interp.textstate().render, -1);
}

// The font is built at the first Tf of its name and shared afterwards.
TEST(TextState, FontBuiltOnceAtFirstTf) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const auto out = run_pdf(content_pdf("/F1 10 Tf (a) Tj /F1 11 Tf (b) Tj /F2 9 Tf (c) Tj /Nope 8 Tf (d) Tj",
                                       "/Font << /F1 10 0 R /F2 10 0 R /Unused 11 0 R >>", {{10, font}, {11, font}}));
  const Log b = body(out.log);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0], "render_string F1 10 tm 1 0 0 1 0 0 lm 0 0 [(a)]");
  EXPECT_EQ(b[2], "render_string F2 9 tm 1 0 0 1 0 0 lm 2 0 [(c)]");
  // An unknown name keeps the previous font.
  EXPECT_EQ(b[3], "render_string Nope 8 tm 1 0 0 1 0 0 lm 3 0 [(d)]");
}

// An ExtGState's /Font [font size] sets the text font and size as Tf does:
// q/Q restore them, a later Tf replaces them, an ExtGState without a
// usable /Font changes nothing, and a font object that cannot be read
// keeps the font in use (told once, naming the ExtGState and the object).
TEST(TextState, ExtGStateFontSetsFontAndSize) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const std::string res =
      "/Font << /F2 10 0 R >> /ExtGState << /G1 << /Type /ExtGState /Font [10 0 R 20] /LW 2 >> "
      "/G2 << /LW 3 >> /G3 << /Font [99 0 R 14] >> /G4 12 0 R /G5 << /Font [10 0 R] >> >>";
  const std::vector<Extra> objects = {{10, font}, {12, "<< /Font [10 0 R 7.5] >>"}};
  struct Case {
    const char* content;
    std::vector<std::string> shown;  // font name, size (nofont) of each string
    bool unreadable;
  } cases[] = {
      {"/G1 gs (a) Tj", {"G1 20"}, false},
      {"/G4 gs (a) Tj", {"G4 7.5"}, false},
      {"/F2 9 Tf q /G1 gs (a) Tj Q (b) Tj", {"G1 20", "F2 9"}, false},
      {"/G1 gs /F2 9 Tf (a) Tj", {"F2 9"}, false},
      {"/F2 9 Tf /G2 gs (a) Tj /G5 gs (b) Tj /Nope gs (c) Tj", {"F2 9", "F2 9", "F2 9"}, false},
      {"(a) Tj /G2 gs (b) Tj", {"- 0 nofont", "- 0 nofont"}, false},
      {"/F2 9 Tf /G3 gs (a) Tj (b) Tj", {"G3 14", "G3 14"}, true},
      {"/G3 gs (a) Tj", {"G3 14 nofont"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const Outcome out = run_pdf(content_pdf(c.content, res, objects));
    std::vector<std::string> shown;
    for (const std::string& line : body(out.log)) {
      if (line.starts_with("render_string ")) shown.push_back(line.substr(14, line.find(" tm ") - 14));
    }
    EXPECT_EQ(shown, c.shown);
    if (!c.unreadable) {
      EXPECT_TRUE(out.notices.empty());
      continue;
    }
    ASSERT_EQ(out.notices.size(), 1u);
    EXPECT_EQ(out.notices[0].message(),
              "font /Font of ExtGState /G3 (object 99) cannot be read: PDF object not found: 99; its text" +
                  std::string(kShownWithoutFont));
  }
}

// A font written directly is built once per page, however many times the
// form holding it runs: in the form's resources object, in an ExtGState
// written there, in resources written in the form's stream dictionary.
TEST(TextState, DirectFontsOfAFormAreBuiltOnce) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const auto form = [](const std::string& resources, const std::string& content) {
    return stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources " + resources, content);
  };
  struct Case {
    const char* what;
    std::vector<Extra> objects;  // the form is 10
  } cases[] = {
      {"/Font of a resources object",
       {{10, form("11 0 R", "BT /F1 9 Tf (a) Tj ET")}, {11, "<< /Font << /F1 " + font + " >> >>"}}},
      {"ExtGState written in a resources object",
       {{10, form("11 0 R", "BT /G1 gs (a) Tj ET")}, {11, "<< /ExtGState << /G1 << /Font [" + font + " 9] >> >> >>"}}},
      {"/Font of resources in the form's dictionary",
       {{10, form("<< /Font << /F1 " + font + " >> >>", "BT /F1 9 Tf (a) Tj ET")}}},
      {"ExtGState of resources in the form's dictionary",
       {{10, form("<< /ExtGState << /G1 << /Font [" + font + " 9] >> >> >>", "BT /G1 gs (a) Tj ET")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome out = run_pdf(content_pdf("/X0 Do /X0 Do /X0 Do /X0 Do", "/XObject << /X0 10 0 R >>", c.objects));
    EXPECT_EQ(out.stats.forms_run, 4u);
    EXPECT_EQ(out.fonts_built, 1u);
    EXPECT_TRUE(out.notices.empty());
  }
}

// Fonts past the page's font bound are built bare and the page says so
// once, naming the first of them.
TEST(TextState, FontsPastThePageBoundAreBareWithANotice) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 0 /Widths 11 0 R >>";
  std::string widths = "[";
  for (int i = 0; i < 2000; ++i) widths += "500 ";
  const std::string pdf =
      content_pdf("/F1 10 Tf (a) Tj /F2 10 Tf (b) Tj /F1 10 Tf (c) Tj", "/Font << /F1 10 0 R /F2 12 0 R >>",
                  {{10, font}, {11, widths + "]"}, {12, font}});
  EXPECT_TRUE(run_pdf(pdf).limits.empty());
  const auto out = run_pdf(pdf, 1);
  EXPECT_EQ(out.limits, (std::vector<std::pair<NoticeKind, std::uint64_t>>{{NoticeKind::PageFontBytes, 1}}));
  EXPECT_EQ(body(out.log).size(), 3u);
}

// What a font tells the pages that show text in it (an /Encoding of the
// wrong kind, an embedded CMap that maps nothing) is noted when a string
// is shown in it, not when it is only selected.
TEST(TextState, FontShowNoticesComeWithShownText) {
  using Limits = std::vector<std::pair<NoticeKind, std::uint64_t>>;
  const std::string simple = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding 7 >>";
  const std::string type0 =
      "<< /Type /Font /Subtype /Type0 /Encoding 11 0 R /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>";
  const std::vector<Extra> objects = {{10, simple}, {11, stream_body("/CMapName /Test-H", "")}, {12, type0}};
  const std::string res = "/Font << /F1 10 0 R /F2 12 0 R >>";
  EXPECT_TRUE(run_pdf(content_pdf("/F1 10 Tf /F2 10 Tf", res, objects)).limits.empty());
  EXPECT_EQ(run_pdf(content_pdf("/F1 10 Tf (a) Tj (b) Tj /F2 10 Tf", res, objects)).limits,
            (Limits{{NoticeKind::EncodingIgnored, 0}}));
  EXPECT_EQ(run_pdf(content_pdf("/F2 10 Tf [(a)] TJ /F1 10 Tf", res, objects)).limits,
            (Limits{{NoticeKind::EmbeddedCMapUnread, 0}}));
}

// A Type3 font's widths are in its own glyph space: with FontMatrix a =
// 0.01, widths 50 and 80 advance 5 and 8 points at size 10, while TJ
// numbers and character spacing stay in text space.
TEST(TextState, Type3AdvancesScaleByFontMatrix) {
  const std::string font =
      "<< /Type /Font /Subtype /Type3 /FontMatrix [0.01 0 0 0.01 0 0] /FontBBox [0 0 100 100] "
      "/CharProcs << /a 11 0 R /b 11 0 R >> /Encoding << /Differences [97 /a /b] >> "
      "/FirstChar 97 /LastChar 98 /Widths [50 80] /Resources << >> >>";
  auto doc = open_text(content_pdf("BT /T3 10 Tf 100 200 Td (ab) Tj 1 Tc [(a) -1000 (b)] TJ ET",
                                   "/Font << /T3 10 0 R >>", {{10, font}, {11, stream_body("", "50 0 d0")}}));
  ASSERT_TRUE(doc);
  const LTPage laid = aggregated_first_page(**doc);
  std::vector<std::pair<std::string, double>> origins;
  std::vector<double> widths;
  for_each_item(laid.container.items, [&](const LTItem& item) {
    if (const LTChar* c = std::get_if<LTChar>(&item)) {
      origins.emplace_back(c->text, c->matrix.e);
      widths.push_back(c->component.x1 - c->component.x0);
    }
  });
  // ab: 100, 105; the TJ starts where b ended (113, no spacing before its
  // first glyph), its number moves 10 and Tc 1 more before b.
  const std::vector<std::pair<std::string, double>> expected = {{"a", 100}, {"b", 105}, {"a", 113}, {"b", 129}};
  ASSERT_EQ(origins.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(origins[i].first, expected[i].first) << i;
    EXPECT_NEAR(origins[i].second, expected[i].second, 1e-9) << i;
  }
  EXPECT_NEAR(widths[0], 5, 1e-9);
  EXPECT_NEAR(widths[1], 8, 1e-9);
}

// A saved state refers to its font without holding it: the page run holds
// every font it selected. More fonts than the document's cache keeps are
// selected between a q and its Q (the first ones are evicted meanwhile),
// inside a form too, and then the page restores its first font and name,
// shows text with it, and the last state is still readable after the page.
TEST(TextState, SavedFontsOutliveTheDocumentCache) {
  constexpr int kFonts = static_cast<int>(kFontCacheCapacity) + 40;
  std::vector<Extra> extra;
  std::string fonts = "/Font <<";
  std::string content = "BT /F0 10 Tf q ";
  for (int i = 0; i < kFonts; ++i) {
    const std::string n = std::to_string(i);
    extra.push_back(
        {static_cast<std::uint32_t>(100 + i), "<< /Type /Font /Subtype /Type1 /BaseFont /Base" + n + " >>"});
    fonts += " /F" + n + " " + std::to_string(100 + i) + " 0 R";
    if (i > 0) content += "/F" + n + " 9 Tf (a) Tj q ";
  }
  fonts += " >> /XObject << /Fm 20 0 R >>";
  // The form selects the last font again and goes; the page then restores
  // each q in turn, down to the state of the second font, then the first.
  content += "/Fm Do ";
  for (int i = 1; i < kFonts; ++i) content += "Q ";
  content += "(b) Tj Q (c) Tj ET";
  extra.push_back({20, stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << " + fonts + " >>",
                                   "BT /F" + std::to_string(kFonts - 1) + " 7 Tf (f) Tj ET")});
  auto doc = open_text(content_pdf(content, fonts, extra));
  ASSERT_TRUE(doc);
  auto page = PDFPage::get_page_by_index(**doc, 0);
  ASSERT_TRUE(page);
  PageArena arena;
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
  PDFPageAggregator agg(std::nullopt, 1, arena);
  PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, agg);
  interp.process_page(*page, doc->get());
  const LTPage& laid = agg.get_result();
  EXPECT_LT((*doc)->font_cache().size(), static_cast<std::size_t>(kFonts));
  EXPECT_GE((*doc)->font_cache().insertions(), static_cast<std::size_t>(kFonts));

  std::vector<std::pair<std::string, std::string>> chars;  // text, font name
  for_each_item(laid.container.items, [&](const LTItem& item) {
    if (const LTChar* c = std::get_if<LTChar>(&item)) chars.emplace_back(c->text, std::string(c->fontname));
  });
  ASSERT_EQ(chars.size(), static_cast<std::size_t>(kFonts) + 2);
  EXPECT_EQ(chars[0], (std::pair<std::string, std::string>{"a", "Base1"}));
  EXPECT_EQ(chars[kFonts - 2], (std::pair<std::string, std::string>{"a", "Base" + std::to_string(kFonts - 1)}));
  EXPECT_EQ(chars[kFonts - 1], (std::pair<std::string, std::string>{"f", "Base" + std::to_string(kFonts - 1)}));
  EXPECT_EQ(chars[kFonts], (std::pair<std::string, std::string>{"b", "Base1"}));
  EXPECT_EQ(chars[kFonts + 1], (std::pair<std::string, std::string>{"c", "Base0"}));
  // After the last Q the state is the one of the first Tf, still valid
  // after the page's resources are gone (a device that keeps no font).
  auto doc2 = open_text(content_pdf(content, fonts, extra));
  ASSERT_TRUE(doc2);
  auto page2 = PDFPage::get_page_by_index(**doc2, 0);
  ASSERT_TRUE(page2);
  RecordingDevice dev;
  PDFPageInterpreter<RecordingDevice> interp2(rsrcmgr, dev);
  interp2.process_page(*page2, doc2->get());
  ASSERT_GE(dev.log.size(), 2u);
  EXPECT_EQ(dev.log[dev.log.size() - 2], "render_string F0 10 tm 1 0 0 1 0 0 lm 0 0 [(c)]");
  const PDFTextState& ts = interp2.textstate();
  ASSERT_NE(ts.font, nullptr);
  EXPECT_EQ(ts.font->fontname(), "Base0");
  EXPECT_EQ(ts.fontname, "F0");
  EXPECT_EQ(ts.fontsize, 10);
}

// ---------------------------------------------------------------- 6.106 XObjects, forms, inline images

const std::string kImage = stream_body(
    "/Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
    "/ColorSpace /DeviceGray",
    "ab");

INSTANTIATE_TEST_SUITE_P(
    InlineImages, Operators,
    ::testing::Values(
        ContentCase{
            "dictionary_and_names",
            "BI /W 4 /H 2 /BPC 8 /CS /G /F /AHx ID 0001020304050607> EI BI /W 1 /H 1 ID x EI",
            {"begin_figure inline0 0 0 1 1 | 1 0 0 1 0 0",
             "render_image inline0 << /BitsPerComponent 8 /ColorSpace /G /Filter /AHx /Height 2 /Width 4 >> data 18",
             "end_figure inline0", "begin_figure inline1 0 0 1 1 | 1 0 0 1 0 0",
             "render_image inline1 << /Height 1 /Width 1 >> data 2", "end_figure inline1"}},
        ContentCase{"values",
                    "BI /D [/a true (s) [1] << >>] /DP << /K -1 /X [1] >> ID x EI",
                    {"begin_figure inline0 0 0 1 1 | 1 0 0 1 0 0",
                     "render_image inline0 << /D [/a true (s)] /DecodeParms << /K -1 /X null >> >> data 2",
                     "end_figure inline0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XObjects, ImageAndForm) {
  const std::string form = stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 50] /Matrix [2 0 0 2 10 10]",
                                       "1 0 0 1 3 3 cm 0 0 m 1 1 l S /Im1 Do");
  const Log b = run("/Im1 Do /NoH Do /Fm1 Do 0 0 m S", "/XObject << /Im1 10 0 R /Fm1 11 0 R /NoH 12 0 R >>",
                    {{10, kImage}, {11, form}, {12, stream_body("/Subtype /Image /Width 2", "ab")}});
  const Log expected = {
      "begin_figure Im1 0 0 1 1 | 1 0 0 1 0 0",
      "render_image Im1 (checked below)",
      "end_figure Im1",
      "begin_figure Fm1 0 0 100 50 | 2 0 0 2 10 10",
      "set_ctm 2 0 0 2 10 10",
      "set_ctm 2 0 0 2 16 16",
      "paint_path S-- m 0 0 l 1 1 | w 0",
      // The form's resources are the page's: Im1 is found inside it.
      "begin_figure Im1 0 0 1 1 | 1 0 0 1 0 0",
      "render_image Im1 (checked below)",
      "end_figure Im1",
      "end_figure Fm1",
      "set_ctm 1 0 0 1 0 0",
      "paint_path S-- m 0 0 | w 0",
  };
  // The image lines carry the whole stream dictionary: checked by parts.
  ASSERT_EQ(b.size(), expected.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 1 || i == 8) {
      EXPECT_EQ(b[i].rfind("render_image Im1 <<", 0), 0u) << b[i];
      EXPECT_NE(b[i].find("/Height 1"), std::string::npos);
      continue;
    }
    EXPECT_EQ(b[i], expected[i]) << i;
  }
}

struct FormCase {
  const char* name;
  std::string form_dict;
  std::string form_content;
  Log expected;
};

class Forms : public ::testing::TestWithParam<FormCase> {};

TEST_P(Forms, GoldenLog) {
  const FormCase& c = GetParam();
  EXPECT_EQ(run("/Fm1 Do", "/XObject << /Fm1 10 0 R >>", {{10, stream_body(c.form_dict, c.form_content)}}), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Forms,
    ::testing::Values(FormCase{"bbox_short", "/Subtype /Form /BBox [0 0 100]", "0 0 m S", {}},
                      FormCase{"bbox_name", "/Subtype /Form /BBox [0 0 /a 5]", "0 0 m S", {}},
                      FormCase{"no_bbox", "/Subtype /Form", "0 0 m S", {}},
                      FormCase{"matrix_short",
                               "/Subtype /Form /BBox [0 0 1 1] /Matrix [1 0 0 1 5]",
                               "",
                               {"begin_figure Fm1 0 0 1 1 | 1 0 0 1 0 0", "set_ctm 1 0 0 1 0 0", "end_figure Fm1",
                                "set_ctm 1 0 0 1 0 0"}},
                      FormCase{"matrix_name",
                               "/Subtype /Form /BBox [0 0 1 1] /Matrix [1 0 0 1 5 /x]",
                               "n",
                               {"begin_figure Fm1 0 0 1 1 | 1 0 0 1 0 0", "set_ctm 1 0 0 1 0 0", "end_figure Fm1",
                                "set_ctm 1 0 0 1 0 0"}},
                      // A form drawing itself: the inner Do is skipped.
                      FormCase{"self_recursive",
                               "/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm1 10 0 R >> >>",
                               "/Fm1 Do",
                               {"begin_figure Fm1 0 0 1 1 | 1 0 0 1 0 0", "set_ctm 1 0 0 1 0 0", "end_figure Fm1",
                                "set_ctm 1 0 0 1 0 0"}},
                      // State set inside the form is gone afterwards, and the page's
                      // text state is not visible inside.
                      FormCase{"state_isolated",
                               "/Subtype /Form /BBox [0 0 1 1]",
                               "(in) Tj /F2 3 Tf 5 w q",
                               {"begin_figure Fm1 0 0 1 1 | 1 0 0 1 0 0", "set_ctm 1 0 0 1 0 0",
                                "render_string - 0 nofont tm 1 0 0 1 0 0 lm 0 0 [(in)]", "end_figure Fm1",
                                "set_ctm 1 0 0 1 0 0"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(XObjects, PageStateRestoredAfterForm) {
  const Log b = run("/F1 7 Tf 2 w 0 0 m /Fm1 Do 1 1 l S (x) Tj", "/XObject << /Fm1 10 0 R >>",
                    {{10, stream_body("/Subtype /Form /BBox [0 0 1 1]", "/F9 1 Tf 9 w 5 5 m S")}});
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[b.size() - 2], "paint_path S-- m 0 0 l 1 1 | w 2");
  EXPECT_EQ(b.back(), "render_string F1 7 nofont tm 1 0 0 1 0 0 lm 0 0 [(x)]");
}

TEST(XObjects, MutualRecursionAndInlineCounterInForms) {
  const Log b = run("BI /W 1 /H 1 ID x EI /A Do", "/XObject << /A 10 0 R /B 11 0 R >>",
                    {{10, stream_body("/Subtype /Form /BBox [0 0 1 1]", "/B Do")},
                     {11, stream_body("/Subtype /Form /BBox [0 0 1 1]", "BI /W 1 /H 1 ID y EI /A Do")}});
  std::vector<std::string> figures;
  for (const std::string& l : b) {
    if (l.rfind("begin_figure", 0) == 0) figures.push_back(l.substr(13, l.find(' ', 13) - 13));
  }
  EXPECT_EQ(figures, (std::vector<std::string>{"inline0", "A", "B", "inline1"}));
}

// Each form draws a different form under its own resource name /X: all
// run; the chain ends at the form whose /X is the outermost one again.
TEST(XObjects, NestedFormsUnderOneNameAllRun) {
  std::vector<Extra> extra;
  for (int i = 0; i < 3; ++i) {
    extra.push_back({static_cast<std::uint32_t>(10 + i),
                     stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X " +
                                     std::to_string(i == 2 ? 10 : 11 + i) + " 0 R >> >>",
                                 std::to_string(i) + " 0 m /X Do")});
  }
  const auto out = run_pdf(content_pdf("/X Do", "/XObject << /X 10 0 R >>", extra));
  EXPECT_EQ(out.stats.forms_run, 3u);
  EXPECT_EQ(out.stats.forms_skipped_recursive, 1u);
  std::size_t figures = 0;
  for (const std::string& l : out.log) figures += l.rfind("begin_figure X ", 0) == 0;
  EXPECT_EQ(figures, 3u);
}

TEST(XObjects, DiagnosticsOnStderr) {
  const std::string pdf = content_pdf("/Fm1 Do /Fm2 Do /Nope Do", "/XObject << /Fm1 10 0 R /Fm2 11 0 R >>",
                                      {{10, stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject "
                                                        "<< /Fm1 10 0 R >> >>",
                                                        "/Fm1 Do")},
                                       {11, stream_body("/Subtype /Form /BBox [0 0 100]", "")}});
  for (const char* value : {"", "0", "yes", "01", "1 "}) {
    ::setenv("MARLVEN_DEBUG_XOBJ", value, 1);
    ::testing::internal::CaptureStderr();
    run_pdf(pdf);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << value;
  }
  ::setenv("MARLVEN_DEBUG_XOBJ", "1", 1);
  ::testing::internal::CaptureStderr();
  run_pdf(pdf);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv("MARLVEN_DEBUG_XOBJ");
  EXPECT_EQ(err,
            "Do XObject: Fm1\nDo Form XObject: Fm1\nDo Form XObject: Fm1 data len 7\nDo XObject: Fm1\n"
            "Skip recursive Form XObject: Fm1\nDo XObject: Fm2\nDo Form XObject: Fm2\nDo XObject: Nope\n");
}

// ---------------------------------------------------------------- 6.107 marked content

INSTANTIATE_TEST_SUITE_P(
    MarkedContent, Operators,
    ::testing::Values(
        ContentCase{"BMC_EMC", "/Span BMC EMC", {"begin_tag Span", "end_tag"}},
        ContentCase{
            "BDC_inline", "/Span << /MCID 3 /ActualText (x) >> BDC", {"begin_tag Span {ActualText:(x) MCID:3}"}},
        ContentCase{"BDC_inline_nested", "/P << /K [1 /Name true] /N null >> BDC", {"begin_tag P {K:[1 /Name true]}"}},
        ContentCase{"BDC_number", "/Tag 5 BDC", {"begin_tag Tag {}"}}, ContentCase{"BDC_alone", "/Tag BDC", {}},
        ContentCase{"BDC_without_tag", "<< /MCID 1 >> BDC", {}}, ContentCase{"EMC_unmatched", "EMC", {"end_tag"}},
        ContentCase{"MP_DP_ignored", "/P 42 MP /P << /MCID 2 >> DP", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MarkedContent, NamedPropertyLists) {
  const Log b =
      run("/OC /oc1 BDC EMC /OC /missing BDC /OC /direct BDC /OC /Pf#e9 BDC",
          "/Properties << /oc1 10 0 R /direct << /MCID 4 /S 12 0 R >> /Pf#e9 << /MCID 9 >> >>",
          {{10, "<< /Type /OCG /Name (Layer) /Intent [/View 11 0 R] >>"}, {11, "/Design"}, {12, stream_body("", "x")}});
  EXPECT_EQ(b, (Log{"begin_tag OC {Intent:[/View /Design] Name:(Layer) Type:/OCG}", "end_tag", "begin_tag OC {}",
                    "begin_tag OC {MCID:4}", "begin_tag OC {MCID:9}"}));
}

// /ActualText spans: the texts of the page's characters in drawing order,
// joined by '|'. F1 is a simple font, F2 a vertical two-byte font; Fm1
// shows (f) in F1, Fm2 runs an EMC alone, Fm3 opens a span and leaves it
// open; /p1 and /p2 are named property lists (one by reference).
struct SpanCase {
  const char* name;
  std::string content;
  std::string texts;
};

class ActualText : public ::testing::TestWithParam<SpanCase> {};

TEST_P(ActualText, GlyphTexts) {
  const SpanCase& c = GetParam();
  const auto form = [](const std::string& content) {
    return stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", content);
  };
  auto doc =
      open_text(content_pdf(c.content,
                            "/Font << /F1 10 0 R /F2 11 0 R >> /XObject << /Fm1 12 0 R /Fm2 13 0 R /Fm3 14 0 R >> "
                            "/Properties << /p1 << /ActualText (N) /MCID 1 >> /p2 15 0 R >>",
                            {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                             {11, "<< /Type /Font /Subtype /Type0 /BaseFont /V /Encoding /Identity-V >>"},
                             {12, form("BT /F1 10 Tf (f) Tj ET")},
                             {13, form("EMC")},
                             {14, form("BT /F1 10 Tf /Span << /ActualText (O) >> BDC (g) Tj ET")},
                             {15, "<< /ActualText <FEFF0052> >>"}}));
  ASSERT_TRUE(doc);
  const LTPage laid = aggregated_first_page(**doc);
  std::string texts;
  bool first = true;
  for_each_item(laid.container.items, [&](const LTItem& item) {
    if (const LTChar* ch = std::get_if<LTChar>(&item)) {
      if (!first) texts += '|';
      texts += ch->text;
      first = false;
    }
  });
  EXPECT_EQ(texts, c.texts);
}

INSTANTIATE_TEST_SUITE_P(
    MarkedContent, ActualText,
    ::testing::Values(
        SpanCase{"first_glyph_carries_the_text", "BT /F1 10 Tf /Span << /ActualText (xy) >> BDC (ab) Tj EMC (c) Tj ET",
                 "xy||c"},
        SpanCase{"any_tag_utf16", "BT /F1 10 Tf /P << /ActualText <FEFF00E9D83DDE00> >> BDC (a) Tj EMC ET",
                 "\u00e9\U0001F600"},
        SpanCase{"utf8_with_mark", "BT /F1 10 Tf /Span << /ActualText <EFBBBFC3A9> >> BDC [(a) 100 (b)] TJ EMC ET",
                 "\u00e9|"},
        SpanCase{"pdfdoc_encoding", "BT /F1 10 Tf /Span << /ActualText <8D> >> BDC (a) Tj EMC ET", "\u201c"},
        SpanCase{"outermost_wins",
                 "BT /F1 10 Tf /Span << /ActualText (X) >> BDC (a) Tj /Span << /ActualText (Y) >> BDC (b) Tj EMC "
                 "(c) Tj EMC (d) Tj ET",
                 "X|||d"},
        SpanCase{"inner_sequence_keeps_the_span",
                 "BT /F1 10 Tf /Span << /ActualText (X) >> BDC /B BMC (a) Tj EMC (b) Tj EMC (c) Tj ET", "X||c"},
        SpanCase{"no_glyph_no_text",
                 "BT /F1 10 Tf /Span << /ActualText (X) >> BDC EMC /Span << /ActualText (Y) >> BDC (a) Tj EMC ET", "Y"},
        SpanCase{"empty_text_hides", "BT /F1 10 Tf /Span << /ActualText () >> BDC (ab) Tj EMC (c) Tj ET", "||c"},
        SpanCase{"unmatched_emc", "EMC BT /F1 10 Tf /S << /ActualText (X) >> BDC (a) Tj EMC EMC (b) Tj ET", "X|b"},
        SpanCase{"q_Q_keep_the_span",
                 "/S << /ActualText (X) >> BDC q BT /F1 10 Tf (a) Tj ET Q BT /F1 10 Tf (b) Tj ET EMC BT /F1 10 Tf "
                 "(c) Tj ET",
                 "X||c"},
        SpanCase{"named_property_lists", "BT /F1 10 Tf /S /p1 BDC (ab) Tj EMC /S /p2 BDC (c) Tj EMC ET", "N||R"},
        SpanCase{"form_inside_span",
                 "/S << /ActualText (X) >> BDC BT /F1 10 Tf (a) Tj ET /Fm1 Do EMC BT /F1 10 Tf "
                 "(c) Tj ET",
                 "X||c"},
        SpanCase{"span_left_open_in_form_ends_with_it", "/Fm3 Do BT /F1 10 Tf (a) Tj ET", "O|a"},
        SpanCase{"emc_in_form_leaves_page_span",
                 "/S << /ActualText (X) >> BDC /Fm2 Do BT /F1 10 Tf (a) Tj ET EMC BT /F1 10 Tf (b) Tj ET", "X|b"},
        SpanCase{"open_at_page_end", "BT /F1 10 Tf /S << /ActualText (X) >> BDC (ab) Tj ET", "X|"},
        SpanCase{"vertical_font", "BT /F2 10 Tf /S << /ActualText (X) >> BDC <00410042> Tj EMC <0043> Tj ET",
                 "X||(cid:67)"},
        SpanCase{"no_font", "BT /S << /ActualText (X) >> BDC (ab) Tj EMC ET", "X|"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text an /ActualText span adds is charged to the page as that many
// characters would be: spans that each name one long property list are
// cut, with the page's bound notice, near where a page showing as much
// text of its own is; half as much text keeps every span.
TEST(ActualTextBound, SpansAreChargedAsTheirText) {
  constexpr std::size_t kLimit = std::size_t{4} << 20;
  struct Kept {
    std::size_t chars = 0;
    bool cut = false;
  };
  const auto run_page = [&](const std::string& content) {
    auto doc = open_text(content_pdf(content, "/Font << /F1 10 0 R >> /Properties << /P0 11 0 R >>",
                                     {{10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
                                      {11, "<< /ActualText (" + std::string(1000, 'A') + ") >>"}}));
    EXPECT_TRUE(doc);
    auto page = PDFPage::get_page_by_index(**doc, 0);
    EXPECT_TRUE(page);
    PageArena arena;
    arena.set_page_limit(kLimit);
    PDFResourceManager rsrcmgr;
    PDFPageAggregator agg(std::nullopt, 1, arena);
    PDFPageInterpreter<PDFPageAggregator> interp(rsrcmgr, agg);
    interp.process_page(*page, doc->get());
    const LTPage laid = std::move(agg.get_result());
    Kept kept;
    for_each_item(laid.container.items, [&](const LTItem& item) {
      if (const LTChar* ch = std::get_if<LTChar>(&item)) kept.chars += ch->text.size();
    });
    kept.cut = std::any_of(laid.notices.begin(), laid.notices.end(),
                           [](const PageNotice& n) { return n.kind == NoticeKind::PageBytes; });
    return kept;
  };
  const auto spans = [](int n) {
    std::string content = "BT /F1 10 Tf ";
    for (int i = 0; i < n; ++i) content += "/Span /P0 BDC (x) Tj EMC ";
    return content + "ET";
  };
  const Kept ordinary = run_page("BT /F1 10 Tf (" + std::string(20000, 'A') + ") Tj ET");
  ASSERT_TRUE(ordinary.cut);
  const Kept cut = run_page(spans(20));
  EXPECT_TRUE(cut.cut);
  EXPECT_GE(cut.chars, ordinary.chars / 2);
  EXPECT_LE(cut.chars, ordinary.chars * 3 / 2);
  const std::size_t half = ordinary.chars / 2000;  // spans of half the text kept
  const Kept whole = run_page(spans(static_cast<int>(half)));
  EXPECT_FALSE(whole.cut);
  EXPECT_EQ(whole.chars, half * 1000);
}

// ---------------------------------------------------------------- non-ASCII names

TEST(Names, NonAsciiNamesFindTheirResources) {
  const Log b = run("/Im#e9 Do /Caf#c3#a9 Do", "/XObject << /Im#e9 10 0 R /Caf#c3#a9 10 0 R >>", {{10, kImage}});
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(b[0].rfind("begin_figure Im", 0), 0u);
  EXPECT_EQ(b[3], "begin_figure Caf\xC3\xA9 0 0 1 1 | 1 0 0 1 0 0");
}

// ---------------------------------------------------------------- hostile content, work counted

TEST(Hostile, DeepQSavesBoundedStates) {
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "q ";
  content += "2 0 0 2 0 0 cm ";
  for (int i = 0; i < 5000; ++i) content += "Q ";
  content += "0 0 m S";
  const Log b = run(content);
  // Only the outermost kMaxGraphicsStateDepth Q restore (and send the ctm).
  std::size_t restores = 0;
  for (const std::string& l : b) restores += l == "set_ctm 1 0 0 1 0 0";
  EXPECT_EQ(restores, kMaxGraphicsStateDepth);
  EXPECT_EQ(b.back(), "paint_path S-- m 0 0 | w 0");
  const auto out = run_pdf(content_pdf(content));
  EXPECT_EQ(out.stats.states_not_saved, 5000 - kMaxGraphicsStateDepth);
}

// A form filing itself under k names runs once: recursion is a cycle of
// objects, whatever the names.
TEST(Hostile, SelfNamingFormRunsOnce) {
  const int k = 12;
  std::string names, draws;
  for (int i = 0; i < k; ++i) {
    names += "/X" + std::to_string(i) + " 10 0 R ";
    draws += "/X" + std::to_string(i) + " Do ";
  }
  const auto out = run_pdf(content_pdf(
      "/X0 Do 0 0 m S", "/XObject << " + names + ">>",
      {{10, stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << " + names + ">> >>", draws)}}));
  EXPECT_EQ(out.stats.forms_run, 1u);
  EXPECT_EQ(out.stats.forms_skipped_recursive, static_cast<std::uint64_t>(k));
  EXPECT_EQ(out.log[out.log.size() - 2], "paint_path S-- m 0 0 | w 0");
}

// k forms each drawing all k would run k! times along every order of
// distinct objects; the page budget stops them.
TEST(Hostile, FormsDrawingEachOtherStopAtBudget) {
  const int k = 12;
  std::string names, draws;
  for (int i = 0; i < k; ++i) {
    names += "/X" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
    draws += "/X" + std::to_string(i) + " Do ";
  }
  std::vector<Extra> extra;
  for (int i = 0; i < k; ++i) {
    extra.push_back(
        {static_cast<std::uint32_t>(10 + i),
         stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << " + names + ">> >>", draws)});
  }
  const auto out = run_pdf(content_pdf("/X0 Do 0 0 m S", "/XObject << " + names + ">>", extra));
  EXPECT_GT(out.stats.forms_skipped_budget, 0u);
  // The device hears of the limit once: each run looks up its twelve
  // names, which spends the lookups before the content.
  EXPECT_EQ(out.limits,
            (std::vector<std::pair<NoticeKind, std::uint64_t>>{{NoticeKind::ResourceBudget, kMaxPageResourceEntries}}));
  EXPECT_LE(out.stats.content_bytes, kMaxPageContentBytes + kFormRunMinCharge + 4096);
  EXPECT_LE(out.stats.forms_run, kMaxPageContentBytes / kFormRunMinCharge + 1);
  EXPECT_EQ(out.log.back(), "end_page");
  EXPECT_EQ(out.log[out.log.size() - 2], "paint_path S-- m 0 0 | w 0");
  // Figures stay paired.
  std::size_t open = 0, close = 0;
  for (const std::string& l : out.log) {
    open += l.rfind("begin_figure", 0) == 0;
    close += l.rfind("end_figure", 0) == 0;
  }
  EXPECT_EQ(open, close);
}

// Distinct names chaining deeper than the depth limit.
TEST(Hostile, FormChainStopsAtDepth) {
  std::vector<Extra> extra;
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    extra.push_back({static_cast<std::uint32_t>(10 + i),
                     stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /F" + std::to_string(i + 1) +
                                     " " + std::to_string(11 + i) + " 0 R >> >>",
                                 "/F" + std::to_string(i + 1) + " Do")});
  }
  extra.push_back({static_cast<std::uint32_t>(10 + n), stream_body("/Subtype /Form /BBox [0 0 1 1]", "")});
  const auto out = run_pdf(content_pdf("/F0 Do", "/XObject << /F0 10 0 R >>", extra));
  EXPECT_EQ(out.stats.forms_run, kMaxFormDepth);
  EXPECT_EQ(out.stats.forms_skipped_depth, 1u);
  EXPECT_EQ(out.limits, (std::vector<std::pair<NoticeKind, std::uint64_t>>{{NoticeKind::FormDepth, kMaxFormDepth}}));
}

// A form of 1 MiB of content drawn again and again spends the content
// budget after 256 runs, looking up nothing: that limit is the one told.
TEST(Hostile, LargeFormRunsStopAtTheContentBudget) {
  const std::string body = "%" + std::string(std::size_t{1} << 20, 'x') + "\n0 0 m S";
  std::string content;
  for (int i = 0; i < 300; ++i) content += "/X Do ";
  const auto out = run_pdf(content_pdf(content + "1 1 m S", "/XObject << /X 10 0 R >>",
                                       {{10, stream_body("/Subtype /Form /BBox [0 0 1 1]", body)}}));
  // Runs start while less than the budget is spent: the 256th starts just
  // below it.
  EXPECT_EQ(out.stats.forms_run, 256u);
  EXPECT_EQ(out.stats.forms_skipped_budget, 300 - out.stats.forms_run);
  EXPECT_EQ(out.stats.forms_skipped_entries, 0u);
  EXPECT_EQ(out.limits,
            (std::vector<std::pair<NoticeKind, std::uint64_t>>{{NoticeKind::ContentBudget, kMaxPageContentBytes}}));
  EXPECT_EQ(out.log[out.log.size() - 2], "paint_path S-- m 1 1 | w 0");
}

// Flate data of `head`, `spaces` bytes of white space and `tail`, deflated
// piece by piece (the white space is never held whole).
std::string deflated(const std::string& head, std::size_t spaces, const std::string& tail) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_BEST_COMPRESSION), Z_OK);
  std::string out;
  const std::string block(std::size_t{1} << 20, ' ');
  auto feed = [&](const std::string& in, int flush) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    do {
      char buf[1 << 16];
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  for (std::size_t left = spaces; left > 0; left -= std::min(left, block.size())) {
    feed(block.substr(0, std::min(left, block.size())), Z_NO_FLUSH);
  }
  feed(tail, Z_FINISH);
  deflateEnd(&zs);
  return out;
}

// A content stream that inflates past the decode limit of one stream runs
// up to the limit and is told as cut there; as it spends the page's content
// bound too, the content stream after it is left out and told as well.
TEST(Hostile, ContentStreamPastTheDecodeLimitIsCut) {
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3, "<< /Type /Page /Parent 2 0 R /Contents [4 0 R 5 0 R] /MediaBox [0 0 612 792] >>");
  b.obj(4, stream_body("/Filter /FlateDecode", deflated("0 0 m S", kMaxDecodedStreamBytes, " 1 1 m S")));
  b.obj(5, stream_body("", "2 2 m S"));
  const auto out = run_pdf(b.finish());
  std::size_t paths = 0;
  for (const std::string& l : out.log) paths += l.rfind("paint_path", 0) == 0;
  EXPECT_EQ(paths, 1u);
  EXPECT_EQ(out.stats.content_bytes, kMaxPageContentBytes);
  EXPECT_EQ(out.limits,
            (std::vector<std::pair<NoticeKind, std::uint64_t>>{{NoticeKind::ContentStreamCut, kMaxDecodedStreamBytes},
                                                               {NoticeKind::ContentBudget, kMaxPageContentBytes}}));
}

// A form whose decoded content crosses what is left of the page's content
// bound runs up to it and is told as a Contents stream crossing it is,
// whatever its filter: 15 runs of a 17 MiB form leave 1 MiB of the bound
// (less the page's own content), and a 2 MiB form then loses its path.
TEST(Hostile, FormCutAtTheContentBoundIsTold) {
  using Encode = std::string (*)(const std::string&);
  struct Filter {
    const char* name;
    Encode encode;
  };
  const Filter filters[] = {
      {"", [](const std::string& s) { return s; }},
      {"/FlateDecode", [](const std::string& s) { return testing::zlib_compress(s); }},
      {"/ASCIIHexDecode", testing::ahx_encode},
      {"/RunLengthDecode", testing::rl_encode},
  };
  const std::string big = deflated("", std::size_t{17} << 20, " 0 0 m S");
  const std::string crossing = "%" + std::string(std::size_t{2} << 20, 'x') + "\n2 2 m S";
  std::string content;
  for (int i = 0; i < 15; ++i) content += "/A Do ";
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.name);
    const std::string filter = *f.name ? std::string(" /Filter ") + f.name : "";
    const auto out =
        run_pdf(content_pdf(content + "/B Do 1 1 m S", "/XObject << /A 10 0 R /B 11 0 R >>",
                            {{10, stream_body("/Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode", big)},
                             {11, stream_body("/Subtype /Form /BBox [0 0 1 1]" + filter, f.encode(crossing))}}));
    EXPECT_EQ(out.stats.forms_run, 16u);
    EXPECT_EQ(out.stats.content_bytes, kMaxPageContentBytes);
    Log paths;
    for (const std::string& l : out.log) {
      if (l.rfind("paint_path", 0) == 0) paths.push_back(l.substr(0, l.find(" |")));
    }
    EXPECT_EQ(paths.size(), 16u);
    EXPECT_EQ(paths.back(), "paint_path S-- m 1 1");
    EXPECT_EQ(out.limits,
              (std::vector<std::pair<NoticeKind, std::uint64_t>>{{NoticeKind::ContentBudget, kMaxPageContentBytes}}));
  }
}

// Contents decoded before the page runs (as the table calls do) carry what
// held them short, and the page run tells it.
TEST(Hostile, PredecodedContentsTellTheirCuts) {
  auto doc = open_text(content_pdf("0 0 m S"));
  ASSERT_TRUE(doc);
  for (const bool stream_cut : {false, true}) {
    auto page = PDFPage::get_page_by_index(**doc, 0);
    ASSERT_TRUE(page);
    page->contents = {Bytes{'0', ' ', '0', ' ', 'm', ' ', 'S'}};
    page->contents_cuts = ContentCuts{!stream_cut, stream_cut};
    PDFResourceManager rsrcmgr;
    RecordingDevice dev;
    PDFPageInterpreter<RecordingDevice> interp(rsrcmgr, dev);
    interp.process_page(*page, doc->get());
    EXPECT_EQ(dev.limits,
              (std::vector<std::pair<NoticeKind, std::uint64_t>>{
                  stream_cut ? std::pair{NoticeKind::ContentStreamCut, std::uint64_t{kMaxDecodedStreamBytes}}
                             : std::pair{NoticeKind::ContentBudget, kMaxPageContentBytes}}));
  }
}

// Forms within every limit, and a form drawing itself (not a limit: the
// cycle is cut, nothing is lost): the device hears of no limit.
TEST(Hostile, NoLimitNoNote) {
  const auto out = run_pdf(content_pdf(
      "/X0 Do /X1 Do", "/XObject << /X0 10 0 R /X1 11 0 R >>",
      {{10, stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X1 11 0 R >> >>", "/X1 Do")},
       {11, stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /X1 11 0 R >> >>", "/X1 Do")}}));
  EXPECT_EQ(out.stats.forms_run, 3u);
  EXPECT_EQ(out.stats.forms_skipped_recursive, 2u);
  EXPECT_TRUE(out.limits.empty());
}

// A page of many small forms, each looking up a fresh font name, spends the
// resource lookups before the content budget: that limit is the one told.
TEST(Hostile, ResourceLookupsStopFormsWithTheirOwnNote) {
  // Each form's run looks up `per_form` distinct font names; forms are
  // charged kFormRunMinCharge bytes each, so the entry budget is spent
  // after kMaxPageResourceEntries / per_form runs, far below the content
  // budget's kMaxPageContentBytes / kFormRunMinCharge.
  const std::size_t per_form = 512;
  std::string fonts, shows;
  for (std::size_t i = 0; i < per_form; ++i) {
    fonts += "/F" + std::to_string(i) + " 12 0 R ";
    shows += "/F" + std::to_string(i) + " 1 Tf ";
  }
  const std::size_t draws = kMaxPageResourceEntries / per_form + 8;
  std::string content;
  for (std::size_t i = 0; i < draws; ++i) content += "/X Do ";
  const auto out = run_pdf(
      content_pdf(content + "0 0 m S", "/XObject << /X 10 0 R >>",
                  {{10, stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /Font << " + fonts + ">> >>", shows)},
                   {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}}));
  EXPECT_GT(out.stats.forms_skipped_entries, 0u);
  EXPECT_EQ(out.stats.forms_skipped_entries, out.stats.forms_skipped_budget);
  EXPECT_LT(out.stats.content_bytes, kMaxPageContentBytes);
  EXPECT_EQ(out.limits,
            (std::vector<std::pair<NoticeKind, std::uint64_t>>{{NoticeKind::ResourceBudget, kMaxPageResourceEntries}}));
  EXPECT_EQ(out.log[out.log.size() - 2], "paint_path S-- m 0 0 | w 0");
}

// Ten draws per level over thirty levels: 10^30 runs without the budget.
// Each level draws a distinct object, so the recursion rule never applies.
TEST(Hostile, WideDeepFormTreeStopsAtBudget) {
  std::vector<Extra> extra;
  const int levels = 30;
  for (int i = 0; i < levels; ++i) {
    const std::string child = "/N" + std::to_string(i + 1);
    std::string draws;
    for (int j = 0; j < 10; ++j) draws += child + " Do ";
    extra.push_back(
        {static_cast<std::uint32_t>(10 + i), stream_body("/Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << " +
                                                             child + " " + std::to_string(11 + i) + " 0 R >> >>",
                                                         draws)});
  }
  extra.push_back({static_cast<std::uint32_t>(10 + levels), stream_body("/Subtype /Form /BBox [0 0 1 1]", "")});
  const auto out = run_pdf(content_pdf("/N0 Do 0 0 m S", "/XObject << /N0 10 0 R >>", extra));
  EXPECT_GT(out.stats.forms_skipped_budget, 0u);
  EXPECT_LE(out.stats.forms_run, kMaxPageContentBytes / kFormRunMinCharge + 1);
  EXPECT_EQ(out.log[out.log.size() - 2], "paint_path S-- m 0 0 | w 0");
}

// Properties whose arrays each hold the next object twice, and a cycle.
TEST(Hostile, PropertyWalkBounded) {
  std::vector<Extra> extra;
  const int depth = 40;
  for (int i = 0; i < depth; ++i) {
    extra.push_back({static_cast<std::uint32_t>(10 + i),
                     "[" + std::to_string(11 + i) + " 0 R " + std::to_string(11 + i) + " 0 R]"});
  }
  extra.push_back({static_cast<std::uint32_t>(10 + depth), "1"});
  extra.push_back({100, "<< /A 10 0 R /Self 100 0 R /Loop 101 0 R >>"});
  extra.push_back({101, "[100 0 R 101 0 R]"});
  const Log b = run("/OC /p BDC", "/Properties << /p 100 0 R >>", extra);
  ASSERT_EQ(b.size(), 1u);
  // Bounded by the value limit: the expansion is cut, the cycle left out.
  EXPECT_LE(b[0].size(), kMaxPropertyValues * 4);
  EXPECT_EQ(b[0].find("Self"), std::string::npos);
}

TEST(Hostile, LongNamesStoredCut) {
  const std::string longname(100000, 'F');
  std::string content = "/" + longname + " 10 Tf ";
  for (int i = 0; i < 100; ++i) content += "q Q ";
  content += "(x) Tj";
  const Log b = run(content);
  ASSERT_EQ(b.size(), 101u);  // a set_ctm per Q
  EXPECT_EQ(b.back(),
            "render_string " + std::string(kMaxStateNameBytes, 'F') + " 10 nofont tm 1 0 0 1 0 0 lm 0 0 [(x)]");
}

}  // namespace
}  // namespace marlven::testing
