// Binding area: fonts and CMaps, in three files: cmap.cpp (CMap,
// IdentityCMap, IdentityCMapByte, UnicodeMap), cmapdb.cpp (CMapDB and the
// loading of CMap data files) and font.cpp (EncodingDB, PDFFont,
// PDFCIDFont and the glyph and font functions). What the three share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "binding.hpp"
#include "font/cmap.hpp"
#include "font/cmap_data.hpp"
#include "font/unicode_map.hpp"

namespace marlven::py {

// New Python objects of the CMap classes (cmap.cpp); null with the
// exception set on failure.
PyObject* cmap_to_py(CMap cmap);
PyObject* identity_cmap_to_py(IdentityCMap cmap);
PyObject* identity_cmap_byte_to_py(IdentityCMapByte cmap);
// A UnicodeMap over `map`; `table` holds the entries loaded from a data
// file, which its cid2unichr attribute shows.
PyObject* unicode_map_to_py(UnicodeMap map, std::map<std::uint32_t, std::string> table);

// A new Python CMap, IdentityCMap or IdentityCMapByte object for the CMap of
// a core font (a copy; every call makes a new object).
PyObject* dyn_cmap_to_py(const DynCMap& cmap);

// Where the fonts of one extraction call find predefined CMap data: the
// directories CMapDB would search now (CMAP_PATH read here, on the calling
// thread). Without the companion package only the first one; never fails.
CMapSearchPtr cmap_search_for_call();

namespace font_detail {

// Sets dict[key] = value, taking over both references (null ones too: the
// failure that made them is passed on). False with the exception set.
bool set_item(PyObject* dict, PyObject* key, PyObject* value);

}  // namespace font_detail

}  // namespace marlven::py
