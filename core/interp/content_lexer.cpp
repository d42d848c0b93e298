#include "interp/content_lexer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "interp/content_lexer_internal.hpp"
#include "model/limits.hpp"
#include "utils/text.hpp"

namespace marlven {

using namespace content_bytes;

bool is_content_whitespace(std::uint8_t c) noexcept { return white(c); }
bool is_keyword_end(std::uint8_t c) noexcept { return word_end(c); }

std::optional<std::uint8_t> hex_value(std::uint8_t c) noexcept {
  if (chars::kHexDigit[c] < 0) return std::nullopt;
  return static_cast<std::uint8_t>(chars::kHexDigit[c]);
}

PSToken token_from_bytes(ByteView bytes) {
  const KeywordKind k = keyword_kind_from_bytes(bytes);
  if (k == KeywordKind::True) return PSToken(true);
  if (k == KeywordKind::False) return PSToken(false);
  if (k == KeywordKind::Unknown) return PSToken(Keyword::unknown(Bytes(bytes.begin(), bytes.end())));
  return PSToken(k);
}

std::string content_name_text(ByteView bytes) {
  std::string_view chars = as_chars(bytes);
  if (is_valid_utf8(chars)) return std::string(chars);
  // Each maximal prefix of a valid sequence that cannot be completed
  // becomes one U+FFFD, the usual lossy decoding.
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t c = bytes[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t k = 1;
    if (len != 0) {
      while (k < len && i + k < n) {
        const std::uint8_t b = bytes[i + k];
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
        ++k;
      }
    }
    if (len != 0 && k == len) {
      out.append(chars.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += k;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Spare token buffers

// The spares of this thread's content parsers.
struct TokenBuffers::Spares {
  std::vector<Bytes> bytes;
  std::vector<PSArray> arrays;
};

namespace {
thread_local TokenBuffers::Spares t_spares;
}  // namespace

TokenBuffers::TokenBuffers() noexcept : spares_(&t_spares) {}

Bytes TokenBuffers::take_bytes() noexcept {
  std::vector<Bytes>& spare = spares_->bytes;
  if (spare.empty()) {
    // Room for a typical shown string up front: a buffer that starts
    // smaller grows (a copy each time) the first times it is reused.
    Bytes b;
    try {
      b.reserve(kContentFreshStringBytes);
    } catch (const std::bad_alloc&) {}
    return b;
  }
  Bytes b = std::move(spare.back());
  spare.pop_back();
  return b;
}

PSArray TokenBuffers::take_array() {
  std::vector<PSArray>& spare = spares_->arrays;
  if (spare.empty()) {
    // Room for a typical TJ array or small dictionary up front, instead of
    // growing through 1, 2, 4 items.
    PSArray a;
    a.reserve(8);
    return a;
  }
  PSArray a = std::move(spare.back());
  spare.pop_back();
  return a;
}

namespace {

// Room for `n` spares up front, so that keeping one never reallocates (and
// never throws); false when even that fails, and the buffer is just freed.
template <class V>
bool spare_room(V& v, std::size_t n) noexcept {
  if (v.capacity() >= n) return true;
  try {
    v.reserve(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

void TokenBuffers::give(Bytes&& bytes) noexcept {
  if (bytes.capacity() == 0 || bytes.capacity() > kContentSpareStringBytes) return;
  std::vector<Bytes>& spare = spares_->bytes;
  if (spare.size() >= kContentSpareStrings || !spare_room(spare, kContentSpareStrings)) return;
  bytes.clear();
  spare.push_back(std::move(bytes));
}

void TokenBuffers::give(PSArray&& items) noexcept {
  for (PSToken& t : items) {
    if (Bytes* b = std::get_if<Bytes>(&t.variant())) give(std::move(*b));
  }
  items.clear();
  if (items.capacity() == 0 || items.capacity() > kContentSpareArrayItems) return;
  std::vector<PSArray>& spare = spares_->arrays;
  if (spare.size() >= kContentSpareArrays || !spare_room(spare, kContentSpareArrays)) return;
  spare.push_back(std::move(items));
}

void TokenBuffers::reclaim_payload(PSToken& token) noexcept {
  if (Bytes* b = std::get_if<Bytes>(&token.variant())) {
    give(std::move(*b));
  } else if (PSArray* a = std::get_if<PSArray>(&token.variant())) {
    give(std::move(*a));
  }
}

// ---------------------------------------------------------------------------
// Cursor

SegmentedCursor::SegmentedCursor(std::vector<SharedBytes> segments) {
  segments_.reserve(segments.size());
  offsets_.reserve(segments.size());
  for (auto& s : segments) {
    if (s.empty()) continue;
    offsets_.push_back(total_len_);
    const std::size_t room = static_cast<std::size_t>(-1) - total_len_;
    total_len_ += std::min(room, s.size());
    segments_.push_back(std::move(s));
  }
  enter(0);
}

void SegmentedCursor::enter(std::size_t index) noexcept {
  seg_index_ = index;
  seg_pos_ = 0;
  if (index < segments_.size()) {
    seg_data_ = segments_[index].data();
    seg_size_ = segments_[index].size();
    seg_offset_ = offsets_[index];
  } else {
    seg_data_ = nullptr;
    seg_size_ = 0;
    seg_offset_ = total_len_;
  }
}

std::size_t SegmentedCursor::segment_of(std::size_t pos) const noexcept {
  auto it = std::upper_bound(offsets_.begin(), offsets_.end(), pos);
  return static_cast<std::size_t>(it - offsets_.begin()) - 1;
}

void SegmentedCursor::set_pos(std::size_t pos) noexcept {
  if (pos >= total_len_) {
    enter(segments_.size());
    return;
  }
  // Moving within the current segment needs no search.
  if (seg_index_ < segments_.size() && pos >= seg_offset_ && pos - seg_offset_ < seg_size_) {
    seg_pos_ = pos - seg_offset_;
    return;
  }
  enter(segment_of(pos));
  seg_pos_ = pos - seg_offset_;
}

std::optional<std::uint8_t> SegmentedCursor::peek_at(std::size_t k) const noexcept {
  std::size_t i = seg_index_;
  std::size_t p = seg_pos_ + k;
  while (i < segments_.size()) {
    if (p < segments_[i].size()) return segments_[i].data()[p];
    p -= segments_[i].size();
    ++i;
  }
  return std::nullopt;
}

void SegmentedCursor::advance_across(std::size_t n) noexcept {
  while (n > 0 && seg_index_ < segments_.size()) {
    const std::size_t rest = segments_[seg_index_].size() - seg_pos_;
    if (n < rest) {
      seg_pos_ += n;
      return;
    }
    n -= rest;
    enter(seg_index_ + 1);
  }
}

bool SegmentedCursor::match_bytes(ByteView pattern) const noexcept {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    auto c = peek_at(i);
    if (!c || *c != pattern[i]) return false;
  }
  return true;
}

std::uint8_t SegmentedCursor::byte_at(std::size_t pos) const noexcept {
  const std::size_t i = segment_of(pos);
  return segments_[i].data()[pos - offsets_[i]];
}

SharedBytes SegmentedCursor::range(std::size_t begin, std::size_t end) const {
  end = std::min(end, total_len_);
  if (begin >= end) return {};
  const std::size_t first = segment_of(begin);
  const std::size_t last = segment_of(end - 1);
  if (first == last) return segments_[first].slice(begin - offsets_[first], end - begin);
  Bytes out;
  out.reserve(end - begin);
  for (std::size_t i = first; i <= last; ++i) {
    const std::size_t from = i == first ? begin - offsets_[i] : 0;
    const std::size_t to = i == last ? end - offsets_[i] : segments_[i].size();
    out.insert(out.end(), segments_[i].data() + from, segments_[i].data() + to);
  }
  return SharedBytes::from_vector(std::move(out));
}

// ---------------------------------------------------------------------------
// Whitespace and comments

bool SegmentedContentLexer::skip_whitespace() {
  while (true) {
    ByteView s = cursor_.current_slice();
    if (s.empty()) return false;
    std::size_t i = 0;
    while (i < s.size() && white(s[i])) ++i;
    if (i == s.size()) {
      consume(i);  // the whole rest of the segment; scan the next one
      continue;
    }
    if (s[i] == '%') {
      consume(i + 1);
      skip_comment();
      continue;
    }
    consume(i);
    return true;
  }
}

// A comment ends at the first CR or LF, whichever comes first: one pass up to
// it, so every byte examined is a byte consumed (and counted). Searching for
// each of the two bytes apart would read the rest of the stream for the one
// that a file's line ends never use, once per comment.
void SegmentedContentLexer::skip_comment() {
  while (true) {
    ByteView s = cursor_.current_slice();
    if (s.empty()) return;
    std::size_t i = 0;
    while (i < s.size() && s[i] != '\r' && s[i] != '\n') ++i;
    if (i < s.size()) {
      consume(i + 1);
      return;
    }
    consume(s.size());
  }
}

// ---------------------------------------------------------------------------
// Tokens

TokenResult SegmentedContentLexer::next_token() {
  if (!skip_whitespace()) return TokenResult{std::in_place, std::nullopt};
  const std::size_t pos = cursor_.tell();
  token_start_ = pos;
  ByteView s = cursor_.current_slice();
  const std::uint8_t c = s[0];
  auto token = [pos](auto&&... payload) {
    return TokenResult{std::in_place, std::in_place, pos, std::forward<decltype(payload)>(payload)...};
  };
  auto next_byte = [&]() -> std::optional<std::uint8_t> {
    if (s.size() > 1) return s[1];
    return cursor_.peek_at(1);
  };
  auto single = [&](KeywordKind k) {
    consume(1);
    return token(k);
  };
  switch (c) {
    case '/':
      return token(std::in_place_type<PSLiteral>, parse_literal());
    case '(': {
      auto r = parse_string();
      if (!r) return fail(std::move(r.error()));
      return token(std::move(*r));
    }
    case '<': {
      if (next_byte() == std::uint8_t{'<'}) {
        consume(2);
        return token(KeywordKind::DictStart);
      }
      auto r = parse_hex_string();
      if (!r) return fail(std::move(r.error()));
      return token(std::move(*r));
    }
    case '>':
      if (next_byte() == std::uint8_t{'>'}) {
        consume(2);
        return token(KeywordKind::DictEnd);
      }
      consume(1);
      return token(Keyword::unknown(Bytes{'>'}));
    case '[':
      return single(KeywordKind::ArrayStart);
    case ']':
      return single(KeywordKind::ArrayEnd);
    case '{':
      return single(KeywordKind::BraceOpen);
    case '}':
      return single(KeywordKind::BraceClose);
    case '+':
    case '-': {
      auto n = next_byte();
      if (n && (digit(*n) || *n == '.')) return parse_number(pos);
      return token(parse_keyword());
    }
    case '.': {
      auto n = next_byte();
      if (n && digit(*n)) return parse_number(pos);
      return token(parse_keyword());
    }
    default:
      if (digit(c)) return parse_number(pos);
      return token(parse_keyword());
  }
}

std::string SegmentedContentLexer::parse_literal() {
  consume(1);  // the slash
  ByteView s = cursor_.current_slice();
  // Fast path: a plain ASCII name ending inside its segment.
  std::size_t i = 0;
  while (i < s.size() && !word_end(s[i]) && s[i] != '#' && s[i] < 0x80) ++i;
  if (i < s.size() && word_end(s[i])) {
    std::string out(as_chars(s.first(i)));
    consume(i);
    return out;
  }
  Bytes raw(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i));
  consume(i);
  while (auto c = cursor_.peek()) {
    if (word_end(*c)) break;
    if (*c == '#') {
      auto h = cursor_.peek_at(1);
      auto l = cursor_.peek_at(2);
      if (h && l && chars::kHexDigit[*h] >= 0 && chars::kHexDigit[*l] >= 0) {
        raw.push_back(static_cast<std::uint8_t>(chars::kHexDigit[*h] << 4 | chars::kHexDigit[*l]));
        consume(3);
      } else {
        consume(1);  // a '#' without two hex digits is dropped
      }
      continue;
    }
    raw.push_back(*c);
    consume(1);
  }
  return content_name_text(raw);
}

bool SegmentedContentLexer::known_unclosed(std::size_t pos) const noexcept {
  return unclosed_from_ && pos >= *unclosed_from_ && std::binary_search(unclosed_.begin(), unclosed_.end(), pos);
}

Result<Bytes> SegmentedContentLexer::parse_string() {
  const std::size_t start = cursor_.tell();
  if (remember_unclosed_ && known_unclosed(start)) {
    cursor_.set_pos(cursor_.total_len());
    return fail(PdfError::unexpected_eof());
  }
  consume(1);  // the '('
  Bytes out;
  std::size_t depth = 1;
  auto eof = [&]() -> Result<Bytes> {
    if (remember_unclosed_ && !(unclosed_from_ && start >= *unclosed_from_)) scan_unclosed_strings(start);
    return fail(PdfError::unexpected_eof());
  };
  while (true) {
    ByteView s = cursor_.current_slice();
    if (s.empty()) return eof();
    const std::size_t run = find_class(s, 0, chars::kStringSpecial);
    out.insert(out.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(run));
    consume(run);
    if (run == s.size()) continue;
    const std::uint8_t c = s[run];
    consume(1);
    if (c == '(') {
      ++depth;
      out.push_back(c);
      continue;
    }
    if (c == ')') {
      if (--depth == 0) return out;
      out.push_back(c);
      continue;
    }
    // A backslash escape.
    auto e = cursor_.peek();
    if (!e) return eof();
    consume(1);
    switch (*e) {
      case '\n':
        break;
      case '\r':
        if (cursor_.peek() == std::uint8_t{'\n'}) consume(1);
        break;
      default:
        if (octal(*e)) {
          unsigned v = *e - '0';
          for (int k = 0; k < 2; ++k) {
            auto d = cursor_.peek();
            if (!d || !octal(*d)) break;
            v = v * 8 + (*d - '0');
            consume(1);
          }
          out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        } else {
          out.push_back(chars::escaped_byte(*e));
        }
        break;
    }
  }
}

void SegmentedContentLexer::scan_unclosed_strings(std::size_t start) {
  // One pass over the rest of the input with the string reader's escape
  // rules, from inside the unclosed string at `start`. A string opening at
  // a later '(' (plain or escaped) reads the same escapes from the byte
  // after it on, so it closes where the running depth first falls below
  // the depth just after that '('. Pending openings form a stack whose
  // depths never decrease upwards; a fall pops the ones it closes, and what
  // is left at the end never closes.
  struct Open {
    std::size_t pos;
    std::size_t depth;
  };
  std::vector<Open> stack{{start, 1}};
  enum class State : std::uint8_t { Normal, Escape, Octal1, Octal2, AfterCr } state = State::Normal;
  std::size_t depth = 1;
  const auto& segs = cursor_.segments();
  std::size_t base = 0;
  for (const auto& seg : segs) {
    const std::uint8_t* p = seg.data();
    const std::size_t from = start >= base ? start - base + 1 : 0;
    for (std::size_t i = from; i < seg.size(); ++i) {
      const std::size_t x = base + i;
      const std::uint8_t c = p[i];
      if (state == State::Escape) {
        if (c == '(') {
          stack.push_back({x, depth});
          state = State::Normal;
        } else if (octal(c)) {
          state = State::Octal1;
        } else {
          state = c == '\r' ? State::AfterCr : State::Normal;
        }
        continue;
      }
      if (state == State::Octal1 || state == State::Octal2) {
        const bool more = octal(c);
        state = more && state == State::Octal1 ? State::Octal2 : State::Normal;
        if (more) continue;
      } else if (state == State::AfterCr) {
        state = State::Normal;
        if (c == '\n') continue;
      }
      if (c == '\\') {
        state = State::Escape;
      } else if (c == '(') {
        ++depth;
        stack.push_back({x, depth});
      } else if (c == ')') {
        --depth;
        while (!stack.empty() && stack.back().depth > depth) stack.pop_back();
      }
    }
    base += seg.size();
  }
  bytes_read_ += base > start ? base - start : 0;
  unclosed_.clear();
  unclosed_.reserve(stack.size());
  for (const auto& o : stack) unclosed_.push_back(o.pos);
  unclosed_from_ = start;
}

Result<Bytes> SegmentedContentLexer::parse_hex_string() {
  const std::size_t start = cursor_.tell();
  if (remember_unclosed_ && unclosed_hex_ == start) {
    cursor_.set_pos(cursor_.total_len());
    return fail(PdfError::unexpected_eof());
  }
  consume(1);  // the '<'
  Bytes out;
  int high = -1;
  while (true) {
    ByteView s = cursor_.current_slice();
    if (s.empty()) {
      unclosed_hex_ = start;
      return fail(PdfError::unexpected_eof());
    }
    std::size_t i = 0;
    for (; i < s.size(); ++i) {
      const std::uint8_t c = s[i];
      const int v = chars::kHexDigit[c];
      if (v >= 0) {
        if (high < 0) {
          high = v;
        } else {
          out.push_back(static_cast<std::uint8_t>(high << 4 | v));
          high = -1;
        }
      } else if (!white(c)) {
        break;
      }
    }
    consume(i);
    if (i == s.size()) continue;
    if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
    if (s[i] == '>') consume(1);
    return out;
  }
}

TokenResult SegmentedContentLexer::parse_number(std::size_t pos) {
  // The number's bytes: [sign] digits [. digits]. They are read straight
  // from the segment unless the number runs on into the next one.
  ByteView s = cursor_.current_slice();
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  const std::size_t body = i;
  auto scan = [](ByteView t, std::size_t j, bool& seen_point) {
    while (j < t.size()) {
      if (digit(t[j])) {
        ++j;
      } else if (t[j] == '.' && !seen_point) {
        seen_point = true;
        ++j;
      } else {
        break;
      }
    }
    return j;
  };
  bool point = false;
  i = scan(s, i, point);
  Bytes joined;
  ByteView text;
  if (i < s.size() || cursor_.segment_index() + 1 >= cursor_.segment_count()) {
    text = s.subspan(body, i - body);
    consume(i);
  } else {
    // Runs to the end of this segment: gather it with what follows.
    joined.assign(s.begin() + static_cast<std::ptrdiff_t>(body), s.end());
    consume(s.size());
    while (true) {
      ByteView t = cursor_.current_slice();
      if (t.empty()) break;
      const std::size_t j = scan(t, 0, point);
      joined.insert(joined.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(j));
      consume(j);
      if (j < t.size()) break;
    }
    text = joined;
  }
  const bool has_digit = std::any_of(text.begin(), text.end(), [](std::uint8_t c) { return digit(c); });
  if (!has_digit) return fail(PdfError::token(pos, "invalid number"));
  if (point) {
    const double v = decimal_text_value(text);
    return TokenResult{std::in_place, std::in_place, pos, negative ? -v : v};
  }
  if (auto v = fitting_int(text, negative)) return TokenResult{std::in_place, std::in_place, pos, *v};
  const double v = decimal_text_value(text);  // beyond 64 bits: a real
  return TokenResult{std::in_place, std::in_place, pos, negative ? -v : v};
}

namespace {

// The longest spelling of a known word: a longer word is not one.
constexpr std::size_t kLongestKeyword = [] {
  std::size_t n = 0;
#define MARLVEN_KEYWORD_LENGTH(kind, spelling) n = std::max(n, std::string_view(spelling).size());
  MARLVEN_KEYWORDS(MARLVEN_KEYWORD_LENGTH)
#undef MARLVEN_KEYWORD_LENGTH
  return n;
}();

}  // namespace

bool SegmentedContentLexer::joins_known_word(ByteView tail) const {
  // `tail` ends the current segment; the bytes of the word that the next
  // segments carry on with come after it, at most up to the longest word.
  if (tail.size() >= kLongestKeyword) return false;
  std::array<std::uint8_t, kLongestKeyword + 1> joined{};
  std::size_t n = tail.size();
  std::copy(tail.begin(), tail.end(), joined.begin());
  const auto& segs = cursor_.segments();
  for (std::size_t i = cursor_.segment_index() + 1; i < segs.size() && n <= kLongestKeyword; ++i) {
    const ByteView seg = segs[i].span();
    const std::size_t j = find_class(seg, 0, chars::kDelim);
    const std::size_t take = std::min(j, kLongestKeyword + 1 - n);
    std::copy_n(seg.begin(), take, joined.begin() + static_cast<std::ptrdiff_t>(n));
    n += take;
    if (j < seg.size()) break;
  }
  if (n == tail.size() || n > kLongestKeyword) return false;
  const ByteView word(joined.data(), n);
  return keyword_kind_from_bytes(word) != KeywordKind::Unknown;
}

PSToken SegmentedContentLexer::parse_keyword() {
  ByteView s = cursor_.current_slice();
  const std::size_t len = find_class(s, 0, chars::kDelim);
  if (len < s.size()) {
    PSToken t = token_from_bytes(s.first(len));
    consume(len);
    return t;
  }
  // The word reaches the end of its segment. Streams are often split right
  // after an operator, with nothing before the next one ("... Tj" then
  // "BT ..."; "Q" then "1 0 0 1 0 0 cm"): a known word ends at the boundary
  // unless it runs on into a known word ("d" then "0" is d0, "B" then "T"
  // is BT). Words that are unknown alone run on ("T" then "f" is Tf).
  if (cursor_.segment_index() + 1 < cursor_.segment_count()) {
    PSToken t = token_from_bytes(s);
    const Keyword* kw = t.if_keyword();
    if ((!kw || !kw->is_unknown()) && !joins_known_word(s)) {
      consume(s.size());
      return t;
    }
  }
  Bytes word(s.begin(), s.end());
  consume(s.size());
  while (true) {
    ByteView t = cursor_.current_slice();
    if (t.empty()) break;
    const std::size_t j = find_class(t, 0, chars::kDelim);
    word.insert(word.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(j));
    consume(j);
    if (j < t.size()) break;
  }
  return token_from_bytes(word);
}

std::size_t SegmentedContentLexer::next_restart(std::size_t from) const noexcept {
  // Only whitespace and whole comments lie between `from` and the failing
  // token, and a comment is never read again from inside its text: every
  // offset up to the failing token's first byte comes back to it.
  return std::max(from, token_start_) + 1;
}

// ---------------------------------------------------------------------------
// Inline images

SharedBytes SegmentedContentLexer::read_inline_data(ByteView marker, InlineDataStart start) {
  if (start == InlineDataStart::SkipAllWhitespace) {
    while (auto c = cursor_.peek()) {
      if (!white(*c)) break;
      consume(1);
    }
  } else if (auto c = cursor_.peek(); c && white(*c)) {
    consume(1);
  }
  const std::size_t begin = cursor_.tell();
  const std::size_t total = cursor_.total_len();
  std::size_t end = total;
  // Look for the marker's first byte a slice at a time, then check the rest.
  while (true) {
    ByteView s = cursor_.current_slice();
    if (s.empty()) break;
    const void* hit = marker.empty() ? nullptr : std::memchr(s.data(), marker[0], s.size());
    if (!hit) {
      consume(s.size());
      continue;
    }
    consume(static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - s.data()));
    if (cursor_.match_bytes(marker)) {
      auto after = cursor_.peek_at(marker.size());
      if (!after || white(*after)) {
        end = cursor_.tell();
        consume(marker.size());
        if (after) consume(1);
        break;
      }
    }
    consume(1);
  }
  // One end of line before the marker separates it from the data.
  if (end > begin && cursor_.byte_at(end - 1) == '\n') {
    --end;
    if (end > begin && cursor_.byte_at(end - 1) == '\r') --end;
  } else if (end > begin && cursor_.byte_at(end - 1) == '\r') {
    --end;
  }
  return cursor_.range(begin, end);
}

}  // namespace marlven
