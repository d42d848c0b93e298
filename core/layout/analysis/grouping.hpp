// Line and box grouping, the first two stages of layout analysis: a page's
// characters, in drawing order, become text lines; the lines become text
// boxes. Both work on indices inside a LayoutArena; all thresholds come from
// LAParams (line_overlap, char_margin, word_margin, line_margin,
// detect_vertical).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "layout/layout_arena.hpp"
#include "layout/params.hpp"

namespace marlven {

// Builds the lines of the arena's characters (in index order) and returns
// their ids in the order they were completed, which is also the order they
// were created. Every character ends up in exactly one line; each line
// ends with a "\n" annotation, but for a line of nothing but later glyphs
// of /ActualText spans, which holds no annotation (analyze_line).
std::vector<LineId> group_objects_arena(const LAParams& laparams, LayoutArena& arena);

// Append a character to a line: a " " annotation first when the gap since
// the previous character exceeds word_margin times the character's larger
// side; the line's box grows to include the character's.
void add_char_to_horizontal_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTChar& c, CharId id,
                                       double word_margin);
void add_char_to_vertical_line_arena(std::vector<LTAnno>& annos, ArenaTextLine& line, const LTChar& c, CharId id,
                                     double word_margin);
// Closes a line: appends the "\n" annotation. A line whose every
// character is a later glyph of an /ActualText span (its text went with the
// span's first glyph, on a line before) adds no text of its own: its word
// spaces are dropped and no newline is added.
void analyze_line(LayoutArena& arena, LineId line);

// Work of one box search.
struct BoxSearchStats {
  std::size_t candidates = 0;  // lines enumerated by the spatial index
  bool budget_hit = false;
};

// The per-page candidate budget for `lines` lines (core/model/limits.hpp).
std::size_t box_search_budget(std::size_t lines) noexcept;

// Builds the boxes of `lines` and returns their ids in the order of each
// box's earliest line in `lines`.
//
// Line j's neighbours are the lines of its orientation, of about its size,
// aligned left, right or centre with it, whose boxes overlap its box grown by
// d = line_margin x its height (width for vertical lines) across the line.
// Boxes chain transitively through shared lines. A line is always a member
// of its own box, also where it is not its own neighbour (a zero-size line, a
// negative or NaN d): it then keeps the box it was swept into, so that no
// line is ever in two boxes. A search box with a NaN coordinate has no
// candidates.
//
// Candidates come from a static R-tree over the lines' boxes (corners
// ordered and clamped for the index; the strict overlap test runs on the
// raw coordinates). Once `budget` candidates have been enumerated, the
// remaining lines are not searched: each stays in the box it was swept
// into, or forms a box of its own.
std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena, std::span<const LineId> lines,
                                         BoxSearchStats* stats = nullptr);
std::vector<BoxId> group_textlines_arena(const LAParams& laparams, LayoutArena& arena, std::span<const LineId> lines,
                                         std::size_t budget, BoxSearchStats* stats = nullptr);

}  // namespace marlven
