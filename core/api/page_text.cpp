/*
 * Records one page's characters into a local layout arena, then lays them out and writes them
 * through the caller's converter.
 */
#include "api/page_text.hpp"

#include <utility>

#include "api/process.hpp"
#include "converter/text_page.hpp"
#include "device/page_aggregator.hpp"
#include "layout/layout_arena.hpp"

namespace marlven {

Result<PageNotices> write_page_text(const PDFPage& page, std::int32_t pageno, const PDFDocument& doc,
                                    PDFResourceManager& rsrcmgr, PageArena& arena, const LAParams& laparams,
                                    TextConverter<MemoryWriter>& converter) {
  // Declared outside the lambda because the characters must outlive the aggregator that stores
  // them here.
  LayoutArena layout;
  Result<LTPage> recorded = [&] {
    // Without layout parameters the aggregator only records; laparams is applied later, by
    // write_split_page_text.
    PDFPageAggregator aggregator(std::nullopt, pageno, arena);
    aggregator.set_char_store(&layout.chars);
    // The text writer reads characters alone: no graphics item is built.
    aggregator.analyzer().set_text_only(true);
    return process_page(page, aggregator, rsrcmgr, doc);
  }();
  if (!recorded) return fail(std::move(recorded.error()));
  write_split_page_text(converter, *recorded, layout, laparams);
  return std::move(recorded->notices);
}

}  // namespace marlven
