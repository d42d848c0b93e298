/*
 * Turns the options into what a call runs with: the ascending list of page indices, the number of
 * workers and the context. Page selection depends only on a page count and two options, so it
 * needs no document once the count is known.
 */
#include "api/options.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>

namespace marlven {

namespace {

// The sorted, repeat-free copy of the wanted indices; none for "every page".
std::optional<std::vector<std::size_t>> wanted(const ExtractOptions& options) {
  if (!options.page_numbers) return std::nullopt;
  std::vector<std::size_t> w = *options.page_numbers;
  std::sort(w.begin(), w.end());
  // unique() drops only neighbouring repeats, hence the sort before it.
  w.erase(std::unique(w.begin(), w.end()), w.end());
  return w;
}

}  // namespace

PageOrder page_order_for_count(std::size_t page_count, const ExtractOptions& options) {
  PageOrder order;
  const std::size_t cap = options.maxpages == 0 ? page_count : std::min(page_count, options.maxpages);
  // A present but empty list selects no page; only an absent one selects all.
  if (std::optional<std::vector<std::size_t>> w = wanted(options)) {
    for (std::size_t i : *w) {
      // Ascending order makes stopping here right: with 10 pages, maxpages 2 and numbers {7, 2, 2,
      // 12}, the sorted {2, 7, 12} gives {2, 7}.
      if (i >= page_count || order.size() == cap) break;
      order.push_back(i);
    }
  } else {
    order.reserve(cap);
    for (std::size_t i = 0; i < cap; ++i) order.push_back(i);
  }
  return order;
}

PageOrder build_page_order(const PDFDocument& doc, const ExtractOptions& options) {
  return page_order_for_count(doc.page_index().len(), options);
}

std::size_t default_thread_count() noexcept {
  // The set grows until it holds every CPU the kernel knows of.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (!set) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int rc = sched_getaffinity(0, size, set);
    const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count > 0 ? static_cast<std::size_t>(count) : 1;
    // EINVAL is taken as a set too small for the kernel's mask, so the size doubles; other errors
    // give one worker.
    if (errno != EINVAL) return 1;
  }
  return 1;
}

std::shared_ptr<CallContext> call_of(const ExtractOptions& options) {
  return options.call ? options.call : CallContext::make(options.memory_budget);
}

}  // namespace marlven
