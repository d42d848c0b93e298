// Words and lines for table text, and the text of a cell: plain (words
// joined by one space, lines by a newline) or layout mode (words placed on a
// grid of 7.25 units per column and 13 per row from the cell's corner).
//
// Characters are handled by reference from the page's list down to
// merge_chars. Sorts are stable and NaN-last (layout/order.hpp). Of the
// upright and the rotated group of characters, the group of the first
// character is handled first. Padding (layout spaces and blank lines, the
// spaces of transposed column text) is charged to the page's padding budget
// (kMaxTablePaddingBytes); once it is spent, text is written without
// padding and no character is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "layout/table/lookup.hpp"
#include "layout/table/types.hpp"

namespace marlven::table {

using CharRefs = std::vector<const CharObj*>;

struct TextLine {
  CharRefs chars;
  TextDir char_dir = TextDir::Ltr;
};

enum class WordBidiClass : std::uint8_t { Rtl, Ltr, Neutral };

inline std::string_view char_text(const CharObj& c, const ArenaLookup& arena) { return arena.resolve(c.text); }

TextDir get_char_dir(bool upright, const TextSettings& s) noexcept;
TextDir get_line_dir(bool upright, const TextSettings& s) noexcept;
double get_line_cluster_key(TextDir dir, double x0, double x1, double top, double bottom) noexcept;
bool char_begins_new_word(const CharObj& prev, const CharObj& curr, TextDir direction, double x_tolerance,
                          double y_tolerance) noexcept;

std::vector<WordObj> extract_words(std::span<const CharObj> chars, const TextSettings& s, const ArenaLookup& arena);
std::vector<WordObj> extract_words_refs(const CharRefs& chars, const TextSettings& s, const ArenaLookup& arena);
std::vector<TextLine> iter_chars_to_lines(const CharRefs& chars, const TextSettings& s);
std::vector<CharRefs> iter_chars_to_words(const CharRefs& ordered, TextDir direction, const TextSettings& s,
                                          const ArenaLookup& arena);
WordObj merge_chars(const CharRefs& ordered, const TextSettings& s, const ArenaLookup& arena);

std::string expand_ligature(std::string_view text, bool expand);
std::string maybe_reorder_bidi_default(std::string text, const TextSettings& s);
bool contains_rtl_script(std::string_view text) noexcept;
WordBidiClass word_bidi_class(std::string_view text) noexcept;
std::vector<WordObj> reorder_visual_words_for_rtl_line(std::vector<WordObj> words);

// Lines of text as a string: reversed for Btt/Rtl lines, characters reversed
// for Rtl; lines across the page (Ltr/Rtl) are transposed into rows.
std::string textmap_to_string(std::vector<std::string> lines, TextDir line_dir, TextDir char_dir,
                              std::size_t& padding_left);

std::string extract_text_refs(const CharRefs& chars, const TextSettings& s, const ArenaLookup& arena,
                              std::size_t& padding_left);
std::string extract_text_layout_refs(const CharRefs& chars, const TextSettings& s, const BBox& layout_bbox,
                                     const ArenaLookup& arena, std::size_t& padding_left);
std::string extract_text_from_char_ids(std::span<const CharObj> chars, std::span<const std::uint32_t> ids,
                                       const TextSettings& s, const ArenaLookup& arena, std::size_t& padding_left);
std::string extract_text_from_char_ids_layout(std::span<const CharObj> chars, std::span<const std::uint32_t> ids,
                                              const TextSettings& s, const BBox& layout_bbox, const ArenaLookup& arena,
                                              std::size_t& padding_left);

}  // namespace marlven::table
