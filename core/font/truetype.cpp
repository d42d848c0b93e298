/*
 * Turns the character-to-glyph tables of a TrueType font into a map from glyph index to text. The
 * table directory is read first; create_unicode_map then picks the Unicode subtables, passes each
 * through validate and hands the supported ones to apply, which reads without bounds checks and so
 * must not be given a subtable that failed. Subtables, and the segments inside them, are applied
 * from last to first into one CodeMap, where the first write to a code stays. The filled map is
 * finally inverted into a UnicodeMap by walking the codes downwards.
 */
#include "font/truetype.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "font/encoding.hpp"

namespace marlven {

namespace {

TrueTypeFontError io_error() { return {TrueTypeFontError::Kind::IoError, "unexpected end of data"}; }
TrueTypeFontError not_found() { return {TrueTypeFontError::Kind::CMapNotFound, {}}; }

class Reader {
 public:
  explicit Reader(ByteView d) : d_(d) {}
  // Compares off first and subtracts afterwards, so off + len is never formed and cannot wrap for
  // huge values.
  bool has(std::uint64_t off, std::uint64_t len) const { return off <= d_.size() && len <= d_.size() - off; }
  std::optional<std::uint16_t> u16(std::uint64_t off) const {
    if (!has(off, 2)) return std::nullopt;
    return static_cast<std::uint16_t>((d_[off] << 8) | d_[off + 1]);
  }
  std::optional<std::uint32_t> u32(std::uint64_t off) const {
    if (!has(off, 4)) return std::nullopt;
    return (std::uint32_t(d_[off]) << 24) | (std::uint32_t(d_[off + 1]) << 16) | (std::uint32_t(d_[off + 2]) << 8) |
           d_[off + 3];
  }
  // Unchecked: callers validated the range first.
  std::uint16_t at16(std::uint64_t off) const { return static_cast<std::uint16_t>((d_[off] << 8) | d_[off + 1]); }
  std::uint8_t at8(std::uint64_t off) const { return d_[off]; }

 private:
  ByteView d_;
};

// Largest character code a format 0, 2 or 4 subtable can produce, plus one:
// format 2 codes are high byte * 256 + firstCode + n.
constexpr std::uint32_t kCodeSpace = 255u * 256u + 65535u + 65535u + 1u;

// Code to glyph map filled from the last subtable mapping to the first:
// a code is set only by the last mapping that the file order would apply,
// and codes already set are skipped in near-constant time, so overlapping
// segments cost nothing beyond their count.
class CodeMap {
 public:
  // next_[i] == i marks an unset code, while a set code points to a later one. The extra slot at
  // kCodeSpace is never set, so every chain ends there at the latest.
  CodeMap() : glyph_(kCodeSpace, -1), next_(kCodeSpace + 1) {
    for (std::uint32_t i = 0; i <= kCodeSpace; ++i) next_[i] = i;
  }
  // The smallest unset code >= c (kCodeSpace when none).
  std::uint32_t next_unset(std::uint32_t c) {
    std::uint32_t root = c;
    while (next_[root] != root) root = next_[root];
    // The second pass links the codes met on the way straight to the root. With 5, 6 and 7 set,
    // next_unset(5) returns 8 and leaves 5 and 6 pointing directly at 8.
    while (next_[c] != root) {
      std::uint32_t up = next_[c];
      next_[c] = root;
      c = up;
    }
    return root;
  }
  // The code must be unset and below kCodeSpace; setting it twice would count it twice.
  void set(std::uint32_t code, std::uint16_t glyph) {
    glyph_[code] = glyph;
    next_[code] = code + 1;
    ++count_;
  }
  // Sets every unset code in [first, last] to glyph_of(code).
  template <class F>
  void fill(std::uint32_t first, std::uint32_t last, F glyph_of) {
    if (first > last || first >= kCodeSpace) return;
    last = std::min(last, kCodeSpace - 1);
    for (std::uint32_t c = next_unset(first); c <= last; c = next_unset(c + 1)) set(c, glyph_of(c));
  }
  std::size_t count() const { return count_; }
  const std::vector<std::int32_t>& glyphs() const { return glyph_; }

 private:
  // Holds -1 for an unset code, and is wider than 16 bits because 0 to 65535 are all possible
  // glyphs.
  std::vector<std::int32_t> glyph_;
  std::vector<std::uint32_t> next_;
  std::size_t count_ = 0;
};

struct Subtable {
  std::uint16_t format;
  std::uint64_t start;
};

// Checks that every read the subtable needs lies inside the data.
bool validate(const Reader& r, const Subtable& s) {
  const std::uint64_t S = s.start;
  if (s.format == 0) return r.has(S + 6, 256);
  if (s.format == 2) {
    if (!r.has(S + 6, 512)) return false;
    std::uint32_t max_key = 0;
    for (unsigned h = 0; h < 256; ++h) max_key = std::max<std::uint32_t>(max_key, r.at16(S + 6 + 2 * h));
    // A key is a subheader index times 8, so the largest key, 65535, gives 8192 subheaders, which
    // is the size of the array in apply.
    const std::uint32_t count = max_key / 8 + 1;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint64_t sh = S + 518 + 8ull * i;
      if (!r.has(sh, 8)) return false;
      const std::uint16_t entry_count = r.at16(sh + 2);
      const std::uint16_t iro = r.at16(sh + 6);
      // The range offset counts from its own field at sh + 6. An empty subheader is not checked
      // because apply skips it.
      if (entry_count > 0 && !r.has(sh + 6 + iro, 2ull * entry_count)) return false;
    }
    return true;
  }
  if (s.format == 4) {
    auto seg_x2 = r.u16(S + 6);
    if (!seg_x2) return false;
    const std::uint64_t n = *seg_x2 / 2;
    if (!r.has(S + 14, 8 * n + 2)) return false;
    const std::uint64_t ends = S + 14, starts = ends + 2 * n + 2, iros = starts + 4 * n;
    for (std::uint64_t j = 0; j < n; ++j) {
      const std::uint16_t end = r.at16(ends + 2 * j), start = r.at16(starts + 2 * j), iro = r.at16(iros + 2 * j);
      // An offset of zero means the glyph is computed and no array is read. An inverted segment
      // maps nothing in fill, so its offset is not checked either.
      if (iro != 0 && start <= end && !r.has(iros + 2 * j + iro, 2ull * (end - start) + 2)) return false;
    }
    return true;
  }
  // Other formats pass because the caller leaves them out before apply.
  return true;
}

void apply(const Reader& r, const Subtable& s, CodeMap& map) {
  const std::uint64_t S = s.start;
  if (s.format == 0) {
    map.fill(0, 255, [&](std::uint32_t c) { return r.at8(S + 6 + c); });
  } else if (s.format == 2) {
    std::uint32_t max_key = 0;
    std::array<std::uint32_t, 8192> high{};  // subheader index -> high byte
    for (unsigned h = 0; h < 256; ++h) {
      const std::uint16_t k = r.at16(S + 6 + 2 * h);
      max_key = std::max<std::uint32_t>(max_key, k);
      // Key 0 is left out, so it gives subheader 0 no high byte. When several high bytes share a
      // subheader, the highest one is kept.
      if (k != 0) high[k / 8] = h;
    }
    const std::uint32_t count = max_key / 8 + 1;
    for (std::uint32_t i = count; i-- > 0;) {
      const std::uint64_t sh = S + 518 + 8ull * i;
      const std::uint16_t first_code = r.at16(sh), entry_count = r.at16(sh + 2);
      const auto delta = r.at16(sh + 4);
      const std::uint64_t array = sh + 6 + r.at16(sh + 6);
      if (entry_count == 0) continue;
      // High byte 0x81 with first code 0x40 gives base 0x8140.
      const std::uint32_t base = high[i] * 256u + first_code;
      map.fill(base, base + entry_count - 1u, [&](std::uint32_t c) -> std::uint16_t {
        const std::uint16_t g = r.at16(array + 2ull * (c - base));
        // Glyph 0 stays 0 without the delta but is still stored, so mappings applied afterwards
        // cannot fill that code. Other sums wrap at 65536: glyph 5 with delta 65534 gives 3.
        return g == 0 ? 0 : static_cast<std::uint16_t>(g + delta);
      });
    }
  } else if (s.format == 4) {
    const std::uint64_t n = r.at16(S + 6) / 2;
    const std::uint64_t ends = S + 14, starts = ends + 2 * n + 2, deltas = starts + 2 * n, iros = deltas + 2 * n;
    for (std::uint64_t j = n; j-- > 0;) {
      const std::uint16_t end = r.at16(ends + 2 * j), start = r.at16(starts + 2 * j);
      const std::uint16_t delta = r.at16(deltas + 2 * j), iro = r.at16(iros + 2 * j);
      if (iro == 0) {
        // The sum wraps at 65536, which lets a delta act as a negative number: code 65 with delta
        // 65500 gives glyph 29.
        map.fill(start, end, [&](std::uint32_t c) { return static_cast<std::uint16_t>(c + delta); });
      } else {
        const std::uint64_t array = iros + 2 * j + iro;
        map.fill(start, end, [&](std::uint32_t c) -> std::uint16_t {
          const std::uint16_t g = r.at16(array + 2ull * (c - start));
          return g == 0 ? 0 : static_cast<std::uint16_t>(g + delta);
        });
      }
    }
  }
}

}  // namespace

TrueTypeResult<TrueTypeFont> TrueTypeFont::create(ByteView data) {
  if (data.size() < 12) return std::unexpected(io_error());
  Reader r(data);
  TrueTypeFont font(data);
  const std::uint16_t num_tables = r.at16(4);
  for (std::uint32_t i = 0; i < num_tables; ++i) {
    const std::uint64_t rec = 12 + 16ull * i;
    // A truncated directory is no error here: the records read so far are kept.
    if (!r.has(rec, 16)) break;
    std::array<std::uint8_t, 4> tag{data[rec], data[rec + 1], data[rec + 2], data[rec + 3]};
    font.tables_[tag] = TableRecord{*r.u32(rec + 8), *r.u32(rec + 12)};
  }
  return font;
}

TrueTypeResult<UnicodeMap> TrueTypeFont::create_unicode_map() const {
  auto it = tables_.find({'c', 'm', 'a', 'p'});
  if (it == tables_.end()) return std::unexpected(not_found());
  Reader r(data_);
  const std::uint64_t C = it->second.offset;
  auto count = r.u16(C + 2);
  if (!count || !r.has(C + 4, 8ull * *count)) return std::unexpected(io_error());

  std::vector<Subtable> used;
  std::unordered_map<std::uint64_t, bool> checked;  // subtable start -> valid
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t rec = C + 4 + 8ull * i;
    const std::uint16_t platform = r.at16(rec), encoding = r.at16(rec + 2);
    // Other records are passed over before their offset is used, so a bad offset in one of them
    // does not fail the call.
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    const std::uint64_t S = C + *r.u32(rec + 4);
    if (!r.has(S, 6)) return std::unexpected(io_error());
    Subtable sub{r.at16(S), S};
    auto [pos, fresh] = checked.try_emplace(S, true);
    // Several records may share one subtable, which is then validated once. A single invalid
    // subtable fails the whole call, even when others are usable.
    if (fresh) pos->second = validate(r, sub);
    if (!pos->second) return std::unexpected(io_error());
    if (sub.format == 0 || sub.format == 2 || sub.format == 4) used.push_back(sub);
  }

  // Later subtables win; the same subtable listed twice maps the same way,
  // so only its last listing matters.
  CodeMap map;
  std::unordered_map<std::uint64_t, bool> applied;
  for (std::size_t i = used.size(); i-- > 0;) {
    if (!applied.try_emplace(used[i].start, true).second) continue;
    apply(r, used[i], map);
  }
  if (map.count() == 0) return std::unexpected(not_found());

  // Descending codes: among codes sharing a glyph the lowest one wins (a
  // no-break space never replaces a space).
  UnicodeMap out;
  const auto& glyphs = map.glyphs();
  for (std::uint32_t code = kCodeSpace; code-- > 0;) {
    // Glyph 0 passes this test, as only -1 means unset. For a glyph shared by 0x391 and 0x41, the
    // text of 0x391 is stored first and that of 0x41 then replaces it.
    if (glyphs[code] < 0 || !fontutil::is_scalar(code)) continue;
    std::string text;
    fontutil::append_utf8(text, code);
    out.add_cid2unichr(static_cast<std::uint32_t>(glyphs[code]), std::move(text));
  }
  return out;
}

// An error from either step is returned unchanged. The resulting map owns its texts and does not
// refer to the font data.
TrueTypeResult<UnicodeMap> create_unicode_map_from_ttf(ByteView data) {
  auto font = TrueTypeFont::create(data);
  if (!font) return std::unexpected(font.error());
  return font->create_unicode_map();
}

}  // namespace marlven
