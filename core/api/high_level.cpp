/*
 * Turns the selected pages into one UTF-8 string. Worker threads each take positions of the page
 * order, write the page through their own converter and hand back its text with its notices. Once
 * the pool is done, the calling thread checks the results and joins them in page order, so the
 * number of threads does not change the order of the text.
 */
#include "api/high_level.hpp"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "api/page_text.hpp"
#include "api/pool.hpp"
#include "api/process.hpp"
#include "arena/page_arena.hpp"
#include "converter/text.hpp"
#include "converter/writer.hpp"
#include "interp/resource_manager.hpp"
#include "utils/text.hpp"

namespace marlven {

namespace {

// What one worker keeps from page to page: its arena, reset before each
// page, and its converter, whose buffer is taken after each page.
struct TextWorker {
  PageArena arena;
  TextConverter<MemoryWriter> converter;

  explicit TextWorker(const LAParams& laparams) : converter(MemoryWriter(), "utf-8", 1, laparams, false) {}
};

// One page's text and the limits it ran into.
struct PageText {
  std::string text;
  PageNotices notices;
};

}  // namespace

Result<std::string> extract_text_with_threads(const PDFDocument& doc, ExtractOptions options, std::size_t threads,
                                              PageNotices* notices) {
  // Workers refer to this copy, so it has to live until map_positions returns.
  const LAParams laparams = options.laparams.value_or(LAParams{});
  const PageOrder order = build_page_order(doc, options);

  auto texts = map_positions<PageText>(
      threads == 0 ? default_thread_count() : threads, order.size(),
      [&laparams] { return std::make_unique<TextWorker>(laparams); },
      [&](std::unique_ptr<TextWorker>& worker, std::size_t position) -> Result<PageText> {
        // A position counts selected pages, an index counts document pages: with page_numbers {7,
        // 2} the order is {2, 7}, so position 1 is page index 7.
        const std::size_t index = order[position];
        return run_page_step<PageText>(
            doc, index, PageSource::Built, worker->arena, [&](const PDFPage& page) -> Result<PageText> {
              // A page that failed midway never reached take(), so its partial text could still be
              // here and would lead the next page's.
              worker->converter.writer().clear();
              PDFResourceManager rsrcmgr = PDFResourceManager::with_caching(options.caching, options.cmaps);
              // The page's characters are analysed and written where they
              // were built; nothing of the page outlives this call.
              Result<PageNotices> page_notices = write_page_text(page, stamped_pageno(index), doc, rsrcmgr,
                                                                 worker->arena, laparams, worker->converter);
              if (!page_notices) return fail(std::move(page_notices.error()));
              return PageText{worker->converter.writer().take(), std::move(*page_notices)};
            });
      },
      call_of(options));
  if (!texts) return fail(std::move(texts.error()));

  // This pass comes first so that a page error returns before notices is touched, and the total
  // lets the output be reserved once.
  std::size_t total = 0;
  for (const Result<PageText>& t : *texts) {
    if (!t) return fail(t.error());
    total += t->text.size();
  }
  std::string out;
  out.reserve(total);
  for (Result<PageText>& t : *texts) {
    out += t->text;
    // Swapping with an empty string frees the page's buffer now, where clear() could keep its
    // capacity; the joined text and the page texts are thus not all held to the end.
    std::string().swap(t->text);
    if (notices != nullptr) notices->insert(notices->end(), t->notices.begin(), t->notices.end());
  }
  if (!is_valid_utf8(out)) return fail(PdfError::decode("extracted text is not valid UTF-8"));
  return out;
}

Result<std::string> extract_text_with_document(const PDFDocument& doc, ExtractOptions options, PageNotices* notices) {
  return extract_text_with_threads(doc, std::move(options), 0, notices);
}

}  // namespace marlven
