// The text of a page whose characters never leave the layout arena.
//
// On the text path a page is materialised split (materialize_split): its
// top-level characters are built in a layout arena, every other item in
// the page. write_split_page_text analyses the characters there and writes
// the text of the lines and boxes by index, then the other items as the
// converter walks them (a figure's characters moved, not copied, into an
// arena of their own): the same bytes, in the same order, as the converter's
// receive_layout writes for the whole page after analyze_items, and the
// same budget notices on the page.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "converter/text.hpp"
#include "converter/writer.hpp"
#include "layout/analysis/pipeline.hpp"
#include "layout/layout.hpp"
#include "layout/layout_arena.hpp"
#include "layout/params.hpp"

namespace marlven {

namespace text_page_detail {

// Writes the analysed boxes of `arena` (the analysis already run): each
// box's lines, then a line feed.
template <ByteWriter W>
void write_arena_boxes(TextConverter<W>& converter, const LayoutArena& arena, const ArenaReadingOrder& order) {
  std::size_t at = 0;
  for (const std::size_t end : order.box_ends) {
    for (; at < end; ++at) converter.write_text(arena.line_text(order.lines[at]));
    converter.write_text("\n");
  }
}

// Writes the lines of `arena` that hold only white space.
template <ByteWriter W>
void write_arena_blank(TextConverter<W>& converter, const LayoutArena& arena, const ArenaReadingOrder& order) {
  for (const LineId line : order.blank) converter.write_text(arena.line_text(line));
}

// The converter's walk over `items` (a split page's, consumed): figures
// entered in place, a figure's characters written first as analysed text
// under the converter's parameters (with all_texts the page's analysis
// already made them lines and boxes among the figure's items). The
// characters move into a layout arena where the converter would copy them.
template <ByteWriter W>
void write_items(TextConverter<W>& converter, std::vector<LTItem>& items) {
  struct Frame {
    std::vector<LTItem>* list;
    std::size_t next;
    bool chars_written;
  };
  std::vector<Frame> stack{{&items, 0, false}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.list->size()) {
      stack.pop_back();
      continue;
    }
    LTItem& item = (*frame.list)[frame.next++];
    if (frame.chars_written && std::holds_alternative<LTChar>(item)) continue;
    if (auto* fig = std::get_if<OwnedPtr<LTFigure>>(&item)) {
      std::vector<LTItem>& inner = fig->get()->container.items;
      // Without parameters of its own the converter writes them one by one.
      if (!converter.laparams()) {
        stack.push_back(Frame{&inner, 0, false});
        continue;
      }
      LayoutArena arena;
      std::size_t nchars = 0;
      for (const LTItem& i : inner) nchars += std::holds_alternative<LTChar>(i) ? 1 : 0;
      arena.chars.reserve(nchars);
      for (LTItem& i : inner) {
        if (auto* c = std::get_if<LTChar>(&i)) arena.push_char(std::move(*c));
      }
      const ArenaReadingOrder order = analyze_arena(arena, *converter.laparams());
      write_arena_boxes(converter, arena, order);
      write_arena_blank(converter, arena, order);
      stack.push_back(Frame{&inner, 0, true});  // `frame` may dangle from here on
    } else if (auto* nested = std::get_if<OwnedPtr<LTPage>>(&item)) {
      stack.push_back(Frame{&nested->get()->container.items, 0, false});
    } else {
      converter.render_item(item);
    }
  }
}

}  // namespace text_page_detail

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
  text_page_detail::write_arena_boxes(converter, arena, order);
  text_page_detail::write_items(converter, page.container.items);
  text_page_detail::write_arena_blank(converter, arena, order);
  converter.write_text("\f");
}

}  // namespace marlven
