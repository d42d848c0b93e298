#include "api/tables.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/pool.hpp"
#include "api/process.hpp"
#include "device/edge_probe.hpp"
#include "device/edge_probe_guess.hpp"
#include "device/table_collector.hpp"
#include "interp/resource_manager.hpp"
#include "layout/table/collector.hpp"
#include "layout/table/finder.hpp"
#include "layout/table/lookup.hpp"
#include "layout/table/probe_policy.hpp"

namespace marlven {

namespace {

PdfError count_mismatch(std::size_t expected, std::size_t got) {
  return PdfError::invalid_argument("geometry count mismatch: expected " + std::to_string(expected) + ", got " +
                                    std::to_string(got));
}

}  // namespace

namespace {

// Records `page` into `arena` (reset first) with the table collector;
// `drew_edges` tells whether a painted path held a line or curve, known
// even when the recording fails.
Result<ArenaPage> record_page(const PDFDocument& doc, const PDFPage& page, std::size_t page_index,
                              const LAParams& laparams, bool caching, PageArena& arena, CMapSearchPtr cmaps,
                              bool& drew_edges) {
  arena.reset();
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching, std::move(cmaps));
  PDFTableCollector collector(laparams, stamped_pageno(page_index), arena);
  Result<ArenaPage> recorded = process_page_arena(page, collector, rsrcmgr, doc);
  drew_edges = collector.drew_edges();
  return recorded;
}

// The search over a recording made by record_page.
Result<table::PageTables> search_recorded(Result<ArenaPage> recorded, std::size_t page_index,
                                          const table::PageGeometry& geom, const table::TableSettings& settings,
                                          PageArena& arena) {
  if (!recorded) return fail(std::move(recorded.error()));
  table::TableObjects objects = table::collect_table_objects_from_arena(*recorded, geom);
  table::PageTables out = table::extract_tables_from_objects(std::move(objects.chars), std::move(objects.edges), geom,
                                                             settings, table::ArenaLookup::of(arena));
  // The recording's notices first, then the search's, all naming the page.
  PageNotices notices = std::move(recorded->notices);
  for (PageNotice& n : out.notices) {
    n.page = stamped_pageno(page_index);
    notices.push_back(n);
  }
  out.notices = std::move(notices);
  return out;
}

// The tables of a page skipped without a search (it draws no edges): none,
// with every notice of the run that told so (the probe's or the
// recording's), naming the page: lost resources and unreadable fonts as
// the text calls tell them, and what held its contents short, since a table
// past the cut was never looked for.
table::PageTables skipped_page(PageNotices notices, std::size_t page_index) {
  table::PageTables out;
  out.notices = std::move(notices);
  for (PageNotice& n : out.notices) n.page = stamped_pageno(page_index);
  return out;
}

// The notices of what held the contents of `page` short: those of a page
// whose recording gave no result.
PageNotices content_cut_notices(const PDFPage& page) {
  PageNotices out;
  if (page.contents_cuts.stream_cut) out.emplace_back(NoticeKind::ContentStreamCut, 0, kMaxDecodedStreamBytes);
  if (page.contents_cuts.bound_reached) out.emplace_back(NoticeKind::ContentBudget, 0, kMaxPageContentBytes);
  return out;
}

}  // namespace

Result<table::PageTables> search_page_tables(const PDFDocument& doc, const PDFPage& page, std::size_t page_index,
                                             const table::PageGeometry& geom, const table::TableSettings& settings,
                                             const LAParams& laparams, bool caching, PageArena& arena,
                                             CMapSearchPtr cmaps) {
  bool drew_edges = false;
  return search_recorded(record_page(doc, page, page_index, laparams, caching, arena, std::move(cmaps), drew_edges),
                         page_index, geom, settings, arena);
}

Result<table::PageTables> tables_of_page(const PDFDocument& doc, PDFPage page, std::size_t page_index,
                                         const table::PageGeometry& geom, const table::TableSettings& settings,
                                         const LAParams& laparams, bool caching, std::unique_ptr<PageArena>& arena,
                                         CMapSearchPtr cmaps) {
  // Settings that search a page whatever it draws need no probe.
  if (!table::should_skip_tables(settings, false)) {
    if (!arena) arena = std::make_unique<PageArena>();
    return search_page_tables(doc, page, page_index, geom, settings, laparams, caching, *arena, std::move(cmaps));
  }
  // Decoded once for the guess and every interpretation after it, within
  // the page's content bound (what held them short is told by the
  // recording), and counted by the call's budget while the page holds them.
  SharedMeter meter = page.contents.empty() ? current_memory_meter() : nullptr;
  if (page.contents.empty()) {
    PageContents decoded = PDFPage::decode_contents(page.attrs, doc, meter.get());
    page.contents = std::move(decoded.streams);
    page.contents_cuts = decoded.cuts;
  }
  std::size_t decoded = 0;
  for (const Bytes& c : page.contents) decoded += c.capacity();
  const MeteredHold held(std::move(meter), decoded);
  if (!table::content_suggests_edges(page.contents, page.resources, doc)) {
    table::EdgeProbeResult probed = table::probe_page_edges(page, doc, caching, cmaps);
    if (table::should_skip_tables(settings, probed.has_edges)) {
      return skipped_page(std::move(probed.notices), page_index);
    }
    if (!arena) arena = std::make_unique<PageArena>();
    return search_page_tables(doc, page, page_index, geom, settings, laparams, caching, *arena, std::move(cmaps));
  }
  // One interpretation: the recording answers what the probe would, and a
  // page skipped on that answer has no tables and no error, as if probed.
  if (!arena) arena = std::make_unique<PageArena>();
  bool drew_edges = false;
  Result<ArenaPage> recorded =
      record_page(doc, page, page_index, laparams, caching, *arena, std::move(cmaps), drew_edges);
  if (table::should_skip_tables(settings, drew_edges)) {
    return skipped_page(recorded ? std::move(recorded->notices) : content_cut_notices(page), page_index);
  }
  return search_recorded(std::move(recorded), page_index, geom, settings, *arena);
}

Result<std::vector<table::PageTables>> extract_tables_with_threads(const PDFDocument& doc, ExtractOptions options,
                                                                   const table::TableSettings& settings,
                                                                   const std::vector<table::PageGeometry>& geometries,
                                                                   std::size_t threads) {
  const LAParams laparams = options.laparams.value_or(LAParams{});
  const bool caching = options.caching;
  const PageOrder order = build_page_order(doc, options);
  if (geometries.size() != order.size()) return fail(count_mismatch(order.size(), geometries.size()));
  const std::size_t count = order.size();
  if (count == 0) return std::vector<table::PageTables>{};

  // Each worker reuses one arena, made on the first page it records and
  // reset before each.
  return map_positions_or_first_error<table::PageTables>(
      threads == 0 ? default_thread_count() : threads, count, [] { return std::unique_ptr<PageArena>(); },
      [&](std::unique_ptr<PageArena>& arena, std::size_t i) -> Result<table::PageTables> {
        const std::size_t index = order[i];
        return run_page_step<table::PageTables>(doc, index, PageSource::Built, arena, [&](const PDFPage& page) {
          return tables_of_page(doc, PDFPage(page), index, geometries[i], settings, laparams, caching, arena,
                                options.cmaps);
        });
      },
      call_of(options));
}

Result<std::vector<table::PageTables>> extract_tables_with_document_geometries(
    const PDFDocument& doc, ExtractOptions options, const table::TableSettings& settings,
    const std::vector<table::PageGeometry>& geometries) {
  return extract_tables_with_threads(doc, std::move(options), settings, geometries, 0);
}

Result<table::PageTables> extract_tables_for_page_indexed(const PDFDocument& doc, std::size_t page_index,
                                                          const table::PageGeometry& geom, ExtractOptions options,
                                                          const table::TableSettings& settings) {
  const LAParams laparams = options.laparams.value_or(LAParams{});
  const std::shared_ptr<CallContext> call = call_of(options);
  Result<table::PageTables> out;
  Result<void> ran = run_call(call, [&] {
    PageArena arena;
    Result<PDFPage> page = PDFPage::get_page_by_index(doc, page_index);
    if (!page) {
      out = fail(std::move(page.error()));
      return;
    }
    out = search_page_tables(doc, *page, page_index, geom, settings, laparams, options.caching, arena,
                             std::move(options.cmaps));
  });
  if (!ran) return fail(std::move(ran.error()));
  return out;
}

}  // namespace marlven
