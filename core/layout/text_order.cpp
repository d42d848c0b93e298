#include "layout/text_order.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace marlven {

namespace {

thread_local std::uint64_t g_icu_calls = 0;

bool is_presentation_form(UChar32 cp) noexcept {
  return (cp >= 0xFB50 && cp <= 0xFDFF) || (cp >= 0xFE70 && cp <= 0xFEFF);
}

bool needs_bidi(UChar32 cp) noexcept {
  if (cp < 0x0590 || !text_order_detail::may_need_bidi(static_cast<char32_t>(cp))) return false;
  switch (u_charDirection(cp)) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
      return true;
    default:
      return false;
  }
}

// True when some code point of `s` satisfies `pred`. ASCII is skipped
// byte by byte; ill-formed sequences count as U+FFFD, which satisfies
// neither predicate used here.
template <class Pred>
bool any_code_point(std::string_view s, Pred pred) noexcept {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    UChar32 cp;
    U8_NEXT(p, i, n, cp);
    if (cp >= 0 && pred(cp)) return true;
  }
  return false;
}

struct BidiCloser {
  void operator()(UBiDi* b) const noexcept { ubidi_close(b); }
};
using BidiPtr = std::unique_ptr<UBiDi, BidiCloser>;

// Reusable buffers of one reordering call.
struct BidiWork {
  BidiPtr para{ubidi_open()};
  BidiPtr line{ubidi_open()};
  std::vector<UChar> in;
  std::vector<UChar> out;
};

// Appends the UTF-16 units [begin, end) of `units` to `out` as UTF-8.
void append_utf16(std::string& out, const UChar* units, std::int32_t len) {
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t need = 0;
  u_strToUTF8WithSub(nullptr, 0, &need, units, len, 0xFFFD, nullptr, &err);
  if (need <= 0) return;
  const std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(need));
  err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data() + at, need, &need, units, len, 0xFFFD, nullptr, &err);
  if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) out.resize(at);
}

// Hands w.in[0, len) to ICU as one text; the number of its paragraphs, or 0
// when ICU cannot take it (the caller then keeps the line as it stands).
std::int32_t set_paragraphs(BidiWork& w, std::int32_t len) {
  if (!w.para || !w.line) return 0;
  ++g_icu_calls;
  UErrorCode err = U_ZERO_ERROR;
  ubidi_setPara(w.para.get(), w.in.data(), len, UBIDI_DEFAULT_LTR, nullptr, &err);
  return U_SUCCESS(err) ? ubidi_countParagraphs(w.para.get()) : 0;
}

// One line (no "\n") in display order, appended to `out`. Each paragraph
// (ICU splits at separators of class B) is reordered by itself, then the
// paragraphs follow each other in logical order.
void reorder_single_line(std::string& out, std::string_view line, BidiWork& w) {
  UErrorCode err = U_ZERO_ERROR;
  std::int32_t len = 0;
  w.in.resize(line.size() + 1);
  u_strFromUTF8WithSub(w.in.data(), static_cast<std::int32_t>(w.in.size()), &len, line.data(),
                       static_cast<std::int32_t>(line.size()), 0xFFFD, nullptr, &err);
  const std::int32_t count = U_SUCCESS(err) ? set_paragraphs(w, len) : 0;
  if (count <= 0) {
    out.append(line);
    return;
  }
  for (std::int32_t k = 0; k < count; ++k) {
    std::int32_t start = 0;
    std::int32_t limit = 0;
    err = U_ZERO_ERROR;
    ubidi_getParagraphByIndex(w.para.get(), k, &start, &limit, nullptr, &err);
    if (U_SUCCESS(err)) ubidi_setLine(w.para.get(), start, limit, w.line.get(), &err);
    // No mirroring, no reordering of marks: rules L1 and L2 only.
    std::int32_t n = 0;
    if (U_SUCCESS(err)) {
      w.out.resize(static_cast<std::size_t>(limit - start) + 1);
      n = ubidi_writeReordered(w.line.get(), w.out.data(), static_cast<std::int32_t>(w.out.size()), 0, &err);
    }
    if (U_FAILURE(err)) {
      append_utf16(out, w.in.data() + start, limit - start);  // keep the paragraph as it stands
    } else {
      append_utf16(out, w.out.data(), n);
    }
  }
}

// One line (no "\n") whose multi-code-point pieces are the byte ranges
// `units` of the line and whose runs kept as drawn are the byte ranges
// `kept` (both ascending), in display order, appended to `out`. The line
// is cut into clusters (a kept run, a piece's run of right-to-left letters
// with their marks, or else one code point); ICU's visual map
// places each cluster where its first unit in display order falls, and the
// cluster is written there in its own logical order. Reordering by clusters
// of single code points gives what rules L1 and L2 give; a kept run is a
// maximal run at levels of 1 or more, which L2 displays as one block, so
// it takes that block's place.
void reorder_single_line_units(std::string& out, std::string_view line, std::span<const ByteRange> units,
                               std::span<const ByteRange> kept, BidiWork& w) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto n = static_cast<std::int32_t>(line.size());
  w.in.clear();
  std::vector<std::int32_t> cluster;  // per UTF-16 unit: the first unit of its cluster
  std::size_t next_unit = 0;
  std::size_t next_kept = 0;
  std::int32_t kept_head = -1;  // first UTF-16 unit of the kept run being read
  bool prev_rtl = false;        // the code point before ends a run of right-to-left letters
  std::int32_t i = 0;
  while (i < n) {
    const auto at = static_cast<std::size_t>(i);
    while (next_kept < kept.size() && kept[next_kept].second <= at) {
      ++next_kept;
      kept_head = -1;
    }
    if (next_kept < kept.size() && kept[next_kept].first <= at) {
      UChar32 cp;
      U8_NEXT(p, i, n, cp);
      if (cp < 0) cp = 0xFFFD;
      if (kept_head < 0) kept_head = static_cast<std::int32_t>(w.in.size());
      const int count = U_IS_BMP(cp) ? 1 : 2;
      if (count == 1) {
        w.in.push_back(static_cast<UChar>(cp));
      } else {
        w.in.push_back(U16_LEAD(cp));
        w.in.push_back(U16_TRAIL(cp));
      }
      cluster.insert(cluster.end(), count, kept_head);
      prev_rtl = false;
      continue;
    }
    while (next_unit < units.size() && units[next_unit].second <= at) ++next_unit;
    const bool in_piece = next_unit < units.size() && units[next_unit].first <= at;
    const bool piece_start = in_piece && units[next_unit].first == at;
    UChar32 cp;
    U8_NEXT(p, i, n, cp);
    if (cp < 0) cp = 0xFFFD;
    const auto first = static_cast<std::int32_t>(w.in.size());
    // A right-to-left letter continues the run of right-to-left letters
    // (and their marks) before it in the same piece; anything else stands
    // alone, so a piece such as "<Arabic word> h" keeps its word whole and
    // its Latin letter free to join the Latin text around it.
    const UCharDirection dir = u_charDirection(cp);
    const bool rtl = dir == U_RIGHT_TO_LEFT || dir == U_RIGHT_TO_LEFT_ARABIC;
    const bool joins = rtl || dir == U_DIR_NON_SPACING_MARK || dir == U_BOUNDARY_NEUTRAL;
    const bool continues = in_piece && !piece_start && prev_rtl && joins;
    const std::int32_t head = continues ? cluster.back() : first;
    prev_rtl = (continues || rtl) && in_piece;
    if (U_IS_BMP(cp)) {
      w.in.push_back(static_cast<UChar>(cp));
      cluster.push_back(head);
    } else {
      w.in.push_back(U16_LEAD(cp));
      w.in.push_back(U16_TRAIL(cp));
      cluster.push_back(head);
      cluster.push_back(head);
    }
  }
  const auto len = static_cast<std::int32_t>(w.in.size());
  const std::int32_t count = set_paragraphs(w, len);
  if (count <= 0) {
    out.append(line);
    return;
  }
  UErrorCode err = U_ZERO_ERROR;
  std::vector<std::int32_t> map;
  std::vector<char> written(static_cast<std::size_t>(len), 0);
  for (std::int32_t k = 0; k < count; ++k) {
    std::int32_t start = 0;
    std::int32_t limit = 0;
    err = U_ZERO_ERROR;
    ubidi_getParagraphByIndex(w.para.get(), k, &start, &limit, nullptr, &err);
    if (U_SUCCESS(err)) ubidi_setLine(w.para.get(), start, limit, w.line.get(), &err);
    if (U_SUCCESS(err)) {
      map.assign(static_cast<std::size_t>(limit - start), 0);
      ubidi_getVisualMap(w.line.get(), map.data(), &err);
    }
    if (U_FAILURE(err)) {
      append_utf16(out, w.in.data() + start, limit - start);  // keep the paragraph as it stands
      continue;
    }
    w.out.clear();
    for (const std::int32_t v : map) {
      const std::int32_t logical = start + v;
      if (logical < start || logical >= limit) continue;
      const std::int32_t head = cluster[static_cast<std::size_t>(logical)];
      if (written[static_cast<std::size_t>(head)] != 0) continue;
      written[static_cast<std::size_t>(head)] = 1;
      for (std::int32_t u = head; u < len && cluster[static_cast<std::size_t>(u)] == head; ++u) {
        w.out.push_back(w.in[static_cast<std::size_t>(u)]);
      }
    }
    append_utf16(out, w.out.data(), static_cast<std::int32_t>(w.out.size()));
  }
}

}  // namespace

bool is_multi_code_point(std::string_view text) noexcept {
  if (text.size() < 2) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  UChar32 cp;
  U8_NEXT(p, i, n, cp);
  return i < n;
}

std::string reorder_text_per_line(std::string_view text, std::span<const std::size_t> piece_ends,
                                  std::span<const ByteRange> kept) {
  // The multi-code-point pieces, as byte ranges of the text.
  std::vector<ByteRange> units;
  std::size_t begin = 0;
  for (const std::size_t end : piece_ends) {
    if (end <= begin || end > text.size()) {
      begin = std::max(begin, std::min(end, text.size()));
      continue;
    }
    if (is_multi_code_point(text.substr(begin, end - begin))) units.emplace_back(begin, end);
    begin = end;
  }
  if ((units.empty() && kept.empty()) || !any_code_point(text, needs_bidi)) return reorder_text_per_line(text);
  std::string out;
  out.reserve(text.size());
  BidiWork work;
  std::vector<ByteRange> line_units;
  std::vector<ByteRange> line_kept;
  std::size_t pos = 0;
  std::size_t u = 0;
  std::size_t k = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    line_units.clear();
    while (u < units.size() && units[u].first < end) {
      // A piece holding a line feed is cut there: each line is reordered by itself.
      const std::size_t b = std::max(units[u].first, pos);
      const std::size_t e = std::min(units[u].second, end);
      if (e > b + 1) line_units.emplace_back(b - pos, e - pos);
      if (units[u].second > end) break;
      ++u;
    }
    line_kept.clear();
    while (k < kept.size() && kept[k].first < end) {
      const std::size_t b = std::max(kept[k].first, pos);
      const std::size_t e = std::min(kept[k].second, end);
      if (e > b) line_kept.emplace_back(b - pos, e - pos);
      if (kept[k].second > end) break;
      ++k;
    }
    if (!line.empty()) {
      if (!any_code_point(line, needs_bidi)) {
        out.append(line);
      } else if (line_units.empty() && line_kept.empty()) {
        reorder_single_line(out, line, work);
      } else {
        reorder_single_line_units(out, line, line_units, line_kept, work);
      }
    }
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

std::string reorder_text_per_line(std::string_view text) {
  if (!any_code_point(text, needs_bidi)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  BidiWork work;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    if (!line.empty()) {
      if (any_code_point(line, needs_bidi)) {
        reorder_single_line(out, line, work);
      } else {
        out.append(line);
      }
    }
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

std::string normalize_presentation_forms_for_output(std::string_view text) {
  if (!any_code_point(text, is_presentation_form)) return std::string(text);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
  if (U_FAILURE(err) || nfkc == nullptr) return std::string(text);
  ++g_icu_calls;
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  nfkc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, err);
  if (U_FAILURE(err)) return std::string(text);
  return out;
}

std::string reorder_text_for_output(std::string_view text) {
  std::string reordered = reorder_text_per_line(text);
  if (!any_code_point(reordered, is_presentation_form)) return reordered;
  return normalize_presentation_forms_for_output(reordered);
}

std::string reorder_text_for_output(std::string_view text, std::span<const std::size_t> piece_ends,
                                    std::span<const ByteRange> kept) {
  std::string reordered = reorder_text_per_line(text, piece_ends, kept);
  if (!any_code_point(reordered, is_presentation_form)) return reordered;
  return normalize_presentation_forms_for_output(reordered);
}

bool needs_bidi_reordering(std::string_view text) noexcept { return any_code_point(text, needs_bidi); }

DrawnAt drawn_at(double x0, double x1, bool upright, double a) noexcept {
  const double x = (x0 + x1) / 2;
  if (!upright || !(a != 0) || !std::isfinite(a) || !std::isfinite(x)) return {};
  return {x, static_cast<std::int8_t>(a > 0 ? 1 : -1)};
}

namespace {

// Votes on the direction one right-to-left run was drawn in.
struct RunVotes {
  std::size_t begin = 0;  // where the run starts in its line
  bool open = false;
  std::size_t against = 0;  // steps against the glyphs' own x direction
  std::size_t with = 0;
  const DrawnAt* prev = nullptr;  // the run's last base character of odd level

  void step(const DrawnAt& d) noexcept {
    if (d.dir == 0) return;
    if (prev != nullptr && prev->dir == d.dir && d.x != prev->x) ++((d.x - prev->x) * d.dir < 0 ? against : with);
    prev = &d;
  }
};

// Appends to `out` the runs of one line (no "\n", starting at byte `pos` of
// the whole text) drawn leftwards; `piece_of` gives the piece holding a
// byte offset of the whole text.
template <class PieceOf>
void line_runs_drawn_leftwards(std::vector<ByteRange>& out, std::string_view line, std::size_t pos,
                               std::span<const DrawnAt> drawn, PieceOf&& piece_of, BidiWork& w) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(line.data());
  const auto n = static_cast<std::int32_t>(line.size());
  // Per code point: its byte offset in the line, its first UTF-16 unit and
  // whether it is a nonspacing mark.
  struct CodePoint {
    std::int32_t at;
    std::int32_t unit;
    bool mark;
  };
  std::vector<CodePoint> cps;
  cps.reserve(line.size());
  w.in.clear();
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 cp;
    U8_NEXT(p, i, n, cp);
    if (cp < 0) cp = 0xFFFD;
    cps.push_back({at, static_cast<std::int32_t>(w.in.size()), u_charDirection(cp) == U_DIR_NON_SPACING_MARK});
    if (U_IS_BMP(cp)) {
      w.in.push_back(static_cast<UChar>(cp));
    } else {
      w.in.push_back(U16_LEAD(cp));
      w.in.push_back(U16_TRAIL(cp));
    }
  }
  const std::int32_t count = set_paragraphs(w, static_cast<std::int32_t>(w.in.size()));
  std::size_t c = 0;  // next code point
  for (std::int32_t k = 0; k < count; ++k) {
    std::int32_t start = 0;
    std::int32_t limit = 0;
    UErrorCode err = U_ZERO_ERROR;
    ubidi_getParagraphByIndex(w.para.get(), k, &start, &limit, nullptr, &err);
    if (U_SUCCESS(err)) ubidi_setLine(w.para.get(), start, limit, w.line.get(), &err);
    // The levels the reordering uses: those of the paragraph as one line.
    const UBiDiLevel* levels = U_SUCCESS(err) ? ubidi_getLevels(w.line.get(), &err) : nullptr;
    if (U_FAILURE(err) || levels == nullptr) return;
    RunVotes run;
    const auto close = [&](std::size_t at) {
      if (run.open && run.against > run.with) out.emplace_back(pos + run.begin, pos + at);
      run = RunVotes{};
    };
    for (; c < cps.size() && cps[c].unit < limit; ++c) {
      const CodePoint& cp = cps[c];
      const UBiDiLevel level = levels[cp.unit - start];
      if (level == 0) {
        close(static_cast<std::size_t>(cp.at));
        continue;
      }
      if (!run.open) {
        run.open = true;
        run.begin = static_cast<std::size_t>(cp.at);
      }
      if ((level & 1) != 0 && !cp.mark) run.step(drawn[piece_of(pos + static_cast<std::size_t>(cp.at))]);
    }
    close(c < cps.size() ? static_cast<std::size_t>(cps[c].at) : line.size());
  }
}

}  // namespace

std::vector<ByteRange> runs_drawn_leftwards(std::string_view text, std::span<const std::size_t> piece_ends,
                                            std::span<const DrawnAt> drawn) {
  std::vector<ByteRange> out;
  if (drawn.size() != piece_ends.size()) return out;
  // A step against the direction needs two pieces that take part, one
  // after the other, of which the second goes against the first's
  // direction or turns it: without such a pair (every line of a page drawn
  // left to right) there is nothing to judge and ICU is not asked.
  const DrawnAt* last = nullptr;
  bool turns = false;
  for (const DrawnAt& d : drawn) {
    if (d.dir == 0) continue;
    if (last != nullptr && (last->dir != d.dir || (d.x - last->x) * d.dir < 0)) {
      turns = true;
      break;
    }
    last = &d;
  }
  if (!turns || !any_code_point(text, needs_bidi)) return out;
  // Pieces are met in ascending byte order: the index walks forward only.
  std::size_t piece = 0;
  const auto piece_of = [&](std::size_t at) {
    while (piece < piece_ends.size() && piece_ends[piece] <= at) ++piece;
    return std::min(piece, piece_ends.size() - 1);
  };
  BidiWork work;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && any_code_point(line, needs_bidi)) {
      line_runs_drawn_leftwards(out, line, pos, drawn, piece_of, work);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

bool needs_output_reordering(std::string_view text) noexcept {
  return any_code_point(text, [](UChar32 cp) { return needs_bidi(cp) || is_presentation_form(cp); });
}

namespace text_order_detail {

std::uint64_t icu_calls() noexcept { return g_icu_calls; }

}  // namespace text_order_detail

}  // namespace marlven
