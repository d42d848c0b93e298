// PDF input from Python objects, and the PostScript-level name and parser
// classes and functions (PSLiteral, PSKeyword, PSBaseParser, PSStackParser,
// PDFParser, LIT, KWD, decode_text, isnumber) with the process-wide
// interning of keywords and literal names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "binding.hpp"
#include "model/bytes.hpp"

namespace marlven::py {

// The bytes of a bytes-like object, shared without a copy when they can
// never change (a bytes object or a memory view over one; the buffer export
// is held until the last holder lets go, released under the interpreter
// lock), else copied once (a bytearray, a read-only view of one, arrays).
// TypeError "data must be a bytes-like object" for anything else; for a
// str or path-like object, or a file object (one with read()), the message
// goes on to name `path_call`, the call that takes a path instead.
std::optional<SharedBytes> pdf_input_from_py(PyObject* obj, std::string_view path_call);

// Bytes and, when known, the file path of a bytes-like object, a path-like
// naming an existing regular file, or a file-like object.
struct BytesAndPath {
  Bytes data;
  std::optional<std::string> path;
};
// Bytes-like objects are data; a str or os.PathLike naming a regular file
// is read (extract_path: a NUL raises ValueError "embedded null byte", as
// Python's open() does); anything else is read as a file object. With
// `refuse_missing_path`, a str or os.PathLike naming no regular file raises
// what PDFDocument.from_path raises for it (FileNotFoundError, ...,
// "Failed to open PDF: ...") instead of being tried as a file object.
std::optional<BytesAndPath> read_bytes_and_path(PyObject* obj, bool refuse_missing_path = false);

// The classes "PSLiteral" and "PSKeyword": one field, the name as bytes.
// Created on first use; they carry no equality of their own, so identity is
// what interning gives.
PyTypeObject* psliteral_type();
PyTypeObject* pskeyword_type();

// The interned object for a name: one per distinct name per process.
PyObject* intern_psliteral(std::string name);
PyObject* intern_pskeyword(std::string name);

}  // namespace marlven::py
