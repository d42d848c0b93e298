/*
 * Turns characters into words and then into cell text, either as compact lines or laid out on a
 * character grid. Characters are split by uprightness, clustered into lines, sorted and cut into
 * words; the finished words are then clustered a second time into the output lines. Character
 * lists hold pointers into the caller's characters, and texts are read through the arena look-up,
 * so both must stay alive during a call. One padding budget is passed by reference and runs down
 * from call to call; once it is spent the text is still written, but without its fill.
 */
#include "layout/table/text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "layout/order.hpp"
#include "layout/table/clustering.hpp"
#include "layout/text_order.hpp"
#include "model/limits.hpp"
#include "utils/text.hpp"

namespace marlven::table {

namespace {

// Malformed bytes become U+FFFD instead of ending the decoding. U8_NEXT advances `i` itself, so
// the loop has no increment. ICU's macros index with 32-bit integers here, hence the cap: bytes
// beyond INT32_MAX are not read.
std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  for (std::int32_t i = 0; i < n;) {
    UChar32 cp;
    U8_NEXT(p, i, n, cp);
    out.push_back(cp < 0 ? 0xFFFD : static_cast<char32_t>(cp));
  }
  return out;
}

// Decodes like code_points but allocates nothing and stops at the first match. The empty text
// matches nothing, which is how is_blank comes to accept it.
template <class F>
bool any_code_point(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size(), INT32_MAX));
  for (std::int32_t i = 0; i < n;) {
    UChar32 cp;
    U8_NEXT(p, i, n, cp);
    if (f(cp < 0 ? UChar32{0xFFFD} : cp)) return true;
  }
  return false;
}

// Every character is Unicode White_Space; the empty text is blank too.
bool is_blank(std::string_view text) {
  return !any_code_point(text, [](UChar32 cp) { return !u_isUWhiteSpace(cp); });
}

// Takes `n` bytes of padding from the page's budget; false when it is spent.
bool take_padding(std::size_t& left, std::size_t n) noexcept {
  if (n <= left) {
    left -= n;
    return true;
  }
  // A refused request also forfeits the rest, so a later, smaller one fails too: with 10 left,
  // asking for 12 is refused, and so is asking for 3 afterwards. A request for 0 still succeeds.
  left = 0;
  return false;
}

// Half away from zero, saturating to int64, NaN to 0.
std::int64_t round_grid(double v) noexcept {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  // The limits are tested before the cast because converting a double outside the int64 range is
  // undefined. 9.2e18 lies just below 2^63, so whatever passes both tests fits.
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Places a word across the lines, where word_order_key places it along its line.
double word_key(TextDir dir, const WordObj& w) noexcept {
  return get_line_cluster_key(dir, w.x0, w.x1, w.top, w.bottom);
}

// The one sort key of a word along a line (B.5).
double word_order_key(TextDir dir, const WordObj& w) noexcept {
  switch (dir) {
    case TextDir::Ttb:
      return w.top;
    case TextDir::Btt:
      return -w.bottom;
    case TextDir::Ltr:
      return w.x0;
    case TextDir::Rtl:
      return -w.x1;
  }
  return 0;
}

// The second value breaks ties of the first: under Rtl, of two characters with the same right edge
// the narrower comes first. Ltr has no real tie-breaker, so equal x0 values keep their input order
// through the stable sort.
std::pair<double, double> char_sort_key(TextDir dir, const CharObj& c) noexcept {
  switch (dir) {
    case TextDir::Ttb:
      return {c.top, c.bottom};
    case TextDir::Btt:
      return {-(c.top + c.height), -c.top};
    case TextDir::Ltr:
      return {c.x0, c.x0};
    case TextDir::Rtl:
      return {-c.x1, -c.x0};
  }
  return {0, 0};
}

// Characters split into the upright groups, first character's group first.
std::vector<CharRefs> upright_groups(const CharRefs& chars) {
  std::vector<CharRefs> groups;
  if (chars.empty()) return groups;
  // Each group is uniform in `upright` and keeps the input order. iter_chars_to_lines depends on
  // this, as it reads the directions from the first character alone.
  const bool first = chars.front()->upright;
  groups.resize(2);
  for (const CharObj* c : chars) groups[c->upright == first ? 0 : 1].push_back(c);
  // The first group holds at least the first character, so after this no returned group is empty.
  if (groups[1].empty()) groups.pop_back();
  return groups;
}

// Words of `chars` with their characters (extract_word_map); the words alone
// are extract_words_refs.
template <class Emit>
void for_each_word(const CharRefs& chars, const TextSettings& s, const ArenaLookup& arena, Emit&& emit) {
  for (const CharRefs& group : upright_groups(chars)) {
    std::vector<TextLine> lines;
    // In text flow the group stays one line in its given order, neither clustered nor sorted, and
    // takes char_dir even when its characters are rotated.
    if (s.use_text_flow) {
      lines.push_back(TextLine{group, s.char_dir});
    } else {
      lines = iter_chars_to_lines(group, s);
    }
    for (const TextLine& line : lines) {
      for (CharRefs& word : iter_chars_to_words(line.chars, line.char_dir, s, arena)) {
        // The word must be merged before emit takes its characters away. iter_chars_to_words
        // returns no empty word, which merge_chars needs for its front().
        WordObj w = merge_chars(word, s, arena);
        emit(std::move(w), std::move(word));
      }
    }
  }
}

}  // namespace

// For rotated text the two directions trade places unless the rotated settings say otherwise. With
// line_dir Ttb, char_dir Ltr, vertical_ttb set and no rotated values, rotated characters run Ttb
// and get_line_dir stacks their lines Ltr.
TextDir get_char_dir(bool upright, const TextSettings& s) noexcept {
  if (upright) return s.horizontal_ltr ? s.char_dir : TextDir::Rtl;
  return s.vertical_ttb ? s.char_dir_rotated.value_or(s.line_dir) : TextDir::Btt;
}

TextDir get_line_dir(bool upright, const TextSettings& s) noexcept {
  return upright ? s.line_dir : s.line_dir_rotated.value_or(s.char_dir);
}

// Btt and Rtl are negated so that ascending keys follow the direction: under Btt a line with
// bottom 700 gets -700 and comes before one with bottom 650, which gets -650.
double get_line_cluster_key(TextDir dir, double x0, double x1, double top, double bottom) noexcept {
  switch (dir) {
    case TextDir::Ttb:
      return top;
    case TextDir::Btt:
      return -bottom;
    case TextDir::Ltr:
      return x0;
    case TextDir::Rtl:
      return -x1;
  }
  return top;
}

// A new word starts on a step backwards, on a gap wider than the tolerance or on a shift across
// the line. Under Ltr, with the previous character from 10 to 15 and a tolerance of 3, a character
// at x0 18 still belongs to the word, while one at 18.5 or at 9 starts another. Overlapping
// characters stay together. A NaN coordinate makes its comparisons false and so starts no word by
// itself.
bool char_begins_new_word(const CharObj& prev, const CharObj& curr, TextDir direction, double x_tolerance,
                          double y_tolerance) noexcept {
  switch (direction) {
    case TextDir::Ltr:
      return curr.x0 < prev.x0 || curr.x0 > prev.x1 + x_tolerance || std::fabs(curr.top - prev.top) > y_tolerance;
    case TextDir::Rtl:
      return curr.x1 > prev.x1 || prev.x0 - curr.x1 > x_tolerance || std::fabs(curr.top - prev.top) > y_tolerance;
    case TextDir::Ttb:
      return curr.top < prev.top || curr.top > prev.bottom + y_tolerance || std::fabs(curr.x0 - prev.x0) > x_tolerance;
    case TextDir::Btt:
      return curr.bottom > prev.bottom || prev.top - curr.bottom > y_tolerance ||
             std::fabs(curr.x0 - prev.x0) > x_tolerance;
  }
  return false;
}

std::vector<WordObj> extract_words(std::span<const CharObj> chars, const TextSettings& s, const ArenaLookup& arena) {
  if (chars.empty()) return {};
  CharRefs refs;
  refs.reserve(chars.size());
  for (const CharObj& c : chars) refs.push_back(&c);
  return extract_words_refs(refs, s, arena);
}

std::vector<WordObj> extract_words_refs(const CharRefs& chars, const TextSettings& s, const ArenaLookup& arena) {
  std::vector<WordObj> words;
  for_each_word(chars, s, arena, [&](WordObj&& w, CharRefs&&) { words.push_back(std::move(w)); });
  return words;
}

std::vector<TextLine> iter_chars_to_lines(const CharRefs& chars, const TextSettings& s) {
  const bool upright = chars.empty() || chars.front()->upright;
  const TextDir line_dir = get_line_dir(upright, s);
  const TextDir char_dir = get_char_dir(upright, s);
  // Lines that stack vertically are told apart by y, the others by x, so the tolerance follows the
  // line direction and not the character direction.
  const double tol = (line_dir == TextDir::Ttb || line_dir == TextDir::Btt) ? s.y_tolerance : s.x_tolerance;
  auto clusters = cluster_objects(
      std::span<const CharObj* const>(chars),
      [&](const CharObj* c) { return get_line_cluster_key(line_dir, c->x0, c->x1, c->top, c->bottom); }, tol, false);
  std::vector<TextLine> lines;
  lines.reserve(clusters.size());
  for (auto& c : clusters) {
    // Clustering groups by the position across the line only. The characters must then be ordered
    // along it, since char_begins_new_word takes any step backwards for a word break and an
    // unsorted line would fall apart.
    std::stable_sort(c.begin(), c.end(), [&](const CharObj* a, const CharObj* b) {
      const auto ka = char_sort_key(char_dir, *a);
      const auto kb = char_sort_key(char_dir, *b);
      return less2(ka.first, ka.second, kb.first, kb.second);
    });
    lines.push_back(TextLine{std::move(c), char_dir});
  }
  return lines;
}

std::vector<CharRefs> iter_chars_to_words(const CharRefs& ordered, TextDir direction, const TextSettings& s,
                                          const ArenaLookup& arena) {
  std::vector<CharRefs> words;
  CharRefs current;
  auto close = [&] {
    // Never stores an empty word, so close() may be called repeatedly. The clear() afterwards
    // gives the moved-from vector a defined, empty state.
    if (!current.empty()) words.push_back(std::move(current));
    current.clear();
  };
  const auto begins_new_word = [&](const CharObj& c) {
    // Needs a non-empty `current`; both callers test that first.
    const CharObj& prev = *current.back();
    // A ratio replaces the fixed tolerance and scales with the previous character's size: 0.15 at
    // size 20 allows a gap of 3.
    const double xtol = s.x_tolerance_ratio ? *s.x_tolerance_ratio * prev.size : s.x_tolerance;
    const double ytol = s.y_tolerance_ratio ? *s.y_tolerance_ratio * prev.size : s.y_tolerance;
    return char_begins_new_word(prev, c, direction, xtol, ytol);
  };
  for (const CharObj* c : ordered) {
    const std::string_view text = char_text(*c, arena);
    // A later glyph of an /ActualText span (whose text its first glyph
    // carries) that goes on from the word before it stays in that word
    // with its box, adding no text. Any other glyph without text is blank.
    if (c->continues_span && !current.empty() && !begins_new_word(*c)) {
      current.push_back(c);
      continue;
    }
    // Blank characters end the word and are dropped. With keep_blank_chars set they go on to the
    // tests below and can become part of a word.
    if (!s.keep_blank_chars && is_blank(text)) {
      close();
      continue;
    }
    // A listed punctuation character becomes a word of its own: with the comma listed, "a,b" gives
    // "a", "," and "b". The character's whole text is searched for, so a longer text matches only
    // where its characters stand in that sequence.
    if (s.split_at_punctuation.find(text) != std::string::npos) {
      close();
      words.push_back(CharRefs{c});
      continue;
    }
    if (!current.empty() && begins_new_word(*c)) close();
    current.push_back(c);
  }
  // The last word has no following character to close it.
  close();
  return words;
}

// The box is the union of the character boxes. fmin and fmax ignore a NaN operand, so one bad
// coordinate does not spoil it. `ordered` must not be empty, and its order is the order of the
// text.
WordObj merge_chars(const CharRefs& ordered, const TextSettings& s, const ArenaLookup& arena) {
  WordObj w;
  w.x0 = INFINITY;
  w.top = INFINITY;
  w.x1 = -INFINITY;
  w.bottom = -INFINITY;
  for (const CharObj* c : ordered) {
    w.x0 = std::fmin(w.x0, c->x0);
    w.top = std::fmin(w.top, c->top);
    w.x1 = std::fmax(w.x1, c->x1);
    w.bottom = std::fmax(w.bottom, c->bottom);
    w.text += expand_ligature(char_text(*c, arena), s.expand_ligatures);
  }
  const CharObj& first = *ordered.front();
  w.upright = first.upright;
  w.direction = get_char_dir(first.upright, s);
  w.text = maybe_reorder_bidi_default(std::move(w.text), s);
  // The distance between page and document coordinates is taken from the first character: with its
  // top at 100 and doctop at 900, a word whose top is 98 gets doctop 898.
  w.doctop = w.top + (first.doctop - first.top);
  w.width = w.x1 - w.x0;
  w.height = w.bottom - w.top;
  return w;
}

// Only a text that is exactly one ligature is replaced; a ligature inside a longer text stays as
// it is.
std::string expand_ligature(std::string_view text, bool expand) {
  if (expand) {
    static constexpr std::pair<std::string_view, std::string_view> kLigatures[] = {
        {"\uFB00", "ff"},  {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"},
        {"\uFB04", "ffl"}, {"\uFB05", "st"}, {"\uFB06", "st"},
    };
    for (const auto& [lig, exp] : kLigatures) {
      if (text == lig) return std::string(exp);
    }
  }
  return std::string(text);
}

// Reordering applies to the plain case of lines going down and characters going right. With any
// other directions the text keeps the order in which it was assembled.
std::string maybe_reorder_bidi_default(std::string text, const TextSettings& s) {
  if (s.horizontal_ltr && s.line_dir == TextDir::Ttb && s.char_dir == TextDir::Ltr) {
    return normalize_presentation_forms_for_output(reorder_text_per_line(text));
  }
  return text;
}

// Goes by code point ranges and not by bidi class, so one character is enough and an Arabic-Indic
// digit such as U+0660 counts as well.
bool contains_rtl_script(std::string_view text) noexcept {
  return any_code_point(text, [](UChar32 cp) {
    return (cp >= 0x0590 && cp <= 0x05FF) || (cp >= 0x0600 && cp <= 0x06FF) || (cp >= 0x0750 && cp <= 0x077F) ||
           (cp >= 0x0870 && cp <= 0x089F) || (cp >= 0x08A0 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
           (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10E60 && cp <= 0x10E7F) || (cp >= 0x1EE00 && cp <= 0x1EEFF);
  });
}

// The order of the tests matters: right-to-left letters are alphabetic too and would otherwise be
// classed as Ltr. Text with neither kind of letter, such as "123", is Neutral.
WordBidiClass word_bidi_class(std::string_view text) noexcept {
  if (contains_rtl_script(text)) return WordBidiClass::Rtl;
  if (any_code_point(text, [](UChar32 cp) { return u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) != 0; })) {
    return WordBidiClass::Ltr;
  }
  return WordBidiClass::Neutral;
}

// Words come in visual order, left to right. They are split into runs of equal class, the runs are
// output last to first, and only Rtl runs are also reversed inside. With L for left-to-right words
// and R for right-to-left ones, L1 L2 R2 R1 becomes R1 R2 L1 L2.
std::vector<WordObj> reorder_visual_words_for_rtl_line(std::vector<WordObj> words) {
  std::vector<std::vector<WordObj>> runs;
  WordBidiClass prev = WordBidiClass::Neutral;
  for (WordObj& w : words) {
    const WordBidiClass c = word_bidi_class(w.text);
    if (runs.empty() || c != prev) runs.emplace_back();
    runs.back().push_back(std::move(w));
    prev = c;
  }
  std::vector<WordObj> out;
  out.reserve(words.size());
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    // All words of a run share one class, so the first answers for the run; it must be read before
    // the words are moved out below.
    if (word_bidi_class(it->front().text) == WordBidiClass::Rtl) std::reverse(it->begin(), it->end());
    for (WordObj& w : *it) out.push_back(std::move(w));
  }
  return out;
}

std::string textmap_to_string(std::vector<std::string> lines, TextDir line_dir, TextDir char_dir,
                              std::size_t& padding_left) {
  // Lines arrive in reading order but are written from the top or from the left, so the two
  // reversed directions are turned round here.
  if (line_dir == TextDir::Btt || line_dir == TextDir::Rtl) std::reverse(lines.begin(), lines.end());
  std::vector<std::vector<char32_t>> cps;
  cps.reserve(lines.size());
  for (const std::string& l : lines) {
    cps.push_back(code_points(l));
    if (char_dir == TextDir::Rtl) std::reverse(cps.back().begin(), cps.back().end());
  }
  std::string out;
  if (line_dir == TextDir::Ttb || line_dir == TextDir::Btt) {
    for (std::size_t i = 0; i < cps.size(); ++i) {
      if (i > 0) out += '\n';
      for (const char32_t cp : cps[i]) append_utf8(out, cp);
    }
    return out;
  }
  // The lines are columns from here on and the output is transposed: "ab" and "c" give the rows
  // "ac" and "b ", with one space of padding.
  std::size_t n = 0;
  std::size_t total = 0;
  for (const auto& l : cps) {
    n = std::max(n, l.size());
    total += l.size();
  }
  if (n == 0) return out;
  // The columns are padded to n characters; without padding budget left,
  // a row holds only the characters its columns have.
  const std::uint64_t want = static_cast<std::uint64_t>(n) * cps.size() - total;
  // The padding for all columns is taken in one request, so the block is either filled completely
  // or not at all.
  const bool pad = want <= SIZE_MAX && take_padding(padding_left, static_cast<std::size_t>(want));
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    for (const auto& l : cps) {
      const std::size_t missing = n - l.size();
      // Btt shifts short columns down so that they all end on the last row: "ab" and "c" give "a "
      // and "bc".
      if (char_dir == TextDir::Btt) {
        if (i < missing) {
          if (pad) out += ' ';
        } else {
          append_utf8(out, l[i - missing]);
        }
      } else if (i < l.size()) {
        append_utf8(out, l[i]);
      } else if (pad) {
        out += ' ';
      }
    }
  }
  return out;
}

std::string extract_text_refs(const CharRefs& chars, const TextSettings& s, const ArenaLookup& arena,
                              std::size_t& padding_left) {
  if (chars.empty()) return {};
  std::vector<WordObj> words = extract_words_refs(chars, s, arena);
  const double tol = (s.line_dir == TextDir::Ttb || s.line_dir == TextDir::Btt) ? s.y_tolerance : s.x_tolerance;
  // Indices are clustered in place of the words, so each word is moved just once, into its final
  // line.
  std::vector<std::size_t> ids(words.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  auto groups = cluster_objects(
      std::span<const std::size_t>(ids), [&](std::size_t i) { return word_key(s.line_dir, words[i]); }, tol, false);
  std::vector<std::string> line_texts;
  line_texts.reserve(groups.size());
  for (auto& g : groups) {
    std::stable_sort(g.begin(), g.end(), [&](std::size_t a, std::size_t b) {
      return less_nan_last(word_order_key(s.char_dir, words[a]), word_order_key(s.char_dir, words[b]));
    });
    std::vector<WordObj> line;
    line.reserve(g.size());
    bool rtl = false;
    for (const std::size_t i : g) {
      // Must be read before the next statement moves the word's text away.
      rtl = rtl || contains_rtl_script(words[i].text);
      line.push_back(std::move(words[i]));
    }
    // One right-to-left word is enough to reorder the whole line, but only under Ltr, where the
    // sort above has left the words in visual order.
    if (s.char_dir == TextDir::Ltr && rtl) line = reorder_visual_words_for_rtl_line(std::move(line));
    std::string text;
    for (std::size_t k = 0; k < line.size(); ++k) {
      // The gap between two words is always written as one space, however wide it was; only the
      // layout variant keeps distances.
      if (k > 0) text += ' ';
      text += line[k].text;
    }
    line_texts.push_back(std::move(text));
  }
  return textmap_to_string(std::move(line_texts), s.line_dir, s.char_dir, padding_left);
}

namespace {

// Gives the edge from which the grid counts. Together with word_position it yields plain
// coordinates without the sign change of the sort keys, so the caller negates the difference for
// Btt and Rtl: with the box's x1 at 200 and a word's x1 at 150, -50 becomes 50.
double bbox_origin(const BBox& b, TextDir dir) noexcept {
  switch (dir) {
    case TextDir::Ttb:
      return b.top;
    case TextDir::Btt:
      return b.bottom;
    case TextDir::Ltr:
      return b.x0;
    case TextDir::Rtl:
      return b.x1;
  }
  return b.top;
}

double word_position(const WordObj& w, TextDir dir) noexcept {
  switch (dir) {
    case TextDir::Ttb:
      return w.top;
    case TextDir::Btt:
      return w.bottom;
    case TextDir::Ltr:
      return w.x0;
    case TextDir::Rtl:
      return w.x1;
  }
  return w.top;
}

}  // namespace

// Writes the text on a grid whose columns are 7.25 units wide and whose rows are 13 high. Each
// word is kept with its characters because the word supplies the position and the characters
// supply the text. Missing rows and columns become newlines and spaces, charged to the padding
// budget.
std::string extract_text_layout_refs(const CharRefs& chars, const TextSettings& s, const BBox& layout_bbox,
                                     const ArenaLookup& arena, std::size_t& padding_left) {
  struct Pair {
    WordObj word;
    CharRefs chars;
  };
  std::vector<Pair> pairs;
  for_each_word(chars, s, arena, [&](WordObj&& w, CharRefs&& c) { pairs.push_back({std::move(w), std::move(c)}); });
  if (pairs.empty()) return {};
  const TextDir line_dir = s.line_dir;
  const TextDir char_dir = s.char_dir;
  const double tol = (line_dir == TextDir::Ttb || line_dir == TextDir::Btt) ? s.y_tolerance : s.x_tolerance;
  // In text flow the order of the characters is the order of the output, so neither the words here
  // nor those within a line below are sorted.
  if (!s.use_text_flow) {
    std::stable_sort(pairs.begin(), pairs.end(), [&](const Pair& a, const Pair& b) {
      return less_nan_last(word_key(line_dir, a.word), word_key(line_dir, b.word));
    });
  }
  std::vector<std::size_t> ids(pairs.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  auto lines = cluster_objects(
      std::span<const std::size_t>(ids), [&](std::size_t i) { return word_key(line_dir, pairs[i].word); }, tol,
      s.use_text_flow);

  // The grid is clamped to kMaxLayoutGridColumns x kMaxLayoutGridRows and
  // every position into it; positions of characters inside the cell are
  // unchanged by either clamp.
  const std::int64_t cols = std::min(round_grid(layout_bbox.width() / 7.25), kMaxLayoutGridColumns);
  // A box 72.5 wide and 39 high gives 10 columns and 3 rows.
  const std::int64_t rows = std::min(round_grid(layout_bbox.height() / 13), kMaxLayoutGridRows);
  const double y_origin = bbox_origin(layout_bbox, line_dir);
  const double x_origin = bbox_origin(layout_bbox, char_dir);
  const bool neg_line = line_dir == TextDir::Btt || line_dir == TextDir::Rtl;
  const bool neg_char = char_dir == TextDir::Btt || char_dir == TextDir::Rtl;
  // A box of negative width gives a negative column count, which would turn into a huge number as
  // size_t.
  const auto ucols = static_cast<std::size_t>(std::max<std::int64_t>(cols, 0));

  std::string out;
  std::int64_t emitted = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    auto& line = lines[k];
    // The line's first word in cluster order sets the row for the whole line, as this is read
    // before the line is sorted.
    double d = word_position(pairs[line.front()].word, line_dir) - y_origin;
    if (neg_line) d = -d;
    // A line above the box lands on row 0, and one below it on the last position allowed.
    const std::int64_t r = std::clamp<std::int64_t>(round_grid(d / 13), 0, std::max<std::int64_t>(rows, 0));
    // Every line after the first needs at least one newline, even if it rounds to the same row as
    // the one before. For lines at rows 0, 0 and 4 the newlines are 0, 1 and 3, and two of the
    // last three count as padding.
    const std::int64_t min_n = k > 0 ? 1 : 0;
    std::int64_t n = std::max(r - emitted, min_n);
    // Newlines beyond the one that separates lines, and the spaces that
    // fill blank lines, are padding.
    if (n > min_n && !take_padding(padding_left, static_cast<std::size_t>(n - min_n))) n = min_n;
    for (std::int64_t i = 0; i < n; ++i) {
      // Only a row that is still empty is filled with spaces. The first newline after a written
      // line merely ends that line.
      if (cols > 0 && (out.empty() || out.back() == '\n') && take_padding(padding_left, ucols)) out.append(ucols, ' ');
      out += '\n';
    }
    emitted += n;
    std::int64_t line_len = 0;
    if (!s.use_text_flow) {
      std::stable_sort(line.begin(), line.end(), [&](std::size_t a, std::size_t b) {
        return less_nan_last(word_order_key(char_dir, pairs[a].word), word_order_key(char_dir, pairs[b].word));
      });
    }
    for (const std::size_t pi : line) {
      double dc = word_position(pairs[pi].word, char_dir) - x_origin;
      if (neg_char) dc = -dc;
      // A word at distance 58 belongs in column 8. If the line already has 5 characters, 3 spaces
      // follow, 2 of them charged as padding; if it has 9, the word has missed its column and gets
      // the single separating space.
      const std::int64_t c = std::clamp<std::int64_t>(round_grid(dc / 7.25), 0, std::max<std::int64_t>(cols, 0));
      const std::int64_t min_s = line_len > 0 ? 1 : 0;
      std::int64_t sp = std::max(c - line_len, min_s);
      if (sp > min_s && !take_padding(padding_left, static_cast<std::size_t>(sp - min_s))) sp = min_s;
      out.append(static_cast<std::size_t>(sp), ' ');
      line_len += sp;
      // Writes the characters and not word.text, which merge_chars may already have reordered; the
      // finished text is reordered once, at the end.
      for (const CharObj* ch : pairs[pi].chars) {
        const std::string text = expand_ligature(char_text(*ch, arena), s.expand_ligatures);
        out += text;
        // Columns are counted in code points, because a count of UTF-8 bytes would shift the words
        // after any non-ASCII character.
        line_len += static_cast<std::int64_t>(code_points(text).size());
      }
    }
    // If the budget refuses the fill, the line simply stays shorter than the grid.
    if (cols > 0 && line_len < cols && take_padding(padding_left, static_cast<std::size_t>(cols - line_len))) {
      out.append(static_cast<std::size_t>(cols - line_len), ' ');
    }
  }
  if (rows > 0) {
    const std::int64_t m = rows - (emitted + 1);
    // The fill below the last line is charged in one request, so it is added whole or left out.
    // `m` is known to be positive before it is cast to size_t.
    if (m > 0 && take_padding(padding_left, static_cast<std::size_t>(m) * (ucols + 1))) {
      for (std::int64_t j = 0; j < m; ++j) {
        if (j > 0 && cols > 0) out.append(ucols, ' ');
        out += '\n';
      }
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
  }
  // Reordering has to wait until here, since the columns above were counted in visual order.
  return maybe_reorder_bidi_default(std::move(out), s);
}

// Each id must be a valid index into `chars`. The ids also set the starting order of the
// characters, and a repeated id adds its character again.
std::string extract_text_from_char_ids(std::span<const CharObj> chars, std::span<const std::uint32_t> ids,
                                       const TextSettings& s, const ArenaLookup& arena, std::size_t& padding_left) {
  if (ids.empty()) return {};
  CharRefs refs;
  refs.reserve(ids.size());
  for (const std::uint32_t i : ids) refs.push_back(&chars[i]);
  return extract_text_refs(refs, s, arena, padding_left);
}

// Picks characters like extract_text_from_char_ids. The order of the ids matters most in text
// flow, where nothing sorts them later.
std::string extract_text_from_char_ids_layout(std::span<const CharObj> chars, std::span<const std::uint32_t> ids,
                                              const TextSettings& s, const BBox& layout_bbox, const ArenaLookup& arena,
                                              std::size_t& padding_left) {
  if (ids.empty()) return {};
  CharRefs refs;
  refs.reserve(ids.size());
  for (const std::uint32_t i : ids) refs.push_back(&chars[i]);
  return extract_text_layout_refs(refs, s, layout_bbox, arena, padding_left);
}

}  // namespace marlven::table
