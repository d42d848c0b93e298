// Conversion of values between the core object model and Python, and the
// process-wide interning of PostScript keywords and literal names.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "binding.hpp"
#include "model/limits.hpp"
#include "model/objects.hpp"
#include "parser/lexer.hpp"

namespace marlven {
class PDFDocument;
}

namespace marlven::py {


// The classes "PSLiteral" and "PSKeyword": one field, the name as bytes.
// Created on first use; they carry no equality of their own, so identity is
// what interning gives.
PyTypeObject* psliteral_type();
PyTypeObject* pskeyword_type();

// The interned object for a name: one per distinct name per process.
PyObject* intern_psliteral(std::string name);
PyObject* intern_pskeyword(std::string name);

// The name bytes of a bytes-like sequence of byte values, or of a str (its
// UTF-8). Anything else raises the str conversion's TypeError.
std::optional<std::string> ps_name_to_bytes(PyObject* name, const char* argname = "name");

// The name of a literal-like object: our PSLiteral/PSKeyword, or any object
// whose attribute "name" is bytes (decoded lossily) or a str. Never raises.
std::optional<std::string> psliteral_name(PyObject* obj);

// A new PSLiteral of the companion package for `name`.
PyObject* name_to_psliteral(const std::string& name);

// An exception instance of the companion package's class `cls` carrying
// `msg`, or a ValueError with `msg` when that class cannot be had.
PyObject* ps_exception(const char* cls, std::string_view msg);
// Raises what ps_exception builds; returns null.
PyObject* raise_ps_exception(const char* cls, std::string_view msg);

// Tokens of the PostScript-level parsers: numbers, booleans, interned
// PSLiteral and PSKeyword objects, bytes, lists and dicts with str keys.
PyObject* pstoken_to_py(const PSToken& token);

// Objects of the object parser: names become interned PSLiterals (dict keys
// too), streams None, references companion PDFObjRef(None, objid, genno).
PyObject* pdf_object_to_py_simple(const PDFObject& obj);

// References already resolved by one top-level conversion, as
// (objid << 32) | genno. Entries are only added.
using Visited = std::unordered_set<std::uint64_t>;

// Objects read from a document: names become str (with
// `name_as_psliteral`, new companion PSLiterals), dict keys str, streams
// PDFStream objects whose `doc` is `py_doc`. With `resolve_refs` a reference
// is fetched and converted the first time `visited` meets it and becomes
// None after that or when it cannot be fetched; without, it becomes a
// companion PDFObjRef(py_doc or None, objid).
PyObject* pdf_object_to_py_internal(const PDFObject& obj, const PDFDocument& doc, Visited& visited,
                                    bool name_as_psliteral, bool resolve_refs, PyObject* py_doc, int depth = 0);
// Names as str, references resolved, no document object.
PyObject* pdf_object_to_py(const PDFObject& obj, const PDFDocument& doc, Visited& visited);

// None, bool, int (64-bit), float (or anything with an integer index or a
// float conversion) and bytes as PDF objects; nullopt, with no exception
// pending, for every other value.
std::optional<PDFObject> scalar_from_py(PyObject* obj);

// The values one call may build from Python: every value an entry point
// converts (each item of a sequence, each value of a dict, the nodes of the
// PDFStream objects it copies) draws on one budget of kMaxConversionValues,
// so that Python objects shared many times cannot expand without bound.
class ConversionBudget {
 public:
  // Counts `n` more values; false once the bound is passed. Raises nothing.
  bool take(std::size_t n = 1) noexcept {
    if (n > kMaxConversionValues - used_) {
      used_ = kMaxConversionValues + 1;
      return false;
    }
    used_ += n;
    return true;
  }
  // Room to reserve for `claimed` values: a length read from Python is only
  // a claim, so no more than the bound is ever reserved on its word.
  static std::size_t reserve_hint(Py_ssize_t claimed) noexcept {
    return claimed <= 0 ? 0 : std::min(static_cast<std::size_t>(claimed), kMaxConversionValues);
  }

 private:
  std::size_t used_ = 0;
};

// A Python value as a PDF object (None, bool, int, float, bytes, names, str,
// dict, sequences, PDFStream objects); TypeError "unsupported PDF object
// type" for the rest, ValueError "PDF object too large" when `budget` runs
// out and "PDF object nested too deeply" past kMaxConversionDepth.
std::optional<PDFObject> py_to_pdf_object(PyObject* obj, ConversionBudget& budget);
// The same with a budget of its own.
std::optional<PDFObject> py_to_pdf_object(PyObject* obj);
// As py_to_pdf_object, after calling the object's `resolve()` when it has one.
std::optional<PDFObject> py_to_pdf_object_resolving_refs(PyObject* obj, ConversionBudget& budget);

// Hook through which the document area lets PDFStream objects convert: the
// core stream of `obj`, or null (no exception) when it is no stream object.
using StreamFromPy = const PDFStream* (*)(PyObject* obj);
void set_stream_from_py(StreamFromPy fn);

// True when `obj` is a list, a tuple or a collections.abc.Sequence.
// -1 with an exception set when the check itself fails.
int is_sequence(PyObject* obj);
// The length of a sequence as is_sequence defines it; nullopt, with no
// exception pending, for anything else or when the length cannot be read.
std::optional<Py_ssize_t> lenient_sequence_length(PyObject* obj);

}  // namespace marlven::py
