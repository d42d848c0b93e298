// The table stream: the tables of a document's selected pages, handed out
// one page at a time strictly in page order while later pages are still
// being searched. An ordered stream (stream.hpp) whose per-page step is
// the batch's (tables.hpp): load the page, keep it in the document's page
// cache, and record and search it unless the settings rule it out for
// drawing no rules (found by a probe or by the recording itself); a page
// that cannot be loaded as it is is searched as what takes its place
// (options.hpp), with a PageNotLoaded notice. Each
// worker reuses one page arena, reset before each page it records.
#pragma once

#include <cstddef>
#include <vector>

#include "api/options.hpp"
#include "api/stream.hpp"
#include "document/document.hpp"
#include "layout/table/types.hpp"
#include "model/error.hpp"

namespace marlven {

// Yields (page index, tables of that page); an error ends it.
using TableStream = OrderedStream<table::PageTables>;

// A table stream over `doc` under `options` (its password is not read).
// `geometries` holds one geometry per page of the document, by page index,
// whatever the options select: DecodeError "geometry count mismatch:
// expected {page count}, got {geometries}" otherwise, before any thread is
// started. Missing layout parameters take the defaults. `threads` 0:
// default_thread_count().
Result<TableStream> extract_tables_stream_from_doc_with_geometries(PDFDocument::Ptr doc, ExtractOptions options,
                                                                   table::TableSettings settings,
                                                                   std::vector<table::PageGeometry> geometries,
                                                                   std::size_t threads = 0);

}  // namespace marlven
