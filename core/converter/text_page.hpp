// The text of a page whose characters never leave the layout arena.
//
// On the text path a page is materialised split (materialize_split): its
// top-level characters are built in a layout arena, every other item in
// the page. write_split_page_text analyses the characters there and writes
// the text of the lines and boxes by index, then the other items through
// the converter: the same bytes, in the same order, as the converter's
// receive_layout writes for the whole page after analyze_items, and the
// same budget notices on the page.
#pragma once

#include <cstddef>
#include <string>

#include "converter/text.hpp"
#include "converter/writer.hpp"
#include "layout/analysis/pipeline.hpp"
#include "layout/layout.hpp"
#include "layout/layout_arena.hpp"
#include "layout/params.hpp"

namespace marlven {

// `page` holds the page's items but its top-level characters, which
// `arena.chars` holds in drawing order (nothing else of the arena is set
// yet). Analysed items come first as analyze() orders them: the text boxes,
// each a box's lines then a line feed; then the other items in their
// order, figures entered (and with all_texts analysed) as the converter
// does; then the lines holding only white space; a form feed ends the page.
template <ByteWriter W>
void write_split_page_text(TextConverter<W>& converter, LTPage& page, LayoutArena& arena, const LAParams& laparams) {
  LayoutStats stats;
  const ArenaReadingOrder order = analyze_arena(arena, laparams, &stats);
  // The page's own list holds no character: only its figures are analysed.
  analyze_items(page.container, laparams, &stats);
  add_budget_notices(stats, page);

  if (converter.showpageno()) converter.write_text("Page " + std::to_string(page.pageid) + "\n");
  std::size_t at = 0;
  for (const std::size_t end : order.box_ends) {
    for (; at < end; ++at) converter.write_text(arena.line_text(order.lines[at]));
    converter.write_text("\n");
  }
  for (const LTItem& item : page.container.items) converter.render_item(item);
  for (const LineId line : order.blank) converter.write_text(arena.line_text(line));
  converter.write_text("\f");
}

}  // namespace marlven
