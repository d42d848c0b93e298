#include <gtest/gtest.h>
#include <pthread.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "layout/analysis/grouping.hpp"
#include "layout/analysis/hierarchy.hpp"
#include "layout/analysis/pipeline.hpp"
#include "layout/analysis/spatial.hpp"
#include "layout/layout_arena.hpp"
#include "layout/layout_oracle.hpp"

using namespace marlven;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

LTChar mkchar(const Rect& r, std::string text = "x") {
  return LTChar::with_colors_matrix(r, std::move(text), "F", 10, true, 5, MATRIX_IDENTITY, std::nullopt, std::nullopt,
                                    std::nullopt, std::nullopt);
}

// The texts of a line's elements, annotations included.
std::vector<std::string> line_texts(const LayoutArena& a, LineId l) {
  std::vector<std::string> out;
  for (const ArenaElem& e : a.lines[l].elements) {
    out.push_back(std::holds_alternative<ArenaCharRef>(e) ? a.chars[std::get<ArenaCharRef>(e).id].text
                                                          : a.annos[std::get<ArenaAnnoRef>(e).id].text);
  }
  return out;
}

// A line of the arena with box `r`, holding one character.
LineId arena_line(LayoutArena& a, const Rect& r, bool vertical = false) {
  const CharId c = a.push_char(mkchar(r));
  ArenaTextLine l = vertical ? ArenaTextLine::vertical_line(0.1) : ArenaTextLine::horizontal(0.1);
  l.component = LTComponent(r);
  l.elements.emplace_back(ArenaCharRef{c});
  return a.push_line(std::move(l));
}

// A horizontal (or vertical) box whose box is exactly `r`, numbered `tag`
// so that trees can be compared by the boxes they hold.
TextBoxType tagged_box(const Rect& r, int tag, bool vertical = false) {
  if (vertical) {
    LTTextBoxVertical b = LTTextBoxVertical::new_();
    b.component = LTComponent(r);
    b.index = tag;
    return b;
  }
  LTTextBoxHorizontal b = LTTextBoxHorizontal::new_();
  b.component = LTComponent(r);
  b.index = tag;
  return b;
}

// A tree written out as nested parentheses ("V" or "H" per group, each box
// by its tag), without recursion.
std::string shape(const LTTextGroup& root) {
  std::string out;
  struct Frame {
    const LTTextGroup* g;
    std::size_t next;
  };
  std::vector<Frame> stack{{&root, 0}};
  out += root.vertical ? "(V" : "(H";
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.g->elements.size()) {
      out += ")";
      stack.pop_back();
      continue;
    }
    const TextGroupElement& e = f.g->elements[f.next++];
    if (const LTTextGroup* g = e.if_group()) {
      out += g->vertical ? " (V" : " (H";
      stack.push_back({g, 0});
    } else {
      out += " " + std::to_string(std::visit([](const auto& b) { return b.index; }, *e.if_box()));
    }
  }
  return out;
}

std::string shapes(const std::vector<LTTextGroup>& gs) {
  std::string out;
  for (const auto& g : gs) out += shape(g) + ";";
  return out;
}

// ---------------------------------------------------------------- lines

struct LineCase {
  const char* name;
  std::vector<Rect> chars;
  bool detect_vertical;
  // Per line: element texts ("c<i>" for character i, else the annotation).
  std::vector<std::vector<std::string>> lines;
  std::vector<bool> vertical;
};

TEST(LayoutLines, GroupingTable) {
  const std::vector<LineCase> cases = {
      {"word gap", {{0, 0, 5, 10}, {5, 0, 10, 10}, {13, 0, 18, 10}}, false, {{"c0", "c1", " ", "c2", "\n"}}, {false}},
      {"no vertical overlap", {{0, 0, 5, 10}, {5, 20, 10, 30}}, false, {{"c0", "\n"}, {"c1", "\n"}}, {false, false}},
      {"overlap exactly half", {{0, 0, 5, 10}, {5, 5, 10, 15}}, false, {{"c0", "\n"}, {"c1", "\n"}}, {false, false}},
      {"single", {{0, 0, 5, 10}}, false, {{"c0", "\n"}}, {false}},
      {"vertical column", {{0, 20, 10, 30}, {0, 8, 10, 18}}, true, {{"c0", " ", "c1", "\n"}}, {true}},
      {"vertical no gap", {{0, 20, 10, 30}, {0, 19.5, 10, 20}}, true, {{"c0", "c1", "\n"}}, {true}},
      {"column ignored without detect_vertical",
       {{0, 20, 10, 30}, {0, 8, 10, 18}},
       false,
       {{"c0", "\n"}, {"c1", "\n"}},
       {false, false}},
      {"break then restart",
       {{0, 0, 5, 10}, {5, 0, 10, 10}, {100, 50, 105, 60}, {105, 50, 110, 60}},
       false,
       {{"c0", "c1", "\n"}, {"c2", "c3", "\n"}},
       {false, false}},
      {"NaN char is alone",
       {{0, 0, 5, 10}, {kNaN, 0, 10, 10}, {10, 0, 15, 10}},
       false,
       {{"c0", "\n"}, {"c1", "\n"}, {"c2", "\n"}},
       {false, false, false}},
      {"square cluster both aligned",
       {{0, 0, 10, 10}, {2, 2, 12, 12}},
       true,
       {{"c0", "\n"}, {"c1", "\n"}},
       {false, false}},
  };
  for (const auto& c : cases) {
    LayoutArena a;
    for (std::size_t i = 0; i < c.chars.size(); ++i) a.push_char(mkchar(c.chars[i], "c" + std::to_string(i)));
    LAParams p;
    p.detect_vertical = c.detect_vertical;
    const auto ids = group_objects_arena(p, a);
    ASSERT_EQ(ids.size(), c.lines.size()) << c.name;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      EXPECT_EQ(line_texts(a, ids[i]), c.lines[i]) << c.name << " line " << i;
      EXPECT_EQ(a.line_is_vertical(ids[i]), c.vertical[i]) << c.name;
    }
  }
}

TEST(LayoutLines, BoxTrackerAndEmptyness) {
  LayoutArena a;
  a.push_char(mkchar({0, 0, 5, 10}, " "));
  a.push_char(mkchar({5, 0, 10, 10}, "\xc2\xa0"));  // no-break space
  a.push_char(mkchar({50, 50, 55, 60}, "a"));
  a.push_char(mkchar({80, 80, 85, 90}, "\xff"));  // malformed UTF-8
  const auto ids = group_objects_arena(LAParams{}, a);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(a.line_is_empty(ids[0]));
  EXPECT_FALSE(a.line_is_empty(ids[1]));
  EXPECT_FALSE(a.line_is_empty(ids[2]));
  EXPECT_EQ(a.line_box(ids[0]), LTComponent(0, 0, 10, 10));
  EXPECT_EQ(a.lines[ids[0]].tracker, 10);
  // Materialised: box, tracker and elements carried over.
  const TextLineType l = a.materialize_line(ids[0]);
  const auto& h = std::get<LTTextLineHorizontal>(l);
  EXPECT_EQ(h.component, LTComponent(0, 0, 10, 10));
  EXPECT_EQ(h.x1_tracker, 10);
  EXPECT_EQ(h.get_text(), " \xc2\xa0\n");
}

// A line of nothing but later glyphs of /ActualText spans (their text went
// with the span's first glyph) holds no annotation, neither word space nor
// newline, and counts among the blank lines; a line with any other glyph,
// one whose own text is empty included, ends as every line does.
TEST(LayoutLines, SpanLaterGlyphsAloneAddNoText) {
  struct Glyph {
    Rect box;
    const char* text;
    bool continues;
  };
  struct Case {
    const char* name;
    std::vector<Glyph> glyphs;
    bool detect_vertical;
    std::vector<std::string> elements;
    bool blank;
  };
  const std::vector<Case> cases = {
      {"later glyphs across a word gap",
       {{{0, 0, 5, 10}, "", true}, {{13, 0, 18, 10}, "", true}},
       false,
       {"", ""},
       true},
      {"one later glyph", {{{0, 0, 5, 10}, "", true}}, false, {""}, true},
      {"vertical later glyphs", {{{0, 20, 10, 30}, "", true}, {{0, 8, 10, 18}, "", true}}, true, {"", ""}, true},
      {"the span's first glyph and a later one",
       {{{0, 0, 5, 10}, "ab", false}, {{5, 0, 10, 10}, "", true}},
       false,
       {"ab", "", "\n"},
       false},
      {"a glyph whose own text is empty", {{{0, 0, 5, 10}, "", false}}, false, {"", "\n"}, true},
      {"a later glyph beside one of its own",
       {{{0, 0, 5, 10}, "", true}, {{5, 0, 10, 10}, "", false}},
       false,
       {"", "", "\n"},
       true},
  };
  for (const auto& c : cases) {
    LayoutArena a;
    for (const Glyph& g : c.glyphs) {
      LTChar ch = mkchar(g.box, g.text);
      ch.continues_span = g.continues;
      a.push_char(std::move(ch));
    }
    LAParams p;
    p.detect_vertical = c.detect_vertical;
    const auto ids = group_objects_arena(p, a);
    ASSERT_EQ(ids.size(), 1u) << c.name;
    EXPECT_EQ(line_texts(a, ids[0]), c.elements) << c.name;
    EXPECT_EQ(a.line_is_empty(ids[0]), c.blank) << c.name;
    EXPECT_EQ(a.line_text(ids[0]), get_text(a.materialize_line(ids[0]))) << c.name;
  }
}

// Taking lines and boxes out of the arena (what the pipeline does) gives
// the objects materialising copies would: boxes, trackers, elements.
TEST(LayoutLines, TakingMatchesMaterialising) {
  LayoutArena a;
  const Rect chars[] = {{0, 0, 5, 10},      {5, 0, 10, 10},     {14, 0, 19, 10},   {0, 14, 5, 24},
                        {40, 100, 45, 110}, {60, 200, 65, 210}, {66, 200, 71, 210}};
  for (std::size_t i = 0; i < std::size(chars); ++i) a.push_char(mkchar(chars[i], i == 4 ? " " : "c"));
  LAParams p;
  p.detect_vertical = true;
  const auto ids = group_objects_arena(p, a);
  std::vector<LineId> blank, text;
  for (LineId l : ids) (a.line_is_empty(l) ? blank : text).push_back(l);
  ASSERT_EQ(blank.size(), 1u);
  const auto box_ids = group_textlines_arena(p, a, text);
  ASSERT_GE(box_ids.size(), 2u);
  const auto copied_boxes = a.materialize_boxes(box_ids);
  const auto copied_lines = a.materialize_lines(blank);
  const auto taken_boxes = a.take_boxes(box_ids);
  const auto taken_lines = a.take_lines(blank);
  auto same_line = [](const auto& x, const auto& y) {
    using X = std::decay_t<decltype(x)>;
    using Y = std::decay_t<decltype(y)>;
    if constexpr (!std::is_same_v<X, Y>) {
      return false;
    } else if constexpr (std::is_same_v<X, LTTextLineHorizontal>) {
      return x.component == y.component && x.word_margin == y.word_margin && x.x1_tracker == y.x1_tracker &&
             x.elements == y.elements;
    } else {
      return x.component == y.component && x.word_margin == y.word_margin && x.y0_tracker == y.y0_tracker &&
             x.elements == y.elements;
    }
  };
  ASSERT_EQ(taken_lines.size(), copied_lines.size());
  for (std::size_t i = 0; i < taken_lines.size(); ++i)
    EXPECT_TRUE(std::visit(same_line, taken_lines[i], copied_lines[i]));
  ASSERT_EQ(taken_boxes.size(), copied_boxes.size());
  for (std::size_t i = 0; i < taken_boxes.size(); ++i) {
    std::visit(
        [&](const auto& x, const auto& y) {
          if constexpr (!std::is_same_v<decltype(x), decltype(y)>) {
            ADD_FAILURE() << "box " << i << " changed orientation";
          } else {
            EXPECT_EQ(x.component, y.component) << "box " << i;
            EXPECT_EQ(x.index, y.index) << "box " << i;
            ASSERT_EQ(x.lines.size(), y.lines.size()) << "box " << i;
            for (std::size_t k = 0; k < x.lines.size(); ++k)
              EXPECT_TRUE(same_line(x.lines[k], y.lines[k])) << "box " << i;
          }
        },
        taken_boxes[i], copied_boxes[i]);
  }
}

// ---------------------------------------------------------------- boxes

TEST(LayoutBoxes, GroupingTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<Rect, bool>> lines;  // box, vertical
    std::vector<std::vector<LineId>> boxes;    // positions
  };
  const std::vector<Case> cases = {
      // Each line opens its box again with itself first: a box lists its
      // lines latest-opener first (line sorting orders them later).
      {"4 apart join", {{{0, 20, 50, 30}, false}, {{0, 6, 40, 16}, false}}, {{1, 0}}},
      {"6 apart stay", {{{0, 20, 50, 30}, false}, {{0, 4, 40, 14}, false}}, {{0}, {1}}},
      {"orientations never mix", {{{0, 0, 50, 10}, false}, {{0, 0, 10, 50}, true}}, {{0}, {1}}},
      {"transitive chain at A",
       {{{0, 0, 50, 10}, false}, {{0, 14, 50, 24}, false}, {{0, 28, 50, 38}, false}, {{200, 0, 250, 10}, false}},
       {{2, 1, 0}, {3}}},
      {"chain met from the end",
       {{{0, 28, 50, 38}, false}, {{200, 0, 250, 10}, false}, {{0, 0, 50, 10}, false}, {{0, 14, 50, 24}, false}},
       {{3, 0, 2}, {1}}},
      {"size too different", {{{0, 0, 50, 10}, false}, {{0, 12, 50, 42}, false}}, {{0}, {1}}},
      {"centre aligned", {{{0, 0, 50, 10}, false}, {{20, 12, 30, 22}, false}}, {{1, 0}}},
      {"vertical lines side by side", {{{0, 0, 10, 50}, true}, {{14, 0, 24, 50}, true}}, {{1, 0}}},
      {"all-NaN line is its own box",
       {{{kLayoutMax, kLayoutMax, -kLayoutMax, -kLayoutMax}, false}, {{0, 0, 50, 10}, false}},
       {{0}, {1}}},
      {"infinite line", {{{0, 0, kInf, 10}, false}, {{0, 12, 50, 22}, false}}, {{1, 0}}},
  };
  for (const auto& c : cases) {
    LayoutArena a;
    std::vector<LineId> ids;
    for (const auto& [r, v] : c.lines) ids.push_back(arena_line(a, r, v));
    const auto boxes = group_textlines_arena(LAParams{}, a, ids);
    ASSERT_EQ(boxes.size(), c.boxes.size()) << c.name;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      std::vector<LineId> want;
      for (LineId pos : c.boxes[i]) want.push_back(ids[pos]);
      EXPECT_EQ(a.boxes[boxes[i]].lines, want) << c.name << " box " << i;
      EXPECT_EQ(a.boxes[boxes[i]].vertical, c.lines[c.boxes[i][0]].second) << c.name;
    }
    const auto want = oracle::group_textlines(LAParams{}, a, ids);
    ASSERT_EQ(want.size(), boxes.size()) << c.name;
  }
}

// Random pages of lines through the indexed search and the literal one.
TEST(LayoutBoxes, DifferentialAgainstLiteralSearch) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  for (int page = 0; page < 3000; ++page) {
    LayoutArena a;
    std::vector<LineId> ids;
    const int n = 1 + static_cast<int>(rng() % 60);
    const int shape = page % 4;
    for (int i = 0; i < n; ++i) {
      Rect r;
      if (shape == 0) {  // grid rows with equal gaps
        const double x = (i % 3) * 60.0, y = (i / 3) * 14.0;
        r = {x, y, x + 50, y + 10};
      } else if (shape == 1) {  // random
        const double x = u(rng) * 300, y = u(rng) * 300;
        r = {x, y, x + 1 + u(rng) * 80, y + 1 + u(rng) * 15};
      } else if (shape == 2) {  // column of near-equal lines, some zero-sized
        const double h = (rng() % 5 == 0) ? 0 : 10;
        r = {std::floor(u(rng) * 4), i * 12.0, 50 + std::floor(u(rng) * 4), i * 12.0 + h};
      } else {  // odd values
        const double pick[] = {kNaN, kInf, -kInf, 0, 1e308, -1e308, 5, 10};
        r = {pick[rng() % 8], pick[rng() % 8], pick[rng() % 8], pick[rng() % 8]};
        // Line boxes come from NaN-ignoring minima and maxima.
        LTComponent c;
        c.extend(LTComponent(r));
        r = c.bbox();
      }
      ids.push_back(arena_line(a, r, rng() % 7 == 0));
    }
    LAParams p;
    const double margins[] = {0.5, 0, -0.3, 2, kNaN};
    p.line_margin = margins[page % 5];
    const auto want = oracle::group_textlines(p, a, ids);
    const auto got = group_textlines_arena(p, a, ids);
    ASSERT_EQ(got.size(), want.size()) << "page " << page;
    std::vector<int> seen(a.lines.size(), 0);
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(a.boxes[got[i]].lines, want[i].lines) << "page " << page << " box " << i;
      ASSERT_EQ(a.boxes[got[i]].vertical, want[i].vertical) << "page " << page;
      for (LineId l : want[i].lines) ++seen[l];
    }
    for (LineId l : ids) ASSERT_EQ(seen[l], 1) << "page " << page << ": every line in exactly one box";
  }
}

// Stacked lines are all candidates of each other; the budget ends the
// search and every line still lands in exactly one box.
TEST(LayoutBoxes, CandidateBudgetKeepsEveryLine) {
  LayoutArena a;
  std::vector<LineId> ids;
  for (int i = 0; i < 3000; ++i) ids.push_back(arena_line(a, {0, 0, 5, 10}));
  BoxSearchStats stats;
  const auto boxes = group_textlines_arena(LAParams{}, a, ids, 100'000, &stats);
  EXPECT_TRUE(stats.budget_hit);
  EXPECT_LE(stats.candidates, 100'000u);
  std::vector<int> seen(a.lines.size(), 0);
  for (BoxId b : boxes) {
    for (LineId l : a.boxes[b].lines) ++seen[l];
  }
  for (LineId l : ids) EXPECT_EQ(seen[l], 1);
  // The first lines searched swept everything into one box.
  EXPECT_EQ(boxes.size(), 1u);
  // Below the budget the default search agrees with the literal one.
  BoxSearchStats full;
  LayoutArena b;
  std::vector<LineId> few;
  for (int i = 0; i < 300; ++i) few.push_back(arena_line(b, {0, 0, 5, 10}));
  const auto all = group_textlines_arena(LAParams{}, b, few, &full);
  EXPECT_FALSE(full.budget_hit);
  EXPECT_EQ(full.candidates, 300u * 300u);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(b.boxes[all[0]].lines, oracle::group_textlines(LAParams{}, b, few)[0].lines);
}

// ---------------------------------------------------------------- spatial trees

// The inline NaN-ignoring minimum and maximum answer what the library's
// fmin and fmax answer at run time, bit for bit: signed zeros, NaN of
// either sign, infinities, subnormals and equal values, in both argument
// orders, a signalling NaN too. The library is reached through volatile operands, so that no
// call is folded: a folded fmax(-0.0, 0.0) gives another zero.
TEST(LayoutSpatial, NanMinMaxMatchTheLibraryBitForBit) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double snan = std::bit_cast<double>(std::uint64_t{0xfff4000000000abc});
  const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, inf, -inf, nan, -nan, snan, 1e308, -1e308, 5e-324, -5e-324};
  for (double a : values) {
    for (double b : values) {
      volatile double va = a, vb = b;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(nan_max(a, b)), std::bit_cast<std::uint64_t>(std::fmax(va, vb)))
          << a << " " << b;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(nan_min(a, b)), std::bit_cast<std::uint64_t>(std::fmin(va, vb)))
          << a << " " << b;
    }
  }
  // The first of two zeros, whatever the compiler sees of them.
  EXPECT_TRUE(std::signbit(nan_max(-0.0, 0.0)));
  EXPECT_FALSE(std::signbit(nan_min(0.0, -0.0)));
}

TEST(LayoutSpatial, TreeShapesAndStatistics) {
  auto elems = [](std::vector<Rect> rs) {
    std::vector<TreeElement> out;
    for (const Rect& r : rs) out.push_back({r, out.size()});
    return out;
  };
  // Eight or fewer: one leaf in order.
  const auto small = elems({{0, 0, 1, 1}, {5, 0, 6, 1}, {2, 0, 3, 1}});
  const StaticSpatialTree t1 = build_static_tree(small);
  ASSERT_EQ(t1.nodes.size(), 1u);
  EXPECT_EQ(t1.nodes[0].element_indices, (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(t1.nodes[0].stats.second_min_py_id, 1u);
  // Nine side by side (given right to left): split by centre x into 4 and 5.
  std::vector<Rect> row;
  for (int i = 8; i >= 0; --i) row.push_back({i * 10.0, 0, i * 10.0 + 5, 5});
  const auto nine = elems(row);
  const StaticSpatialTree t2 = build_static_tree(nine);
  ASSERT_EQ(t2.nodes.size(), 3u);
  EXPECT_EQ(t2.nodes[1].element_indices, (std::vector<std::uint32_t>{8, 7, 6, 5}));
  EXPECT_EQ(t2.nodes[2].element_indices, (std::vector<std::uint32_t>{4, 3, 2, 1, 0}));
  // A tall column splits by y; NaN centres sort first.
  std::vector<Rect> col;
  for (int i = 0; i < 9; ++i) col.push_back({0, i == 8 ? kNaN : i * 10.0, 5, i * 10.0 + 5});
  const StaticSpatialTree t3 = build_static_tree(elems(col));
  EXPECT_EQ(t3.nodes[1].element_indices, (std::vector<std::uint32_t>{8, 0, 1, 2}));
  EXPECT_TRUE(std::isfinite(t3.nodes[0].stats.bbox.y0));
  // Single element: no second id.
  EXPECT_EQ(NodeStats::from_bbox_and_id({0, 0, 1, 1}, 3).second_min_py_id, kNoId);
  // Total order keys.
  EXPECT_LT(f64_total_key(-0.0), f64_total_key(0.0));
  EXPECT_LT(f64_total_key(-kInf), f64_total_key(-1));
  EXPECT_LT(f64_total_key(kNaN), f64_total_key(-kInf));
  // Every NaN is one key, whatever its sign, payload or signalling bit.
  for (const double nan : {-kNaN, std::bit_cast<double>(std::uint64_t{0x7ff0000000000001}),
                           std::bit_cast<double>(std::uint64_t{0xfff8000000abcdef})}) {
    EXPECT_EQ(f64_total_key(nan), f64_total_key(kNaN));
  }

  // Dynamic tree: the ninth element splits the leaf into 4 and 5.
  auto dyn_elems = elems({{0, 0, 1, 1},
                          {2, 0, 3, 1},
                          {4, 0, 5, 1},
                          {6, 0, 7, 1},
                          {8, 0, 9, 1},
                          {10, 0, 11, 1},
                          {12, 0, 13, 1},
                          {14, 0, 15, 1}});
  DynamicSpatialTree d = DynamicSpatialTree::build(dyn_elems);
  EXPECT_FALSE(d.contains_elem(0, 8));
  dyn_elems.push_back({{-2, 0, -1, 1}, 8});
  const std::uint32_t leaf = d.insert(8, dyn_elems[8].bbox, 8, dyn_elems);
  ASSERT_EQ(d.nodes.size(), 3u);
  EXPECT_FALSE(d.nodes[0].is_leaf());
  EXPECT_EQ(d.nodes[1].element_indices.size(), 4u);
  EXPECT_EQ(d.nodes[2].element_indices.size(), 5u);
  EXPECT_EQ(leaf, 1u);
  EXPECT_EQ(d.elem_leaf[8], 1u);
  EXPECT_TRUE(d.contains_elem(0, 8));
  EXPECT_TRUE(d.contains_elem(1, 8));
  EXPECT_FALSE(d.contains_elem(2, 8));
  EXPECT_EQ(d.nodes[0].count, 9u);
  EXPECT_EQ(d.nodes[0].stats.bbox.x0, -2);
}

// ---------------------------------------------------------------- hierarchy

TEST(LayoutHierarchy, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<Rect, bool>> boxes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"one vertical box, group not vertical", {{{0, 0, 10, 10}, true}}, "(H 0);"},
      {"two boxes, first first", {{{50, 0, 60, 10}, false}, {{0, 0, 10, 10}, false}}, "(H 0 1);"},
      {"vertical flag propagates",
       {{{0, 0, 10, 10}, true}, {{12, 0, 22, 10}, false}, {{100, 0, 110, 10}, false}},
       "(V (V 0 1) 2);"},
      // 0 and 1 are closest, but 2 lies across their common box: 0 and 2
      // (the smaller ids of two equal distances) merge first, then 1 joins.
      {"overlap postpones",
       {{{0, 0, 10, 10}, false}, {{30, 0, 40, 10}, false}, {{15, -50, 25, 50}, false}},
       "(H (H 0 2) 1);"},
      // Touching the common box at an edge does not postpone.
      {"touching does not postpone",
       {{{0, 0, 10, 10}, false}, {{20, 0, 30, 10}, false}, {{10, 10, 20, 60}, false}},
       "(H (H 0 1) 2);"},
      // Equal distances: the smaller ids first.
      {"ties by id", {{{0, 0, 10, 10}, false}, {{20, 0, 30, 10}, false}, {{40, 0, 50, 10}, false}}, "(H (H 0 1) 2);"},
  };
  for (const auto& c : cases) {
    std::vector<TextBoxType> boxes;
    for (std::size_t i = 0; i < c.boxes.size(); ++i) {
      boxes.push_back(tagged_box(c.boxes[i].first, static_cast<int>(i), c.boxes[i].second));
    }
    std::vector<TextBoxType> copy = boxes;
    EXPECT_EQ(shapes(group_textboxes_exact_owned(std::move(boxes))), c.want) << c.name;
    EXPECT_EQ(shapes(oracle::group_textboxes(std::move(copy))), c.want) << c.name << " (oracle)";
  }
}

std::vector<TextBoxType> random_boxes(std::mt19937_64& rng, int kind, int n) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<TextBoxType> out;
  for (int i = 0; i < n; ++i) {
    Rect r;
    switch (kind) {
      case 0: {  // grid, equal gaps: ties everywhere
        const int cols = 1 + static_cast<int>(std::sqrt(double(n)));
        const double x = (i % cols) * 30.0, y = (i / cols) * 20.0;
        r = {x, y, x + 20, y + 10};
        break;
      }
      case 1: {  // random
        const double x = u(rng) * 500, y = u(rng) * 700;
        r = {x, y, x + u(rng) * 60, y + u(rng) * 20};
        break;
      }
      case 2: {  // comb: gaps growing by one unit
        const double x = i * 10.0 + i * (i + 1) / 2.0;
        r = {x, 0, x + 10, 10};
        break;
      }
      case 3: {  // dense overlaps
        const double x = u(rng) * 40, y = u(rng) * 40;
        r = {x, y, x + 30 + u(rng) * 30, y + 30 + u(rng) * 30};
        break;
      }
      case 4: {  // NaN, infinite and zero-size boxes among ordinary ones
        const double pick[] = {kNaN, kInf, -kInf, 0, 3, 10, 50, 100};
        r = {pick[rng() % 8], pick[rng() % 8], pick[rng() % 8], pick[rng() % 8]};
        if (rng() % 2 == 0) {
          const double x = u(rng) * 100, y = u(rng) * 100;
          r = {x, y, x + 10, y + 5};
        }
        break;
      }
      case 5: {  // zero-size boxes, zeros of both signs, among ordinary ones
        const double pick[] = {0.0, -0.0, 0.0, 10.0};
        const double x = pick[rng() % 4] + double(rng() % 3) * 10, y = pick[rng() % 4] + double(rng() % 3) * 10;
        r = {x, y, x + (rng() % 2 == 0 ? 0.0 : 5.0), y + (rng() % 3 == 0 ? 0.0 : 4.0)};
        if (rng() % 5 == 0) r = {pick[rng() % 4], pick[rng() % 4], pick[rng() % 4], pick[rng() % 4]};
        break;
      }
      case 6: {  // touching: equal boxes abutting, gaps of exactly 0
        const int cols = 1 + static_cast<int>(rng() % 6);
        const double x = (i % cols) * 10.0, y = (i / cols) * 4.0 + (rng() % 4 == 0 ? 4.0 : 0.0);
        r = {x, y, x + 10, y + 4};
        break;
      }
      default: {  // huge: finite boxes whose areas or extents overflow
        const double pick[] = {1e300, -1e300, 1e154, 1.7e308, -1.7e308, 0, 1, 1e200};
        const double x = pick[rng() % 8], y = pick[rng() % 8];
        r = {x, y, x + std::fabs(pick[rng() % 8]), y + std::fabs(pick[rng() % 8])};
        if (rng() % 3 == 0) {
          const double x2 = u(rng) * 100, y2 = u(rng) * 100;
          r = {x2, y2, x2 + 10, y2 + 5};
        }
      }
    }
    out.push_back(tagged_box(r, i, rng() % 9 == 0));
  }
  return out;
}

// Thousands of random pages through the fast grouping and the literal one:
// identical trees, element order included. Besides grids, random, combs,
// dense overlaps and NaN pages: NaN-free pages of zero-size boxes (zeros of
// both signs), of touching boxes and of huge boxes.
TEST(LayoutHierarchy, DifferentialAgainstLiteralGrouping) {
  std::mt19937_64 rng(11);
  for (int page = 0; page < 6400; ++page) {
    const int kind = page % 8;
    const int n = page % 200 == 0 ? 300 + static_cast<int>(rng() % 300) : static_cast<int>(rng() % 40);
    std::vector<TextBoxType> boxes = random_boxes(rng, kind, n);
    std::vector<TextBoxType> copy = boxes;
    GroupingStats stats;
    const std::string got = shapes(group_textboxes_exact_owned(std::move(boxes), &stats));
    ASSERT_FALSE(stats.budget_hit);
    ASSERT_EQ(got, shapes(oracle::group_textboxes(std::move(copy)))) << "page " << page << " kind " << kind;
  }
}

// Where plain_min_max_exact admits a page, the one-instruction minimum and
// maximum are the library's NaN-ignoring ones for every operand.
TEST(LayoutHierarchy, PlainMinMaxAdmitsOnlyPagesItCannotChange) {
  struct Case {
    const char* name;
    std::vector<Rect> boxes;
    bool plain;
  };
  const double kMax = std::numeric_limits<double>::max();
  const std::vector<Case> cases = {
      {"none", {}, true},
      {"ordinary", {{0, 0, 10, 5}, {20, 0, 30, 5}}, true},
      {"touching", {{0, 0, 10, 5}, {10, 0, 20, 5}, {0, 5, 10, 10}}, true},
      {"huge but the extent's products finite", {{-1e150, 0, 1e150, 1}, {0, -1e150, 1, 1e150}}, true},
      {"NaN", {{0, 0, 10, 5}, {kNaN, 0, 10, 5}}, false},
      {"infinite", {{0, 0, 10, 5}, {0, 0, kInf, 5}}, false},
      {"negative zero", {{-0.0, 0, 10, 5}}, false},
      {"zero width", {{0, 0, 10, 5}, {3, 3, 3, 4}}, false},
      {"zero height", {{3, 3, 4, 3}}, false},
      {"inverted", {{10, 0, 0, 5}}, false},
      {"area underflows to zero", {{0, 0, 1e-200, 1e-200}}, false},
      {"area overflows", {{0, 0, 1e200, 1e200}}, false},
      {"extent overflows", {{-kMax, 0, -kMax / 2, 1}, {kMax / 2, 0, kMax, 1}}, false},
      {"extent's doubled product overflows", {{0, 0, 1e154, 1}, {0, 0, 1, 1e154}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_min_max_exact(c.boxes), c.plain) << c.name;
}

// The fast forms against the grouping's first ones (the oracle's) bit for
// bit, over pages of boxes from a pool of hostile values: every node pair
// of a tree over the boxes and some of their unions, and every pair of
// elements. The library's general forms always agree; the plain ones agree
// wherever the page check admits them, and the pool does make them differ
// elsewhere (so the check is needed).
TEST(LayoutHierarchy, PlainDistancesBitForBitAgainstReference) {
  const double kMax = std::numeric_limits<double>::max();
  const double pool[] = {0.0,   -0.0, 1.0,   3.0,  10.0, 10.0,  1e-300, 5e-324, 1e154,
                         1e300, kMax, -kMax, -5.0, kInf, -kInf, kNaN,   -kNaN};
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> u(0, 1);
  std::size_t admitted = 0, plain_differs = 0, compared = 0;
  const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
  for (int page = 0; page < 6000; ++page) {
    const int n = 2 + static_cast<int>(rng() % 10);
    std::vector<Rect> boxes;
    for (int i = 0; i < n; ++i) {
      Rect r;
      switch (page % 4) {
        case 0:  // anything from the pool
          r = {pool[rng() % 17], pool[rng() % 17], pool[rng() % 17], pool[rng() % 17]};
          break;
        case 1: {  // ordinary boxes, touching or with gaps of exactly 0
          const double x = double(rng() % 4) * 10, y = double(rng() % 4) * 5;
          r = {x, y, x + 10, y + (rng() % 2 == 0 ? 5.0 : 2.5)};
          break;
        }
        case 2: {  // ordinary boxes with zero-size ones of both zero signs
          const double z = rng() % 2 == 0 ? 0.0 : -0.0;
          const double x = rng() % 3 == 0 ? z : u(rng) * 50, y = rng() % 3 == 0 ? z : u(rng) * 50;
          r = {x, y, x + (rng() % 3 == 0 ? 0.0 : 8.0), y + (rng() % 3 == 0 ? 0.0 : 6.0)};
          break;
        }
        default: {  // huge finite boxes: areas and extents near overflow
          const double x = pool[8 + rng() % 4] * (rng() % 2 == 0 ? 1 : -0.5);
          const double w = pool[8 + rng() % 4] * u(rng);
          r = {x, 0, x + w, 1 + u(rng) * pool[8 + rng() % 3]};
        }
      }
      boxes.push_back(r);
    }
    const bool plain = plain_min_max_exact(boxes);
    admitted += plain ? 1 : 0;
    std::vector<TreeElement> elems;
    for (const Rect& r : boxes) elems.push_back({r, elems.size()});
    for (int k = 0; k < n; ++k) {  // unions, as groups bring them
      const Rect a = elems[rng() % elems.size()].bbox;
      const Rect b = elems[rng() % elems.size()].bbox;
      elems.push_back({bbox_union(a, b), elems.size()});
    }
    std::vector<double> areas;
    for (const TreeElement& e : elems) areas.push_back(bbox_area(e.bbox));
    for (std::size_t i = 0; i < elems.size(); ++i) {
      for (std::size_t j = 0; j < elems.size(); ++j) {
        const double want = oracle::merge_distance(elems[i].bbox, elems[j].bbox, areas[i], areas[j]);
        ASSERT_EQ(bits(merge_distance(elems[i].bbox, elems[j].bbox, areas[i], areas[j])), bits(want));
        const double fast = merge_distance_plain(elems[i].bbox, elems[j].bbox, areas[i], areas[j]);
        if (plain) {
          ASSERT_EQ(bits(fast), bits(want)) << "page " << page << " " << i << " " << j;
        }
        plain_differs += bits(fast) != bits(want) ? 1 : 0;
        ++compared;
      }
    }
    const StaticSpatialTree tree = build_static_tree(elems);
    for (const SpatialNode& a : tree.nodes) {
      for (const SpatialNode& b : tree.nodes) {
        const std::int64_t want = oracle::calc_dist_lower_bound(a.stats, b.stats);
        ASSERT_EQ(calc_dist_lower_bound(a.stats, b.stats), want);
        const std::int64_t fast = calc_dist_lower_bound_plain(a.stats, b.stats);
        if (plain) {
          ASSERT_EQ(fast, want) << "page " << page;
        }
        plain_differs += fast != want ? 1 : 0;
        ++compared;
      }
    }
  }
  EXPECT_GT(admitted, 1000u);
  EXPECT_GT(plain_differs, 100u) << compared;
}

// A NaN's sign is the one bit of a box that arithmetic may pass on either
// way (which of two NaN operands a sum or product keeps is the compiler's
// choice): pages whose NaN coordinates differ only in sign group alike, to
// the push.
TEST(LayoutHierarchy, NaNSignsTakeNoPart) {
  std::mt19937_64 rng(41);
  for (int page = 0; page < 40; ++page) {
    std::vector<TextBoxType> boxes = random_boxes(rng, 4, page % 10 == 0 ? 400 : 60);
    std::vector<TextBoxType> negated = boxes;
    for (TextBoxType& b : negated) {
      std::visit(
          [](auto& box) {
            LTComponent& r = box.component;
            for (double* v : {&r.x0, &r.y0, &r.x1, &r.y1}) {
              if (std::isnan(*v)) *v = -*v;
            }
          },
          b);
    }
    GroupingStats stats, negated_stats;
    const std::string got = shapes(group_textboxes_exact_owned(std::move(boxes), &stats));
    EXPECT_EQ(shapes(group_textboxes_exact_owned(std::move(negated), &negated_stats)), got) << "page " << page;
    EXPECT_EQ(negated_stats.pushes, stats.pushes) << "page " << page;
  }
}

// Queue compaction needs thousands of queued entries: dense overlaps.
TEST(LayoutHierarchy, LargeDensePagesAgreeWithLiteralGrouping) {
  std::mt19937_64 rng(5);
  for (int kind : {0, 1, 3}) {
    std::vector<TextBoxType> boxes = random_boxes(rng, kind, 700);
    std::vector<TextBoxType> copy = boxes;
    GroupingStats stats;
    const std::string got = shapes(group_textboxes_exact_owned(std::move(boxes), &stats));
    EXPECT_EQ(got, shapes(oracle::group_textboxes(std::move(copy)))) << "kind " << kind;
    EXPECT_EQ(stats.merges, 699u);
    EXPECT_GT(stats.peak_queue, 4096u) << "kind " << kind;
  }
}

TEST(LayoutHierarchy, BudgetGivesOneFlatGroupInInputOrder) {
  std::mt19937_64 rng(3);
  std::vector<TextBoxType> boxes = random_boxes(rng, 2, 400);
  boxes[17] = tagged_box({0, 0, 5, 5}, 17, true);
  GroupingStats stats;
  const auto groups = group_textboxes_exact_owned(std::move(boxes), 5000, &stats);
  EXPECT_TRUE(stats.budget_hit);
  EXPECT_GT(stats.merges, 0u);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_TRUE(groups[0].vertical);
  ASSERT_EQ(groups[0].elements.size(), 400u);
  for (int i = 0; i < 400; ++i) {
    const auto* b = groups[0].elements[i].if_box();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::visit([](const auto& x) { return x.index; }, *b), i);
  }
}

// The budget counts queue pushes, and how the queue keeps its entries
// must not move the cut: these pages, whole and cut at several budgets
// (the comb at the default one), give the push and merge counts recorded
// from the grouping before its queue entries were packed and its dead
// pairs dropped early. The NaN pages' counts (kind 4) were recorded again
// when every NaN distance became one key.
TEST(LayoutHierarchy, BudgetCutsAtTheSamePush) {
  struct Case {
    int kind;
    int n;
    std::size_t budget;
    std::size_t pushes;
    std::size_t merges;
    bool hit;
  };
  const Case cases[] = {
      {0, 500, 2097152, 84975, 499, false},  {0, 500, 2000, 2031, 0, true},
      {0, 500, 7000, 7031, 0, true},         {0, 500, 20000, 20002, 81, true},
      {0, 500, 60000, 60003, 403, true},     {1, 500, 2097152, 512514, 499, false},
      {1, 500, 2000, 2013, 0, true},         {1, 500, 7000, 7026, 0, true},
      {1, 500, 20000, 20051, 0, true},       {1, 500, 60000, 60001, 26, true},
      {2, 500, 2097152, 107884, 499, false}, {2, 500, 2000, 2002, 3, true},
      {2, 500, 7000, 7001, 85, true},        {2, 500, 20000, 20002, 187, true},
      {2, 500, 60000, 60001, 360, true},     {3, 500, 2097152, 619738, 499, false},
      {3, 500, 2000, 2051, 0, true},         {3, 500, 7000, 7007, 0, true},
      {3, 500, 20000, 20030, 0, true},       {3, 500, 60000, 60008, 0, true},
      {4, 500, 2097152, 419006, 499, false}, {4, 500, 2000, 2001, 2, true},
      {4, 500, 7000, 7001, 30, true},        {4, 500, 20000, 20003, 92, true},
      {4, 500, 60000, 60001, 97, true},      {2, 2500, 2097152, 2097154, 2118, true},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(static_cast<std::uint64_t>(c.kind * 1000 + c.n));
    GroupingStats stats;
    group_textboxes_exact_owned(random_boxes(rng, c.kind, c.n), c.budget, &stats);
    EXPECT_EQ(stats.pushes, c.pushes) << c.kind << " " << c.n << " " << c.budget;
    EXPECT_EQ(stats.merges, c.merges) << c.kind << " " << c.n << " " << c.budget;
    EXPECT_EQ(stats.budget_hit, c.hit) << c.kind << " " << c.n << " " << c.budget;
  }
}

// Work counted, not timed: the exact reductions keep a grid far below
// quadratic, and a comb's overlap tests visit live elements only.
TEST(LayoutHierarchy, WorkGrowsGentlyOnGrids) {
  std::mt19937_64 rng(1);
  GroupingStats small, large;
  group_textboxes_exact_owned(random_boxes(rng, 0, 400), &small);
  group_textboxes_exact_owned(random_boxes(rng, 0, 1600), &large);
  // Quadratic growth would be 16x; n^1.3 is about 6x.
  EXPECT_LT(large.pushes, small.pushes * 9) << small.pushes << " -> " << large.pushes;
  EXPECT_LT(large.pushes, 1600u * 400u);
}

// ---------------------------------------------------------------- deep trees

// Runs `f` on a thread with a 256 KiB stack.
template <class F>
void on_small_stack(F f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  auto body = [](void* arg) -> void* {
    (*static_cast<F*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, body, &f), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(LayoutTrees, DeepTreesOnASmallStack) {
  bool ok = false;
  on_small_stack([&ok] {
    constexpr int kDepth = 200'000;
    LTTextGroup g({TextGroupElement(tagged_box({0, 0, 1, 1}, 0))}, false);
    for (int i = 0; i < kDepth; ++i) {
      std::vector<TextGroupElement> elems;
      elems.emplace_back(tagged_box({0, double(i), 1, double(i) + 1}, i + 1));
      elems.emplace_back(std::move(g));
      g = LTTextGroup(std::move(elems), i % 3 == 0);
    }
    g.analyze(LAParams{});
    IndexAssigner a;
    a.run(g);
    std::size_t collected = g.collect_textboxes().size();
    {
      LTTextGroup copy = g;
      collected += copy.collect_textboxes().size();
    }
    // A comb through the grouping itself: each box joins the group of all
    // before it, a chain as deep as the boxes are many; then the pipeline
    // over a page of such words.
    std::vector<TextBoxType> comb;
    for (int i = 0; i < 2000; ++i) {
      const double x = i * 10.0 + i * (i + 1) / 2.0;
      comb.push_back(tagged_box({x, 0, x + 10, 10}, i));
    }
    const auto groups = group_textboxes_exact_owned(std::move(comb));
    LTPage page = LTPage::new_(1, {0, 0, 1e7, 100}, 0);
    for (int i = 0; i < 2000; ++i) {
      const double x = i * 10.0 + i * (i + 1) / 2.0;
      page.add(mkchar({x, 0, x + 10, 10}));
    }
    analyze(page, LAParams{});
    ok = a.index == kDepth + 1 && collected == 2 * (std::size_t(kDepth) + 1) && groups.size() == 1 &&
         page.container.groups && page.container.groups->size() == 1 && !page.container.items.empty();
  });
  EXPECT_TRUE(ok);
}

// ---------------------------------------------------------------- pipeline

LTPage page_of(const std::vector<std::pair<Rect, std::string>>& chars) {
  LTPage page = LTPage::new_(1, {0, 0, 600, 800}, 0);
  for (const auto& [r, t] : chars) page.add(mkchar(r, t));
  return page;
}

std::vector<std::string> item_texts(const LTPage& page) {
  std::vector<std::string> out;
  for (const LTItem& it : page.container.items) {
    if (const auto* b = std::get_if<TextBoxType>(&it))
      out.push_back(get_text(*b));
    else if (const auto* l = std::get_if<TextLineType>(&it))
      out.push_back("line:" + get_text(*l));
    else if (std::holds_alternative<LTRect>(it))
      out.push_back("rect");
    else
      out.push_back("?");
  }
  return out;
}

TEST(LayoutPipeline, ModesTable) {
  struct Case {
    const char* name;
    std::vector<std::pair<Rect, std::string>> chars;
    bool hierarchical;
    bool detect_vertical;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"columns, hierarchical",
       {{{0, 100, 10, 110}, "a"}, {{10, 100, 20, 110}, "b"}, {{300, 100, 310, 110}, "c"}, {{0, 86, 10, 96}, "d"}},
       true,
       false,
       {"ab\nd\n", "c\n", "rect", "line: \n"}},
      {"simple: top to bottom then left to right",
       {{{300, 100, 310, 110}, "c"}, {{0, 100, 10, 110}, "a"}, {{0, 0, 10, 10}, "z"}},
       false,
       false,
       {"a\n", "c\n", "z\n", "rect", "line: \n"}},
      {"simple: vertical before horizontal above it",
       {{{0, 700, 10, 710}, "h"}, {{500, 20, 510, 30}, "v"}, {{500, 8, 510, 18}, "w"}},
       false,
       true,
       {"v w\n", "h\n", "rect", "line: \n"}},
      // 100.0001 and 100.0009 truncate to one key part: ordered by x0.
      {"simple: truncated keys tie",
       {{{300, 100.0001, 310, 110}, "b"}, {{0, 100.0009, 10, 110}, "a"}},
       false,
       false,
       {"a\n", "b\n", "rect", "line: \n"}},
      // 99.9999 and 100.0 differ after truncation: higher y0 first.
      {"simple: near values differ",
       {{{300, 99.9999, 310, 110}, "b"}, {{0, 100.0, 10, 110}, "a"}},
       false,
       false,
       {"a\n", "b\n", "rect", "line: \n"}},
      // A NaN corner takes no part in the line's box: y0 stays +MAX, whose
      // key part saturates.
      {"simple: NaN corner of a character",
       {{{0, kNaN, 10, 110}, "n"}, {{0, 50, 10, 60}, "a"}},
       false,
       false,
       {"n\n", "a\n", "rect", "line: \n"}},
      {"only white space", {{{0, 0, 10, 10}, " "}}, true, false, {"rect", "line: \n", "line: \n"}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<Rect, std::string>> chars = c.chars;
    chars.push_back({{500, 500, 505, 505}, " "});  // a white-space line of its own
    LTPage page = page_of(chars);
    page.container.items.insert(page.container.items.begin() + 1,
                                LTRect::new_(1, {0, 0, 5, 5}, true, false, false, std::nullopt, std::nullopt));
    LAParams p;
    if (!c.hierarchical) p.boxes_flow.reset();
    p.detect_vertical = c.detect_vertical;
    analyze(page, p);
    EXPECT_EQ(item_texts(page), c.want) << c.name;
    EXPECT_EQ(page.container.groups.has_value(), c.hierarchical) << c.name;
    if (c.hierarchical) {
      std::int32_t next = 0;
      std::vector<std::pair<std::int32_t, Rect>> item_boxes;
      for (const LTItem& it : page.container.items) {
        if (const auto* b = std::get_if<TextBoxType>(&it)) {
          EXPECT_EQ(std::visit([](const auto& x) { return x.index; }, *b), next++) << c.name;
          item_boxes.emplace_back(next - 1, box_of(*b).bbox());
        }
      }
      // The tree names the same boxes (index and bbox, in reading order)
      // without holding their characters a second time.
      std::vector<std::pair<std::int32_t, Rect>> tree_boxes;
      for (const LTTextGroup& g : *page.container.groups) {
        std::vector<const LTTextGroup*> stack{&g};
        while (!stack.empty()) {
          const LTTextGroup* at = stack.back();
          stack.pop_back();
          for (auto e = at->elements.rbegin(); e != at->elements.rend(); ++e) {
            if (const LTTextGroup* sub = e->if_group()) stack.push_back(sub);
          }
          for (const TextGroupElement& e : at->elements) {
            if (const TextBoxType* b = e.if_box()) {
              std::visit(
                  [&](const auto& x) {
                    EXPECT_TRUE(x.lines.empty()) << c.name;
                    tree_boxes.emplace_back(x.index, x.component.bbox());
                  },
                  *b);
            }
          }
        }
      }
      std::sort(tree_boxes.begin(), tree_boxes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      EXPECT_EQ(tree_boxes, item_boxes) << c.name;
    }
  }
}

// A span's later glyphs on a line of their own keep their line, which adds
// nothing to the text: the span's first glyph's box reads as if the span
// were one line.
TEST(LayoutPipeline, SpanLaterGlyphLinesAddNoText) {
  LTPage page = LTPage::new_(1, {0, 0, 600, 800}, 0);
  page.add(mkchar({0, 100, 10, 110}, "One Two"));
  for (double x : {0.0, 10.0}) {
    LTChar later = mkchar({x, 70, x + 10, 80}, "");
    later.continues_span = true;
    page.add(std::move(later));
  }
  analyze(page, LAParams{});
  EXPECT_EQ(item_texts(page), (std::vector<std::string>{"One Two\n", "line:"}));
}

TEST(LayoutPipeline, NoCharactersLeavesContainerAlone) {
  LTPage page = LTPage::new_(1, {0, 0, 600, 800}, 0);
  page.add(LTRect::new_(1, {0, 0, 5, 5}, true, false, false, std::nullopt, std::nullopt));
  page.add(LTAnno::new_("x"));
  page.container.groups.emplace();
  analyze(page, LAParams{});
  ASSERT_EQ(page.container.items.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<LTRect>(page.container.items[0]));
  EXPECT_TRUE(page.container.groups.has_value() && page.container.groups->empty());
  // A figure's characters are not grouped.
  LTFigure fig = LTFigure::new_("F", {0, 0, 10, 10}, MATRIX_IDENTITY);
  fig.add(mkchar({0, 0, 5, 5}));
  page.add(LTItem(std::in_place_type<OwnedPtr<LTFigure>>, std::make_unique<LTFigure>(std::move(fig))));
  page.add(mkchar({100, 100, 105, 110}, "q"));
  analyze(page, LAParams{});
  const auto& f = std::get<OwnedPtr<LTFigure>>(page.container.items[3]);
  EXPECT_TRUE(std::holds_alternative<LTChar>(f->container.items[0]));
}

// With all_texts every figure, at any depth, is analysed inside itself and
// keeps its place and box.
TEST(LayoutPipeline, AllTextsAnalysesFiguresInPlace) {
  auto fig_of = [](std::vector<LTItem> items) {
    auto fig = std::make_unique<LTFigure>(LTFigure::new_("F", {0, 0, 300, 300}, MATRIX_IDENTITY));
    for (LTItem& i : items) fig->add(std::move(i));
    return LTItem(std::in_place_type<OwnedPtr<LTFigure>>, std::move(fig));
  };
  for (const bool hierarchical : {true, false}) {
    LAParams p;
    p.all_texts = true;
    if (!hierarchical) p.boxes_flow.reset();
    std::vector<LTItem> inner_items;
    inner_items.push_back(mkchar({10, 10, 15, 20}, "i"));
    inner_items.push_back(mkchar({15, 10, 20, 20}, "n"));
    std::vector<LTItem> outer_items;
    outer_items.push_back(mkchar({10, 200, 15, 210}, "o"));
    outer_items.push_back(fig_of(std::move(inner_items)));
    outer_items.push_back(mkchar({20, 200, 25, 210}, "u"));
    LTPage page = LTPage::new_(1, {0, 0, 600, 800}, 0);
    page.add(mkchar({100, 500, 105, 510}, "p"));
    page.add(fig_of(std::move(outer_items)));
    analyze(page, p);
    ASSERT_EQ(page.container.items.size(), 2u);
    EXPECT_EQ(item_texts(page)[0], "p\n");
    const LTFigure& outer = *std::get<OwnedPtr<LTFigure>>(page.container.items[1]);
    EXPECT_EQ(outer.bbox(), (Rect{0, 0, 300, 300}));
    ASSERT_EQ(outer.container.items.size(), 2u);
    EXPECT_EQ(get_text(std::get<TextBoxType>(outer.container.items[0])), "o u\n");
    EXPECT_EQ(outer.container.groups.has_value(), hierarchical);
    const LTFigure& inner = *std::get<OwnedPtr<LTFigure>>(outer.container.items[1]);
    ASSERT_EQ(inner.container.items.size(), 1u);
    EXPECT_EQ(get_text(std::get<TextBoxType>(inner.container.items[0])), "in\n");
  }
  // Figures nested far deeper than content makes are analysed without recursion.
  LAParams p;
  p.all_texts = true;
  LTItem deep = fig_of({});
  std::get<OwnedPtr<LTFigure>>(deep)->add(mkchar({0, 0, 5, 5}, "z"));
  for (int i = 0; i < 100'000; ++i) {
    std::vector<LTItem> v;
    v.push_back(std::move(deep));
    deep = fig_of(std::move(v));
  }
  LTPage page = LTPage::new_(1, {0, 0, 600, 800}, 0);
  page.add(std::move(deep));
  analyze_items(page.container, p);
  const LTFigure* f = std::get<OwnedPtr<LTFigure>>(page.container.items[0]).get();
  while (std::holds_alternative<OwnedPtr<LTFigure>>(f->container.items[0]))
    f = std::get<OwnedPtr<LTFigure>>(f->container.items[0]).get();
  EXPECT_EQ(get_text(std::get<TextBoxType>(f->container.items[0])), "z\n");
}

TEST(LayoutPipeline, SimpleOrderCoordinate) {
  EXPECT_EQ(simple_order_coord(kNaN), 0);
  EXPECT_EQ(simple_order_coord(kInf), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(simple_order_coord(-kInf), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(simple_order_coord(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(simple_order_coord(-100.0009), -100000);
  EXPECT_EQ(simple_order_coord(0.0009), 0);
  EXPECT_EQ(simple_order_coord(-0.0), 0);
}

}  // namespace
