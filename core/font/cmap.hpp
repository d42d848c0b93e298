// CMaps: byte strings of a shown string to character identifiers (CIDs).
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "model/bytes.hpp"

namespace marlven {

// One code range: codes from `start` to `end` map to consecutive CIDs.
struct CidRange {
  Bytes start;
  Bytes end;
  std::uint32_t cid_start = 0;
  friend bool operator==(const CidRange&, const CidRange&) = default;
};

class CMap;

// Lazy sequence of the CIDs of a byte string (see CMap::decode).
class CMapDecoder {
 public:
  CMapDecoder(const CMap& cmap, ByteView code) : cmap_(&cmap), code_(code) {}
  std::optional<std::uint32_t> next();

 private:
  const CMap* cmap_;
  ByteView code_;
  std::size_t pos_ = 0;
};

struct BytesLess {
  using is_transparent = void;
  bool operator()(ByteView a, ByteView b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};

class CMap {
 public:
  std::map<std::string, std::string> attrs;

  CMap() = default;

  void set_attr(std::string key, std::string value) { attrs[std::move(key)] = std::move(value); }
  void set_vertical(bool v) { vertical_ = v; }
  bool is_vertical() const { return vertical_; }
  // The "CMapName" attribute.
  std::optional<std::string> name() const;

  // One explicit code; a code already present is replaced.
  void add_code2cid(ByteView code, std::uint32_t cid);
  // Appends a range as given (no checks; ranges are consulted in order).
  void add_cid_range(ByteView start, ByteView end, std::uint32_t cid_start);
  // What an embedded CMap stream declares besides its mappings. A code of
  // a codespace range that nothing maps is read whole: it gives the CID of
  // the first notdef range holding it, else nothing (rather than being
  // read again from its next byte). Consulted only after every mapping of
  // every length (this map's and its parent's) failed.
  void add_codespace_range(ByteView start, ByteView end);
  void add_notdef_range(ByteView start, ByteView end, std::uint32_t cid);
  // The CMap this one uses (usecmap): consulted for each code length after
  // this map's own entries and ranges of that length, so this map's
  // mappings win over the parent's for equal codes. Never null once set.
  void set_parent(std::shared_ptr<const CMap> parent);
  const std::shared_ptr<const CMap>& parent() const { return parent_; }
  // Indexes the ranges for lookup by binary search (with many ranges a
  // scan per code would cost the ranges' count per byte decoded). Call
  // after the last range is added; a range added later drops the index.
  void build_index();
  // The memory the map holds (its parent's not included).
  std::size_t bytes() const;

  // Explicit entries: one-byte codes, then two-byte codes, then the rest.
  std::vector<std::pair<Bytes, std::uint32_t>> explicit_mappings() const;
  std::vector<std::tuple<Bytes, Bytes, std::uint32_t>> range_entries() const;
  const std::vector<CidRange>& ranges() const { return ranges_; }

  CMapDecoder decode(ByteView code) const { return CMapDecoder(*this, code); }
  // Appends every CID of `code` to `out`.
  void decode_into(ByteView code, std::vector<std::uint32_t>& out) const;

  // The highest CID a decode can give: at least every code of the longest
  // length an entry or range declares (up to 4 bytes), and every CID an
  // entry or range yields. 0xFFFFFFFF when nothing is declared.
  std::uint32_t max_cid() const noexcept;

  // Matches the longest code (4 bytes down to 1) at the start of `code`;
  // returns the code length and CID, or nullopt when nothing matches.
  std::optional<std::pair<std::size_t, std::uint32_t>> match(const std::uint8_t* code, std::size_t avail) const;
  // The step a decode takes at the start of `code`: the code length (1 when
  // nothing matches) and its CID, if any (see add_codespace_range).
  std::pair<std::size_t, std::optional<std::uint32_t>> step(const std::uint8_t* code, std::size_t avail) const;

  // Codes of `start.size()` bytes with start <= c <= end, as values
  // lo..hi; false when there is none (see add_cid_range).
  static bool len_bounds(ByteView start, ByteView end, std::uint32_t& lo, std::uint32_t& hi);

 private:
  struct Page {
    std::array<std::uint32_t, 256> cid{};
    std::bitset<256> has{};
  };
  // A range rewritten for codes of one length: values lo..hi (big-endian
  // readings of the code) are inside.
  struct LenRange {
    std::uint32_t lo;
    std::uint32_t hi;
    std::uint32_t cid_start;
  };

  // A mapping of exactly `len` bytes, this map's then its parent's.
  std::optional<std::uint32_t> match_len(const std::uint8_t* code, std::size_t len) const;
  // A value of `len` bytes in one of the lists of ranges below.
  static const LenRange* find_range(const std::vector<LenRange>& ranges, bool indexed, std::uint32_t v);
  // The ranges made disjoint and sorted by lo, each value keeping the CID
  // of the first range (in the order given) that holds it.
  static void make_disjoint(std::vector<LenRange>& ranges);
  // The notdef step at `code` (codespace and notdef ranges, this map's
  // then its parent's), when a codespace or notdef range holds it.
  std::optional<std::pair<std::size_t, std::optional<std::uint32_t>>> fallback(const std::uint8_t* code,
                                                                               std::size_t avail) const;

  bool vertical_ = false;
  std::array<std::uint32_t, 256> code1_{};
  std::bitset<256> code1_has_{};
  std::array<std::uint16_t, 256> page_of_{};  // 0: no page, else index + 1
  std::vector<Page> pages_;
  std::map<Bytes, std::uint32_t, BytesLess> code_other_;
  std::vector<CidRange> ranges_;
  std::array<std::vector<LenRange>, 5> len_ranges_{};
  unsigned len_mask_ = 0;      // bit L: some code of length L (1..4) can match
  std::uint32_t max_cid_ = 0;  // highest CID an entry or range yields
  bool index_built_ = false;
  // Codespace ranges (cid_start unused) and notdef ranges, per length.
  std::array<std::vector<LenRange>, 5> codespace_{};
  std::array<std::vector<LenRange>, 5> notdef_{};
  bool has_fallback_ = false;  // any codespace or notdef range, here or in the parent
  std::shared_ptr<const CMap> parent_;
};

// Two bytes per code, big-endian; CID = code. An odd last byte is dropped.
struct IdentityCMap {
  bool vertical = false;
  bool is_vertical() const { return vertical; }
  void decode_into(ByteView code, std::vector<std::uint32_t>& out) const;
};

// One byte per code; CID = byte.
struct IdentityCMapByte {
  bool vertical = false;
  bool is_vertical() const { return vertical; }
  void decode_into(ByteView code, std::vector<std::uint32_t>& out) const;
};

// The CMap a font owns.
class DynCMap {
 public:
  using Variant = std::variant<std::shared_ptr<const CMap>, IdentityCMap, IdentityCMapByte>;

  DynCMap() : v_(std::make_shared<const CMap>()) {}
  DynCMap(CMap cmap) : v_(std::make_shared<const CMap>(std::move(cmap))) {}
  // A CMap shared with other fonts (a loaded predefined one); never null.
  explicit DynCMap(std::shared_ptr<const CMap> cmap) : v_(std::move(cmap)) {}
  DynCMap(IdentityCMap c) : v_(c) {}
  DynCMap(IdentityCMapByte c) : v_(c) {}

  bool is_vertical() const;
  // The highest CID a decode can give (see CMap::max_cid): 0xFFFF for the
  // two-byte identity, 0xFF for the one-byte identity.
  std::uint32_t max_cid() const;
  void decode_into(ByteView code, std::vector<std::uint32_t>& out) const;
  std::vector<std::uint32_t> decode(ByteView code) const {
    std::vector<std::uint32_t> out;
    decode_into(code, out);
    return out;
  }
  const Variant& variant() const { return v_; }
  // The CMap this one decodes as, for a CMap that uses it (CMap::set_parent):
  // the one it holds, or an identity written as its one range.
  std::shared_ptr<const CMap> as_cmap() const;
  const CMap* if_cmap() const {
    auto* p = std::get_if<std::shared_ptr<const CMap>>(&v_);
    return p ? p->get() : nullptr;
  }

 private:
  Variant v_;
};

// Tests on predefined CMap names (whole name, exact, case-sensitive).
struct CMapDB {
  static bool is_vertical(std::string_view name) { return !name.empty() && name.back() == 'V'; }
  static bool is_identity_cmap(std::string_view name);
  static bool is_identity_cmap_byte(std::string_view name);
  static bool is_cjk_2byte_cmap(std::string_view name);
};

}  // namespace marlven
