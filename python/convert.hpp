// Conversion of values between the core object model and Python. The
// PSLiteral and PSKeyword classes and their interning are in parsers.hpp.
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

// Counts the Python values one resolved view builds (a page's attrs or
// annots, a document's info) across all its entries, and decides when
// references stop being resolved (kMaxViewValues). Each entry may resolve
// while the view stays below the limit less a share kept back for every
// entry after it, so one entry that reaches far cannot starve the others.
// A reference past that point becomes a companion PDFObjRef(ref_doc,
// objid), which the caller can still resolve.
class ViewBudget {
 public:
  // `entries`: how many top-level values the view converts. `ref_doc` (may
  // be null) is the Python document the kept references point at.
  ViewBudget(std::size_t entries, PyObject* ref_doc, std::size_t limit = kMaxViewValues) noexcept;
  // Called before converting each top-level value, in order.
  void next_entry() noexcept;
  void count() noexcept { ++built_; }
  // A second pool of the same size for entries that are built once, each
  // under a whole budget of its own, and shared between views (see
  // PDFPage.attrs): whether it has room left, and what such an entry built.
  bool shared_room() const noexcept { return shared_built_ < limit_; }
  void add_shared(std::size_t n) noexcept { shared_built_ += n; }
  bool allows_resolving() const noexcept { return built_ < cap_; }
  std::size_t built() const noexcept { return built_; }
  PyObject* ref_doc() const noexcept { return ref_doc_; }

 private:
  std::size_t limit_;
  std::size_t reserve_;       // kept back for each entry not started yet
  std::size_t entries_left_;  // top-level values not started yet
  std::size_t cap_ = 0;       // the current entry resolves while built_ < cap_
  std::size_t built_ = 0;
  std::size_t shared_built_ = 0;
  PyObject* ref_doc_;
};

// Objects read from a document: names become str (with
// `name_as_psliteral`, new companion PSLiterals), dict keys str, streams
// PDFStream objects whose `doc` is `py_doc`. With `resolve_refs` a reference
// is fetched and converted the first time `visited` meets it and becomes
// None after that or when it cannot be fetched; without, it becomes a
// companion PDFObjRef(py_doc or None, objid). With a `budget`, every value
// built counts against it, and references it no longer allows are kept.
PyObject* pdf_object_to_py_internal(const PDFObject& obj, const PDFDocument& doc, Visited& visited,
                                    bool name_as_psliteral, bool resolve_refs, PyObject* py_doc, int depth = 0,
                                    ViewBudget* budget = nullptr);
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
