#include "api/stream.hpp"

#include <pthread.h>

#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>

#include "api/pool.hpp"
#include "api/process.hpp"
#include "arena/page_arena.hpp"
#include "device/page_aggregator.hpp"
#include "document/doc_util.hpp"
#include "interp/resource_manager.hpp"
#include "model/limits.hpp"

namespace marlven {

namespace detail {

namespace {

void* detached_main(void* p) noexcept {
  std::unique_ptr<DetachedTask> task(static_cast<DetachedTask*>(p));
  task->run();
  return nullptr;
}

}  // namespace

Result<void> spawn_detached(std::unique_ptr<DetachedTask> task, std::size_t stack_bytes) {
  tune_allocator_once();
  pthread_attr_t attr;
  if (const int init = pthread_attr_init(&attr); init != 0) {
    return fail(PdfError::thread_start(std::generic_category().message(init)));
  }
  int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0 && stack_bytes != 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) {
    pthread_t thread;
    rc = pthread_create(&thread, &attr, detached_main, task.get());
    if (rc == 0) task.release();  // the thread owns it now
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return fail(PdfError::thread_start(std::generic_category().message(rc)));
  return {};
}

}  // namespace detail

namespace {

// Data of 8 bytes or more holding "%PDF-" at an offset below
// kPdfHeaderSearchBytes.
bool has_pdf_header(ByteView data) noexcept { return data.size() >= 8 && detail::pdf_header_offset(data).has_value(); }

}  // namespace

Result<PageStream> extract_pages_stream_from_doc(PDFDocument::Ptr doc, ExtractOptions options, std::size_t threads) {
  PageOrder order = build_page_order(*doc, options);
  // What a worker keeps from page to page: its arena, and what the layout
  // objects of its last page measured there (the weight of that page).
  struct PageWorker {
    PageArena arena;
    std::size_t layout_bytes = 0;
  };
  // One page step: load (through the document's page cache), lay out into
  // the worker's arena, analyse.
  auto step = [laparams = options.laparams.value_or(LAParams{}), caching = options.caching, cmaps = options.cmaps](
                  std::unique_ptr<PageWorker>& worker, const PDFDocument& d, std::size_t index) -> Result<LTPage> {
    return run_page_step<LTPage>(d, index, PageSource::Cached, worker->arena,
                                 [&](const PDFPage& page) -> Result<LTPage> {
                                   PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(caching, cmaps);
                                   Result<LTPage> laid_out = [&] {
                                     PDFPageAggregator aggregator(laparams, stamped_pageno(index), worker->arena);
                                     return process_page(page, aggregator, rsrcmgr, d);
                                   }();
                                   worker->layout_bytes = worker->arena.layout_bytes();
                                   return laid_out;
                                 });
  };
  // A page weighs the layout objects its arena measured while making it.
  auto weigh = [](const std::unique_ptr<PageWorker>& worker, const LTPage&) { return worker->layout_bytes; };
  return start_ordered_stream<LTPage>(
      std::move(doc), std::move(order), threads, [] { return std::make_unique<PageWorker>(); }, std::move(step), weigh,
      call_of(options));
}

Result<PageStream> extract_pages_stream(ByteView data, std::optional<ExtractOptions> options,
                                        PDFDocument::Ptr* opened) {
  ExtractOptions opts = options ? std::move(*options) : ExtractOptions{};
  // Data that opens is read whatever its first bytes, as by every other
  // call; data that does not is said to be no PDF when it lacks the marker.
  auto doc = PDFDocument::new_with_cache(data, opts.password, opts.caching ? kDefaultObjectCacheCapacity : 0);
  if (!doc) {
    if (!has_pdf_header(data)) return fail(PdfError::syntax("Invalid PDF header"));
    return fail(std::move(doc.error()));
  }
  if (opened != nullptr) *opened = *doc;
  return extract_pages_stream_from_doc(std::move(*doc), std::move(opts));
}

Result<std::vector<LTPage>> extract_pages_with_document(const PDFDocument::Ptr& doc,
                                                        std::optional<ExtractOptions> options, std::size_t threads) {
  auto stream = extract_pages_stream_from_doc(doc, options ? std::move(*options) : ExtractOptions{}, threads);
  if (!stream) return fail(std::move(stream.error()));
  std::vector<LTPage> pages;
  pages.reserve(stream->order().size());
  while (std::optional<Result<LTPage>> page = stream->next()) {
    if (!*page) return fail(std::move(page->error()));
    pages.push_back(std::move(**page));
  }
  return pages;
}

}  // namespace marlven
