// The options every multi-page extraction call takes, and how they become
// the pages it processes.
//
// Pages are chosen by 0-based index: `page_numbers` (when present) names
// the indices wanted, in any order and with repeats; `maxpages` (0: no
// bound) keeps only the first that many of them in document order
// (build_page_order, by the document's page index). A sorted copy of
// `page_numbers` is made once, so selection costs O(n + k log k) for n
// pages and k numbers.
//
// A selected page that cannot be loaded as it is does not end a multi-page
// call (PDFPage::get_page_or_stand_in): a page whose dictionary reads but
// whose MediaBox cannot be used keeps its content, read with the box a
// stand-in would have; a page whose dictionary cannot be read is replaced
// by an empty stand-in page. Either way a PageNotLoaded notice names the
// page index, the cause, what took the page's place and its box
// (stand_in_notice, process.hpp). One-page calls fail instead.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/call_context.hpp"
#include "arena/memory_budget.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "font/cmap_data.hpp"
#include "layout/params.hpp"
#include "model/error.hpp"

namespace marlven {

struct ExtractOptions {
  // Read only by calls that open (or re-open) a document themselves.
  std::string password;
  // 0-based page indices; absent means every page.
  std::optional<std::vector<std::size_t>> page_numbers;
  // The most pages processed; 0 means no bound.
  std::size_t maxpages = 0;
  // On: object cache of kDefaultObjectCacheCapacity entries and font ids
  // remembered per font object; off: neither.
  bool caching = true;
  // What absence means is each caller's choice (batch text uses defaults).
  std::optional<LAParams> laparams;
  // Where fonts find predefined CMap data, resolved by the caller when the
  // call starts (workers read no environment); null: none is read.
  CMapSearchPtr cmaps;
  // What the pages of the call may hold at once (arena/memory_budget.hpp);
  // null, as always outside tests: a budget of kCallMemoryBudgetBytes of
  // the call's own. A budget lent here serves one call only.
  std::shared_ptr<MemoryBudget> memory_budget;
  // The context the call runs under (call_context.hpp), made by its caller
  // to cancel it from outside; null: the call makes its own, over
  // memory_budget. A context serves one call only.
  std::shared_ptr<CallContext> call;
};

// The context a call under `options` runs under: options.call, or a new one
// over options.memory_budget.
std::shared_ptr<CallContext> call_of(const ExtractOptions& options);

// A list of 0-based page indices, strictly ascending.
using PageOrder = std::vector<std::size_t>;

// The page order of `doc` under `options` (page_numbers and maxpages only):
// indices below the page count, in ascending order, without repeats, cut
// at maxpages. Never fails.
PageOrder build_page_order(const PDFDocument& doc, const ExtractOptions& options);

// The same over a known page count.
PageOrder page_order_for_count(std::size_t page_count, const ExtractOptions& options);

// Worker threads of one call's pool: the CPUs this thread may run on
// (sched_getaffinity), or 1 when that cannot be determined.
std::size_t default_thread_count() noexcept;

}  // namespace marlven
