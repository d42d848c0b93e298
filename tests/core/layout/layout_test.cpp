/*
 * Builds layout objects from literal coordinates and compares their boxes, text, order and
 * numbering with fixed expected values. Small builders make lines and boxes whose text doubles as
 * a label, so a test can read back where each one ended up after sorting or numbering. NaN and
 * infinite coordinates run through many of the tables, since they must neither spoil a box nor
 * upset a sort. The later tests chain groups and figures very deeply, then sort, number, copy and
 * free them, which has to work without recursion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "layout/layout.hpp"
#include "layout/order.hpp"

using namespace marlven;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A box with nothing in it runs from M down to -M, so the first real coordinate wins both the
// minimum and the maximum.
constexpr double M = kLayoutMax;

// Compares boxes treating NaN as equal to NaN.
void expect_box(const LTComponent& got, const Rect& want, const std::string& what) {
  const double g[] = {got.x0, got.y0, got.x1, got.y1};
  const double w[] = {want.x0, want.y0, want.x1, want.y1};
  for (int i = 0; i < 4; ++i) {
    if (std::isnan(w[i])) {
      EXPECT_TRUE(std::isnan(g[i])) << what << " coordinate " << i;
    } else {
      EXPECT_EQ(g[i], w[i]) << what << " coordinate " << i;
    }
  }
}

// A horizontal line whose box is `r`, holding one character `text`.
LTTextLineHorizontal hline(const Rect& r, std::string text = "x") {
  LTTextLineHorizontal l = LTTextLineHorizontal::new_(0.1);
  l.add_element(LTChar::with_colors_matrix(r, std::move(text), "F", 10, true, 5, MATRIX_IDENTITY, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt));
  // This line feed is what later separates the lines in a box's text.
  l.add_element(LTAnno::new_("\n"));
  // Set after the elements, so that the line ends with exactly `r` whatever adding them did to its
  // box.
  l.set_bbox(r);
  return l;
}

// Holds no elements, so it serves only tests that look at boxes, not at text.
LTTextLineVertical vline(const Rect& r) {
  LTTextLineVertical l = LTTextLineVertical::new_(0.1);
  l.set_bbox(r);
  return l;
}

// A horizontal box of one line with box `r` and text `text`.
LTTextBoxHorizontal hbox(const Rect& r, std::string text = "x") {
  LTTextBoxHorizontal b = LTTextBoxHorizontal::new_();
  b.add(hline(r, std::move(text)));
  b.component = LTComponent(r);  // exactly `r`, NaN included (add() passes NaN over)
  return b;
}

// The first line's first character text of every box, in element order.
std::vector<std::string> box_texts(const LTTextGroup& g) {
  std::vector<std::string> out;
  for (const auto& b : g.collect_textboxes()) {
    // std::get throws for a vertical box and at() for an empty one, so this fits only groups built
    // from hbox.
    const auto& box = std::get<LTTextBoxHorizontal>(b);
    out.push_back(element_text(box.lines.at(0).elements.at(0)));
  }
  return out;
}

}  // namespace

TEST(LayoutBoxes, CurveRectAndFigureBoxes) {
  // Figures take x, y, width and height: {10, 10, 20, 20} spans 10 to 30, and the scaled matrix
  // maps that to 2 * 10 + 5 = 25 and 2 * 30 + 5 = 65. The rotated one sends (x, y) to (-y, x). A
  // point with a NaN x still counts in y, so {0, 5} and {NaN, 1} give x 0 to 0 and y 1 to 5.
  struct Case {
    const char* what;
    LTComponent box;
    Rect want;
  } cases[] = {
      {"curve without points", LTCurve::new_(1, {}, true, false, false, {}, {}).component, {M, M, -M, -M}},
      {"curve with a NaN x", LTCurve::new_(1, {{0, 5}, {kNaN, 1}}, true, false, false, {}, {}).component, {0, 1, 0, 5}},
      {"curve of NaN only", LTCurve::new_(1, {{kNaN, kNaN}}, true, false, false, {}, {}).component, {M, M, -M, -M}},
      {"curve with infinities",
       LTCurve::new_(1, {{-INFINITY, 2}, {3, INFINITY}}, true, false, false, {}, {}).component,
       {-INFINITY, 2, 3, INFINITY}},
      {"line", LTLine::new_(1, {5, 1}, {2, 7}, true, false, false, {}, {}).curve.component, {2, 1, 5, 7}},
      {"rect reversed", LTRect::new_(1, {10, 10, 5, 5}, true, false, false, {}, {}).curve.component, {5, 5, 10, 10}},
      {"rect with NaN corner",
       LTRect::new_(1, {kNaN, 0, 4, 4}, true, false, false, {}, {}).curve.component,
       {4, 0, 4, 4}},
      {"figure at origin", LTFigure::new_("F", {0, 0, 20, 10}, MATRIX_IDENTITY).container.component, {0, 0, 20, 10}},
      {"figure away from origin",
       LTFigure::new_("F", {10, 10, 20, 20}, MATRIX_IDENTITY).container.component,
       {10, 10, 30, 30}},
      {"figure scaled",
       LTFigure::new_("F", {10, 10, 20, 20}, {2, 0, 0, 2, 5, 5}).container.component,
       {25, 25, 65, 65}},
      {"figure rotated", LTFigure::new_("F", {0, 0, 10, 20}, {0, 1, -1, 0, 0, 0}).container.component, {-20, 0, 0, 10}},
      {"figure with NaN matrix",
       LTFigure::new_("F", {0, 0, 1, 1}, {kNaN, 0, 0, 1, 0, 0}).container.component,
       {INFINITY, 0, -INFINITY, 1}},  // NaN corners take no part; none left in x
      {"page", LTPage::new_(1, {0, 0, 612, 792}, 0).container.component, {0, 0, 612, 792}},
  };
  for (const auto& c : cases) expect_box(c.box, c.want, c.what);

  const LTRect r = LTRect::new_(1, {10, 10, 5, 5}, true, false, false, {}, {});
  // The corners keep the order and direction of the input, although the box computed from them is
  // put in ascending order.
  EXPECT_EQ(r.curve.pts, (std::vector<Point>{{10, 10}, {5, 10}, {5, 5}, {10, 5}}));
  const LTCurve empty = LTCurve::new_(1, {}, true, false, false, {}, {});
  // An empty curve keeps its reversed box, so its size is negative rather than zero.
  EXPECT_LT(empty.width(), 0);
  EXPECT_LT(empty.height(), 0);

  // Adding items never moves a container's box.
  LTPage page = LTPage::new_(1, {0, 0, 100, 100}, 0);
  page.add(LTRect::new_(1, {500, 500, 600, 600}, true, false, false, {}, {}));
  EXPECT_EQ(page.bbox(), (Rect{0, 0, 100, 100}));
  EXPECT_EQ(page.container.items.size(), 1u);
}

TEST(LayoutBoxes, OverlapAndDistance) {
  const LTComponent a(0, 0, 10, 10);
  // In the third row b starts at x 13, 3 past the right edge of `a`, and at y 20, 10 above its
  // top. In the NaN row the x overlap test fails, yet the distance is 5, from the one pair of
  // edges that are both numbers: |0 - 5|.
  struct Case {
    LTComponent b;
    bool hov, vov;
    double hdist, hover, vdist, vover;
  } cases[] = {
      {{5, 5, 15, 15}, true, true, 0, 5, 0, 5},
      {{10, 10, 20, 20}, true, true, 0, 0, 0, 0},  // touching counts
      {{13, 20, 15, 30}, false, false, 3, 0, 10, 0},
      {{kNaN, 0, 5, 5}, false, true, 5, 0, 0, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(a.is_hoverlap(c.b), c.hov);
    EXPECT_EQ(a.is_voverlap(c.b), c.vov);
    EXPECT_EQ(a.hdistance(c.b), c.hdist);
    EXPECT_EQ(a.hoverlap(c.b), c.hover);
    EXPECT_EQ(a.vdistance(c.b), c.vdist);
    EXPECT_EQ(a.voverlap(c.b), c.vover);
  }
}

TEST(LayoutCurve, GetPts) {
  // Three decimals with commas throughout, and no brackets around points. A small negative value
  // rounds to zero but keeps its sign, and an empty list gives an empty string.
  struct Case {
    std::vector<Point> pts;
    const char* text;
  } cases[] = {
      {{}, ""},
      {{{1, 2}, {3.14159, -4}}, "1.000,2.000,3.142,-4.000"},
      {{{0.0005, -0.0004}}, "0.001,-0.000"},
      {{{kNaN, INFINITY}}, "NaN,inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(LTCurve::new_(0, c.pts, false, false, false, {}, {}).get_pts(), c.text);
}

TEST(LayoutChar, BuilderAndSetters) {
  LTCharBuilder b = LTCharBuilder::new_({1, 2, 3, 4}, "A", "Helv", 12);
  EXPECT_TRUE(b.upright);
  EXPECT_EQ(b.adv, 0);
  EXPECT_EQ(b.matrix, MATRIX_IDENTITY);
  EXPECT_FALSE(b.mcid || b.tag || b.ncs || b.scs || b.non_stroking_color || b.stroking_color);
  b.ncs = "DeviceRGB";
  b.mcid = 7;
  // build() is called on an rvalue, so the builder counts as used up and is not read again.
  LTChar c = std::move(b).build();
  EXPECT_EQ(c.bbox(), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(c.get_text(), "A");
  EXPECT_EQ(c.ncs, "DeviceRGB");
  EXPECT_EQ(c.mcid, 7);
  c.set_scs("DeviceGray");
  // Passing nullopt clears a value set earlier through the builder.
  c.set_ncs(std::nullopt);
  EXPECT_EQ(c.scs, "DeviceGray");
  EXPECT_FALSE(c.ncs);
}

TEST(LayoutTextBox, AddGrowsBoxAndTextConcatenatesLines) {
  LTTextBoxHorizontal b = LTTextBoxHorizontal::new_();
  expect_box(b.component, {M, M, -M, -M}, "new box");
  // -1 marks a box that has not been numbered yet.
  EXPECT_EQ(b.index, -1);
  b.add(hline({0, 10, 50, 20}, "ab"));
  b.add(hline({5, 0, 60, 8}, "cd"));
  // The union of both lines: x from 0 to 60, y from 0 to 20.
  expect_box(b.component, {0, 0, 60, 20}, "two lines");
  EXPECT_EQ(b.get_text(), "ab\ncd\n");
  EXPECT_EQ(get_text(TextBoxType(b)), "ab\ncd\n");

  LTTextLineHorizontal l = LTTextLineHorizontal::new_(0.1);
  expect_box(l.component, {M, M, -M, -M}, "new line");
  // The tracker starts at the opposite extreme from the empty line's own x1, which is -M; the
  // vertical line's y0_tracker mirrors this with -M.
  EXPECT_EQ(l.x1_tracker, M);
  EXPECT_EQ(LTTextLineVertical::new_(0.1).y0_tracker, -M);
}

TEST(LayoutOrder, NaNLastStrictWeakOrders) {
  // With plain < a NaN compares as equivalent to every number, which is no strict weak order and
  // makes the sort undefined; hence the two special comparisons.
  std::vector<double> v{3, kNaN, -1, 0.0, kNaN, -0.0, 2};
  std::vector<double> up = v;
  std::stable_sort(up.begin(), up.end(), less_nan_last);
  EXPECT_EQ((std::vector<double>(up.begin(), up.begin() + 5)), (std::vector<double>{-1, 0.0, -0.0, 2, 3}));
  // 0.0 == -0.0, so the vector comparison above cannot tell them apart and the sign bit has to be
  // checked.
  EXPECT_TRUE(std::signbit(up[2]));  // equal keys keep their order
  EXPECT_TRUE(std::isnan(up[5]) && std::isnan(up[6]));
  std::vector<double> down = v;
  std::stable_sort(down.begin(), down.end(), greater_nan_last);
  EXPECT_EQ((std::vector<double>(down.begin(), down.begin() + 5)), (std::vector<double>{3, 2, 0.0, -0.0, -1}));
  EXPECT_TRUE(std::isnan(down[5]) && std::isnan(down[6]));
}

TEST(LayoutGroup, AnalyzeOrdersLinesAndElements) {
  LAParams defaults;
  LAParams flow_absent;
  flow_absent.boxes_flow = std::nullopt;
  LAParams flow_minus_one;
  flow_minus_one.boxes_flow = -1.0;

  // The horizontal keys fit (1 - f) * x0 - (1 + f) * (y0 + y1), smallest first: with f = 0.5, y 0
  // to 10 gives -15 and y 100 to 110 gives -315. The first vertical row gives -1.5 * (0 + 10) -
  // 0.5 * 50 = -40. An absent flow is expected to sort as 0.5 does.
  struct Case {
    const char* what;
    bool vertical;
    std::vector<Rect> boxes;
    LAParams params;
    std::vector<std::string> order;  // input positions, in their order after analysis
  } cases[] = {
      // keys -15 and -315
      {"horizontal, flow absent", false, {{0, 0, 50, 10}, {0, 100, 50, 110}}, flow_absent, {"1", "0"}},
      // keys -40 and -340
      {"vertical, flow 0.5", true, {{0, 0, 10, 50}, {100, 0, 110, 50}}, defaults, {"1", "0"}},
      {"equal keys keep order", false, {{0, 0, 10, 10}, {0, 0, 10, 10}, {0, 0, 10, 10}}, defaults, {"0", "1", "2"}},
      // keys NaN, -1.5, NaN, -165: numbers ascending, then the NaNs in their order
      {"NaN keys last",
       false,
       {{kNaN, 0, 1, 1}, {0, 0, 1, 1}, {0, kNaN, 1, 1}, {0, 50, 1, 60}},
       defaults,
       {"3", "1", "0", "2"}},
      // flow -1: the key is 2*x0, left to right only
      {"horizontal, flow -1", false, {{30, 0, 40, 10}, {10, 90, 20, 100}}, flow_minus_one, {"1", "0"}},
  };
  for (const auto& c : cases) {
    std::vector<TextGroupElement> elems;
    // The text is the input position, so the order after sorting can be read from the texts. The
    // boxes are horizontal even in the vertical case; the group's flag picks the key.
    for (std::size_t i = 0; i < c.boxes.size(); ++i) elems.emplace_back(hbox(c.boxes[i], std::to_string(i)));
    LTTextGroup g(std::move(elems), c.vertical);
    g.analyze(c.params);
    EXPECT_EQ(box_texts(g), c.order) << c.what;
    EXPECT_EQ(g.vertical, c.vertical) << c.what;
  }

  // Lines: horizontal by y1 largest first (ties kept), vertical by x1.
  LTTextBoxHorizontal h = LTTextBoxHorizontal::new_();
  // The label is built before add() runs, so the lines are numbered 0 to 4 in insertion order. The
  // two lines with y1 = 30 must stay as 1 before 4, and the NaN line goes last.
  for (double y1 : {10.0, 30.0, kNaN, 20.0, 30.0}) h.add(hline({0, y1 - 5, 10, y1}, std::to_string(h.lines.size())));
  LTTextBoxVertical v = LTTextBoxVertical::new_();
  for (double x1 : {5.0, kNaN, 15.0}) v.add(vline({x1 - 1, 0, x1, 10}));
  std::vector<TextGroupElement> elems;
  elems.emplace_back(std::move(h));
  // The vertical box sits one group deeper, to show that analyze() also sorts lines inside
  // sub-groups.
  elems.emplace_back(LTTextGroup({TextGroupElement(std::move(v))}, true));
  LTTextGroup g(std::move(elems), false);
  g.analyze(defaults);
  // The outer elements keep their places: the first has the key 0.5 * 0 - 1.5 * (5 + 30) = -52.5,
  // the second 0.5 * 4 - 1.5 * (0 + 10) = -13.
  const auto& hb = std::get<LTTextBoxHorizontal>(*g.elements[0].if_box());
  std::vector<std::string> line_order;
  for (const auto& l : hb.lines) line_order.push_back(element_text(l.elements[0]));
  EXPECT_EQ(line_order, (std::vector<std::string>{"1", "4", "3", "0", "2"}));
  const LTTextGroup* sub = g.elements[1].if_group();
  ASSERT_NE(sub, nullptr);
  const auto& vb = std::get<LTTextBoxVertical>(*sub->elements[0].if_box());
  std::vector<double> x1s;
  for (const auto& l : vb.lines) x1s.push_back(l.component.x1);
  EXPECT_EQ(x1s[0], 15.0);
  EXPECT_EQ(x1s[1], 5.0);
  EXPECT_TRUE(std::isnan(x1s[2]));
  EXPECT_TRUE(g.elements[1].is_vertical());
  EXPECT_FALSE(g.elements[0].is_vertical());
}

TEST(LayoutGroup, NumberingAcrossGroupsAndCollectOrder) {
  // First group: a box and a sub-group of two boxes; second group: one box.
  LTTextGroup sub({TextGroupElement(hbox({0, 0, 1, 1}, "b")), TextGroupElement(hbox({0, 0, 1, 1}, "c"))}, false);
  LTTextGroup first({TextGroupElement(hbox({0, 0, 1, 1}, "a")), TextGroupElement(std::move(sub))}, false);
  LTTextGroup second({TextGroupElement(hbox({0, 0, 1, 1}, "d"))}, false);
  expect_box(first.component, {0, 0, 1, 1}, "group box");

  // One assigner serves both groups, in this order: its counter carries on, so the second group's
  // only box gets 3 and not 0.
  IndexAssigner assigner;
  assigner.run(first);
  assigner.run(second);
  std::vector<std::int32_t> indexes;
  std::vector<std::string> texts;
  for (const LTTextGroup* g : {&first, &second}) {
    for (const auto& b : g->collect_textboxes()) indexes.push_back(std::get<LTTextBoxHorizontal>(b).index);
    for (const auto& t : box_texts(*g)) texts.push_back(t);
  }
  EXPECT_EQ(indexes, (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c", "d"}));
  // The counter is left at the next free number.
  EXPECT_EQ(assigner.index, 4);
}

TEST(LayoutTrees, DeepGroupChainsAndFigureNestingWithoutRecursion) {
  // As deep as hierarchical grouping can chain a page's boxes, and deeper
  // than any stack would hold recursively.
  constexpr int kDepth = 200'000;
  LTTextGroup g({TextGroupElement(hbox({0, 0, 1, 1}, "leaf"))}, false);
  for (int i = 0; i < kDepth; ++i) {
    std::vector<TextGroupElement> elems;  // not an initializer list: that would copy the chain
    elems.emplace_back(hbox({0, double(i), 1, double(i) + 1}, "b"));
    elems.emplace_back(std::move(g));
    // The orientation alternates, so both kinds of key are used along the chain.
    g = LTTextGroup(std::move(elems), i % 2 == 0);
  }
  g.analyze(LAParams{});
  IndexAssigner a;
  a.run(g);
  // One box per round plus the innermost leaf.
  EXPECT_EQ(a.index, kDepth + 1);
  LTTextGroup copy = g;
  EXPECT_EQ(copy.collect_textboxes().size(), std::size_t(kDepth) + 1);
  copy = LTTextGroup({}, false);  // frees the copied chain

  LTPage page = LTPage::new_(1, {0, 0, 100, 100}, 0);
  {
    // The innermost figure holds only an annotation, which marks the bottom for the walk below.
    LTFigure inner = LTFigure::new_("F", {0, 0, 1, 1}, MATRIX_IDENTITY);
    inner.add(LTAnno::new_(" "));
    for (int i = 0; i < kDepth; ++i) {
      LTFigure outer = LTFigure::new_("F" + std::to_string(i), {0, 0, 1, 1}, MATRIX_IDENTITY);
      outer.add(LTItem(std::in_place_type<OwnedPtr<LTFigure>>, std::make_unique<LTFigure>(std::move(inner))));
      inner = std::move(outer);
    }
    page.add(LTItem(std::in_place_type<OwnedPtr<LTFigure>>, std::make_unique<LTFigure>(std::move(inner))));
  }
  LTPage page_copy = page;  // deep
  int depth = 0;
  const LTLayoutContainer* c = &page_copy.container;
  while (!c->items.empty()) {
    const auto* f = std::get_if<OwnedPtr<LTFigure>>(&c->items[0]);
    // The annotation ends the walk here, leaving c at the innermost container for the checks that
    // follow.
    if (f == nullptr) break;
    c = &(*f)->container;
    ++depth;
  }
  // The figures added by the loop plus the innermost one.
  EXPECT_EQ(depth, kDepth + 1);
  ASSERT_EQ(c->items.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<LTAnno>(c->items[0]));
  // Different addresses show that the copy owns its own figures instead of sharing them.
  EXPECT_NE(std::get<OwnedPtr<LTFigure>>(page_copy.container.items[0]).get(),
            std::get<OwnedPtr<LTFigure>>(page.container.items[0]).get());
}

TEST(LayoutItems, ItemBoxes) {
  // An annotation has no position, so the result is empty and must not be dereferenced as in the
  // checks below.
  EXPECT_FALSE(item_box(LTItem(LTAnno::new_(" "))));
  EXPECT_EQ(item_box(LTItem(LTRect::new_(1, {3, 4, 1, 2}, true, false, false, {}, {})))->bbox(), (Rect{1, 2, 3, 4}));
  EXPECT_EQ(item_box(LTItem(TextBoxType(hbox({1, 1, 2, 2}))))->bbox(), (Rect{1, 1, 2, 2}));
  LTItem fig(std::in_place_type<OwnedPtr<LTFigure>>,
             std::make_unique<LTFigure>(LTFigure::new_("F", {10, 10, 20, 20}, MATRIX_IDENTITY)));
  EXPECT_EQ(item_box(fig)->bbox(), (Rect{10, 10, 30, 30}));
  // The figure is held by an owning pointer, so copying the item has to copy the figure too.
  LTItem fig_copy = fig;
  EXPECT_EQ(std::get<OwnedPtr<LTFigure>>(fig_copy)->name, "F");
}
