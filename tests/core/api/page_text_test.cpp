// The text path that analyses a page's characters where they were built
// (write_page_text) writes what the converter writes for the analysed page
// (process_page, analyze_items, receive_layout): generated pages with
// figures, vertical text, white-space lines and many boxes, and the corpus,
// under the layout parameters that take different routes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/page_text.hpp"
#include "api/process.hpp"
#include "converter/text.hpp"
#include "converter/text_page.hpp"
#include "document/pdf_builder.hpp"
#include "layout/analysis/pipeline.hpp"
#include "model/limits.hpp"

namespace marlven {
namespace {

using testing::PdfBuilder;
using testing::stream_body;

// What one route gives for one page. The tests compare both fields, so a route that writes the
// right text but loses or adds a notice still fails.
struct PageText {
  std::string text;
  PageNotices notices;
};

// The reference route: builds the whole page, analyses it in place, then has the converter write
// it. With `converter_params` false only the converter goes without parameters; analyze_items
// still gets `laparams`, so the analysis itself is the same.
PageText old_path(const PDFPage& page, const PDFDocument& doc, const LAParams& laparams, bool showpageno,
                  std::size_t page_limit = kMaxPageBytes, bool converter_params = true) {
  PageArena arena;
  arena.set_page_limit(page_limit);
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
  // new_path passes the same 7 to write_page_text. The two numbers have to agree, or texts with
  // `showpageno` set could differ for no reason of the routes.
  PDFPageAggregator aggregator(std::nullopt, 7, arena);
  auto lt = process_page(page, aggregator, rsrcmgr, doc);
  EXPECT_TRUE(lt.has_value());
  // EXPECT_TRUE records a failure but goes on, so this return is what keeps `*lt` below from being
  // read without a value.
  if (!lt) return {};
  analyze_items(*lt, laparams);
  // Copied here because the page is moved into receive_layout below; after that its notices could
  // no longer be relied on.
  PageNotices notices = lt->notices;
  TextConverter<MemoryWriter> converter(MemoryWriter(), "utf-8", 1,
                                        converter_params ? std::optional(laparams) : std::nullopt, showpageno);
  converter.receive_layout(std::move(*lt));
  return {converter.writer().take(), std::move(notices)};
}

// The route under test: write_page_text takes the page straight to the converter's text, with no
// layout page visible here. Parameters and limits mirror old_path, so any difference in the result
// comes from the route.
PageText new_path(const PDFPage& page, const PDFDocument& doc, const LAParams& laparams, bool showpageno,
                  std::size_t page_limit = kMaxPageBytes, bool converter_params = true) {
  PageArena arena;
  arena.set_page_limit(page_limit);
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
  TextConverter<MemoryWriter> converter(MemoryWriter(), "utf-8", 1,
                                        converter_params ? std::optional(laparams) : std::nullopt, showpageno);
  converter.write_text("before|");  // appended to, not replaced
  auto notices = write_page_text(page, 7, doc, rsrcmgr, arena, laparams, converter);
  EXPECT_TRUE(notices.has_value());
  if (!notices) return {};
  // take() empties the writer into one string that still holds the marker. The marker is checked
  // and then cut off, so the result compares directly with old_path's.
  std::string text = converter.writer().take();
  EXPECT_TRUE(text.starts_with("before|"));
  // 7 is the length of "before|": for "before|Page" substr(7) gives "Page". Change the marker and
  // this number together.
  return {text.substr(7), std::move(*notices)};
}

// write_page_text's route with the text-only flag as given, and the item
// limit as given: what the flag may not change.
PageText split_path(const PDFPage& page, const PDFDocument& doc, const LAParams& laparams, bool text_only,
                    std::size_t page_limit = kMaxPageBytes, std::size_t item_limit = kMaxPageItems) {
  PageArena arena;
  arena.set_page_limit(page_limit);
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
  // Declared before the aggregator, which is given a pointer to `layout.chars`: locals are
  // destroyed in reverse order, so the store outlives its user. It is also read again by
  // write_split_page_text after the page is built.
  LayoutArena layout;
  PDFPageAggregator aggregator(std::nullopt, 7, arena);
  aggregator.set_char_store(&layout.chars);
  // Both settings have to be in place before process_page runs, as that call builds the items they
  // govern.
  aggregator.analyzer().set_text_only(text_only);
  aggregator.analyzer().set_item_limit(item_limit);
  auto lt = process_page(page, aggregator, rsrcmgr, doc);
  EXPECT_TRUE(lt.has_value());
  if (!lt) return {};
  TextConverter<MemoryWriter> converter(MemoryWriter(), "utf-8", 1, laparams, false);
  // Takes the page by reference together with the store its characters went to. The notices are
  // moved out only after this call, so any it adds to the page are returned too.
  write_split_page_text(converter, *lt, layout, laparams);
  return {converter.writer().take(), std::move(lt->notices)};
}

// One set of layout parameters. `what` becomes part of the test's name, so it has to be unique in
// kParams and made of letters, digits and underscores only.
struct ParamCase {
  const char* what;
  LAParams laparams;
};

// Starts from a default LAParams and sets six fields; the margins have default arguments, so a
// case names them only when it is about them. A `boxes_flow` of nullopt is a setting of its own,
// not a request for the default.
LAParams params(std::optional<double> boxes_flow, bool detect_vertical, bool all_texts, double char_margin = 2.0,
                double line_margin = 0.5, double word_margin = 0.1) {
  LAParams p;
  p.boxes_flow = boxes_flow;
  p.detect_vertical = detect_vertical;
  p.all_texts = all_texts;
  p.char_margin = char_margin;
  p.line_margin = line_margin;
  p.word_margin = word_margin;
  return p;
}

// Adding an entry here adds a run of every PageTextTest test, the corpus one included, so each
// costs a full pass over those files.
const ParamCase kParams[] = {
    {"default", LAParams{}},
    {"flow_none", params(std::nullopt, false, false)},
    {"all_texts", params(0.5, false, true)},
    {"vertical", params(0.5, true, false)},
    {"vertical_flow_none_all_texts", params(std::nullopt, true, true)},
    {"vertical_flow_minus_one_all_texts", params(-1.0, true, true)},
    {"narrow_margins", params(0.5, false, false, 0.3, 0.05, 0.5)},
};

// Characters at (x, y), one Tj each.
std::string placed(const std::vector<std::tuple<int, int, std::string>>& chars, int size = 12) {
  // The font is set once and holds for every string up to ET.
  std::string c = "BT /F1 " + std::to_string(size) + " Tf ";
  // Tm sets the text matrix outright, so each string stands at its own (x, y) wherever the one
  // before ended. Strings go in unescaped and so must hold no parentheses or backslashes.
  for (const auto& [x, y, s] : chars)
    c += "1 0 0 1 " + std::to_string(x) + " " + std::to_string(y) + " Tm (" + s + ") Tj ";
  // The space at the end lets callers append further operators directly.
  return c + "ET ";
}

// A column of single letters, 14 units apart downwards from (x, y).
std::string column(int x, int y, const std::string& letters) {
  std::vector<std::tuple<int, int, std::string>> chars;
  // column(100, 500, "AB") puts A at (100, 500) and B at (100, 486). The index is cast to int
  // before the product, as unsigned arithmetic would wrap when negated.
  for (std::size_t i = 0; i < letters.size(); ++i)
    chars.emplace_back(x, y - 14 * static_cast<int>(i), letters.substr(i, 1));
  return placed(chars);
}

std::string scattered_words(int n) {
  std::vector<std::tuple<int, int, std::string>> chars;
  // A fixed seed gives the same page on every run, so a failure can be repeated. The arithmetic is
  // unsigned because its overflow wraps by definition, where signed overflow would be undefined.
  unsigned s = 12345;
  for (int i = 0; i < n; ++i) {
    s = s * 1103515245u + 12345u;
    // The shift drops the low bits, which repeat with short periods in a generator of this form. x
    // falls in 20 to 539 and y below in 40 to 739, so every word starts inside the 612 by 792
    // page.
    const int x = 20 + static_cast<int>((s >> 8) % 520);
    s = s * 1103515245u + 12345u;
    const int y = 40 + static_cast<int>((s >> 8) % 700);
    // Each word is different, so two boxes written in the wrong order change the text.
    chars.emplace_back(x, y, "w" + std::to_string(i));
  }
  return placed(chars, 9);
}

// Pages that take every route of the analysis and of the writer: two
// columns with a white-space line, a rectangle and a figure (with text and
// a nested figure) between them; vertical columns beside horizontal text;
// a page whose text is all inside figures; a page without text; many
// scattered boxes; glyphs of two code points, in left-to-right and in
// right-to-left text.
std::string fixture_pdf() {
  // A page's place in this list is its index in FixtureExercisesItsRoutes, so new pages belong at
  // the end. On the last page "And the Ale" reads as "find the file", because F2 maps A to "fi".
  const std::vector<std::string> contents = {
      placed({{60, 700, "Left column first"},
              {60, 686, "left column second"},
              {330, 700, "Right column top"},
              {330, 686, "right column next"}}) +
          "10 10 50 50 re f /X0 Do " + placed({{400, 100, "   "}, {60, 400, "after the figure"}}),
      column(500, 700, "VERTICAL") + column(480, 700, "TEXTS") + placed({{60, 700, "horizontal line"}}) +
          column(100, 500, "AB") + "/X0 Do",
      "/X0 Do /X1 Do",
      "0 0 100 100 re S 10 10 m 200 200 l S",
      scattered_words(80),
      "BT /F2 12 Tf 72 700 Td (And the Ale) Tj 0 -40 Td (BC x CB) Tj 0 -40 Td (A) Tj ET",
  };
  PdfBuilder b;
  std::string kids;
  // Page i is object 10 + 2i and its content the object after it: six pages take 10, 12, up to 20,
  // with contents 11 to 21. Lower numbers are left for the catalog, the fonts and the forms.
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(10 + 2 * i) + " 0 R ";
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  b.obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // F2 maps A to "fi", B to alef and C to bet gimel.
  b.obj(6, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 7 0 R >>");
  b.obj(7, stream_body("",
                       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /T def "
                       "1 begincodespacerange <00> <FF> endcodespacerange 3 beginbfchar <41> <00660069> "
                       "<42> <05D0> <43> <05D105D2> endbfchar endcmap CMapName currentdict /CMap "
                       "defineresource pop end end"));
  const std::string res = "/Resources << /Font << /F1 3 0 R /F2 6 0 R >> /XObject << /X0 4 0 R /X1 5 0 R >> >> ";
  const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792] ";
  // X0 draws X1 itself, which makes the nested figure. A page that runs both "/X0 Do" and "/X1 Do"
  // therefore shows X1 twice, once inside X0 and once on its own.
  b.obj(4, stream_body(form + "/Resources << /Font << /F1 3 0 R >> /XObject << /X1 5 0 R >> >>",
                       placed({{200, 300, "figure text one"}, {200, 286, "figure text two"}, {420, 300, "aside"}}) +
                           column(560, 300, "FIG") + "/X1 Do"));
  // The matrix moves the form down by 100, so text placed at y 250 lands at 150. A route that
  // ignored the form's matrix would place it elsewhere.
  b.obj(5, stream_body(form + "/Matrix [1 0 0 1 0 -100] /Resources << /Font << /F1 3 0 R >> >>",
                       placed({{250, 250, "nested figure"}, {250, 236, "   "}})));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::uint32_t id = static_cast<std::uint32_t>(10 + 2 * i);
    b.obj(id, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + res + "/Contents " + std::to_string(id + 1) +
                  " 0 R >>");
    b.obj(id + 1, stream_body("", contents[i]));
  }
  return b.finish();
}

PDFDocument::Ptr open(const std::string& pdf) {
  auto doc = PDFDocument::new_with_cache(as_bytes(pdf), "", kDefaultObjectCacheCapacity);
  EXPECT_TRUE(doc.has_value());
  return std::move(*doc);
}

// Every page of `doc` (up to `max_pages`) the same both ways; without
// `converter_params` the converter writes figures' characters one by one.
void expect_same_paths(const PDFDocument& doc, const LAParams& laparams, bool showpageno, std::size_t max_pages,
                       const std::string& what, bool converter_params = true) {
  for (std::size_t i = 0; i < max_pages; ++i) {
    auto page = PDFPage::get_page_by_index(doc, i);
    // The first index without a page ends the loop, so `max_pages` may be larger than the
    // document: 100 covers all six fixture pages.
    if (!page) break;
    const PageText want = old_path(*page, doc, laparams, showpageno, kMaxPageBytes, converter_params);
    const PageText got = new_path(*page, doc, laparams, showpageno, kMaxPageBytes, converter_params);
    // A failed ASSERT leaves only this function, not the test that called it; the caller goes on
    // with its next document or setting. `what` and the index tell which comparison failed.
    ASSERT_EQ(got.text, want.text) << what << " page " << i;
    ASSERT_EQ(got.notices, want.notices) << what << " page " << i;
  }
}

// Holds no state; it exists to carry the ParamCase that GetParam() returns.
class PageTextTest : public ::testing::TestWithParam<ParamCase> {};

TEST_P(PageTextTest, GeneratedPagesSameAsAnalysedPage) {
  const auto doc = open(fixture_pdf());
  expect_same_paths(*doc, GetParam().laparams, false, 100, "fixture");
  // One page is enough here, since the other runs already compare the rest of the fixture.
  expect_same_paths(*doc, GetParam().laparams, true, 1, "fixture with page numbers");
  expect_same_paths(*doc, GetParam().laparams, false, 100, "fixture, converter without parameters", false);
}

// The fixture does reach the routes it is for: vertical lines, figure
// text analysed in place, white-space lines after the other items.
TEST(PageText, FixtureExercisesItsRoutes) {
  const auto doc = open(fixture_pdf());
  // Looks at new_path alone: GeneratedPagesSameAsAnalysedPage ties it to old_path, so what is
  // found here holds for both.
  const auto text_of = [&](std::size_t index, const LAParams& p) {
    auto page = PDFPage::get_page_by_index(*doc, index);
    EXPECT_TRUE(page.has_value());
    return page ? new_path(*page, *doc, p, false).text : std::string();
  };
  LAParams vertical;
  vertical.detect_vertical = true;
  // The column comes out as a single line only with `detect_vertical`; the next check shows that
  // the default parameters do not give it, so the setting really changes the route.
  EXPECT_NE(text_of(1, vertical).find("V E R T I C A L\n"), std::string::npos);
  EXPECT_EQ(text_of(1, LAParams{}).find("V E R T I C A L\n"), std::string::npos);
  // This page has no text outside its forms, so these lines can only come from X0, and the line
  // breaks show that its characters were grouped into lines.
  EXPECT_NE(text_of(2, LAParams{}).find("figure text one\nfigure text two\n"), std::string::npos);
  const std::string first = text_of(0, LAParams{});
  // The content draws X0 before "after the figure", yet the page's own text is written first: the
  // output follows the layout, not the drawing order.
  EXPECT_LT(first.find("after the figure"), first.find("figure text one"));
  // The three spaces are the string placed at (400, 100). They form a line of their own, written
  // after the figures and just before the form feed that ends the page.
  EXPECT_TRUE(first.ends_with("   \n\f")) << first;
  // Glyphs of two code points, left to right and right to left.
  EXPECT_NE(text_of(5, LAParams{}).find("find the file"), std::string::npos);
  // C stands for bet then gimel. The two have to keep that order inside their glyph even where the
  // run around them is turned for right-to-left text.
  EXPECT_NE(text_of(5, LAParams{}).find("\u05D1\u05D2"), std::string::npos);
  // Lines and a rectangle give no text, but the page is still ended by its form feed.
  EXPECT_EQ(text_of(3, LAParams{}), "\f");
}

// A page cut by its byte bound, while recorded or while laid out, is cut
// at the same item with the same notice.
TEST(PageText, PageCutByItsByteBoundSameAsAnalysedPage) {
  std::string content = "BT /F1 10 Tf ";
  for (int line = 0; line < 60; ++line) {
    // Lines alternate between x 40 and x 340, and y goes from 760 down to 52, so all sixty are on
    // the page and form two columns for the analysis to sort out.
    content += "1 0 0 1 " + std::to_string(40 + (line % 2) * 300) + " " + std::to_string(760 - 12 * line) +
               " Tm (line " + std::to_string(line) + " of the page with its words) Tj ";
  }
  content += "ET 10 10 50 50 re f";
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
        "/Contents 4 0 R >>");
  b.obj(4, stream_body("", content));
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const auto doc = open(b.finish());
  auto page = PDFPage::get_page_by_index(*doc, 0);
  ASSERT_TRUE(page.has_value());
  std::size_t cut = 0;
  std::set<std::size_t> lengths;
  // The limit grows by a quarter each time: 1024, 1280, 1600 and on to at most 16 MiB, about forty
  // values. Growing by a ratio samples small and large bounds equally densely, so cuts fall in
  // different stages.
  for (std::size_t limit = std::size_t{1} << 10; limit <= (std::size_t{1} << 24); limit += limit / 4) {
    const PageText want = old_path(*page, *doc, LAParams{}, false, limit);
    const PageText got = new_path(*page, *doc, LAParams{}, false, limit);
    ASSERT_EQ(got.text, want.text) << limit;
    ASSERT_EQ(got.notices, want.notices) << limit;
    cut += want.notices.empty() ? 0 : 1;
    lengths.insert(want.text.size());
  }
  // Without these two checks the test would still pass if no limit ever cut the page, having
  // compared only whole pages.
  EXPECT_GT(cut, 2u);
  EXPECT_GT(lengths.size(), 3u);  // cut at several places, and whole
}

// Text between thousands of stroked lines, rectangles, dashed curves and
// images: with and without the text-only flag the same text and notices
// whether the page fits, is cut by its byte bound while recorded or while
// laid out, or is cut by its item limit.
TEST(PageText, TextOnlyCutsWhereGraphicsAreBuilt) {
  // This text comes before the drawing and "more text" after it, so which of them survives tells
  // how far a cut page got.
  std::string content = "BT /F1 10 Tf 1 0 0 1 40 760 Tm (first text of the page) Tj ET ";
  for (int i = 0; i < 3000; ++i) {
    // 37 has no factor in common with 500, nor 53 with 650, so positions repeat only after 6500
    // steps and the 3000 drawings all start at different points. x stays in 40 to 539 and y in 60
    // to 709.
    const int x = 40 + (i * 37) % 500;
    const int y = 60 + (i * 53) % 650;
    // Set outside any q and Q, so the dash pattern holds for everything stroked from here to the
    // end of the page.
    if (i == 1500) content += "[3 1] 0 d ";
    // Six images, at i = 250, 750 and on to 2750. q and Q keep the scaling by cm to the image;
    // without them it would add up and throw later drawings off the page.
    if (i % 500 == 250) content += "q 20 0 0 20 " + std::to_string(x) + " " + std::to_string(y) + " cm /Im1 Do Q ";
    // Of the 3000 steps 31 draw a rectangle, 33 a curve and the other 2936 a plain line. i = 0
    // divides by both numbers and is taken here.
    if (i % 97 == 0) {
      content += std::to_string(x) + " " + std::to_string(y) + " 8 6 re S ";
    } else if (i % 89 == 0) {
      content += std::to_string(x) + " " + std::to_string(y) + " m 1 2 3 4 5 6 c 7 8 l S ";
    } else {
      content += std::to_string(x) + " " + std::to_string(y) + " m " + std::to_string(x + 5) + " " +
                 std::to_string(y + 3) + " l S ";
    }
  }
  content += "BT /F1 10 Tf 1 0 0 1 40 40 Tm (more text after the drawing) Tj ET";
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> "
        "/XObject << /Im1 6 0 R >> >> /Contents 4 0 R >>");
  b.obj(4, stream_body("", content));
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Two pixels of eight bits make two bytes, the length of the data given. Both hold index 1, the
  // second palette entry.
  b.obj(6, stream_body("/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 "
                       "<000000FFFFFF>] /BitsPerComponent 8",
                       std::string(2, '\x01')));
  const auto doc = open(b.finish());
  auto page = PDFPage::get_page_by_index(*doc, 0);
  ASSERT_TRUE(page.has_value());

  // Collects which kinds of cut the limits below produced, so the checks at the end can prove that
  // the sweep reached each of them.
  std::set<std::string> outcomes;
  const auto check = [&](std::size_t page_limit, std::size_t item_limit) {
    // The run that builds the graphics sets what is expected; the text-only run has to match it,
    // even in where the page is cut.
    const PageText built = split_path(*page, *doc, LAParams{}, false, page_limit, item_limit);
    const PageText text = split_path(*page, *doc, LAParams{}, true, page_limit, item_limit);
    ASSERT_EQ(text.text, built.text) << page_limit << " " << item_limit;
    ASSERT_EQ(text.notices, built.notices) << page_limit << " " << item_limit;
    const bool first = built.text.find("first text") != std::string::npos;
    const bool more = built.text.find("more text") != std::string::npos;
    // The empty case is tested first, which makes notices[0] valid in the others. Only the first
    // notice names the kind; the comparison above covers them all.
    std::string kind = built.notices.empty()                            ? "none"
                       : built.notices[0].kind == NoticeKind::PageBytes ? "PageBytes"
                       : built.notices[0].kind == NoticeKind::ItemLimit ? "ItemLimit"
                                                                        : "other";
    outcomes.insert(kind + (first ? " first" : "") + (more ? " more" : ""));
  };
  // Steps of an eighth, finer than in the byte-bound test above, from 64 KiB to at most 32 MiB:
  // about fifty limits. The item limit stays at its normal value, so the byte bound is what
  // varies.
  for (std::size_t limit = std::size_t{1} << 16; limit <= (std::size_t{1} << 25); limit += limit / 8) {
    check(limit, kMaxPageItems);
  }
  // Now the byte bound stays at its normal value and the item limit varies, from a cut at the very
  // first items to limits well above the number of drawings.
  for (std::size_t items : {1, 2, 3, 7, 100, 3001, 6000, 9000, 9100, 9200, 12000, 20000}) {
    check(kMaxPageBytes, items);
  }
  // contains() compares whole strings, so "PageBytes" alone means a page that was cut and has
  // neither text left, not just any outcome starting with that word. A change in what items weigh
  // may call for other limits above.
  EXPECT_TRUE(outcomes.contains("none first more")) << ::testing::PrintToString(outcomes);
  EXPECT_TRUE(outcomes.contains("PageBytes first")) << ::testing::PrintToString(outcomes);
  EXPECT_TRUE(outcomes.contains("PageBytes")) << ::testing::PrintToString(outcomes);
  EXPECT_TRUE(outcomes.contains("ItemLimit first")) << ::testing::PrintToString(outcomes);
}

// Every page of every corpus file: the same text and notices with and
// without the text-only flag.
TEST(PageText, TextOnlySameOnCorpus) {
  const std::filesystem::path root(MARLVEN_CORPUS_DIR);
  std::vector<std::filesystem::path> files;
  // recursive_directory_iterator throws on a directory that does not exist; with this test the
  // list stays empty and the test is skipped.
  if (std::filesystem::is_directory(root)) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      if (e.path().extension() == ".pdf") files.push_back(e.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no corpus";
  // Directory iteration has no set order; sorting makes every run meet the files, and so the first
  // failure, in the same order.
  std::sort(files.begin(), files.end());
  std::size_t pages = 0;
  for (const auto& f : files) {
    auto doc = PDFDocument::open_file(f.string(), "", kDefaultObjectCacheCapacity);
    // Files that do not open are passed over, as there are no pages to compare.
    if (!doc) continue;
    for (std::size_t i = 0;; ++i) {
      auto page = PDFPage::get_page_by_index(**doc, i);
      if (!page) break;
      const PageText built = split_path(*page, **doc, LAParams{}, false);
      const PageText text = split_path(*page, **doc, LAParams{}, true);
      ASSERT_EQ(text.text, built.text) << f.filename() << " page " << i;
      ASSERT_EQ(text.notices, built.notices) << f.filename() << " page " << i;
      ++pages;
    }
  }
  // Guards against a run that compares almost nothing, for instance because most files failed to
  // open.
  EXPECT_GT(pages, 100u);
}

// Repeated for each entry of kParams, so the work is kept down: six named directories without
// their subdirectories, files under 4 MiB, and the first six pages of each.
TEST_P(PageTextTest, CorpusPagesSameAsAnalysedPage) {
  const std::filesystem::path root(MARLVEN_CORPUS_DIR);
  std::vector<std::filesystem::path> files;
  for (const char* sub : {"text", "fonts_layout", "cjk", "images", "tables", "structure"}) {
    if (!std::filesystem::is_directory(root / sub)) continue;
    for (const auto& e : std::filesystem::directory_iterator(root / sub)) {
      // The extension is tested first, so file_size() is asked only for PDF files.
      if (e.path().extension() == ".pdf" && e.file_size() < (std::uintmax_t{4} << 20)) files.push_back(e.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no corpus";
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto doc = PDFDocument::open_file(f.string(), "", kDefaultObjectCacheCapacity);
    if (!doc) continue;
    expect_same_paths(**doc, GetParam().laparams, false, 6, f.filename().string());
  }
}

// Names each run after its `what`, as in ".../flow_none", instead of a bare index, so a failure
// shows which parameters it needs.
INSTANTIATE_TEST_SUITE_P(Params, PageTextTest, ::testing::ValuesIn(kParams),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace marlven
