// Registration entry points of the binding areas. Module initialisation
// (lib.cpp) calls every one of them itself, in the order listed here, which
// is the order of the module's names (__all__); none calls another. Each
// adds its names to the module and returns false with a Python exception
// set on the first failure.
#pragma once

#include "binding.hpp"

namespace marlven::py {

bool register_params(PyObject* module);              // LAParams (params.cpp)
bool register_casting(PyObject* module);             // safe_* casts (utils.cpp)
bool register_codec(PyObject* module);               // decoders, Arcfour, CCITT classes (codec.cpp)
bool register_resource_manager(PyObject* module);    // PDFResourceManager (resource_manager.cpp)
bool register_parsers(PyObject* module);             // PSLiteral, PSKeyword, parser classes (parsers.cpp)
bool register_document(PyObject* module);            // PDFDocument (document.cpp)
bool register_pdfstream(PyObject* module);           // PDFStream (pdfstream.cpp)
bool register_page(PyObject* module);                // PDFPage (page.cpp)
bool register_number_tree(PyObject* module);         // NumberTree (number_tree.cpp)
bool register_parser_functions(PyObject* module);    // LIT, KWD, decode_text, isnumber (parsers.cpp)
bool register_document_constants(PyObject* module);  // PDFDocEncoding, INF, ... (document.cpp)
bool register_cmaps(PyObject* module);               // CMap classes, UnicodeMap (cmap.cpp)
bool register_cmapdb(PyObject* module);              // CMapDB (cmapdb.cpp)
bool register_fonts(PyObject* module);               // EncodingDB, fonts, glyph functions (font.cpp)
bool register_image_writer(PyObject* module);        // ImageWriter (image_writer.cpp)
bool register_layout(PyObject* module);              // LT* classes (layout_objects.cpp)
bool register_converters(PyObject* module);          // converters, TagExtractor (converters.cpp)
bool register_page_streams(PyObject* module);        // asynchronous page streams (streams.cpp)
bool register_table_stream(PyObject* module);        // PyTableStream and its function (streams.cpp)
bool register_extract(PyObject* module);             // extraction functions (extract.cpp)
bool register_tables(PyObject* module);              // table functions (tables.cpp)
bool register_repair(PyObject* module);              // repair_pdf (document.cpp)
bool register_utils(PyObject* module);               // matrix, format and text helpers (utils.cpp)
bool register_unpad_aes(PyObject* module);           // unpad_aes (codec.cpp)
bool register_plane(PyObject* module);               // Plane (utils.cpp)

}  // namespace marlven::py
