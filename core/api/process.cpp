#include "api/process.hpp"

#include "interp/interpreter.hpp"

namespace marlven {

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
