// Batch text extraction: the plain text of an opened document.
//
// The selected pages (build_page_order, options.hpp) are loaded and laid
// out on a pool of the call's own (pool.hpp), each by the one per-page step
// of the batch and stream calls (run_page_step, process.hpp). Each worker writes every page it finishes
// through its own TextConverter into a per-page buffer at once and drops
// the page, so the call holds text, not analysed pages: memory follows the
// text of the document, not the layout objects of all its pages. The
// texts are then joined in page order: each page's text boxes (a line feed
// after each) and a form feed. A converter's output depends only on the
// page it is given, so this is the same text as writing all analysed
// pages in order through one converter.
#pragma once

#include <cstddef>
#include <string>

#include "api/options.hpp"
#include "document/document.hpp"
#include "model/error.hpp"
#include "model/notice.hpp"

namespace marlven {

// The text of `doc` under `options` (its password is not read: the
// document is open). Missing layout parameters take the defaults, so
// layout analysis always runs. A selected page that cannot be loaded as it
// is gives the text of what takes its place (options.hpp), the empty text
// of a stand-in being its form feed, and a PageNotLoaded notice. Fails with DecodeError when the pool cannot be
// started, or with the first page error in page order; a failed call returns no partial text. With `notices`, the
// pages' notices (limits they ran into, pages not loaded) are appended to it in page order.
Result<std::string> extract_text_with_document(const PDFDocument& doc, ExtractOptions options,
                                               PageNotices* notices = nullptr);

// The same on `threads` workers (0: default_thread_count()); never more
// workers than pages.
Result<std::string> extract_text_with_threads(const PDFDocument& doc, ExtractOptions options, std::size_t threads,
                                              PageNotices* notices = nullptr);

}  // namespace marlven
