/*
 * Turns laid-out pages into hOCR markup, appended to a string the caller owns. The header comes
 * first, then the pages, then the closing lines. render_page walks the item tree and passes
 * characters to process_char, which gathers them into one pending word held in the working_
 * members. write_word turns that word into an element once a space, an annotation, a change of
 * font, size or baseline, or the end of the page finishes it. Boxes are measured from the top of
 * the page that render_page recorded last.
 */
#include "converter/hocr.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "layout/text_order.hpp"
#include "utils/text.hpp"

namespace marlven {

namespace {

// Byte range of `text` without leading and trailing White_Space; empty
// when the text is nothing but.
std::string_view trim_spaces(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  // These start values describe an empty range and survive if no non-space is met. For " ab " the
  // loop sets begin to 1 and end to 3, giving the two bytes "ab".
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = utf8_decode_one(p + i, text.size() - i, cp);
    const bool space = len != 0 && is_unicode_space(cp);
    // A byte that does not decode counts as one byte of text: the loop still advances, and the
    // byte is not trimmed away.
    if (len == 0) len = 1;
    if (!space) {
      if (begin == text.size()) begin = i;
      end = i + len;
    }
    i += len;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

// Also true for an empty text, so a character without text ends a pending word in process_char
// just as a space does.
bool all_spaces(std::string_view text) { return trim_spaces(text).empty(); }

// "utf-8" or "utf8" in any case: the encoding an XML reader assumes.
bool is_utf8_name(std::string_view name) {
  const auto same = [name](std::string_view lower) {
    return std::equal(name.begin(), name.end(), lower.begin(), lower.end(),
                      [](char c, char l) { return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == l; });
  };
  return same("utf-8") || same("utf8");
}

// The difference is not greater than 0.001 (NaN counts as not greater).
bool close_enough(double a, double b) { return !(std::fabs(a - b) > 0.001); }

}  // namespace

std::string HocrFormatter::header(std::string_view codec) {
  std::string out;
  if (!codec.empty() && !is_utf8_name(codec)) {
    // XML readers take a document without a declaration for UTF-8 (or
    // UTF-16 with its mark): any other encoding must be declared first.
    out.append("<?xml version=\"1.0\" encoding=\"");
    // The replacing rule is fixed here because this function is static and has no stripcontrol
    // setting to consult.
    append_markup(out, codec, MarkupRule::XmlReplace);
    out.append("\"?>\n");
  }
  out.append("<html xmlns='http://www.w3.org/1999/xhtml' xml:lang='en' lang='en'");
  if (!codec.empty()) {
    out.append(" charset='");
    append_markup(out, codec, MarkupRule::XmlReplace);
    out.append("'");
  }
  out.append(">\n<head>\n<title></title>\n");
  out.append("<meta http-equiv='Content-Type' content='text/html;charset=");
  append_markup(out, codec.empty() ? std::string_view("utf-8") : codec, MarkupRule::XmlReplace);
  out.append("' />\n");
  out.append("<meta name='ocr-system' content='marlven' />\n");
  out.append("  <meta name='ocr-capabilities' content='ocr_page ocr_block ocr_line ocrx_word'/>\n");
  out.append("</head>\n<body>\n");
  return out;
}

// Flips the bottom-up y axis, so y1 gives the upper edge and is written first. With a page top of
// 792, a box from y0 700 to y1 712 gets the vertical values 80 and 92. The x values are passed on
// unshifted.
void HocrFormatter::bbox_repr(std::string& out, double x0, double y0, double x1, double y1) const {
  const double top = page_bbox.y1;
  out.append("bbox ");
  append_i32(out, x0);
  out.push_back(' ');
  append_i32(out, top - y1);
  out.push_back(' ');
  append_i32(out, x1);
  out.push_back(' ');
  append_i32(out, top - y0);
}

void HocrFormatter::write_text(std::string& out, std::string_view text) const { append_markup(out, text, rule()); }

// Only within_chars is reset; working_text keeps its content until process_char starts the next
// word. Callers therefore test within_chars first, since a second call would write the same word
// again.
void HocrFormatter::write_word(std::string& out) {
  if (!working_text.empty()) {
    // The style is read from the font name alone, case-sensitively: a name ending in "-BoldItalic"
    // gets both styles, one ending in "-Oblique" gets neither.
    std::string_view style_italic = working_font.find("Italic") != std::string::npos ? "font-style: italic; " : "";
    std::string_view style_bold = working_font.find("Bold") != std::string::npos ? "font-weight: bold; " : "";
    const std::string size = format_float_display(working_size);
    std::string font;
    append_markup(font, working_font, rule());
    out.append("<span style='font:\"");
    out.append(font);
    out.append("\"; font-size:");
    out.append(size);
    out.append("; ");
    out.append(style_italic);
    out.append(style_bold);
    out.append("' class='ocrx_word' title='");
    bbox_repr(out, working_bbox.x0, working_bbox.y0, working_bbox.x1, working_bbox.y1);
    out.append("; x_font ");
    out.append(font);
    out.append("; x_fsize ");
    out.append(size);
    out.append("'>");
    // Only the text is trimmed. The box written above still covers any space characters that were
    // gathered into the word.
    const std::string_view word = trim_spaces(working_text);
    if (working_kept.empty()) {
      append_markup(out, reorder_text_for_output(word), rule());
    } else {
      // The kept ranges, as byte ranges of the trimmed word.
      const auto off = static_cast<std::size_t>(word.data() - working_text.data());
      std::vector<ByteRange> kept;
      // Ranges count from the start of working_text, so each is clipped to the trimmed word and
      // shifted to its start. If the word begins at byte 1 and is 2 bytes long, the range 0 to 3
      // becomes 1 to 3 and then 0 to 2. A range that covered only trimmed spaces is dropped.
      for (const auto& [b, e] : working_kept) {
        const std::size_t lo = std::max(b, off);
        const std::size_t hi = std::min(e, off + word.size());
        if (hi > lo) kept.emplace_back(lo - off, hi - off);
      }
      append_markup(out, reorder_text_for_output(word, {}, kept), rule());
    }
    out.append("</span>");
  }
  within_chars = false;
}

// Either extends the pending word or finishes it and starts another with this character. The
// horizontal distance between characters is not tested, so a gap splits a word only if the layout
// put a space or an annotation there.
void HocrFormatter::process_char(std::string& out, const LTChar& c, bool kept) {
  const LTComponent& b = c.component;
  // Records the bytes added since `from` as kept. A range that adjoins the last one extends it, so
  // two kept characters of 2 bytes each give one range 0 to 4, and the list stays ascending
  // without overlaps.
  const auto keep = [&](std::size_t from) {
    if (!kept || working_text.size() == from) return;
    if (!working_kept.empty() && working_kept.back().second == from) {
      working_kept.back().second = working_text.size();
    } else {
      working_kept.emplace_back(from, working_text.size());
    }
  };
  if (within_chars) {
    // The space ends the word and is written after its element, as plain text between words.
    if (all_spaces(c.text)) {
      write_word(out);
      write_text(out, c.text);
      return;
    }
    if (c.fontname == working_font && close_enough(working_bbox.y0, b.y0) && close_enough(working_size, c.size)) {
      const std::size_t from = working_text.size();
      working_text.append(c.text);
      keep(from);
      // Only the right edge moves. Baseline and size stay those of the first character, so small
      // differences cannot add up: with baselines 100, 100.0008 and 100.0016 the third character
      // starts a new word.
      working_bbox.x1 = b.x1;
      return;
    }
    write_word(out);
  }
  within_chars = true;
  working_text = c.text;
  working_kept.clear();
  keep(0);
  working_bbox = b.bbox();
  working_font = c.fontname;
  working_size = c.size;
}

void HocrFormatter::render_elements(std::string& out, std::span<const TextLineElement> elements, bool horizontal) {
  // Which elements lie in right-to-left runs drawn leftwards: decided over
  // the whole line, as its text decides it, then applied word by word.
  std::vector<char> kept;
  if (horizontal && std::any_of(elements.begin(), elements.end(),
                                [](const TextLineElement& e) { return needs_bidi_reordering(element_text(e)); })) {
    std::string joined;
    for (const TextLineElement& e : elements) joined += element_text(e);
    std::vector<std::size_t> ends;
    std::vector<DrawnAt> drawn;
    line_pieces(elements, element_text, element_drawn_at, ends, drawn);
    const std::vector<ByteRange> runs = runs_drawn_leftwards(joined, ends, drawn);
    if (!runs.empty()) {
      // The vector is filled only when there are runs; left empty, it tells the loop below that no
      // element is kept.
      kept.assign(elements.size(), 0);
      std::size_t r = 0;
      std::size_t begin = 0;
      // Element i covers the bytes from begin to ends[i] of the joined text. Elements and runs
      // both ascend, so r only moves forward. With ends 2, 4, 6 and one run from 4 to 10, only the
      // third element, which begins at 4, is marked. An element with empty text is not marked.
      for (std::size_t i = 0; i < elements.size(); begin = ends[i++]) {
        while (r < runs.size() && runs[r].second <= begin) ++r;
        kept[i] = static_cast<char>(r < runs.size() && runs[r].first <= begin && begin < ends[i]);
      }
    }
  }
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const TextLineElement& e = elements[i];
    if (const auto* c = std::get_if<LTChar>(&e)) {
      process_char(out, *c, !kept.empty() && kept[i] != 0);
    } else {
      // The pending word has to go out first, or the annotation's text would appear ahead of
      // characters that precede it.
      if (within_chars) write_word(out);
      write_text(out, std::get<LTAnno>(e).text);
    }
  }
}

void HocrFormatter::render_page(std::string& out, const LTPage& page) {
  // Must be set before the first bbox_repr call, which measures from its top; the page's own box
  // then starts at vertical 0.
  page_bbox = page.bbox();
  out.append("<div class='ocr_page' id='page_");
  append_int(out, page.pageid);
  out.append("' title='");
  bbox_repr(out, page_bbox.x0, page_bbox.y0, page_bbox.x1, page_bbox.y1);
  out.append("'>\n");

  auto open_line = [&](const LTComponent& b) {
    out.append("<span class='ocr_line' title='");
    bbox_repr(out, b.x0, b.y0, b.x1, b.y1);
    out.append("'>");
  };
  // Figures and nested pages are entered in place, with no element of
  // their own.
  std::vector<std::pair<const std::vector<LTItem>*, std::size_t>> stack{{&page.container.items, 0}};
  while (!stack.empty()) {
    auto& [items, next] = stack.back();
    if (next == items->size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before anything is pushed, because emplace_back may move the stack's
    // storage and leave `items` and `next` dangling. `item` stays valid, as it lives in the page's
    // own list.
    const LTItem& item = (*items)[next++];
    if (const auto* fig = std::get_if<OwnedPtr<LTFigure>>(&item)) {
      stack.emplace_back(&(*fig)->container.items, 0);
    } else if (const auto* sub = std::get_if<OwnedPtr<LTPage>>(&item)) {
      stack.emplace_back(&(*sub)->container.items, 0);
    } else if (const auto* c = std::get_if<LTChar>(&item)) {
      process_char(out, *c);
    } else if (const auto* a = std::get_if<LTAnno>(&item)) {
      if (within_chars) write_word(out);
      write_text(out, a->text);
    } else if (const auto* line = std::get_if<TextLineType>(&item)) {
      open_line(box_of(*line));
      std::visit([&](const auto& l) { render_elements(out, l.elements, is_horizontal_line(l)); }, *line);
      out.append("</span>\n");
    } else if (const auto* box = std::get_if<TextBoxType>(&item)) {
      std::visit(
          [&](const auto& bx) {
            out.append("<div class='ocr_block' id='block_");
            append_int(out, page.pageid);
            out.push_back('_');
            append_int(out, bx.index);
            out.append("' title='");
            bbox_repr(out, bx.component.x0, bx.component.y0, bx.component.x1, bx.component.y1);
            out.append("'>\n");
            for (const auto& l : bx.lines) {
              open_line(l.component);
              render_elements(out, l.elements, is_horizontal_line(l));
              out.append("</span>\n");
            }
            out.append("</div>\n");
          },
          *box);
    }
    // Curves, lines, rectangles and images write nothing.
  }
  if (within_chars) write_word(out);
  out.append("</div>\n");
  // Adding as unsigned makes the largest value wrap instead of overflowing a signed integer. The
  // ids above use pageid, so this counter does not affect them.
  pageno = static_cast<std::int32_t>(static_cast<std::uint32_t>(pageno) + 1U);
}

void HocrFormatter::closing(std::string& out) {
  // render_page leaves no word pending, so this matters for characters passed to process_char
  // directly.
  if (within_chars) write_word(out);
  out.append("<!-- comment in the following line to debug -->\n");
  out.append("<!--script src='hocr-viewer.js'></script--></body></html>\n");
}

}  // namespace marlven
