// The binary form of a packaged CMap data file: the same table as the
// "{name}.json.gz" beside it, as sorted arrays read where they lie, so that
// loading a table costs no decompression and no JSON parse.
//
// The build writes "{name}.bin" beside every "{name}.json.gz" it packages
// (tools/gen_cmap_data.py); only the core reads it, and only in the
// package's own folder (CMapSearch::package_from): a file found through
// CMAP_PATH or the system folder is always read as JSON. A binary form is
// used only when it records that it was made from the JSON file beside it
// as that file is now (its size and its last eight bytes, the gzip trailer
// holding the CRC-32 and length of the JSON text); a stale, damaged or
// foreign binary is passed over silently and the JSON is read. The layout
// is described in docs/design.md ("CMap data").
//
// Thread safety: the functions share nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "font/cmap.hpp"
#include "font/unicode_map.hpp"
#include "model/utf8.hpp"

namespace marlven {

// "{name}.bin" beside "{name}.json.gz"; none when `json_gz` does not end in
// ".json.gz".
std::optional<std::filesystem::path> cmap_binary_path(const std::filesystem::path& json_gz);

// What a binary form records of the JSON file it was made from.
struct CMapBinarySource {
  std::uint64_t size = 0;
  std::uint8_t tail[8] = {};
  friend bool operator==(const CMapBinarySource&, const CMapBinarySource&) = default;
};
// The record of the file at `json_gz` as it is now; none when it cannot be
// read.
std::optional<CMapBinarySource> cmap_binary_source(const std::filesystem::path& json_gz);

// The predefined CMap `name` from the binary form `data`, made as
// load_cmap_file makes it from the JSON; none unless `data` is a whole,
// well-formed code-to-CID table recorded as made from `source`.
std::optional<CMap> parse_cmap_binary(std::span<const std::uint8_t> data, const CMapBinarySource& source,
                                      const std::string& name);
// Calls `add(cid, text)` for every entry of one writing mode of the
// CID-to-text binary form `data`, in ascending CID order, after the whole
// mode has been checked; false (and no call) unless `data` is a well-formed
// CID-to-text table recorded as made from `source`. The other mode is not
// read.
template <class Add>
bool read_unicode_binary(std::span<const std::uint8_t> data, const CMapBinarySource& source, bool vertical, Add&& add);

// The same read from the files: `bin` beside `json_gz`.
std::optional<CMap> load_cmap_binary(const std::filesystem::path& bin, const std::filesystem::path& json_gz,
                                     const std::string& name);
// The writing mode's table as a UnicodeMap with the attributes
// cached_collection_unicode_map gives (CMapName = `collection`; when
// vertical, WMode = 1).
std::optional<UnicodeMap> load_unicode_binary(const std::filesystem::path& bin, const std::filesystem::path& json_gz,
                                              std::string_view collection, bool vertical);

// ---------------------------------------------------------------- layout

namespace cmap_binary {

inline constexpr std::uint8_t kMagic[8] = {'M', 'V', 'C', 'M', 'A', 'P', 'B', '1'};
inline constexpr std::uint32_t kCodeToCid = 1;
inline constexpr std::uint32_t kCidToText = 2;
inline constexpr std::size_t kHeaderBytes = 40;
inline constexpr std::size_t kSectionEntryBytes = 16;

inline std::uint32_t load_u32(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint64_t load_u64(const std::uint8_t* p) noexcept {
  return std::uint64_t{load_u32(p)} | std::uint64_t{load_u32(p + 4)} << 32;
}

// The sections of a binary form of `kind` with `sections` sections made
// from `source`, each within the data; none otherwise.
std::optional<std::span<const std::uint8_t>> section(std::span<const std::uint8_t> data, std::uint32_t kind,
                                                     std::uint32_t sections, const CMapBinarySource& source,
                                                     std::uint32_t index, std::uint32_t* flags = nullptr);

}  // namespace cmap_binary

template <class Add>
bool read_unicode_binary(std::span<const std::uint8_t> data, const CMapBinarySource& source, bool vertical, Add&& add) {
  using namespace cmap_binary;
  // A mode's section: n, n CIDs ascending, n + 1 text offsets from 0 up to
  // the text's size, then the text.
  const auto s = section(data, kCidToText, 2, source, vertical ? 1 : 0);
  if (!s || s->size() < 8) return false;
  const std::uint8_t* p = s->data();
  const std::uint64_t n = load_u32(p);
  if (n > (s->size() - 8) / 8) return false;
  const std::uint8_t* cids = p + 4;
  const std::uint8_t* offsets = cids + 4 * n;
  const std::uint8_t* text = offsets + 4 * (n + 1);
  const std::uint64_t text_size = s->size() - (4 + 8 * n + 4);
  if (load_u32(offsets) != 0 || load_u32(offsets + 4 * n) != text_size) return false;
  // Every offset is checked (never below the one before, so at most the
  // text's size) before any text is read.
  for (std::uint64_t i = 0; i < n; ++i) {
    if (i > 0 && load_u32(cids + 4 * i) <= load_u32(cids + 4 * (i - 1))) return false;
    if (load_u32(offsets + 4 * (i + 1)) < load_u32(offsets + 4 * i)) return false;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t at = load_u32(offsets + 4 * i);
    const std::uint32_t end = load_u32(offsets + 4 * (i + 1));
    if (!is_valid_utf8(std::string_view(reinterpret_cast<const char*>(text) + at, end - at))) return false;
  }
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint32_t at = load_u32(offsets + 4 * i);
    add(load_u32(cids + 4 * i),
        std::string_view(reinterpret_cast<const char*>(text) + at, load_u32(offsets + 4 * (i + 1)) - at));
  }
  return true;
}

}  // namespace marlven
