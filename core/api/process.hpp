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
#include <memory>
#include <optional>
#include <utility>

#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "device/table_collector.hpp"
#include "document/document.hpp"
#include "document/mapping_guard.hpp"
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

// The PageNotLoaded notice of the page at `index` that is not the one its
// file has (`loaded.cause`): the page number (index + 1), the page object
// the cause names (a field of its own), what befell it, what took the
// page's place and the MediaBox it was read with. None for a sound page.
std::optional<PageNotice> stand_in_notice(std::size_t index, const PageOrStandIn& loaded);

// Where a batch or stream call takes its pages: the page and table streams
// through the document's page cache (a caller may ask for the page again),
// the batch calls built for the call.
enum class PageSource { Cached, Built };

// What a batch or stream call processes at `index`, and the notice it
// owes when that is not the page its file has.
struct PageToProcess {
  SharedPage page;
  std::optional<PageNotice> notice;
};

// The load-or-stand-in of every batch and stream call: the page at `index`
// (from `source`), or when it cannot be loaded as it is, the page with its
// content under the stand-in's box or the empty stand-in
// (PDFPage::get_page_or_stand_in), with its notice. Never fails. Stand-ins
// are not cached.
PageToProcess load_page_or_stand_in(const PDFDocument& doc, std::size_t index, PageSource source);

inline void reset_arena(PageArena& arena) { arena.reset(); }
inline void reset_arena(std::unique_ptr<PageArena>& arena) {
  if (arena) arena->reset();
}

// The notices a page result carries; a result that keeps them elsewhere
// has an overload of its own beside it.
template <class Out>
PageNotices& notices_of(Out& out) {
  return out.notices;
}

// The per-page step of every batch and stream call: loads the page at
// `index` (load_page_or_stand_in), resets `arena` (a PageArena, or a
// std::unique_ptr to one that `run` may create), runs `run(page)`, a
// Result<Out> whose notices notices_of(Out&) gives, resets the
// arena again so that its bytes leave the call's budget before the page
// ends (arena/memory_budget.hpp; what `run` returns owns its objects), and
// puts the load's notice first among the result's notices.
template <class Out, class Arena, class Run>
Result<Out> run_page_step(const PDFDocument& doc, std::size_t index, PageSource source, Arena& arena, Run&& run) {
  // A long call's workers start reading again at every page: a SIGBUS
  // handler another thread installed meanwhile goes behind the guard of
  // mapped files here, not only when the next call starts.
  mapping_guard::reassert();
  PageToProcess loaded = load_page_or_stand_in(doc, index, source);
  reset_arena(arena);
  Result<Out> out = std::forward<Run>(run)(*loaded.page);
  reset_arena(arena);
  if (out && loaded.notice) {
    PageNotices& notices = notices_of(*out);
    notices.insert(notices.begin(), std::move(*loaded.notice));
  }
  return out;
}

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
