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
// The entries of one writing mode of the CID-to-text binary form `data`,
// checked whole; none unless `data` is a well-formed CID-to-text table
// recorded as made from `source` whose every text of that mode is valid
// UTF-8. The other mode is not read.
std::optional<SortedCidTexts> read_unicode_binary(std::span<const std::uint8_t> data, const CMapBinarySource& source,
                                                  bool vertical);

// The same read from the files: `bin` beside `json_gz`.
std::optional<CMap> load_cmap_binary(const std::filesystem::path& bin, const std::filesystem::path& json_gz,
                                     const std::string& name);
// The writing mode's table as a UnicodeMap with the attributes
// cached_collection_unicode_map gives (CMapName = `collection`; when
// vertical, WMode = 1), its entries held as the file holds them
// (UnicodeMap::set_sorted_entries).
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

}  // namespace marlven
