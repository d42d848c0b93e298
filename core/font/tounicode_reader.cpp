// The reader of ToUnicode CMap streams (parse_tounicode_cmap): a streaming
// reader of block entries that holds at most three operands (an entry
// keeps the offsets of its hexadecimal strings until the map is built),
// over the tokenizer of cmap_tokens.hpp.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "font/cmap_tokens.hpp"
#include "font/encoding.hpp"
#include "font/unicode_map.hpp"

namespace marlven {

namespace {

using namespace cmap_tokens;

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

  // Operands outside the blocks say nothing to this map.
  void outside(const Operand&) {}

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
    case Block::CodespaceRange:  // not read by this reader
    case Block::NotdefChar:
    case Block::NotdefRange:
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

}  // namespace

UnicodeMap parse_tounicode_cmap(ByteView data, const ToUnicodeLimits& limits, ToUnicodeReport* report) {
  ToUnicodeReport local;
  ToUnicodeReport& out = report ? *report : local;
  EntryReader entries(data, limits, out);
  Tokenizer<EntryReader>(data, entries, false, out.string_bytes_scanned).run();
  return entries.build();
}

}  // namespace marlven
