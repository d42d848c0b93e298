#include "font/cmap_data.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <variant>

#include "font/cmap_binary.hpp"
#include "model/limits.hpp"
#include "model/utf8.hpp"
#include "utils/regular_file.hpp"

namespace marlven {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::unexpected<CMapDataError> data_error(std::string message) {
  return std::unexpected<CMapDataError>(CMapDataError{std::move(message)});
}

// True when `file` lies inside `dir`, compared component by component.
bool path_inside(const fs::path& dir, const fs::path& file) {
  auto f = file.begin();
  for (const auto& part : dir) {
    if (part.empty()) continue;  // a trailing separator
    if (f == file.end() || *f != part) return false;
    ++f;
  }
  return f != file.end();
}

// The shape of a JSON text, read without building it: its nesting depth
// (brackets outside strings) and its structural marks ('{', '[', ':' and
// ',' outside strings; every value but the first follows one of them, so
// they bound the values a parse builds). Stops early once either passes its
// limit.
struct JsonShape {
  int depth = 0;
  std::size_t marks = 0;
};
JsonShape json_shape(std::string_view text, int depth_limit, std::size_t marks_limit) {
  JsonShape shape;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        shape.depth = std::max(shape.depth, ++depth);
        ++shape.marks;
        break;
      case ']':
      case '}':
        --depth;
        break;
      case ':':
      case ',':
        ++shape.marks;
        break;
      default:
        break;
    }
    if (shape.depth > depth_limit || shape.marks > marks_limit) break;
  }
  return shape;
}

// The JSON value of the gzip-compressed file at `path`.
CMapDataResult<json> read_json_gz(const fs::path& path) {
  const std::string where = path.string();
  auto parse_failure = [&](std::string_view why) {
    return data_error("failed to parse " + where + ": " + std::string(why));
  };
  std::string text;
  // Only a regular file, opened without waiting: a FIFO or a device under
  // a data file's name must not hold the caller (or the cache) forever.
  auto file = RegularFile::open(where);
  if (!file) return data_error("failed to open " + where + ": " + file.error().message);
  const int fd = file->release();
  gzFile gz = gzdopen(fd, "rb");
  if (!gz) {
    ::close(fd);
    return data_error("failed to open " + where + ": " + std::strerror(ENOMEM));
  }
  gzbuffer(gz, 32 * 1024);
  std::string error;
  std::vector<char> buf(32 * 1024);
  while (true) {
    const int n = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      int code = 0;
      const char* msg = gzerror(gz, &code);
      error = msg && *msg ? msg : "gzip read error";
      break;
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > kMaxCMapJsonBytes) {
      error = "decompressed data too large";
      break;
    }
    text.append(buf.data(), static_cast<std::size_t>(n));
  }
  const bool plain = gzdirect(gz) != 0;
  gzclose(gz);
  if (error.empty() && plain) error = "not in gzip format";
  if (!error.empty()) return parse_failure(error);
  const JsonShape shape = json_shape(text, kMaxCMapJsonDepth, kMaxCMapJsonMarks);
  if (shape.depth > kMaxCMapJsonDepth) return parse_failure("JSON nested too deeply");
  if (shape.marks > kMaxCMapJsonMarks) return parse_failure("JSON holds too many values");
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return parse_failure(e.what());
  }
}

// Adds every code of a code tree to `cmap`; the first error ends the walk.
std::optional<std::string> parse_code2cid(const json& tree, Bytes& prefix, CMap& cmap) {
  if (!tree.is_object()) return "CODE2CID must be an object";
  for (const auto& [key, value] : tree.items()) {
    auto byte = parse_key(key, 0xFFFF);
    if (!byte) return "CODE2CID key is not int: " + key;
    if (*byte > 255) return "CODE2CID key out of range: " + key;
    prefix.push_back(static_cast<std::uint8_t>(*byte));
    if (value.is_number_unsigned()) {
      const auto cid = value.get<std::uint64_t>();
      if (cid > 0xFFFFFFFFu) return "CODE2CID cid out of range";
      cmap.add_code2cid(prefix, static_cast<std::uint32_t>(cid));
    } else if (value.is_object()) {
      if (auto err = parse_code2cid(value, prefix, cmap)) return err;
    } else {
      return "CODE2CID values must be objects or integers";
    }
    prefix.pop_back();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- the cache

// Each data file is loaded once however many threads ask for it at once:
// the first to ask loads it in its slot while the others wait on the slot
// (not on the cache), and a failure is remembered with its message like a
// result. Loading charges no call's memory budget: a waiting page never
// holds anything a loader needs.
class CMapDataCache {
 public:
  using Value = std::variant<std::shared_ptr<const CMap>, std::shared_ptr<const UnicodeMap>>;
  // A loaded value, or null with the message of the failure.
  struct Loaded {
    Value value;
    std::string error;
  };

  template <class Load>
  Loaded get_or_load(const std::string& key, Load&& load) {
    std::shared_ptr<Slot> slot;
    std::list<std::pair<std::string, std::shared_ptr<Slot>>> evicted;
    {
      std::lock_guard lock(mutex_);
      if (auto it = index_.find(key); it != index_.end()) {
        order_.splice(order_.begin(), order_, it->second);
        slot = it->second->second;
      } else {
        slot = std::make_shared<Slot>();
        order_.emplace_front(key, slot);
        index_.emplace(order_.front().first, order_.begin());
        while (order_.size() > kCMapDataCacheEntries) {
          index_.erase(order_.back().first);
          evicted.splice(evicted.begin(), order_, std::prev(order_.end()));
        }
      }
    }
    std::lock_guard slot_lock(slot->mutex);
    if (!slot->done) {
      slot->loaded = load();
      slot->done = true;
      std::lock_guard lock(mutex_);
      ++loads_;
    }
    return slot->loaded;
  }

  std::size_t loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

 private:
  struct Slot {
    std::mutex mutex;  // held while the file loads
    bool done = false;
    Loaded loaded;
  };
  mutable std::mutex mutex_;
  std::list<std::pair<std::string, std::shared_ptr<Slot>>> order_;  // most recently used first
  std::unordered_map<std::string_view, std::list<std::pair<std::string, std::shared_ptr<Slot>>>::iterator> index_;
  std::size_t loads_ = 0;
};

CMapDataCache& data_cache() {
  static CMapDataCache* cache = new CMapDataCache();  // never destroyed: used until exit
  return *cache;
}

}  // namespace

std::optional<std::uint64_t> parse_key(std::string_view s, std::uint64_t max) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

fs::path first_cmap_directory(const char* cmap_path_value) {
  if (cmap_path_value && is_valid_utf8(cmap_path_value)) return fs::path(cmap_path_value);
  return fs::path("/usr/share/kestoril/");
}

fs::path package_cmap_directory(std::string_view package_file) {
  const fs::path parent = fs::path(package_file).parent_path();
  return parent.empty() ? fs::path("cmap") : parent / "cmap";
}

std::optional<fs::path> find_cmap_file(std::span<const fs::path> dirs, std::string_view name) {
  const std::string filename = std::string(name) + ".json.gz";
  for (const fs::path& dir : dirs) {
    std::error_code ec;
    const fs::path joined = dir / filename;
    if (!fs::exists(joined, ec) || ec) continue;
    const fs::path cdir = fs::canonical(dir, ec);
    if (ec) continue;
    const fs::path cfile = fs::canonical(joined, ec);
    if (ec) continue;
    if (path_inside(cdir, cfile)) return cfile;
  }
  return std::nullopt;
}

CMapDataResult<CMap> load_cmap_file(const fs::path& path, const std::string& name) {
  auto data = read_json_gz(path);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!data->is_object() || !data->contains("CODE2CID")) return data_error("CODE2CID missing from CMap data");
  bool vertical = CMapDB::is_vertical(name);
  if (auto it = data->find("IS_VERTICAL"); it != data->end() && it->is_boolean()) vertical = it->get<bool>();
  CMap cmap;
  cmap.set_attr("CMapName", name);
  if (vertical) {
    cmap.set_vertical(true);
    cmap.set_attr("WMode", "1");
  }
  Bytes prefix;
  if (auto err = parse_code2cid((*data)["CODE2CID"], prefix, cmap)) return data_error(std::move(*err));
  return cmap;
}

CMapDataResult<std::map<std::uint32_t, std::string>> load_cid2unichr_file(const fs::path& path, bool vertical) {
  auto data = read_json_gz(path);
  if (!data) return std::unexpected(std::move(data.error()));
  const char* key = vertical ? "CID2UNICHR_V" : "CID2UNICHR_H";
  if (!data->is_object() || !data->contains(key)) return data_error(std::string(key) + " missing from Unicode map");
  const json& table = (*data)[key];
  if (!table.is_object()) return data_error("CID2UNICHR must be an object");
  std::map<std::uint32_t, std::string> out;
  for (const auto& [k, value] : table.items()) {
    auto cid = parse_key(k, 0xFFFFFFFFu);
    if (!cid) return data_error("CID2UNICHR key is not int: " + k);
    if (!value.is_string()) return data_error("CID2UNICHR values must be strings");
    out[static_cast<std::uint32_t>(*cid)] = value.get<std::string>();
  }
  return out;
}

namespace {

// The first value `load_one` gives over the data files found for `name`,
// in folder order; a file that fails is noted in `failures` and the next
// folder is tried.
// `load_one(path, packaged)` is told whether the file lies in the package's
// folder, where its binary form may be read in its place.
template <class T, class LoadOne>
std::shared_ptr<const T> first_loaded(const CMapSearch& search, const std::string& name, const std::string& key_prefix,
                                      CMapDataFailures* failures, LoadOne&& load_one) {
  // Folder by folder: a later folder is looked at only when the earlier
  // ones gave nothing usable.
  for (std::size_t i = 0; i < search.dirs.size(); ++i) {
    const fs::path& dir = search.dirs[i];
    const std::optional<fs::path> found = find_cmap_file(std::span(&dir, 1), name);
    if (!found) continue;
    const fs::path& path = *found;
    const bool packaged = i >= search.package_from;
    // Both forms give the same value: one cache entry serves either.
    CMapDataCache::Loaded got =
        data_cache().get_or_load(key_prefix + path.string(), [&] { return load_one(path, packaged); });
    if (auto value = std::get<std::shared_ptr<const T>>(got.value)) return value;
    if (failures)
      failures->push_back(got.error.starts_with("failed to ") ? got.error : path.string() + ": " + got.error);
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<const CMap> cached_predefined_cmap(const CMapSearch& search, std::string_view name,
                                                   CMapDataFailures* failures) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return nullptr;
  const std::string cmap_name(name);
  // The name is part of the key: it becomes the CMap's CMapName.
  return first_loaded<CMap>(
      search, cmap_name, "C" + cmap_name + '\0', failures, [&](const fs::path& path, bool packaged) {
        if (const auto bin = packaged ? cmap_binary_path(path) : std::nullopt) {
          if (auto cmap = load_cmap_binary(*bin, path, cmap_name))
            return CMapDataCache::Loaded{std::make_shared<const CMap>(std::move(*cmap)), {}};
        }
        auto cmap = load_cmap_file(path, cmap_name);
        if (!cmap) return CMapDataCache::Loaded{std::shared_ptr<const CMap>(), std::move(cmap.error().message)};
        return CMapDataCache::Loaded{std::make_shared<const CMap>(std::move(*cmap)), {}};
      });
}

std::optional<DynCMap> predefined_cmap(const std::string& name, const CMapSearch* cmaps, CMapDataFailures* failures) {
  const bool vertical = CMapDB::is_vertical(name);
  if (CMapDB::is_identity_cmap_byte(name)) return DynCMap(IdentityCMapByte{vertical});
  if (CMapDB::is_identity_cmap(name)) return DynCMap(IdentityCMap{vertical});
  if (cmaps) {
    if (std::shared_ptr<const CMap> loaded = cached_predefined_cmap(*cmaps, name, failures))
      return DynCMap(std::move(loaded));
  }
  if (!CMapDB::is_cjk_2byte_cmap(name)) return std::nullopt;
  static constexpr std::uint8_t kLo[] = {0x00, 0x00}, kHi[] = {0xFF, 0xFF};
  CMap cmap;
  cmap.set_attr("CMapName", name);
  cmap.set_vertical(vertical);
  cmap.add_cid_range(kLo, kHi, 0);
  return DynCMap(std::move(cmap));
}

std::shared_ptr<const UnicodeMap> cached_collection_unicode_map(const CMapSearch& search, std::string_view collection,
                                                                bool vertical, CMapDataFailures* failures) {
  if (collection.empty() || collection.find('\0') != std::string_view::npos) return nullptr;
  const std::string name = "to-unicode-" + std::string(collection);
  return first_loaded<UnicodeMap>(
      search, name, vertical ? "V" : "H", failures, [&](const fs::path& path, bool packaged) {
        if (const auto bin = packaged ? cmap_binary_path(path) : std::nullopt) {
          if (auto map = load_unicode_binary(*bin, path, collection, vertical))
            return CMapDataCache::Loaded{std::make_shared<const UnicodeMap>(std::move(*map)), {}};
        }
        auto table = load_cid2unichr_file(path, vertical);
        if (!table) return CMapDataCache::Loaded{std::shared_ptr<const UnicodeMap>(), std::move(table.error().message)};
        auto map = std::make_shared<UnicodeMap>();
        map->attrs["CMapName"] = std::string(collection);
        if (vertical) {
          map->set_vertical(true);
          map->attrs["WMode"] = "1";
        }
        for (auto& [cid, text] : *table) map->add_cid2unichr(cid, std::move(text));
        return CMapDataCache::Loaded{std::shared_ptr<const UnicodeMap>(std::move(map)), {}};
      });
}

std::size_t cmap_data_cache_loads() { return data_cache().loads(); }
std::size_t cmap_data_cache_size() { return data_cache().size(); }

}  // namespace marlven
