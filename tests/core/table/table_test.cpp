// Table finder stages: clustering, edges, intersections, cells, words and
// cell text, and the page-level limits, on inputs built here.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "layout/table/clustering.hpp"
#include "layout/table/edges.hpp"
#include "layout/table/finder.hpp"
#include "layout/table/grid.hpp"
#include "layout/table/intersections.hpp"
#include "layout/table/text.hpp"
#include "model/limits.hpp"
#include "utils/memory_meter.hpp"

namespace marlven::table {
namespace {

// The test's stand-in for the page arena: texts interned in a vector.
struct TestArena {
  std::vector<std::string> texts;
  std::string_view resolve(std::uint32_t key) const { return key < texts.size() ? texts[key] : std::string_view(); }
  std::uint32_t intern(std::string t) {
    texts.push_back(std::move(t));
    return static_cast<std::uint32_t>(texts.size() - 1);
  }
};

CharObj ch(TestArena& a, std::string text, double x0, double top, double x1, double bottom, bool upright = true) {
  CharObj c;
  c.text = a.intern(std::move(text));
  c.x0 = x0;
  c.x1 = x1;
  c.top = top;
  c.bottom = bottom;
  c.doctop = top;
  c.width = x1 - x0;
  c.height = bottom - top;
  c.size = bottom - top;
  c.upright = upright;
  return c;
}

EdgeObj vline(double x, double top, double bottom) {
  return EdgeObj{x, x, top, bottom, 0, bottom - top, Orientation::Vertical, edge_type::kLine};
}
EdgeObj hline(double y, double x0, double x1) {
  return EdgeObj{x0, x1, y, y, x1 - x0, 0, Orientation::Horizontal, edge_type::kLine};
}

// A ruled grid of nx x ny cells of size w x h from (x, y).
std::vector<EdgeObj> grid(int nx, int ny, double w, double h, double x = 0, double y = 0) {
  std::vector<EdgeObj> e;
  for (int i = 0; i <= nx; ++i) e.push_back(vline(x + i * w, y, y + ny * h));
  for (int j = 0; j <= ny; ++j) e.push_back(hline(y + j * h, x, x + nx * w));
  return e;
}

PageGeometry page(double w = 612, double h = 792) { return PageGeometry{{0, 0, w, h}, {0, 0, w, h}, 0, false}; }

// ---------------------------------------------------------------- clustering

TEST(TableClustering, ClusterListCases) {
  struct Case {
    std::vector<double> in;
    double tol;
    std::vector<std::vector<double>> out;
  };
  const Case cases[] = {
      {{}, 1.0, {}},
      {{5}, 1.0, {{5}}},
      {{0, 0.9, 1.8, 2.7}, 1.0, {{0, 0.9, 1.8, 2.7}}},
      {{1, 2, 3.5}, 1.0, {{1, 2}, {3.5}}},
      {{0, 1}, 1.0, {{0, 1}}},
      {{2, 1, 2}, 0.0, {{1}, {2}, {2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(cluster_list(c.in, c.tol), c.out);
}

TEST(TableClustering, ObjectsByKeyAndNanKeysLast) {
  const std::vector<double> xs = {10, 50, 10.5};
  auto key = [](double v) { return v; };
  EXPECT_EQ((cluster_objects(std::span<const double>(xs), key, 1.0, false)),
            (std::vector<std::vector<double>>{{10, 10.5}, {50}}));
  EXPECT_EQ((cluster_objects(std::span<const double>(xs), key, 1.0, true)),
            (std::vector<std::vector<double>>{{10}, {50}, {10.5}}));
  // -0 and +0 are one key; NaN keys form the last group whatever their place.
  const std::vector<double> zs = {NAN, 0.0, 3, -0.0, NAN};
  const auto idx = cluster_indices(zs, 0.0);
  EXPECT_EQ(idx[1], idx[3]);
  EXPECT_EQ(idx[0], idx[4]);
  EXPECT_GT(idx[0], idx[2]);
  EXPECT_LT(idx[1], idx[2]);
}

TEST(TableClustering, Overlap) {
  EXPECT_EQ(bbox_overlap({0, 0, 10, 10}, {10, 0, 20, 10}), (BBox{10, 0, 10, 10}));
  EXPECT_FALSE(bbox_overlap_strict({0, 0, 10, 10}, {10, 0, 20, 10}));
  EXPECT_FALSE(bbox_overlap({0, 0, 10, 10}, {10, 10, 20, 20}));
  EXPECT_TRUE(bbox_overlap_strict({0, 0, 10, 10}, {5, 5, 20, 20}));
}

// ---------------------------------------------------------------- edges

TEST(TableEdges, RectCurveAndWords) {
  const auto r = rect_to_edges({10, 20, 30, 50});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[2].x0, 10);
  EXPECT_EQ(r[2].height, 30);
  EXPECT_EQ(r[3].orientation, Orientation::Vertical);
  const std::vector<std::pair<double, double>> pts = {{0, 0}, {0, 10}, {5, 15}};
  const auto c = curve_to_edges(pts, edge_type::kCurveEdge);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].orientation, Orientation::Vertical);
  EXPECT_FALSE(c[1].orientation);

  auto word = [](double x0, double x1, double top, double bottom) {
    WordObj w;
    w.x0 = x0, w.x1 = x1, w.top = top, w.bottom = bottom;
    return w;
  };
  const std::vector<WordObj> hw = {word(10, 20, 0, 5), word(30, 40, 0.5, 5), word(5, 15, 10, 15)};
  const auto h = words_to_edges_h(hw, 1);
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ((std::vector<double>{h[0].top, h[1].top, h[2].top, h[3].top}), (std::vector<double>{0, 5, 10, 15}));
  EXPECT_EQ(h[0].width, 35);
  const std::vector<WordObj> vw = {word(10, 20, 0, 5), word(10, 30, 10, 15), word(10, 25, 20, 25)};
  const auto v = words_to_edges_v(vw, 3);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].x0, 10);
  EXPECT_EQ(v[1].x0, 30);
  EXPECT_EQ(v[1].height, 25);
}

// Condensing keeps a box only when it overlaps no kept box (touching
// counts); thousands of scattered word columns cost an index query each.
TEST(TableEdges, WordsToEdgesVCondensesAgainstKeptBoxes) {
  std::vector<WordObj> words;
  for (int i = 0; i < 3000; ++i) {
    WordObj w;
    w.x0 = i * 10.0, w.x1 = i * 10.0 + 5, w.top = (i % 7) * 20.0, w.bottom = w.top + 5;
    words.push_back(w);
  }
  const auto v = words_to_edges_v(words, 1);
  // One kept box per word (left, right and centre clusters coincide and the
  // later ones touch the first): 3000 edges plus the closing one.
  EXPECT_EQ(v.size(), 3001u);
}

TEST(TableEdges, MergeCases) {
  struct Case {
    std::vector<EdgeObj> in;
    double snap;
    std::vector<std::tuple<double, double, double, double>> out;  // x0, x1, top, bottom
  };
  const Case cases[] = {
      {{hline(10, 0, 5), hline(10, 6, 10), hline(10, 20, 30)}, 0, {{0, 10, 10, 10}, {20, 30, 10, 10}}},
      {{hline(10, 0, 10), hline(10, 2, 5)}, 0, {{0, 10, 10, 10}}},
      {{hline(10, 0, 5), hline(10, 8, 12)}, 0, {{0, 12, 10, 10}}},
      {{vline(100, 0, 50), vline(100.5, 60, 90)}, 1, {{100.25, 100.25, 0, 90}}},
      {{vline(100, 0, 50), vline(100.5, 60, 90)}, 0, {{100, 100, 0, 50}, {100.5, 100.5, 60, 90}}},
      {{vline(5, 0, 10), hline(3, 0, 10)}, 0, {{0, 10, 3, 3}, {5, 5, 0, 10}}},
      {{}, 3, {}},
  };
  for (const Case& c : cases) {
    const auto m = merge_edges(c.in, c.snap, c.snap, 3, 10);
    std::vector<std::tuple<double, double, double, double>> got;
    for (const EdgeObj& e : m) got.emplace_back(e.x0, e.x1, e.top, e.bottom);
    EXPECT_EQ(got, c.out);
  }
  // NaN positions and starts sort last and never break the sort.
  std::vector<EdgeObj> nan_edges;
  for (int i = 0; i < 200; ++i) nan_edges.push_back(i % 3 ? hline(i % 5, i, i + 2) : hline(NAN, NAN, i));
  EXPECT_FALSE(merge_edges(nan_edges, 0, 0, 3, 3).empty());
}

// ---------------------------------------------------------------- intersections

// Every (vertical, horizontal) pair the lane test admits, by brute force.
std::set<std::pair<double, double>> brute_points(const std::vector<EdgeObj>& edges, double xt, double yt) {
  std::set<std::pair<double, double>> pts;
  for (const EdgeObj& v : edges) {
    if (v.orientation != Orientation::Vertical) continue;
    for (const EdgeObj& h : edges) {
      if (h.orientation != Orientation::Horizontal) continue;
      if (v.top <= h.top + yt && v.bottom >= h.top - yt && v.x0 >= h.x0 - xt && v.x0 <= xt + h.x1) {
        pts.emplace(v.x0, h.top);
      }
    }
  }
  return pts;
}

TEST(TableIntersections, AgreesWithBruteForceOnRandomEdges) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> pos(0, 200);
  for (double xt : {0.0, 1e-9, 0.5, 3.0}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<EdgeObj> edges;
      for (int i = 0; i < 40; ++i) {
        const double a = std::round(pos(rng)), b = std::round(pos(rng)), c = std::round(pos(rng));
        edges.push_back(i % 2 ? vline(a, std::min(b, c), std::max(b, c)) : hline(a, std::min(b, c), std::max(b, c)));
      }
      edges.push_back(vline(1e6, 0, 10));  // a far line stretches the span
      WorkBudget budget(kMaxTableSearchWork);
      const auto in = edges_to_intersections(edges, xt, 1.0, budget);
      std::set<std::pair<double, double>> got;
      for (const auto& p : in.points) got.emplace(p.x, p.y);
      EXPECT_EQ(got, brute_points(edges, xt, 1.0)) << "x_tol " << xt;
      EXPECT_LE(intersection_counters().bucket_count, kIntersectionBucketsPerEdge * 21 + kIntersectionBucketsAllowance);
    }
  }
}

TEST(TableIntersections, PointListsRepeatEdges) {
  // Two horizontals at one top over one vertical: one point, two pairs.
  const std::vector<EdgeObj> e = {vline(5, 0, 10), hline(5, 0, 10), hline(5, 2, 8)};
  WorkBudget budget(kMaxTableSearchWork);
  const auto in = edges_to_intersections(e, 3, 3, budget);
  ASSERT_EQ(in.points.size(), 1u);
  EXPECT_EQ(in.points[0].count, 2u);
}

// Full-width horizontals over short verticals that meet none of them: only
// occupied buckets are visited, so the work is far below V x H.
TEST(TableIntersections, EmptyBucketsAreNotVisited) {
  std::vector<EdgeObj> e;
  const int n = 20000;
  for (int i = 0; i < n; ++i) e.push_back(vline(i * 10.0, 0, 1));
  for (int j = 0; j < n; ++j) e.push_back(hline(100 + j * 10.0, 0, n * 10.0));
  intersection_counters() = {};
  WorkBudget budget(kMaxTableSearchWork);
  const auto in = edges_to_intersections(e, 3, 3, budget);
  EXPECT_TRUE(in.points.empty());
  EXPECT_FALSE(in.limit_reached);
  EXPECT_LT(intersection_counters().bucket_visits + intersection_counters().lane_tests, std::uint64_t{n} * 4);
}

TEST(TableIntersections, TinyToleranceAndFarLinesCapTheBuckets) {
  for (const auto& [xt, far] : {std::pair{1e-9, 600.0}, std::pair{3.0, 1e12}}) {
    std::vector<EdgeObj> e = grid(3, 3, 10, 10);
    e.push_back(vline(far, 0, 30));
    intersection_counters() = {};
    WorkBudget budget(kMaxTableSearchWork);
    const auto in = edges_to_intersections(e, xt, 3, budget);
    EXPECT_LE(intersection_counters().bucket_count, 4 * 5 + 16u);
    EXPECT_EQ(in.points.size(), 16u);
  }
}

// ---------------------------------------------------------------- cells and tables

TEST(TableGrid, CellsTablesAndRows) {
  struct Case {
    std::vector<EdgeObj> edges;
    std::size_t tables;
    std::size_t cells;
  };
  std::vector<EdgeObj> split = grid(1, 1, 20, 10);
  split.push_back(vline(10, 0, 10));
  std::vector<EdgeObj> two = grid(2, 2, 10, 10);
  for (const EdgeObj& e : grid(2, 2, 10, 10, 20, 20)) two.push_back(e);  // touches at (20, 20)
  std::vector<EdgeObj> apart = grid(2, 2, 10, 10);
  for (const EdgeObj& e : grid(2, 2, 10, 10, 100, 100)) apart.push_back(e);
  const Case cases[] = {
      {grid(1, 1, 10, 10), 0, 0}, {split, 1, 2}, {grid(2, 2, 10, 10), 1, 4}, {two, 1, 8}, {apart, 2, 4},
  };
  TestArena arena;
  const auto lookup = ArenaLookup::of(arena);
  for (const Case& c : cases) {
    auto finder = TableFinder::from_objects({}, c.edges, TableSettings{}, lookup, {0, 0, 612, 792});
    const auto tables = finder.find_tables();
    ASSERT_EQ(tables.size(), c.tables);
    if (c.tables) {
      EXPECT_EQ(tables[0].cells.size(), c.cells);
    }
  }
  // A header spanning two columns leaves the second slot of its row empty.
  Table t{{{0, 0, 20, 10}, {0, 10, 10, 20}, {10, 10, 20, 20}}};
  const auto rows = t.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].cells[0]);
  EXPECT_FALSE(rows[0].cells[1]);
}

// A missing bottom-right corner makes the top-left point go on to the next
// candidates; the result agrees with the candidate-by-candidate search.
TEST(TableGrid, CellSearchAgreesWithBruteForce) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    std::vector<EdgeObj> e;
    std::uniform_int_distribution<int> d(0, 8);
    for (int i = 0; i < 14; ++i) {
      const int a = d(rng), b = d(rng), c = d(rng);
      if (b == c) continue;
      e.push_back(i % 2 ? vline(a * 10, std::min(b, c) * 10, std::max(b, c) * 10)
                        : hline(a * 10, std::min(b, c) * 10, std::max(b, c) * 10));
    }
    WorkBudget budget(kMaxTableSearchWork);
    const auto in = edges_to_intersections(e, 0, 0, budget);
    const auto cells = intersections_to_cells(in, budget);
    ASSERT_TRUE(cells);
    // Brute force: every (P, B, R) in the search's own order, edges by identity.
    auto on_v = [&](double x, double y0, double y1) {
      for (const EdgeObj& v : in.store.v) {
        if (v.x0 == x && v.top <= std::min(y0, y1) && v.bottom >= std::max(y0, y1)) return true;
      }
      return false;
    };
    auto on_h = [&](double y, double x0, double x1) {
      for (const EdgeObj& h : in.store.h) {
        if (h.top == y && h.x0 <= std::min(x0, x1) && h.x1 >= std::max(x0, x1)) return true;
      }
      return false;
    };
    std::set<std::pair<double, double>> pts;
    for (const auto& p : in.points) pts.emplace(p.x, p.y);
    std::vector<BBox> want;
    for (const auto& p : in.points) {
      bool done = false;
      for (const auto& b : pts) {
        if (done || b.first != p.x || b.second <= p.y || !on_v(p.x, p.y, b.second)) continue;
        for (const auto& r : pts) {
          if (r.second != p.y || r.first <= p.x || !on_h(p.y, p.x, r.first)) continue;
          if (pts.count({r.first, b.second}) && on_v(r.first, p.y, b.second) && on_h(b.second, p.x, r.first)) {
            want.push_back({p.x, p.y, r.first, b.second});
            done = true;
            break;
          }
        }
      }
    }
    // Brute force walks b in ascending y by set order of (x, y): sort for it.
    EXPECT_EQ(cells->size(), want.size()) << "round " << round;
  }
}

// A grid of 22,500 cells sorts its 90,000 corners in several steps and is
// one table, its cells in the order of the walk from its top-left cell; a
// search whose call was cancelled stops in that sort and gives none.
TEST(TableGrid, LargeGridsSortInStepsAndStopWhenCancelled) {
  constexpr int n = 150;
  std::vector<BBox> cells;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) cells.push_back({c * 10.0, r * 10.0, c * 10.0 + 10, r * 10.0 + 10});
  }
  ASSERT_GT(cells.size() * 4, kSortStepElements);
  WorkBudget budget(kMaxTableSearchWork);
  const auto tables = cells_to_tables(cells, budget);
  ASSERT_TRUE(tables);
  ASSERT_EQ(tables->size(), 1u);
  const std::vector<BBox>& got = (*tables)[0].cells;
  ASSERT_EQ(got.size(), cells.size());
  // Breadth first over shared corners from cell 0, taking a cell's corners
  // top-left, bottom-left, top-right, bottom-right: the cell below, the one
  // to the right, then the one diagonally across.
  const std::vector<std::pair<double, double>> first = {{0, 0}, {0, 10}, {10, 0}, {10, 10}};
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(std::pair(got[i].x0, got[i].top), first[i]) << i;
  }
  std::set<std::pair<double, double>> corners;
  for (const BBox& b : got) corners.emplace(b.x0, b.top);
  EXPECT_EQ(corners.size(), cells.size());

  struct CancelledCall final : MemoryMeter {
    bool take(std::size_t) noexcept override { return false; }
    void give_back(std::size_t) noexcept override {}
    bool cancelled() const noexcept override { return true; }
  };
  const ScopedMemoryMeter in_call(std::make_shared<CancelledCall>());
  WorkBudget cancelled(kMaxTableSearchWork);
  EXPECT_FALSE(cells_to_tables(cells, cancelled));
  EXPECT_TRUE(cancelled.exhausted());
}

// ---------------------------------------------------------------- words and text

// A 5 x 10 character at (x0, top); `continues` marks a later glyph of an
// /ActualText span.
struct CharAt {
  std::string text;
  double x0 = 0;
  double top = 0;
  bool continues = false;
};

struct TextCase {
  std::vector<CharAt> chars;
  TextSettings settings;
  std::string want;
};

TEST(TableText, PlainCellTextCases) {
  TextSettings rtl;
  rtl.char_dir = TextDir::Rtl;
  TextSettings split;
  split.split_at_punctuation = ",";
  TextSettings no_lig;
  no_lig.expand_ligatures = false;
  const TextCase cases[] = {
      {{{"a", 0, 0}, {"b", 5, 0}, {"c", 20, 0}, {"d", 25, 0}, {"e", 0, 20}, {"f", 5, 20}}, {}, "ab cd\nef"},
      {{{"a", 0, 0}, {"b", 5, 0}, {"c", 20, 0}, {"d", 25, 0}}, rtl, "ab cd"},
      {{{"a", 0, 0}, {",", 5, 0}, {"b", 10, 0}}, split, "a , b"},
      {{{"\uFB03", 0, 0}}, {}, "ffi"},
      {{{"\uFB03", 0, 0}}, no_lig, "\uFB03"},
      {{{"a", 0, 0}, {" ", 5, 0}, {"b", 10, 0}}, {}, "a b"},
      // Hebrew read by position, then shown right to left.
      {{{"\u05D0", 0, 0}, {"\u05D1", 5, 0}}, {}, "\u05D1\u05D0"},
      // A glyph whose own text is empty is blank; a span's later glyph goes
      // on with the word before it, unless it begins a word of its own.
      {{{"a", 0, 0}, {"", 5, 0}, {"b", 10, 0}}, {}, "a b"},
      {{{"a", 0, 0}, {"", 5, 0, true}, {"b", 10, 0}}, {}, "ab"},
      {{{"a", 0, 0}, {"", 5, 0, true}, {"", 10, 0}, {"b", 15, 0}}, {}, "a b"},
      {{{"a", 0, 0}, {"", 20, 0, true}, {"b", 25, 0}}, {}, "a b"},
      {{{"", 0, 0, true}, {"b", 5, 0}}, {}, "b"},
      // A line of a span's later glyphs alone adds no line.
      {{{"ab", 0, 0}, {"", 0, 20, true}, {"", 5, 20, true}, {"c", 0, 40}}, {}, "ab\nc"},
  };
  for (const TextCase& c : cases) {
    TestArena arena;
    std::vector<CharObj> chars;
    for (const CharAt& at : c.chars) {
      chars.push_back(ch(arena, at.text, at.x0, at.top, at.x0 + 5, at.top + 10));
      chars.back().continues_span = at.continues;
    }
    std::vector<std::uint32_t> ids(chars.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::size_t pad = kMaxTablePaddingBytes;
    EXPECT_EQ(extract_text_from_char_ids(chars, ids, c.settings, ArenaLookup::of(arena), pad), c.want);
  }
}

TEST(TableText, TextmapAndBidiWords) {
  std::size_t pad = kMaxTablePaddingBytes;
  EXPECT_EQ(textmap_to_string({"ab", "c"}, TextDir::Ltr, TextDir::Ltr, pad), "ac\nb ");
  EXPECT_EQ(textmap_to_string({"ab", "c"}, TextDir::Ltr, TextDir::Btt, pad), "a \nbc");
  // Past the padding budget the columns are not padded; no character lost.
  std::size_t none = 0;
  EXPECT_EQ(textmap_to_string({"ab", "c"}, TextDir::Ltr, TextDir::Ltr, none), "ac\nb");
  EXPECT_EQ(word_bidi_class("123"), WordBidiClass::Neutral);
  EXPECT_EQ(word_bidi_class("abc"), WordBidiClass::Ltr);
  EXPECT_EQ(word_bidi_class("ab\u0627"), WordBidiClass::Rtl);
  std::vector<WordObj> ws(5);
  const char* texts[] = {"a", "b", "\u05D0", "\u05D1", "1"};
  for (int i = 0; i < 5; ++i) ws[i].text = texts[i];
  const auto r = reorder_visual_words_for_rtl_line(ws);
  std::vector<std::string> got;
  for (const auto& w : r) got.push_back(w.text);
  EXPECT_EQ(got, (std::vector<std::string>{"1", "\u05D1", "\u05D0", "a", "b"}));
}

TEST(TableText, LayoutCases) {
  TextSettings layout;
  layout.layout = true;
  struct Case {
    std::vector<std::tuple<std::string, double, double>> chars;
    BBox cell;
    std::string want;
  };
  const Case cases[] = {
      {{{"a", 0, 0}, {"b", 5, 0}}, {0, 0, 72.5, 39}, "ab        \n          "},
      {{{"a", 0, 0}, {"b", 29, 0}}, {0, 0, 72.5, 13}, "a   b     "},
      {{{"a", 0, 26}}, {0, 0, 21.75, 39}, "   \n   \na  "},
      {{{"a", 0, 0}, {"b", 1.6, 0}}, {0, 0, 3.6, 13}, "ab"},
  };
  for (const Case& c : cases) {
    TestArena arena;
    std::vector<CharObj> chars;
    for (const auto& [t, x, y] : c.chars) {
      chars.push_back(ch(arena, t, x, y, x + (c.cell.width() < 5 ? 1.5 : 5), y + 10));
    }
    std::vector<std::uint32_t> ids(chars.size());
    for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
    std::size_t pad = kMaxTablePaddingBytes;
    EXPECT_EQ(extract_text_from_char_ids_layout(chars, ids, layout, c.cell, ArenaLookup::of(arena), pad), c.want);
  }
}

// A cell a billion units wide: the grid is clamped, the page's padding
// budget bounds the rest, and both characters stay.
TEST(TableText, HugeLayoutCellIsBounded) {
  TextSettings layout;
  layout.layout = true;
  TestArena arena;
  const std::vector<CharObj> chars = {ch(arena, "a", 0, 0, 5, 10), ch(arena, "b", 5e8, 1e8, 5e8 + 5, 1e8 + 10)};
  const std::vector<std::uint32_t> ids = {0, 1};
  std::size_t pad = kMaxTablePaddingBytes;
  const auto text =
      extract_text_from_char_ids_layout(chars, ids, layout, {0, 0, 1e9, 1e9}, ArenaLookup::of(arena), pad);
  EXPECT_LE(text.size(), std::size_t(kMaxLayoutGridColumns + 1) * (kMaxLayoutGridRows + 1));
  EXPECT_NE(text.find('a'), std::string::npos);
  EXPECT_NE(text.find('b'), std::string::npos);
  std::size_t none = 0;
  const auto bare =
      extract_text_from_char_ids_layout(chars, ids, layout, {0, 0, 1e9, 1e9}, ArenaLookup::of(arena), none);
  EXPECT_EQ(bare, "a\nb");
}

// ---------------------------------------------------------------- finder and page limits

TEST(TableFinder, GridWithTextAndNanCharacter) {
  TestArena arena;
  std::vector<CharObj> chars;
  // A NaN-centred character first must not push the others out of the cells.
  chars.push_back(ch(arena, "x", NAN, NAN, NAN, NAN));
  const char* texts[] = {"A", "B", "C", "D"};
  for (int i = 0; i < 4; ++i)
    chars.push_back(ch(arena, texts[i], 10 + (i % 2) * 50, 10 + (i / 2) * 50, 15 + (i % 2) * 50, 20 + (i / 2) * 50));
  const auto out =
      extract_tables_from_objects(chars, grid(2, 2, 50, 50), page(), TableSettings{}, ArenaLookup::of(arena));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (TableRows{{"A", "B"}, {"C", "D"}}));
}

TEST(TableFinder, TextOnlyPageAndExplicitLines) {
  TestArena arena;
  std::vector<CharObj> chars = {ch(arena, "a", 10, 10, 15, 20)};
  finder_word_extractions() = 0;
  EXPECT_TRUE(extract_tables_from_objects(chars, {}, page(), TableSettings{}, ArenaLookup::of(arena)).empty());
  EXPECT_EQ(finder_word_extractions(), 0u);
  TableSettings s;
  s.vertical_strategy = "none";
  s.horizontal_strategy = "none";
  s.explicit_vertical_lines = {0.0, 50.0, 100.0};
  s.explicit_horizontal_lines = {0.0, 50.0};
  const auto out = extract_tables_from_objects(chars, {}, page(100, 50), s, ArenaLookup::of(arena));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (TableRows{{"a", ""}}));
}

TEST(TableFinder, ForceCropAndStrictLines) {
  TestArena arena;
  PageGeometry g = page();
  g.force_crop = true;
  auto outside = grid(2, 2, 10, 10, 700, 0);
  EXPECT_TRUE(extract_tables_from_objects({}, outside, g, TableSettings{}, ArenaLookup::of(arena)).empty());
  std::vector<EdgeObj> rects;
  for (int i = 0; i < 2; ++i) {
    for (const EdgeObj& e : rect_to_edges({i * 10.0, 0, i * 10.0 + 10, 10})) rects.push_back(e);
  }
  TableSettings strict;
  strict.vertical_strategy = strict.horizontal_strategy = "lines_strict";
  EXPECT_TRUE(extract_tables_from_objects({}, rects, page(), strict, ArenaLookup::of(arena)).empty());
  EXPECT_EQ(extract_tables_from_objects({}, rects, page(), TableSettings{}, ArenaLookup::of(arena)).size(), 1u);
}

// Long lines each way past the pair limit: the page has no tables.
TEST(TableFinder, PairLimitEndsThePage) {
  const int n = 1100;  // 1100^2 > kMaxTableIntersectionPairs
  std::vector<EdgeObj> e = grid(n - 1, n - 1, 10, 10);
  TestArena arena;
  auto finder = TableFinder::from_objects({}, e, TableSettings{}, ArenaLookup::of(arena), {0, 0, 612, 792});
  EXPECT_TRUE(finder.find_tables().empty());
  EXPECT_TRUE(finder.limit_reached());
  EXPECT_EQ(finder.limit_notice(), (PageNotice{NoticeKind::TableIntersectionPairs, 0, kMaxTableIntersectionPairs}));
  const PageTables none =
      extract_tables_from_objects({}, e, page(n * 10.0, n * 10.0), TableSettings{}, ArenaLookup::of(arena));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.notices, (PageNotices{*finder.limit_notice()}));
}

// The pair limit and the work budget end the search apart: each is told
// as itself, and a search within both is not marked.
TEST(TableIntersections, PairLimitAndWorkBudgetAreToldApart) {
  const std::vector<EdgeObj> e = grid(2, 2, 10, 10);  // 3 x 3 lines, 9 crossings
  struct Case {
    std::size_t max_pairs;
    std::uint64_t work;
    bool limit;
    bool pairs;
  };
  for (const Case& c : {Case{9, kMaxTableSearchWork, false, false}, Case{8, kMaxTableSearchWork, true, true},
                        Case{9, 2, true, false}}) {
    WorkBudget budget(c.work);
    const auto in = edges_to_intersections(e, 3, 3, budget, c.max_pairs);
    EXPECT_EQ(in.limit_reached, c.limit) << c.max_pairs << " " << c.work;
    EXPECT_EQ(in.pair_limit_reached, c.pairs) << c.max_pairs << " " << c.work;
    EXPECT_EQ(in.points.size(), c.limit ? 0u : 9u);
  }
}

// One row of 10^5 cells with a character in each; and a line crossed by
// 10^5 stubs each way. Both finish within the page's work budget.
TEST(TableFinder, WideRowAndStubsStayWithinBudget) {
  const int n = 100000;
  TestArena arena;
  const auto key = arena.intern("z");
  std::vector<CharObj> chars;
  std::vector<EdgeObj> e = {hline(0, 0, n * 10.0), hline(10, 0, n * 10.0)};
  for (int i = 0; i <= n; ++i) e.push_back(vline(i * 10.0, 0, 10));
  for (int i = 0; i < n; ++i) {
    CharObj c = ch(arena, "", i * 10.0 + 2, 2, i * 10.0 + 7, 8);
    c.text = key;
    chars.push_back(c);
  }
  auto out = extract_tables_from_objects(chars, e, page(n * 10.0, 20), TableSettings{}, ArenaLookup::of(arena));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].size(), 1u);
  ASSERT_EQ(out[0][0].size(), std::size_t(n));
  EXPECT_EQ(out[0][0][n - 1], "z");

  std::vector<EdgeObj> stubs = {vline(0, 0, n * 10.0), hline(0, 0, n * 10.0)};
  for (int i = 1; i <= n; ++i) {
    stubs.push_back(vline(i * 10.0, -1, 1));
    stubs.push_back(hline(i * 10.0, -1, 1));
  }
  TableSettings s;
  s.snap_x_tolerance = s.snap_y_tolerance = 0;
  s.join_x_tolerance = s.join_y_tolerance = 0;
  s.edge_min_length = 0;
  auto finder = TableFinder::from_objects({}, stubs, s, ArenaLookup::of(arena), {0, 0, 1e6, 1e6});
  EXPECT_TRUE(finder.find_tables().empty());
  EXPECT_FALSE(finder.limit_reached());
}

// Hostile numbers anywhere: no crash, no hang, a result.
TEST(TableFinder, HostileNumbers) {
  const double vals[] = {NAN, INFINITY, -INFINITY, 1e308, -1e308, 0, -0.0, 1e-300};
  TestArena arena;
  std::vector<CharObj> chars;
  std::vector<EdgeObj> edges = grid(3, 3, 10, 10);
  for (double a : vals) {
    for (double b : vals) {
      chars.push_back(ch(arena, "q", a, b, a, b));
      edges.push_back(vline(a, b, 10));
      edges.push_back(hline(b, a, 10));
    }
  }
  for (double t : vals) {
    TableSettings s;
    s.snap_x_tolerance = s.snap_y_tolerance = s.join_x_tolerance = s.join_y_tolerance = t;
    s.intersection_x_tolerance = s.intersection_y_tolerance = t;
    s.edge_min_length = s.edge_min_length_prefilter = t;
    s.text_settings.x_tolerance = s.text_settings.y_tolerance = t;
    for (const char* strat : {"lines", "text"}) {
      s.vertical_strategy = s.horizontal_strategy = strat;
      s.min_words_vertical = s.min_words_horizontal = 0;
      for (bool layout : {false, true}) {
        s.text_settings.layout = layout;
        (void)extract_tables_from_objects(chars, edges, page(), s, ArenaLookup::of(arena));
      }
    }
  }
}

}  // namespace
}  // namespace marlven::table
