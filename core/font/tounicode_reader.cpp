// The reader of ToUnicode CMap streams (parse_tounicode_cmap): a tokenizer
// over the stream's bytes that builds no token object (an entry keeps the
// offsets of its hexadecimal strings until the map is built), a streaming
// reader of block entries that holds at most three operands, and the
// recovery from literal strings that damaged headers leave open.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "font/encoding.hpp"
#include "font/unicode_map.hpp"
#include "parser/char_classes.hpp"

namespace marlven {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_newline(std::uint8_t c) { return c == '\r' || c == '\n'; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

enum class Block : std::uint8_t { None, BfChar, BfRange, CidChar, CidRange };

// The block a bare word opens or closes; Block::None for other words.
struct BlockKeyword {
  Block block = Block::None;
  bool closes = false;
};

BlockKeyword block_keyword(std::string_view word) {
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
  return {};
}

// A line holds a block keyword when one of the eight words stands in it as
// a bare word: after a delimiter or a number, before a delimiter.
bool line_holds_block_keyword(const std::uint8_t* p, std::size_t begin, std::size_t end) {
  for (std::size_t j = begin; j < end; ++j) {
    if (p[j] != 'b' && p[j] != 'e') continue;
    if (j > begin && !chars::is_delim(p[j - 1]) && !is_digit(p[j - 1])) continue;
    std::size_t k = j;
    while (k < end && !chars::is_delim(p[k]) && k - j < 16) ++k;
    if (block_keyword(std::string_view(reinterpret_cast<const char*>(p + j), k - j)).block != Block::None &&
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
  enum class Kind : std::uint8_t { Hex, Int, ArrayStart, ArrayEnd, Other };
  Kind kind = Kind::Other;
  std::size_t at = 0;  // Hex: offset and length of the text
  std::size_t len = 0;
  std::int64_t number = 0;  // Int
};

// The digits of a hexadecimal string's text read as a number: nothing
// without digits or past 32 bits.
std::optional<std::uint32_t> hex_value(const std::uint8_t* p, std::size_t len) {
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
bool hex_bytes_valid(const std::uint8_t* p, std::size_t len) {
  std::size_t digits = 0;
  for (std::size_t i = 0; i < len; ++i) digits += chars::kHexDigit[p[i]] >= 0;
  return digits % 2 == 0;
}

// The digits read as bytes, two each, into `out` (replaced).
void hex_bytes(const std::uint8_t* p, std::size_t len, Bytes& out) {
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

std::optional<std::uint32_t> operand_u32(const Operand& op) {
  if (op.kind != Operand::Kind::Int || op.number < 0 || op.number > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(op.number);
}

// A block left open (its end keyword missing) keeps its entries when it maps
// single codes, and loses them when it maps ranges (bfrange, cidrange): a
// truncated range list is more likely to be damaged than a list of single
// codes.

// Reads the entries of the blocks as their operands arrive, in the order
// written, and builds the map from them at the end. An entry that does not
// have its expected shape is skipped one operand at a time, so one bad
// entry does not cost the rest of the block; at most three operands wait
// for their entry to complete.
//
// The room a map has (limits.max_entries) is counted in distinct codes
// mapped one by one, plus one per range: an entry for a code that already
// has one replaces the earlier entry of its kind where it stands (the map
// built is the same as if both were kept, the later applied last), so a
// stream that maps one code over and over takes one entry of room and of
// memory.
class EntryReader {
 public:
  EntryReader(ByteView data, const ToUnicodeLimits& limits, ToUnicodeReport& report)
      : data_(data), limits_(limits), report_(report) {}

  Block open_block() const noexcept { return open_; }

  // Starts a block; a block still open ends without its end keyword.
  void open(Block b) {
    finish(false);
    open_ = b;
    mark_cidrange_ = cidrange_.size();
  }

  // Ends the open block; `complete` when its end keyword was read.
  void finish(bool complete) {
    if (open_ == Block::None) return;
    while (count_ > 0) step(true);
    in_array_ = false;
    if (open_ == Block::BfRange) {
      if (complete) {
        commit_bfrange_block();
      } else {
        // The block's entries are dropped, and the codes only it mapped
        // give their room back.
        for (std::uint32_t code : block_new_codes_) codes_.erase(code);
        ranges_held_ -= block_ranges_.size();
      }
      block_ranges_.clear();
      block_array_.clear();
      block_array_index_.clear();
      block_new_codes_.clear();
    } else if (open_ == Block::CidRange && !complete) {
      ranges_held_ -= cidrange_.size() - mark_cidrange_;
      cidrange_.resize(mark_cidrange_);
    }
    open_ = Block::None;
  }

  void push(const Operand& op) {
    if (in_array_) {
      array_element(op);
      return;
    }
    window_[count_++] = op;
    while (count_ > 0 && step(false)) {}
  }

  UnicodeMap build() const;

 private:
  static constexpr std::uint32_t kNoEntry = 0xFFFFFFFFu;
  struct CharEntry {
    std::uint32_t code;
    std::uint32_t high;  // bfrange ranges: the last code
    std::size_t at;      // the destination's text
    std::size_t len;
  };
  struct CidEntry {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t number;
    // A cidchar entry whose text replaces the code's text without the
    // exception for a no-break space over a space (see cid_char).
    bool forced = false;
  };
  // Where each code mapped one by one has its entry, per kind.
  struct Slots {
    std::uint32_t bfchar = kNoEntry;
    std::uint32_t bfarray = kNoEntry;
    std::uint32_t cidchar = kNoEntry;
  };

  const std::uint8_t* text(const Operand& op) const { return data_.data() + op.at; }
  std::optional<std::uint32_t> value(const Operand& op) const { return hex_value(text(op), op.len); }
  bool bytes_valid(const Operand& op) const { return hex_bytes_valid(text(op), op.len); }

  bool has_room() const noexcept { return codes_.size() + ranges_held_ < limits_.max_entries; }
  // The slots of a code about to be mapped: its own when it is mapped
  // already, new ones when there is room; null past the bound (the map is
  // cut). `in_block` records a new code as the open block's.
  Slots* admit_code(std::uint32_t code, bool in_block = false) {
    if (auto it = codes_.find(code); it != codes_.end()) return &it->second;
    if (!has_room()) {
      report_.cut = true;
      return nullptr;
    }
    if (in_block) block_new_codes_.push_back(code);
    return &codes_.emplace(code, Slots{}).first->second;
  }
  // Room for one more range; past the bound the map is cut.
  bool admit_range() {
    if (!has_room()) {
      report_.cut = true;
      return false;
    }
    ++ranges_held_;
    return true;
  }

  // Files an entry of one kind for a code: in place of the code's earlier
  // entry of that kind, else as a new one.
  template <class Entry>
  static void file(std::vector<Entry>& entries, std::uint32_t& slot, const Entry& e) {
    if (slot != kNoEntry) {
      entries[slot] = e;
    } else {
      slot = static_cast<std::uint32_t>(entries.size());
      entries.push_back(e);
    }
  }
  void bf_char(std::uint32_t code, const Operand& dst);
  void cid_char(std::uint32_t code, std::uint32_t number);
  void commit_bfrange_block();

  void drop(std::size_t k) {
    for (std::size_t i = k; i < count_; ++i) window_[i - k] = window_[i];
    count_ -= k;
  }

  // Reads or skips the entry at the start of the window; false when it
  // needs operands not read yet (`at_end`: none will come).
  bool step(bool at_end);
  void array_element(const Operand& op);

  ByteView data_;
  const ToUnicodeLimits& limits_;
  ToUnicodeReport& report_;
  Block open_ = Block::None;
  std::array<Operand, 3> window_{};
  std::size_t count_ = 0;
  // A bfrange array being read: the code of its next string.
  bool in_array_ = false;
  bool array_valid_ = false;
  std::uint64_t array_code_ = 0;
  std::uint32_t array_high_ = 0;
  std::size_t mark_cidrange_ = 0;
  // Every code mapped one by one, and the ranges held (bfrange and
  // cidrange, those of the open block included): the room taken.
  std::unordered_map<std::uint32_t, Slots> codes_;
  std::size_t ranges_held_ = 0;
  std::vector<CharEntry> bfchar_;
  std::vector<CharEntry> bfarray_;  // bfrange array strings, one code each
  std::vector<CharEntry> bfranges_;
  std::vector<CidEntry> cidchar_;
  std::vector<CidEntry> cidrange_;
  // The open bfrange block, kept apart until its end keyword: its ranges,
  // its array strings (one per code, the last one written), and the codes
  // it was the first to map.
  std::vector<CharEntry> block_ranges_;
  std::vector<CharEntry> block_array_;
  std::unordered_map<std::uint32_t, std::uint32_t> block_array_index_;
  std::vector<std::uint32_t> block_new_codes_;
};

void EntryReader::bf_char(std::uint32_t code, const Operand& dst) {
  if (Slots* slots = admit_code(code)) file(bfchar_, slots->bfchar, CharEntry{code, code, dst.at, dst.len});
}

// cidchar entries are applied with add_cid2unichr, where U+00A0 does not
// replace a single space. Applying a code's entries n1 then n2 gives n2's
// character, save for n2 = U+00A0: then the code keeps a space n1 gave,
// keeps what n1 = U+00A0 left, and takes U+00A0 over any other n1 whatever
// came before it (a forced entry).
void EntryReader::cid_char(std::uint32_t code, std::uint32_t number) {
  if (!fontutil::is_scalar(number)) return;  // applies nothing
  Slots* slots = admit_code(code);
  if (slots == nullptr) return;
  CidEntry e{code, code, number, false};
  if (slots->cidchar != kNoEntry && number == 0xA0) {
    const CidEntry& earlier = cidchar_[slots->cidchar];
    if (earlier.number == 0x20 || earlier.number == 0xA0) return;
    e.forced = true;
  }
  file(cidchar_, slots->cidchar, e);
}

void EntryReader::commit_bfrange_block() {
  bfranges_.insert(bfranges_.end(), block_ranges_.begin(), block_ranges_.end());
  for (const CharEntry& e : block_array_) file(bfarray_, codes_.at(e.code).bfarray, e);
}

bool EntryReader::step(bool at_end) {
  using K = Operand::Kind;
  const Operand* w = window_.data();
  auto need = [&](std::size_t n) { return count_ >= n; };
  switch (open_) {
    case Block::BfChar:
      // <src> <dst>; a destination of another kind (a glyph name) skips the entry.
      if (w[0].kind != K::Hex) {
        drop(1);
        return true;
      }
      if (!need(2)) {
        if (!at_end) return false;
        drop(1);
        return true;
      }
      if (w[1].kind == K::Hex) {
        auto src = value(w[0]);
        if (src && bytes_valid(w[1]) && *src <= limits_.max_code) bf_char(*src, w[1]);
      }
      drop(2);
      return true;
    case Block::BfRange: {
      // <low> <high> <dst>, or <low> <high> [<dst> ...].
      if (w[0].kind != K::Hex || (need(2) && w[1].kind != K::Hex)) {
        drop(1);
        return true;
      }
      if (!need(3)) {
        if (!at_end) return false;
        drop(1);
        return true;
      }
      auto low = value(w[0]);
      auto high = value(w[1]);
      if (w[2].kind == K::Hex) {
        if (low && high && bytes_valid(w[2]) && *low <= limits_.max_code && admit_range()) {
          block_ranges_.push_back({*low, *high, w[2].at, w[2].len});
        }
        drop(3);
      } else if (w[2].kind == K::ArrayStart) {
        // One code per string of the array, whether it reads or not.
        in_array_ = true;
        array_valid_ = low && high;
        array_code_ = low.value_or(0);
        array_high_ = std::min(high.value_or(0), limits_.max_code);
        drop(3);
      } else {
        drop(1);
      }
      return true;
    }
    case Block::CidChar:
      // <code> number
      if (!need(2)) {
        if (!at_end) return false;
        drop(1);
        return true;
      }
      if (w[0].kind == K::Hex && w[1].kind == K::Int) {
        auto code = value(w[0]);
        auto number = operand_u32(w[1]);
        if (code && number && *code <= limits_.max_code) cid_char(*code, *number);
        drop(2);
      } else {
        drop(1);
      }
      return true;
    case Block::CidRange:
      // <low> <high> number
      if (!need(3)) {
        if (!at_end) return false;
        drop(1);
        return true;
      }
      if (w[0].kind == K::Hex && w[1].kind == K::Hex && w[2].kind == K::Int) {
        auto low = value(w[0]);
        auto high = value(w[1]);
        auto number = operand_u32(w[2]);
        if (low && high && number && *low <= limits_.max_code && admit_range()) {
          cidrange_.push_back({*low, *high, *number});
        }
        drop(3);
      } else {
        drop(1);
      }
      return true;
    case Block::None:
      count_ = 0;
      return false;
  }
  return false;
}

void EntryReader::array_element(const Operand& op) {
  if (op.kind == Operand::Kind::ArrayEnd) {
    in_array_ = false;
    return;
  }
  if (op.kind != Operand::Kind::Hex) return;
  if (array_valid_ && array_code_ <= array_high_ && bytes_valid(op)) {
    const auto code = static_cast<std::uint32_t>(array_code_);
    if (admit_code(code, true) != nullptr) {
      const CharEntry e{code, code, op.at, op.len};
      auto [it, added] = block_array_index_.emplace(code, static_cast<std::uint32_t>(block_array_.size()));
      if (added) {
        block_array_.push_back(e);
      } else {
        block_array_[it->second] = e;
      }
    }
  }
  ++array_code_;
}

UnicodeMap EntryReader::build() const {
  // Applied kind by kind, each kind's entries replacing those of the kinds
  // before it: cidrange over cidchar over bfrange arrays over bfchar;
  // bfranges fill only codes without an explicit entry.
  UnicodeMap map;
  Bytes dst;
  const std::uint8_t* p = data_.data();
  for (const CharEntry& e : bfchar_) {
    hex_bytes(p + e.at, e.len, dst);
    map.add_cid2unichr_bytes(e.code, dst);
  }
  for (const CharEntry& e : bfarray_) {
    hex_bytes(p + e.at, e.len, dst);
    map.add_cid2unichr_bytes(e.code, dst);
  }
  for (const CharEntry& e : bfranges_) {
    hex_bytes(p + e.at, e.len, dst);
    map.add_bf_range(dst, e.code, e.high);
  }
  for (const CidEntry& e : cidchar_) {
    if (e.forced) {
      static constexpr std::uint8_t kNbspUtf16[] = {0x00, 0xA0};
      map.add_cid2unichr_bytes(e.low, kNbspUtf16);
    } else {
      std::string text;
      append_utf8(text, e.number);
      map.add_cid2unichr(e.low, std::move(text));
    }
  }
  for (const CidEntry& e : cidrange_) map.add_cid_char_range(e.low, e.high, e.number);
  map.build_index();
  return map;
}

// The tokenizer. It reads what the general tokenizer reads (white space,
// comments, numbers, names, bare words, hexadecimal and literal strings,
// brackets) but keeps no token: operands of an open block go straight to
// the entry reader, everything else is passed over.
class Tokenizer {
 public:
  Tokenizer(ByteView data, EntryReader& entries, ToUnicodeReport& report)
      : p_(data.data()), n_(data.size()), entries_(entries), report_(report) {}

  void run();

 private:
  void operand(Operand::Kind kind, std::size_t at = 0, std::size_t len = 0, std::int64_t number = 0) {
    if (entries_.open_block() == Block::None) return;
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
  EntryReader& entries_;
  ToUnicodeReport& report_;
  // Keyword lines are searched forward only: every line starting before
  // kw_scanned_ has been searched, and kw_found_ is the first keyword line
  // found at or after the last query's line (kNone: none up to kw_scanned_).
  std::size_t kw_scanned_ = 0;
  std::size_t kw_found_ = kNone;
  // Strings starting before this offset end at the end of their line: one
  // string from an earlier line already ran into the keyword line here.
  std::size_t damaged_until_ = 0;
};

void Tokenizer::run() {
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
      case '/':
        ++i_;
        while (i_ < n_ && !chars::is_delim(p_[i_])) ++i_;
        operand(Operand::Kind::Other);
        break;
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

void Tokenizer::bare_word() {
  const std::size_t start = i_;
  while (i_ < n_ && !chars::is_delim(p_[i_])) ++i_;
  const BlockKeyword k = block_keyword(std::string_view(reinterpret_cast<const char*>(p_ + start), i_ - start));
  if (k.block == Block::None) {
    operand(Operand::Kind::Other);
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
void Tokenizer::number() {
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
void Tokenizer::hex_string() {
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

std::size_t Tokenizer::next_keyword_line(std::size_t pos) {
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
    if (line_holds_block_keyword(p_, line, end)) {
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
void Tokenizer::literal_string() {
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
    report_.string_bytes_scanned += j - start;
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
  report_.string_bytes_scanned += std::min(j, n_) - start;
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

}  // namespace

UnicodeMap parse_tounicode_cmap(ByteView data, const ToUnicodeLimits& limits, ToUnicodeReport* report) {
  ToUnicodeReport local;
  ToUnicodeReport& out = report ? *report : local;
  EntryReader entries(data, limits, out);
  Tokenizer(data, entries, out).run();
  return entries.build();
}

}  // namespace marlven
