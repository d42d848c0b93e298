/*
 * Checks that the geometries match the document, fixes the page order and packs the inputs of the
 * page step into one constant block, then hands all of it to start_ordered_stream. Each worker
 * starts with an empty arena slot, which tables_of_page fills when it first records a page. The
 * byte count of a finished page goes to the stream through a separate callback.
 */
#include "api/table_stream.hpp"

#include <memory>
#include <string>
#include <utility>

#include "api/process.hpp"
#include "api/tables.hpp"
#include "document/page.hpp"

namespace marlven {

namespace {

// The bytes a page's tables hold: their row lists and cell texts.
std::size_t tables_bytes(const table::PageTables& tables) noexcept {
  std::size_t n = tables.capacity() * sizeof(table::TableRows);
  for (const table::TableRows& rows : tables) {
    n += rows.capacity() * sizeof(rows[0]);
    for (const auto& row : rows) {
      n += row.capacity() * sizeof(row[0]);
      // A string with capacity up to 15 is taken to keep its text inside the cell, already counted
      // with the row; capacity 31 adds 32, terminator included.
      for (const auto& cell : row)
        if (cell && cell->capacity() > 15) n += cell->capacity() + 1;
    }
  }
  return n;
}

}  // namespace

Result<TableStream> extract_tables_stream_from_doc_with_geometries(PDFDocument::Ptr doc, ExtractOptions options,
                                                                   table::TableSettings settings,
                                                                   std::vector<table::PageGeometry> geometries,
                                                                   std::size_t threads) {
  const std::size_t page_count = doc->page_index().len();
  // The step looks geometries up by page index, so two pages selected out of ten still need ten
  // entries; the batch call matches by position instead.
  if (geometries.size() != page_count) {
    return fail(PdfError::invalid_argument("geometry count mismatch: expected " + std::to_string(page_count) +
                                           ", got " + std::to_string(geometries.size())));
  }
  PageOrder order = build_page_order(*doc, options);
  // Read-only and shared by every worker; released with the last worker.
  struct Call {
    table::TableSettings settings;
    std::vector<table::PageGeometry> geometries;
    LAParams laparams;
    bool caching;
    CMapSearchPtr cmaps;
  };
  // Only settings and geometries are moved from; options stays whole for call_of below.
  auto call = std::make_shared<const Call>(Call{std::move(settings), std::move(geometries),
                                                options.laparams.value_or(LAParams{}), options.caching, options.cmaps});
  // The step holds `call` by value because it can run after this function has returned.
  return start_ordered_stream<table::PageTables>(
      std::move(doc), std::move(order), threads, [] { return std::unique_ptr<PageArena>(); },
      [call](std::unique_ptr<PageArena>& arena, const PDFDocument& d, std::size_t index) -> Result<table::PageTables> {
        return run_page_step<table::PageTables>(d, index, PageSource::Cached, arena, [&](const PDFPage& page) {
          // A copy: the page may be the cached one, shared, and the
          // step stores the decoded contents in its own.
          return tables_of_page(d, PDFPage(page), index, call->geometries[index], call->settings, call->laparams,
                                call->caching, arena, call->cmaps);
        });
      },
      [](const std::unique_ptr<PageArena>&, const table::PageTables& tables) { return tables_bytes(tables); },
      call_of(options));
}

}  // namespace marlven
