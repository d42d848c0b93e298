// The document-area classes shared with other binding areas: PDFDocument,
// PDFPage and PDFStream (document.cpp, page.cpp, pdfstream.cpp).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "binding.hpp"
#include "convert.hpp"
#include "document/document.hpp"
#include "document/mapping_guard.hpp"
#include "document/page.hpp"
#include "model/objects.hpp"

namespace marlven::py {

// A lazily filled Python object slot: taken under a short lock that is never
// held while Python code runs; the first value stored wins.
class PyObjectSlot {
 public:
  Ref get() const;
  // Stores `value` unless a value is already there; returns the stored one.
  Ref store_first(Ref value);
  // Moves the value out (for tp_clear); the caller drops it after.
  Ref take();
  int traverse(visitproc visit, void* arg) const;

 private:
  mutable std::mutex mutex_;
  Ref value_;
};

// ---------------------------------------------------------------- PDFDocument

struct DocumentState {
  explicit DocumentState(PDFDocument::Ptr d) : inner(std::move(d)) {}
  PDFDocument::Ptr inner;
  // getobj's converted objects by number; never evicted.
  std::mutex resolved_mutex;
  std::unordered_map<std::uint32_t, Ref> resolved_cache;
  // Page attrs entries that are references, converted whole, by
  // (objid << 32) | genno; guarded by resolved_mutex. Such an entry starts
  // a fresh visited set, so its value depends on the reference alone: the
  // pages of one parent share their /Parent instead of each building a copy
  // of the page tree. Never evicted.
  std::unordered_map<std::uint64_t, Ref> shared_view_entries;
};

// The state of a PDFDocument object, or null when `obj` is not one.
DocumentState* document_state(PyObject* obj);

PyTypeObject* pdfdocument_type();
// The core document of a PDFDocument object; null with TypeError
// "argument '{argname}': ..." for anything else.
const PDFDocument::Ptr* document_from_py(PyObject* obj, const char* argname);

// Opening as PDFDocument(data) and PDFDocument.from_path do it, for the
// functions that open a document of their own: null with the exception set
// (TypeError for data that is not bytes-like, ValueError "Failed to open
// PDF: ", "Failed to mmap PDF: " or "Failed to parse PDF: " with the
// error's text). A path is opened once, mapped whole and read-only; the
// mapping lives as long as the document. Call with the interpreter lock;
// it is released while the document is parsed.
// `path_call` is the call that takes a path instead (pdf_input_from_py).
PDFDocument::Ptr open_document_data(PyObject* data, const std::string& password, bool caching,
                                    std::string_view path_call);
PDFDocument::Ptr open_document_path(const std::string& path, const std::string& password, bool caching);

// ---------------------------------------------------------------- PDFPage

struct PageState {
  std::uint32_t pageid = 0;
  // The page's 0-based position in its document, which one-page calls name
  // in their notices as every other call does (page position + 1).
  std::size_t position = 0;
  std::optional<PageBox> mediabox, cropbox, bleedbox, trimbox, artbox;
  std::int64_t rotate = 0;
  std::optional<PageLabel> label;  // its text built when asked for
  SharedPage core;
  PDFDocument::Ptr doc;
  PyObjectSlot annots_list, attrs_dict, resources_dict;
  Ref py_doc;
};

PyTypeObject* pdfpage_type();
// A PDFPage over the core page at `position` of `doc`; `py_doc` is the
// PDFDocument object it came from (may be null).
PyObject* pdfpage_from_core(SharedPage page, std::size_t position, PDFDocument::Ptr doc, PyObject* py_doc);
// The state of a PDFPage object; null with TypeError for anything else.
const PageState* page_from_py(PyObject* obj, const char* argname);

// Where an entry point that may read a document's file bytes begins
// without taking a document argument (a stream's next page, a PDFStream's
// bytes, a page's lazy views): a SIGBUS handler installed since the last
// such point goes behind the mapping guard's (core/document/mapping_guard.hpp).
// One sigaction query when nothing changed.
inline void guard_file_reads() noexcept { mapping_guard::reassert(); }

// ---------------------------------------------------------------- PDFStream

struct StreamState {
  PDFStream stream;
  Ref attrs;  // the dict Python sees
  Ref doc;    // normally the PDFDocument the stream came from; may be empty
};

PyTypeObject* pdfstream_type();
// A PDFStream for a core stream: its dictionary converted with the
// caller's visited set and switches, its raw bytes shared.
PyObject* pdfstream_from_core(const PDFStream& stream, const PDFDocument& doc, Visited& visited, bool name_as_psliteral,
                              bool resolve_refs, PyObject* py_doc, int depth, ViewBudget* budget = nullptr);
// The core stream of a PDFStream object, or null (no exception) otherwise.
const PDFStream* stream_from_py(PyObject* obj);
// The whole state of a PDFStream object (stream and document), or null (no
// exception) otherwise.
const StreamState* stream_state_from_py(PyObject* obj);

}  // namespace marlven::py
