// Text of lines and boxes in display order: bidirectional reordering (the
// Unicode Bidirectional Algorithm, rules L1 and L2, through ICU's ubidi)
// and NFKC normalisation of Arabic presentation forms (ICU's Normalizer2).
//
// A right-to-left run that the page drew in logical order, moving the pen
// leftwards, is recognised from the glyphs' positions and kept as drawn
// (runs_drawn_leftwards); text without positions is reordered throughout.
//
// Text that cannot need either (no character of bidi class R, AL or AN, no
// explicit embedding, override or isolate control, no presentation form) is
// copied without running ICU. Nothing here fails; text is UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlven {

// Every line (the pieces between "\n") in display order, with its paragraph
// direction from its own first strong character; line feeds stay where
// they were, empty lines stay empty. Paragraph separators other than "\n"
// (U+2029, CR, ...) split a line into paragraphs, each reordered by itself.
// Right-to-left runs are reversed by code point: no mirroring, combining
// marks are not moved.
std::string reorder_text_per_line(std::string_view text);

// NFKC of the text when any character lies in U+FB50..U+FDFF or
// U+FE70..U+FEFF (the Arabic presentation forms), else an unchanged copy.
std::string normalize_presentation_forms_for_output(std::string_view text);

// reorder_text_per_line, then normalize_presentation_forms_for_output.
std::string reorder_text_for_output(std::string_view text);

// True when reorder_text_for_output could give anything but `text` itself:
// some character needs reordering or is a presentation form.
bool needs_output_reordering(std::string_view text) noexcept;

// True when `text` holds more than one code point (a valid UTF-8 sequence
// shorter than the text, or more than one byte of ASCII).
bool is_multi_code_point(std::string_view text) noexcept;

// A byte range [first, second) of a text.
using ByteRange = std::pair<std::size_t, std::size_t>;

// Where one piece of a line was drawn, for telling which way the line's
// right-to-left runs were drawn: the x of the glyph's centre on the page
// and the sign of its matrix's a (+1 when the glyph's own x axis points
// right, -1 when it points left, as in text turned 180 degrees). `dir` 0:
// the piece takes no part (an annotation, a glyph that is not upright, any
// piece of a vertical line).
struct DrawnAt {
  double x = 0;
  std::int8_t dir = 0;
};

// The DrawnAt of a glyph with the box [x0, x1] across, its uprightness and
// its matrix's a; DrawnAt{} when it is not upright or a or x is not a
// usable number.
DrawnAt drawn_at(double x0, double x1, bool upright, double a) noexcept;

// The byte ranges of `text` that are displayed as drawn. Producers mostly
// draw right-to-left text in visual order, left to right, and the
// reordering turns that into logical order; some draw a right-to-left word
// in logical order, moving the pen leftwards, and reordering would reverse
// a word that was already right. Per line of the text ("\n" ends one) and
// per paragraph of it, a right-to-left run is a maximal run of characters
// that the bidirectional algorithm puts at an embedding level of 1 or more
// (digits and left-to-right text embedded in it included; a paragraph that
// is right to left is one run, since a producer that draws it in logical
// order draws its left-to-right words in place as well). Its steps are
// those between consecutive base characters of odd level (nonspacing marks
// and pieces with dir 0 skipped) drawn with the same dir, where x changes;
// the run is drawn leftwards, and returned, when more of its steps go
// against dir than with it. The text is made of pieces ending at the byte
// offsets `piece_ends` (ascending), piece i drawn at drawn[i]; without one
// DrawnAt per piece, or when no piece takes part, nothing is returned.
// Costs nothing but a scan for a text with nothing to reorder.
std::vector<ByteRange> runs_drawn_leftwards(std::string_view text, std::span<const std::size_t> piece_ends,
                                            std::span<const DrawnAt> drawn);

// reorder_text_per_line for text made of pieces, one glyph's text each,
// the pieces ending at the byte offsets `piece_ends` (ascending). A piece of
// more than one code point (a glyph mapped to a whole word or ligature) is
// already in logical order: each run of right-to-left letters in it (with
// their marks) moves as one unit and keeps its own order; its other
// characters reorder one by one. Each range of `kept` (ascending, disjoint;
// none crossing a "\n"), a right-to-left run as runs_drawn_leftwards gives
// it, is written where the run is displayed, in its own logical order.
// Without such a piece or range the result is reorder_text_per_line(text).
std::string reorder_text_per_line(std::string_view text, std::span<const std::size_t> piece_ends,
                                  std::span<const ByteRange> kept = {});
// The same, then normalize_presentation_forms_for_output.
std::string reorder_text_for_output(std::string_view text, std::span<const std::size_t> piece_ends,
                                    std::span<const ByteRange> kept = {});

// True when some character of `text` has a bidi class that reordering
// acts on (R, AL, AN, explicit embeddings, overrides and isolates).
bool needs_bidi_reordering(std::string_view text) noexcept;

// Where the pieces of a line end in its joined text (`text_of(e)` gives an
// element's text) and where each was drawn (`drawn_of(e)`), replacing the
// contents of `ends` and `drawn`.
template <class Elements, class TextOf, class DrawnOf>
void line_pieces(const Elements& elements, TextOf&& text_of, DrawnOf&& drawn_of, std::vector<std::size_t>& ends,
                 std::vector<DrawnAt>& drawn) {
  ends.clear();
  drawn.clear();
  ends.reserve(elements.size());
  drawn.reserve(elements.size());
  std::size_t at = 0;
  for (const auto& e : elements) {
    ends.push_back(at += text_of(e).size());
    drawn.push_back(drawn_of(e));
  }
}

// The texts of a line's `elements` (`text_of(e)` gives each as a
// const std::string&) concatenated, then put into display order and
// normalised: reorder_text_for_output, with a glyph of several code points
// reordered as one unit and the right-to-left runs drawn leftwards kept as
// drawn. `drawn_of(e)` gives each element's DrawnAt (DrawnAt{} for every
// element of a vertical line); it is asked only for a line that needs
// reordering.
template <class Elements, class TextOf, class DrawnOf>
std::string reordered_text_of(const Elements& elements, TextOf&& text_of, DrawnOf&& drawn_of) {
  std::size_t size = 0;
  for (const auto& e : elements) size += text_of(e).size();
  std::string joined;
  joined.reserve(size);
  for (const auto& e : elements) joined += text_of(e);
  if (!needs_bidi_reordering(joined)) return normalize_presentation_forms_for_output(joined);
  std::vector<std::size_t> ends;
  std::vector<DrawnAt> drawn;
  line_pieces(elements, text_of, drawn_of, ends, drawn);
  return reorder_text_for_output(joined, ends, runs_drawn_leftwards(joined, ends, drawn));
}

// Appends reordered_text_of(elements, text_of, drawn_of) to `out`: straight
// from the elements when no character needs reordering or normalising.
template <class Elements, class TextOf, class DrawnOf>
void append_reordered_text_of(std::string& out, const Elements& elements, TextOf&& text_of, DrawnOf&& drawn_of) {
  const std::size_t start = out.size();
  for (const auto& e : elements) out += text_of(e);
  if (!needs_output_reordering(std::string_view(out).substr(start))) return;
  out.resize(start);
  out += reordered_text_of(elements, text_of, drawn_of);
}

namespace text_order_detail {

// True when `cp` lies in a range that holds characters of bidi class R, AL,
// AN or explicit directional controls; the exact class is then asked of
// ICU. Outside these ranges no character needs reordering.
constexpr bool may_need_bidi(char32_t cp) noexcept {
  return (cp >= 0x0590 && cp <= 0x08FF) || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || (cp >= 0xFB1D && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF) ||
         (cp >= 0x10800 && cp <= 0x10FFF) || (cp >= 0x1E800 && cp <= 0x1EFFF);
}

// Calls into ICU's bidi algorithm and normaliser made by this thread: the
// tests count them to check the copy-only paths.
std::uint64_t icu_calls() noexcept;

}  // namespace text_order_detail

}  // namespace marlven
