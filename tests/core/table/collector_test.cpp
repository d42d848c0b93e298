// Table input from recorded pages (mapping, clipping, figures) and the edge
// probe with its skip decision, on items and documents built here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../document/pdf_builder.hpp"
#include "api/process.hpp"
#include "device/edge_probe.hpp"
#include "device/edge_probe_guess.hpp"
#include "device/table_collector.hpp"
#include "layout/table/collector.hpp"
#include "layout/table/finder.hpp"
#include "layout/table/probe_policy.hpp"

namespace marlven::table {
namespace {

using marlven::testing::open_text;
using marlven::testing::PdfBuilder;
using marlven::testing::stream_body;

// Item coordinates have y growing upwards, while the collected objects measure top and bottom
// downwards. The size of 9 and the upright flag are there to be found again after collection.
ArenaItem char_item(double x0, double y0, double x1, double y1, StrKey text = 1) {
  ArenaChar c;
  c.bbox = Rect{x0, y0, x1, y1};
  c.text = text;
  c.size = 9;
  c.upright = true;
  return c;
}
ArenaItem line_item(double x0, double y0, double x1, double y1) {
  ArenaLine l;
  l.p0 = Point{x0, y0};
  l.p1 = Point{x1, y1};
  return l;
}
ArenaItem rect_item(double x0, double y0, double x1, double y1) {
  ArenaRect r;
  r.bbox = Rect{x0, y0, x1, y1};
  return r;
}
// Takes a view of the caller's items, so the tests keep the inner vectors alive until the
// collection has run.
ArenaItem figure_item(std::span<const ArenaItem> items) {
  ArenaFigure f;
  f.items = items;
  return f;
}

// doctop is the page's offset within the document; the collector adds it to a character's top.
PageGeometry geometry(std::array<double, 4> page_bbox, std::array<double, 4> mediabox, double doctop = 0) {
  return PageGeometry{page_bbox, mediabox, doctop, false};
}

TableObjects collect(const std::vector<ArenaItem>& items, const PageGeometry& g) {
  ArenaPage p;
  p.items = items;
  return collect_table_objects_from_arena(p, g);
}

using Box = std::array<double, 4>;  // x0, top, x1, bottom
Box box_of(const CharObj& c) { return {c.x0, c.top, c.x1, c.bottom}; }
Box box_of(const EdgeObj& e) { return {e.x0, e.top, e.x1, e.bottom}; }

// Top is the media box height minus y1, plus the media box's own lower bound. With the offset box,
// y1 = 30 gives 792 - 30 + 100 = 862; with the letter page, y1 = 800 gives -8, which is kept
// because nothing is clipped there.
TEST(TableCollector, CharacterMappingAndClipping) {
  const Box letter = {0, 0, 612, 792};
  struct Case {
    const char* name;
    Box page_bbox;
    Box mediabox;
    Rect device;
    std::optional<Box> out;  // none: dropped
  };
  // Clipping happens only if the page box differs from the media box by at least 1e-6 on some
  // side: a difference of 5e-7 leaves the character's x0 at -5, one of 1e-6 moves it to 0. A NaN
  // side is replaced by the matching side of the crop.
  const Case cases[] = {
      {"offset media box", {0, 100, 612, 892}, {0, 100, 612, 892}, {10, 20, 15, 30}, Box{10, 862, 15, 872}},
      {"whole page keeps off-page parts", letter, letter, {-5, 780, 5, 800}, Box{-5, -8, 5, 12}},
      {"below 1e-6 counts as equal", {0, 0, 612, 792 + 5e-7}, letter, {-5, 780, 5, 800}, Box{-5, -8, 5, 12}},
      {"smaller page box clips", {0, 0, 300, 792}, letter, {295, 100, 305, 110}, Box{295, 682, 300, 692}},
      {"1e-6 off clips", {0, 1e-6, 612, 792}, letter, {-5, 780, 5, 800}, Box{0, 1e-6, 5, 12}},
      {"wholly outside dropped", {0, 0, 300, 792}, letter, {400, 100, 410, 110}, std::nullopt},
      {"a NaN side takes the crop's", {0, 0, 300, 792}, letter, {NAN, 100, 10, 110}, Box{0, 682, 10, 692}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = collect({char_item(c.device.x0, c.device.y0, c.device.x1, c.device.y1, 7)},
                             geometry(c.page_bbox, c.mediabox, 1000));
    EXPECT_TRUE(out.edges.empty());
    if (!c.out) {
      EXPECT_TRUE(out.chars.empty());
      continue;
    }
    ASSERT_EQ(out.chars.size(), 1u);
    const CharObj& ch = out.chars[0];
    EXPECT_EQ(box_of(ch), *c.out);
    // The document position and the size come from the clipped box. A character from 295 to 305
    // cut at 300 is 5 wide, not 10, and a top of -8 raised to 1e-6 gives 1000.000001 rather than
    // 992.
    EXPECT_EQ(ch.doctop, (*c.out)[1] + 1000);
    EXPECT_EQ(ch.width, (*c.out)[2] - (*c.out)[0]);
    EXPECT_EQ(ch.height, (*c.out)[3] - (*c.out)[1]);
    EXPECT_EQ(ch.text, 7u);
    EXPECT_EQ(ch.size, 9);
    EXPECT_TRUE(ch.upright);
  }
}

TEST(TableCollector, LinesRectsAndCurves) {
  const Box letter = {0, 0, 612, 792};
  const Box cropped = {0, 0, 612, 700};
  struct Case {
    const char* name;
    ArenaItem item;
    Box page_bbox;
    // Expected edges in the order they are produced, with no orientation for a slanted curve
    // segment. A slanted line item differs: it counts as vertical and spans its whole bounding
    // box.
    std::vector<std::pair<Box, std::optional<Orientation>>> out;
  };
  // Four points make three segments, each an edge of its own. The first runs from y 10 to 50 at x
  // = 10, so its top is 792 - 50 = 742 and its bottom 782.
  ArenaCurve curve;
  const Point pts[] = {{10, 10}, {10, 50}, {60, 50}, {70, 80}};
  curve.pts = pts;
  const auto H = Orientation::Horizontal;
  const auto V = Orientation::Vertical;
  // A rectangle gives its top, bottom, left and right edges in that order. A line of zero length
  // survives as a horizontal edge on an uncropped page, but is dropped once a crop applies, even
  // where the point lies inside it.
  const std::vector<Case> cases = {
      {"vertical", line_item(100, 50, 100, 300), letter, {{{100, 492, 100, 742}, V}}},
      {"horizontal", line_item(300, 80, 50, 80), letter, {{{50, 712, 300, 712}, H}}},
      {"slanted is vertical, whole box", line_item(100, 100, 0, 0), letter, {{{0, 692, 100, 792}, V}}},
      {"zero length, no crop", line_item(5, 5, 5, 5), letter, {{{5, 787, 5, 787}, H}}},
      {"zero length, cropped", line_item(5, 5, 5, 5), cropped, {}},
      {"vertical cut by the crop", line_item(100, 50, 100, 300), cropped, {{{100, 492, 100, 700}, V}}},
      {"rect, corners reversed",
       rect_item(60, 80, 10, 20),
       letter,
       {{{10, 712, 60, 712}, H}, {{10, 772, 60, 772}, H}, {{10, 712, 10, 772}, V}, {{60, 712, 60, 772}, V}}},
      {"curve segments",
       curve,
       letter,
       {{{10, 742, 10, 782}, V}, {{10, 742, 60, 742}, H}, {{60, 712, 70, 742}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = collect({c.item}, geometry(c.page_bbox, letter));
    ASSERT_EQ(out.edges.size(), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      const EdgeObj& e = out.edges[i];
      EXPECT_EQ(box_of(e), c.out[i].first) << i;
      EXPECT_EQ(e.orientation, c.out[i].second) << i;
      EXPECT_EQ(e.width, e.x1 - e.x0);
      EXPECT_EQ(e.height, e.bottom - e.top);
    }
    if (!out.edges.empty()) {
      // The kind of the source item decides the edge's object type. An item whose edges were all
      // dropped has no first edge to look at.
      const auto type = std::holds_alternative<ArenaLine>(c.item)   ? edge_type::kLine
                        : std::holds_alternative<ArenaRect>(c.item) ? edge_type::kRectEdge
                                                                    : edge_type::kCurveEdge;
      EXPECT_EQ(out.edges[0].object_type, type);
    }
  }
  // A reversed rectangle gives the same edges as the normalised one.
  const auto a = collect({rect_item(60, 80, 10, 20)}, geometry(letter, letter));
  const auto b = collect({rect_item(10, 20, 60, 80)}, geometry(letter, letter));
  ASSERT_EQ(a.edges.size(), b.edges.size());
  for (std::size_t i = 0; i < a.edges.size(); ++i) EXPECT_EQ(a.edges[i].key(), b.edges[i].key());
}

// A figure's items stand in its place, depth first; images give nothing;
// nesting far deeper than any call stack is walked without recursion.
TEST(TableCollector, FiguresInPlaceAndDeepNesting) {
  const Box letter = {0, 0, 612, 792};
  ArenaImage image;
  const std::vector<ArenaItem> inner = {line_item(2, 0, 2, 10), image};
  // The x positions 1, 2 and 3 encode the expected order: the line inside the figure must come out
  // between its two neighbours. The image adds neither an edge nor a character.
  const std::vector<ArenaItem> items = {line_item(1, 0, 1, 10), figure_item(inner), line_item(3, 0, 3, 10),
                                        char_item(0, 0, 1, 1)};
  const auto out = collect(items, geometry(letter, letter));
  ASSERT_EQ(out.edges.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out.edges[i].x0, i + 1.0);
  EXPECT_EQ(out.chars.size(), 1u);

  const std::size_t depth = 100000;
  std::vector<std::vector<ArenaItem>> levels(depth);
  levels[depth - 1] = {char_item(0, 0, 1, 1)};
  // Built from the inside out, because each level's figure views the level below it, which must be
  // filled first. The outer vector has its full size from the start, so those views stay valid.
  for (std::size_t i = depth - 1; i-- > 0;) levels[i] = {figure_item(levels[i + 1]), line_item(0, 0, 0, 1)};
  const auto deep = collect(levels[0], geometry(letter, letter));
  EXPECT_EQ(deep.chars.size(), 1u);
  // Each level but the innermost adds one line, so 100000 levels give 99999 edges. The single
  // character sits at the very bottom and proves that the walk got there.
  EXPECT_EQ(deep.edges.size(), depth - 1);
}

// ---------------------------------------------------------------- documents

std::string content_pdf(const std::string& content, const std::string& resources = "",
                        const std::string& extra_obj = "") {
  // Builds a one-page letter-size document with the given content stream and Helvetica as /F1. The
  // resources text is pasted into the page's resource dictionary, and may refer to the extra
  // object as 6 0 R.
  PdfBuilder b;
  b.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.obj(3,
        "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /MediaBox [0 0 612 792] /Resources << "
        "/Font << /F1 5 0 R >> " +
            resources + " >> >>");
  b.obj(4, stream_body("", content));
  b.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  if (!extra_obj.empty()) b.obj(6, extra_obj);
  return b.finish();
}

bool probe(const std::string& pdf) {
  auto doc = open_text(pdf);
  EXPECT_TRUE(doc);
  // ASSERT_TRUE needs a void function, so failures here are recorded with EXPECT_TRUE and the
  // function returns early before using an empty result.
  if (!doc) return false;
  auto page = PDFPage::get_page_by_index(**doc, 0);
  EXPECT_TRUE(page);
  return page && page_has_edges(*page, **doc, true);
}

// What the table collector's recording says of the same page, and the
// guess from the content bytes alone.
struct RecordedAnswers {
  bool drew_edges = false;
  bool guess = false;
};

RecordedAnswers record(const std::string& pdf) {
  auto doc = open_text(pdf);
  EXPECT_TRUE(doc);
  if (!doc) return {};
  auto page = PDFPage::get_page_by_index(**doc, 0);
  EXPECT_TRUE(page);
  if (!page) return {};
  // Declared before the collector that is built on it, so it is destroyed after it.
  PageArena arena;
  PDFTableCollector collector(std::nullopt, 1, arena);
  PDFResourceManager rsrcmgr;
  // The page has to be run through the collector before drew_edges() has an answer. The guess
  // below works on the decoded content streams and does not depend on this run.
  EXPECT_TRUE(process_page_arena(*page, collector, rsrcmgr, **doc));
  return {collector.drew_edges(),
          content_suggests_edges(PDFPage::decode_contents(page->attrs, **doc).streams, page->resources, **doc)};
}

// The probe's answer, which the collector's recording must repeat (the
// batch takes it from either), and the guess from the content bytes, which
// only orders the work and may be wrong (a form is guessed to draw).
TEST(TableEdgeProbe, PathsThatCount) {
  const std::string form = stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 m 50 0 l S");
  // A form that paints no path. The content bytes show only that a form is invoked, so this is the
  // one case where the guess says yes and the answer is no.
  const std::string text_form = stream_body("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "BT ET");
  const std::string image = stream_body(
      "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace /DeviceGray",
      "x");
  struct Case {
    const char* name;
    std::string content;
    std::string resources;
    std::string extra;
    bool has_edges;
    bool guess;
  };
  // A path counts when it has at least one segment and is painted. Ending it with n, also after
  // the clip operator W, paints nothing, and moves with a close give no segment. Operator letters
  // inside strings, comments or inline image data must not be read as operators, and an unknown
  // operator or missing XObject must not stop the scan before the line that follows.
  const Case cases[] = {
      {"text only", "BT /F1 12 Tf 72 700 Td (Total) Tj ET", "", "", false, false},
      {"filled re", "10 10 100 50 re f", "", "", true, true},
      {"path ended with n", "10 10 m 100 10 l n 10 10 100 50 re n", "", "", false, false},
      {"clip then text", "10 10 100 50 re W n BT /F1 12 Tf (a) Tj ET", "", "", false, false},
      {"moves and closes only", "10 10 m 20 20 m h S", "", "", false, false},
      {"a curve", "0 0 m 10 10 20 10 30 0 c S", "", "", true, true},
      {"line inside a form", "/Fm1 Do", "/XObject << /Fm1 6 0 R >>", form, true, true},
      {"form without paths", "/Fm1 Do", "/XObject << /Fm1 6 0 R >>", text_form, false, true},
      {"image XObject", "q 10 0 0 10 0 0 cm /Im1 Do Q", "/XObject << /Im1 6 0 R >>", image, false, false},
      {"operators inside strings and comments",
       "BT /F1 12 Tf (0 0 m 9 9 l S \\) l S) Tj <6C2053> Tj ET % 0 0 m 9 9 l S\n", "", "", false, false},
      {"operators inside inline image data", "q BI /W 3 /H 1 /BPC 8 /CS /G ID l S EI Q", "", "", false, false},
      {"unknown operator and missing XObject first", "/Nope Do 1 2 3 Bogus 0 0 m 9 9 l S", "", "", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pdf = content_pdf(c.content, c.resources, c.extra);
    EXPECT_EQ(probe(pdf), c.has_edges);
    const RecordedAnswers recorded = record(pdf);
    EXPECT_EQ(recorded.drew_edges, c.has_edges);
    EXPECT_EQ(recorded.guess, c.guess);
  }
}

TEST(TableEdgeProbe, SkipDecision) {
  // NearlyText is "text " with a trailing space. Strategy names are compared exactly, so it does
  // not count as the text strategy.
  enum Variant { Lines, TextV, TextH, ExplicitV, ExplicitH, NearlyText };
  auto settings = [](TableProbePolicy p, Variant v) {
    TableSettings s;
    s.probe_policy = p;
    if (v == TextV) s.vertical_strategy = "text";
    if (v == TextH) s.horizontal_strategy = "text";
    if (v == NearlyText) s.vertical_strategy = "text ";
    if (v == ExplicitV) s.explicit_vertical_lines = {100.0};
    if (v == ExplicitH) s.explicit_horizontal_lines = {BBox{0, 0, 10, 10}};
    return s;
  };
  using P = TableProbePolicy;
  struct Case {
    P policy;
    Variant variant;
    bool skip_without_edges;
  };
  // Auto skips a page without edges unless a text strategy or explicit lines could still form a
  // table. Always skips it whatever the settings, and Never does not skip it.
  const Case cases[] = {
      {P::Auto, Lines, true},      {P::Auto, TextV, false},     {P::Auto, TextH, false},  {P::Auto, NearlyText, true},
      {P::Auto, ExplicitV, false}, {P::Auto, ExplicitH, false}, {P::Always, TextV, true}, {P::Always, ExplicitV, true},
      {P::Always, Lines, true},    {P::Never, Lines, false},    {P::Never, TextH, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.policy) << "/" << int(c.variant));
    const TableSettings s = settings(c.policy, c.variant);
    EXPECT_EQ(should_skip_tables(s, false), c.skip_without_edges);
    // Once a page has edges, no policy skips it.
    EXPECT_FALSE(should_skip_tables(s, true));
  }
  EXPECT_TRUE(uses_text_strategy(settings(P::Auto, TextH)));
  EXPECT_FALSE(uses_text_strategy(settings(P::Auto, NearlyText)));
}

// A recorded page end to end: the collector's output, with the page arena
// as the text look-up, through the finder.
struct Recorded {
  PDFDocument::Ptr doc;
  // Comes before the collector, which is built on it: members are destroyed in reverse order, so
  // the arena outlives the collector.
  PageArena arena;
  std::optional<PDFTableCollector> collector;
  ArenaPage page;
};

void record(const std::string& pdf, Recorded& r) {
  auto doc = open_text(pdf);
  ASSERT_TRUE(doc);
  r.doc = *doc;
  auto page = PDFPage::get_page_by_index(*r.doc, 0);
  ASSERT_TRUE(page);
  // Constructed in place on the arena of the same object, which is why the caller passes in a
  // Recorded to be filled.
  r.collector.emplace(std::nullopt, 1, r.arena);
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
  auto recorded = process_page_arena(*page, *r.collector, rsrcmgr, *r.doc);
  ASSERT_TRUE(recorded);
  r.page = *recorded;
}

// The geometry matches the media box that content_pdf writes, so nothing is clipped. Characters
// carry text keys rather than strings, and the collector's look-up turns them back into text for
// the cells.
PageTables tables_of(Recorded& r, const TableSettings& s) {
  const PageGeometry g = geometry({0, 0, 612, 792}, {0, 0, 612, 792});
  auto objects = collect_table_objects_from_arena(r.page, g);
  return extract_tables_from_objects(std::move(objects.chars), std::move(objects.edges), g, s,
                                     ArenaLookup::of(r.collector->lookup()));
}

TEST(TableCollector, RecordedPageToTables) {
  // Two ruled cells drawn with re and stroked, a word in each.
  Recorded ruled;
  record(content_pdf("100 600 100 50 re 200 600 100 50 re S "
                     "BT /F1 10 Tf 110 620 Td (Left) Tj 100 0 Td (Right) Tj ET"),
         ruled);
  // One table with one row of two cells. The rectangles span y 600 to 650, and the second Td moves
  // the text 100 to the right, from x 110 to 210, into the second cell.
  EXPECT_EQ(tables_of(ruled, TableSettings{}), (PageTables{{{"Left", "Right"}}}));

  // Text only: the probe finds no edges; with explicit lines the page is
  // still extracted under Auto, and the lines make the table.
  const std::string text_only = content_pdf("BT /F1 10 Tf 110 620 Td (Left) Tj 100 0 Td (Right) Tj ET");
  EXPECT_FALSE(probe(text_only));
  TableSettings s;
  // The same grid as the drawn one, in top-down coordinates: 792 - 650 = 142 and 792 - 600 = 192.
  // The result must therefore equal that of the ruled page.
  s.explicit_vertical_lines = {100.0, 200.0, 300.0};
  s.explicit_horizontal_lines = {142.0, 192.0};
  EXPECT_FALSE(should_skip_tables(s, false));
  Recorded text;
  record(text_only, text);
  EXPECT_EQ(tables_of(text, s), (PageTables{{{"Left", "Right"}}}));
}

}  // namespace
}  // namespace marlven::table
