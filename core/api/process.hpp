// The two single-page steps every extraction call shares. The caller
// builds the device (layout parameters, the page number it stamps, the
// worker's page arena, an optional image writer) and the resource manager;
// these steps run the page interpreter over one page into it.
//
// They run on whichever thread calls them, usually a pool worker: the
// page, device, resource manager and arena belong to that worker, the
// document is shared read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "device/table_collector.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/resource_manager.hpp"
#include "layout/layout.hpp"
#include "model/error.hpp"
#include "model/notice.hpp"

namespace marlven {

// The page number an extraction call stamps on the page at `index`:
// index + 1, saturated at the largest 32-bit value.
inline std::int32_t stamped_pageno(std::size_t index) noexcept {
  constexpr auto kMax = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(index < kMax ? index + 1 : kMax);
}

// The notice of the page at `index` that could not be loaded (`cause`),
// for the stand-in that takes its place: the cause as the loader gave it
// (naming the page index) and the stand-in's MediaBox.
PageNotice stand_in_notice(std::size_t index, const PdfError& cause, const PDFPage& stand_in);

// Interprets `page` into `aggregator` and moves the analysed page out of
// it (the aggregator then holds no result). Never fails on input: damaged
// content ends or skips operators inside the interpreter. A device left
// without a result is an internal fault (std::logic_error "No result
// available").
Result<LTPage> process_page(const PDFPage& page, PDFPageAggregator& aggregator, PDFResourceManager& rsrcmgr,
                            const PDFDocument& doc);

// Interprets `page` into `collector` and moves the recorded, unanalysed
// page out of it (valid until the collector's arena is reset). DecodeError
// "table collector produced no result" when the collector holds none.
Result<ArenaPage> process_page_arena(const PDFPage& page, PDFTableCollector& collector, PDFResourceManager& rsrcmgr,
                                     const PDFDocument& doc);

}  // namespace marlven
