#include "api/process.hpp"

#include <string>

#include "interp/interpreter.hpp"
#include "model/float_text.hpp"

namespace marlven {

std::optional<PageNotice> stand_in_notice(std::size_t index, const PageOrStandIn& loaded) {
  if (!loaded.cause) return std::nullopt;
  // The notice names the page by its number and the page object in a field
  // of its own, so that the cause of many pages is one.
  std::string text = loaded.cause_text.empty() ? loaded.cause->message() : loaded.cause_text;
  std::string box;
  for (const double v : loaded.page.mediabox.value_or(kStandInPageBox)) {
    if (!box.empty()) box += ", ";
    box += format_float_display(v);
  }
  if (loaded.content_kept) {
    text += "; the page's content is kept, read with MediaBox (" + box + ")";
  } else {
    text += "; an empty page with MediaBox (" + box + ") stands in its place";
  }
  return PageNotice(NoticeKind::PageNotLoaded, stamped_pageno(index), 0, std::move(text), loaded.cause_object);
}

PageToProcess load_page_or_stand_in(const PDFDocument& doc, std::size_t index, PageSource source) {
  if (source == PageSource::Cached) {
    if (Result<SharedPage> page = doc.get_page_cached(index)) return PageToProcess{std::move(*page), std::nullopt};
  }
  // A page the cache could not load is read again here, on the rare path.
  PageOrStandIn loaded = PDFPage::get_page_or_stand_in(doc, index);
  std::optional<PageNotice> notice = stand_in_notice(index, loaded);
  return PageToProcess{std::make_shared<const PDFPage>(std::move(loaded.page)), std::move(notice)};
}

Result<LTPage> process_page(const PDFPage& page, PDFPageAggregator& aggregator, PDFResourceManager& rsrcmgr,
                            const PDFDocument& doc) {
  {
    PDFPageInterpreter<PDFPageAggregator> interpreter(rsrcmgr, aggregator);
    interpreter.process_page(page, &doc);
  }
  return aggregator.take_result();
}

Result<ArenaPage> process_page_arena(const PDFPage& page, PDFTableCollector& collector, PDFResourceManager& rsrcmgr,
                                     const PDFDocument& doc) {
  {
    PDFPageInterpreter<PDFTableCollector> interpreter(rsrcmgr, collector);
    interpreter.process_page(page, &doc);
  }
  std::optional<ArenaPage> recorded = collector.take_result();
  if (!recorded) return fail(PdfError::decode("table collector produced no result"));
  return std::move(*recorded);
}

}  // namespace marlven
