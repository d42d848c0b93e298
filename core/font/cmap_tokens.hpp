// The tokenizer shared by the readers of CMap streams (a font's ToUnicode
// CMap, an embedded encoding CMap): it reads the stream's tokens without
// building token objects and hands the operands of each block of entries
// to a reader of that CMap's kind. Internal to core/font.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "model/bytes.hpp"
#include "parser/char_classes.hpp"

namespace marlven::cmap_tokens {

inline constexpr std::size_t kNone = static_cast<std::size_t>(-1);

inline bool is_newline(std::uint8_t c) { return c == '\r' || c == '\n'; }
inline bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The blocks of entries a CMap holds. The last three are read only in a
// CMap that maps codes to CIDs (a font's encoding): a ToUnicode reader
// passes their keywords over as words.
enum class Block : std::uint8_t { None, BfChar, BfRange, CidChar, CidRange, CodespaceRange, NotdefChar, NotdefRange };

// The block a bare word opens or closes; Block::None for other words.
struct BlockKeyword {
  Block block = Block::None;
  bool closes = false;
};

inline BlockKeyword block_keyword(std::string_view word, bool cid_blocks) {
  bool closes = false;
  if (word.starts_with("begin")) {
    word.remove_prefix(5);
  } else if (word.starts_with("end")) {
    word.remove_prefix(3);
    closes = true;
  } else {
    return {};
  }
  if (word == "bfchar") return {Block::BfChar, closes};
  if (word == "bfrange") return {Block::BfRange, closes};
  if (word == "cidchar") return {Block::CidChar, closes};
  if (word == "cidrange") return {Block::CidRange, closes};
  if (cid_blocks) {
    if (word == "codespacerange") return {Block::CodespaceRange, closes};
    if (word == "notdefchar") return {Block::NotdefChar, closes};
    if (word == "notdefrange") return {Block::NotdefRange, closes};
  }
  return {};
}

// A line holds a block keyword when one of the words stands in it as a
// bare word: after a delimiter or a number, before a delimiter.
inline bool line_holds_block_keyword(const std::uint8_t* p, std::size_t begin, std::size_t end, bool cid_blocks) {
  for (std::size_t j = begin; j < end; ++j) {
    if (p[j] != 'b' && p[j] != 'e') continue;
    if (j > begin && !chars::is_delim(p[j - 1]) && !is_digit(p[j - 1])) continue;
    std::size_t k = j;
    while (k < end && !chars::is_delim(p[k]) && k - j < 20) ++k;
    if (block_keyword(std::string_view(reinterpret_cast<const char*>(p + j), k - j), cid_blocks).block != Block::None &&
        (k == end || chars::is_delim(p[k]))) {
      return true;
    }
    j = k;
  }
  return false;
}

// One operand of a mapping block. A hexadecimal string is kept as the
// offsets of its text as written ('<', digits and white space, the '>'
// when present): it holds nothing else, so its value and bytes are read
// from the digits alone.
struct Operand {
  // Name: a name (`at` and `len` give its text after the slash); Word: a
  // bare word other than a block keyword (its text).
  enum class Kind : std::uint8_t { Hex, Int, ArrayStart, ArrayEnd, Name, Word, Other };
  Kind kind = Kind::Other;
  std::size_t at = 0;  // Hex, Name, Word: offset and length of the text
  std::size_t len = 0;
  std::int64_t number = 0;  // Int
};

// The digits of a hexadecimal string's text read as a number: nothing
// without digits or past 32 bits.
inline std::optional<std::uint32_t> hex_value(const std::uint8_t* p, std::size_t len) {
  std::uint64_t v = 0;
  bool any = false;
  for (std::size_t i = 0; i < len; ++i) {
    const int d = chars::kHexDigit[p[i]];
    if (d < 0) continue;
    any = true;
    v = (v << 4) | static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  if (!any) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Whether the digits read as bytes: an even count.
inline bool hex_bytes_valid(const std::uint8_t* p, std::size_t len) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < len; ++i) digits += chars::kHexDigit[p[i]] >= 0;
  return digits % 2 == 0;
}

// The digits read as bytes, two each, into `out` (replaced).
inline void hex_bytes(const std::uint8_t* p, std::size_t len, Bytes& out) {
  out.clear();
  int high = -1;
  for (std::size_t i = 0; i < len; ++i) {
    const int d = chars::kHexDigit[p[i]];
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | d));
      high = -1;
    }
  }
}

inline std::optional<std::uint32_t> operand_u32(const Operand& op) {
  if (op.kind != Operand::Kind::Int || op.number < 0 || op.number > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(op.number);
}

// The tokenizer. It reads what the general tokenizer reads (white space,
// comments, numbers, names, bare words, hexadecimal and literal strings,
// brackets) but keeps no token: operands of an open block go straight to
// the entry reader (`Sink`: open_block, open, finish, push), and every
// other operand to its `outside` (the header's operators).
template <class Sink>
class Tokenizer {
 public:
  // `cid_blocks`: read codespacerange, notdefchar and notdefrange blocks.
  // `scanned` counts the bytes examined for the ends of literal strings.
  Tokenizer(ByteView data, Sink& entries, bool cid_blocks, std::uint64_t& scanned)
      : p_(data.data()), n_(data.size()), entries_(entries), cid_blocks_(cid_blocks), scanned_(scanned) {}

  void run();

 private:
  void operand(Operand::Kind kind, std::size_t at = 0, std::size_t len = 0, std::int64_t number = 0) {
    if (entries_.open_block() == Block::None) {
      entries_.outside(Operand{kind, at, len, number});
      return;
    }
    entries_.push(Operand{kind, at, len, number});
  }
  void bare_word();
  void number();
  void hex_string();
  void literal_string();
  // The start of the first line after `pos`'s own line that holds a block
  // keyword, or kNone.
  std::size_t next_keyword_line(std::size_t pos);

  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  Sink& entries_;
  bool cid_blocks_;
  std::uint64_t& scanned_;
  // Keyword lines are searched forward only: every line starting before
  // kw_scanned_ has been searched, and kw_found_ is the first keyword line
  // found at or after the last query's line (kNone: none up to kw_scanned_).
  std::size_t kw_scanned_ = 0;
  std::size_t kw_found_ = kNone;
  // Strings starting before this offset end at the end of their line: one
  // string from an earlier line already ran into the keyword line here.
  std::size_t damaged_until_ = 0;
};

template <class Sink>
void Tokenizer<Sink>::run() {
  while (true) {
    while (i_ < n_) {
      const std::uint8_t c = p_[i_];
      if (chars::is_white(c)) {
        ++i_;
      } else if (c == '%') {
        ++i_;
        while (i_ < n_ && !is_newline(p_[i_])) ++i_;
        if (i_ < n_) ++i_;
      } else {
        break;
      }
    }
    if (i_ >= n_) break;
    const std::uint8_t c = p_[i_];
    const std::uint8_t next = i_ + 1 < n_ ? p_[i_ + 1] : 0;
    switch (c) {
      case '(':
        literal_string();
        break;
      case '<':
        if (next == '<') {
          i_ += 2;
          operand(Operand::Kind::Other);
        } else {
          hex_string();
        }
        break;
      case '>':
        i_ += next == '>' ? 2 : 1;
        operand(Operand::Kind::Other);
        break;
      case ')':
      case '{':
      case '}':
        ++i_;
        operand(Operand::Kind::Other);
        break;
      case '[':
        ++i_;
        operand(Operand::Kind::ArrayStart);
        break;
      case ']':
        ++i_;
        operand(Operand::Kind::ArrayEnd);
        break;
      case '/': {
        const std::size_t start = ++i_;
        while (i_ < n_ && !chars::is_delim(p_[i_])) ++i_;
        operand(Operand::Kind::Name, start, i_ - start);
        break;
      }
      case '+':
      case '-':
        if (is_digit(next) || next == '.') {
          number();
        } else {
          bare_word();
        }
        break;
      case '.':
        if (is_digit(next)) {
          number();
        } else {
          bare_word();
        }
        break;
      default:
        if (is_digit(c)) {
          number();
        } else {
          bare_word();
        }
        break;
    }
  }
  entries_.finish(false);
}

template <class Sink>
void Tokenizer<Sink>::bare_word() {
  const std::size_t start = i_;
  while (i_ < n_ && !chars::is_delim(p_[i_])) ++i_;
  const BlockKeyword k =
      block_keyword(std::string_view(reinterpret_cast<const char*>(p_ + start), i_ - start), cid_blocks_);
  if (k.block == Block::None) {
    operand(Operand::Kind::Word, start, i_ - start);
  } else if (!k.closes) {
    entries_.open(k.block);
  } else if (k.block == entries_.open_block()) {
    entries_.finish(true);
  }
  // The end keyword of a block not open is passed over.
}

// A number as the general tokenizer reads it: an integer operand, a real
// (of no use in a block), or nothing when it is malformed or an integer
// past 64 bits.
template <class Sink>
void Tokenizer<Sink>::number() {
  const std::size_t start = i_;
  std::size_t j = i_;
  bool negative = false;
  if (p_[j] == '+' || p_[j] == '-') negative = p_[j++] == '-';
  const std::size_t int_start = j;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t v = 0;
  bool overflow = false;
  for (; j < n_ && is_digit(p_[j]); ++j) {
    const std::uint64_t d = p_[j] - '0';
    if (overflow || v > (kMax - d) / 10) {
      overflow = true;
    } else {
      v = v * 10 + d;
    }
  }
  const std::size_t int_digits = j - int_start;
  if (j >= n_ || p_[j] != '.') {
    i_ = j;
    if (!overflow) {
      const auto value = static_cast<std::int64_t>(v);
      operand(Operand::Kind::Int, 0, 0, negative ? -value : value);
      return;
    }
    // Only the most negative integer, written out in full, fits.
    const char* b = reinterpret_cast<const char*>(p_ + start + (p_[start] == '+' ? 1 : 0));
    const char* e = reinterpret_cast<const char*>(p_ + j);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(b, e, value);
    if (ec == std::errc{} && ptr == e) operand(Operand::Kind::Int, 0, 0, value);
    return;
  }
  ++j;  // the period
  const std::size_t frac_start = j;
  while (j < n_ && is_digit(p_[j])) ++j;
  i_ = j;
  if (int_digits == 0 && j == frac_start) return;
  operand(Operand::Kind::Other);
}

// '<', hexadecimal digits and white space, and the '>' when it is what
// stops them; a string the input ends in is dropped.
template <class Sink>
void Tokenizer<Sink>::hex_string() {
  const std::size_t start = i_;
  std::size_t j = i_ + 1;
  while (j < n_ && (chars::kHexDigit[p_[j]] >= 0 || chars::is_white(p_[j]))) ++j;
  if (j >= n_) {
    i_ = n_;
    return;
  }
  if (p_[j] == '>') ++j;
  i_ = j;
  operand(Operand::Kind::Hex, start, j - start);
}

template <class Sink>
std::size_t Tokenizer<Sink>::next_keyword_line(std::size_t pos) {
  if (kw_found_ != kNone && kw_found_ > pos) return kw_found_;
  std::size_t line = kw_scanned_;
  if (line <= pos) {
    line = pos;
    while (line < n_ && !is_newline(p_[line])) ++line;
    ++line;
  }
  while (line < n_) {
    std::size_t end = line;
    while (end < n_ && !is_newline(p_[end])) ++end;
    kw_scanned_ = end + 1;
    if (line_holds_block_keyword(p_, line, end, cid_blocks_)) {
      kw_found_ = line;
      return line;
    }
    line = end + 1;
  }
  kw_scanned_ = n_;
  kw_found_ = kNone;
  return kNone;
}

// A literal string ends at its balancing ')', as the general tokenizer
// reads it, unless it would run on into a later line that holds a block
// keyword: it then ends at the end of its own first line, and so does every
// string starting before that keyword line. The balancing ')' is searched
// for only up to the keyword line, and a string ended at its first line
// leaves the lines it searched to strings that read one line each, so no
// byte is searched by more than two strings.
template <class Sink>
void Tokenizer<Sink>::literal_string() {
  const std::size_t start = i_;
  std::size_t j = start + 1;
  std::size_t depth = 1;
  if (start < damaged_until_) {
    while (j < n_ && !is_newline(p_[j])) {
      const std::uint8_t c = p_[j];
      if (c == '\\') {
        j += j + 1 < n_ && !is_newline(p_[j + 1]) ? 2 : 1;
        continue;
      }
      ++j;
      if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        break;
      }
    }
    scanned_ += j - start;
    i_ = std::min(j, n_);
    operand(Operand::Kind::Other);
    return;
  }
  const std::size_t keyword_line = next_keyword_line(start);
  const std::size_t stop = std::min(keyword_line, n_);
  std::size_t first_newline = kNone;
  bool closed = false;
  while (j < stop) {
    const std::uint8_t c = p_[j];
    if (is_newline(c) && first_newline == kNone) first_newline = j;
    if (c == '\\') {
      if (j + 1 < n_ && is_newline(p_[j + 1]) && first_newline == kNone) first_newline = j + 1;
      j += 2;
      continue;
    }
    ++j;
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      closed = true;
      break;
    }
  }
  scanned_ += std::min(j, n_) - start;
  if (closed) {
    i_ = j;
    operand(Operand::Kind::Other);
  } else if (keyword_line != kNone) {
    // Ran into a keyword line: the string ends with its first line.
    damaged_until_ = keyword_line;
    i_ = first_newline;
    operand(Operand::Kind::Other);
  } else {
    i_ = n_;  // runs to the end of the input: dropped
  }
}

}  // namespace marlven::cmap_tokens
