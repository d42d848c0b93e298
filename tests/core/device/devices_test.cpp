/*
 * Drives the page aggregator, the table collector and the edge probe with hand-made drawing calls
 * and checks what they record. A typical test opens a page on a device backed by a PageArena,
 * draws paths, text or images, ends the page and then takes the result. The aggregator gives an
 * LTPage, laid out if it has layout parameters; the collector gives arena items whose texts and
 * colours are read through a lookup, so the arena has to stay alive and unreset while they are
 * read. The later tests lower the item and byte limits to see where a page is cut and which notice
 * it carries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/edge_probe.hpp"
#include "device/page_aggregator.hpp"
#include "device/table_collector.hpp"
#include "model/limits.hpp"

using namespace marlven;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Given as two corners, (x0, y0) and (x1, y1). The Rect passed to begin_figure is read
// differently, as a corner followed by a width and a height.
constexpr Rect kLetter{0, 0, 612, 792};

// These one-letter builders let the tables below spell a path the way their case names do:
// "mllllh" is one move, four lines and a close.
PathSegment M(double x, double y) { return PathMoveTo{x, y}; }
PathSegment L(double x, double y) { return PathLineTo{x, y}; }
PathSegment C(double a, double b, double c, double d, double e, double f) { return PathCurveTo{a, b, c, d, e, f}; }
PathSegment H() { return PathClose{}; }

// What one recorded item is, in a form a table can state.
std::string describe(const ArenaItem& item) {
  // %g keeps six significant digits, enough for the coordinates used here: 499999 prints in full,
  // while 1000000 would print as 1e+06. A curve shows its number of points instead of their
  // places.
  char buf[256];
  if (const auto* l = std::get_if<ArenaLine>(&item)) {
    std::snprintf(buf, sizeof buf, "line %g,%g %g,%g", l->p0.x, l->p0.y, l->p1.x, l->p1.y);
  } else if (const auto* r = std::get_if<ArenaRect>(&item)) {
    std::snprintf(buf, sizeof buf, "rect %g,%g,%g,%g", r->bbox.x0, r->bbox.y0, r->bbox.x1, r->bbox.y1);
  } else if (const auto* c = std::get_if<ArenaCurve>(&item)) {
    std::snprintf(buf, sizeof buf, "curve %zu", c->pts.size());
  } else {
    // Any other kind shows as its index in the variant, so an unexpected item still gives a
    // readable mismatch.
    std::snprintf(buf, sizeof buf, "kind %zu", item.index());
  }
  return buf;
}

// The recorded top-level items of one page drawn by `draw`.
template <class Draw>
std::vector<std::string> record(Draw&& draw) {
  // The device and arena live only for this call, so the items are turned into strings before
  // returning. draw runs with the page open and must close the figures it opens, or end_page
  // throws. Items inside a figure are not listed, as only the page's own list is walked.
  PageArena arena;
  PDFTableCollector dev(std::nullopt, 1, arena);
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  draw(dev);
  dev.end_page(0);
  std::vector<std::string> out;
  const ArenaPage page = *dev.take_result();
  for (const ArenaItem& it : page.items) out.push_back(describe(it));
  return out;
}

struct PathCase {
  const char* what;
  std::vector<PathSegment> path;
  // One string for each recorded item, in drawing order; an empty list means the path leaves
  // nothing on the page.
  std::vector<std::string> want;
};

class PathClassification : public ::testing::TestWithParam<PathCase> {};

// The drawing flags are the same for the whole table, so the segments alone decide the result. A
// path that does not start with a move records nothing, even if lines or curves follow. A NaN
// corner rules out a rectangle, but the path is still kept as a curve.
TEST_P(PathClassification, RecordsLinesRectsAndCurves) {
  const PathCase& c = GetParam();
  const auto got = record([&](PDFTableCollector& d) { d.paint_path(PDFGraphicState(), true, false, false, c.path); });
  EXPECT_EQ(got, c.want);
}

// Each move starts a new piece, and a move with nothing drawn after it is dropped unless it is the
// whole path. Two points make a line. A closed four-sided piece with sides along the axes makes a
// rectangle, given by its first and third points in drawn order. Sides may be off by 5e-7 but not
// by 1e-6, while a fourth line must return to the start exactly, so 1e-9 is too far. The rest are
// curves; a close adds a point, so one move, three lines and a close count 5.
INSTANTIATE_TEST_SUITE_P(
    Table, PathClassification,
    ::testing::Values(
        PathCase{"mlmlh_two_lines", {M(0, 0), L(1, 1), M(2, 2), L(3, 3), H()}, {"line 0,0 1,1", "line 2,2 3,3"}},
        PathCase{"mml_first_move_dropped", {M(0, 0), M(5, 5), L(6, 6)}, {"line 5,5 6,6"}},
        PathCase{"mlm_trailing_move_dropped", {M(0, 0), L(1, 1), M(9, 9)}, {"line 0,0 1,1"}},
        PathCase{"reversed_rect_corners_kept", {M(0, 100), L(100, 100), L(100, 0), L(0, 0), H()}, {"rect 0,100,100,0"}},
        PathCase{
            "mllllh_back_to_start_is_rect", {M(0, 0), L(0, 10), L(10, 10), L(10, 0), L(0, 0), H()}, {"rect 0,0,10,10"}},
        PathCase{"mllllh_missing_start_by_1e9", {M(0, 0), L(0, 10), L(10, 10), L(10, 0), L(1e-9, 0), H()}, {"curve 6"}},
        PathCase{"skew_5e7_is_rect", {M(0, 0), L(5e-7, 10), L(10, 10), L(10, 0), H()}, {"rect 0,0,10,10"}},
        PathCase{"skew_1e6_is_curve", {M(0, 0), L(1e-6, 10), L(10, 10), L(10, 0), H()}, {"curve 5"}},
        PathCase{"mllll_open_is_curve", {M(0, 0), L(0, 10), L(10, 10), L(10, 0), L(0, 1)}, {"curve 5"}},
        PathCase{"mllll_closed_is_rect", {M(0, 0), L(0, 10), L(10, 10), L(10, 0), L(0, 0)}, {"rect 0,0,10,10"}},
        PathCase{"mlh_is_line", {M(0, 0), L(4, 0), H()}, {"line 0,0 4,0"}},
        PathCase{"curve_segment", {M(0, 0), C(1, 1, 2, 2, 3, 3)}, {"curve 2"}},
        PathCase{"nan_rect_is_curve", {M(kNaN, 0), L(kNaN, 10), L(10, 10), L(10, 0), H()}, {"curve 5"}},
        PathCase{"lone_move_is_one_point_curve", {M(1, 1)}, {"curve 1"}},
        PathCase{"starts_with_line_records_nothing", {L(0, 0), L(1, 1)}, {}},
        PathCase{"starts_with_curve_records_nothing", {C(0, 0, 1, 1, 2, 2)}, {}},
        PathCase{"empty_records_nothing", {}, {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PaintPath, KeepsOriginalPathColoursDashAndCtm) {
  PageArena arena;
  PDFTableCollector dev(std::nullopt, 1, arena);
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  // Maps (x, y) to (2x + 10, 2y), so scaling and shifting both show in the recorded points: (0, 1)
  // becomes (10, 2).
  dev.set_ctm(Matrix{2, 0, 0, 2, 10, 0});
  PDFGraphicState gs;
  gs.linewidth = 3;
  gs.scolor = Color::rgb(1, 0, 0);
  gs.ncolor = Color::pattern_colored("P0");
  gs.dash = DashPattern{{2, 1}, 0.5};
  const std::vector<PathSegment> path{M(0, 0), C(1, 0, 1, 1, 0, 1), H()};
  dev.paint_path(gs, true, true, true, path);
  dev.end_page(0);
  const ArenaPage page = *dev.take_result();
  ASSERT_EQ(page.items.size(), 1u);
  const auto& c = std::get<ArenaCurve>(page.items[0]);
  // The point list has just the end of each segment, and the close repeats the start (10, 0). The
  // two control points of the curve survive only in the original path, checked next.
  EXPECT_EQ(std::vector<Point>(c.pts.begin(), c.pts.end()), (std::vector<Point>{{10, 0}, {10, 2}, {10, 0}}));
  ASSERT_TRUE(c.shape.original_path.has_value());
  const auto& op = *c.shape.original_path;
  ASSERT_EQ(op.size(), 3u);
  EXPECT_EQ(op[1].op, 'c');
  EXPECT_EQ(op[1].npts, 3);
  // The original path is stored after the transform too: the curve's end (0, 1) is kept as (10,
  // 2).
  EXPECT_EQ(op[1].pts[2], (Point{10, 2}));
  EXPECT_EQ(op[2].npts, 0);
  const ArenaLookup& lookup = dev.lookup();
  EXPECT_EQ(
      std::vector<double>(lookup.color(c.shape.stroking_color).begin(), lookup.color(c.shape.stroking_color).end()),
      (std::vector<double>{1, 0, 0}));
  // A coloured pattern has no components of its own, so its colour reads as empty.
  EXPECT_TRUE(lookup.color(c.shape.non_stroking_color).empty());
  ASSERT_TRUE(c.shape.dashing_style.has_value());
  // The matrix doubles lengths, but the dash phase and the line width are kept as set, 0.5 here
  // and 3 below.
  EXPECT_EQ(c.shape.dashing_style->phase, 0.5);
  EXPECT_EQ(c.shape.dashing_style->pattern.size(), 2u);
  EXPECT_TRUE(c.shape.stroke && c.shape.fill && c.shape.evenodd);
  EXPECT_EQ(c.shape.linewidth, 3);
}

// A path of a million segments is scanned without recursion and recorded.
TEST(PaintPath, MillionSegmentPaths) {
  std::vector<PathSegment> path;
  path.reserve(1000001);
  // Each round adds one move and one line, which is a piece of its own. The 1,000,000 segments
  // therefore give 500,000 vertical lines, the last at x 499999.
  for (int i = 0; i < 500000; ++i) {
    path.push_back(M(i, 0));
    path.push_back(L(i, 1));
  }
  const auto got = record([&](PDFTableCollector& d) { d.paint_path(PDFGraphicState(), true, false, false, path); });
  EXPECT_EQ(got.size(), 500000u);
  EXPECT_EQ(got.back(), "line 499999,0 499999,1");
}

// ---------------------------------------------------------------- images

PDFObject N(const char* n) { return PDFObject::name(n); }

// The stream has no data, since the cases compare what the dictionary says and the pixels do not
// matter.
PDFStream image(std::initializer_list<std::pair<const char*, PDFObject>> entries) {
  PdfDict d;
  for (const auto& [k, v] : entries) d.set(k, v);
  return PDFStream(std::move(d), Bytes{});
}

struct ImageCase {
  const char* what;
  PDFStream stream;
  // No value means that the entry is missing or is not an integer. The other members have a
  // default in that case instead.
  std::optional<std::int32_t> width, height;
  bool imagemask;
  std::int32_t bits;
  std::vector<std::string> colorspace;
};

class ImageDictionaries : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageDictionaries, ReadEntriesWithDefaults) {
  const ImageCase& c = GetParam();
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  // An image is recorded only inside a figure, so one is opened around it. The matrix takes the
  // unit square to x 5 to 55 and y 5 to 25, and the image below is expected to have the same
  // bounds as that figure.
  dev.begin_figure("Im0", Rect{0, 0, 1, 1}, Matrix{50, 0, 0, 20, 5, 5});
  dev.render_image("Im0", c.stream);
  dev.end_figure("Im0");
  dev.end_page(0);
  const LTPage& page = dev.get_result();
  ASSERT_EQ(page.container.items.size(), 1u);
  const LTFigure& fig = *std::get<OwnedPtr<LTFigure>>(page.container.items[0]);
  ASSERT_EQ(fig.container.items.size(), 1u);
  const auto& img = std::get<LTImage>(fig.container.items[0]);
  EXPECT_EQ(img.name, "Im0");
  EXPECT_EQ(img.bbox(), (Rect{5, 5, 55, 25}));
  EXPECT_EQ(img.srcsize.first, c.width);
  EXPECT_EQ(img.srcsize.second, c.height);
  EXPECT_EQ(img.imagemask, c.imagemask);
  EXPECT_EQ(img.bits, c.bits);
  EXPECT_EQ(img.colorspace, c.colorspace);
}

// Missing entries give 1 bit, no mask and no colour space. An entry of the wrong type counts as
// missing: real 8.0 for the bits gives 1, and integer 1 for ImageMask gives false. The short key
// is not tried when the long one is present but mistyped, so the BPC of 4 is ignored. Integers
// keep their low 32 bits: 0x100000005 becomes 5 and 0x80000000 the smallest 32-bit value. Of a
// colour space array only the names are kept, so Indexed loses its 255 and its string.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageDictionaries,
    ::testing::Values(
        ImageCase{"empty", image({}), std::nullopt, std::nullopt, false, 1, {}},
        ImageCase{"long_keys",
                  image({{"Width", PDFObject(640)},
                         {"Height", PDFObject(480)},
                         {"BitsPerComponent", PDFObject(8)},
                         {"ColorSpace", N("DeviceRGB")}}),
                  640,
                  480,
                  false,
                  8,
                  {"DeviceRGB"}},
        ImageCase{"abbreviations",
                  image({{"W", PDFObject(3)},
                         {"H", PDFObject(2)},
                         {"BPC", PDFObject(8)},
                         {"IM", PDFObject(true)},
                         {"CS", N("G")}}),
                  3,
                  2,
                  true,
                  8,
                  {"G"}},
        ImageCase{"real_bits_and_size",
                  image({{"BitsPerComponent", PDFObject(8.0)}, {"Width", PDFObject(2.5)}, {"ImageMask", PDFObject(1)}}),
                  std::nullopt,
                  std::nullopt,
                  false,
                  1,
                  {}},
        ImageCase{"long_key_wins_even_when_mistyped",
                  image({{"BitsPerComponent", N("x")}, {"BPC", PDFObject(4)}}),
                  std::nullopt,
                  std::nullopt,
                  false,
                  1,
                  {}},
        ImageCase{"low_32_bits",
                  image({{"Width", PDFObject(std::int64_t{0x100000005})},
                         {"Height", PDFObject(std::int64_t{0x80000000})},
                         {"BPC", PDFObject(std::int64_t{-1})}}),
                  5,
                  std::numeric_limits<std::int32_t>::min(),
                  false,
                  -1,
                  {}},
        ImageCase{"indexed_array",
                  image({{"ColorSpace", PDFObject(PdfArray{N("Indexed"), N("DeviceRGB"), PDFObject(255),
                                                           PDFObject::string("\x01\x02")})}}),
                  std::nullopt,
                  std::nullopt,
                  false,
                  1,
                  {"Indexed", "DeviceRGB"}},
        ImageCase{"colorspace_neither_name_nor_array",
                  image({{"ColorSpace", PDFObject(3)}}),
                  std::nullopt,
                  std::nullopt,
                  false,
                  1,
                  {}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(RenderImage, OutsideAnyFigureRecordsNothing) {
  // record() has a page open here, so it is the lack of a figure that drops the image.
  const auto got = record([](PDFTableCollector& d) { d.render_image("Im1", image({{"Width", PDFObject(1)}})); });
  EXPECT_TRUE(got.empty());
}

// ---------------------------------------------------------------- pages, figures, marked content

TEST(PageDevices, PageBoxFigureBoxAndPageIds) {
  PageArena arena;
  PDFPageAggregator dev(LAParams{}, 7, arena);
  // Until a page has ended there is no result to refer to, and asking for one throws.
  EXPECT_THROW(dev.get_result(), std::logic_error);
  // A 90-degree rotation keeps only the size.
  dev.begin_page(0, kLetter, Matrix{0, 1, -1, 0, 792, 0});
  // Set after begin_page so that the figure and the line are placed without the page's rotation.
  dev.set_ctm(MATRIX_IDENTITY);
  dev.begin_figure("Fm0", Rect{10, 10, 20, 20}, MATRIX_IDENTITY);
  dev.paint_path(PDFGraphicState(), true, false, false, std::vector<PathSegment>{M(0, 0), L(1, 1)});
  dev.end_figure("Fm0");
  dev.end_page(0);
  // Copied, because the second page below takes the place of the result inside the device.
  const LTPage first = dev.get_result();
  EXPECT_EQ(first.pageid, 7);
  EXPECT_EQ(first.rotate, 0.0);
  // The page matrix sends (x, y) to (792 - y, x), so the 612 by 792 box turns into 792 by 612. The
  // turn shows in the box alone; rotate stays 0.
  EXPECT_EQ(first.bbox(), (Rect{0, 0, 792, 612}));
  ASSERT_EQ(first.container.items.size(), 1u);
  const LTFigure& fig = *std::get<OwnedPtr<LTFigure>>(first.container.items[0]);
  EXPECT_EQ(fig.bbox(), (Rect{10, 10, 30, 30}));  // (x, y, w, h): far corner at (x + w, y + h)
  EXPECT_EQ(fig.container.items.size(), 1u);

  dev.begin_page(0, Rect{0, 0, 100, 50}, MATRIX_IDENTITY);
  dev.end_page(0);
  EXPECT_EQ(dev.get_result().pageid, 8);  // the second page replaces the first
  EXPECT_EQ(dev.get_result().bbox(), (Rect{0, 0, 100, 50}));
  dev.end_page(0);  // no page open: the result stays
  EXPECT_EQ(dev.get_result().pageid, 8);
}

TEST(PageDevices, UnmatchedFiguresAndItemsOutsidePages) {
  PageArena arena;
  PDFTableCollector dev(std::nullopt, 1, arena);
  const std::vector<PathSegment> line{M(0, 0), L(1, 1)};
  dev.paint_path(PDFGraphicState(), true, false, false, line);  // before any page: dropped
  dev.end_figure("x");                                          // nothing open
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  dev.begin_figure("F", Rect{0, 0, 1, 1}, MATRIX_IDENTITY);
  dev.paint_path(PDFGraphicState(), true, false, false, line);
  // end_page with the figure open is the caller's fault.
  EXPECT_THROW(
      {
        try {
          // EXPECT_THROW checks the type but not the message, so the inner handler compares the
          // text and throws again for the macro to see.
          dev.end_page(0);
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "stack not empty");
          throw;
        }
      },
      std::logic_error);
  // The failed end_page changed nothing: the figure is still open, can be closed, and the page
  // goes on recording.
  dev.end_figure("F");
  dev.paint_path(PDFGraphicState(), true, false, false, line);
  dev.end_page(0);
  auto page = dev.take_result();
  ASSERT_TRUE(page.has_value());
  // The figure, holding the line drawn inside it, and the line drawn after it. The line painted
  // before the page is not among them.
  EXPECT_EQ(page->items.size(), 2u);
  // Taking the page empties the device, so a second call has nothing to give.
  EXPECT_FALSE(dev.take_result().has_value());
  dev.paint_path(PDFGraphicState(), true, false, false, line);  // after the page: dropped
}

TEST(PageDevices, NestedMarkedContent) {
  PageArena arena;
  PDFPageAggregator dev(std::nullopt, 1, arena);
  dev.end_tag();  // nothing open: nothing happens
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  PDFStackDict props{{"MCID", PDFStackValue::integer(3)}};
  dev.begin_tag(PSLiteral("Span"), &props);
  dev.begin_tag(PSLiteral("Inner"), nullptr);
  // Inner brings no properties, so the id comes from the enclosing Span, while the tag is that of
  // the innermost level.
  EXPECT_EQ(dev.current_mcid(), 3);
  EXPECT_EQ(dev.current_tag(), "Inner");
  dev.paint_path(PDFGraphicState(), true, false, false, std::vector<PathSegment>{M(0, 0), L(1, 1)});
  PDFStackDict wide{{"MCID", PDFStackValue::integer(0x100000007)}};
  // The id keeps its low 32 bits, so 0x100000007 reads as 7.
  dev.begin_tag(PSLiteral("Wide"), &wide);
  EXPECT_EQ(dev.current_mcid(), 7);
  dev.end_tag();
  PDFStackDict real{{"MCID", PDFStackValue::real(4.0)}};
  dev.begin_tag(PSLiteral("Real"), &real);
  EXPECT_EQ(dev.current_mcid(), 3);  // a non-integer MCID is no MCID
  // Closes Real, then Inner, then Span; after the last one neither an id nor a tag is left.
  dev.end_tag();
  dev.end_tag();
  dev.end_tag();
  EXPECT_EQ(dev.current_mcid(), std::nullopt);
  EXPECT_EQ(dev.current_tag(), std::nullopt);
  dev.end_page(0);
  const auto& line = std::get<LTLine>(dev.get_result().container.items.at(0));
  // The line was painted while Inner was the innermost tag and keeps those values, though more
  // tags were opened and closed before the page ended.
  EXPECT_EQ(line.curve.mcid, 3);
  EXPECT_EQ(line.curve.tag, "Inner");
}

struct ProbeCase {
  const char* what;
  std::vector<std::vector<PathSegment>> paths;
  bool has_edges;
};

class EdgeProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(EdgeProbe, FlagsTheFirstLineOrCurve) {
  PDFEdgeProbe probe = PDFEdgeProbe::new_();
  EXPECT_FALSE(probe.ctm.has_value());
  probe.set_ctm(Matrix{2, 0, 0, 2, 0, 0});
  // One probe sees all paths of the case, so an edge in a later path counts even if the first had
  // none.
  for (const auto& p : GetParam().paths) probe.paint_path(PDFGraphicState(), true, false, false, p);
  EXPECT_EQ(probe.has_edges, GetParam().has_edges);
  EXPECT_EQ(probe.ctm, (Matrix{2, 0, 0, 2, 0, 0}));
}

// Moves, closes and empty paths are not edges. A line counts even without a move before it, unlike
// in the recording devices, which drop such a path.
INSTANTIATE_TEST_SUITE_P(Table, EdgeProbe,
                         ::testing::Values(ProbeCase{"none", {}, false},
                                           ProbeCase{"moves_and_closes", {{M(0, 0), H(), M(1, 1)}, {}}, false},
                                           ProbeCase{"line", {{M(0, 0)}, {M(0, 0), L(1, 1)}}, true},
                                           ProbeCase{"curve", {{M(0, 0), C(1, 1, 2, 2, 3, 3)}}, true},
                                           ProbeCase{"line_without_move", {{L(1, 1)}}, true}),
                         [](const auto& info) { return std::string(info.param.what); });

// The table collector's page stays readable through its lookup until the
// arena is reset.
TEST(PageDevices, CollectedPageReadableUntilReset) {
  PageArena arena;
  std::optional<ArenaPage> page;
  {
    // The device ends with this block while the page outlives it. That works because the texts the
    // page refers to are stored in the arena, not in the device.
    PDFTableCollector dev(std::nullopt, 1, arena);
    dev.begin_page(0, kLetter, MATRIX_IDENTITY);
    PDFTextState ts;
    ts.fontsize = 10;
    ts.fontname = "F9";
    const std::vector<PDFTextSeqItem> seq{TextSeqBytes{Bytes{'H', 'i'}}};
    dev.render_string(ts, seq, PDFColorSpace{}, PDFGraphicState());
    dev.end_page(0);
    page = dev.take_result();
    EXPECT_EQ(dev.lookup().resolve(std::get<ArenaChar>(page->items[1]).text), "i");
  }
  ASSERT_EQ(page->items.size(), 2u);
  // The arena is itself a lookup, so no device is needed to read the page.
  const ArenaLookup& lookup = arena;
  EXPECT_EQ(lookup.resolve(std::get<ArenaChar>(page->items[0]).text), "H");
  EXPECT_EQ(lookup.resolve(std::get<ArenaChar>(page->items[0]).fontname), "F9");
  // From here on the page's texts and items must not be read; the reset comes after the last check
  // for that reason.
  arena.reset();
}

// The texts, original paths, points and dash patterns recorded between a
// page's items are stored beside its item list, never after it: the list
// grows in place where the kept chunk starts, as the one-item page before
// it did, and keeps every item.
TEST(PageDevices, ItemListGrowsInPlaceBesideWhatItemsPointTo) {
  PageArena arena;
  PDFTextState ts;
  ts.fontsize = 10;
  const auto record_page = [&](int rounds) {
    PDFTableCollector dev(std::nullopt, 1, arena);
    dev.begin_page(0, kLetter, MATRIX_IDENTITY);
    PDFGraphicState dashed;
    dashed.dash = DashPattern{{3, 1}, 0};
    for (int i = 0; i < rounds; ++i) {
      // Each round draws a different character, starting at '!', so an item overwritten while the
      // list grows would show up as a wrong text.
      const std::vector<PDFTextSeqItem> seq{TextSeqBytes{Bytes{static_cast<std::uint8_t>('!' + i)}}};
      dev.render_string(ts, seq, PDFColorSpace{}, PDFGraphicState());
      // The single-round page stops here with one character; it serves to find where an item list
      // starts.
      if (rounds == 1) continue;
      const std::vector<PathSegment> line{M(i, 0), L(i, 9)};
      const std::vector<PathSegment> curve{M(0, i), C(1, 2, 3, 4, 5, i), L(7, 8)};
      dev.paint_path(dashed, true, false, false, line);
      dev.paint_path(PDFGraphicState(), true, false, false, curve);
    }
    dev.end_page(0);
    return *dev.take_result();
  };
  // Just the address is kept. The reset ends the life of the items behind it, so it is compared
  // later but not read through.
  const ArenaItem* start = record_page(1).items.data();
  arena.reset();
  // 255 items of 152 bytes: their list fits a first chunk (64 KiB).
  const ArenaPage page = record_page(85);
  EXPECT_EQ(page.items.data(), start);
  ASSERT_EQ(page.items.size(), 255u);
  // Three items a round put the last round, 84, at indexes 252 to 254. Its character is '!' plus
  // 84, code 117, which is 'u'. The dashed line and the curve follow it.
  EXPECT_EQ(arena.resolve(std::get<ArenaChar>(page.items[252]).text), "u");
  EXPECT_EQ(std::get<ArenaLine>(page.items[253]).shape.dashing_style->pattern[0], 3);
  EXPECT_EQ(std::get<ArenaCurve>(page.items[254]).pts.size(), 3u);
}

// Past the per-page limit nothing more is recorded, the pen still moves and
// the page completes; the next page records again.
TEST(PageDevices, PerPageItemLimit) {
  PageArena arena;
  // Wide enough that the count of items, not their bytes, cuts the page.
  arena.set_page_limit(kMaxPageBytes * 4);
  PDFTableCollector dev(std::nullopt, 1, arena);
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  // Paths of just under half the limit in units (the item and one per
  // element): two fit, the third does not.
  std::vector<PathSegment> big{M(0, 0)};
  // With the first move this makes kMaxPageItems / 2 - 1 elements. Adding one for the item itself
  // gives at most half the limit, so two such paths stay within it.
  for (std::size_t i = 0; i < kMaxPageItems / 2 - 2; ++i) big.push_back(L(double(i), 1));
  dev.paint_path(PDFGraphicState(), true, false, false, big);
  EXPECT_FALSE(dev.analyzer().limit_reached());
  dev.paint_path(PDFGraphicState(), true, false, false, big);
  // The flag tells that something was refused, not that the count is high: two paths that fill the
  // page leave it unset.
  EXPECT_FALSE(dev.analyzer().limit_reached());
  dev.paint_path(PDFGraphicState(), true, false, false, big);  // does not fit
  EXPECT_TRUE(dev.analyzer().limit_reached());
  PDFTextState ts;
  ts.fontsize = 10;
  const std::vector<PDFTextSeqItem> seq{TextSeqBytes{Bytes{'a', 'b'}}};
  dev.render_string(ts, seq, PDFColorSpace{}, PDFGraphicState());
  EXPECT_DOUBLE_EQ(ts.linematrix.x, 12.0);  // the pen moved: 2 x 0.6 x 10
  dev.end_page(0);
  const std::optional<ArenaPage> cut = dev.take_result();
  // Only the two paths that fit. The characters were refused as well, although they are tiny next
  // to the path that set off the limit.
  EXPECT_EQ(cut->items.size(), 2u);
  EXPECT_EQ(cut->notices, (PageNotices{{NoticeKind::ItemLimit, 1, kMaxPageItems}}));
  // The refused path is not counted, so the total stays within the limit.
  EXPECT_LE(dev.analyzer().recorded_units(), kMaxPageItems);

  // begin_page clears the flag and the count. The same text state is used again, so the pen goes
  // on from where the cut page left it.
  dev.begin_page(0, kLetter, MATRIX_IDENTITY);
  EXPECT_FALSE(dev.analyzer().limit_reached());
  dev.render_string(ts, seq, PDFColorSpace{}, PDFGraphicState());
  dev.end_page(0);
  const std::optional<ArenaPage> whole = dev.take_result();
  EXPECT_EQ(whole->items.size(), 2u);
  EXPECT_TRUE(whole->notices.empty());
}

// A page cut at a lowered limit carries the notice through layout analysis
// into its LTPage, naming the page and the limit; the next page does not.
TEST(PageDevices, ItemLimitNoticeReachesTheLaidOutPage) {
  PageArena arena;
  PDFPageAggregator dev(LAParams{}, 7, arena);
  // Set once on the device and kept for both pages below. Of the five characters in seq the first
  // three are recorded; the one-character page stays under the limit.
  dev.analyzer().set_item_limit(3);
  PDFTextState ts;
  ts.fontsize = 10;
  const std::vector<PDFTextSeqItem> seq{TextSeqBytes{Bytes{'a', 'b', 'c', 'd', 'e'}}};
  // The cut page comes first, so a notice left over in the device would turn up on the second
  // page.
  for (const bool over : {true, false}) {
    dev.begin_page(0, kLetter, MATRIX_IDENTITY);
    dev.render_string(ts, over ? seq : std::vector<PDFTextSeqItem>{TextSeqBytes{Bytes{'a'}}}, PDFColorSpace{},
                      PDFGraphicState());
    dev.end_page(0);
    const LTPage page = dev.take_result();
    if (!over) {
      EXPECT_TRUE(page.notices.empty());
      continue;
    }
    ASSERT_EQ(page.notices.size(), 1u);
    // The notice names page 7, the first id given to the device, and the limit set here rather
    // than the usual one.
    EXPECT_EQ(page.notices[0], (PageNotice{NoticeKind::ItemLimit, 7, 3}));
    EXPECT_FALSE(page.notices[0].result_usable());
    EXPECT_EQ(page.notices[0].message(),
              "page 7: recording stopped at the item limit (3 items); the rest of the page is not in the result");
  }
}

// A page over its byte bound is cut while it is recorded (a narrow bound
// the first chunk already passes, or characters whose layout objects
// would pass it) or while it is laid out (curves the recording holds but
// whose layout objects outgrow the bound); either way it ends with a
// PageBytes notice.
TEST(PageDevices, PageBytesBoundCutsRecordingOrLayout) {
  PDFTextState ts;
  ts.fontsize = 10;
  const std::vector<PDFTextSeqItem> many{TextSeqBytes{Bytes(4000, 'a')}};
  // Bytes the whole page records under a wide bound, to pick the other two.
  std::size_t recorded = 0;
  {
    PageArena arena;
    // Two to the power of 40 bytes is far more than this page needs, so nothing is cut while its
    // size is measured.
    arena.set_page_limit(std::size_t{1} << 40);
    PDFPageAggregator dev(LAParams{}, 1, arena);
    dev.begin_page(0, kLetter, MATRIX_IDENTITY);
    dev.render_string(ts, many, PDFColorSpace{}, PDFGraphicState());
    arena.sync_bytes(std::size_t{1} << 40);
    // Read before end_page, so the figure covers the recording and not the layout that follows.
    recorded = arena.arena_bytes();
    dev.end_page(0);
    EXPECT_EQ(dev.take_result().notices, PageNotices{});
  }
  // The second bound is worked out from the measured size instead of being a fixed number, so it
  // follows along if the recorded items grow or shrink.
  for (const std::size_t limit : {std::size_t{1024}, recorded * kPageRecordingShare + 1}) {
    PageArena arena;
    arena.set_page_limit(limit);
    PDFPageAggregator dev(LAParams{}, 5, arena);
    dev.begin_page(0, kLetter, MATRIX_IDENTITY);
    dev.render_string(ts, many, PDFColorSpace{}, PDFGraphicState());
    dev.end_page(0);
    const LTPage page = dev.take_result();
    // Asked after end_page, because the cut may come during either recording or layout, and the
    // flag covers both.
    EXPECT_TRUE(dev.analyzer().limit_reached()) << limit;
    EXPECT_EQ(page.notices, (PageNotices{{NoticeKind::PageBytes, 5, limit}})) << limit;
    EXPECT_LT(page.container.items.size(), 4000u) << limit;
  }
  // Curves whose layout objects (their points and original path, counted
  // twice) outgrow what the recording holds: the recording is whole, the
  // cut falls while they are laid out.
  std::vector<PathSegment> curve{M(0, 0)};
  // With the first move, 200 points joined by short slanted lines. i % 7 keeps the height jumping,
  // so the path stays one curve and is not taken for a line or a rectangle.
  for (int i = 1; i < 200; ++i) curve.push_back(L(i, i % 7));
  // Leaves the page open on purpose: one caller measures the arena and the other checks the flag
  // before ending the page.
  const auto draw = [&](PDFPageAggregator& dev) {
    dev.begin_page(0, kLetter, MATRIX_IDENTITY);
    for (int k = 0; k < 200; ++k) dev.paint_path(PDFGraphicState(), true, false, false, curve);
  };
  {
    PageArena arena;
    arena.set_page_limit(std::size_t{1} << 40);
    PDFPageAggregator dev(std::nullopt, 1, arena);
    draw(dev);
    arena.sync_bytes(std::size_t{1} << 40);
    recorded = arena.page_bytes();
    dev.end_page(0);
  }
  const std::size_t limit = recorded * kPageRecordingShare + 1;
  PageArena arena;
  arena.set_page_limit(limit);
  PDFPageAggregator dev(std::nullopt, 5, arena);
  draw(dev);
  // The bound is large enough for the 200 curves as recorded. Without this check, a cut during
  // recording would pass the test as well.
  EXPECT_FALSE(dev.analyzer().limit_reached());
  dev.end_page(0);
  const LTPage page = dev.take_result();
  // There are no layout parameters here, so turning the recorded items into layout objects is
  // enough by itself to pass the bound.
  EXPECT_TRUE(dev.analyzer().limit_reached());
  EXPECT_EQ(page.notices, (PageNotices{{NoticeKind::PageBytes, 5, limit}}));
  EXPECT_LT(page.container.items.size(), 200u);
}

// Pages of more and more characters under one byte bound: those that fit
// come out whole, and a page past the bound keeps at least as many
// characters as the largest whole page, never fewer as it grows (the
// recording stops before a doubling of its list would leave too little
// room to lay out what it holds).
TEST(PageDevices, PageBytesBoundKeepsMoreAsThePageGrows) {
  PDFTextState ts;
  ts.fontsize = 10;
  // 6 MiB, chosen between the needs of the smallest and the largest page below; both outcomes have
  // to occur for the test to mean something.
  constexpr std::size_t kLimit = std::size_t{6} << 20;
  // largest_whole is the size of the last page that came out complete, and last_kept is how many
  // characters the previous page kept, whole or cut.
  std::size_t largest_whole = 0, last_kept = 0;
  bool cut_seen = false;
  // The sizes rise, and some stand on both sides of a power of two, such as 4096 and 4097. One
  // character more can make the list double there, which is where a page could suddenly keep
  // fewer.
  for (const std::size_t n : {1000, 2000, 4000, 4096, 4097, 5000, 6000, 7000, 8000, 8192, 8193, 9000, 12000, 16384,
                              16385, 20000, 30000, 40000}) {
    // A new arena for each size, so no chunk kept from a smaller page affects where the next one
    // is cut.
    PageArena arena;
    arena.set_page_limit(kLimit);
    PDFPageAggregator dev(std::nullopt, 1, arena);
    dev.begin_page(0, kLetter, MATRIX_IDENTITY);
    const std::vector<PDFTextSeqItem> seq{TextSeqBytes{Bytes(n, 'a')}};
    dev.render_string(ts, seq, PDFColorSpace{}, PDFGraphicState());
    dev.end_page(0);
    const std::size_t kept = dev.take_result().container.items.size();
    EXPECT_GE(kept, last_kept) << n;
    if (dev.analyzer().limit_reached()) {
      cut_seen = true;
      EXPECT_GE(kept, largest_whole) << n;
    } else {
      EXPECT_EQ(kept, n);
      // Once a size has been cut, a larger one cannot fit; a whole page here would mean that the
      // cut does not depend on size alone.
      EXPECT_FALSE(cut_seen) << n << ": whole after a smaller page was cut";
      largest_whole = n;
    }
    last_kept = kept;
  }
  // Guards against a loop that tests just one side. If items shrank until 40000 characters fitted,
  // no page would be cut and the comparisons above would prove little; this check fails instead.
  EXPECT_TRUE(cut_seen);
  EXPECT_GT(largest_whole, 0u);
}

}  // namespace

namespace {

// With layout parameters the aggregator's page is analysed into text boxes;
// without, it keeps the characters as recorded.
TEST(PageDevices, EndPageRunsLayoutAnalysisOnlyWithParameters) {
  for (const bool with_params : {false, true}) {
    PageArena arena;
    PDFPageAggregator dev(with_params ? std::optional<LAParams>(LAParams{}) : std::nullopt, 1, arena);
    dev.begin_page(0, kLetter, MATRIX_IDENTITY);
    PDFTextState ts;
    ts.fontsize = 10;
    // Places the text near the top left of the page, so layout sees an ordinary short line.
    ts.matrix = Matrix{1, 0, 0, 1, 72, 700};
    const std::vector<PDFTextSeqItem> seq{TextSeqBytes{Bytes{'H', 'i'}}};
    dev.render_string(ts, seq, PDFColorSpace{}, PDFGraphicState());
    dev.end_page(0);
    const auto& items = dev.get_result().container.items;
    if (!with_params) {
      ASSERT_EQ(items.size(), 2u);
      EXPECT_TRUE(std::holds_alternative<LTChar>(items[0]));
      continue;
    }
    // Both characters are gathered into one box, so the page has a single item where it had two
    // without parameters.
    ASSERT_EQ(items.size(), 1u);
    const auto* box = std::get_if<TextBoxType>(&items[0]);
    ASSERT_NE(box, nullptr);
    // The text drawn was "Hi"; layout adds the newline at the end of the line.
    EXPECT_EQ(get_text(*box), "Hi\n");
  }
}

}  // namespace
