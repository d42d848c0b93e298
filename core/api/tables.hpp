// Batch and single-page table extraction over an opened document.
//
// A page is loaded, recorded with the table collector into a page arena (no
// layout analysis), turned into characters and ruling edges, and searched
// (layout/table/). The batch call gives the pages without painted lines
// and curves that the settings rule out (should_skip_tables) an empty table
// list, told by a cheap probe or by the recording itself (tables_of_page);
// the single-page call always searches. The table stream (table_stream.hpp)
// runs the same per-page step.
//
// The batch call runs its pages on a pool of its own (pool.hpp): an
// ascending cursor hands out positions in page order, and once a page has
// failed no worker takes a further position. Every position taken before
// that runs to its end, so every page before the first failing one in page
// order has run, and the error reported is that page's, on every run and
// for any number of threads.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "api/options.hpp"
#include "arena/page_arena.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "layout/table/types.hpp"
#include "model/error.hpp"

namespace marlven {

// The tables of `page` (index `page_index`) under `geom` and `settings`:
// recorded into `arena` (reset first) with `laparams` and the page number
// page_index + 1, then searched. Fails only when the recording does
// ("table collector produced no result"). The arena holds the page's texts
// until its next reset; the returned tables own theirs.
Result<table::PageTables> search_page_tables(const PDFDocument& doc, const PDFPage& page, std::size_t page_index,
                                             const table::PageGeometry& geom, const table::TableSettings& settings,
                                             const LAParams& laparams, bool caching, PageArena& arena,
                                             CMapSearchPtr cmaps = nullptr);

// The per-page step of the batch and the stream: the decision of
// should_skip_tables and, for a page that wants tables, the search, in the
// worker's arena, made on the first page it records. Settings that search
// every page whatever it draws skip the probe. Otherwise a page whose
// content suggests rules (content_suggests_edges) is recorded at once and
// its recording answers for the probe; any other page is probed first.
// A page skipped carries every notice of the run that told so, as a
// searched page carries its recording's. `page` takes its decoded contents
// for the step.
Result<table::PageTables> tables_of_page(const PDFDocument& doc, PDFPage page, std::size_t page_index,
                                         const table::PageGeometry& geom, const table::TableSettings& settings,
                                         const LAParams& laparams, bool caching, std::unique_ptr<PageArena>& arena,
                                         CMapSearchPtr cmaps = nullptr);

// The tables of every page of the page order of `doc` under `options`, in
// that order; geometries[i] belongs to the i-th page of the order (matched
// by position, not by page index). A page that cannot be loaded as it is
// is searched as what takes its place (options.hpp), with a PageNotLoaded
// notice. Fails with
// DecodeError "geometry count mismatch: expected {order length}, got
// {geometries}" before any page is touched, with DecodeError when the pool
// cannot start, or with the error of the first failing page in page order
// (no partial result).
Result<std::vector<table::PageTables>> extract_tables_with_document_geometries(
    const PDFDocument& doc, ExtractOptions options, const table::TableSettings& settings,
    const std::vector<table::PageGeometry>& geometries);

// The same on `threads` workers (0: default_thread_count()); never more
// workers than pages.
Result<std::vector<table::PageTables>> extract_tables_with_threads(const PDFDocument& doc, ExtractOptions options,
                                                                   const table::TableSettings& settings,
                                                                   const std::vector<table::PageGeometry>& geometries,
                                                                   std::size_t threads);

// The tables of the page at `page_index`, whatever the probe policy says,
// searched on one worker of the call (run_call) while the calling thread
// waits; the page-load or recording error otherwise, or the call's
// cancellation.
Result<table::PageTables> extract_tables_for_page_indexed(const PDFDocument& doc, std::size_t page_index,
                                                          const table::PageGeometry& geom, ExtractOptions options,
                                                          const table::TableSettings& settings);

}  // namespace marlven
