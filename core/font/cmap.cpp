#include "font/cmap.hpp"

#include <algorithm>
#include <bit>

namespace marlven {

namespace {

std::uint32_t be_value(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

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
    std::uint16_t& slot = page_of_[code[0]];
    if (slot == 0) {
      pages_.emplace_back();
      slot = static_cast<std::uint16_t>(pages_.size());
    }
    Page& page = pages_[slot - 1];
    page.cid[code[1]] = cid;
    page.has.set(code[1]);
    len_mask_ |= 1u << 2;
  } else if (code_other_.empty() || BytesLess{}(code_other_.rbegin()->first, code)) {
    // Past every code held (data files list their codes in order): appended
    // without a search.
    code_other_.emplace_hint(code_other_.end(), Bytes(code.begin(), code.end()), cid);
    if (code.size() == 3 || code.size() == 4) len_mask_ |= 1u << code.size();
  } else {
    auto it = code_other_.find(code);
    if (it != code_other_.end()) {
      it->second = cid;
    } else {
      code_other_.emplace(Bytes(code.begin(), code.end()), cid);
    }
    if (code.size() == 3 || code.size() == 4) len_mask_ |= 1u << code.size();
  }
}

void CMap::add_cid_range(ByteView start, ByteView end, std::uint32_t cid_start) {
  ranges_.push_back(CidRange{Bytes(start.begin(), start.end()), Bytes(end.begin(), end.end()), cid_start});
  const std::size_t len = start.size();
  if (len == 0 || len > 4) return;  // such a range never matches
  // Codes c of `len` bytes with start <= c <= end (byte-wise, a prefix
  // being smaller) are exactly the values lo..hi below.
  const std::uint64_t lo = be_value(start.data(), len);
  std::uint64_t hi;
  if (end.size() >= len) {
    hi = be_value(end.data(), len);
  } else {
    if (end.empty()) return;
    const std::uint64_t e = be_value(end.data(), end.size());
    const std::uint64_t scaled = e << (8 * (len - end.size()));
    if (scaled == 0) return;
    hi = scaled - 1;
  }
  if (lo > hi) return;
  // The CID sum wraps past 32 bits: then any CID can come out.
  max_cid_ = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(max_cid_, std::uint64_t{cid_start} + (hi - lo)), 0xFFFFFFFFu));
  len_ranges_[len].push_back(LenRange{static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi), cid_start});
  len_mask_ |= 1u << len;
}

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

std::optional<std::pair<std::size_t, std::uint32_t>> CMap::match(const std::uint8_t* code, std::size_t avail) const {
  for (std::size_t len = std::min<std::size_t>(4, avail); len >= 1; --len) {
    if ((len_mask_ & (1u << len)) == 0) continue;
    if (len == 1) {
      if (code1_has_[code[0]]) return std::pair{len, code1_[code[0]]};
    } else if (len == 2) {
      if (std::uint16_t slot = page_of_[code[0]]; slot != 0) {
        const Page& page = pages_[slot - 1];
        if (page.has[code[1]]) return std::pair{len, page.cid[code[1]]};
      }
    } else if (!code_other_.empty()) {
      auto it = code_other_.find(ByteView(code, len));
      if (it != code_other_.end()) return std::pair{len, it->second};
    }
    const std::uint32_t v = be_value(code, len);
    for (const LenRange& r : len_ranges_[len]) {
      if (r.lo <= v && v <= r.hi) return std::pair{len, r.cid_start + (v - r.lo)};
    }
  }
  return std::nullopt;
}

void CMap::decode_into(ByteView code, std::vector<std::uint32_t>& out) const {
  const std::uint8_t* p = code.data();
  const std::size_t n = code.size();
  std::size_t i = 0;
  if ((len_mask_ & ~0b110u) == 0 && len_ranges_[1].empty() && len_ranges_[2].empty()) {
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
    } else {
      ++i;
    }
  }
}

std::optional<std::uint32_t> CMapDecoder::next() {
  while (pos_ < code_.size()) {
    if (auto m = cmap_->match(code_.data() + pos_, code_.size() - pos_)) {
      pos_ += m->first;
      return m->second;
    }
    ++pos_;
  }
  return std::nullopt;
}

void IdentityCMap::decode_into(ByteView code, std::vector<std::uint32_t>& out) const {
  out.reserve(out.size() + code.size() / 2);
  for (std::size_t i = 0; i + 1 < code.size(); i += 2) out.push_back((std::uint32_t(code[i]) << 8) | code[i + 1]);
}

void IdentityCMapByte::decode_into(ByteView code, std::vector<std::uint32_t>& out) const {
  out.insert(out.end(), code.begin(), code.end());
}

std::uint32_t CMap::max_cid() const noexcept {
  if ((len_mask_ & 0b11110u) == 0) return 0xFFFFFFFFu;
  const unsigned longest = static_cast<unsigned>(std::bit_width(len_mask_)) - 1;  // 1..4
  const std::uint32_t longest_code = longest >= 4 ? 0xFFFFFFFFu : (std::uint32_t{1} << (8 * longest)) - 1;
  return std::max(longest_code, max_cid_);
}

std::uint32_t DynCMap::max_cid() const {
  if (const CMap* c = if_cmap()) return c->max_cid();
  return std::holds_alternative<IdentityCMap>(v_) ? 0xFFFFu : 0xFFu;
}

bool DynCMap::is_vertical() const {
  return std::visit(
      [](const auto& c) {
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

bool CMapDB::is_identity_cmap(std::string_view name) {
  return name == "Identity-H" || name == "Identity-V" || name == "DLIdent-H" || name == "DLIdent-V";
}

bool CMapDB::is_identity_cmap_byte(std::string_view name) {
  return name == "OneByteIdentityH" || name == "OneByteIdentityV";
}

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
