// The scratch store of one layout analysis run: characters moved in from
// the container, the annotations line building creates, and the lines and
// boxes grouped from them, all addressed by index. Line and box grouping
// (analysis/grouping.hpp) work on indices only; owned line and box objects
// are built once, at the end (materialize_*). Nothing is removed from a
// list during a run.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "layout/layout.hpp"

namespace marlven {

using CharId = std::uint32_t;
using AnnoId = std::uint32_t;
using LineId = std::uint32_t;
using BoxId = std::uint32_t;

struct ArenaCharRef {
  CharId id;
  friend bool operator==(const ArenaCharRef&, const ArenaCharRef&) = default;
};
struct ArenaAnnoRef {
  AnnoId id;
  friend bool operator==(const ArenaAnnoRef&, const ArenaAnnoRef&) = default;
};
// A line element: a character or an annotation of the arena.
using ArenaElem = std::variant<ArenaCharRef, ArenaAnnoRef>;

// A text line under construction. A new line has the empty box, the
// tracker at its sentinel (+MAX for horizontal lines, -MAX for vertical
// ones) and no elements.
struct ArenaTextLine {
  LTComponent component;
  double word_margin = 0;
  // Horizontal: right edge of the last character added (x1_tracker).
  // Vertical: bottom edge of the last character added (y0_tracker).
  double tracker = kLayoutMax;
  bool vertical = false;
  std::vector<ArenaElem> elements;

  static ArenaTextLine horizontal(double word_margin) { return {LTComponent{}, word_margin, kLayoutMax, false, {}}; }
  static ArenaTextLine vertical_line(double word_margin) { return {LTComponent{}, word_margin, -kLayoutMax, true, {}}; }
};

struct ArenaTextBox {
  bool vertical = false;
  std::vector<LineId> lines;  // member order
};

class LayoutArena {
 public:
  std::vector<LTChar> chars;
  std::vector<LTAnno> annos;
  std::vector<ArenaTextLine> lines;
  std::vector<ArenaTextBox> boxes;

  // Copies or moves the character in (no temporary on the way).
  CharId push_char(const LTChar& c);
  CharId push_char(LTChar&& c);
  AnnoId push_anno(std::string_view text);
  LineId push_line(ArenaTextLine line);
  BoxId push_box(ArenaTextBox box);

  const LTComponent& line_box(LineId id) const noexcept { return lines[id].component; }
  Rect line_bbox(LineId id) const noexcept { return lines[id].component.bbox(); }
  double line_width(LineId id) const noexcept { return lines[id].component.width(); }
  double line_height(LineId id) const noexcept { return lines[id].component.height(); }
  bool line_is_vertical(LineId id) const noexcept { return lines[id].vertical; }
  // True when every code point of the texts of all the line's elements is
  // Unicode white space (the White_Space property, not the C locale) and at
  // least one element has a non-empty text, or when the line continues
  // spans (line_continues_spans): a line that adds no word to the text.
  // Malformed UTF-8 is not white space.
  bool line_is_empty(LineId id) const noexcept;
  // True when every character of the line is a later glyph of an
  // /ActualText span (LTChar::continues_span); annotations are not looked at.
  bool line_continues_spans(LineId id) const noexcept;
  // The text of the line as its owned copy's get_text() gives it: the
  // elements' texts in order, in display order and normalised.
  std::string line_text(LineId id) const;

  // Owned copies of the arena's lines and boxes; the arena is unchanged.
  TextLineType materialize_line(LineId id) const;
  std::vector<TextLineType> materialize_lines(std::span<const LineId> ids) const;
  TextBoxType materialize_box(BoxId id) const;
  std::vector<TextBoxType> materialize_boxes(std::span<const BoxId> ids) const;

  // The same objects as materialize_lines and materialize_boxes, with the
  // characters and annotations moved out of the arena instead of copied.
  // Each line may be taken once, by one of the two calls; what a taken line
  // held is left moved-from in the arena.
  std::vector<TextLineType> take_lines(std::span<const LineId> ids);
  std::vector<TextBoxType> take_boxes(std::span<const BoxId> ids);

 private:
  template <class Line>
  Line materialize_as(const ArenaTextLine& l) const;
  template <class Line>
  Line take_as(const ArenaTextLine& l);
  template <class Line>
  void fill_line(Line& out, const ArenaTextLine& l) const;
};

}  // namespace marlven
