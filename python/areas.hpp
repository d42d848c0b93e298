// Registration entry points of the binding areas, called by module
// initialisation in a fixed order. Each adds its names to the module and
// returns false with a Python exception set on the first failure.
#pragma once

#include "binding.hpp"

namespace marlven::py {

bool register_params(PyObject* module);    // LAParams
bool register_casting(PyObject* module);   // safe_* casts
bool register_codec(PyObject* module);     // decoders and ciphers
bool register_document(PyObject* module);  // documents, pages, parsers, constants
bool register_font(PyObject* module);      // CMaps, encodings, fonts, glyph functions
bool register_image(PyObject* module);     // ImageWriter
bool register_layout(PyObject* module);    // layout and converter classes
bool register_converters(PyObject* module);  // the converter classes, last step of register_layout
bool register_stream(PyObject* module);    // page and table streams
bool register_table(PyObject* module);     // extraction and table functions
bool register_utils(PyObject* module);     // matrix/format helpers and Plane

}  // namespace marlven::py
