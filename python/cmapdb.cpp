// Binding area, fonts and CMaps: CMapDB, the predefined CMaps and Unicode
// maps by name, and the search directories of their data files (CMAP_PATH
// or the system folder, then the companion package's "cmap" folder), read
// on the calling thread: for every CMapDB lookup, and once per extraction
// call for the fonts its workers build. Finding, reading and parsing the
// files is the core's (font/cmap_data).
#include <cstdlib>
#include <filesystem>
#include <map>

#include "areas.hpp"
#include "font.hpp"
#include "font/cmap_data.hpp"
#include "font/encoding.hpp"
#include "font/unicode_map.hpp"
#include "model/limits.hpp"

namespace marlven::py {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- finding data files

std::string strip_nul(std::string s) {
  std::erase(s, '\0');
  return s;
}

// The companion package's file name, with the exception set when it cannot
// be imported or has no text __file__.
std::optional<std::string> package_file() {
  Ref module = Ref::steal(PyImport_ImportModule("kestoril"));
  if (!module) return std::nullopt;
  Ref file = Ref::steal(PyObject_GetAttrString(module.get(), "__file__"));
  if (!file) return std::nullopt;
  if (!PyUnicode_Check(file.get())) {
    PyErr_Format(PyExc_TypeError, "expected str, got %s", Py_TYPE(file.get())->tp_name);
    return std::nullopt;
  }
  const char* utf8 = PyUnicode_AsUTF8(file.get());
  if (!utf8) return std::nullopt;
  return std::string(utf8);
}

// The search directories: CMAP_PATH (or the system folder), then the
// companion package's "cmap" folder.
std::optional<std::vector<fs::path>> cmap_directories() {
  std::vector<fs::path> dirs{first_cmap_directory(std::getenv("CMAP_PATH"))};
  auto file = package_file();
  if (!file) return std::nullopt;
  dirs.push_back(package_cmap_directory(*file));
  return dirs;
}

// The data file "{name}.json.gz"; KeyError when no directory holds it.
std::optional<fs::path> find_data_file(const std::string& name) {
  auto dirs = cmap_directories();
  if (!dirs) return std::nullopt;
  auto found = find_cmap_file(*dirs, name);
  if (!found) raise(PyExc_KeyError, "CMap not found: " + name);
  return found;
}

// The reader's text may quote bytes of the file that are not UTF-8; the
// binding's raise() decodes it leniently instead of failing on them.
PyObject* value_error(const std::string& msg) { return raise(PyExc_ValueError, msg); }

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
  auto path = find_data_file(name);
  if (!path) return nullptr;
  auto cmap = load_cmap_file(*path, name);
  if (!cmap) return value_error(cmap.error().message);
  return cmap_to_py(std::move(*cmap));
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
  auto path = find_data_file("to-unicode-" + name);
  if (!path) return nullptr;
  auto table = load_cid2unichr_file(*path, vertical);
  if (!table) return value_error(table.error().message);
  UnicodeMap map;
  map.attrs.emplace("CMapName", name);
  if (vertical) {
    map.set_vertical(true);
    map.attrs.emplace("WMode", "1");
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

constexpr char k_is_vertical[] = "is_vertical";
constexpr char k_is_identity_cmap[] = "is_identity_cmap";
constexpr char k_is_identity_cmap_byte[] = "is_identity_cmap_byte";
constexpr char k_is_cjk_2byte_cmap[] = "is_cjk_2byte_cmap";
constexpr FastFn cmapdb_is_vertical = &cmapdb_test<&CMapDB::is_vertical, k_is_vertical>;
constexpr FastFn cmapdb_is_identity_cmap = &cmapdb_test<&CMapDB::is_identity_cmap, k_is_identity_cmap>;
constexpr FastFn cmapdb_is_identity_cmap_byte = &cmapdb_test<&CMapDB::is_identity_cmap_byte, k_is_identity_cmap_byte>;
constexpr FastFn cmapdb_is_cjk_2byte_cmap = &cmapdb_test<&CMapDB::is_cjk_2byte_cmap, k_is_cjk_2byte_cmap>;

PyMethodDef cmapdb_methods[] = {
    {"get_cmap", MARLVEN_FASTCALL(cmapdb_get_cmap), kClassFast,
     "get_cmap($cls, name)\n--\n\n"
     "Load a predefined CMap by name.\n\n"
     "Identity-H/V and DLIdent-H/V give an IdentityCMap, OneByteIdentityH/V an IdentityCMapByte;\n"
     "other names are read from NAME.json.gz in CMAP_PATH (or the system folder), then in the\n"
     "companion package's cmap folder. A name ending in V is vertical.\n\n"
     "Args:\n"
     "    name: the CMap name (str); NUL characters are dropped.\n\n"
     "Returns:\n"
     "    A CMap, IdentityCMap or IdentityCMapByte.\n\n"
     "Raises:\n"
     "    TypeError: name is not a str.\n"
     "    KeyError: no data file holds the CMap.\n"
     "    ValueError: the data file cannot be read or parsed.\n"
     "    ImportError: the companion package cannot be imported."},
    {"get_unicode_map", MARLVEN_FASTCALL(cmapdb_get_unicode_map), kClassFast,
     "get_unicode_map($cls, name, vertical=False)\n--\n\n"
     "Load the CID to text map of a character collection by name.\n\n"
     "The data file is to-unicode-NAME.json.gz, searched like get_cmap's.\n\n"
     "Args:\n"
     "    name: the collection name, such as \"Adobe-Japan1\" (str); NUL characters are dropped.\n"
     "    vertical: load the vertical-writing variant (default False).\n\n"
     "Returns:\n"
     "    A UnicodeMap whose attrs name it (and carry WMode 1 when vertical).\n\n"
     "Raises:\n"
     "    TypeError: name is not a str or vertical is not a bool.\n"
     "    KeyError: no data file holds the map.\n"
     "    ValueError: the data file cannot be read or parsed.\n"
     "    ImportError: the companion package cannot be imported."},
    {"is_vertical", MARLVEN_FASTCALL(cmapdb_is_vertical), kClassFast,
     "is_vertical($cls, name)\n--\n\n"
     "Whether a CMap name is for vertical writing (it ends in V).\n\n"
     "Args:\n"
     "    name: the CMap name (str).\n\n"
     "Returns:\n"
     "    True or False.\n\n"
     "Raises:\n"
     "    TypeError: name is not a str."},
    {"is_identity_cmap", MARLVEN_FASTCALL(cmapdb_is_identity_cmap), kClassFast,
     "is_identity_cmap($cls, name)\n--\n\n"
     "Whether a name is a two-byte identity CMap (Identity-H/V or DLIdent-H/V).\n\n"
     "Args:\n"
     "    name: the CMap name (str).\n\n"
     "Returns:\n"
     "    True or False.\n\n"
     "Raises:\n"
     "    TypeError: name is not a str."},
    {"is_identity_cmap_byte", MARLVEN_FASTCALL(cmapdb_is_identity_cmap_byte), kClassFast,
     "is_identity_cmap_byte($cls, name)\n--\n\n"
     "Whether a name is a one-byte identity CMap (OneByteIdentityH/V).\n\n"
     "Args:\n"
     "    name: the CMap name (str).\n\n"
     "Returns:\n"
     "    True or False.\n\n"
     "Raises:\n"
     "    TypeError: name is not a str."},
    {"is_cjk_2byte_cmap", MARLVEN_FASTCALL(cmapdb_is_cjk_2byte_cmap), kClassFast,
     "is_cjk_2byte_cmap($cls, name)\n--\n\n"
     "Whether a name is one of the predefined CJK CMaps whose codes take two bytes.\n\n"
     "Args:\n"
     "    name: the CMap name (str).\n\n"
     "Returns:\n"
     "    True or False.\n\n"
     "Raises:\n"
     "    TypeError: name is not a str."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* cmapdb_type() {
  // Only class methods: no instances.
  static PyTypeObject* t = make_type({
      .name = "_marlven.CMapDB",
      .basicsize = sizeof(PyObject),
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = "Predefined CMaps and Unicode maps by name.\n\n"
             "Only class methods; the class cannot be instantiated (TypeError).",
      .methods = cmapdb_methods,
  });
  return t;
}

}  // namespace

CMapSearchPtr cmap_search_for_call() {
  auto search = std::make_shared<CMapSearch>();
  search->dirs.push_back(first_cmap_directory(std::getenv("CMAP_PATH")));
  if (auto file = package_file()) {
    search->package_from = search->dirs.size();
    search->dirs.push_back(package_cmap_directory(*file));
  } else {
    // Without the companion package fonts read what the first folder holds,
    // and approximate the rest.
    PyErr_Clear();
  }
  return search;
}

bool register_cmapdb(PyObject* module) { return module_add_type(module, "CMapDB", cmapdb_type()); }

}  // namespace marlven::py
