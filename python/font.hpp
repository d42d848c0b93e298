// Binding area: CMaps, the CMap database, Unicode maps, encodings, fonts and
// the glyph and font functions.
#pragma once

#include "areas.hpp"
#include "font/cmap.hpp"

namespace marlven::py {

// Adds the classes CMap, IdentityCMap, IdentityCMapByte, UnicodeMap, CMapDB,
// EncodingDB, PDFFont and PDFCIDFont, then the functions name2unicode,
// glyphname2unicode, latin_encoding, font_metrics and get_widths, in that
// order (the order of the module's __all__).
bool register_font(PyObject* module);

// A new Python CMap, IdentityCMap or IdentityCMapByte object for the CMap of
// a core font (a copy; every call makes a new object).
PyObject* dyn_cmap_to_py(const DynCMap& cmap);

}  // namespace marlven::py
