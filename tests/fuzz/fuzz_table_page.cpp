// A page's content through the whole table road: the interpreter records
// it with the table collector, the recording becomes table objects and the
// finder returns the page's tables, and the edge probe answers for the same
// content. The first input byte picks the settings and the page box:
//   bit 0, 1: vertical, horizontal strategy "text" (else "lines");
//   bit 2: layout-mode cell text; bit 3: a page box inside the media box
//   (objects are clipped); bit 4: explicit lines; bit 5: force_crop.
// The rest is the page's content stream, run against fixed resources: a
// font F1, a form Fm1 that draws a ruled cell with text, and a form Fm2
// that draws itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/process.hpp"
#include "device/edge_probe.hpp"
#include "device/edge_probe_guess.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "fuzz_document.hpp"
#include "layout/table/collector.hpp"
#include "layout/table/finder.hpp"
#include "layout/table/probe_policy.hpp"

namespace {

using namespace marlven;

using fuzz::stream;

std::string build_pdf() {
  const std::string objs[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << "
      "/Font << /F1 5 0 R >> /XObject << /Fm1 6 0 R /Fm2 7 0 R >> >> >>",
      stream("", "BT /F1 12 Tf (x) Tj ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> >>",
             "0 0 40 20 re 40 0 40 20 re S BT /F1 8 Tf 5 5 Td (ab) Tj 40 0 Td (cd) Tj ET"),
      stream("/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Fm2 7 0 R >> >>",
             "0 0 m 1 0 l S /Fm2 Do"),
  };
  return fuzz::pdf_of_objects(objs);
}

const fuzz::PageFixture& fixture() {
  static const std::string text = build_pdf();
  static const fuzz::PageFixture f = fuzz::open_first_page(text);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  const std::uint8_t mode = data[0];
  const fuzz::PageFixture& f = fixture();
  PDFPage page = f.page;
  page.contents = {Bytes(data + 1, data + size)};

  table::TableSettings settings;
  if (mode & 1) settings.vertical_strategy = "text";
  if (mode & 2) settings.horizontal_strategy = "text";
  settings.text_settings.layout = (mode & 4) != 0;
  if (mode & 16) {
    settings.explicit_vertical_lines = {10.0, 150.0, table::BBox{20, 20, 200, 100}};
    settings.explicit_horizontal_lines = {10.0, 150.0};
  }
  table::PageGeometry geom{{0, 0, 300, 300}, {0, 0, 300, 300}, 0, (mode & 32) != 0};
  if (mode & 8) geom.page_bbox = {20, 30, 250, 260};

  PageArena arena;
  PDFTableCollector collector(std::nullopt, 1, arena);
  PDFResourceManager rsrcmgr;
  auto recorded = process_page_arena(page, collector, rsrcmgr, *f.doc);
  if (!recorded) std::abort();  // the collector always ends the page
  auto objects = table::collect_table_objects_from_arena(*recorded, geom);
  if (geom.page_bbox != geom.mediabox) {
    // Clipped objects lie inside the page box.
    for (const table::CharObj& c : objects.chars) {
      if (c.x0 < geom.page_bbox[0] || c.x1 > geom.page_bbox[2] || c.top < geom.page_bbox[1] ||
          c.bottom > geom.page_bbox[3]) {
        std::abort();
      }
    }
  }
  const auto tables = table::extract_tables_from_objects(std::move(objects.chars), std::move(objects.edges), geom,
                                                         settings, table::ArenaLookup::of(collector.lookup()));
  for (const auto& rows : tables) {
    for (const auto& row : rows) {
      if (row.size() != rows[0].size()) std::abort();
    }
  }
  // The batch takes the probe's answer from the recording of a page
  // guessed to draw rules: both must agree on every input.
  const bool has_edges = table::page_has_edges(page, *f.doc, true);
  if (collector.drew_edges() != has_edges) std::abort();
  (void)table::content_suggests_edges(page.contents, page.resources, *f.doc);
  (void)table::should_skip_tables(settings, has_edges);
  return 0;
}
