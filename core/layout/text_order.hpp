// Text of lines and boxes in display order: bidirectional reordering (the
// Unicode Bidirectional Algorithm, rules L1 and L2, through ICU's ubidi)
// and NFKC normalisation of Arabic presentation forms (ICU's Normalizer2).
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
#include <vector>

namespace marlven {

// Every line (the pieces between "\n") in display order, with its paragraph
// direction from its own first strong character; line feeds stay where
// they were, empty lines stay empty. Paragraph separators other than "\n"
// (U+2029, CR, ...) split a line into paragraphs, each reordered by itself.
// Right-to-left runs are reversed by code point: no mirroring, combining
// marks are not moved.
std::string reorder_text_per_line(std::string_view text);

// The same for text made of pieces, one glyph's text each, the pieces
// ending at the byte offsets `piece_ends` (ascending). A piece of more than
// one code point (a glyph mapped to a whole word or ligature) is already in
// logical order: each run of right-to-left letters in it (with their marks)
// moves as one unit and keeps its own order; its other characters reorder
// one by one. Without such a piece the result is reorder_text_per_line(text).
std::string reorder_text_per_line(std::string_view text, std::span<const std::size_t> piece_ends);

// NFKC of the text when any character lies in U+FB50..U+FDFF or
// U+FE70..U+FEFF (the Arabic presentation forms), else an unchanged copy.
std::string normalize_presentation_forms_for_output(std::string_view text);

// reorder_text_per_line, then normalize_presentation_forms_for_output.
std::string reorder_text_for_output(std::string_view text);
std::string reorder_text_for_output(std::string_view text, std::span<const std::size_t> piece_ends);

// True when reorder_text_for_output could give anything but `text` itself:
// some character needs reordering or is a presentation form.
bool needs_output_reordering(std::string_view text) noexcept;

// True when `text` holds more than one code point (a valid UTF-8 sequence
// shorter than the text, or more than one byte of ASCII).
bool is_multi_code_point(std::string_view text) noexcept;

// The texts of a line's `elements` (`text_of(e)` gives each as a
// const std::string&) concatenated, then put into display order and
// normalised: reorder_text_for_output, with a glyph of several code points
// reordered as one unit.
template <class Elements, class TextOf>
std::string reordered_text_of(const Elements& elements, TextOf&& text_of) {
  std::size_t size = 0;
  for (const auto& e : elements) size += text_of(e).size();
  std::string joined;
  joined.reserve(size);
  bool multi = false;
  for (const auto& e : elements) {
    const std::string& t = text_of(e);
    joined += t;
    multi = multi || (t.size() > 1 && is_multi_code_point(t));
  }
  if (!multi) return reorder_text_for_output(joined);
  std::vector<std::size_t> ends;
  ends.reserve(elements.size());
  std::size_t at = 0;
  for (const auto& e : elements) ends.push_back(at += text_of(e).size());
  return reorder_text_for_output(joined, ends);
}

// Appends reordered_text_of(elements, text_of) to `out`: straight from the
// elements when no character needs reordering or normalising.
template <class Elements, class TextOf>
void append_reordered_text_of(std::string& out, const Elements& elements, TextOf&& text_of) {
  const std::size_t start = out.size();
  for (const auto& e : elements) out += text_of(e);
  if (!needs_output_reordering(std::string_view(out).substr(start))) return;
  out.resize(start);
  out += reordered_text_of(elements, text_of);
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
