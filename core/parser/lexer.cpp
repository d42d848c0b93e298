/*
 * Turns PDF bytes into tokens and groups the tokens into arrays and dictionaries. The tokenizer
 * skips whitespace and comments, picks a reader from the first byte of the token, and each reader
 * leaves the shared position just after what it consumed, which is where the next call resumes.
 * Bare words are resolved to keyword kinds through hash tables built at compile time. The stack
 * parser pulls tokens from the tokenizer, saves its operand stack at each opening bracket and
 * restores it at the matching close, and hands out objects once no bracket is open.
 */
#include "parser/lexer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "parser/char_classes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marlven {

// ---------------------------------------------------------------------------
// Keywords

namespace {

struct KeywordInfo {
  std::string_view spelling;
  std::string_view name;
};

// Row i must describe the kind whose numeric value is i: the table builders cast the row index to
// KeywordKind, and the spelling and name lookups index with the kind. Expanding one macro list for
// both columns keeps each spelling beside its name.
constexpr KeywordInfo kKeywordInfo[] = {
#define MARLVEN_KEYWORD_INFO(kind, spelling) {spelling, #kind},
    MARLVEN_KEYWORDS(MARLVEN_KEYWORD_INFO)
#undef MARLVEN_KEYWORD_INFO
};
static_assert(std::size(kKeywordInfo) == kNamedKeywordCount);
static_assert(kNamedKeywordCount == 160);

// Longer words are refused before hashing. A longer keyword added to the list needs this raised,
// or it would never be found.
constexpr std::size_t kLongestKeyword = 19;  // "begincodespacerange"

// Up to the first eight bytes, little-endian, as one integer.
constexpr std::uint64_t pack_prefix(const char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n && i < 8; ++i) v |= std::uint64_t(std::uint8_t(p[i])) << (8 * i);
  return v;
}

// Open-addressing table of the named kinds, keyed by (length, first eight
// bytes); built at compile time.
struct KeywordSlot {
  // The prefix alone identifies words of up to eight bytes once the length agrees; longer words
  // need their tail compared as well.
  std::uint64_t prefix = 0;
  std::uint8_t length = 0;  // 0 marks an empty slot
  KeywordKind kind = KeywordKind::Unknown;
};

constexpr std::size_t kKeywordTableBits = 9;
// 512 slots for at most 160 words leave empty slots, and the probe loops depend on that: a search
// for an absent word stops only at an empty slot.
constexpr std::size_t kKeywordTableSize = std::size_t{1} << kKeywordTableBits;

constexpr std::size_t keyword_hash(std::uint64_t prefix, std::size_t length) {
  // The length is mixed in so that words sharing their first eight bytes but differing in length
  // tend to start at different slots. The top 9 bits of the product give an index from 0 to 511.
  return static_cast<std::size_t>(((prefix ^ (length * 0x2545F4914F6CDD1Dull)) * 0x9E3779B97F4A7C15ull) >>
                                  (64 - kKeywordTableBits));
}

// The words past kShortestLongKeyword bytes; the shorter ones are in
// keyword_lookup::kShortSlots.
constexpr std::size_t kShortestLongKeyword = 4;

constexpr std::array<KeywordSlot, kKeywordTableSize> build_keyword_table() {
  std::array<KeywordSlot, kKeywordTableSize> t{};
  for (std::size_t i = 0; i < kNamedKeywordCount; ++i) {
    auto s = kKeywordInfo[i].spelling;
    // Skipping the short words here must agree with build_short_table, which takes exactly the
    // words skipped, so each word lands in one table.
    if (s.size() < kShortestLongKeyword) continue;
    const std::uint64_t prefix = pack_prefix(s.data(), s.size());
    std::size_t h = keyword_hash(prefix, s.size());
    while (t[h].length != 0) h = (h + 1) & (kKeywordTableSize - 1);
    // Linear probing has found the first free slot from the hash onwards, wrapping at the end. The
    // lookup walks the same path, so both must use the same hash and step.
    t[h] = {prefix, static_cast<std::uint8_t>(s.size()), static_cast<KeywordKind>(i)};
  }
  return t;
}

constexpr std::array<KeywordSlot, kKeywordTableSize> kKeywordTable = build_keyword_table();

// The first min(n, 8) bytes at `p` packed as pack_prefix does, reading no
// byte outside [p, p + n).
inline std::uint64_t load_prefix(const std::uint8_t* p, std::size_t n) noexcept {
  auto le64 = [](std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
  };
  auto le32 = [](std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
  };
  // The result must equal pack_prefix for the same bytes on either byte order, since the table was
  // built with that function and is searched with this one.
  if (n >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return le64(v);
  }
  if (n >= 4) {
    // Two overlapping four-byte loads cover the word.
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    // For n = 6, `lo` holds bytes 0 to 3 and `hi` bytes 2 to 5, shifted by 16 bits. Bytes 2 and 3
    // land on the same bits twice with equal values, so the OR leaves them unchanged.
    return std::uint64_t{le32(lo)} | (std::uint64_t{le32(hi)} << (8 * (n - 4)));
  }
  // Covers one to three bytes without a branch: n = 1 reads p[0] three times, n = 2 reads p[0],
  // p[1], p[1], and n = 3 reads each byte once. It needs n > 0, because p[0] is read
  // unconditionally.
  return std::uint64_t{p[0]} | (std::uint64_t{p[n / 2]} << (8 * (n / 2))) | (std::uint64_t{p[n - 1]} << (8 * (n - 1)));
}

using keyword_lookup::kShortSlotCount;
using keyword_lookup::ShortSlot;

// The short words' table, and the most probes a short word takes in it.
struct ShortTable {
  std::array<ShortSlot, kShortSlotCount> slots{};
  std::size_t most_probes = 0;
};

// Fills the table for words under four bytes, whose packed key stands for the whole word, so no
// later text comparison is needed. A key of 0 marks a free slot. The longest probe sequence is
// recorded so that the build can bound it.
constexpr ShortTable build_short_table() {
  ShortTable t;
  for (std::size_t i = 0; i < kNamedKeywordCount; ++i) {
    auto s = kKeywordInfo[i].spelling;
    if (s.size() >= kShortestLongKeyword) continue;
    std::uint8_t bytes[3] = {};
    for (std::size_t k = 0; k < s.size(); ++k) bytes[k] = static_cast<std::uint8_t>(s[k]);
    const std::uint32_t key = keyword_lookup::short_key(bytes, s.size());
    std::size_t h = keyword_lookup::short_slot(key);
    std::size_t probes = 1;
    // Counts the home slot as the first probe, so a word placed without a collision scores 1.
    for (; t.slots[h].key != 0; h = (h + 1) & (kShortSlotCount - 1)) ++probes;
    t.slots[h] = {key, static_cast<KeywordKind>(i)};
    t.most_probes = std::max(t.most_probes, probes);
  }
  return t;
}

constexpr ShortTable kShortTable = build_short_table();
// Every short word therefore sits in its home slot or the one after it. Adding a keyword can break
// this, and the build then stops here.
static_assert(kShortTable.most_probes <= 2, "pick another kShortMultiplier");

// With a repeated spelling, the later row would sit behind the earlier one on the same probe path
// and its kind could never be returned.
constexpr bool spellings_are_unique() {
  for (std::size_t i = 0; i < kNamedKeywordCount; ++i)
    for (std::size_t j = i + 1; j < kNamedKeywordCount; ++j)
      if (kKeywordInfo[i].spelling == kKeywordInfo[j].spelling) return false;
  return true;
}
static_assert(spellings_are_unique());

}  // namespace

namespace keyword_lookup {

constexpr std::array<ShortSlot, kShortSlotCount> kShortSlots = kShortTable.slots;

KeywordKind long_keyword_kind(ByteView bytes) noexcept {
  const std::size_t n = bytes.size();
  // The lower bound also protects load_prefix, which must not be given zero bytes.
  if (n < kShortestLongKeyword || n > kLongestKeyword) return KeywordKind::Unknown;
  const std::uint64_t prefix = load_prefix(bytes.data(), n);
  for (std::size_t h = keyword_hash(prefix, n);; h = (h + 1) & (kKeywordTableSize - 1)) {
    const KeywordSlot& slot = kKeywordTable[h];
    // Insertion never leaves a gap on a word's probe path, so an empty slot proves the word is
    // absent.
    if (slot.length == 0) return KeywordKind::Unknown;
    if (slot.length != n || slot.prefix != prefix) continue;
    // Length and prefix together cover every byte of a word this short, so the match is already
    // complete.
    if (n <= 8) return slot.kind;
    auto s = kKeywordInfo[static_cast<std::size_t>(slot.kind)].spelling;
    // Words such as "begincodespacerange" match on eight bytes first, and the remaining eleven
    // decide. On a mismatch the loop goes on probing, since another word with the same length and
    // prefix may follow.
    if (std::memcmp(s.data() + 8, bytes.data() + 8, n - 8) == 0) return slot.kind;
  }
}

}  // namespace keyword_lookup

std::string_view keyword_spelling(KeywordKind kind) noexcept {
  auto i = static_cast<std::size_t>(kind);
  // Unknown lies outside the named range, so it gives an empty spelling instead of indexing past
  // the table.
  return i < kNamedKeywordCount ? kKeywordInfo[i].spelling : std::string_view{};
}

std::string_view keyword_kind_name(KeywordKind kind) noexcept {
  auto i = static_cast<std::size_t>(kind);
  return i < kNamedKeywordCount ? kKeywordInfo[i].name : std::string_view{"Unknown"};
}

// A named keyword is stored as its kind alone; only an unrecognised word takes a copy of its
// bytes, which frees it from the input buffer.
Keyword Keyword::from_bytes(ByteView bytes) {
  KeywordKind k = keyword_kind_from_bytes(bytes);
  if (k != KeywordKind::Unknown) return Keyword(k);
  return unknown(Bytes(bytes.begin(), bytes.end()));
}

ByteView Keyword::as_bytes() const noexcept {
  // This view points into the keyword's own storage, so it must not outlive the object. The view
  // of a named keyword refers to the static table instead.
  if (kind_ == KeywordKind::Unknown) return ByteView(unknown_);
  return marlven::as_bytes(keyword_spelling(kind_));
}

// ---------------------------------------------------------------------------
// Names and dictionaries

std::string name_from_bytes(ByteView bytes) {
  // Each byte from 0x80 up is read as the code point of the same value and needs two UTF-8 bytes,
  // so counting them first gives the exact output size.
  std::size_t high = 0;
  for (auto b : bytes) high += b >> 7;
  std::string out;
  out.resize(bytes.size() + high);
  if (high == 0) {
    if (!bytes.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
  }
  std::size_t j = 0;
  for (auto b : bytes) {
    if (b < 0x80) {
      out[j++] = static_cast<char>(b);
    } else {
      // The byte E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
      out[j++] = static_cast<char>(0xC0 | (b >> 6));
      out[j++] = static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

PSDict PSDict::from_entries(std::vector<Entry> entries) {
  PSDict out;
  // Stability matters: it keeps equal keys in input order, which is what lets the last definition
  // win below. The sorted order is also what get() relies on.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
  // Equal keys are adjacent in input order: keep the last of each run.
  out.entries_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // For the entries A=1, A=2, B=3 the first A is skipped because its neighbour has the same key,
    // leaving A=2 and B=3.
    if (i + 1 < entries.size() && entries[i + 1].first == entries[i].first) continue;
    out.entries_.push_back(std::move(entries[i]));
  }
  return out;
}

const PSToken* PSDict::get(std::string_view key) const {
  // Binary search, valid only because from_entries sorted the entries by the same byte order and
  // left no duplicates.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return std::string_view(e.first) < k; });
  if (it != entries_.end() && it->first == key) return &it->second;
  return nullptr;
}

bool operator==(const PSDict& a, const PSDict& b) { return a.entries_ == b.entries_; }

// ---------------------------------------------------------------------------
// Byte classes

namespace {

using chars::is_delim;
using chars::is_digit;
using chars::is_white;

// Fraction digits the 64-bit accumulator takes safely.
constexpr std::size_t kMaxFastFractionDigits = 18;

// The offset of the first '(', ')' or backslash at or after `i` (or `n`).
inline std::size_t skip_string_run(const std::uint8_t* p, std::size_t i, std::size_t n) {
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('(');
  const __m128i close = _mm_set1_epi8(')');
  const __m128i escape = _mm_set1_epi8('\\');
  // The subtraction is unsigned, so callers must pass i <= n. Full blocks only are loaded here,
  // and the scalar loop takes the last 15 bytes or fewer.
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)), _mm_cmpeq_epi8(v, escape));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    // Bit k of the mask stands for byte k of the block, so the lowest set bit is the first special
    // byte.
    if (mask != 0) return i + static_cast<std::size_t>(std::countr_zero(mask));
    i += 16;
  }
#endif
  while (i < n && !(chars::kClass[p[i]] & chars::kStringSpecial)) ++i;
  return i;
}

#if defined(__SSE2__)
// Decodes 16 hexadecimal digits at `p` into 8 bytes at `out` when all 16
// are hex digits; returns false (writing nothing) otherwise.
inline bool decode_hex_block(const std::uint8_t* p, std::uint8_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Signed compares are fine: every byte of interest is below 0x80, and
  // bytes from 0x80 up compare as negative, failing every range.
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  // Setting bit 0x20 folds 'A' to 'F' onto 'a' to 'f', so one range test serves both cases. Digits
  // are tested on the unfolded bytes.
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i alpha =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(digit, alpha)) != 0xFFFF) return false;
  const __m128i dval = _mm_and_si128(digit, _mm_sub_epi8(v, _mm_set1_epi8('0')));
  // Subtracting 'a' - 10 maps 'a' to 10 and 'f' to 15. The mask clears the lanes that are digits,
  // so the OR below merges two disjoint sets.
  const __m128i aval = _mm_and_si128(alpha, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10)));
  const __m128i nib = _mm_or_si128(dval, aval);
  // Each 16-bit lane holds (high nibble, low nibble) as (low byte, high byte).
  const __m128i hi = _mm_slli_epi16(_mm_and_si128(nib, _mm_set1_epi16(0x00FF)), 4);
  const __m128i lo = _mm_srli_epi16(nib, 8);
  // For the text "4F" the lane gives hi = 0x40 and lo = 0x0F, together 0x4F. Every lane is at most
  // 0xFF, so the saturating pack narrows it without changing the value.
  const __m128i packed = _mm_packus_epi16(_mm_or_si128(hi, lo), _mm_setzero_si128());
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  return true;
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// Decimal numbers

namespace {

// Digits, a period and digits (`int_digits` digits before the period)
// converted correctly rounded: the road of numbers too long for the 64-bit
// accumulators.
double long_decimal_value(ByteView text, std::size_t int_digits) noexcept {
  const char* b = reinterpret_cast<const char*>(text.data());
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(b, b + text.size(), v, std::chars_format::fixed);
  (void)ptr;
  // On this error from_chars leaves `v` unmodified, so the result has to be chosen here between
  // overflow and underflow.
  if (ec == std::errc::result_out_of_range) {
    // Without an exponent only a huge integer part can overflow; anything
    // else out of range is too small to represent.
    bool nonzero = false;
    for (std::size_t k = 0; k < int_digits; ++k) nonzero |= text[k] != '0';
    return nonzero ? std::numeric_limits<double>::infinity() : 0.0;
  }
  if (ec != std::errc{}) return 0.0;  // not reached: the text is digits around one period
  return v;
}

}  // namespace

double decimal_text_value(ByteView text) noexcept {
  const std::size_t n = text.size();
  std::size_t i = 0;
  std::uint64_t ip = 0;
  bool overflow = false;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  while (i < n && is_digit(text[i])) {
    const std::uint64_t d = text[i++] - '0';
    // Tests ip * 10 + d > kMax without computing it. With ip = 922337203685477580, a next digit of
    // 7 still fits and 8 does not. Once set, the flag stays set, but the digits are still consumed
    // so that their count is right.
    if (overflow || ip > (kMax - d) / 10) {
      overflow = true;
    } else {
      ip = ip * 10 + d;
    }
  }
  const std::size_t int_digits = i;
  if (i < n && text[i] == '.') ++i;
  const std::size_t frac_start = i;
  std::uint64_t fp = 0;
  while (i < n && i - frac_start < kMaxFastFractionDigits && is_digit(text[i])) fp = fp * 10 + (text[i++] - '0');
  const std::size_t frac_digits = i - frac_start;
  // Reaching the end means that the whole fraction fitted the accumulator: "1.25" arrives as ip =
  // 1, fp = 25 and two fraction digits. A 19th fraction digit stops the loop early and sends the
  // text down the long path.
  if (!overflow && i == n) return short_decimal_value(ip, fp, frac_digits);
  return long_decimal_value(text, int_digits);
}

// ---------------------------------------------------------------------------
// Hexadecimal strings

namespace {

// Decodes the hexadecimal string opened at `pos` into `out`; returns the
// offset after it, or 0 when the input ends first (an offset after a
// string is never 0).
std::size_t decode_hex_into(ByteView data, std::size_t pos, Bytes& out_bytes) {
  const std::uint8_t* p = data.data();
  const std::size_t n = data.size();
  if (pos >= n) return 0;
  std::size_t i = pos + 1;  // past the '<'
  std::uint8_t high = 0;
  // A digit waiting for its partner is kept across whitespace, so "4 F" still makes the single
  // byte 4F.
  bool have_high = false;
  while (i < n) {
#if defined(__SSE2__)
    // Blocks may start only on a byte boundary. With a high digit pending, pairing sixteen fresh
    // digits would shift every byte by half.
    if (!have_high) {
      // Long runs of digits without whitespace decode sixteen at a time.
      while (n - i >= 16) {
        std::uint8_t block[8];
        // Nothing of the failed block was consumed; the byte-wise code below handles its next
        // byte, and the block path is tried again when no digit is pending.
        if (!decode_hex_block(p + i, block)) break;
        out_bytes.insert(out_bytes.end(), block, block + 8);
        i += 16;
      }
      if (i >= n) break;
    }
#endif
    const std::uint8_t c = p[i];
    const int v = chars::kHexDigit[c];
    if (v >= 0) {
      if (have_high) {
        out_bytes.push_back(static_cast<std::uint8_t>(high << 4 | v));
        have_high = false;
      } else {
        high = static_cast<std::uint8_t>(v);
        have_high = true;
      }
      ++i;
    } else if (is_white(c)) {
      ++i;
    } else {
      // A last unpaired digit counts as the high half with a zero low half: "<ABC>" gives AB C0.
      if (have_high) out_bytes.push_back(static_cast<std::uint8_t>(high << 4));
      // A byte that is neither a digit, whitespace nor '>' also ends the string, but is left
      // unread so that it starts the next token.
      return c == '>' ? i + 1 : i;
    }
  }
  return 0;
}

}  // namespace

Result<HexString> decode_hex_string(ByteView data, std::size_t pos) {
  HexString out;
  out.end = decode_hex_into(data, pos, out.bytes);
  // Running out of input is the one failure; stray bytes end the string without an error.
  if (out.end == 0) return fail(PdfError::unexpected_eof());
  return out;
}

PSBaseParser::Failure PSBaseParser::read_hex_string(Bytes& bytes) {
  const std::size_t end = decode_hex_into(data_, pos_, bytes);
  if (end == 0) {
    // The string runs to the end of the input: consume it all.
    pos_ = data_.size();
    return Failure::Eof;
  }
  pos_ = end;
  return Failure::None;
}

// ---------------------------------------------------------------------------
// Tokenizer

TokenResult PSBaseParser::next_token() {
  const std::uint8_t* p = data_.data();
  const std::size_t n = data_.size();
  std::size_t i = pos_;
  // Skip whitespace and comments.
  while (i < n) {
    const std::uint8_t c = p[i];
    if (is_white(c)) {
      ++i;
    } else if (c == '%') {
      ++i;
      while (i < n && p[i] != '\r' && p[i] != '\n') ++i;
      // Only one line-end byte is taken here. The LF of a CR LF pair is then skipped as
      // whitespace.
      if (i < n) ++i;
    } else {
      break;
    }
  }
  // An empty optional is the normal end of input, distinct from an error. The position stays put,
  // so calling again gives the same answer.
  if (i >= n) return TokenResult{std::in_place, std::nullopt};
  // The start is recorded before any reader runs, because the readers begin at pos_ and then move
  // it.
  pos_ = token_pos_ = i;
  const std::uint8_t c = p[i];
  const bool has_next = i + 1 < n;
  const std::uint8_t next = has_next ? p[i + 1] : 0;

  // Every token is built straight in the returned object.
  auto token = [i](auto&&... payload) {
    return TokenResult{std::in_place, std::in_place, i, std::forward<decltype(payload)>(payload)...};
  };
  auto error = [&](Failure f) -> TokenResult {
    if (f == Failure::InvalidNumber) return fail(PdfError::token(i, "invalid number"));
    if (f == Failure::InvalidInt) {
      // The offending text runs from the token start to pos_, so read_number must have moved pos_
      // past the digits before it reports this failure.
      return fail(PdfError::token(i, "invalid int: " + std::string(as_chars(data_.subspan(i, pos_ - i)))));
    }
    return fail(PdfError::unexpected_eof());
  };
  auto number = [&]() -> TokenResult {
    Number num;
    if (Failure f = read_number(num); f != Failure::None) return error(f);
    if (num.is_real) return token(num.real_value);
    return token(num.int_value);
  };
  auto keyword = [&]() -> TokenResult {
    // The words true and false come out as boolean tokens, so a consumer testing for keywords does
    // not see them.
    const KeywordKind k = read_keyword();
    switch (k) {
      case KeywordKind::True:
        return token(true);
      case KeywordKind::False:
        return token(false);
      case KeywordKind::Unknown:
        return token(Keyword::unknown(Bytes(p + i, p + pos_)));
      default:
        return token(k);
    }
  };
  auto single = [&](KeywordKind k) -> TokenResult {
    pos_ = i + 1;
    return token(k);
  };

  switch (c) {
    case '(': {
      Bytes bytes;
      if (Failure f = read_literal_string(bytes); f != Failure::None) return error(f);
      return token(std::move(bytes));
    }
    case '+':
    case '-':
      // A sign alone or before other bytes starts a bare word. A sign and a period go to
      // read_number, which accepts "-.5" and refuses "-." when no digit follows.
      if (has_next && (is_digit(next) || next == '.')) return number();
      return keyword();
    case '.':
      if (has_next && is_digit(next)) return number();
      return keyword();
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return number();
    case '/':
      return token(std::in_place_type<PSLiteral>, read_name());
    case '<': {
      // Must be tested before the hex string, which opens with the same byte.
      if (has_next && next == '<') {
        pos_ = i + 2;
        return token(KeywordKind::DictStart);
      }
      Bytes bytes;
      if (Failure f = read_hex_string(bytes); f != Failure::None) return error(f);
      return token(std::move(bytes));
    }
    case '>':
      if (has_next && next == '>') {
        pos_ = i + 2;
        return token(KeywordKind::DictEnd);
      }
      pos_ = i + 1;
      return token(Keyword::unknown(Bytes{'>'}));
    case ')':
      // A stray closing parenthesis begins no token of its own; it is
      // consumed and reported as a bare word, like a lone '>'.
      pos_ = i + 1;
      return token(Keyword::unknown(Bytes{')'}));
    case '[':
      return single(KeywordKind::ArrayStart);
    case ']':
      return single(KeywordKind::ArrayEnd);
    case '{':
      return single(KeywordKind::BraceOpen);
    case '}':
      return single(KeywordKind::BraceClose);
    default:
      // Delimiters are all dealt with above, so the word has at least one byte and the tokenizer
      // always advances.
      return keyword();
  }
}

[[gnu::always_inline]] inline KeywordKind PSBaseParser::read_keyword() {
  const std::uint8_t* p = data_.data();
  const std::size_t n = data_.size();
  const std::size_t start = pos_;
  std::size_t i = start;
  while (i < n && !is_delim(p[i])) ++i;
  pos_ = i;
  return keyword_kind_from_bytes(ByteView(p + start, i - start));
}

std::string PSBaseParser::read_name() {
  const std::uint8_t* p = data_.data();
  const std::size_t n = data_.size();
  std::size_t i = pos_ + 1;  // past the '/'
  const std::size_t start = i;
  bool escaped = false;
  bool high = false;
  while (i < n && !is_delim(p[i])) {
    escaped |= p[i] == '#';
    high |= p[i] >= 0x80;
    ++i;
  }
  pos_ = i;
  // A plain name needs one copy and no conversion. A slash directly followed by a delimiter gives
  // the empty name here.
  if (!escaped && !high) return std::string(reinterpret_cast<const char*>(p + start), i - start);
  Bytes raw;
  raw.reserve(i - start);
  for (std::size_t j = start; j < i; ++j) {
    if (p[j] != '#') {
      raw.push_back(p[j]);
      continue;
    }
    // '#' and two hex digits stand for one byte; a '#' without them is dropped.
    if (j + 2 < i) {
      const int h = chars::kHexDigit[p[j + 1]];
      const int l = chars::kHexDigit[p[j + 2]];
      if (h >= 0 && l >= 0) {
        raw.push_back(static_cast<std::uint8_t>(h << 4 | l));
        // Together with the loop's own step this passes the '#' and both digits: "A#20B" becomes
        // "A B".
        j += 2;
      }
    }
  }
  // Conversion comes after the escapes are resolved, since an escape such as #E9 can itself
  // produce a byte from 0x80 up.
  return name_from_bytes(raw);
}

PSBaseParser::Failure PSBaseParser::read_literal_string(Bytes& out) {
  const std::uint8_t* p = data_.data();
  const std::size_t n = data_.size();
  std::size_t i = pos_ + 1;  // past the '('
  // Counts open parentheses, the outer one included. Balanced inner pairs belong to the text and
  // are copied; only the one that brings this to 0 ends the string and is left out.
  std::size_t depth = 1;
  while (true) {
    // Copy the run of ordinary bytes in one go.
    std::size_t run = skip_string_run(p, i, n);
    out.insert(out.end(), p + i, p + run);
    i = run;
    if (i >= n) {
      pos_ = n;
      return Failure::Eof;
    }
    const std::uint8_t c = p[i++];
    if (c == '(') {
      ++depth;
      out.push_back(c);
    } else if (c == ')') {
      if (--depth == 0) break;
      out.push_back(c);
    } else {  // backslash
      if (i >= n) {
        pos_ = n;
        return Failure::Eof;
      }
      const std::uint8_t e = p[i++];
      switch (e) {
        case '\n':
          // A backslash before a line end joins the lines: neither is copied, and CR LF counts as
          // one line end.
          break;
        case '\r':
          if (i < n && p[i] == '\n') ++i;
          break;
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7': {
          unsigned v = e - '0';
          // At most three octal digits are taken, fewer if another byte comes first: \53 gives 5 *
          // 8 + 3 = 43, a plus sign. \777 gives 511, which the mask reduces to 255.
          for (int k = 0; k < 2 && i < n && p[i] >= '0' && p[i] <= '7'; ++k) v = v * 8 + (p[i++] - '0');
          out.push_back(static_cast<std::uint8_t>(v & 0xFF));
          break;
        }
        default:
          out.push_back(chars::escaped_byte(e));
          break;
      }
    }
  }
  pos_ = i;
  return Failure::None;
}

[[gnu::always_inline]] inline PSBaseParser::Failure PSBaseParser::read_number(Number& out) {
  const std::uint8_t* p = data_.data();
  const std::size_t n = data_.size();
  const std::size_t start = pos_;
  std::size_t i = start;
  bool negative = false;
  // Reads p[i] without a bounds test, so pos_ must be on an existing byte; next_token calls this
  // only from the first byte of a number.
  if (p[i] == '+' || p[i] == '-') {
    negative = p[i] == '-';
    ++i;
  }
  // Integer part. Eighteen digits always fit in 63 bits; beyond that every
  // digit is checked for overflow.
  const std::size_t int_start = i;
  std::uint64_t ip = 0;
  // Splitting the loop keeps the overflow test away from ordinary numbers; only the 19th digit
  // onwards pays for it.
  const std::size_t safe_end = n - i > 18 ? i + 18 : n;
  while (i < safe_end && is_digit(p[i])) ip = ip * 10 + (p[i++] - '0');
  bool overflow = false;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  while (i < n && is_digit(p[i])) {
    const std::uint64_t d = p[i++] - '0';
    if (overflow || ip > (kMax - d) / 10) {
      overflow = true;
    } else {
      ip = ip * 10 + d;
    }
  }
  const std::size_t int_digits = i - int_start;

  if (i >= n || p[i] != '.') {
    pos_ = i;
    if (!overflow) {
      const auto v = static_cast<std::int64_t>(ip);
      out.int_value = negative ? -v : v;
      return Failure::None;
    }
    // Only the most negative integer, written out in full, fits.
    const char* text = reinterpret_cast<const char*>(p + start);
    std::int64_t v = 0;
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
    const char* b = text + (p[start] == '+' ? 1 : 0);
    auto [ptr, ec] = std::from_chars(b, text + (i - start), v);
    if (ec == std::errc{} && ptr == text + (i - start)) {
      out.int_value = v;
      return Failure::None;
    }
    if (long_ints_as_reals_) {
      // Only the digits are passed, and the sign is applied afterwards. Without this option the
      // same text is an InvalidInt failure.
      const double r = long_decimal_value(ByteView(p + int_start, int_digits), int_digits);
      out.is_real = true;
      out.real_value = negative ? -r : r;
      return Failure::None;
    }
    return Failure::InvalidInt;
  }

  ++i;  // the period
  const std::size_t frac_start = i;
  std::uint64_t fp = 0;
  const std::size_t frac_safe_end = n - i > kMaxFastFractionDigits ? i + kMaxFastFractionDigits : n;
  while (i < frac_safe_end && is_digit(p[i])) fp = fp * 10 + (p[i++] - '0');
  // Digits beyond the 18 accumulated are missing from fp, so the value must be worked out from the
  // text. They are still consumed below, or they would be read as a separate number.
  const bool long_fraction = i < n && is_digit(p[i]);
  while (i < n && is_digit(p[i])) ++i;
  const std::size_t frac_digits = i - frac_start;
  pos_ = i;
  if (int_digits == 0 && frac_digits == 0) {
    // A sign directly followed by a period; both are consumed, so reading
    // on continues after them.
    return Failure::InvalidNumber;
  }

  double v;
  if (!overflow && !long_fraction) {
    // "-12.5" arrives here as ip = 12, fp = 5 and one fraction digit; the sign is applied last.
    v = short_decimal_value(ip, fp, frac_digits);
  } else {
    v = long_decimal_value(ByteView(p + int_start, i - int_start), int_digits);
  }
  out.is_real = true;
  out.real_value = negative ? -v : v;
  return Failure::None;
}

// ---------------------------------------------------------------------------
// Stack parser

Result<void> PSStackParser::start_context(std::size_t pos, ContextKind kind) {
  // Checked before anything is changed, so a refused bracket leaves the stack and the open
  // contexts as they were.
  if (context_.size() >= kMaxNestingDepth) return fail(PdfError::token(pos, "nesting too deep"));
  context_.push_back(Context{pos, kind, std::move(stack_)});
  // A moved-from vector has no guaranteed contents, so it is cleared before it collects the
  // operands of the new context.
  stack_.clear();
  return {};
}

void PSStackParser::end_context(ContextKind kind) {
  // A closing bracket that does not match the innermost open one is ignored, and that context
  // stays open.
  if (context_.empty() || context_.back().kind != kind) return;
  Context ctx = std::move(context_.back());
  context_.pop_back();
  std::vector<PositionedToken> items = std::move(stack_);
  // The outer operands come back first, so the finished object is pushed after them in document
  // order.
  stack_ = std::move(ctx.saved);
  if (kind == ContextKind::Dict) {
    std::vector<PSDictEntry> entries;
    entries.reserve(items.size() / 2);
    std::size_t k = 0;
    while (k < items.size()) {
      const PSLiteral* key = items[k].token.if_literal();
      if (!key) {
        ++k;  // not a name: dropped alone, the next token is tried as a key
        continue;
      }
      if (k + 1 >= items.size()) break;  // a last name without a value
      // The value may itself be a name: "/A /B" makes B the value of A. For "1 /A 2 /B" the 1 is
      // dropped, A gets 2, and the last name is left out.
      entries.emplace_back(key->name(), std::move(items[k + 1].token));
      k += 2;
    }
    // The object takes the position of its opening bracket, not of its close. Repeated keys are
    // settled by from_entries.
    stack_.push_back({ctx.pos, PSToken(PSDict::from_entries(std::move(entries)))});
  } else {
    // Procedures in braces end here too and become plain arrays.
    PSArray arr;
    arr.reserve(items.size());
    for (auto& it : items) arr.push_back(std::move(it.token));
    stack_.push_back({ctx.pos, PSToken(std::move(arr))});
  }
}

TokenResult PSStackParser::next_object() {
  while (results_head_ >= results_.size()) {
    results_.clear();
    results_head_ = 0;
    auto next = base_.next_token();
    if (!next) return fail(std::move(next.error()));
    // The input may end with brackets still open; their collected operands are not returned.
    if (!*next) return std::optional<PositionedToken>{};
    PositionedToken& t = **next;
    if (const Keyword* kw = t.token.if_keyword()) {
      Result<void> started;
      switch (kw->kind()) {
        case KeywordKind::ArrayStart:
          started = start_context(t.pos, ContextKind::Array);
          break;
        case KeywordKind::DictStart:
          started = start_context(t.pos, ContextKind::Dict);
          break;
        case KeywordKind::BraceOpen:
          started = start_context(t.pos, ContextKind::Proc);
          break;
        case KeywordKind::ArrayEnd:
          end_context(ContextKind::Array);
          break;
        case KeywordKind::DictEnd:
          end_context(ContextKind::Dict);
          break;
        case KeywordKind::BraceClose:
          end_context(ContextKind::Proc);
          break;
        default:
          break;  // other keywords are not operands
      }
      if (!started) return fail(std::move(started.error()));
    } else {
      push(t.pos, std::move(t.token));
    }
    // Operands are released only outside every bracket, so a caller never receives part of an
    // array or dictionary.
    if (context_.empty() && !stack_.empty()) {
      results_.insert(results_.end(), std::make_move_iterator(stack_.begin()), std::make_move_iterator(stack_.end()));
      stack_.clear();
    }
  }
  // The result is moved out and the head index advanced; the vector is cleared only when all its
  // results have been taken, which avoids shifting the rest on each call.
  return std::optional<PositionedToken>(std::move(results_[results_head_++]));
}

}  // namespace marlven
