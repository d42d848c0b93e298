// Predefined CMap data files: where they are found, how they are read, and
// the process-wide cache through which font construction uses them.
//
// A data file is a gzip-compressed JSON text named after what it holds:
// "{CMap name}.json.gz" ({"CODE2CID": code tree, "IS_VERTICAL": bool}) for
// a predefined CMap, "to-unicode-{Registry-Ordering}.json.gz"
// ({"CID2UNICHR_H": {cid: text}, "CID2UNICHR_V": {...}}) for the text of a
// character collection's CIDs. The directories searched are given by the
// caller: this code reads no environment, so worker threads can use it.
//
// Thread safety: the free functions share nothing; the cache locks around
// each lookup and insertion and loads files outside that lock, each file
// once: threads asking for a file being loaded wait for that load. What it
// returns is immutable and shared.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "font/cmap.hpp"
#include "font/unicode_map.hpp"

namespace marlven {

// The directories searched for data files, in order. Those from index
// `package_from` on are the companion package's own folder, where a data
// file's binary form beside it (font/cmap_binary.hpp) is read in its place
// when it was made from it.
struct CMapSearch {
  std::vector<std::filesystem::path> dirs;
  std::size_t package_from = static_cast<std::size_t>(-1);
};
using CMapSearchPtr = std::shared_ptr<const CMapSearch>;

// A key of a data file's table: decimal with an optional '+', no sign
// otherwise, within `max`; none otherwise.
std::optional<std::uint64_t> parse_key(std::string_view s, std::uint64_t max);

// The first search directory: the value of CMAP_PATH when the caller found
// it set and valid UTF-8 (taken literally), else the system folder.
std::filesystem::path first_cmap_directory(const char* cmap_path_value);
// The "cmap" directory beside the file `package_file` (the companion
// package's initialisation file); "cmap" when that file has no parent.
std::filesystem::path package_cmap_directory(std::string_view package_file);

// The canonical path of "{name}.json.gz" in the first directory that holds
// it inside itself (symbolic links followed; a file whose canonical path
// leaves its directory is skipped), or nothing.
std::optional<std::filesystem::path> find_cmap_file(std::span<const std::filesystem::path> dirs, std::string_view name);

// Why a data file could not be used: the message says which file and what.
struct CMapDataError {
  std::string message;
};
template <class T>
using CMapDataResult = std::expected<T, CMapDataError>;

// The predefined CMap `name` from its data file at `path`: attribute
// CMapName = name; vertical as the file's IS_VERTICAL when that is a
// boolean, else as the name; a vertical CMap also has WMode = 1.
CMapDataResult<CMap> load_cmap_file(const std::filesystem::path& path, const std::string& name);
// The CID text table for one writing mode of a "to-unicode-…" data file.
CMapDataResult<std::map<std::uint32_t, std::string>> load_cid2unichr_file(const std::filesystem::path& path,
                                                                          bool vertical);

// Messages of the data files that could not be used, each naming its file.
using CMapDataFailures = std::vector<std::string>;

// Loaded data shared by every font of the process: at most
// kCMapDataCacheEntries files, least recently used out. A file that cannot
// be opened, read or parsed is remembered as such, with its message, like
// a loaded one. The data comes from the first folder whose file loads; each
// file that fails on the way adds its message to `failures` (every time it
// is asked for, so every font built from it can say so). Nothing usable in
// the directories gives null.
std::shared_ptr<const CMap> cached_predefined_cmap(const CMapSearch& search, std::string_view name,
                                                   CMapDataFailures* failures = nullptr);
// The predefined CMap `name`, the one way fonts and the CMaps that use it
// (UseCMap) get it: the one- and two-byte identities, else its data file
// in `cmaps` when given (failures added to `failures`), else the two-byte
// approximation of the CJK names (every two-byte code, from CID 0). The
// writing mode is the name's (a data file's own for a loaded one). Nothing
// for a name none of these knows.
std::optional<DynCMap> predefined_cmap(const std::string& name, const CMapSearch* cmaps,
                                       CMapDataFailures* failures = nullptr);
// The Unicode map of a character collection ("Adobe-Japan1") for one
// writing mode, from "to-unicode-{collection}".
std::shared_ptr<const UnicodeMap> cached_collection_unicode_map(const CMapSearch& search, std::string_view collection,
                                                                bool vertical, CMapDataFailures* failures = nullptr);

// Files loaded into the cache since the process started, and entries held.
std::size_t cmap_data_cache_loads();
std::size_t cmap_data_cache_size();

}  // namespace marlven
