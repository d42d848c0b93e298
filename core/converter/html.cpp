/*
 * Draws pages as absolutely positioned HTML elements, stacked downwards in one shared coordinate
 * space. yoffset ties the pages together: render_page adds the page's top to it, the drawing
 * methods place a height y at (yoffset - y) * scale, and a margin is added at the end. Pages must
 * therefore be rendered in output order, between the header and the footer, which lists links up
 * to the page counter. The colour maps also act as switches, since outlines and labels of a kind
 * without a colour are not drawn.
 */
#include "converter/html.hpp"

#include <vector>

#include "utils/text.hpp"

namespace marlven {

namespace {

constexpr MarkupRule kRule = MarkupRule::Html;

// A colour name or other caller-given value inside an attribute.
void append_value(std::string& out, std::string_view text) { append_markup(out, text, kRule); }

// Null means the kind has no colour, which callers take as an order to draw nothing. The pointer
// refers into the map and holds only while that entry exists.
const std::string* find_color(const HtmlColorMap& map, std::string_view kind) {
  auto it = map.find(kind);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

HtmlColorMap html_default_rect_colors() { return {{"curve", "black"}, {"page", "gray"}}; }
HtmlColorMap html_default_text_colors() { return {{"char", "black"}}; }
// The added entries make the outlines of text lines, boxes and groups appear; with the default map
// place_rect skips these kinds.
HtmlColorMap html_debug_rect_colors() {
  HtmlColorMap m = html_default_rect_colors();
  m.emplace("figure", "yellow");
  m.emplace("textline", "magenta");
  m.emplace("textbox", "cyan");
  m.emplace("textgroup", "red");
  return m;
}
HtmlColorMap html_debug_text_colors() {
  HtmlColorMap m = html_default_text_colors();
  // Turns on the number that render_leaf puts at the corner of each text box.
  m.emplace("textbox", "blue");
  return m;
}

std::string HtmlFormatter::header(std::string_view codec) {
  std::string out = "<html><head>\n";
  if (codec.empty()) {
    out.append("<meta http-equiv=\"Content-Type\" content=\"text/html\">\n");
  } else {
    out.append("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=");
    append_value(out, codec);
    out.append("\">\n");
  }
  out.append("</head><body>\n");
  return out;
}

// x and y name the upper left corner in bottom-up page units. With yoffset 792 and scale 2, a y of
// 700 lands at (792 - 700) * 2 = 184 pixels from the top.
void HtmlFormatter::place_rect(std::string& out, std::string_view kind, double x, double y, double w, double h) const {
  const std::string* color = find_color(rect_colors, kind);
  if (!color) return;
  out.append("<span style=\"position:absolute; border: ");
  append_value(out, *color);
  out.append(" 1px solid; left:");
  append_i32(out, x * scale);
  out.append("px; top:");
  append_i32(out, (yoffset - y) * scale);
  out.append("px; width:");
  append_i32(out, w * scale);
  out.append("px; height:");
  append_i32(out, h * scale);
  out.append("px;\"></span>\n");
}

void HtmlFormatter::place_border(std::string& out, std::string_view kind, const LTComponent& b) const {
  // y1 is passed because CSS positions an element by its upper edge, which is the larger y on the
  // page.
  place_rect(out, kind, b.x0, b.y1, b.x1 - b.x0, b.y1 - b.y0);
}

void HtmlFormatter::place_text(std::string& out, std::string_view kind, std::string_view text, double x, double y,
                               double size) const {
  const std::string* color = find_color(text_colors, kind);
  if (!color) return;
  out.append("<span style=\"position:absolute; color:");
  append_value(out, *color);
  out.append("; left:");
  append_i32(out, x * scale);
  out.append("px; top:");
  append_i32(out, (yoffset - y) * scale);
  out.append("px; font-size:");
  // Text size has a factor of its own on top of the scale: size 10 with scale 2 and fontscale 0.5
  // gives 10 pixels.
  append_i32(out, size * scale * fontscale);
  out.append("px;\">");
  append_markup(out, text, kRule);
  out.append("</span>\n");
}

// Leaves the element open for the caller to close: render_leaf does so after a box's text,
// render_page once a figure's items are used up. `kind` and `wmode` are written unescaped, so they
// must be plain literals, as both callers pass.
void HtmlFormatter::begin_div(std::string& out, std::string_view kind, std::string_view wmode, double x, double y,
                              double w, double h) const {
  out.append("<div style=\"position:absolute; border: ");
  out.append(kind);
  out.append(" 1px solid; writing-mode:");
  out.append(wmode);
  out.append("; left:");
  append_i32(out, x * scale);
  out.append("px; top:");
  append_i32(out, (yoffset - y) * scale);
  out.append("px; width:");
  append_i32(out, w * scale);
  out.append("px; height:");
  append_i32(out, h * scale);
  out.append("px;\">");
}

void HtmlFormatter::render_leaf(std::string& out, const LTItem& item) const {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, LTChar>) {
          const LTComponent& b = v.component;
          // Exact mode places each character by its own coordinates. Otherwise the span carries
          // only font and size, and its position follows from the text flow around it.
          if (exact) {
            place_border(out, "char", b);
            place_text(out, "char", v.text, b.x0, b.y1, v.size);
          } else {
            // The family: the name without NULs, after its last "+".
            std::string family = make_compat_str(v.fontname);
            // "ABCDEF+Helvetica" has its plus at 6, so the family starts at 7 and is "Helvetica";
            // a name without a plus is used whole.
            const std::size_t plus = family.rfind('+');
            out.append("<span style=\"font-family: ");
            append_value(
                out, plus == std::string::npos ? std::string_view(family) : std::string_view(family).substr(plus + 1));
            out.append("; font-size:");
            append_i32(out, v.size * scale * fontscale);
            out.append("px\">");
            append_markup(out, v.text, kRule);
            out.append("</span>");
          }
        } else if constexpr (std::is_same_v<T, LTAnno>) {
          append_markup(out, v.text, kRule);
        } else if constexpr (std::is_same_v<T, LTCurve>) {
          place_border(out, "curve", v.component);
        } else if constexpr (std::is_same_v<T, LTImage>) {
          const LTComponent& b = v.component;
          out.append("<img src=\"");
          append_value(out, v.name);
          out.append("\" border=\"1\" style=\"position:absolute; left:");
          append_i32(out, b.x0 * scale);
          out.append("px; top:");
          append_i32(out, (yoffset - b.y1) * scale);
          out.append("px;\" width=\"");
          append_i32(out, b.width() * scale);
          out.append("\" height=\"");
          append_i32(out, b.height() * scale);
          out.append("\" />\n");
        } else if constexpr (std::is_same_v<T, TextLineType>) {
          place_border(out, "textline", box_of(v));
        } else if constexpr (std::is_same_v<T, TextBoxType>) {
          const LTComponent& b = box_of(v);
          const std::int64_t index = std::visit([](const auto& box) { return box.index; }, v);
          place_border(out, "textbox", b);
          // The label shows the index plus one, so index 0 is labelled 1. Its size of 20 still
          // passes through scale and fontscale.
          place_text(out, "textbox", std::to_string(index + 1), b.x0, b.y1, 20.0);
          // The box's lines are not entered. Its text comes whole from get_text and flows inside a
          // div of the box's size, with the writing mode chosen by the box type.
          if (!exact) {
            const bool vertical = std::holds_alternative<LTTextBoxVertical>(v);
            begin_div(out, "textbox", vertical ? "tb-rl" : "lr-tb", b.x0, b.y1, b.width(), b.height());
            append_markup(out, get_text(v), kRule);
            out.append("</div>");
          }
        }
        // Lines and rectangles write nothing; figures are entered by the
        // caller; nested pages write nothing.
      },
      item);
}

void HtmlFormatter::show_group(std::string& out, const LTTextGroup& root) const {
  // Pre-order over the sub-groups; text boxes write nothing here.
  std::vector<const LTTextGroup*> stack{&root};
  while (!stack.empty()) {
    const LTTextGroup* g = stack.back();
    stack.pop_back();
    place_border(out, "textgroup", g->component);
    // Sub-groups are pushed in reverse so that the first one is popped first: for children B and
    // C, C is pushed before B, and B with its descendants is drawn before C.
    for (auto it = g->elements.rbegin(); it != g->elements.rend(); ++it)
      if (const LTTextGroup* sub = it->if_group()) stack.push_back(sub);
  }
}

void HtmlFormatter::render_page(std::string& out, const LTPage& page) {
  const LTComponent& pb = page.container.component;
  // Say yoffset is 50, the margin 50 and each page 792 high with its bottom at 0. The first page
  // raises it to 842, so its top lies at 842 - 792 = 50. It leaves 892 behind, which becomes the
  // top of the second page.
  yoffset += pb.y1;
  place_border(out, "page", pb);
  if (showpageno) {
    out.append("<div style=\"position:absolute; top:");
    // Subtracting y1 again gives yoffset as it was on entry, which is the page's upper edge.
    append_i32(out, (yoffset - pb.y1) * scale);
    out.append("px;\"><a name=\"");
    append_int(out, page.pageid);
    out.append("\">Page ");
    append_int(out, page.pageid);
    out.append("</a></div>\n");
  }
  std::vector<std::pair<const std::vector<LTItem>*, std::size_t>> stack{{&page.container.items, 0}};
  while (!stack.empty()) {
    auto& [items, next] = stack.back();
    if (next == items->size()) {
      stack.pop_back();
      // A list still below on the stack means the finished one belonged to a figure, whose div is
      // open. The page's own list opened none.
      if (!stack.empty()) out.append("</div>");
      continue;
    }
    // Advancing the index first matters: pushing a figure may move the stack's storage, after
    // which `items` and `next` must not be used.
    const LTItem& item = (*items)[next++];
    if (const auto* fig = std::get_if<OwnedPtr<LTFigure>>(&item)) {
      const LTComponent& b = (*fig)->box();
      begin_div(out, "figure", "lr-tb", b.x0, b.y1, b.width(), b.height());
      stack.emplace_back(&(*fig)->container.items, 0);
    } else {
      render_leaf(out, item);
    }
  }
  if (page.container.groups)
    for (const LTTextGroup& g : *page.container.groups) show_group(out, g);
  // A counter that starts near the top wraps instead of overflowing.
  pageno = static_cast<std::int32_t>(static_cast<std::uint32_t>(pageno) + 1U);
  yoffset += pagemargin;
}

// Hands the links over in pieces of about kMarkupChunkBytes, so a very high page count does not
// build one huge string.
void HtmlFormatter::footer(const std::function<void(std::string_view)>& sink) const {
  std::string piece = "<div style=\"position:absolute; top:0px;\">Page: ";
  // The counter already names the next page: after three pages counted from 1 it is 4, and links 1
  // to 3 are written. At 1 or below there are none.
  for (std::int64_t i = 1; i < pageno; ++i) {
    // The comma depends on the number, not on whether `piece` is empty, so the list stays correct
    // after a piece was handed over and cleared.
    if (i > 1) piece.append(", ");
    piece.append("<a href=\"#");
    append_int(piece, i);
    piece.append("\">");
    append_int(piece, i);
    piece.append("</a>");
    if (piece.size() >= kMarkupChunkBytes) {
      sink(piece);
      piece.clear();
    }
  }
  piece.append("</div>\n</body></html>\n");
  sink(piece);
}

}  // namespace marlven
