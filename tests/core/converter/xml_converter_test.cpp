// XMLConverter on hand-built pages: tags, numbers, escapes, the markup rule
// for forbidden characters, display order of right-to-left lines, depth.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "converter/xml.hpp"
#include "markup_pages.hpp"

namespace marlven {
namespace {

using namespace markup_test;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The head for codec "utf-8". render() checks it and cuts it off by length, so a change in the
// converter's declaration has to be made here too.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<pages>\n";
const std::string kPageOpen = "<page id=\"1\" bbox=\"0.000,0.000,612.000,792.000\" rotate=\"0\">\n";

// Each call uses a new converter and writes no footer, so the returned text ends with the closing
// page tag. body_of() relies on that ending.
std::string render(const LTPage& p, bool strip = false) {
  XMLConverter<MemoryWriter> conv(MemoryWriter(), "utf-8", 1, std::nullopt);
  conv.set_stripcontrol(strip);
  conv.render_page(p);
  std::string out = conv.writer().take();
  // EXPECT is used because ASSERT needs a function returning void.
  EXPECT_EQ(out.substr(0, kHead.size()), kHead);
  return out.substr(kHead.size());
}

// The page element of a page holding `item`, without the page tags.
std::string body_of(LTItem item, bool strip = false) {
  std::string out = render(page(items(std::move(item))), strip);
  EXPECT_EQ(out.substr(0, kPageOpen.size()), kPageOpen);
  // The 8 is the length of "</page>" and its newline.
  return out.substr(kPageOpen.size(), out.size() - kPageOpen.size() - 8);
}

// Expected element for a character 8 wide and 12 high whose left edge is x: 80 gives the box
// 80.000,700.000,88.000,712.000. x is cut to a whole number, and content goes in unescaped, so
// callers pass it as it should appear in the output.
std::string text_tag(const std::string& content, double x = 72) {
  std::string bbox = std::to_string(int(x)) + ".000,700.000," + std::to_string(int(x) + 8) + ".000,712.000";
  return "<text font=\"Helvetica\" bbox=\"" + bbox + "\" size=\"12.000\">" + content + "</text>\n";
}

struct XmlCase {
  const char* what;
  // Builds the item when the test runs, so body_of() gets a fresh one it can move into the page.
  std::function<LTItem()> item;
  bool strip;
  std::string out;
};

class XmlItems : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlItems, Writes) {
  const XmlCase& c = GetParam();
  EXPECT_EQ(body_of(c.item(), c.strip), c.out);
}

// chars() sets the strings side by side from x 72 in steps of 8, so three letters start at 72, 80
// and 88. A "\n" string becomes an annotation, written as a text element without font or box.
LTItem line_of(std::vector<std::string> texts) { return TextLineType(hline(chars(texts))); }

const std::string kLineOpen = "<textline bbox=\"72.000,700.000,200.000,712.000\">\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, XmlItems,
    ::testing::Values(
        XmlCase{"escaped_font_and_text",
                [] {
                  return LTItem(ch("<", {72, 700, 80, 712}, "A&B"));
                },
                false, "<text font=\"A&amp;B\" bbox=\"72.000,700.000,80.000,712.000\" size=\"12.000\">&lt;</text>\n"},
        XmlCase{"newline_anno", [] { return LTItem(LTAnno::new_("\n")); }, false, "<text>\n</text>\n"},
        XmlCase{"strip_control",
                [] {
                  // The literal is split because a hex escape takes in every hex digit after it:
                  // "\x01A" would be the single byte 0x1A. Tab and carriage return are kept, since
                  // XML allows them.
                  return LTItem(
                      ch("\x01"
                         "A\t\r"));
                },
                true, text_tag("A\t\r")},
        // Without stripping a forbidden character becomes U+FFFD: the raw
        // byte would make the document unreadable.
        XmlCase{"replace_control",
                [] {
                  return LTItem(
                      ch("\x01"
                         "A\x0c"));
                },
                false,
                text_tag("\xEF\xBF\xBD"
                         "A\xEF\xBF\xBD")},
        XmlCase{"strip_nonchar", [] { return LTItem(ch("a\xEF\xBF\xBE\xEF\xBF\xBF")); }, true, text_tag("a")},
        XmlCase{"replace_nonchar", [] { return LTItem(ch("\xEF\xBF\xBE")); }, false, text_tag("\xEF\xBF\xBD")},
        XmlCase{"invalid_utf8",
                [] {
                  // Stripping is on, yet both bad bytes become U+FFFD: it removes forbidden
                  // characters, not broken encoding. 0xFF cannot occur in UTF-8, and 0xC3 opens a
                  // two-byte sequence that the end of the string cuts off.
                  return LTItem(
                      ch("a\xFF"
                         "b\xC3"));
                },
                true,
                text_tag("a\xEF\xBF\xBD"
                         "b\xEF\xBF\xBD")},
        XmlCase{
            "font_name_sanitised",
            [] {
              return LTItem(ch("x", {72, 700, 80, 712}, "A\x01\"B"));
            },
            false,
            "<text font=\"A\xEF\xBF\xBD&quot;B\" bbox=\"72.000,700.000,80.000,712.000\" size=\"12.000\">x</text>\n"},
        XmlCase{"presentation_form_nfkc", [] { return LTItem(ch("\xEF\xBB\xBB")); }, false,
                text_tag("\xD9\x84\xD8\xA7")},
        XmlCase{"line_width_truncates",
                [] {
                  return LTItem(LTLine::new_(0.5, {1, 2}, {3, 4}, true, false, false, {}, {}));
                },
                false, "<line linewidth=\"0\" bbox=\"1.000,2.000,3.000,4.000\" />\n"},
        XmlCase{"rect_negative_width",
                [] {
                  // Cut towards zero: rounding down or to the nearest would give -4.
                  return LTItem(LTRect::new_(-3.7, {0, 0, 10, 5}, true, false, false, {}, {}));
                },
                false, "<rect linewidth=\"-3\" bbox=\"0.000,0.000,10.000,5.000\" />\n"},
        XmlCase{"curve_points",
                [] {
                  return LTItem(LTCurve::new_(1, {{0, 0}, {1.5, 2}}, true, false, false, {}, {}));
                },
                false, "<curve linewidth=\"1\" bbox=\"0.000,0.000,1.500,2.000\" pts=\"0.000,0.000,1.500,2.000\"/>\n"},
        XmlCase{"image_size",
                [] {
                  return LTItem(LTImage::new_("Im0", {0, 0, 10.9, 20.2}, {}, false, 8, {}));
                },
                false, "<image width=\"10\" height=\"20\" />\n"},
        XmlCase{"nan_box_image",
                [] {
                  // A NaN extent is written as 0, and one too large for a 32-bit integer as its
                  // maximum. Converting either one directly is undefined in C++.
                  return LTItem(LTImage::new_("I", {0, 0, kNaN, 1e300}, {}, false, 8, {}));
                },
                false, "<image width=\"0\" height=\"2147483647\" />\n"},
        XmlCase{"figure_name_escaped", [] { return figure("Fm\"><", {}); }, false,
                "<figure name=\"Fm&quot;&gt;&lt;\" bbox=\"0.000,0.000,100.000,100.000\">\n</figure>\n"},
        XmlCase{"nested_page_writes_nothing",
                [] {
                  auto inner = std::make_unique<LTPage>(page(items(LTItem(ch("x")))));
                  return figure("F", items(LTItem(OwnedPtr<LTPage>(std::move(inner)))));
                },
                false, "<figure name=\"F\" bbox=\"0.000,0.000,100.000,100.000\">\n</figure>\n"},
        XmlCase{"rtl_reversed_newline_last",
                [] {
                  // The letters are stored at 72, 80 and 88, and the converter takes that sequence
                  // as logical order. Written in display order they come out from 88 back to 72,
                  // each with its own box, and the newline is not moved to the front.
                  return line_of({"\xD7\x90", "\xD7\x91", "\xD7\x92", "\n"});
                },
                false,
                kLineOpen + text_tag("\xD7\x92", 88) + text_tag("\xD7\x91", 80) + text_tag("\xD7\x90", 72) +
                    "<text>\n</text>\n</textline>\n"},
        // The repeated letter: first logical occurrence to first visual.
        XmlCase{"rtl_repeated_letter",
                [] {
                  // Stored as alef at 72, alef at 80, bet at 88. A plain reversal would write 88,
                  // 80, 72; matching repeated letters in order gives 88, 72, 80.
                  return line_of({"\xD7\x90", "\xD7\x90", "\xD7\x91"});
                },
                false,
                kLineOpen + text_tag("\xD7\x91", 88) + text_tag("\xD7\x90", 72) + text_tag("\xD7\x90", 80) +
                    "</textline>\n"},
        XmlCase{"rtl_two_char_element_reversed",
                [] {
                  // The two-letter element moves as a unit, and its letters stay in the order
                  // stored.
                  return line_of({"\xD7\x90", "\xD7\x91\xD7\x92"});
                },
                false, kLineOpen + text_tag("\xD7\x91\xD7\x92", 80) + text_tag("\xD7\x90", 72) + "</textline>\n"},
        XmlCase{"only_newlines",
                [] {
                  return line_of({"\n", "\n"});
                },
                false, kLineOpen + "<text>\n</text>\n<text>\n</text>\n</textline>\n"},
        XmlCase{"vertical_box",
                [] {
                  // add() takes the line over, so its bounds are set first. The box then has the
                  // same bounds as its only line, and wmode is written on the box but not on the
                  // line.
                  LTTextBoxVertical b = LTTextBoxVertical::new_();
                  LTTextLineVertical l = LTTextLineVertical::new_(0.1);
                  l.set_bbox({1, 2, 3, 4});
                  b.add(std::move(l));
                  b.index = 7;
                  return LTItem(TextBoxType(std::move(b)));
                },
                false,
                "<textbox id=\"7\" bbox=\"1.000,2.000,3.000,4.000\" wmode=\"vertical\">\n"
                "<textline bbox=\"1.000,2.000,3.000,4.000\">\n</textline>\n</textbox>\n"}),
    [](const auto& info) { return std::string(info.param.what); });

struct RotateCase {
  double rotate;
  const char* out;
};

// Right-to-left letters drawn leftwards (in logical order) are written as
// drawn in a horizontal line; a vertical line reorders them as before.
TEST(XmlConverter, RunsDrawnLeftwardsKeepTheOrderDrawn) {
  const std::string alef = "\xD7\x90";
  const std::string bet = "\xD7\x91";
  const std::string gimel = "\xD7\x92";
  // Built anew for each line, because adding moves the elements out. x falls from 88 to 72 while
  // the letters stay in logical order, unlike in line_of().
  const auto elements = [&] {
    std::vector<TextLineElement> e;
    e.emplace_back(ch(alef, {88, 700, 96, 712}));
    e.emplace_back(ch(bet, {80, 700, 88, 712}));
    e.emplace_back(ch(gimel, {72, 700, 80, 712}));
    e.emplace_back(LTAnno::new_("\n"));
    return e;
  };
  const std::string nl = "<text>\n</text>\n";
  EXPECT_EQ(body_of(TextLineType(hline(elements()))),
            kLineOpen + text_tag(alef, 88) + text_tag(bet, 80) + text_tag(gimel, 72) + nl + "</textline>\n");
  LTTextLineVertical v = LTTextLineVertical::new_(0.1);
  for (auto& e : elements()) v.add_element(std::move(e));
  v.set_bbox({72, 700, 200, 712});
  EXPECT_EQ(body_of(TextLineType(std::move(v))),
            kLineOpen + text_tag(gimel, 72) + text_tag(bet, 80) + text_tag(alef, 88) + nl + "</textline>\n");
}

TEST(XmlConverter, PageNumbersAndGroups) {
  // Rotation is written as a whole number: NaN becomes 0, and values past the 32-bit range stop at
  // its ends.
  const RotateCase cases[] = {{90.0, "90"}, {kNaN, "0"}, {1e12, "2147483647"}, {-1e12, "-2147483648"}};
  for (const auto& c : cases) {
    std::string out = render(page({}, 3, {0, 0, 10, 20}, c.rotate));
    EXPECT_EQ(out,
              std::string("<page id=\"3\" bbox=\"0.000,0.000,10.000,20.000\" rotate=\"") + c.out + "\">\n</page>\n");
  }
  LTPage with_empty = page({});
  // An empty list of groups still writes the layout tags; the pages in the loop above have no list
  // and write none.
  with_empty.container.groups.emplace();
  EXPECT_EQ(render(with_empty), kPageOpen + "<layout>\n</layout>\n</page>\n");

  LTPage grouped = page({});
  LTTextBoxHorizontal b = LTTextBoxHorizontal::new_();
  b.add(hline(chars({"a"}), {1, 1, 2, 2}));
  b.index = 4;
  std::vector<TextGroupElement> inner;
  inner.emplace_back(std::move(b));
  std::vector<TextGroupElement> outer;
  outer.emplace_back(LTTextGroup::new_(std::move(inner), false));
  grouped.container.groups.emplace();
  grouped.container.groups->push_back(LTTextGroup::new_(std::move(outer), false));
  // Inside a group the box is written as an empty tag, without its line. The bounds 1,1,2,2 pass
  // from the line through the box to both groups.
  EXPECT_EQ(render(grouped), kPageOpen +
                                 "<layout>\n<textgroup bbox=\"1.000,1.000,2.000,2.000\">\n"
                                 "<textgroup bbox=\"1.000,1.000,2.000,2.000\">\n"
                                 "<textbox id=\"4\" bbox=\"1.000,1.000,2.000,2.000\" />\n"
                                 "</textgroup>\n</textgroup>\n</layout>\n</page>\n");
}

TEST(XmlConverter, Declaration) {
  // A usable name starts with a letter and goes on with letters, digits, dots, underscores or
  // hyphens. The codecs below that break this lose the encoding attribute, but the declaration is
  // still written.
  const std::pair<const char*, const char*> cases[] = {
      {"", "<?xml version=\"1.0\" ?>\n<pages>\n"},
      {"utf-8", "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<pages>\n"},
      {"ISO_8859-1.x", "<?xml version=\"1.0\" encoding=\"ISO_8859-1.x\" ?>\n<pages>\n"},
      // Not an encoding name: an escape cannot stand in a declaration.
      {"x\" ?><a", "<?xml version=\"1.0\" ?>\n<pages>\n"},
      {"8bit", "<?xml version=\"1.0\" ?>\n<pages>\n"},
  };
  for (const auto& [codec, head] : cases) {
    XMLConverter<MemoryWriter> conv(MemoryWriter(), codec, 1, std::nullopt);
    // No page is rendered, so this also shows that an empty document gets both its head and its
    // closing tag.
    conv.write_footer();
    EXPECT_EQ(conv.writer().take(), std::string(head) + "</pages>\n") << codec;
  }
}

// Figures and groups nested far deeper than any content makes are walked
// without recursion; every element is closed.
TEST(XmlConverter, DeepNesting) {
  LTPage p = page(items(deep_figures(LTItem(ch("z")), 100'000)));
  p.container.groups.emplace();
  p.container.groups->push_back(deep_groups(100'000));
  const std::string out = render(p);
  auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t pos = out.find(what); pos != std::string::npos; pos = out.find(what, pos + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<figure "), 100'000u);
  EXPECT_EQ(count("</figure>"), 100'000u);
  // deep_groups() makes one group more than its argument.
  EXPECT_EQ(count("<textgroup "), 100'001u);
  EXPECT_EQ(count("</textgroup>"), 100'001u);
  EXPECT_NE(out.find(text_tag("z")), std::string::npos);
}

// One write for the head and one per page; a refused write loses that page
// only.
struct CountingWriter {
  // The converter takes the writer by value, so the list lives outside it where the test can read
  // it. It must outlive the converter.
  std::vector<std::string>* writes;
  bool fail_second = false;
  WriteResult write_all(ByteView b) {
    // Recorded before the refusal below, so a refused write counts too.
    writes->emplace_back(as_chars(b));
    if (fail_second && writes->size() == 2) return std::unexpected(WriteError{"full"});
    return {};
  }
  WriteResult flush() { return {}; }
};

TEST(XmlConverter, OneWritePerPage) {
  std::vector<std::string> writes;
  // The head is the first write, so the refused second one is page 1. Rendering goes on, and page
  // 2 is found at index 2.
  XMLConverter<CountingWriter> conv(CountingWriter{&writes, true}, "utf-8", 1, std::nullopt);
  for (int i = 0; i < 3; ++i) conv.render_page(page(items(LTItem(ch("a")), LTItem(ch("b"))), i + 1));
  conv.write_footer();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0], kHead);
  EXPECT_EQ(writes[2].substr(0, 12), "<page id=\"2\"");
  EXPECT_EQ(writes[4], "</pages>\n");
}

}  // namespace
}  // namespace marlven
