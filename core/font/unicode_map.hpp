// Unicode maps: CIDs to text, and the parser of ToUnicode CMap streams.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "font/interval_map.hpp"
#include "model/bytes.hpp"
#include "model/limits.hpp"

namespace marlven {

// One bfrange line kept as a range: CIDs cid_start..cid_end take the
// destination bytes of the first CID, incremented.
struct BfRange {
  std::uint32_t cid_start = 0;
  std::uint32_t cid_end = 0;
  Bytes unicode_bytes;
  friend bool operator==(const BfRange&, const BfRange&) = default;
};

// CID texts as three arrays, the form a packaged data file's binary holds
// them in: filling a map from it copies the arrays instead of filing every
// entry, and a lookup is a binary search.
struct SortedCidTexts {
  std::vector<std::uint32_t> cids;     // strictly ascending
  std::vector<std::uint32_t> offsets;  // cids.size() + 1, from 0 up to text.size(), never decreasing
  std::string text;                    // text of cids[i]: [offsets[i], offsets[i + 1])

  std::optional<std::string_view> find(std::uint32_t cid) const;
  std::size_t size() const { return cids.size(); }
  std::size_t bytes() const;
  friend bool operator==(const SortedCidTexts&, const SortedCidTexts&) = default;
};

class UnicodeMap {
 public:
  std::map<std::string, std::string> attrs;

  UnicodeMap() = default;

  void set_vertical(bool v) { vertical_ = v; }
  bool is_vertical() const { return vertical_; }

  // Sets the CID's text, except that U+00A0 never replaces a single space.
  void add_cid2unichr(std::uint32_t cid, std::string text);
  // Sets the CID's text from UTF-16BE units (surrogate units and an odd
  // last byte dropped), replacing any entry.
  void add_cid2unichr_bytes(std::uint32_t cid, ByteView utf16be);
  void add_bf_range(ByteView unicode_bytes, std::uint32_t cid_start, std::uint32_t cid_end);
  // The same as add_cid2unichr(low + i, character number + i) for every i
  // from 0 to high - low in order, skipping values that are not Unicode
  // scalar values, but stored as ranges.
  void add_cid_char_range(std::uint32_t low, std::uint32_t high, std::uint32_t number);
  // Sets the entries of a sorted table, replacing the table before; every
  // entry added by the calls above wins over them (the table is consulted
  // last), and U+00A0 there is taken as written.
  void set_sorted_entries(SortedCidTexts entries) { sorted_ = std::move(entries); }

  // The CID's text without its U+0000 characters: an entry whose text is
  // U+0000 alone counts as no entry (nothing, and `*nul_only` set when
  // given), since producers write it for glyphs whose text stands
  // elsewhere. An entry of no text (<>) gives the empty text.
  std::optional<std::string> get_unichr(std::uint32_t cid, bool* nul_only = nullptr) const;
  bool is_empty() const {
    return cid2unichr_.empty() && ranges_.empty() && char_ranges_.empty() && sorted_.cids.empty();
  }

  // Builds the lookup index of the bfranges; later add_bf_range calls drop
  // it again (lookups stay correct either way, only slower without it).
  void build_index();

  // The entries added one by one (add_cid2unichr, add_cid2unichr_bytes),
  // and those of the sorted table.
  const std::unordered_map<std::uint32_t, std::string>& explicit_entries() const { return cid2unichr_; }
  const SortedCidTexts& sorted_entries() const { return sorted_; }
  // The CIDs with an entry of any kind, as disjoint closed intervals in
  // order (touching ones joined): one per entry or range at most.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> entry_runs() const;
  // The memory the map holds, roughly (entries, texts, ranges and index).
  std::size_t bytes() const;
  const std::vector<BfRange>& ranges() const { return ranges_; }

  // Equal content: attributes, writing mode, explicit entries, char ranges,
  // bfranges in order and the sorted table (the lookup index is not
  // compared).
  friend bool operator==(const UnicodeMap& a, const UnicodeMap& b) {
    return a.attrs == b.attrs && a.vertical_ == b.vertical_ && a.cid2unichr_ == b.cid2unichr_ &&
           a.ranges_ == b.ranges_ && a.char_ranges_ == b.char_ranges_ && a.sorted_ == b.sorted_;
  }

 private:
  struct CharRun {
    std::uint32_t low;     // CID of `number`
    std::uint32_t number;  // code point at `low`
    friend bool operator==(const CharRun&, const CharRun&) = default;
  };
  // The explicit text of a CID (char ranges first, then single entries).
  std::optional<std::string> explicit_text(std::uint32_t cid) const;
  std::optional<std::string> stored_text(std::uint32_t cid) const;
  std::string range_text(const BfRange& r, std::uint32_t cid) const;

  bool vertical_ = false;
  std::unordered_map<std::uint32_t, std::string> cid2unichr_;
  std::vector<BfRange> ranges_;
  // Ranges from add_cid_char_range, newer than every single entry they cover.
  IntervalMap<CharRun> char_ranges_;
  IntervalMap<std::uint32_t> range_index_;  // CID -> index into ranges_
  bool indexed_ = false;
  SortedCidTexts sorted_;
};

// Every CID is the code point of its text (CID 0 counts as no entry, as
// U+0000 does in a UnicodeMap).
struct IdentityUnicodeMap {
  bool vertical = false;
  std::optional<std::string> get_unichr(std::uint32_t cid, bool* nul_only = nullptr) const;
};

// The Unicode map a font owns.
class DynUnicodeMap {
 public:
  using Variant = std::variant<std::shared_ptr<const UnicodeMap>, IdentityUnicodeMap>;
  DynUnicodeMap(UnicodeMap m) : v_(std::make_shared<const UnicodeMap>(std::move(m))) {}
  DynUnicodeMap(IdentityUnicodeMap m) : v_(m) {}
  // A map shared with other fonts (a collection's); never null.
  explicit DynUnicodeMap(std::shared_ptr<const UnicodeMap> m) : v_(std::move(m)) {}
  // As UnicodeMap::get_unichr.
  std::optional<std::string> get_unichr(std::uint32_t cid, bool* nul_only = nullptr) const;
  const Variant& variant() const { return v_; }

 private:
  Variant v_;
};

// What a ToUnicode CMap may hold for the font that reads it.
struct ToUnicodeLimits {
  // The highest code the font can ask for; entries for codes above it are
  // dropped as they are read (ranges starting above it too).
  std::uint32_t max_code = 0xFFFFFFFFu;
  // Entries kept, after the codes above max_code are dropped; the rest of
  // the map is dropped (see kMaxToUnicodeEntries).
  std::size_t max_entries = kMaxToUnicodeEntries;
};

// What reading a ToUnicode CMap met.
struct ToUnicodeReport {
  // Entries were dropped at max_entries: the map is incomplete.
  bool cut = false;
  // Bytes examined while finding the ends of literal strings (the work the
  // recovery from unbalanced parentheses may repeat; at most a small
  // multiple of the stream's size).
  std::uint64_t string_bytes_scanned = 0;
};

// Parses a decoded ToUnicode CMap stream; never fails. The stream is read
// as tokens, so entries may share a line with other operators or run over
// several lines. The bfchar, bfrange, cidchar and cidrange entries are
// gathered by kind and applied in that order, each kind replacing the
// explicit entries of the kinds before it (cidchar and cidrange values are
// code points written in decimal); bfranges fill only codes without an
// explicit entry. Entries of a bfrange or cidrange block whose end keyword
// is missing are dropped.
//
// Damaged headers: a literal string that would run on into a later line
// holding a begin or end keyword of a block (an unbalanced "(" or an
// escaped ")" in /Registry) ends at the end of its own first line instead,
// and reading goes on from there, so the blocks are still read as a
// line-by-line reader reads them. Entries are read straight from the
// stream's bytes (no object per token) and each byte is examined a bounded
// number of times.
UnicodeMap parse_tounicode_cmap(ByteView data, const ToUnicodeLimits& limits = {}, ToUnicodeReport* report = nullptr);

// A hexadecimal string as written ("<0041>", leading '<' and trailing '>'
// stripped) read as a number: nothing when empty, not hexadecimal or past
// 32 bits.
std::optional<std::uint32_t> parse_hex_value(std::string_view piece);
// The same text read as bytes, two digits each: nothing for an odd count
// of digits or a character that is not hexadecimal.
std::optional<Bytes> parse_hex_bytes(std::string_view piece);

// The built-in JIS X 0208 map (hiragana, katakana, first kanji of row 16).
UnicodeMap create_jis_unicode_map();

}  // namespace marlven
