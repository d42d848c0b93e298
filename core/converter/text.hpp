// TextConverter: analysed pages as plain text on a byte writer.
//
// A page is written as the text of its items in stored order: a text box's
// text followed by a line feed, a text line's, character's or
// annotation's text as it is; figures (and pages held as items) are
// entered in place; curves, lines, rectangles and images write nothing.
// With layout parameters, the characters a figure holds directly are
// written as the page's are: grouped into lines and boxes by the same
// analysis, written where the figure starts (the figure's layout objects
// are not changed). A
// form feed ends each page, and with `showpageno` a "Page N\n" line starts
// it. Text is written exactly as the layout objects hold it: no escaping,
// no transcoding, no normalisation.
//
// Write errors are discarded (see utils/byte_writer.hpp). Nested figures
// are walked with an explicit stack, so a page built with figures nested
// however deep costs no native stack. A converter is used by one thread at
// a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "converter/writer.hpp"
#include "layout/analysis/pipeline.hpp"
#include "layout/layout.hpp"
#include "layout/params.hpp"

namespace marlven {

template <ByteWriter W>
class TextConverter {
 public:
  // Stores the five values; writes nothing. `codec`, `pageno` and
  // `laparams` are kept for their owner and change nothing in the output.
  TextConverter(W outfp, std::string codec, std::int32_t pageno, std::optional<LAParams> laparams, bool showpageno)
      : outfp_(std::move(outfp)),
        codec_(std::move(codec)),
        pageno_(pageno),
        laparams_(std::move(laparams)),
        showpageno_(showpageno) {}

  void write_text(std::string_view text) { (void)outfp_.write_all(as_bytes(text)); }
  void flush() { (void)outfp_.flush(); }

  // Writes the page (and its page-number line when asked) and a form feed;
  // the page is consumed.
  void receive_layout(LTPage ltpage) { render_page(ltpage); }
  // The same for a page that is only read (a shared page rendered in place).
  void render_page(const LTPage& ltpage) {
    if (showpageno_) write_text("Page " + std::to_string(ltpage.pageid) + "\n");
    render_items(ltpage.container.items);
    write_text("\f");
  }

  // Writes one item and, for figures and pages, everything inside them.
  void render_item(const LTItem& item) {
    std::vector<Frame> stack;
    if (!enter(item, stack)) write_leaf(item);
    walk(stack);
  }

  W& writer() noexcept { return outfp_; }
  const std::string& codec() const noexcept { return codec_; }
  std::int32_t pageno() const noexcept { return pageno_; }
  const std::optional<LAParams>& laparams() const noexcept { return laparams_; }
  bool showpageno() const noexcept { return showpageno_; }

 private:
  // One list being walked: the next position, and whether its characters
  // were already written as analysed text (a figure's, with parameters).
  struct Frame {
    const std::vector<LTItem>* list;
    std::size_t next;
    bool chars_written;
  };

  // Every item of `items` in order, entering figures and pages in place.
  void render_items(const std::vector<LTItem>& items) {
    std::vector<Frame> stack{{&items, 0, false}};
    walk(stack);
  }

  // For a figure or a page: writes what comes before its items (a
  // figure's analysed characters), pushes its items and returns true.
  bool enter(const LTItem& item, std::vector<Frame>& stack) {
    if (const auto* fig = std::get_if<OwnedPtr<LTFigure>>(&item)) {
      const bool analysed = write_figure_chars(fig->get()->container.items);
      stack.push_back(Frame{&fig->get()->container.items, 0, analysed});
      return true;
    }
    if (const auto* page = std::get_if<OwnedPtr<LTPage>>(&item)) {
      stack.push_back(Frame{&page->get()->container.items, 0, false});
      return true;
    }
    return false;
  }

  void walk(std::vector<Frame>& stack) {
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.list->size()) {
        stack.pop_back();
        continue;
      }
      const LTItem& item = (*frame.list)[frame.next++];
      if (frame.chars_written && std::holds_alternative<LTChar>(item)) continue;
      if (!enter(item, stack)) write_leaf(item);
    }
  }

  // With layout parameters, writes the characters among a figure's items
  // as analysed lines and boxes and returns true; without, writes nothing
  // and returns false (the characters are then written one by one).
  bool write_figure_chars(const std::vector<LTItem>& items) {
    if (!laparams_) return false;
    LTLayoutContainer text;
    for (const LTItem& item : items) {
      if (const auto* c = std::get_if<LTChar>(&item)) text.items.emplace_back(*c);
    }
    if (text.items.empty()) return true;
    analyze_items(text, *laparams_);
    for (const LTItem& item : text.items) write_leaf(item);
    return true;
  }

  void write_leaf(const LTItem& item) {
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, TextBoxType>) {
            text_.clear();
            append_text(text_, v);
            write_text(text_);
            write_text("\n");
          } else if constexpr (std::is_same_v<T, TextLineType>) {
            text_.clear();
            append_text(text_, v);
            write_text(text_);
          } else if constexpr (std::is_same_v<T, LTChar> || std::is_same_v<T, LTAnno>) {
            write_text(v.get_text());
          }
        },
        item);
  }

  W outfp_;
  std::string codec_;
  std::int32_t pageno_;
  std::optional<LAParams> laparams_;
  // The text of the box or line being written, reused from one to the next.
  std::string text_;
  bool showpageno_;
};

}  // namespace marlven
