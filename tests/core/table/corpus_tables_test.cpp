// The table finder on real pages of the corpus: recorded by the table
// collector, collected, found and extracted as the extraction calls do.
// Shapes are those of the `.expected.*` files beside the PDFs where that
// tool's grid is the same one (ruled tables); borderless pages read with
// the text strategies, whose grids differ from that tool's, are pinned as
// found (the measurement peer finds the same shapes).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api/process.hpp"
#include "interp/interpreter.hpp"
#include "layout/table/collector.hpp"
#include "layout/table/finder.hpp"
#include "layout/table/geometry.hpp"
#include "model/limits.hpp"

namespace marlven::table {
namespace {

const std::string kCorpus = MARLVEN_CORPUS_DIR;

struct FoundTable {
  BBox bbox;
  TableRows rows;
};

struct PageResult {
  PageGeometry geom;
  std::size_t chars = 0;
  std::vector<BBox> char_boxes;
  std::vector<FoundTable> tables;
  bool limit_reached = false;
};

// Page geometry with the media box as the interpreter orders it; the page
// box is the media box, or the trim box mapped like a recorded box.
PageGeometry geometry_of(const PDFPage& page, bool trim) {
  const Rect mb = page_box(page);
  PageGeometry g;
  g.mediabox = {mb.x0, mb.y0, mb.x1, mb.y1};
  g.page_bbox = g.mediabox;
  if (trim && page.trimbox) {
    const auto& b = *page.trimbox;
    const BBox t = to_top_left_bbox(std::min(b[0], b[2]) - mb.x0, std::min(b[1], b[3]) - mb.y0,
                                    std::max(b[0], b[2]) - mb.x0, std::max(b[1], b[3]) - mb.y0, g);
    g.page_bbox = {t.x0, t.top, t.x1, t.bottom};
  }
  return g;
}

// Every `stride`-th page of `file` through collector, finder and cell text.
std::vector<PageResult> run_file(const std::string& file, const TableSettings& settings, bool trim = false,
                                 std::size_t stride = 1) {
  std::vector<PageResult> out;
  auto doc = PDFDocument::open_file(file, "", kDefaultObjectCacheCapacity);
  EXPECT_TRUE(doc) << file;
  if (!doc) return out;
  PageArena arena;
  for (std::size_t i = 0; i < (*doc)->page_count(); i += stride) {
    arena.reset();
    auto page = PDFPage::get_page_by_index(**doc, i);
    EXPECT_TRUE(page) << file << " page " << i + 1;
    if (!page) return out;
    PageResult r;
    r.geom = geometry_of(*page, trim);
    PDFTableCollector collector(std::nullopt, static_cast<std::int32_t>(i + 1), arena);
    PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
    auto recorded = process_page_arena(*page, collector, rsrcmgr, **doc);
    EXPECT_TRUE(recorded);
    if (!recorded) return out;
    auto objects = collect_table_objects_from_arena(*recorded, r.geom);
    r.chars = objects.chars.size();
    for (const CharObj& c : objects.chars) r.char_boxes.push_back({c.x0, c.top, c.x1, c.bottom});
    const auto lookup = ArenaLookup::of(collector.lookup());
    auto finder = TableFinder::from_objects(std::move(objects.chars), std::move(objects.edges), settings, lookup,
                                            r.geom.page_bbox);
    for (const Table& t : finder.find_tables()) {
      auto rows = finder.extract(t);
      if (rows) r.tables.push_back({t.bbox(), std::move(*rows)});
    }
    r.limit_reached = finder.limit_reached();
    out.push_back(std::move(r));
  }
  return out;
}

using Shape = std::pair<std::size_t, std::size_t>;  // rows, columns

std::vector<Shape> shapes(const PageResult& p) {
  std::vector<Shape> s;
  for (const FoundTable& t : p.tables) s.emplace_back(t.rows.size(), t.rows.empty() ? 0 : t.rows[0].size());
  return s;
}

std::size_t none_slots(const TableRows& rows) {
  std::size_t n = 0;
  for (const auto& r : rows) n += std::count(r.begin(), r.end(), std::nullopt);
  return n;
}

TableSettings text_settings() {
  TableSettings s;
  s.vertical_strategy = s.horizontal_strategy = "text";
  return s;
}

struct Cell {
  std::size_t table, row, col;
  std::optional<std::string> text;
};

struct CorpusCase {
  const char* file;
  bool text_strategy;
  std::vector<std::vector<Shape>> pages;  // per page, its tables' shapes
  std::vector<Cell> cells;                // of the first page
};

TEST(TableCorpus, ShapesAndCells) {
  const std::vector<CorpusCase> cases = {
      // Two ruled tables with Japanese text and spanning header cells.
      {"tables/other/twotables.pdf",
       false,
       {{{11, 6}, {11, 8}}},
       {{0, 0, 1, "株主資本"},
        {0, 1, 5, "株主資本合計"},
        {0, 2, 0, "当期首残高"},
        {0, 2, 1, "5,664"},
        {1, 0, 6, "少数株主持分"},
        {0, 0, 2, std::nullopt}}},
      {"tables/other/spanning_cells.pdf",
       false,
       {{{21, 6}, {4, 6}}},
       {{0, 0, 0, "Improved operation scenario"}, {0, 1, 1, "2007"}, {0, 2, 1, "1,505"}}},
      // Borderless, read with the text strategies.
      {"tables/other/indictb1h_14.pdf",
       true,
       {{{44, 9}}},
       {{0, 0, 0, "2014"}, {0, 0, 5, "2009"}, {0, 3, 8, "סך הכל"}, {0, 3, 0, "2.6"}}},
      {"tables/other/argentina_diputados_voting_record.pdf",
       true,
       {{{88, 10}}},
       {{0, 87, 9, "AFIRMATIVO"}, {0, 27, 9, "AFIRMATIVO"}}},
  };
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto pages = run_file(kCorpus + "/" + c.file, c.text_strategy ? text_settings() : TableSettings{});
    ASSERT_EQ(pages.size(), c.pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(shapes(pages[i]), c.pages[i]) << "page " << i + 1;
      EXPECT_FALSE(pages[i].limit_reached);
    }
    for (const Cell& cell : c.cells) {
      ASSERT_LT(cell.table, pages[0].tables.size());
      const TableRows& rows = pages[0].tables[cell.table].rows;
      ASSERT_LT(cell.row, rows.size());
      ASSERT_LT(cell.col, rows[cell.row].size());
      EXPECT_EQ(rows[cell.row][cell.col], cell.text) << cell.table << "/" << cell.row << "/" << cell.col;
    }
  }
}

// Spanning cells leave None slots where no cell starts.
TEST(TableCorpus, SpanningCellsLeaveNoneSlots) {
  const auto pages = run_file(kCorpus + "/tables/other/spanning_cells.pdf", TableSettings{});
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].tables.size(), 2u);
  EXPECT_EQ(none_slots(pages[0].tables[0].rows), 15u);
  EXPECT_EQ(none_slots(pages[0].tables[1].rows), 5u);
}

// A /Rotate 90 page maps with its unrotated media box: the device space is
// the rotated page (792 wide, 612 high) while the mapping takes the media
// box's height (792), so everything lies 792 - 612 = 180 lower than in the
// displayed page. The page box is the media box.
TEST(TableCorpus, RotatedPagesMapWithTheUnrotatedMediaBox) {
  const auto pages = run_file(kCorpus + "/tables/other/schools.pdf", TableSettings{});
  ASSERT_EQ(pages.size(), 5u);
  const std::vector<Shape> one = {{46, 10}};
  const std::vector<Shape> last = {{42, 10}};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(shapes(pages[i]), i == 4 ? last : one) << i;
  const FoundTable& t = pages[0].tables[0];
  // Displayed, the table spans x 18..762 and y 54..549 from the top.
  EXPECT_NEAR(t.bbox.x0, 18.5, 0.5);
  EXPECT_NEAR(t.bbox.x1, 762.3, 0.5);
  EXPECT_NEAR(t.bbox.top, 54.3 + 180, 0.5);
  EXPECT_NEAR(t.bbox.bottom, 549.1 + 180, 0.5);
  EXPECT_EQ(t.rows[0][0], "Last Name");
  const std::vector<std::optional<std::string>> second = {
      "Lidstad",    "Dick & Peg", "62 Mississippi River Blvd N", "Saint Paul", "MN", "55104", "retired", "",
      "10/12/2012", "60.00"};
  EXPECT_EQ(t.rows[1], second);
}

// Media boxes away from the origin: objects keep their page positions
// (offset by the media box's origin), and what is drawn off the page keeps
// its full box when the page box is the media box.
TEST(TableCorpus, MediaBoxOrigins) {
  // The same content under three media boxes: the table lies on page 1,
  // below page 2 and beside page 3.
  const auto pages = run_file(kCorpus + "/fonts_layout/nonzero-origin-boxes.pdf", TableSettings{});
  ASSERT_EQ(pages.size(), 3u);
  const double tops[] = {369.6, 1151.6, 998.6};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(shapes(pages[i]), (std::vector<Shape>{{1, 3}}));
    const BBox& b = pages[i].tables[0].bbox;
    EXPECT_NEAR(b.top, tops[i], 0.1);
    EXPECT_NEAR(b.x0, 36, 0.1);
    const auto& pb = pages[i].geom.page_bbox;
    const bool on_page = b.top >= pb[1] && b.bottom <= pb[3];
    EXPECT_EQ(on_page, i == 0);
  }
  // A media box with a negative x origin: positions are user-space x, and
  // y from the top offset by the media box's y0.
  const auto neg = run_file(kCorpus + "/fonts_layout/negative-origin-mediabox.pdf", TableSettings{});
  ASSERT_EQ(neg.size(), 1u);
  ASSERT_EQ(neg[0].tables.size(), 2u);
  EXPECT_EQ(shapes(neg[0])[0], (Shape{2, 14}));
  EXPECT_NEAR(neg[0].tables[0].bbox.x0, 147.7, 0.1);
  EXPECT_NEAR(neg[0].tables[0].bbox.top, 24.5, 0.1);
}

// A page box taken from the trim box clips every object to it; on a
// /Rotate 90 page that box, read in the unrotated frame, cuts a band off
// the rotated recording.
TEST(TableCorpus, TrimBoxPageBoxClips) {
  const std::string file = kCorpus + "/fonts_layout/rotate90-trimbox-artbox-table.pdf";
  const auto media = run_file(file, text_settings());
  const auto trim = run_file(file, text_settings(), true);
  ASSERT_EQ(media.size(), 1u);
  ASSERT_EQ(trim.size(), 1u);
  const auto& pb = trim[0].geom.page_bbox;
  EXPECT_EQ(pb, (std::array<double, 4>{12, 12, 624, 804}));
  EXPECT_LT(trim[0].chars, media[0].chars);
  for (const BBox& b : trim[0].char_boxes) {
    ASSERT_TRUE(b.x0 >= pb[0] && b.x1 <= pb[2] && b.top >= pb[1] && b.bottom <= pb[3]);
  }
  ASSERT_EQ(shapes(media[0]), (std::vector<Shape>{{68, 15}}));
  ASSERT_EQ(shapes(trim[0]), (std::vector<Shape>{{64, 11}}));
  EXPECT_LE(trim[0].tables[0].bbox.x1, 624);
}

// Every ICDAR 2013 page under both strategies: no page reaches a limit,
// and the ruled strategy finds tables in most documents.
TEST(TableCorpus, IcdarPagesRunClean) {
  const std::filesystem::path dir = kCorpus + "/tables/icdar2013";
  std::size_t docs = 0, pages = 0, docs_with_tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".pdf") continue;
    ++docs;
    bool found = false;
    for (const bool text : {false, true}) {
      for (const PageResult& p : run_file(entry.path().string(), text ? text_settings() : TableSettings{})) {
        EXPECT_FALSE(p.limit_reached) << entry.path();
        if (!text) {
          ++pages;
          found = found || !p.tables.empty();
        }
      }
    }
    docs_with_tables += found;
  }
  EXPECT_EQ(docs, 27u);
  EXPECT_EQ(pages, 111u);
  EXPECT_GE(docs_with_tables, 20u);
}

// The text corpus (papers, manuals, books) under both strategies: pages of
// prose, code listings, figures and ruled tables reach no limit, and every
// table comes out as a rectangle of rows.
TEST(TableCorpus, TextCorpusPagesRunClean) {
#ifdef MARLVEN_SANITIZED_BUILD
  const std::size_t stride = 7;
#else
  const std::size_t stride = 1;
#endif
  std::size_t pages = 0, tables = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus + "/text")) {
    if (entry.path().extension() != ".pdf") continue;
    for (const bool text : {false, true}) {
      const TableSettings s = text ? text_settings() : TableSettings{};
      for (const PageResult& p : run_file(entry.path().string(), s, false, stride)) {
        ++pages;
        EXPECT_FALSE(p.limit_reached) << entry.path();
        for (const FoundTable& t : p.tables) {
          ++tables;
          ASSERT_FALSE(t.rows.empty());
          for (const auto& row : t.rows) ASSERT_EQ(row.size(), t.rows[0].size()) << entry.path();
        }
      }
    }
  }
  EXPECT_GT(pages, 0u);
  EXPECT_GT(tables, 0u);
}

}  // namespace
}  // namespace marlven::table
