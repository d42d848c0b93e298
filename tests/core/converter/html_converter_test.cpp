// HTMLConverter on hand-built pages: positions and scales, colour maps,
// layout modes, escapes of every value from the file or the caller, the
// page counter and the footer.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "converter/html.hpp"
#include "markup_pages.hpp"

namespace marlven {
namespace {

using namespace markup_test;

// Compares the HTML written for hand-built pages with exact text. For the table of cases, make()
// sets up a converter from an Options value and body_of renders one item on a 612 by 792 page,
// strips the head and, at default scale with page numbers on, the page frame and anchor too. The
// separate tests cover the head, colours, stacked pages, the footer and the page counter. Expected
// tops follow from one sum: the page starts 50 down, so a box whose upper edge is y1 gets top 50 +
// 792 - y1.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const std::string kHead =
    "<html><head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n</head><body>\n";
const std::string kFrame =
    "<span style=\"position:absolute; border: gray 1px solid; left:0px; top:50px; width:612px; height:792px;\">"
    "</span>\n";
const std::string kAnchor = "<div style=\"position:absolute; top:50px;\"><a name=\"1\">Page 1</a></div>\n";

// The defaults match kFrame and kAnchor, which hold literal positions for scale 1. A case names
// just the fields it changes.
struct Options {
  double scale = 1;
  double fontscale = 1;
  const char* mode = "normal";
  int debug = 0;
  bool showpageno = true;
};

using Conv = HTMLConverter<MemoryWriter>;

// The options are set before any page is rendered, since they shape what render_page writes. The
// head is already in the writer by then.
Conv make(const Options& o) {
  Conv c = Conv::with_debug(MemoryWriter(), "utf-8", 1, std::nullopt, o.debug);
  c.set_scale(o.scale);
  c.set_fontscale(o.fontscale);
  c.set_layoutmode(o.mode);
  c.set_showpageno(o.showpageno);
  return c;
}

// What a first page holding `item` writes after its frame and anchor.
std::string body_of(LTItem item, const Options& o = {}) {
  Conv c = make(o);
  c.render_page(page(items(std::move(item))));
  std::string out = c.writer().take().substr(kHead.size());
  // The frame and anchor are stripped just when they have their default form. With another scale
  // or without page numbers nothing is removed, so such a case must spell out the page frame in
  // its own expected text, as font_scales does.
  const std::string lead = o.scale == 1 && o.showpageno ? kFrame + kAnchor : "";
  EXPECT_EQ(out.substr(0, lead.size()), lead);
  return out.substr(lead.size());
}

struct HtmlCase {
  const char* what;
  std::function<LTItem()> item;
  Options options;
  std::string out;
};

class HtmlItems : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlItems, Writes) {
  const HtmlCase& c = GetParam();
  EXPECT_EQ(body_of(c.item(), c.options), c.out);
}

// The box from 10, 20 to 30, 40 gives left 10, width 20, height 20 and top 50 + 792 - 40 = 802,
// the numbers seen in kBoxDiv and the debug cases.
LTItem textline() { return TextLineType(hline(chars({"a", "\n"}), {10, 20, 30, 40})); }
LTItem textbox(std::int32_t index) { return hbox({hline(chars({"a", "<", "\n"}), {10, 20, 30, 40})}, index); }
const std::string kBoxDiv =
    "<div style=\"position:absolute; border: textbox 1px solid; writing-mode:lr-tb; left:10px; top:802px; "
    "width:20px; height:20px;\">a&lt;\n</div>";

// In font_scales the page scale and the font scale multiply: 12 * 2 * 1.5 = 36px, while the frame
// follows the page scale alone, so 612 becomes 1224 and the top 50 becomes 100. The textbox_debug
// case shows the index 2 written as 3, counting from one. A text line writes nothing unless debug
// is on, and a text box writes nothing in exact mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlItems,
    ::testing::Values(
        HtmlCase{"font_family_after_plus",
                 [] {
                   // The family name starts after the plus sign, so "ABCDEF+Times-Roman" is
                   // written as Times-Roman.
                   return LTItem(ch("<&>", {0, 0, 1, 1}, "ABCDEF+Times-Roman"));
                 },
                 {},
                 "<span style=\"font-family: Times-Roman; font-size:12px\">&lt;&amp;&gt;</span>"},
        // A font name from the file cannot leave the style attribute.
        HtmlCase{"font_family_escaped",
                 [] {
                   // The length 13 is needed because the name holds a zero byte; built from the
                   // bare literal, the string would end before it and lose the "B". The zero byte
                   // is dropped from the output while the quote and angle brackets are escaped.
                   return LTItem(ch("x", {0, 0, 1, 1}, std::string("A\"><script>\0B", 13)));
                 },
                 {},
                 "<span style=\"font-family: A&quot;&gt;&lt;script&gt;B; font-size:12px\">x</span>"},
        HtmlCase{"parse_error_code_points",
                 [] { return LTItem(ch("\x01\t\x0c\xC2\x85\xEF\xB7\x90\xF0\x9F\xBF\xBF")); },
                 {},
                 "<span style=\"font-family: Helvetica; font-size:12px\">\xEF\xBF\xBD\t\x0c\xEF\xBF\xBD\xEF\xBF\xBD"
                 "\xEF\xBF\xBD</span>"},
        HtmlCase{"font_scales",
                 [] { return LTItem(ch("a")); },
                 {.scale = 2, .fontscale = 1.5, .showpageno = false},
                 "<span style=\"position:absolute; border: gray 1px solid; left:0px; top:100px; width:1224px; "
                 "height:1584px;\"></span>\n<span style=\"font-family: Helvetica; font-size:36px\">a</span>"},
        HtmlCase{"exact_char_top",
                 [] {
                   // Exact mode places the character by its upper edge: 50 + 792 - 700 = 142.
                   return LTItem(ch("a", {72, 690, 80, 700}));
                 },
                 {.mode = "exact"},
                 "<span style=\"position:absolute; color:black; left:72px; top:142px; font-size:12px;\">a</span>\n"},
        HtmlCase{"anno_escaped", [] { return LTItem(LTAnno::new_("<\x7f")); }, {}, "&lt;\xEF\xBF\xBD"},
        HtmlCase{"textline_default", textline, {}, ""},
        HtmlCase{"line_and_rect_nothing",
                 [] {
                   return LTItem(LTRect::new_(1, {0, 0, 1, 1}, true, false, false, {}, {}));
                 },
                 {.debug = 1},
                 ""},
        HtmlCase{"textline_debug",
                 textline,
                 {.debug = 1},
                 "<span style=\"position:absolute; border: magenta 1px solid; left:10px; top:802px; width:20px; "
                 "height:20px;\"></span>\n"},
        HtmlCase{"textbox_default", [] { return textbox(0); }, {}, kBoxDiv},
        HtmlCase{"textbox_debug",
                 [] { return textbox(2); },
                 {.debug = 1},
                 "<span style=\"position:absolute; border: cyan 1px solid; left:10px; top:802px; width:20px; "
                 "height:20px;\"></span>\n<span style=\"position:absolute; color:blue; left:10px; top:802px; "
                 "font-size:20px;\">3</span>\n" +
                     kBoxDiv},
        HtmlCase{"textbox_exact", [] { return textbox(0); }, {.mode = "exact"}, ""},
        HtmlCase{"image_name_escaped",
                 [] {
                   return LTItem(LTImage::new_("I\"m", {0, 0, 10, 5}, {}, false, 8, {}));
                 },
                 {},
                 "<img src=\"I&quot;m\" border=\"1\" style=\"position:absolute; left:0px; top:837px;\" width=\"10\" "
                 "height=\"5\" />\n"},
        HtmlCase{"curve_nan",
                 [] {
                   // Coordinates that do not fit an integer must still print as one: 1e300 comes
                   // out as 2147483647, and the NaN does not reach the text. The y values stay
                   // ordinary, with top 842 - 2 = 840 and height 2.
                   return LTItem(LTCurve::new_(1, {{kNaN, 0}, {1e300, 2}}, true, false, false, {}, {}));
                 },
                 {},
                 "<span style=\"position:absolute; border: black 1px solid; left:2147483647px; top:840px; "
                 "width:0px; height:2px;\"></span>\n"},
        HtmlCase{"figure_div",
                 [] {
                   return figure("Fm", items(LTItem(LTAnno::new_("x"))), {0, 0, 10, 10});
                 },
                 {},
                 "<div style=\"position:absolute; border: figure 1px solid; writing-mode:lr-tb; left:0px; "
                 "top:832px; width:10px; height:10px;\">x</div>"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(HtmlConverter, HeadAndColourValues) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "<meta http-equiv=\"Content-Type\" content=\"text/html\">\n"},
      {"utf-8", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"},
      {"a\"><b", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=a&quot;&gt;&lt;b\">\n"},
  };
  for (const auto& [codec, meta] : cases) {
    // The constructor alone writes the head, so it can be read before any page is rendered. An
    // empty codec leaves out the charset part entirely.
    Conv c(MemoryWriter(), codec, 1, std::nullopt);
    EXPECT_EQ(c.writer().take(), std::string("<html><head>\n") + meta + "</head><body>\n");
  }
  Conv c(MemoryWriter(), "utf-8", 1, std::nullopt);
  // The key "page" replaces the colour of the page frame, which is gray by default. The value is
  // escaped like text from the file, so a quote in it cannot end the style attribute.
  c.set_rect_colors({{"page", "red\"><x"}});
  c.set_showpageno(false);
  c.render_page(page({}, 1, {0, 0, 1, 1}));
  EXPECT_EQ(c.writer().take().substr(kHead.size()),
            "<span style=\"position:absolute; border: red&quot;&gt;&lt;x 1px solid; left:0px; top:50px; width:1px; "
            "height:1px;\"></span>\n");
}

TEST(HtmlConverter, PagesStackAndFooterLinks) {
  Conv c(MemoryWriter(), "utf-8", 1, std::nullopt);
  // With the counter still at 1 no page counts as written, so the list of links is empty.
  c.write_footer();
  EXPECT_EQ(c.writer().take().substr(kHead.size()),
            "<div style=\"position:absolute; top:0px;\">Page: </div>\n</body></html>\n");
  // Each page starts 50 below the end of the one before: the first covers 50 to 842, so the second
  // starts at 892.
  for (int i = 1; i <= 3; ++i) c.render_page(page({}, i));
  const std::string pages = c.writer().take();
  EXPECT_NE(pages.find("<div style=\"position:absolute; top:892px;\"><a name=\"2\">Page 2</a></div>\n"),
            std::string::npos);
  c.write_footer();
  EXPECT_EQ(c.writer().take(),
            "<div style=\"position:absolute; top:0px;\">Page: <a href=\"#1\">1</a>, <a href=\"#2\">2</a>, "
            "<a href=\"#3\">3</a></div>\n</body></html>\n");
}

// The counter wraps instead of overflowing; the footer goes out in bounded
// pieces that join to the same text.
struct PieceWriter {
  // A pointer, because the converter holds its own writer; the pieces collect in the test's
  // vector, which must outlive the converter.
  std::vector<std::string>* pieces;
  WriteResult write_all(ByteView b) {
    pieces->emplace_back(as_chars(b));
    return {};
  }
  WriteResult flush() { return {}; }
};

TEST(HtmlConverter, CounterWrapsAndFooterPieces) {
  // Starting at the largest 32-bit value, one page takes the counter to the smallest. A plain
  // signed increment there would be undefined behaviour.
  Conv top(MemoryWriter(), "utf-8", std::numeric_limits<std::int32_t>::max(), std::nullopt);
  top.render_page(page({}));
  EXPECT_EQ(top.pageno(), std::numeric_limits<std::int32_t>::min());

  std::vector<std::string> pieces;
  // The footer links the numbers below the counter, so starting at 200,000 gives 199,999 links
  // without rendering a page.
  const std::int32_t pageno = 200'000;
  HTMLConverter<PieceWriter> c(PieceWriter{&pieces}, "", pageno, std::nullopt);
  // Drops the head written by the constructor, so that the joined pieces are the footer alone.
  pieces.clear();
  c.write_footer();
  std::string want = "<div style=\"position:absolute; top:0px;\">Page: ";
  for (int i = 1; i < pageno; ++i) {
    if (i > 1) want += ", ";
    want += "<a href=\"#" + std::to_string(i) + "\">" + std::to_string(i) + "</a>";
  }
  want += "</div>\n</body></html>\n";
  std::string joined;
  for (const auto& p : pieces) {
    // The extra 64 leaves room for a piece to run over by one link. The longest here, such as the
    // one for 199999 with its comma and space, is 30 bytes.
    EXPECT_LE(p.size(), kMarkupChunkBytes + 64);
    joined += p;
  }
  // Guards the size check: more than two pieces shows that the footer really was split.
  EXPECT_GT(pieces.size(), 2u);
  EXPECT_EQ(joined, want);
}

}  // namespace
}  // namespace marlven
