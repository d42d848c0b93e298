/*
 * Writes analysed pages as XML appended to the caller's string. render_xml_page walks the page's
 * items with an explicit stack, opening and closing figures itself and passing other items to
 * append_leaf, then adds the group trees. Text lines, alone or in boxes, go through
 * render_xml_textline_elements, which compares their logical text with the display text and lets
 * display_order arrange the elements. xml_header belongs before the first page and leaves its
 * pages element open.
 */
#include "converter/xml.hpp"

#include <algorithm>
#include <vector>

#include "layout/text_order.hpp"
#include "utils/text.hpp"

namespace marlven {

namespace {

// The cast matters where plain char is signed: byte 0xC3 would compare as a negative number and
// never reach 0x80.
bool has_byte_at_least(std::string_view s, unsigned char b) noexcept {
  return std::any_of(s.begin(), s.end(), [b](char c) { return static_cast<unsigned char>(c) >= b; });
}

// The display text of a character or annotation: presentation forms
// normalised (only text holding a byte 0xEF can hold one, U+FB50..U+FEFF).
void append_display_text(std::string& out, std::string_view text, MarkupRule rule) {
  if (text.find('\xEF') == std::string_view::npos) {
    append_markup(out, text, rule);
  } else {
    append_markup(out, normalize_presentation_forms_for_output(text), rule);
  }
}

void append_char(std::string& out, const LTChar& c, MarkupRule rule) {
  out.append("<text font=\"");
  append_markup(out, c.fontname, rule);
  out.append("\" bbox=\"");
  append_bbox(out, c.component.x0, c.component.y0, c.component.x1, c.component.y1);
  out.append("\" size=\"");
  append_fixed3(out, c.size);
  out.append("\">");
  append_display_text(out, c.text, rule);
  out.append("</text>\n");
}

void append_anno(std::string& out, const LTAnno& a, MarkupRule rule) {
  out.append("<text>");
  append_display_text(out, a.text, rule);
  out.append("</text>\n");
}

void append_element(std::string& out, const TextLineElement& e, MarkupRule rule) {
  if (const auto* c = std::get_if<LTChar>(&e)) {
    append_char(out, *c, rule);
  } else {
    append_anno(out, std::get<LTAnno>(e), rule);
  }
}

// A drawn character whose text is a line feed does not count; it must be an annotation holding
// exactly one line feed.
bool is_newline_anno(const TextLineElement& e) noexcept {
  const auto* a = std::get_if<LTAnno>(&e);
  return a && a->text == "\n";
}

// The order in which the body elements are written when the display text
// V differs from the logical text L: matched one by one when every element
// is one character, else reversed when V is the elements' texts in reverse
// order (each element's own text keeps its order: a glyph of several
// characters moves as one unit), else logical.
std::vector<std::size_t> display_order(std::span<const TextLineElement> body, std::string_view logical,
                                       std::string_view visual) {
  const std::size_t n = body.size();
  std::vector<std::size_t> order;
  order.reserve(n);
  bool single = true;
  std::vector<std::pair<char32_t, std::size_t>> by_char;  // (character, element), sorted
  by_char.reserve(n);
  for (std::size_t i = 0; i < n && single; ++i) {
    const std::string& t = element_text(body[i]);
    char32_t cp = 0;
    // An element is single when decoding its first code point uses up its whole text, so an empty
    // text or one such as "fi" ends the loop. by_char is then only partly filled and is not read.
    single = !t.empty() && utf8_decode_one(reinterpret_cast<const unsigned char*>(t.data()), t.size(), cp) == t.size();
    by_char.emplace_back(cp, i);
  }
  if (single) {
    // Pairs sort by character and then by element index, so equal characters are later handed out
    // in logical order.
    std::sort(by_char.begin(), by_char.end());
    std::vector<std::size_t> taken(n, 0);  // per group start: elements taken so far
    const auto* p = reinterpret_cast<const unsigned char*>(visual.data());
    bool ok = true;
    for (std::size_t i = 0; i < visual.size() && ok;) {
      char32_t cp;
      const std::size_t len = utf8_decode_one(p + i, visual.size() - i, cp);
      if (len == 0) {
        ok = false;
        break;
      }
      i += len;
      // Index 0 makes the search land on the first entry of cp's group, and taken[g] skips those
      // already used. With elements a, b, a and visual text "baa", by_char is (a,0), (a,2), (b,1):
      // b takes element 1, then the two a's take 0 and 2, giving the order 1, 0, 2.
      auto group = std::lower_bound(by_char.begin(), by_char.end(), std::pair<char32_t, std::size_t>{cp, 0});
      const std::size_t g = static_cast<std::size_t>(group - by_char.begin());
      // When cp sorts after every entry, g equals n; the test keeps taken[g] in bounds, and next
      // >= n then ends the matching.
      const std::size_t next = g + (g < n ? taken[g] : 0);
      if (next >= n || by_char[next].first != cp) {
        ok = false;
        break;
      }
      ++taken[g];
      order.push_back(by_char[next].second);
    }
    // A full match names each element once, since no entry is handed out twice. A visual text with
    // fewer characters would leave elements out, so a partial order is dropped.
    if (ok && order.size() == n) return order;
    order.clear();
  }
  bool reversed = false;
  if (!logical.empty()) {
    std::string r;
    r.reserve(logical.size());
    // Elements "ab" and "c" have the logical text "abc". A visual text "cab" equals the reversed
    // join and gives the order 1, 0; "cba" does not, so the order stays 0, 1.
    for (std::size_t i = n; i-- > 0;) r.append(element_text(body[i]));
    reversed = r == visual;
  }
  for (std::size_t i = 0; i < n; ++i) order.push_back(reversed ? n - 1 - i : i);
  return order;
}

void append_textbox(std::string& out, const TextBoxType& box, MarkupRule rule) {
  std::visit(
      [&](const auto& b) {
        using Box = std::decay_t<decltype(b)>;
        out.append("<textbox id=\"");
        append_int(out, b.index);
        out.append("\" bbox=\"");
        append_bbox(out, b.component.x0, b.component.y0, b.component.x1, b.component.y1);
        out.append(std::is_same_v<Box, LTTextBoxVertical> ? "\" wmode=\"vertical\">\n" : "\">\n");
        for (const auto& line : b.lines) {
          out.append("<textline bbox=\"");
          append_bbox(out, line.component.x0, line.component.y0, line.component.x1, line.component.y1);
          out.append("\">\n");
          render_xml_textline_elements(out, line.elements, is_horizontal_line(line), rule);
          out.append("</textline>\n");
        }
        out.append("</textbox>\n");
      },
      box);
}

// The tag argument includes its opening angle bracket. The line width is truncated, so 0.5 is
// written as 0.
void append_curve_like(std::string& out, const char* tag, const LTCurve& c) {
  out.append(tag);
  out.append(" linewidth=\"");
  append_i32(out, c.linewidth);
  out.append("\" bbox=\"");
  append_bbox(out, c.component.x0, c.component.y0, c.component.x1, c.component.y1);
  out.append("\" />\n");
}

// One item that holds no items of its own (figures and pages excepted).
void append_leaf(std::string& out, const LTItem& item, MarkupRule rule) {
  // A type that matches no branch compiles and writes nothing, so a new item kind needs its own
  // branch to appear in the output.
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, LTChar>) {
          append_char(out, v, rule);
        } else if constexpr (std::is_same_v<T, LTAnno>) {
          append_anno(out, v, rule);
        } else if constexpr (std::is_same_v<T, LTCurve>) {
          out.append("<curve linewidth=\"");
          append_i32(out, v.linewidth);
          out.append("\" bbox=\"");
          append_bbox(out, v.component.x0, v.component.y0, v.component.x1, v.component.y1);
          out.append("\" pts=\"");
          v.append_pts(out);
          out.append("\"/>\n");
        } else if constexpr (std::is_same_v<T, LTLine>) {
          append_curve_like(out, "<line", v.curve);
        } else if constexpr (std::is_same_v<T, LTRect>) {
          append_curve_like(out, "<rect", v.curve);
        } else if constexpr (std::is_same_v<T, LTImage>) {
          out.append("<image width=\"");
          append_i32(out, v.component.width());
          out.append("\" height=\"");
          append_i32(out, v.component.height());
          out.append("\" />\n");
        } else if constexpr (std::is_same_v<T, TextLineType>) {
          const LTComponent& b = box_of(v);
          out.append("<textline bbox=\"");
          append_bbox(out, b.x0, b.y0, b.x1, b.y1);
          out.append("\">\n");
          std::visit(
              [&](const auto& line) {
                render_xml_textline_elements(out, line.elements, is_horizontal_line(line), rule);
              },
              v);
          out.append("</textline>\n");
        } else if constexpr (std::is_same_v<T, TextBoxType>) {
          append_textbox(out, v, rule);
        }
        // Figures are entered by the caller; nested pages write nothing.
      },
      item);
}

// Writes one group tree depth first. A group's element is opened when its frame is pushed and
// closed when the frame runs out, so a group without elements still gives a matched pair.
void append_groups(std::string& out, const LTTextGroup& root) {
  auto open = [&out](const LTTextGroup& g) {
    out.append("<textgroup bbox=\"");
    append_bbox(out, g.component.x0, g.component.y0, g.component.x1, g.component.y1);
    out.append("\">\n");
  };
  std::vector<std::pair<const LTTextGroup*, std::size_t>> stack{{&root, 0}};
  open(root);
  while (!stack.empty()) {
    auto& [group, next] = stack.back();
    if (next == group->elements.size()) {
      out.append("</textgroup>\n");
      stack.pop_back();
      continue;
    }
    // next is advanced before any push, because emplace_back may move the stack and leave group
    // and next dangling. e refers into the group's own elements and stays valid.
    const TextGroupElement& e = group->elements[next++];
    if (const LTTextGroup* sub = e.if_group()) {
      open(*sub);
      stack.emplace_back(sub, 0);
    } else if (const TextBoxType* box = e.if_box()) {
      // A box in the tree carries no text; its id is the same index that append_textbox writes,
      // which ties the two together.
      std::visit(
          [&](const auto& b) {
            out.append("<textbox id=\"");
            append_int(out, b.index);
            out.append("\" bbox=\"");
            append_bbox(out, b.component.x0, b.component.y0, b.component.x1, b.component.y1);
            out.append("\" />\n");
          },
          *box);
    }
  }
}

}  // namespace

// An unfit name, such as an empty one or "8859-1", drops the encoding attribute instead of being
// escaped into it.
std::string xml_header(std::string_view codec) {
  std::string out;
  if (is_encoding_name(codec)) {
    out.append("<?xml version=\"1.0\" encoding=\"");
    out.append(codec);
    out.append("\" ?>\n");
  } else {
    out.append("<?xml version=\"1.0\" ?>\n");
  }
  out.append("<pages>\n");
  return out;
}

void render_xml_textline_elements(std::string& out, std::span<const TextLineElement> elements, bool horizontal,
                                  MarkupRule rule) {
  // Line feed annotations at the end are kept out of the reordering and written last, so they
  // cannot move to the front of a reversed line. Those further inside stay part of the body.
  std::size_t body_len = elements.size();
  while (body_len > 0 && is_newline_anno(elements[body_len - 1])) --body_len;
  const auto body = elements.first(body_len);
  bool plain = true;  // no byte past ASCII: nothing to reorder
  for (const auto& e : body) {
    if (has_byte_at_least(element_text(e), 0x80)) {
      plain = false;
      break;
    }
  }
  bool reordered = false;
  if (!plain) {
    std::string logical;
    for (const auto& e : body) logical.append(element_text(e));
    std::vector<std::size_t> ends;  // a glyph of several code points is one unit
    std::vector<DrawnAt> drawn;
    // The pieces come from the same body that logical was joined from, and the two must stay in
    // step. Vertical lines pass no_drawn_at in place of element_drawn_at.
    line_pieces(body, element_text, horizontal ? element_drawn_at : no_drawn_at, ends, drawn);
    const std::string visual = reorder_text_per_line(logical, ends, runs_drawn_leftwards(logical, ends, drawn));
    if (visual != logical) {
      // Elements are written whole, so each character's font and box move with its text.
      for (std::size_t i : display_order(body, logical, visual)) append_element(out, body[i], rule);
      reordered = true;
    }
  }
  if (!reordered)
    for (const auto& e : body) append_element(out, e, rule);
  for (const auto& e : elements.subspan(body_len)) append_element(out, e, rule);
}

void render_xml_page(std::string& out, const LTPage& page, MarkupRule rule) {
  const LTComponent& pb = page.container.component;
  out.append("<page id=\"");
  append_int(out, page.pageid);
  out.append("\" bbox=\"");
  append_bbox(out, pb.x0, pb.y0, pb.x1, pb.y1);
  out.append("\" rotate=\"");
  append_i32(out, page.rotate);
  out.append("\">\n");

  // The page's items, entering figures in place: each figure's frame on
  // the stack closes its element when done.
  std::vector<std::pair<const std::vector<LTItem>*, std::size_t>> stack{{&page.container.items, 0}};
  while (!stack.empty()) {
    auto& [items, next] = stack.back();
    if (next == items->size()) {
      stack.pop_back();
      // The page's own list is the bottom frame: popping it leaves the stack empty and writes no
      // figure end, while each frame above it belongs to an opened figure.
      if (!stack.empty()) out.append("</figure>\n");
      continue;
    }
    // The position moves on before the push below, which may reallocate the stack and invalidate
    // items and next.
    const LTItem& item = (*items)[next++];
    if (const auto* fig = std::get_if<OwnedPtr<LTFigure>>(&item)) {
      const LTFigure& f = **fig;
      out.append("<figure name=\"");
      append_markup(out, f.name, rule);
      out.append("\" bbox=\"");
      append_bbox(out, f.x0(), f.y0(), f.x1(), f.y1());
      out.append("\">\n");
      stack.emplace_back(&f.container.items, 0);
    } else {
      append_leaf(out, item, rule);
    }
  }

  // A group list that is present but empty still gives an empty layout element; without a list the
  // element is absent.
  if (page.container.groups) {
    out.append("<layout>\n");
    for (const LTTextGroup& g : *page.container.groups) append_groups(out, g);
    out.append("</layout>\n");
  }
  out.append("</page>\n");
}

}  // namespace marlven
