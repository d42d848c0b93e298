/*
 * Keeps the text of each CID in layers and answers lookups from them in a fixed order: painted
 * character ranges, single entries, the sorted table, and last the bfranges. Adding a single entry
 * erases its CID from the painted ranges, so the newer of the two wins although the ranges are
 * asked first. The bfranges work with or without their index, which build_index creates and
 * add_bf_range discards. Stored texts may contain U+0000, which is removed only on the way out in
 * get_unichr. The hexadecimal parsers and a small built-in JIS map stand beside this.
 */
#include "font/unicode_map.hpp"

#include <algorithm>

#include "font/encoding.hpp"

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
        // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // After a high surrogate without its partner, i has not moved past the next unit, so that unit
    // is still read on its own.
    if (fontutil::is_surrogate(u)) continue;
    append_utf8(out, u);
  }
}

std::string char_text(std::uint32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

// Strips any number of brackets and does not require them to match. The result is a view into the
// caller's characters.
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

// A stored text with its U+0000 dropped; U+0000 alone is no text.
std::optional<std::string> without_nuls(std::optional<std::string> text, bool* nul_only) {
  // A text that was empty from the start is returned as it is, so an entry of no text stays
  // different from no entry.
  if (!text || text->find('\0') == std::string::npos) return text;
  std::erase(*text, '\0');
  if (!text->empty()) return text;
  // The flag is only ever raised, never cleared, so the caller has to set it to false beforehand.
  if (nul_only) *nul_only = true;
  return std::nullopt;
}

}  // namespace

void UnicodeMap::add_cid2unichr(std::uint32_t cid, std::string text) {
  if (text == kNbsp) {
    // The lookup covers painted ranges, single entries and the sorted table, but not the bfranges.
    // It has to run before the erase below, which could remove the very space it looks for.
    auto existing = explicit_text(cid);
    if (existing && *existing == " ") return;
  }
  // Painted ranges are consulted before single entries, so without this erase an older range would
  // hide the new text.
  if (!char_ranges_.empty()) char_ranges_.erase(cid, cid);
  cid2unichr_[cid] = std::move(text);
}

void UnicodeMap::add_cid2unichr_bytes(std::uint32_t cid, ByteView utf16be) {
  std::string text;
  append_utf16be(text, utf16be.data(), utf16be.size());
  // As in add_cid2unichr, but with no exception for U+00A0: whatever the bytes decode to, even an
  // empty text, becomes the entry.
  if (!char_ranges_.empty()) char_ranges_.erase(cid, cid);
  cid2unichr_[cid] = std::move(text);
}

void UnicodeMap::add_bf_range(ByteView unicode_bytes, std::uint32_t cid_start, std::uint32_t cid_end) {
  ranges_.push_back(BfRange{cid_start, cid_end, Bytes(unicode_bytes.begin(), unicode_bytes.end())});
  // An index built earlier does not know the new range, and stored_text treats a miss in the index
  // as final, so the index has to go.
  if (indexed_) {
    indexed_ = false;
    range_index_.clear();
  }
}

void UnicodeMap::add_cid_char_range(std::uint32_t low, std::uint32_t high, std::uint32_t number) {
  if (high < low) return;
  const std::uint64_t first_value = number;
  // Kept in 64 bits because number + (high - low) can pass 32 bits.
  const std::uint64_t last_value = first_value + (high - low);
  // The two runs leave out the surrogates. With low 10, high 14 and number 0xD7FE, only CIDs 10
  // and 11 are painted, for 0xD7FE and 0xD7FF.
  static constexpr std::pair<std::uint64_t, std::uint64_t> kScalarRuns[] = {{0, 0xD7FF}, {0xE000, 0x10FFFF}};
  for (auto [a, b] : kScalarRuns) {
    const std::uint64_t lo = std::max(first_value, a);
    const std::uint64_t hi = std::min(last_value, b);
    if (lo > hi) continue;
    const auto cid_lo = static_cast<std::uint32_t>(low + (lo - first_value));
    const auto cid_hi = static_cast<std::uint32_t>(low + (hi - first_value));
    // Holds the unclipped start of the range, so number + (cid - low) stays right for each piece
    // painted from it.
    const CharRun run{low, number};
    if (lo <= 0xA0 && 0xA0 <= hi) {
      // A no-break space does not replace a single space.
      const auto cid_nb = static_cast<std::uint32_t>(low + (0xA0 - first_value));
      auto existing = explicit_text(cid_nb);
      if (existing && *existing == " ") {
        // Paints around the kept space: with low 1, high 5 and number 0x9E, CID 3 is left alone
        // while 1 to 2 and 4 to 5 are painted. The comparisons prevent an inverted piece when the
        // space sits at either end.
        if (cid_nb > cid_lo) char_ranges_.paint(cid_lo, cid_nb - 1, run);
        if (cid_nb < cid_hi) char_ranges_.paint(cid_nb + 1, cid_hi, run);
        continue;
      }
    }
    char_ranges_.paint(cid_lo, cid_hi, run);
  }
}

std::optional<std::string_view> SortedCidTexts::find(std::uint32_t cid) const {
  const auto it = std::lower_bound(cids.begin(), cids.end(), cid);
  if (it == cids.end() || *it != cid) return std::nullopt;
  const auto i = static_cast<std::size_t>(it - cids.begin());
  // Two equal offsets give an empty text, which is still a found entry. The view is valid only
  // while the table's text is unchanged.
  return std::string_view(text).substr(offsets[i], offsets[i + 1] - offsets[i]);
}

std::size_t SortedCidTexts::bytes() const {
  return (cids.capacity() + offsets.capacity()) * sizeof(std::uint32_t) + text.capacity();
}

std::optional<std::string> UnicodeMap::explicit_text(std::uint32_t cid) const {
  if (!char_ranges_.empty()) {
    // A hit needs no comparison with the single entries, since every later single entry has erased
    // its CID here.
    if (auto* seg = char_ranges_.find(cid)) {
      const CharRun& run = seg->second.value;
      return char_text(run.number + (cid - run.low));
    }
  }
  auto it = cid2unichr_.find(cid);
  if (it != cid2unichr_.end()) return it->second;
  if (auto text = sorted_.find(cid)) return std::string(*text);
  return std::nullopt;
}

std::string UnicodeMap::range_text(const BfRange& r, std::uint32_t cid) const {
  const Bytes& b = r.unicode_bytes;
  // Only the last four bytes, or fewer if the destination is shorter, are counted up as one
  // big-endian number. For bytes 00 41 and a CID two past cid_start, the tail 0x41 becomes 0x43,
  // giving "C".
  const std::size_t tail_len = std::min<std::size_t>(4, b.size());
  const std::size_t head_len = b.size() - tail_len;
  std::uint32_t tail = 0;
  for (std::size_t i = head_len; i < b.size(); ++i) tail = (tail << 8) | b[i];
  tail += cid - r.cid_start;
  std::uint8_t buf[4];
  // Writes back just tail_len bytes, so a carry moves between bytes of the tail (00 FF becomes 01
  // 00) but never into the head.
  for (std::size_t i = 0; i < tail_len; ++i) buf[tail_len - 1 - i] = static_cast<std::uint8_t>(tail >> (8 * i));
  Bytes joined;
  joined.reserve(b.size());
  joined.insert(joined.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(head_len));
  joined.insert(joined.end(), buf, buf + tail_len);
  std::string out;
  append_utf16be(out, joined.data(), joined.size());
  return out;
}

std::optional<std::string> UnicodeMap::get_unichr(std::uint32_t cid, bool* nul_only) const {
  return without_nuls(stored_text(cid), nul_only);
}

std::optional<std::string> UnicodeMap::stored_text(std::uint32_t cid) const {
  if (auto text = explicit_text(cid)) return text;
  if (ranges_.empty()) return std::nullopt;
  if (indexed_) {
    if (auto* seg = range_index_.find(cid)) return range_text(ranges_[seg->second.value], cid);
    return std::nullopt;
  }
  // Without an index the first range holding the CID wins, the same owner that build_index gives
  // it.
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
    // With ranges 1 to 5 and then 3 to 9, CIDs 1 to 5 belong to index 0 and 6 to 9 to index 1.
    range_index_.paint(ranges_[i].cid_start, ranges_[i].cid_end, static_cast<std::uint32_t>(i));
  }
  indexed_ = true;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> UnicodeMap::entry_runs() const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  runs.reserve(cid2unichr_.size() + ranges_.size() + char_ranges_.segment_count());
  for (const auto& [cid, text] : cid2unichr_) runs.emplace_back(cid, cid);
  for (const BfRange& r : ranges_) {
    if (r.cid_start <= r.cid_end) runs.emplace_back(r.cid_start, r.cid_end);
  }
  for (const auto& [first, seg] : char_ranges_.segments()) runs.emplace_back(first, seg.last);
  std::sort(runs.begin(), runs.end());
  std::size_t kept = 0;
  for (const auto& run : runs) {
    // Widened to 64 bits because adding 1 to a run ending at 0xFFFFFFFF would wrap to 0. The runs
    // (1,3), (4,6), (8,8) become (1,6), (8,8).
    if (kept != 0 && std::uint64_t{run.first} <= std::uint64_t{runs[kept - 1].second} + 1) {
      runs[kept - 1].second = std::max(runs[kept - 1].second, run.second);
    } else {
      // Compacts in place: kept never passes the run being read, so no unread run is overwritten.
      runs[kept++] = run;
    }
  }
  runs.resize(kept);
  return runs;
}

std::size_t UnicodeMap::bytes() const {
  // A hash node holds its value and a link (and the libstdc++ map nodes of
  // the interval maps four words of links and colour).
  constexpr std::size_t kHashNode = sizeof(std::pair<const std::uint32_t, std::string>) + sizeof(void*);
  constexpr std::size_t kTreeNode = 4 * sizeof(void*);
  std::size_t n = sizeof(*this) + cid2unichr_.bucket_count() * sizeof(void*) + cid2unichr_.size() * kHashNode;
  for (const auto& [cid, text] : cid2unichr_) {
    // A capacity above that of an empty string means the characters are on the heap, with one more
    // byte for the terminator.
    if (text.capacity() > std::string().capacity()) n += text.capacity() + 1;
  }
  n += ranges_.capacity() * sizeof(BfRange);
  for (const BfRange& r : ranges_) n += r.unicode_bytes.capacity();
  n += char_ranges_.segment_count() * (sizeof(IntervalMap<CharRun>::Map::value_type) + kTreeNode);
  n += range_index_.segment_count() * (sizeof(IntervalMap<std::uint32_t>::Map::value_type) + kTreeNode);
  n += sorted_.bytes();
  for (const auto& [key, value] : attrs)
    n += kTreeNode + sizeof(key) + key.capacity() + sizeof(value) + value.capacity();
  return n;
}

std::optional<std::string> IdentityUnicodeMap::get_unichr(std::uint32_t cid, bool* nul_only) const {
  // A CID that is no scalar value gives nothing and leaves nul_only alone, while CID 0 goes on to
  // without_nuls and raises it.
  if (!fontutil::is_scalar(cid)) return std::nullopt;
  return without_nuls(char_text(cid), nul_only);
}

std::optional<std::string> DynUnicodeMap::get_unichr(std::uint32_t cid, bool* nul_only) const {
  if (auto* m = std::get_if<std::shared_ptr<const UnicodeMap>>(&v_)) return (*m)->get_unichr(cid, nul_only);
  return std::get<IdentityUnicodeMap>(v_).get_unichr(cid, nul_only);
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
    // Checked after each digit, so the 64-bit value cannot overflow however long the input is, and
    // leading zeros are harmless.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::optional<Bytes> parse_hex_bytes(std::string_view piece) {
  std::string_view s = strip_brackets(piece);
  // Empty brackets pass this test and give an empty byte list, unlike parse_hex_value, which gives
  // nothing for them.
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

UnicodeMap create_jis_unicode_map() {
  UnicodeMap map;
  // The key is the row byte followed by the cell byte: cell 0x21 of row 0x24 is key 0x2421 and
  // maps to 0x3041.
  for (std::uint32_t cell = 0x21; cell <= 0x73; ++cell) map.add_cid2unichr(0x2400 + cell, char_text(0x3020 + cell));
  for (std::uint32_t cell = 0x21; cell <= 0x76; ++cell) map.add_cid2unichr(0x2500 + cell, char_text(0x3080 + cell));
  // These kanji follow no constant offset from their cells, so they are listed; the loop bound has
  // to match the length of the list.
  static constexpr std::uint32_t kRow16[] = {0x4E9C, 0x5516, 0x5A03, 0x963F, 0x54C0, 0x611B, 0x6328};
  for (std::uint32_t i = 0; i < 7; ++i) map.add_cid2unichr(0x3021 + i, char_text(kRow16[i]));
  return map;
}

}  // namespace marlven
