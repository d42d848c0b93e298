// The decision, under the settings' probe policy, to skip a page's table
// extraction when the edge probe (device/edge_probe.hpp) finds it paints
// no line or curve. The multi-page table calls give a skipped page no
// tables; the single-page call never skips.
#pragma once

#include "layout/table/types.hpp"

namespace marlven::table {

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
