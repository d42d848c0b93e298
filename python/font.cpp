// Binding area: CMaps, the CMap database, Unicode maps, encodings, fonts and
// the glyph and font functions.
#include "font.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "convert.hpp"
#include "font/encoding.hpp"
#include "font/metrics.hpp"
#include "font/pdffont.hpp"
#include "font/unicode_map.hpp"
#include "model/limits.hpp"

namespace marlven::py {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;


// ---------------------------------------------------------------- helpers

PyObject* cids_to_tuple(const std::vector<std::uint32_t>& cids) {
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(cids.size())));
  if (!tuple) return nullptr;
  for (std::size_t i = 0; i < cids.size(); ++i) {
    PyObject* v = PyLong_FromUnsignedLong(cids[i]);
    if (!v) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), v);
  }
  return tuple.release();
}

// A dict attribute built on first access and then always returned. The
// dict is built without holding the lock (building runs Python code, which
// may let another thread in); the first dict stored wins.
struct DictCache {
  std::mutex lock;
  Ref value;

  template <class Build>
  PyObject* get(Build build) {
    {
      std::lock_guard<std::mutex> g(lock);
      if (value) return Py_NewRef(value.get());
    }
    Ref fresh = Ref::steal(build());
    if (!fresh) return nullptr;
    std::lock_guard<std::mutex> g(lock);
    if (!value) value = fresh;
    return Py_NewRef(value.get());
  }
  // The dict handed out is Python's to change and can lead back to its
  // owner: owners take part in garbage collection through these.
  int traverse(visitproc visit, void* arg) const {
    Py_VISIT(value.get());
    return 0;
  }
  // Moves the dict out (for tp_clear); the caller drops it after.
  Ref take() {
    std::lock_guard<std::mutex> g(lock);
    return std::move(value);
  }
};

bool set_item(PyObject* dict, PyObject* key, PyObject* value) {
  Ref k = Ref::steal(key);
  Ref v = Ref::steal(value);
  if (!k || !v) return false;
  return PyDict_SetItem(dict, k.get(), v.get()) == 0;
}

PyObject* attrs_dict(const std::map<std::string, std::string>& attrs) {
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const auto& [k, v] : attrs) {
    if (!set_item(d.get(), to_py_str(k), to_py_str(v))) return nullptr;
  }
  return d.release();
}

PyObject* repr_with_name(const char* cls, const std::map<std::string, std::string>& attrs) {
  auto it = attrs.find("CMapName");
  std::string text = std::string("<") + cls + ": " + (it != attrs.end() ? it->second : std::string("?")) + ">";
  return to_py_str(text);
}

// ---------------------------------------------------------------- CMap

struct CMapState {
  explicit CMapState(CMap c) : inner(std::move(c)) {}
  CMap inner;
  DictCache attrs;
  DictCache code2cid;
};

struct IdentityState {
  IdentityCMap inner;
};
struct IdentityByteState {
  IdentityCMapByte inner;
};

PyTypeObject* cmap_type();
PyTypeObject* identity_cmap_type();

int cmap_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  auto* n = Native<CMapState>::cast(self);
  if (!n->constructed) return 0;
  if (int r = n->value().attrs.traverse(visit, arg)) return r;
  return n->value().code2cid.traverse(visit, arg);
}

int cmap_clear(PyObject* self) {
  auto* n = Native<CMapState>::cast(self);
  if (n->constructed) {
    Ref attrs = n->value().attrs.take();
    Ref code2cid = n->value().code2cid.take();
  }
  return 0;
}
PyTypeObject* identity_cmap_byte_type();
PyTypeObject* unicode_map_type();

// Stores `cid` under the nested keys of `code` (one dict level per byte).
bool insert_code2cid(PyObject* root, const Bytes& code, std::uint32_t cid) {
  if (code.empty()) return true;
  PyObject* node = root;  // borrowed
  for (std::size_t i = 0; i + 1 < code.size(); ++i) {
    Ref key = Ref::steal(PyLong_FromLong(code[i]));
    if (!key) return false;
    PyObject* child = PyDict_GetItemWithError(node, key.get());  // borrowed
    if (!child) {
      if (PyErr_Occurred()) return false;
      Ref fresh = Ref::steal(PyDict_New());
      if (!fresh || PyDict_SetItem(node, key.get(), fresh.get()) != 0) return false;
      child = fresh.get();
    } else if (!PyDict_Check(child)) {
      PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyDict'", Py_TYPE(child)->tp_name);
      return false;
    }
    node = child;
  }
  return set_item(node, PyLong_FromLong(code.back()), PyLong_FromUnsignedLong(cid));
}

PyObject* build_code2cid(const CMap& cmap) {
  Ref root = Ref::steal(PyDict_New());
  if (!root) return nullptr;
  for (const auto& [code, cid] : cmap.explicit_mappings()) {
    if (!insert_code2cid(root.get(), code, cid)) return nullptr;
  }
  for (const CidRange& r : cmap.ranges()) {
    if (r.start.size() == 1 && r.end.size() == 1) {
      for (unsigned b = r.start[0]; b <= r.end[0]; ++b) {
        if (!insert_code2cid(root.get(), Bytes{static_cast<std::uint8_t>(b)}, r.cid_start + (b - r.start[0])))
          return nullptr;
      }
    } else if (r.start.size() == 2 && r.end.size() == 2) {
      const std::uint32_t s = (std::uint32_t(r.start[0]) << 8) | r.start[1];
      const std::uint32_t e = (std::uint32_t(r.end[0]) << 8) | r.end[1];
      for (std::uint32_t v = s; v <= e; ++v) {
        Bytes code{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        if (!insert_code2cid(root.get(), code, r.cid_start + (v - s))) return nullptr;
      }
    } else if (!insert_code2cid(root.get(), r.start, r.cid_start)) {
      return nullptr;
    }
  }
  return root.release();
}

PyObject* cmap_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* none[1];
    if (!parse_tuple_args("CMap", args, kwargs, {}, 0, std::span<PyObject*>(none, 0))) return nullptr;
    return make_native<CMapState>(type, CMap());
  });
}

PyObject* cmap_attrs(PyObject* self, void*) {
  return guarded([&] {
    auto& s = native<CMapState>(self);
    return s.attrs.get([&] { return attrs_dict(s.inner.attrs); });
  });
}

PyObject* cmap_code2cid(PyObject* self, void*) {
  return guarded([&] {
    auto& s = native<CMapState>(self);
    return s.code2cid.get([&] { return build_code2cid(s.inner); });
  });
}

template <class Decode>
PyObject* decode_call(const char* label, FastArgs args, Py_ssize_t nargs, PyObject* kwnames, Decode decode) {
  static const char* const names[] = {"data"};
  PyObject* out[1];
  if (!parse_args("decode", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto bytes = bytes_from_py(out[0], label);
  if (!bytes) return nullptr;
  std::vector<std::uint32_t> cids;
  decode(*bytes, cids);
  return cids_to_tuple(cids);
}

PyObject* cmap_decode(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  return decode_call("CMap.decode", args, nargs, kwnames, [&](const Bytes& b, std::vector<std::uint32_t>& out) {
    native<CMapState>(self).inner.decode_into(b, out);
  });
}

PyObject* cmap_repr(PyObject* self) {
  return guarded([&] { return repr_with_name("CMap", native<CMapState>(self).inner.attrs); });
}

PyGetSetDef cmap_getset[] = {
    {"attrs", cmap_attrs, nullptr, nullptr, nullptr},
    {"code2cid", cmap_code2cid, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef cmap_methods[] = {
    {"decode", MARLVEN_FASTCALL(cmap_decode), kFast, "decode($self, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* cmap_type() {
  static PyTypeObject* t = [] {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&cmap_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<CMapState>)},
        {Py_tp_traverse, reinterpret_cast<void*>(&cmap_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(&cmap_clear)},
        {Py_tp_repr, reinterpret_cast<void*>(&cmap_repr)},
        {Py_tp_getset, cmap_getset},
        {Py_tp_methods, cmap_methods},
        {Py_tp_doc, const_cast<char*>("CMap()\n--\n\nA code to CID map.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_marlven.CMap", static_cast<int>(sizeof(Native<CMapState>)), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    return create_type(&spec);
  }();
  return t;
}

template <class State>
PyObject* identity_new(PyTypeObject* type, PyObject* args, PyObject* kwargs, const char* name) {
  static const char* const names[] = {"vertical"};
  PyObject* out[1];
  if (!parse_tuple_args(name, args, kwargs, names, 0, out)) return nullptr;
  bool vertical = false;
  if (out[0] && !extract_bool(out[0], "vertical", vertical)) return nullptr;
  State s;
  s.inner.vertical = vertical;
  return make_native<State>(type, s);
}

PyObject* identity_cmap_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return identity_new<IdentityState>(type, args, kwargs, "IdentityCMap"); });
}
PyObject* identity_cmap_byte_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&] { return identity_new<IdentityByteState>(type, args, kwargs, "IdentityCMapByte"); });
}

PyObject* identity_cmap_decode(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  return decode_call("IdentityCMap.decode", args, nargs, kwnames,
                     [&](const Bytes& b, std::vector<std::uint32_t>& out) {
                       native<IdentityState>(self).inner.decode_into(b, out);
                     });
}
PyObject* identity_cmap_byte_decode(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  return decode_call("IdentityCMapByte.decode", args, nargs, kwnames,
                     [&](const Bytes& b, std::vector<std::uint32_t>& out) {
                       native<IdentityByteState>(self).inner.decode_into(b, out);
                     });
}

PyMethodDef identity_cmap_methods[] = {
    {"decode", MARLVEN_FASTCALL(identity_cmap_decode), kFast, "decode($self, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef identity_cmap_byte_methods[] = {
    {"decode", MARLVEN_FASTCALL(identity_cmap_byte_decode), kFast, "decode($self, data)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* identity_cmap_type() {
  static PyTypeObject* t = [] {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&identity_cmap_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<IdentityState>)},
        {Py_tp_methods, identity_cmap_methods},
        {Py_tp_doc, const_cast<char*>("IdentityCMap(vertical=False)\n--\n\nTwo bytes per code, CID = code.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_marlven.IdentityCMap", static_cast<int>(sizeof(Native<IdentityState>)), 0,
                               Py_TPFLAGS_DEFAULT, slots};
    return create_type(&spec);
  }();
  return t;
}

PyTypeObject* identity_cmap_byte_type() {
  static PyTypeObject* t = [] {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&identity_cmap_byte_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<IdentityByteState>)},
        {Py_tp_methods, identity_cmap_byte_methods},
        {Py_tp_doc, const_cast<char*>("IdentityCMapByte(vertical=False)\n--\n\nOne byte per code, CID = byte.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_marlven.IdentityCMapByte", static_cast<int>(sizeof(Native<IdentityByteState>)), 0,
                               Py_TPFLAGS_DEFAULT, slots};
    return create_type(&spec);
  }();
  return t;
}

// ---------------------------------------------------------------- UnicodeMap

struct UnicodeMapState {
  UnicodeMapState(UnicodeMap m, std::map<std::uint32_t, std::string> t) : inner(std::move(m)), table(std::move(t)) {}
  UnicodeMap inner;
  // The entries loaded from a data file (the cid2unichr attribute).
  std::map<std::uint32_t, std::string> table;
  DictCache cid2unichr;
};

int unicode_map_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  auto* n = Native<UnicodeMapState>::cast(self);
  return n->constructed ? n->value().cid2unichr.traverse(visit, arg) : 0;
}

int unicode_map_clear(PyObject* self) {
  auto* n = Native<UnicodeMapState>::cast(self);
  if (n->constructed) Ref cid2unichr = n->value().cid2unichr.take();
  return 0;
}

PyObject* unicode_map_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* none[1];
    if (!parse_tuple_args("UnicodeMap", args, kwargs, {}, 0, std::span<PyObject*>(none, 0))) return nullptr;
    return make_native<UnicodeMapState>(type, UnicodeMap(), std::map<std::uint32_t, std::string>());
  });
}

PyObject* unicode_map_get_unichr(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"cid"};
  PyObject* out[1];
  if (!parse_args("get_unichr", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::uint32_t cid = 0;
  if (!extract_u32(out[0], "cid", cid)) return nullptr;
  auto text = native<UnicodeMapState>(self).inner.get_unichr(cid);
  return text ? to_py_str(*text) : none();
}

PyObject* unicode_map_cid2unichr(PyObject* self, void*) {
  return guarded([&] {
    auto& s = native<UnicodeMapState>(self);
    return s.cid2unichr.get([&]() -> PyObject* {
      Ref d = Ref::steal(PyDict_New());
      if (!d) return nullptr;
      for (const auto& [cid, text] : s.table) {
        if (!set_item(d.get(), PyLong_FromUnsignedLong(cid), to_py_str(text))) return nullptr;
      }
      return d.release();
    });
  });
}

PyObject* unicode_map_repr(PyObject* self) {
  return guarded([&] { return repr_with_name("UnicodeMap", native<UnicodeMapState>(self).inner.attrs); });
}

PyGetSetDef unicode_map_getset[] = {
    {"cid2unichr", unicode_map_cid2unichr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef unicode_map_methods[] = {
    {"get_unichr", MARLVEN_FASTCALL(unicode_map_get_unichr), kFast, "get_unichr($self, cid)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* unicode_map_type() {
  static PyTypeObject* t = [] {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&unicode_map_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<UnicodeMapState>)},
        {Py_tp_traverse, reinterpret_cast<void*>(&unicode_map_traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(&unicode_map_clear)},
        {Py_tp_repr, reinterpret_cast<void*>(&unicode_map_repr)},
        {Py_tp_getset, unicode_map_getset},
        {Py_tp_methods, unicode_map_methods},
        {Py_tp_doc, const_cast<char*>("UnicodeMap()\n--\n\nA CID to text map.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_marlven.UnicodeMap", static_cast<int>(sizeof(Native<UnicodeMapState>)), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    return create_type(&spec);
  }();
  return t;
}

// ---------------------------------------------------------------- CMapDB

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

// Decimal with an optional '+', no sign otherwise, within `max`.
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
  if (CMapDB::is_identity_cmap_byte(name)) {
    return make_native<IdentityByteState>(identity_cmap_byte_type(), IdentityByteState{{name_vertical}});
  }
  if (CMapDB::is_identity_cmap(name)) {
    return make_native<IdentityState>(identity_cmap_type(), IdentityState{{name_vertical}});
  }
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
  return make_native<CMapState>(cmap_type(), std::move(cmap));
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
  return make_native<UnicodeMapState>(unicode_map_type(), std::move(map), std::move(*table));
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
constexpr FastFn cmapdb_is_identity_cmap_byte =
    &cmapdb_test<&CMapDB::is_identity_cmap_byte, k_is_identity_cmap_byte>;
constexpr FastFn cmapdb_is_cjk_2byte_cmap = &cmapdb_test<&CMapDB::is_cjk_2byte_cmap, k_is_cjk_2byte_cmap>;

PyMethodDef cmapdb_methods[] = {
    {"get_cmap", MARLVEN_FASTCALL(cmapdb_get_cmap), kClassFast, "get_cmap($cls, name)\n--\n\n"},
    {"get_unicode_map", MARLVEN_FASTCALL(cmapdb_get_unicode_map), kClassFast,
     "get_unicode_map($cls, name, vertical=False)\n--\n\n"},
    {"is_vertical", MARLVEN_FASTCALL(cmapdb_is_vertical), kClassFast,
     "is_vertical($cls, name)\n--\n\n"},
    {"is_identity_cmap", MARLVEN_FASTCALL(cmapdb_is_identity_cmap), kClassFast,
     "is_identity_cmap($cls, name)\n--\n\n"},
    {"is_identity_cmap_byte", MARLVEN_FASTCALL(cmapdb_is_identity_cmap_byte), kClassFast,
     "is_identity_cmap_byte($cls, name)\n--\n\n"},
    {"is_cjk_2byte_cmap", MARLVEN_FASTCALL(cmapdb_is_cjk_2byte_cmap), kClassFast,
     "is_cjk_2byte_cmap($cls, name)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* static_class(const char* name, const char* doc, PyMethodDef* methods) {
  PyType_Slot slots[] = {
      {Py_tp_methods, methods},
      {Py_tp_doc, const_cast<char*>(doc)},
      {0, nullptr},
  };
  PyType_Spec spec = {name, static_cast<int>(sizeof(PyObject)), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return create_type(&spec);
}

PyTypeObject* cmapdb_type() {
  static PyTypeObject* t =
      static_class("_marlven.CMapDB", "Predefined CMaps and Unicode maps by name.", cmapdb_methods);
  return t;
}

// ---------------------------------------------------------------- EncodingDB

PyObject* encodingdb_get_encoding(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"name", "diff"};
  PyObject* out[2];
  if (!parse_args("get_encoding", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::string name;
  if (!extract_str(out[0], "name", name)) return nullptr;
  std::vector<DiffEntry> diffs;
  if (out[1] && out[1] != Py_None) {
    const int seq = is_sequence(out[1]);
    if (seq < 0) return nullptr;
    if (seq > 0) {
      const Py_ssize_t n = PySequence_Size(out[1]);
      if (n < 0) return nullptr;
      for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(out[1], i));
        if (!item) return nullptr;
        if (PyIndex_Check(item.get())) {
          Ref index = Ref::steal(PyNumber_Index(item.get()));
          if (index) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
            if (!(v == -1 && PyErr_Occurred()) && !overflow && v >= 0 && v <= 255) {
              diffs.push_back(DiffEntry::code(static_cast<std::uint8_t>(v)));
              continue;
            }
          }
          PyErr_Clear();
        }
        if (auto glyph = psliteral_name(item.get())) diffs.push_back(DiffEntry::name(std::move(*glyph)));
      }
    }
  }
  EncodingMap map = EncodingDB::get_encoding(name, diffs.empty() ? nullptr : &diffs);
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (unsigned code = 0; code < 256; ++code) {
    if (const std::string* text = map.get(static_cast<std::uint8_t>(code))) {
      if (!set_item(d.get(), PyLong_FromLong(code), to_py_str(*text))) return nullptr;
    }
  }
  return d.release();
}

PyMethodDef encodingdb_methods[] = {
    {"get_encoding", MARLVEN_FASTCALL(encodingdb_get_encoding), kClassFast,
     "get_encoding($cls, name, diff=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* encodingdb_type() {
  static PyTypeObject* t =
      static_class("_marlven.EncodingDB", "The standard Latin encodings.", encodingdb_methods);
  return t;
}

// ---------------------------------------------------------------- fonts

struct MockFontState {
  MockPdfFont inner;
};

// CID of a widths key: anything with an integer index (int, NumPy integers)
// in 0..2^32-1, or a decimal str of that range; nullopt, with no exception
// pending, for every other key.
std::optional<std::uint32_t> width_key(PyObject* key) {
  if (PyIndex_Check(key)) {
    Ref index = Ref::steal(PyNumber_Index(key));
    if (!index) {
      PyErr_Clear();
      return std::nullopt;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (overflow || v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (PyUnicode_Check(key)) {
    const char* utf8 = PyUnicode_AsUTF8(key);
    if (!utf8) {
      PyErr_Clear();
      return std::nullopt;
    }
    auto v = parse_key(utf8, 0xFFFFFFFFu);
    if (v) return static_cast<std::uint32_t>(*v);
  }
  return std::nullopt;
}

PyObject* pdffont_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"descriptor", "widths", "default_width"};
    PyObject* out[3];
    if (!parse_tuple_args("PDFFont", args, kwargs, names, 2, out)) return nullptr;
    double default_width = 0.0;
    if (out[2] && !extract_f64(out[2], "default_width", default_width)) return nullptr;
    if (!PyDict_Check(out[1])) return raise(PyExc_TypeError, "widths must be a dict");
    WidthMap::Builder widths;
    // A snapshot of the items: a key's __index__ or a value's __float__ may
    // change the dict.
    Ref items = Ref::steal(PyDict_Items(out[1]));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      PyObject* value = PyTuple_GET_ITEM(pair, 1);
      auto cid = width_key(key);
      if (!cid) continue;
      if (value == Py_None) {
        widths.set(*cid, std::nullopt);
        continue;
      }
      const double w = PyFloat_AsDouble(value);
      if (w == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        continue;
      }
      widths.set(*cid, w);
    }
    return make_native<MockFontState>(type, MockFontState{MockPdfFont(std::move(widths).build(), default_width)});
  });
}

template <class State>
bool read_cid(FastArgs args, Py_ssize_t nargs, PyObject* kwnames, const char* fname, std::uint32_t& cid) {
  static const char* const names[] = {"cid"};
  PyObject* out[1];
  if (!parse_args(fname, args, nargs, kwnames, names, 1, out)) return false;
  return extract_u32(out[0], "cid", cid);
}

PyObject* pdffont_to_unichr(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<MockFontState>(args, nargs, kwnames, "to_unichr", cid)) return nullptr;
  auto text = native<MockFontState>(self).inner.to_unichr(cid);
  return text ? to_py_str(*text) : none();
}

PyObject* pdffont_char_width(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<MockFontState>(args, nargs, kwnames, "char_width", cid)) return nullptr;
  return to_py(native<MockFontState>(self).inner.char_width(cid));
}

PyMethodDef pdffont_methods[] = {
    {"to_unichr", MARLVEN_FASTCALL(pdffont_to_unichr), kFast, "to_unichr($self, cid)\n--\n\n"},
    {"char_width", MARLVEN_FASTCALL(pdffont_char_width), kFast, "char_width($self, cid)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* pdffont_type() {
  static PyTypeObject* t = [] {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&pdffont_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<MockFontState>)},
        {Py_tp_methods, pdffont_methods},
        {Py_tp_doc, const_cast<char*>("PDFFont(descriptor, widths, default_width=0.0)\n--\n\nA fixed-metric font.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_marlven.PDFFont", static_cast<int>(sizeof(Native<MockFontState>)), 0,
                               Py_TPFLAGS_DEFAULT, slots};
    return create_type(&spec);
  }();
  return t;
}

struct CIDFontState {
  std::shared_ptr<const PDFCIDFont> inner;
};

PyObject* pdfcidfont_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"rsrcmgr", "spec", "strict"};
    PyObject* out[3];
    if (!parse_tuple_args("PDFCIDFont", args, kwargs, names, 2, out)) return nullptr;
    bool strict = false;
    if (out[2] && !extract_bool(out[2], "strict", strict)) return nullptr;
    if (!PyDict_Check(out[1])) return raise(PyExc_TypeError, "spec must be a dict");
    // A snapshot of the items: converting a value may run Python code that
    // changes the dict (and would free a value borrowed from it). One budget
    // bounds the whole spec.
    Ref items = Ref::steal(PyDict_Items(out[1]));
    if (!items) return nullptr;
    ConversionBudget budget;
    std::vector<PdfDict::Entry> entries;
    entries.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      std::string k;
      if (!extract_str(PyTuple_GET_ITEM(pair, 0), "spec", k)) return nullptr;
      auto v = py_to_pdf_object(PyTuple_GET_ITEM(pair, 1), budget);
      if (!v) return nullptr;
      entries.emplace_back(std::move(k), std::move(*v));
    }
    PdfDict spec = PdfDict::from_entries(std::move(entries));
    return make_native<CIDFontState>(type, CIDFontState{PDFCIDFont::create(spec)});
  });
}

PyObject* pdfcidfont_cmap(PyObject* self, void*) {
  return guarded([&] { return dyn_cmap_to_py(native<CIDFontState>(self).inner->cmap()); });
}

PyObject* pdfcidfont_get_cmap_from_spec(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"spec", "strict"};
  PyObject* out[2];
  if (!parse_args("get_cmap_from_spec", args, nargs, kwnames, names, 1, out)) return nullptr;
  bool strict = false;
  if (out[1] && !extract_bool(out[1], "strict", strict)) return nullptr;
  return dyn_cmap_to_py(native<CIDFontState>(self).inner->cmap());
}

PyObject* pdfcidfont_to_unichr(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<CIDFontState>(args, nargs, kwnames, "to_unichr", cid)) return nullptr;
  auto text = native<CIDFontState>(self).inner->to_unichr(cid);
  return text ? to_py_str(*text) : none();
}

PyObject* pdfcidfont_char_width(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<CIDFontState>(args, nargs, kwnames, "char_width", cid)) return nullptr;
  return to_py(native<CIDFontState>(self).inner->char_width(cid));
}

PyGetSetDef pdfcidfont_getset[] = {
    {"cmap", pdfcidfont_cmap, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef pdfcidfont_methods[] = {
    {"get_cmap_from_spec", MARLVEN_FASTCALL(pdfcidfont_get_cmap_from_spec), kFast,
     "get_cmap_from_spec($self, spec, strict=False)\n--\n\n"},
    {"to_unichr", MARLVEN_FASTCALL(pdfcidfont_to_unichr), kFast, "to_unichr($self, cid)\n--\n\n"},
    {"char_width", MARLVEN_FASTCALL(pdfcidfont_char_width), kFast, "char_width($self, cid)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* pdfcidfont_type() {
  static PyTypeObject* t = [] {
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&pdfcidfont_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<CIDFontState>)},
        {Py_tp_getset, pdfcidfont_getset},
        {Py_tp_methods, pdfcidfont_methods},
        {Py_tp_doc, const_cast<char*>("PDFCIDFont(rsrcmgr, spec, strict=False)\n--\n\nA font built from its dictionary.")},
        {0, nullptr},
    };
    static PyType_Spec spec = {"_marlven.PDFCIDFont", static_cast<int>(sizeof(Native<CIDFontState>)), 0,
                               Py_TPFLAGS_DEFAULT, slots};
    return create_type(&spec);
  }();
  return t;
}

// ---------------------------------------------------------------- functions

PyObject* fn_get_widths(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"seq"};
  PyObject* out[1];
  if (!parse_args("get_widths", args, nargs, kwnames, names, 1, out)) return nullptr;
  const int seq = is_sequence(out[0]);
  if (seq < 0) return nullptr;
  if (seq == 0) return raise(PyExc_TypeError, "get_widths expects a sequence");
  const Py_ssize_t n = PySequence_Size(out[0]);
  if (n < 0) return nullptr;
  // The length is only a hint (a sequence may claim any); the item reads
  // decide, under one budget for the whole call.
  ConversionBudget budget;
  PdfArray items;
  items.reserve(ConversionBudget::reserve_hint(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(out[0], i));
    if (!item) return nullptr;
    auto obj = py_to_pdf_object_resolving_refs(item.get(), budget);
    if (!obj) return nullptr;
    items.push_back(std::move(*obj));
  }
  WidthMap widths = get_widths(items);
  if (widths.size() > kMaxListedWidths) {
    return raise(PyExc_ValueError, "get_widths: the widths cover too many CIDs to list");
  }
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const WidthMap::Run& run : widths.runs()) {
    if (!run.value) continue;
    for (std::uint64_t cid = run.first; cid <= run.last; ++cid) {
      if (!set_item(d.get(), PyLong_FromUnsignedLongLong(cid), PyFloat_FromDouble(*run.value))) return nullptr;
    }
  }
  return d.release();
}

PyObject* fn_font_metrics(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    Ref out = Ref::steal(PyDict_New());
    if (!out) return nullptr;
    for (const NamedFontMetrics& m : font_metrics()) {
      Ref desc = Ref::steal(PyDict_New());
      if (!desc) return nullptr;
      if (PyDict_SetItemString(desc.get(), "FontName", Ref::steal(to_py_str(m.name)).get()) != 0) return nullptr;
      if (PyDict_SetItemString(desc.get(), "Ascent", Ref::steal(to_py(m.metrics.ascent)).get()) != 0) return nullptr;
      if (PyDict_SetItemString(desc.get(), "Descent", Ref::steal(to_py(m.metrics.descent)).get()) != 0)
        return nullptr;
      Ref widths = Ref::steal(PyDict_New());
      if (!widths) return nullptr;
      for (const WidthEntry& w : m.metrics.widths) {
        std::string ch;
        append_utf8(ch, w.ch);
        if (!set_item(widths.get(), to_py_str(ch), PyLong_FromUnsignedLong(w.width))) return nullptr;
      }
      Ref pair = Ref::steal(PyTuple_Pack(2, desc.get(), widths.get()));
      if (!pair) return nullptr;
      Ref key = Ref::steal(to_py_str(m.name));
      if (!key || PyDict_SetItem(out.get(), key.get(), pair.get()) != 0) return nullptr;
    }
    return out.release();
  });
}

PyObject* fn_name2unicode(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"name"};
  PyObject* out[1];
  if (!parse_args("name2unicode", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::string name;
  if (!extract_str(out[0], "name", name)) return nullptr;
  auto text = name2unicode(name);
  if (!text) return raise(PyExc_KeyError, "Could not convert unicode name \"" + name + "\" to character");
  return to_py_str(*text);
}

PyObject* fn_latin_encoding(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto rows = latin_encoding();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return nullptr;
    auto code = [](std::int16_t c) { return c < 0 ? none() : PyLong_FromLong(c); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LatinRow& r = rows[i];
      PyObject* row = Py_BuildValue("(NNNNN)", to_py_str(r.name), code(r.std_code), code(r.mac), code(r.win),
                                    code(r.pdf));
      if (!row) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
    }
    return list.release();
  });
}

PyObject* fn_glyphname2unicode(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    for (const GlyphEntry& e : glyphname2unicode()) {
      std::string ch;
      append_utf8(ch, e.cp);
      if (!set_item(d.get(), to_py_str(e.name), to_py_str(ch))) return nullptr;
    }
    return d.release();
  });
}

PyMethodDef font_functions[] = {
    {"name2unicode", MARLVEN_FASTCALL(fn_name2unicode), kFast, "name2unicode(name)\n--\n\n"},
    {"glyphname2unicode", fn_glyphname2unicode, METH_NOARGS, "glyphname2unicode()\n--\n\n"},
    {"latin_encoding", fn_latin_encoding, METH_NOARGS, "latin_encoding()\n--\n\n"},
    {"font_metrics", fn_font_metrics, METH_NOARGS, "font_metrics()\n--\n\n"},
    {"get_widths", MARLVEN_FASTCALL(fn_get_widths), kFast, "get_widths(seq)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* dyn_cmap_to_py(const DynCMap& cmap) {
  if (const CMap* c = cmap.if_cmap()) return make_native<CMapState>(cmap_type(), *c);
  if (auto* id = std::get_if<IdentityCMap>(&cmap.variant())) {
    return make_native<IdentityState>(identity_cmap_type(), IdentityState{*id});
  }
  return make_native<IdentityByteState>(identity_cmap_byte_type(),
                                        IdentityByteState{std::get<IdentityCMapByte>(cmap.variant())});
}

bool register_font(PyObject* module) {
  return module_add_type(module, "CMap", cmap_type()) &&
         module_add_type(module, "IdentityCMap", identity_cmap_type()) &&
         module_add_type(module, "IdentityCMapByte", identity_cmap_byte_type()) &&
         module_add_type(module, "UnicodeMap", unicode_map_type()) &&
         module_add_type(module, "CMapDB", cmapdb_type()) &&
         module_add_type(module, "EncodingDB", encodingdb_type()) &&
         module_add_type(module, "PDFFont", pdffont_type()) &&
         module_add_type(module, "PDFCIDFont", pdfcidfont_type()) && module_add_functions(module, font_functions);
}

}  // namespace marlven::py
