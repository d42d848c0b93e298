// HOCRConverter on hand-built pages: titles, word building, styles, the
// markup rule, and words kept inside their own page.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "converter/hocr.hpp"
#include "markup_pages.hpp"

namespace marlven {
namespace {

using namespace markup_test;

// Checks the exact hOCR markup that the converter writes for small pages put together in memory.
// body_of renders one page, checks the page element around it, cuts it off and hands back what
// lies between; the table of cases compares that with text built by word(). The later tests drive
// the converter directly, where lines, the head, the page counter or a second page matter. Taking
// the writer's text empties it, so the next take() shows just what was written since.
constexpr const char* kHtmlTag = "<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'";
const std::string kPageOpen = "<div class='ocr_page' id='page_1' title='bbox 0 0 612 792'>\n";

// Builds the expected span of one word. The text and font go in as given, so a case whose output
// is escaped must pass the escaped form, such as "a&lt;b". A style must end in "; " to fit before
// the closing quote.
std::string word(const std::string& text, const std::string& bbox, const std::string& font = "Helvetica",
                 const std::string& size = "12", const std::string& style = "") {
  return "<span style='font:\"" + font + "\"; font-size:" + size + "; " + style + "' class='ocrx_word' title='" + bbox +
         "; x_font " + font + "; x_fsize " + size + "'>" + text + "</span>";
}

// A character 8 wide and 12 high, so x0 values of 72 and 80 make neighbours that touch. Output
// measures y from the page top: with y0 = 700 on a page 792 high, the box runs from 792 - 712 = 80
// to 792 - 700 = 92.
LTChar at(std::string text, double x0, double y0 = 700, std::string font = "Helvetica", double size = 12) {
  return ch(std::move(text), {x0, y0, x0 + 8, y0 + 12}, std::move(font), size);
}

// The page element of a first page holding `items`, without its tags.
std::string body_of(std::vector<LTItem> its, bool strip = false) {
  HOCRConverter<MemoryWriter> conv(MemoryWriter(), "utf-8", 1, std::nullopt);
  conv.set_stripcontrol(strip);
  // The constructor has already written the document head; without this the page element would not
  // be at the start of the output, and the prefix check below would fail.
  conv.writer().clear();
  conv.render_page(page(std::move(its)));
  std::string out = conv.writer().take();
  EXPECT_EQ(out.substr(0, kPageOpen.size()), kPageOpen);
  // 7 is the length of "</div>\n", which closes the page element; the same 7 is taken off in the
  // return below.
  EXPECT_EQ(out.substr(out.size() - 7), "</div>\n");
  return out.substr(kPageOpen.size(), out.size() - kPageOpen.size() - 7);
}

struct HocrCase {
  const char* what;
  std::function<std::vector<LTItem>()> items;
  bool strip;
  std::string out;
};

class HocrItems : public ::testing::TestWithParam<HocrCase> {};

TEST_P(HocrItems, Writes) {
  const HocrCase& c = GetParam();
  EXPECT_EQ(body_of(c.items(), c.strip), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HocrItems,
    ::testing::Values(
        HocrCase{"word_then_space", [] { return items(at("H", 72), at("i", 80), LTAnno::new_(" ")); }, false,
                 word("Hi", "bbox 72 80 88 92") + " "},
        HocrCase{"baseline_apart", [] { return items(at("a", 72), at("b", 80, 700.002)); }, false,
                 word("a", "bbox 72 80 80 92") + word("b", "bbox 80 79 88 91")},
        HocrCase{"baseline_close", [] { return items(at("a", 72), at("b", 80, 700.0005)); }, false,
                 word("ab", "bbox 72 80 88 92")},
        HocrCase{"bold_italic", [] { return items(at("a", 72, 700, "Times-BoldItalic")); }, false,
                 word("a", "bbox 72 80 80 92", "Times-BoldItalic", "12", "font-style: italic; font-weight: bold; ")},
        HocrCase{"oblique_no_style", [] { return items(at("a", 72, 700, "Helvetica-Oblique")); }, false,
                 word("a", "bbox 72 80 80 92", "Helvetica-Oblique")},
        HocrCase{"fractional_size", [] { return items(at("a", 72, 700, "F", 10.5)); }, false,
                 word("a", "bbox 72 80 80 92", "F", "10.5")},
        HocrCase{"escaped_and_trimmed", [] { return items(at(" a", 72), at("<", 80), at("b ", 88)); }, false,
                 word("a&lt;b", "bbox 72 80 96 92")},
        HocrCase{"space_char_starts_then_ends", [] { return items(at(" ", 72), at("a", 80), at(" ", 88)); }, false,
                 word("a", "bbox 72 80 88 92") + " "},
        HocrCase{"font_change", [] { return items(at("a", 72), at("b", 80, 700, "Other")); }, false,
                 word("a", "bbox 72 80 80 92") + word("b", "bbox 80 80 88 92", "Other")},
        // Words and annotation texts pass the markup rule and are escaped.
        HocrCase{"controls_stripped", [] { return items(at("a\x01", 72), LTAnno::new_("\x02<b>")); }, true,
                 word("a", "bbox 72 80 80 92") + "&lt;b&gt;"},
        HocrCase{"controls_replaced", [] { return items(at("a\x01", 72, 700, "F\x02")); }, false,
                 word("a\xEF\xBF\xBD", "bbox 72 80 80 92", "F\xEF\xBF\xBD")},
        HocrCase{"graphics_nothing",
                 [] {
                   // Neither a rectangle nor an image leaves anything in the output, not even an
                   // empty element.
                   return items(LTRect::new_(1, {0, 0, 1, 1}, true, false, false, {}, {}),
                                LTImage::new_("I", {0, 0, 1, 1}, {}, false, 8, {}));
                 },
                 false, ""},
        HocrCase{
            "line_and_block",
            [] {
              // The newline annotation ends the word and is then written itself, so it lands after
              // the word's span and before the line's closing tag. The 3 passed to hbox comes back
              // as the last part of the id block_1_3, after the page number.
              std::vector<TextLineElement> e;
              e.emplace_back(at("x", 72));
              e.emplace_back(LTAnno::new_("\n"));
              return items(hbox({hline(std::move(e), {72, 700, 80, 712})}, 3));
            },
            false,
            "<div class='ocr_block' id='block_1_3' title='bbox 72 80 80 92'>\n<span class='ocr_line' title='bbox 72 80 "
            "80 92'>" +
                word("x", "bbox 72 80 80 92") + "\n</span>\n</div>\n"},
        HocrCase{"rtl_word_display_order", [] { return items(at("\xD7\x90", 72), at("\xD7\x91", 80)); }, false,
                 word("\xD7\x91\xD7\x90", "bbox 72 80 88 92")},
        HocrCase{"nested_figures", [] { return items(deep_figures(LTItem(at("z", 72)), 100'000)); }, false,
                 word("z", "bbox 72 80 80 92")}),
    [](const auto& info) { return std::string(info.param.what); });

// A word of a line whose right-to-left letters were drawn leftwards keeps
// the order drawn, as the line's text does; a vertical line, and letters
// outside any line, are reordered word by word as before.
TEST(HocrConverter, RunsDrawnLeftwardsKeepTheOrderDrawn) {
  const std::string alef = "\xD7\x90";
  const std::string bet = "\xD7\x91";
  // Makes a new vector on each call, because the elements are moved into the line that receives
  // them. The second Hebrew letter lies at x 80, left of the first at 88, so the letters are added
  // in the order they are read.
  const auto elements = [&] {
    std::vector<TextLineElement> e;
    e.emplace_back(at("a", 60));
    e.emplace_back(LTAnno::new_(" "));
    e.emplace_back(at(alef, 88));
    e.emplace_back(at(bet, 80));
    e.emplace_back(LTAnno::new_("\n"));
    return e;
  };
  // The ">" and "</span>" tie the match to a whole word, so neither letter can be found in a word
  // of its own and pass by accident.
  const std::string drawn = ">" + alef + bet + "</span>";
  const std::string reversed = ">" + bet + alef + "</span>";
  const LTTextLineHorizontal h = hline(elements());
  EXPECT_EQ(h.get_text(), "a " + alef + bet + "\n");
  const std::string hout = body_of(items(TextLineType(h)));
  EXPECT_NE(hout.find(drawn), std::string::npos) << hout;
  // The same elements in a vertical line: here both get_text() and the markup swap the two
  // letters, so the kind of line decides the order, not the positions alone.
  LTTextLineVertical v = LTTextLineVertical::new_(0.1);
  for (auto& e : elements()) v.add_element(std::move(e));
  EXPECT_EQ(v.get_text(), "a " + bet + alef + "\n");
  const std::string vout = body_of(items(TextLineType(std::move(v))));
  EXPECT_NE(vout.find(reversed), std::string::npos) << vout;
  const std::string loose = body_of(items(at(alef, 88), at(bet, 80)));
  EXPECT_NE(loose.find(reversed), std::string::npos) << loose;
}

// A page whose last item is a character keeps its word inside the page;
// the next page starts clean, and close writes no stray word.
TEST(HocrConverter, WordStaysInItsPage) {
  // With an empty codec the html element carries no charset attribute, so its first line is the
  // bare tag and ">".
  HOCRConverter<MemoryWriter> conv(MemoryWriter(), "", 1, std::nullopt);
  const std::string head = conv.writer().take();
  EXPECT_EQ(head.substr(0, head.find('\n')), std::string(kHtmlTag) + ">");
  conv.render_page(page(items(at("a", 72)), 1));
  // This page is 500 high while the character still sits at 700 to 712, so its box becomes 500 -
  // 712 = -212 and 500 - 700 = -200: coordinates outside the page are written as they are, not
  // clamped.
  conv.render_page(page(items(at("b", 72)), 2, {0, 0, 612, 500}));
  conv.write_footer();
  EXPECT_EQ(conv.writer().take(), kPageOpen + word("a", "bbox 72 80 80 92") +
                                      "</div>\n<div class='ocr_page' id='page_2' title='bbox 0 0 612 500'>\n" +
                                      word("b", "bbox 72 -212 80 -200") +
                                      "</div>\n<!-- comment in the following line to debug -->\n"
                                      "<!--script src='hocr-viewer.js'></script--></body></html>\n");
  // The counter starts at 1 and goes up by one per rendered page; the footer does not move it.
  EXPECT_EQ(conv.pageno(), 3);
}

TEST(HocrConverter, CodecAttribute) {
  // The codec names the charset of the html element and of the meta element,
  // and an XML declaration names it first unless it is UTF-8 (which XML
  // readers assume without one).
  const struct {
    const char* codec;
    const char* decl;
    const char* attr;
    const char* meta;
  } cases[] = {{"utf-8", "", " charset='utf-8'>", "content='text/html;charset=utf-8' />"},
               {"UTF8", "", " charset='UTF8'>", "content='text/html;charset=UTF8' />"},
               {"iso-8859-1", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n", " charset='iso-8859-1'>",
                "content='text/html;charset=iso-8859-1' />"},
               {"utf-16", "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n", " charset='utf-16'>",
                "content='text/html;charset=utf-16' />"},
               {"a'><b", "<?xml version=\"1.0\" encoding=\"a&#x27;&gt;&lt;b\"?>\n", " charset='a&#x27;&gt;&lt;b'>",
                "content='text/html;charset=a&#x27;&gt;&lt;b' />"},
               {"", "", ">", "content='text/html;charset=utf-8' />"}};
  // An empty codec is the odd row: no declaration and no charset on the html element, yet the meta
  // element still says utf-8.
  for (const auto& c : cases) {
    HOCRConverter<MemoryWriter> conv(MemoryWriter(), c.codec, 1, std::nullopt);
    const std::string head = conv.writer().take();
    const std::string decl = c.decl;
    // This has to stop the test on a mismatch: if the head were shorter than the declaration, the
    // substr below would throw. For the rows with an empty declaration it passes trivially, and
    // the next check, which wants the html tag at the very start, is what catches an unwanted
    // declaration.
    ASSERT_EQ(head.substr(0, decl.size()), decl) << c.codec;
    const std::string rest = head.substr(decl.size());
    EXPECT_EQ(rest.substr(0, rest.find('\n')), std::string(kHtmlTag) + c.attr);
    EXPECT_NE(head.find(c.meta), std::string::npos) << head;
  }
}

}  // namespace
}  // namespace marlven
