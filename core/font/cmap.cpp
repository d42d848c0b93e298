/*
 * Turns the bytes of a shown string into CIDs, by stored mappings or by identity. Additions file
 * each code or range under its byte length and record that length in a mask; decoding tries
 * lengths from four bytes down to one, asking the map's own entries, then its ranges, then its
 * parent. When no length maps, codespace and notdef ranges decide how many bytes are consumed.
 * Ranges should be added before build_index, and a parent completed before it is attached, because
 * its summary fields are copied at that moment.
 */
#include "font/cmap.hpp"

#include <algorithm>
#include <bit>

#include "font/interval_map.hpp"

namespace marlven {

namespace {

// Reads n bytes as a big-endian number, so 81 40 gives 0x8140. Callers pass at most four bytes;
// with more, the leading ones would be shifted out of the 32-bit result.
std::uint32_t be_value(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

// An attribute that is present but empty still yields a string; only a missing key yields nullopt.
std::optional<std::string> CMap::name() const {
  auto it = attrs.find("CMapName");
  if (it == attrs.end()) return std::nullopt;
  return it->second;
}

void CMap::add_code2cid(ByteView code, std::uint32_t cid) {
  max_cid_ = std::max(max_cid_, cid);
  if (code.size() == 1) {
    code1_[code[0]] = cid;
    code1_has_.set(code[0]);
    len_mask_ |= 1u << 1;
  } else if (code.size() == 2) {
    // Slots hold the page index plus one, so the zero-filled table means "no page": the first lead
    // byte seen gets slot 1 and uses pages_[0]. The slot lives in page_of_, so growing pages_
    // leaves this reference valid.
    std::uint16_t& slot = page_of_[code[0]];
    if (slot == 0) {
      pages_.emplace_back();
      slot = static_cast<std::uint16_t>(pages_.size());
    }
    // Taken only after a possible emplace_back, which may move every page.
    Page& page = pages_[slot - 1];
    page.cid[code[1]] = cid;
    page.has.set(code[1]);
    len_mask_ |= 1u << 2;
  } else if (code_other_.empty() || BytesLess{}(code_other_.rbegin()->first, code)) {
    // Past every code held (data files list their codes in order): appended
    // without a search.
    code_other_.emplace_hint(code_other_.end(), Bytes(code.begin(), code.end()), cid);
    // Codes of other lengths (empty, or five bytes and more) are stored and listed by
    // explicit_mappings, but set no bit, since match never tries those lengths.
    if (code.size() == 3 || code.size() == 4) len_mask_ |= 1u << code.size();
  } else {
    // An equal or lower code lands here. The transparent comparator searches with the view itself,
    // so a Bytes key is built only for a new code.
    auto it = code_other_.find(code);
    if (it != code_other_.end()) {
      it->second = cid;
    } else {
      code_other_.emplace(Bytes(code.begin(), code.end()), cid);
    }
    if (code.size() == 3 || code.size() == 4) len_mask_ |= 1u << code.size();
  }
}

// Codes of equal length sort the same byte by byte as they do as big-endian numbers, which lets
// lookups compare integers. The length of start fixes the code length; lo and hi are written only
// on success.
bool CMap::len_bounds(ByteView start, ByteView end, std::uint32_t& lo, std::uint32_t& hi) {
  const std::size_t len = start.size();
  if (len == 0 || len > 4) return false;  // such a range never matches
  // Codes c of `len` bytes with start <= c <= end (byte-wise, a prefix
  // being smaller) are exactly the values lo..hi below.
  const std::uint64_t l = be_value(start.data(), len);
  std::uint64_t h;
  if (end.size() >= len) {
    // Extra bytes of a longer end are ignored: with start 41 and end 42 00, code 42 is a prefix of
    // the end, hence smaller and inside, so hi is 0x42.
    h = be_value(end.data(), len);
  } else {
    if (end.empty()) return false;
    const std::uint64_t e = be_value(end.data(), end.size());
    // A shorter end is itself smaller than every code it prefixes, so those codes are outside. For
    // two-byte codes and end 42, the last code inside is 0x4200 - 1 = 0x41FF.
    const std::uint64_t scaled = e << (8 * (len - end.size()));
    // An end of zero bytes only, such as 00 for two-byte codes, has no code below it; subtracting
    // one would wrap.
    if (scaled == 0) return false;
    h = scaled - 1;
  }
  if (l > h) return false;
  lo = static_cast<std::uint32_t>(l);
  hi = static_cast<std::uint32_t>(h);
  return true;
}

void CMap::add_cid_range(ByteView start, ByteView end, std::uint32_t cid_start) {
  // Kept as given even when the bounds are rejected below, so ranges() and range_entries() return
  // what was declared, while decoding uses len_ranges_.
  ranges_.push_back(CidRange{Bytes(start.begin(), start.end()), Bytes(end.begin(), end.end()), cid_start});
  std::uint32_t lo, hi;
  if (!len_bounds(start, end, lo, hi)) return;
  // The CID sum wraps past 32 bits: then any CID can come out.
  max_cid_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(max_cid_, std::uint64_t{cid_start} + (hi - lo)), 0xFFFFFFFFu));
  len_ranges_[start.size()].push_back(LenRange{lo, hi, cid_start});
  len_mask_ |= 1u << start.size();
  index_built_ = false;
}

void CMap::add_codespace_range(ByteView start, ByteView end) {
  std::uint32_t lo, hi;
  if (!len_bounds(start, end, lo, hi)) return;
  codespace_[start.size()].push_back(LenRange{lo, hi, 0});
  // len_mask_ stays untouched because these ranges map nothing; this flag is what takes
  // decode_into off its fast path and lets step call fallback.
  has_fallback_ = true;
  index_built_ = false;
}

void CMap::add_notdef_range(ByteView start, ByteView end, std::uint32_t cid) {
  std::uint32_t lo, hi;
  if (!len_bounds(start, end, lo, hi)) return;
  max_cid_ = std::max(max_cid_, cid);
  notdef_[start.size()].push_back(LenRange{lo, hi, cid});
  has_fallback_ = true;
  index_built_ = false;
}

// Copies the parent's mask, highest CID and fallback flag so that lookups can skip it cheaply. A
// null argument leaves any earlier parent in place. The parent needs its own build_index call, as
// this map's call does not reach it.
void CMap::set_parent(std::shared_ptr<const CMap> parent) {
  if (!parent) return;
  len_mask_ |= parent->len_mask_;
  max_cid_ = std::max(max_cid_, parent->max_cid_);
  has_fallback_ = has_fallback_ || parent->has_fallback_;
  parent_ = std::move(parent);
}

void CMap::make_disjoint(std::vector<LenRange>& ranges) {
  if (ranges.size() < 2) return;
  // Painted last to first: each earlier range covers what later ones gave.
  IntervalMap<std::pair<std::uint32_t, std::uint32_t>> painted;  // (range lo, its cid_start)
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) painted.paint(it->lo, it->hi, {it->lo, it->cid_start});
  ranges.clear();
  // There can be more segments than ranges: an earlier 4..5 inside a later 0..9 leaves three.
  ranges.reserve(painted.segment_count());
  for (const auto& [first, seg] : painted.segments()) {
    // A segment may start past the lo of the range it came from, so its first CID is moved by the
    // same distance. With CID ranges 10..20 from 100, then 15..30 from 500, the second keeps
    // 21..30 and starts at 500 + (21 - 15) = 506.
    ranges.push_back(LenRange{first, seg.last, seg.value.second + (first - seg.value.first)});
  }
  ranges.shrink_to_fit();
}

// Can run again after more additions: the earlier disjoint ranges still stand ahead of the new
// ones, so their precedence holds. It changes the lists in place, so it must run before the map is
// shared as const.
void CMap::build_index() {
  if (index_built_) return;  // nothing was added since
  for (std::size_t len = 1; len <= 4; ++len) {
    make_disjoint(len_ranges_[len]);
    make_disjoint(codespace_[len]);
    make_disjoint(notdef_[len]);
  }
  index_built_ = true;
}

std::size_t CMap::bytes() const {
  // Counts capacity rather than size, since reserved but unused slots occupy memory too.
  std::size_t n = sizeof(CMap) + pages_.capacity() * sizeof(Page) + ranges_.capacity() * sizeof(CidRange);
  for (const CidRange& r : ranges_) n += r.start.capacity() + r.end.capacity();
  for (const auto& [code, cid] : code_other_) n += 64 + code.capacity();
  for (std::size_t len = 0; len <= 4; ++len) {
    n += (len_ranges_[len].capacity() + codespace_[len].capacity() + notdef_[len].capacity()) * sizeof(LenRange);
  }
  for (const auto& [k, v] : attrs) n += 64 + k.capacity() + v.capacity();
  return n;
}

const CMap::LenRange* CMap::find_range(const std::vector<LenRange>& ranges, bool indexed, std::uint32_t v) {
  // Needs sorted, disjoint ranges: the last one whose lo is not above v is then the sole
  // candidate, and v may still fall in the gap after it.
  if (indexed) {
    auto it =
        std::upper_bound(ranges.begin(), ranges.end(), v, [](std::uint32_t x, const LenRange& r) { return x < r.lo; });
    if (it == ranges.begin()) return nullptr;
    --it;
    return v <= it->hi ? &*it : nullptr;
  }
  // Without the index, ranges can overlap, and list order makes the first declared one win.
  for (const LenRange& r : ranges) {
    if (r.lo <= v && v <= r.hi) return &r;
  }
  return nullptr;
}

// Lists this map's own entries only: ranges are not expanded and the parent is not visited.
std::vector<std::pair<Bytes, std::uint32_t>> CMap::explicit_mappings() const {
  std::vector<std::pair<Bytes, std::uint32_t>> out;
  for (unsigned b = 0; b < 256; ++b) {
    if (code1_has_[b]) out.emplace_back(Bytes{static_cast<std::uint8_t>(b)}, code1_[b]);
  }
  for (unsigned hi = 0; hi < 256; ++hi) {
    if (page_of_[hi] == 0) continue;
    const Page& page = pages_[page_of_[hi] - 1];
    for (unsigned lo = 0; lo < 256; ++lo) {
      if (page.has[lo])
        out.emplace_back(Bytes{static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(lo)}, page.cid[lo]);
    }
  }
  for (const auto& [code, cid] : code_other_) out.emplace_back(code, cid);
  return out;
}

std::vector<std::tuple<Bytes, Bytes, std::uint32_t>> CMap::range_entries() const {
  std::vector<std::tuple<Bytes, Bytes, std::uint32_t>> out;
  out.reserve(ranges_.size());
  for (const CidRange& r : ranges_) out.emplace_back(r.start, r.end, r.cid_start);
  return out;
}

// An explicit entry beats a range of the same length. The caller must guarantee len readable bytes
// and a len of 1 to 4.
std::optional<std::uint32_t> CMap::match_len(const std::uint8_t* code, std::size_t len) const {
  if (len == 1) {
    if (code1_has_[code[0]]) return code1_[code[0]];
  } else if (len == 2) {
    if (std::uint16_t slot = page_of_[code[0]]; slot != 0) {
      const Page& page = pages_[slot - 1];
      if (page.has[code[1]]) return page.cid[code[1]];
    }
  } else if (!code_other_.empty()) {
    auto it = code_other_.find(ByteView(code, len));
    if (it != code_other_.end()) return it->second;
  }
  if (const std::vector<LenRange>& ranges = len_ranges_[len]; !ranges.empty()) {
    const std::uint32_t v = be_value(code, len);
    if (ranges.size() == 1) {  // the common shape: one range per length
      if (ranges[0].lo <= v && v <= ranges[0].hi) return ranges[0].cid_start + (v - ranges[0].lo);
    } else if (const LenRange* r = find_range(ranges, index_built_, v)) {
      // The offset into the range is added to its first CID: a range 0x8140..0x817E starting at
      // 633 gives 635 for 0x8142.
      return r->cid_start + (v - r->lo);
    }
  }
  // The parent's mask avoids a walk up the chain for a length that no ancestor maps.
  if (parent_ && (parent_->len_mask_ & (1u << len)) != 0) return parent_->match_len(code, len);
  return std::nullopt;
}

// Length is the outer loop, so a parent's two-byte mapping wins over this map's one-byte mapping.
// With avail at zero the loop does not run and the result is nullopt.
std::optional<std::pair<std::size_t, std::uint32_t>> CMap::match(const std::uint8_t* code, std::size_t avail) const {
  for (std::size_t len = std::min<std::size_t>(4, avail); len >= 1; --len) {
    if ((len_mask_ & (1u << len)) == 0) continue;
    if (auto cid = match_len(code, len)) return std::pair{len, *cid};
  }
  return std::nullopt;
}

std::optional<std::pair<std::size_t, std::optional<std::uint32_t>>> CMap::fallback(const std::uint8_t* code,
                                                                                   std::size_t avail) const {
  for (std::size_t len = std::min<std::size_t>(4, avail); len >= 1; --len) {
    const std::uint32_t v = be_value(code, len);
    // At equal length notdef is asked before codespace; otherwise a codespace range around it
    // would hide its CID.
    if (const LenRange* r = find_range(notdef_[len], index_built_, v)) return std::pair{len, r->cid_start};
    if (find_range(codespace_[len], index_built_, v)) return std::pair{len, std::optional<std::uint32_t>()};
  }
  // Reached only when none of this map's ranges, at any length, holds the code.
  if (parent_ && parent_->has_fallback_) return parent_->fallback(code, avail);
  return std::nullopt;
}

// The returned length is at least 1, so callers looping on it always advance. It stays within
// avail provided avail is not zero.
std::pair<std::size_t, std::optional<std::uint32_t>> CMap::step(const std::uint8_t* code, std::size_t avail) const {
  if (auto m = match(code, avail)) return {m->first, m->second};
  if (has_fallback_) {
    if (auto f = fallback(code, avail)) return *f;
  }
  return {1, std::nullopt};
}

void CMap::decode_into(ByteView code, std::vector<std::uint32_t>& out) const {
  const std::uint8_t* p = code.data();
  const std::size_t n = code.size();
  std::size_t i = 0;
  // Every source that could change the result is ruled out here: longer codes, ranges, a parent
  // and fallback ranges. The loop can then read the tables directly and still prefer two bytes
  // over one.
  if ((len_mask_ & ~0b110u) == 0 && len_ranges_[1].empty() && len_ranges_[2].empty() && !parent_ && !has_fallback_) {
    // Only explicit one- and two-byte codes: the common shape of
    // predefined CMaps.
    while (i < n) {
      const std::uint8_t b = p[i];
      if (i + 1 < n && page_of_[b] != 0) {
        const Page& page = pages_[page_of_[b] - 1];
        if (page.has[p[i + 1]]) {
          out.push_back(page.cid[p[i + 1]]);
          i += 2;
          continue;
        }
      }
      if (code1_has_[b]) out.push_back(code1_[b]);
      ++i;
    }
    return;
  }
  while (i < n) {
    if (auto m = match(p + i, n - i)) {
      out.push_back(m->second);
      i += m->first;
    } else if (has_fallback_) {
      // Bytes 81 40 inside a two-byte codespace but unmapped are consumed together. Without such a
      // range the other branch skips 81 alone, and 40 is then read as the start of a code.
      const auto [len, cid] = step(p + i, n - i);
      if (cid) out.push_back(*cid);
      i += len;
    } else {
      ++i;
    }
  }
}

// Unmapped steps are passed over, so nullopt means the end of the string, not a code without a
// CID. The decoder holds a plain pointer to the map, which must outlive it.
std::optional<std::uint32_t> CMapDecoder::next() {
  while (pos_ < code_.size()) {
    const auto [len, cid] = cmap_->step(code_.data() + pos_, code_.size() - pos_);
    pos_ += len;
    if (cid) return cid;
  }
  return std::nullopt;
}

void IdentityCMap::decode_into(ByteView code, std::vector<std::uint32_t>& out) const {
  out.reserve(out.size() + code.size() / 2);
  // Testing i + 1 against the size also copes with empty input, where size() - 1 would wrap.
  for (std::size_t i = 0; i + 1 < code.size(); i += 2) out.push_back((std::uint32_t(code[i]) << 8) | code[i + 1]);
}

void IdentityCMapByte::decode_into(ByteView code, std::vector<std::uint32_t>& out) const {
  out.insert(out.end(), code.begin(), code.end());
}

std::uint32_t CMap::max_cid() const noexcept {
  // Bits 1 to 4 stand for the code lengths; with none set there is no length to derive a bound
  // from.
  if ((len_mask_ & 0b11110u) == 0) return 0xFFFFFFFFu;
  const unsigned longest = static_cast<unsigned>(std::bit_width(len_mask_)) - 1;  // 1..4
  // A mask of 0b100 has bit width 3, so the longest length is 2 and the bound 0xFFFF. Length 4 is
  // handled apart because shifting a 32-bit value by 32 is undefined.
  const std::uint32_t longest_code = longest >= 4 ? 0xFFFFFFFFu : (std::uint32_t{1} << (8 * longest)) - 1;
  return std::max(longest_code, max_cid_);
}

std::uint32_t DynCMap::max_cid() const {
  if (const CMap* c = if_cmap()) return c->max_cid();
  return std::holds_alternative<IdentityCMap>(v_) ? 0xFFFFu : 0xFFu;
}

// A held map is shared, not copied; an identity builds a new map on each call. Its single range
// runs from 00 00 to FF FF, or 00 to FF, with CIDs from 0, so each code maps to its own value.
std::shared_ptr<const CMap> DynCMap::as_cmap() const {
  if (const auto* held = std::get_if<std::shared_ptr<const CMap>>(&v_)) return *held;
  static constexpr std::uint8_t kLo[] = {0x00, 0x00}, kHi[] = {0xFF, 0xFF};
  const std::size_t len = std::holds_alternative<IdentityCMap>(v_) ? 2 : 1;
  CMap cmap;
  cmap.set_vertical(is_vertical());
  cmap.add_cid_range(ByteView(kLo, len), ByteView(kHi, len), 0);
  cmap.build_index();
  return std::make_shared<const CMap>(std::move(cmap));
}

bool DynCMap::is_vertical() const {
  return std::visit(
      [](const auto& c) {
        // The choice is made at compile time because the shared map is reached through a pointer,
        // while the identity types are held by value.
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, std::shared_ptr<const CMap>>) {
          return c->is_vertical();
        } else {
          return c.is_vertical();
        }
      },
      v_);
}

void DynCMap::decode_into(ByteView code, std::vector<std::uint32_t>& out) const {
  std::visit(
      [&](const auto& c) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, std::shared_ptr<const CMap>>) {
          c->decode_into(code, out);
        } else {
          c.decode_into(code, out);
        }
      },
      v_);
}

// Horizontal and vertical names are accepted alike; CMapDB::is_vertical tells them apart by the
// last letter.
bool CMapDB::is_identity_cmap(std::string_view name) {
  return name == "Identity-H" || name == "Identity-V" || name == "DLIdent-H" || name == "DLIdent-V";
}

bool CMapDB::is_identity_cmap_byte(std::string_view name) {
  return name == "OneByteIdentityH" || name == "OneByteIdentityV";
}

// Membership in this fixed list is the whole test: a name outside it gives false, whatever its
// code lengths. The search is linear, so the order of entries does not matter.
bool CMapDB::is_cjk_2byte_cmap(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "H",
      "V",
      "EUC-H",
      "EUC-V",
      "B5pc-H",
      "B5pc-V",
      "GBK-EUC-H",
      "GBK-EUC-V",
      "90ms-RKSJ-H",
      "90ms-RKSJ-V",
      "90pv-RKSJ-H",
      "90pv-RKSJ-V",
      "KSCms-UHC-H",
      "KSCms-UHC-V",
      "UniGB-UCS2-H",
      "UniGB-UCS2-V",
      "UniJIS-UCS2-H",
      "UniJIS-UCS2-V",
      "UniGB-UTF16-H",
      "UniGB-UTF16-V",
      "UniKS-UTF16-H",
      "UniKS-UTF16-V",
      "UniJIS-UTF16-H",
      "UniJIS-UTF16-V",
      "UniCNS-UTF16-H",
      "UniCNS-UTF16-V",
  };
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace marlven
