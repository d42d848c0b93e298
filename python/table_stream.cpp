// Binding area: the table stream. "PyTableStream" is a blocking iterator
// over a core TableStream that yields (page index, tables) in page order;
// extract_tables_stream_from_document starts one over an opened document.
//
// The core stream is taken out of its slot under a short lock, advanced
// with the interpreter lock released (next() may wait for a page), and put
// back; the object's exclusive borrow is held across the wait, so a second
// concurrent __next__ fails with the borrow error instead of waiting.
// Releasing the object drops the core stream: its workers stop after their
// current page and nothing waits for them.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "api/table_stream.hpp"
#include "document.hpp"
#include "extract.hpp"
#include "params.hpp"
#include "table_py.hpp"
#include "table_stream_py.hpp"

namespace marlven::py {

namespace {

struct TableStreamState {
  explicit TableStreamState(TableStream s) : stream(std::make_unique<TableStream>(std::move(s))) {}
  std::mutex mutex;  // held only to take the stream out and put it back
  std::unique_ptr<TableStream> stream;  // empty only while a __next__ holds it
  BorrowFlag flag;
};

PyObject* table_stream_iter(PyObject* self) { return Py_NewRef(self); }

PyObject* table_stream_next(PyObject* self) {
  return guarded([&]() -> PyObject* {
    auto& st = native<TableStreamState>(self);
    BorrowFlag::Guard borrow = st.flag.acquire();
    if (!borrow) return nullptr;
    std::unique_ptr<TableStream> stream;
    {
      const std::lock_guard lock(st.mutex);
      stream = std::move(st.stream);
    }
    if (!stream) return raise(PyExc_ValueError, "table stream closed");
    std::optional<TableStream::Message> item;
    {
      AllowThreads unlocked;
      item = stream->next_indexed();
    }
    {
      const std::lock_guard lock(st.mutex);
      st.stream = std::move(stream);
    }
    if (!item) {
      PyErr_SetNone(PyExc_StopIteration);
      return nullptr;
    }
    if (!item->second) return raise_pdf_error("Failed to extract tables: ", item->second.error());
    Ref index = Ref::steal(PyLong_FromSize_t(item->first));
    if (!index) return nullptr;
    Ref tables = Ref::steal(page_tables_to_py(*item->second));
    if (!tables) return nullptr;
    return PyTuple_Pack(2, index.get(), tables.get());
  });
}

PyTypeObject* make_table_stream_type() {
  static PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(&native_dealloc<TableStreamState>)},
      {Py_tp_iter, reinterpret_cast<void*>(&table_stream_iter)},
      {Py_tp_iternext, reinterpret_cast<void*>(&table_stream_next)},
      {Py_tp_doc, const_cast<char*>("Blocking iterator over (page index, tables) in page order.")},
      {0, nullptr},
  };
  // Not constructible from Python: instances come from
  // extract_tables_stream_from_document.
  static PyType_Spec spec = {"_marlven.PyTableStream", static_cast<int>(sizeof(Native<TableStreamState>)), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return create_type(&spec);
}

PyTypeObject* table_stream_type() {
  static PyTypeObject* t = make_table_stream_type();
  return t;
}

PyObject* py_extract_tables_stream_from_document(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"doc",          "geometries", "table_settings", "laparams",
                                      "page_numbers", "maxpages",   "caching"};
  PyObject* out[7];
  if (!parse_args("extract_tables_stream_from_document", args, nargs, kwnames, names, 2, out)) return nullptr;
  const PDFDocument::Ptr* doc = document_from_py(out[0], "doc");
  if (!doc) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[3], "laparams");
  if (!laparams) return nullptr;
  ExtractOptions options;
  if (!extract_page_numbers(out[4], options.page_numbers)) return nullptr;
  if (out[5]) {
    std::uint64_t v = 0;
    if (!extract_u64(out[5], "maxpages", v)) return nullptr;
    options.maxpages = static_cast<std::size_t>(v);
  }
  if (out[6] && !extract_bool(out[6], "caching", options.caching)) return nullptr;
  std::optional<table::TableSettings> settings = parse_table_settings(out[2]);
  if (!settings) return nullptr;
  std::optional<std::vector<table::PageGeometry>> geometries = parse_page_geometries(out[1]);
  if (!geometries) return nullptr;
  options.laparams = laparams->params;
  PyTypeObject* type = table_stream_type();
  if (!type) return nullptr;
  Result<TableStream> stream = extract_tables_stream_from_doc_with_geometries(*doc, std::move(options),
                                                                               std::move(*settings),
                                                                               std::move(*geometries));
  if (!stream) return raise_pdf_error("Failed to extract tables: ", stream.error());
  return make_native<TableStreamState>(type, std::move(*stream));
}

PyMethodDef stream_defs[] = {
    {"extract_tables_stream_from_document", MARLVEN_FASTCALL(py_extract_tables_stream_from_document),
     METH_FASTCALL | METH_KEYWORDS,
     "extract_tables_stream_from_document(doc, geometries, table_settings=None, laparams=None, page_numbers=None, "
     "maxpages=0, caching=True)\n--\n\n"
     "Extract tables as a blocking stream from an existing PDFDocument."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool register_table_stream(PyObject* module) {
  PyTypeObject* type = table_stream_type();
  return type && module_add_type(module, "PyTableStream", type) && module_add_functions(module, stream_defs);
}

}  // namespace marlven::py
