#include "font/unicode_map.hpp"

#include <algorithm>

#include "font/encoding.hpp"
#include "parser/char_classes.hpp"
#include "parser/lexer.hpp"

namespace marlven {

namespace {

constexpr std::string_view kNbsp = "\xC2\xA0";

// Appends UTF-16BE text: a high surrogate followed by a low one gives the
// supplementary character; a lone surrogate unit and an odd last byte are
// dropped.
void append_utf16be(std::string& out, const std::uint8_t* p, std::size_t n) {
  const std::size_t units = n / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = (std::uint32_t(p[2 * i]) << 8) | p[2 * i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const std::uint32_t lo = (std::uint32_t(p[2 * i + 2]) << 8) | p[2 * i + 3];
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    if (fontutil::is_surrogate(u)) continue;
    append_utf8(out, u);
  }
}

std::string char_text(std::uint32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

std::string_view strip_brackets(std::string_view piece) {
  while (!piece.empty() && piece.front() == '<') piece.remove_prefix(1);
  while (!piece.empty() && piece.back() == '>') piece.remove_suffix(1);
  return piece;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void UnicodeMap::add_cid2unichr(std::uint32_t cid, std::string text) {
  if (text == kNbsp) {
    auto existing = explicit_text(cid);
    if (existing && *existing == " ") return;
  }
  if (!char_ranges_.empty()) char_ranges_.erase(cid, cid);
  cid2unichr_[cid] = std::move(text);
}

void UnicodeMap::add_cid2unichr_bytes(std::uint32_t cid, ByteView utf16be) {
  std::string text;
  append_utf16be(text, utf16be.data(), utf16be.size());
  if (!char_ranges_.empty()) char_ranges_.erase(cid, cid);
  cid2unichr_[cid] = std::move(text);
}

void UnicodeMap::add_bf_range(ByteView unicode_bytes, std::uint32_t cid_start, std::uint32_t cid_end) {
  ranges_.push_back(BfRange{cid_start, cid_end, Bytes(unicode_bytes.begin(), unicode_bytes.end())});
  if (indexed_) {
    indexed_ = false;
    range_index_.clear();
  }
}

void UnicodeMap::add_cid_char_range(std::uint32_t low, std::uint32_t high, std::uint32_t number) {
  if (high < low) return;
  const std::uint64_t first_value = number;
  const std::uint64_t last_value = first_value + (high - low);
  static constexpr std::pair<std::uint64_t, std::uint64_t> kScalarRuns[] = {{0, 0xD7FF}, {0xE000, 0x10FFFF}};
  for (auto [a, b] : kScalarRuns) {
    const std::uint64_t lo = std::max(first_value, a);
    const std::uint64_t hi = std::min(last_value, b);
    if (lo > hi) continue;
    const auto cid_lo = static_cast<std::uint32_t>(low + (lo - first_value));
    const auto cid_hi = static_cast<std::uint32_t>(low + (hi - first_value));
    const CharRun run{low, number};
    if (lo <= 0xA0 && 0xA0 <= hi) {
      // A no-break space does not replace a single space.
      const auto cid_nb = static_cast<std::uint32_t>(low + (0xA0 - first_value));
      auto existing = explicit_text(cid_nb);
      if (existing && *existing == " ") {
        if (cid_nb > cid_lo) char_ranges_.paint(cid_lo, cid_nb - 1, run);
        if (cid_nb < cid_hi) char_ranges_.paint(cid_nb + 1, cid_hi, run);
        continue;
      }
    }
    char_ranges_.paint(cid_lo, cid_hi, run);
  }
}

std::optional<std::string> UnicodeMap::explicit_text(std::uint32_t cid) const {
  if (!char_ranges_.empty()) {
    if (auto* seg = char_ranges_.find(cid)) {
      const CharRun& run = seg->second.value;
      return char_text(run.number + (cid - run.low));
    }
  }
  auto it = cid2unichr_.find(cid);
  if (it != cid2unichr_.end()) return it->second;
  return std::nullopt;
}

std::string UnicodeMap::range_text(const BfRange& r, std::uint32_t cid) const {
  const Bytes& b = r.unicode_bytes;
  const std::size_t tail_len = std::min<std::size_t>(4, b.size());
  const std::size_t head_len = b.size() - tail_len;
  std::uint32_t tail = 0;
  for (std::size_t i = head_len; i < b.size(); ++i) tail = (tail << 8) | b[i];
  tail += cid - r.cid_start;
  std::uint8_t buf[4];
  for (std::size_t i = 0; i < tail_len; ++i) buf[tail_len - 1 - i] = static_cast<std::uint8_t>(tail >> (8 * i));
  Bytes joined;
  joined.reserve(b.size());
  joined.insert(joined.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(head_len));
  joined.insert(joined.end(), buf, buf + tail_len);
  std::string out;
  append_utf16be(out, joined.data(), joined.size());
  return out;
}

std::optional<std::string> UnicodeMap::get_unichr(std::uint32_t cid) const {
  if (auto text = explicit_text(cid)) return text;
  if (ranges_.empty()) return std::nullopt;
  if (indexed_) {
    if (auto* seg = range_index_.find(cid)) return range_text(ranges_[seg->second.value], cid);
    return std::nullopt;
  }
  for (const BfRange& r : ranges_) {
    if (r.cid_start <= cid && cid <= r.cid_end) return range_text(r, cid);
  }
  return std::nullopt;
}

void UnicodeMap::build_index() {
  range_index_.clear();
  // Painting from the last range to the first leaves the first range that
  // holds a CID as its owner.
  for (std::size_t i = ranges_.size(); i-- > 0;) {
    range_index_.paint(ranges_[i].cid_start, ranges_[i].cid_end, static_cast<std::uint32_t>(i));
  }
  indexed_ = true;
}

std::optional<std::string> IdentityUnicodeMap::get_unichr(std::uint32_t cid) const {
  if (!fontutil::is_scalar(cid)) return std::nullopt;
  return char_text(cid);
}

std::optional<std::string> DynUnicodeMap::get_unichr(std::uint32_t cid) const {
  if (auto* m = std::get_if<std::shared_ptr<const UnicodeMap>>(&v_)) return (*m)->get_unichr(cid);
  return std::get<IdentityUnicodeMap>(v_).get_unichr(cid);
}

std::optional<std::uint32_t> parse_hex_value(std::string_view piece) {
  std::string_view s = strip_brackets(piece);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = (v << 4) | static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<Bytes> parse_hex_bytes(std::string_view piece) {
  std::string_view s = strip_brackets(piece);
  if (s.size() % 2 != 0) return std::nullopt;
  Bytes out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = hex_digit(s[i]);
    const int lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

namespace {

// One operand of a mapping block, as the tokenizer gave it.
struct Operand {
  enum class Kind : std::uint8_t { Hex, Int, ArrayStart, ArrayEnd, Other };
  Kind kind = Kind::Other;
  std::string_view hex;  // Hex: the string as written, brackets included
  std::int64_t number = 0;
};

// The text of a hexadecimal string as written, without the white space the
// tokenizer allows inside it, so that parse_hex_value and parse_hex_bytes
// read it (odd digit counts and all) as they read a piece of a line.
std::string_view compact_hex(std::string_view raw, std::string& scratch) {
  const auto white = [](char c) { return chars::is_white(static_cast<std::uint8_t>(c)); };
  if (std::none_of(raw.begin(), raw.end(), white)) return raw;
  scratch.clear();
  for (char c : raw) {
    if (!white(c)) scratch.push_back(c);
  }
  return scratch;
}

std::optional<std::uint32_t> operand_u32(const Operand& op) {
  if (op.kind != Operand::Kind::Int || op.number < 0 || op.number > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(op.number);
}

// The entries of a ToUnicode CMap, gathered by kind in the order they are
// written and applied kind by kind afterwards.
struct Gathered {
  struct Char {
    std::uint32_t code;
    Bytes dst;
  };
  // A bfrange entry: either one explicit code (array form) or a range.
  struct RangeItem {
    std::uint32_t low;
    std::uint32_t high;
    Bytes dst;
    bool is_range;
  };
  struct CidRange {
    std::uint32_t low;
    std::uint32_t high;
    std::uint32_t number;
  };
  std::vector<Char> bfchar;
  std::vector<RangeItem> bfrange;
  std::vector<CidRange> cidchar;  // low == high
  std::vector<CidRange> cidrange;
};

enum class Block : std::uint8_t { None, BfChar, BfRange, CidChar, CidRange };

// Reads the operands of one finished block into `out`. Entries that do not
// have their expected shape are skipped one operand at a time, so one bad
// entry does not cost the rest of the block.
void gather_block(Block block, const std::vector<Operand>& ops, Gathered& out) {
  using K = Operand::Kind;
  std::string scratch;
  auto hex_value = [&](const Operand& op) { return parse_hex_value(compact_hex(op.hex, scratch)); };
  auto hex_bytes = [&](const Operand& op) { return parse_hex_bytes(compact_hex(op.hex, scratch)); };
  const std::size_t n = ops.size();
  std::size_t i = 0;
  while (i < n) {
    switch (block) {
      case Block::BfChar:
        // <src> <dst>; a destination of another kind (a glyph name) skips the entry.
        if (ops[i].kind != K::Hex || i + 1 >= n) {
          ++i;
          break;
        }
        if (ops[i + 1].kind == K::Hex) {
          auto src = hex_value(ops[i]);
          auto dst = hex_bytes(ops[i + 1]);
          if (src && dst) out.bfchar.push_back({*src, std::move(*dst)});
        }
        i += 2;
        break;
      case Block::BfRange: {
        // <low> <high> <dst>, or <low> <high> [<dst> ...].
        if (i + 2 >= n || ops[i].kind != K::Hex || ops[i + 1].kind != K::Hex) {
          ++i;
          break;
        }
        auto low = hex_value(ops[i]);
        auto high = hex_value(ops[i + 1]);
        if (ops[i + 2].kind == K::Hex) {
          if (low && high) {
            if (auto dst = hex_bytes(ops[i + 2])) out.bfrange.push_back({*low, *high, std::move(*dst), true});
          }
          i += 3;
        } else if (ops[i + 2].kind == K::ArrayStart) {
          // One code per string of the array, whether it reads or not.
          std::size_t j = i + 3;
          std::uint64_t code = low.value_or(0);
          for (; j < n && ops[j].kind != K::ArrayEnd; ++j) {
            if (ops[j].kind != K::Hex) continue;
            if (low && high && code <= *high) {
              if (auto dst = hex_bytes(ops[j])) {
                const auto c = static_cast<std::uint32_t>(code);
                out.bfrange.push_back({c, c, std::move(*dst), false});
              }
            }
            ++code;
          }
          i = j < n ? j + 1 : n;
        } else {
          ++i;
        }
        break;
      }
      case Block::CidChar:
        // <code> number
        if (i + 1 < n && ops[i].kind == K::Hex && ops[i + 1].kind == K::Int) {
          auto code = hex_value(ops[i]);
          auto number = operand_u32(ops[i + 1]);
          if (code && number) out.cidchar.push_back({*code, *code, *number});
          i += 2;
        } else {
          ++i;
        }
        break;
      case Block::CidRange:
        // <low> <high> number
        if (i + 2 < n && ops[i].kind == K::Hex && ops[i + 1].kind == K::Hex && ops[i + 2].kind == K::Int) {
          auto low = hex_value(ops[i]);
          auto high = hex_value(ops[i + 1]);
          auto number = operand_u32(ops[i + 2]);
          if (low && high && number) out.cidrange.push_back({*low, *high, *number});
          i += 3;
        } else {
          ++i;
        }
        break;
      case Block::None:
        return;
    }
  }
}

Block block_opened_by(KeywordKind k) {
  switch (k) {
    case KeywordKind::BeginBfChar:
      return Block::BfChar;
    case KeywordKind::BeginBfRange:
      return Block::BfRange;
    case KeywordKind::BeginCidChar:
      return Block::CidChar;
    case KeywordKind::BeginCidRange:
      return Block::CidRange;
    default:
      return Block::None;
  }
}

Block block_closed_by(KeywordKind k) {
  switch (k) {
    case KeywordKind::EndBfChar:
      return Block::BfChar;
    case KeywordKind::EndBfRange:
      return Block::BfRange;
    case KeywordKind::EndCidChar:
      return Block::CidChar;
    case KeywordKind::EndCidRange:
      return Block::CidRange;
    default:
      return Block::None;
  }
}

// A block left open (its end keyword missing) keeps its entries when it maps
// single codes, and loses them when it maps ranges: a truncated range list
// is more likely to be damaged than a list of single codes.
bool keeps_unfinished(Block b) { return b == Block::BfChar || b == Block::CidChar; }

}  // namespace

UnicodeMap parse_tounicode_cmap(ByteView data) {
  Gathered gathered;
  Block open = Block::None;
  std::vector<Operand> ops;
  auto finish = [&](bool complete) {
    if (open != Block::None && (complete || keeps_unfinished(open))) gather_block(open, ops, gathered);
    open = Block::None;
    ops.clear();
  };

  PSBaseParser lexer(data);
  const std::string_view text = as_chars(data);
  while (true) {
    const std::size_t before = lexer.tell();
    auto t = lexer.next_token();
    if (!t) {
      if (lexer.tell() <= before) break;  // no progress: nothing more to read
      continue;
    }
    if (!*t) break;
    const PositionedToken& pt = **t;
    if (const Keyword* kw = pt.token.if_keyword()) {
      const KeywordKind k = kw->kind();
      if (const Block b = block_opened_by(k); b != Block::None) {
        finish(false);
        open = b;
        continue;
      }
      if (const Block b = block_closed_by(k); b != Block::None) {
        if (b == open) finish(true);
        continue;
      }
      if (open == Block::None) continue;
      Operand op;
      op.kind = k == KeywordKind::ArrayStart ? Operand::Kind::ArrayStart
                : k == KeywordKind::ArrayEnd ? Operand::Kind::ArrayEnd
                                             : Operand::Kind::Other;
      ops.push_back(op);
      continue;
    }
    if (open == Block::None) continue;
    Operand op;
    if (const std::int64_t* i = pt.token.if_int()) {
      op.kind = Operand::Kind::Int;
      op.number = *i;
    } else if (pt.token.if_string() && pt.pos < text.size() && text[pt.pos] == '<') {
      op.kind = Operand::Kind::Hex;
      op.hex = text.substr(pt.pos, lexer.tell() - pt.pos);
    }
    ops.push_back(op);
  }
  finish(false);

  // Applied kind by kind, each kind's entries replacing those of the kinds
  // before it: cidrange over cidchar over bfrange arrays over bfchar;
  // bfranges fill only codes without an explicit entry.
  UnicodeMap map;
  for (const auto& e : gathered.bfchar) map.add_cid2unichr_bytes(e.code, e.dst);
  for (const auto& e : gathered.bfrange) {
    if (e.is_range) {
      map.add_bf_range(e.dst, e.low, e.high);
    } else {
      map.add_cid2unichr_bytes(e.low, e.dst);
    }
  }
  for (const auto& e : gathered.cidchar) {
    if (fontutil::is_scalar(e.number)) map.add_cid2unichr(e.low, char_text(e.number));
  }
  for (const auto& e : gathered.cidrange) map.add_cid_char_range(e.low, e.high, e.number);
  map.build_index();
  return map;
}

UnicodeMap create_jis_unicode_map() {
  UnicodeMap map;
  for (std::uint32_t cell = 0x21; cell <= 0x73; ++cell) map.add_cid2unichr(0x2400 + cell, char_text(0x3020 + cell));
  for (std::uint32_t cell = 0x21; cell <= 0x76; ++cell) map.add_cid2unichr(0x2500 + cell, char_text(0x3080 + cell));
  static constexpr std::uint32_t kRow16[] = {0x4E9C, 0x5516, 0x5A03, 0x963F, 0x54C0, 0x611B, 0x6328};
  for (std::uint32_t i = 0; i < 7; ++i) map.add_cid2unichr(0x3021 + i, char_text(kRow16[i]));
  return map;
}

}  // namespace marlven
