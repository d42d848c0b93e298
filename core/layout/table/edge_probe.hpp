// The edge probe: a cheap look at whether a page paints any line or curve,
// and the decision, under the settings' probe policy, to skip the page's
// table extraction when it paints none. The multi-page table calls probe
// each page first and give a skipped page no tables; the single-page call
// does not probe.
#pragma once

#include "document/document.hpp"
#include "document/page.hpp"
#include "layout/table/types.hpp"

namespace marlven::table {

// Interprets `page` with a PDFEdgeProbe and a resource manager of its own:
// true when a painted path holds a LineTo or CurveTo segment (filled or
// stroked alike; a path ended with `n` is never painted). Never fails:
// damaged content is skipped inside the interpreter.
bool page_has_edges(const PDFPage& page, const PDFDocument& doc, bool caching);

// Either strategy is exactly "text".
bool uses_text_strategy(const TableSettings& settings) noexcept;

// Whether a page whose probe answered `has_edges` is skipped:
//   edges found           -> extract, whatever the policy;
//   Always                -> skip;    Never -> extract;
//   Auto                  -> extract when a strategy is "text" or the caller
//                            gave explicit lines (those make tables on a
//                            page without drawn lines), else skip.
bool should_skip_tables(const TableSettings& settings, bool has_edges) noexcept;

}  // namespace marlven::table
