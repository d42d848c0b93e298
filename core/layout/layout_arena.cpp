/*
 * Collects characters, annotations, lines and boxes in separate pools and hands out their
 * positions as ids, so that a line refers to its elements, and a box to its lines, by id alone.
 * Line queries read text through those ids without building layout objects. Finished objects come
 * out in two ways: the materialize functions copy from the pools and leave them intact, while the
 * take functions move the characters and annotations out. Taking is therefore the last step for a
 * line's content.
 */
#include "layout/layout_arena.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <type_traits>

#include "layout/text_order.hpp"

namespace marlven {

// The id is the position of the new entry: the first character gets 0, the next 1. Ids stay valid
// because entries are only appended here, never removed.
CharId LayoutArena::push_char(const LTChar& c) {
  chars.push_back(c);
  return static_cast<CharId>(chars.size() - 1);
}

CharId LayoutArena::push_char(LTChar&& c) {
  chars.push_back(std::move(c));
  return static_cast<CharId>(chars.size() - 1);
}

AnnoId LayoutArena::push_anno(std::string_view text) {
  annos.push_back(LTAnno::new_(text));
  return static_cast<AnnoId>(annos.size() - 1);
}

// Stores the element references as given, without checking them; they must index this arena's
// pools by the time the line is read.
LineId LayoutArena::push_line(ArenaTextLine line) {
  lines.push_back(std::move(line));
  return static_cast<LineId>(lines.size() - 1);
}

BoxId LayoutArena::push_box(ArenaTextBox box) {
  boxes.push_back(std::move(box));
  return static_cast<BoxId>(boxes.size() - 1);
}

namespace {

// Whether every code point of `s` is white space; false at malformed UTF-8.
bool all_white_space(std::string_view s) noexcept {
  // U8_NEXT advances i past each sequence and sets cp negative when it is malformed. An empty
  // string skips the loop and counts as white space, so callers must tell it apart themselves.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 cp = 0;
    U8_NEXT(p, i, n, cp);
    if (cp < 0 || !u_isUWhiteSpace(cp)) return false;
  }
  return true;
}

}  // namespace

// True for a line of white space with at least one non-empty text, such as " " and "\n". A line
// without elements gives false.
bool LayoutArena::line_is_empty(LineId id) const noexcept {
  bool any_text = false;
  for (const ArenaElem& e : lines[id].elements) {
    const std::string& text = std::holds_alternative<ArenaCharRef>(e) ? chars[std::get<ArenaCharRef>(e).id].text
                                                                      : annos[std::get<ArenaAnnoRef>(e).id].text;
    if (!all_white_space(text)) return false;
    any_text = any_text || !text.empty();
  }
  // Here every text is blank or empty. If all were empty, the line still counts as empty when it
  // holds only later glyphs of spans.
  return any_text || line_continues_spans(id);
}

// Annotations are skipped, so they neither break nor satisfy the test: a line of annotations alone
// gives false.
bool LayoutArena::line_continues_spans(LineId id) const noexcept {
  bool any_char = false;
  for (const ArenaElem& e : lines[id].elements) {
    const auto* c = std::get_if<ArenaCharRef>(&e);
    if (c == nullptr) continue;
    if (!chars[c->id].continues_span) return false;
    any_char = true;
  }
  return any_char;
}

std::string LayoutArena::line_text(LineId id) const {
  // The explicit return type keeps this a reference into the pools; a deduced one would copy every
  // string.
  const auto text_of = [this](const ArenaElem& e) -> const std::string& {
    if (const auto* c = std::get_if<ArenaCharRef>(&e)) return chars[c->id].text;
    return annos[std::get<ArenaAnnoRef>(e).id].text;
  };
  const bool horizontal = !lines[id].vertical;
  const auto drawn_of = [this, horizontal](const ArenaElem& e) -> DrawnAt {
    const auto* c = std::get_if<ArenaCharRef>(&e);
    // Drawing positions matter only for characters of horizontal lines; everything else gets the
    // neutral DrawnAt{}.
    return c == nullptr || !horizontal ? DrawnAt{} : char_drawn_at(chars[c->id]);
  };
  std::string out;
  append_reordered_text_of(out, lines[id].elements, text_of, drawn_of);
  return out;
}

// Everything of a line but its elements.
template <class Line>
void LayoutArena::fill_line(Line& out, const ArenaTextLine& l) const {
  out.component = l.component;
  // The arena keeps one tracker for both orientations: the right edge for a horizontal line, the
  // bottom edge for a vertical one.
  if constexpr (std::is_same_v<Line, LTTextLineHorizontal>) {
    out.x1_tracker = l.tracker;
  } else {
    out.y0_tracker = l.tracker;
  }
  out.elements.reserve(l.elements.size());
}

template <class Line>
Line LayoutArena::materialize_as(const ArenaTextLine& l) const {
  Line out = Line::new_(l.word_margin);
  fill_line(out, l);
  for (const ArenaElem& e : l.elements) {
    if (const auto* c = std::get_if<ArenaCharRef>(&e)) {
      // Builds the character directly inside the variant, copying it once from the pool.
      out.elements.emplace_back(std::in_place_type<LTChar>, chars[c->id]);
    } else {
      out.elements.emplace_back(annos[std::get<ArenaAnnoRef>(e).id]);
    }
  }
  return out;
}

// Like materialize_as, but strips the pooled characters and annotations of their strings. The line
// record itself is unchanged, so its ids still resolve, but to moved-from entries; take each line
// only once.
template <class Line>
Line LayoutArena::take_as(const ArenaTextLine& l) {
  Line out = Line::new_(l.word_margin);
  fill_line(out, l);
  for (const ArenaElem& e : l.elements) {
    if (const auto* c = std::get_if<ArenaCharRef>(&e)) {
      out.elements.emplace_back(std::in_place_type<LTChar>, std::move(chars[c->id]));
    } else {
      out.elements.emplace_back(std::move(annos[std::get<ArenaAnnoRef>(e).id]));
    }
  }
  return out;
}

TextLineType LayoutArena::materialize_line(LineId id) const {
  const ArenaTextLine& l = lines[id];
  if (l.vertical) return materialize_as<LTTextLineVertical>(l);
  return materialize_as<LTTextLineHorizontal>(l);
}

std::vector<TextLineType> LayoutArena::materialize_lines(std::span<const LineId> ids) const {
  std::vector<TextLineType> out;
  out.reserve(ids.size());
  for (LineId id : ids) out.push_back(materialize_line(id));
  return out;
}

// The box's own flag picks the line type, so its lines must share its orientation. Its bounds are
// rebuilt by add() as the union of the line boxes; with no lines they stay the empty box, and
// index stays -1.
TextBoxType LayoutArena::materialize_box(BoxId id) const {
  const ArenaTextBox& b = boxes[id];
  if (b.vertical) {
    LTTextBoxVertical box = LTTextBoxVertical::new_();
    box.lines.reserve(b.lines.size());
    for (LineId l : b.lines) box.add(materialize_as<LTTextLineVertical>(lines[l]));
    return box;
  }
  LTTextBoxHorizontal box = LTTextBoxHorizontal::new_();
  box.lines.reserve(b.lines.size());
  for (LineId l : b.lines) box.add(materialize_as<LTTextLineHorizontal>(lines[l]));
  return box;
}

std::vector<TextBoxType> LayoutArena::materialize_boxes(std::span<const BoxId> ids) const {
  std::vector<TextBoxType> out;
  out.reserve(ids.size());
  for (BoxId id : ids) out.push_back(materialize_box(id));
  return out;
}

// Results follow the order of ids. A repeated id would yield a second line built from moved-from
// elements.
std::vector<TextLineType> LayoutArena::take_lines(std::span<const LineId> ids) {
  std::vector<TextLineType> out;
  out.reserve(ids.size());
  for (LineId id : ids) {
    const ArenaTextLine& l = lines[id];
    if (l.vertical) {
      out.emplace_back(take_as<LTTextLineVertical>(l));
    } else {
      out.emplace_back(take_as<LTTextLineHorizontal>(l));
    }
  }
  return out;
}

// A line listed in two boxes, or already passed to take_lines, has lost its content by the second
// use.
std::vector<TextBoxType> LayoutArena::take_boxes(std::span<const BoxId> ids) {
  std::vector<TextBoxType> out;
  out.reserve(ids.size());
  for (BoxId id : ids) {
    const ArenaTextBox& b = boxes[id];
    if (b.vertical) {
      LTTextBoxVertical box = LTTextBoxVertical::new_();
      box.lines.reserve(b.lines.size());
      for (LineId l : b.lines) box.add(take_as<LTTextLineVertical>(lines[l]));
      out.emplace_back(std::move(box));
    } else {
      LTTextBoxHorizontal box = LTTextBoxHorizontal::new_();
      box.lines.reserve(b.lines.size());
      for (LineId l : b.lines) box.add(take_as<LTTextLineHorizontal>(lines[l]));
      out.emplace_back(std::move(box));
    }
  }
  return out;
}

}  // namespace marlven
