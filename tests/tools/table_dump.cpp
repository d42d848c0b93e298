// table_dump [--repeat R] [--strategy S] [--vertical S] [--horizontal S]
//            [--box media|crop|trim] [--pages 1,3-5] FILE...
//
// The tables of every page, for checks and the table scorer
// (tools/score_tables.py): one JSON line per page,
//   {"file", "page" (1-based), "rotate", "mediabox", "page_bbox", "seconds",
//    "chars", "edges", "limit_reached",
//    "tables": [{"bbox", "cells", "rows"}]}
// Boxes are (x0, top, x1, bottom) in the finder's top-down space; rows hold
// the cell texts, null for a slot without a cell. "seconds" is the best of
// R runs of one page on one thread, the document already open: loading the
// page, recording it, collecting its objects, finding its tables and
// extracting their text.
//
// The page box is the media box unless --box names another of the page's
// boxes, which is then mapped into top-down space like a recorded box.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/process.hpp"
#include "interp/interpreter.hpp"
#include "layout/table/collector.hpp"
#include "layout/table/finder.hpp"
#include "layout/table/geometry.hpp"
#include "model/limits.hpp"

using namespace marlven;
using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int repeat = 1;
  table::TableSettings settings;
  std::string box = "media";
  std::vector<std::pair<std::size_t, std::size_t>> pages;  // 1-based inclusive ranges; empty: all
};

bool wanted(const Options& o, std::size_t pageno) {
  if (o.pages.empty()) return true;
  return std::any_of(o.pages.begin(), o.pages.end(), [&](auto r) { return pageno >= r.first && pageno <= r.second; });
}

bool parse_pages(const char* text, Options& o) {
  std::string s(text);
  std::size_t at = 0;
  while (at <= s.size()) {
    const std::size_t comma = std::min(s.find(',', at), s.size());
    const std::string part = s.substr(at, comma - at);
    const std::size_t dash = part.find('-');
    char* end = nullptr;
    const unsigned long a = std::strtoul(part.c_str(), &end, 10);
    unsigned long b = a;
    if (dash != std::string::npos) b = std::strtoul(part.c_str() + dash + 1, &end, 10);
    if (a == 0 || b < a) return false;
    o.pages.emplace_back(a, b);
    at = comma + 1;
  }
  return true;
}

// The page's geometry: media box as the interpreter orders it, page box
// from the chosen page box (the media box when that box is absent).
table::PageGeometry geometry_of(const PDFPage& page, const std::string& box) {
  const Rect mb = page_box(page);
  table::PageGeometry g;
  g.mediabox = {mb.x0, mb.y0, mb.x1, mb.y1};
  g.page_bbox = g.mediabox;
  const std::optional<PageBox>* chosen = box == "crop" ? &page.cropbox : box == "trim" ? &page.trimbox : nullptr;
  if (chosen && chosen->has_value()) {
    const auto& b = **chosen;
    // Box corners are in user space; the recording starts at the media
    // box's origin.
    const double x0 = std::min(b[0], b[2]) - mb.x0, x1 = std::max(b[0], b[2]) - mb.x0;
    const double y0 = std::min(b[1], b[3]) - mb.y0, y1 = std::max(b[1], b[3]) - mb.y0;
    const table::BBox t = table::to_top_left_bbox(x0, y0, x1, y1, g);
    g.page_bbox = {t.x0, t.top, t.x1, t.bottom};
  }
  return g;
}

json box_json(const table::BBox& b) { return json::array({b.x0, b.top, b.x1, b.bottom}); }

struct PageRun {
  json tables = json::array();
  std::size_t chars = 0, edges = 0;
  bool limit_reached = false;
  table::PageGeometry geom;
  std::int64_t rotate = 0;
};

// One page, timed from loading the page to the last cell text.
Result<PageRun> run_page(const PDFDocument& doc, std::size_t index, const Options& o, PageArena& arena) {
  PageRun out;
  arena.reset();
  auto page = PDFPage::get_page_by_index(doc, index);
  if (!page) return fail(page.error());
  out.geom = geometry_of(*page, o.box);
  out.rotate = page->rotate;
  PDFTableCollector collector(std::nullopt, static_cast<std::int32_t>(index + 1), arena);
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(true);
  auto recorded = process_page_arena(*page, collector, rsrcmgr, doc);
  if (!recorded) return fail(recorded.error());
  auto objects = table::collect_table_objects_from_arena(*recorded, out.geom);
  out.chars = objects.chars.size();
  out.edges = objects.edges.size();
  const auto lookup = table::ArenaLookup::of(collector.lookup());
  auto finder = table::TableFinder::from_objects(std::move(objects.chars), std::move(objects.edges), o.settings, lookup,
                                                 out.geom.page_bbox);
  for (const table::Table& t : finder.find_tables()) {
    auto rows = finder.extract(t);
    if (!rows) {
      out.tables = json::array();
      break;
    }
    json cells = json::array();
    for (const table::BBox& c : t.cells) cells.push_back(box_json(c));
    json jrows = json::array();
    for (const auto& row : *rows) {
      json jr = json::array();
      for (const auto& slot : row) jr.push_back(slot ? json(*slot) : json(nullptr));
      jrows.push_back(std::move(jr));
    }
    out.tables.push_back({{"bbox", box_json(t.bbox())}, {"cells", std::move(cells)}, {"rows", std::move(jrows)}});
  }
  out.limit_reached = finder.limit_reached();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--repeat") == 0 && has_value) {
      o.repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--strategy") == 0 && has_value) {
      o.settings.vertical_strategy = o.settings.horizontal_strategy = argv[++i];
    } else if (std::strcmp(argv[i], "--vertical") == 0 && has_value) {
      o.settings.vertical_strategy = argv[++i];
    } else if (std::strcmp(argv[i], "--horizontal") == 0 && has_value) {
      o.settings.horizontal_strategy = argv[++i];
    } else if (std::strcmp(argv[i], "--box") == 0 && has_value) {
      o.box = argv[++i];
    } else if (std::strcmp(argv[i], "--pages") == 0 && has_value) {
      if (!parse_pages(argv[++i], o)) {
        std::fprintf(stderr, "table_dump: bad page list %s\n", argv[i]);
        return 2;
      }
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: table_dump [--repeat R] [--strategy S] [--vertical S] [--horizontal S] "
                 "[--box media|crop|trim] [--pages LIST] FILE...\n");
    return 2;
  }
  int status = 0;
  PageArena arena;
  for (const char* file : files) {
    auto doc = PDFDocument::open_file(file, "", kDefaultObjectCacheCapacity);
    if (!doc) {
      std::fprintf(stderr, "table_dump: cannot open %s: %s\n", file, doc.error().message().c_str());
      status = 1;
      continue;
    }
    for (std::size_t i = 0; i < (*doc)->page_count(); ++i) {
      if (!wanted(o, i + 1)) continue;
      double best = 0;
      Result<PageRun> run = fail(PdfError::decode("not run"));
      for (int r = 0; r < o.repeat; ++r) {
        const auto t0 = Clock::now();
        run = run_page(**doc, i, o, arena);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = r == 0 ? s : std::min(best, s);
        if (!run) break;
      }
      if (!run) {
        std::fprintf(stderr, "table_dump: %s page %zu: %s\n", file, i + 1, run.error().message().c_str());
        status = 1;
        continue;
      }
      const auto& g = run->geom;
      json line = {{"file", file},
                   {"page", i + 1},
                   {"rotate", run->rotate},
                   {"mediabox", g.mediabox},
                   {"page_bbox", g.page_bbox},
                   {"seconds", best},
                   {"chars", run->chars},
                   {"edges", run->edges},
                   {"limit_reached", run->limit_reached},
                   {"tables", std::move(run->tables)}};
      std::puts(line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    }
  }
  return status;
}
