// Binding area, fonts and CMaps: CMapDB, the predefined CMaps and Unicode
// maps by name, and everything that finds and loads their data files: the
// search directories (CMAP_PATH or the system folder, then the companion
// package's "cmap" folder), the reading of the gzip-compressed JSON files
// within their size and nesting limits, and their parsing into core CMaps
// and Unicode maps. The whole CMap database is in this file.
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "areas.hpp"
#include "font.hpp"
#include "font/encoding.hpp"
#include "font/unicode_map.hpp"
#include "model/limits.hpp"

namespace marlven::py {

namespace font_detail {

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

}  // namespace font_detail

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using font_detail::parse_key;

// ---------------------------------------------------------------- finding and loading data files

std::string strip_nul(std::string s) {
  std::erase(s, '\0');
  return s;
}

// The search directories: CMAP_PATH (or the system folder), then the
// companion package's "cmap" folder.
std::optional<std::vector<fs::path>> cmap_directories() {
  std::vector<fs::path> dirs;
  const char* env = std::getenv("CMAP_PATH");
  if (env && fontutil::is_valid_utf8(env)) {
    dirs.emplace_back(env);
  } else {
    dirs.emplace_back("/usr/share/kestoril/");
  }
  Ref module = Ref::steal(PyImport_ImportModule("kestoril"));
  if (!module) return std::nullopt;
  Ref file = Ref::steal(PyObject_GetAttrString(module.get(), "__file__"));
  if (!file) return std::nullopt;
  if (!PyUnicode_Check(file.get())) {
    PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyString'", Py_TYPE(file.get())->tp_name);
    return std::nullopt;
  }
  const char* utf8 = PyUnicode_AsUTF8(file.get());
  if (!utf8) return std::nullopt;
  fs::path parent = fs::path(utf8).parent_path();
  dirs.push_back(parent.empty() ? fs::path("cmap") : parent / "cmap");
  return dirs;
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

// Nesting depth of a JSON text (brackets outside strings), stopping early
// once it passes `limit`.
int json_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The parsed JSON value of the data file "{name}.json.gz".
std::optional<json> load_cmap_json(const std::string& name) {
  const std::string filename = name + ".json.gz";
  auto dirs = cmap_directories();
  if (!dirs) return std::nullopt;
  std::optional<fs::path> found;
  for (const fs::path& dir : *dirs) {
    std::error_code ec;
    const fs::path joined = dir / filename;
    if (!fs::exists(joined, ec) || ec) continue;
    const fs::path cdir = fs::canonical(dir, ec);
    if (ec) continue;
    const fs::path cfile = fs::canonical(joined, ec);
    if (ec) continue;
    if (path_inside(cdir, cfile)) {
      found = cfile;
      break;
    }
  }
  if (!found) {
    raise(PyExc_KeyError, "CMap not found: " + name);
    return std::nullopt;
  }
  const std::string path = found->string();
  // The reader's text may quote bytes of the file that are not UTF-8; the
  // binding's raise() decodes it leniently instead of failing on them.
  auto parse_failure = [&](std::string_view why) {
    raise(PyExc_ValueError, "failed to parse " + path + ": " + std::string(why));
    return std::nullopt;
  };

  std::string text;
  {
    errno = 0;
    gzFile gz = gzopen(path.c_str(), "rb");
    if (!gz) {
      const int err = errno ? errno : ENOMEM;
      raise(PyExc_ValueError, "failed to open " + path + ": " + std::strerror(err));
      return std::nullopt;
    }
    gzbuffer(gz, 32 * 1024);
    std::string error;
    char buf[32 * 1024];
    while (true) {
      const int n = gzread(gz, buf, sizeof buf);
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
      text.append(buf, static_cast<std::size_t>(n));
    }
    const bool plain = gzdirect(gz) != 0;
    gzclose(gz);
    if (error.empty() && plain) error = "not in gzip format";
    if (!error.empty()) return parse_failure(error);
  }
  if (json_depth(text, kMaxCMapJsonDepth) > kMaxCMapJsonDepth) return parse_failure("JSON nested too deeply");
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return parse_failure(e.what());
  }
}

PyObject* value_error(const std::string& msg) { return raise(PyExc_ValueError, msg); }

bool parse_code2cid_json(const json& tree, Bytes& prefix, CMap& cmap) {
  if (!tree.is_object()) return value_error("CODE2CID must be an object"), false;
  for (const auto& [key, value] : tree.items()) {
    auto byte = parse_key(key, 0xFFFF);
    if (!byte) return value_error("CODE2CID key is not int: " + key), false;
    if (*byte > 255) return value_error("CODE2CID key out of range: " + key), false;
    prefix.push_back(static_cast<std::uint8_t>(*byte));
    if (value.is_number_unsigned()) {
      const auto cid = value.get<std::uint64_t>();
      if (cid > 0xFFFFFFFFu) return value_error("CODE2CID cid out of range"), false;
      cmap.add_code2cid(prefix, static_cast<std::uint32_t>(cid));
    } else if (value.is_object()) {
      if (!parse_code2cid_json(value, prefix, cmap)) return false;
    } else {
      return value_error("CODE2CID values must be objects or integers"), false;
    }
    prefix.pop_back();
  }
  return true;
}

std::optional<std::map<std::uint32_t, std::string>> parse_cid2unichr_json(const json& table) {
  if (!table.is_object()) return value_error("CID2UNICHR must be an object"), std::nullopt;
  std::map<std::uint32_t, std::string> out;
  for (const auto& [key, value] : table.items()) {
    auto cid = parse_key(key, 0xFFFFFFFFu);
    if (!cid) return value_error("CID2UNICHR key is not int: " + key), std::nullopt;
    if (!value.is_string()) return value_error("CID2UNICHR values must be strings"), std::nullopt;
    out[static_cast<std::uint32_t>(*cid)] = value.get<std::string>();
  }
  return out;
}

// ---------------------------------------------------------------- the CMapDB class

bool read_name(const char* fname, FastArgs args, Py_ssize_t nargs, PyObject* kwnames, std::string& name) {
  static const char* const names[] = {"name"};
  PyObject* out[1];
  if (!parse_args(fname, args, nargs, kwnames, names, 1, out)) return false;
  return extract_str(out[0], "name", name);
}

PyObject* cmapdb_get_cmap(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string raw;
  if (!read_name("get_cmap", args, nargs, kwnames, raw)) return nullptr;
  const std::string name = strip_nul(std::move(raw));
  const bool name_vertical = CMapDB::is_vertical(name);
  if (CMapDB::is_identity_cmap_byte(name)) return identity_cmap_byte_to_py(IdentityCMapByte{name_vertical});
  if (CMapDB::is_identity_cmap(name)) return identity_cmap_to_py(IdentityCMap{name_vertical});
  auto data = load_cmap_json(name);
  if (!data) return nullptr;
  if (!data->is_object() || !data->contains("CODE2CID")) return value_error("CODE2CID missing from CMap data");
  bool vertical = name_vertical;
  if (auto it = data->find("IS_VERTICAL"); it != data->end() && it->is_boolean()) vertical = it->get<bool>();
  CMap cmap;
  cmap.set_attr("CMapName", name);
  if (vertical) {
    cmap.set_vertical(true);
    cmap.set_attr("WMode", "1");
  }
  Bytes prefix;
  if (!parse_code2cid_json((*data)["CODE2CID"], prefix, cmap)) return nullptr;
  return cmap_to_py(std::move(cmap));
}

PyObject* cmapdb_get_unicode_map(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"name", "vertical"};
  PyObject* out[2];
  if (!parse_args("get_unicode_map", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::string raw;
  if (!extract_str(out[0], "name", raw)) return nullptr;
  bool vertical = false;
  if (out[1] && !extract_bool(out[1], "vertical", vertical)) return nullptr;
  const std::string name = strip_nul(std::move(raw));
  auto data = load_cmap_json("to-unicode-" + name);
  if (!data) return nullptr;
  const char* key = vertical ? "CID2UNICHR_V" : "CID2UNICHR_H";
  if (!data->is_object() || !data->contains(key)) return value_error(std::string(key) + " missing from Unicode map");
  auto table = parse_cid2unichr_json((*data)[key]);
  if (!table) return nullptr;
  UnicodeMap map;
  map.attrs["CMapName"] = name;
  if (vertical) {
    map.set_vertical(true);
    map.attrs["WMode"] = "1";
  }
  for (const auto& [cid, text] : *table) map.add_cid2unichr(cid, text);
  return unicode_map_to_py(std::move(map), std::move(*table));
}

// One of the four name predicates; `Method` is its Python name, which its
// argument errors carry.
template <bool (*Test)(std::string_view), const char* Method>
PyObject* cmapdb_test(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::string name;
  if (!read_name(Method, args, nargs, kwnames, name)) return nullptr;
  return to_py(Test(name));
}

constexpr int kClassFast = METH_CLASS | METH_FASTCALL | METH_KEYWORDS;

constexpr char k_is_vertical[] = "is_vertical";
constexpr char k_is_identity_cmap[] = "is_identity_cmap";
constexpr char k_is_identity_cmap_byte[] = "is_identity_cmap_byte";
constexpr char k_is_cjk_2byte_cmap[] = "is_cjk_2byte_cmap";
constexpr FastFn cmapdb_is_vertical = &cmapdb_test<&CMapDB::is_vertical, k_is_vertical>;
constexpr FastFn cmapdb_is_identity_cmap = &cmapdb_test<&CMapDB::is_identity_cmap, k_is_identity_cmap>;
constexpr FastFn cmapdb_is_identity_cmap_byte = &cmapdb_test<&CMapDB::is_identity_cmap_byte, k_is_identity_cmap_byte>;
constexpr FastFn cmapdb_is_cjk_2byte_cmap = &cmapdb_test<&CMapDB::is_cjk_2byte_cmap, k_is_cjk_2byte_cmap>;

PyMethodDef cmapdb_methods[] = {
    {"get_cmap", MARLVEN_FASTCALL(cmapdb_get_cmap), kClassFast, "get_cmap($cls, name)\n--\n\n"},
    {"get_unicode_map", MARLVEN_FASTCALL(cmapdb_get_unicode_map), kClassFast,
     "get_unicode_map($cls, name, vertical=False)\n--\n\n"},
    {"is_vertical", MARLVEN_FASTCALL(cmapdb_is_vertical), kClassFast, "is_vertical($cls, name)\n--\n\n"},
    {"is_identity_cmap", MARLVEN_FASTCALL(cmapdb_is_identity_cmap), kClassFast, "is_identity_cmap($cls, name)\n--\n\n"},
    {"is_identity_cmap_byte", MARLVEN_FASTCALL(cmapdb_is_identity_cmap_byte), kClassFast,
     "is_identity_cmap_byte($cls, name)\n--\n\n"},
    {"is_cjk_2byte_cmap", MARLVEN_FASTCALL(cmapdb_is_cjk_2byte_cmap), kClassFast,
     "is_cjk_2byte_cmap($cls, name)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* cmapdb_type() {
  // Only class methods: no instances.
  static PyTypeObject* t = make_type({
      .name = "_marlven.CMapDB",
      .basicsize = sizeof(PyObject),
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = "Predefined CMaps and Unicode maps by name.",
      .methods = cmapdb_methods,
  });
  return t;
}

}  // namespace

bool register_cmapdb(PyObject* module) { return module_add_type(module, "CMapDB", cmapdb_type()); }

}  // namespace marlven::py
