#include "api/process.hpp"

#include <string>

#include "interp/interpreter.hpp"
#include "model/float_text.hpp"

namespace marlven {

PageNotice stand_in_notice(std::size_t index, const PdfError& cause, const PDFPage& stand_in) {
  const std::string prefix = "page index " + std::to_string(index) + ": ";
  // The loader's syntax errors name the page already; any other is prefixed.
  std::string text = cause.kind() == ErrorKind::SyntaxError && cause.text().starts_with(prefix)
                         ? cause.text()
                         : prefix + cause.message();
  text += "; an empty page with MediaBox (";
  const PageBox box = stand_in.mediabox.value_or(kStandInPageBox);
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (i != 0) text += ", ";
    text += format_float_display(box[i]);
  }
  text += ") stands in its place";
  return PageNotice(NoticeKind::PageNotLoaded, stamped_pageno(index), 0, std::move(text));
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
