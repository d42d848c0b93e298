// One page of extract_text: interpreted, laid out and written as text.
//
// The page's top-level characters are built once, in a layout arena, and
// read there by the analysis and by the writer (converter/text_page.hpp);
// the other items are materialised as for every other call.
#pragma once

#include <cstdint>

#include "arena/page_arena.hpp"
#include "converter/text.hpp"
#include "converter/writer.hpp"
#include "document/document.hpp"
#include "document/page.hpp"
#include "interp/resource_manager.hpp"
#include "layout/params.hpp"
#include "model/error.hpp"
#include "model/notice.hpp"

namespace marlven {

// Appends to the converter's writer what receive_layout writes for the
// page a PDFPageAggregator without layout parameters (stamping `pageno`,
// recording into `arena`) gives for `page` once analyze_items(laparams)
// has laid it out, and returns that page's notices.
Result<PageNotices> write_page_text(const PDFPage& page, std::int32_t pageno, const PDFDocument& doc,
                                    PDFResourceManager& rsrcmgr, PageArena& arena, const LAParams& laparams,
                                    TextConverter<MemoryWriter>& converter);

}  // namespace marlven
