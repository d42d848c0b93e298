#include "api/tables.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "api/pool.hpp"
#include "api/process.hpp"
#include "device/edge_probe.hpp"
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

Result<table::PageTables> search_page_tables(const PDFDocument& doc, const PDFPage& page, std::size_t page_index,
                                             const table::PageGeometry& geom, const table::TableSettings& settings,
                                             const LAParams& laparams, bool caching, PageArena& arena,
                                             CMapSearchPtr cmaps) {
  arena.reset();
  PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching, std::move(cmaps));
  Result<ArenaPage> recorded = [&] {
    PDFTableCollector collector(laparams, stamped_pageno(page_index), arena);
    return process_page_arena(page, collector, rsrcmgr, doc);
  }();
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

bool page_wants_tables(const PDFDocument& doc, const PDFPage& page, const table::TableSettings& settings, bool caching,
                       CMapSearchPtr cmaps) {
  return !table::should_skip_tables(settings, table::page_has_edges(page, doc, caching, std::move(cmaps)));
}

Result<table::PageTables> tables_of_page(const PDFDocument& doc, const PDFPage& page, std::size_t page_index,
                                         const table::PageGeometry& geom, const table::TableSettings& settings,
                                         const LAParams& laparams, bool caching, std::unique_ptr<PageArena>& arena,
                                         CMapSearchPtr cmaps) {
  if (!page_wants_tables(doc, page, settings, caching, cmaps)) return table::PageTables{};
  if (!arena) arena = std::make_unique<PageArena>();
  return search_page_tables(doc, page, page_index, geom, settings, laparams, caching, *arena, std::move(cmaps));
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
        Result<PDFPage> page = PDFPage::get_page_by_index(doc, index);
        if (!page) return fail(std::move(page.error()));
        return tables_of_page(doc, *page, index, geometries[i], settings, laparams, caching, arena, options.cmaps);
      });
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
  PageArena arena;
  Result<PDFPage> page = PDFPage::get_page_by_index(doc, page_index);
  if (!page) return fail(std::move(page.error()));
  return search_page_tables(doc, *page, page_index, geom, settings, laparams, options.caching, arena,
                            std::move(options.cmaps));
}

}  // namespace marlven
