// The PDFStream class: a stream dictionary as Python sees it plus the core
// stream (attributes, shared raw bytes, decoded data) it was built from.
#include <cstring>

#include "areas.hpp"
#include "convert.hpp"
#include "document.hpp"

namespace marlven::py {

namespace {

using StreamObject = Native<StreamState>;

// Null while the object's constructed flag is unset, that is, before a StreamState exists in it.
// The collector hooks, the attrs getter and the two from_py lookups below go through this and must
// test for null; the other methods use native() directly.
StreamState* state(PyObject* self) {
  auto* n = StreamObject::cast(self);
  return n->constructed ? &n->value() : nullptr;
}

// Reports the references the state owns, plus the type, which each instance of a heap type keeps
// alive. A cycle is easy to make: a dict given as attrs can later be made to hold the very stream
// built from it. A new Python reference in StreamState must be visited here and dropped in
// stream_clear.
int stream_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  if (auto* st = state(self)) {
    Py_VISIT(st->attrs.get());
    Py_VISIT(st->doc.get());
  }
  return 0;
}

int stream_clear(PyObject* self) {
  if (auto* st = state(self)) {
    // Moving into locals empties the fields before the references are dropped at the end of the
    // block. Dropping one may run Python code that comes back to this object, and it then finds
    // empty fields, which stream_attrs and stream_get_data handle.
    Ref attrs = std::move(st->attrs);
    Ref doc = std::move(st->doc);
  }
  return 0;
}

// Keeps attrs twice: converted into the core dictionary that decoding uses, and as the caller's
// own dict for the attrs getter. The two are not linked afterwards, so setting s.attrs["Filter"]
// later changes what Python sees but not how get_data decodes.
PyObject* stream_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"attrs", "rawdata", "doc"};
    PyObject* out[3];
    // The 2 makes attrs and rawdata required; out[2] stays null when doc is left out, which is why
    // it is tested below.
    if (!parse_tuple_args("PDFStream", args, kwargs, names, 2, out)) return nullptr;
    PyObject* attrs = out[0];
    if (!PyDict_Check(attrs)) {
      PyErr_Format(PyExc_TypeError, "expected dict, got %s", Py_TYPE(attrs)->tp_name);
      argument_error("attrs");
      return nullptr;
    }
    // A snapshot of the items: converting a value may run Python code. One
    // budget bounds all the values together.
    Ref items = Ref::steal(PyDict_Items(attrs));
    if (!items) return nullptr;
    ConversionBudget budget;
    std::vector<PdfDict::Entry> entries;
    entries.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      // A borrowed reference, as are the key and value taken from it. The items list owns the
      // pair, so they outlive any change that a conversion makes to attrs itself.
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      std::string key;
      PyObject* k = PyTuple_GET_ITEM(pair, 0);
      if (!PyUnicode_Check(k)) {
        PyErr_Format(PyExc_TypeError, "attrs keys must be str, got %s", Py_TYPE(k)->tp_name);
        return nullptr;
      }
      if (!extract_str(k, "attrs", key)) return nullptr;
      auto value = py_to_pdf_object(PyTuple_GET_ITEM(pair, 1), budget);
      if (!value) return nullptr;
      entries.emplace_back(std::move(key), std::move(*value));
    }
    PyObject* raw = out[1];
    Bytes bytes;
    if (PyBytes_Check(raw)) {
      auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(raw));
      // Copies by the stored length, not up to a terminator, so zero bytes inside the data are
      // kept: b"a\0b" gives three bytes.
      bytes.assign(p, p + PyBytes_GET_SIZE(raw));
    } else if (PyUnicode_Check(raw)) {
      Py_ssize_t n = 0;
      // The buffer belongs to the str and must not be freed here. The length counts bytes, not
      // characters: "é" gives two. A str with a lone surrogate has no UTF-8 form and fails with
      // the exception already set.
      const char* utf8 = PyUnicode_AsUTF8AndSize(raw, &n);
      if (!utf8) return nullptr;
      auto* p = reinterpret_cast<const std::uint8_t*>(utf8);
      bytes.assign(p, p + n);
    } else {
      return raise(PyExc_TypeError, "rawdata must be bytes or str");
    }
    // Omitted and None both become null, meaning no document. Any other object is accepted here
    // unchecked; its type is tested when get_data needs it, so a wrong doc shows up there and not
    // in the constructor.
    PyObject* doc = out[2] && out[2] != Py_None ? out[2] : nullptr;
    StreamState st{PDFStream(PdfDict::from_entries(std::move(entries)), std::move(bytes)), Ref::borrow(attrs),
                   Ref::borrow(doc)};
    return make_native<StreamState>(type, std::move(st));
  });
}

// Hands out the stored dict itself, not a copy, so changes made through it are seen by later
// reads. Once the collector has cleared the object, each read gives a fresh empty dict instead.
PyObject* stream_attrs(PyObject* self, void*) {
  auto* st = state(self);
  if (!st || !st->attrs) return PyDict_New();
  return Py_NewRef(st->attrs.get());
}

PyObject* stream_rawdata(PyObject* self, void*) {
  guard_file_reads();  // the bytes may be a view of a mapped file
  return to_py_bytes(native<StreamState>(self).stream.get_rawdata());
}
PyObject* stream_get_rawdata(PyObject* self, PyObject*) { return stream_rawdata(self, nullptr); }
PyObject* stream_decipher(PyObject*, void*) { Py_RETURN_NONE; }

// Without a document the raw bytes are returned undecoded. Otherwise the core document decodes the
// stream with the interpreter lock released, and the result is turned into a Python object after
// the lock is back.
PyObject* stream_get_data(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto& st = native<StreamState>(self);
    Ref doc = st.doc;  // kept alive for the call
    if (!doc) return to_py_bytes(st.stream.get_rawdata());
    const PDFDocument::Ptr* core = document_from_py(doc.get(), "doc");
    if (!core) return nullptr;
    // A second owner of the core document, taken while the lock is still held, so the unlocked
    // call below does not reach through a Python object to find it.
    PDFDocument::Ptr held = *core;
    // Declared outside the unlocked block because the result is read after it: raising an error
    // and making bytes both need the interpreter lock.
    std::optional<Result<Bytes>> data;
    {
      AllowThreads unlocked;  // `doc` keeps the stream's owner alive
      data = held->stream_data_whole(st.stream);
    }
    // The single dereference reaches the Result, so this tests whether decoding failed; the
    // optional itself was filled just above.
    if (!*data) return raise_pdf_error("decode failed: ", data->error());
    return to_py_bytes(**data);
  });
}

// Shows the encoded size: 12 stored bytes print as "PDFStream(12 bytes)" however many they decode
// to.
PyObject* stream_repr(PyObject* self) {
  return PyUnicode_FromFormat("PDFStream(%zu bytes)", native<StreamState>(self).stream.rawdata.size());
}

// The null setters make these attributes read-only: assigning to one raises AttributeError, though
// the dict behind attrs can still be changed in place.
PyGetSetDef stream_getset[] = {
    {"attrs", stream_attrs, nullptr,
     "The stream dictionary: the dict the stream was made with, or one built from the file.", nullptr},
    {"rawdata", stream_rawdata, nullptr, "The raw (still encoded) stream bytes, as a new bytes object.", nullptr},
    {"decipher", stream_decipher, nullptr, "Always None: streams are decrypted when they are read.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef stream_methods[] = {
    {"get_rawdata", stream_get_rawdata, METH_NOARGS,
     "get_rawdata($self)\n--\n\nThe raw stream bytes.\n\n"
     "Returns:\n"
     "    The bytes as stored, before any filter is applied; the same as rawdata."},
    {"get_data", stream_get_data, METH_NOARGS,
     "get_data($self)\n--\n\nThe decoded stream bytes (the raw bytes when the stream has no document).\n\n"
     "Decoding applies the stream's filters, decryption included, with the document's limits.\n\n"
     "Returns:\n"
     "    The decoded bytes.\n\n"
     "Raises:\n"
     "    TypeError: the stream's doc is not a PDFDocument.\n"
     "    ValueError: a filter fails or the output exceeds the decoded-size limit\n"
     "        (\"decode failed: ...\")."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* make_stream_type() {
  return make_native_type<StreamState>({
      .name = "_marlven.PDFStream",
      .doc = "PDFStream(attrs, rawdata, doc=None)\n--\n\n"
             "PDF Stream - dictionary attributes + binary data.\n\n"
             "Args:\n"
             "    attrs: the stream dictionary, a dict with str keys and PDF-object values (None, bool,\n"
             "        int, float, bytes, str, PSLiteral, dicts, sequences, PDFStream); kept as given.\n"
             "    rawdata: the encoded bytes (bytes, or a str taken as its UTF-8).\n"
             "    doc: the PDFDocument whose filters and key decode it (default None: get_data returns\n"
             "        the raw bytes).\n\n"
             "Raises:\n"
             "    TypeError: attrs is not a dict, has a non-str key or an unsupported value, or\n"
             "        rawdata is neither bytes nor str.\n"
             "    ValueError: attrs is nested too deeply or too large.",
      .new_fn = &stream_new,
      .traverse = &stream_traverse,
      .clear = &stream_clear,
      .repr = &stream_repr,
      .methods = stream_methods,
      .getset = stream_getset,
  });
}

}  // namespace

// Created once, on first use. A null from a failed creation is kept too, so callers must test the
// result.
PyTypeObject* pdfstream_type() {
  static PyTypeObject* t = make_stream_type();
  return t;
}

// The pointer leads into obj itself, so it is valid only while the caller keeps obj alive. Null
// means obj is not a PDFStream or holds no state yet.
const StreamState* stream_state_from_py(PyObject* obj) {
  PyTypeObject* type = pdfstream_type();
  if (!type || !is_instance(obj, type)) return nullptr;
  guard_file_reads();  // the caller reads the stream's bytes
  return state(obj);
}

const PDFStream* stream_from_py(PyObject* obj) {
  PyTypeObject* type = pdfstream_type();
  if (!type || !is_instance(obj, type)) return nullptr;
  guard_file_reads();
  auto* st = state(obj);
  return st ? &st->stream : nullptr;
}

// Builds the Python dict from the core entries, one level deeper than the stream, passing on the
// same visited set and budget so that nested values count against the caller's limits. If one
// entry fails, the whole call returns null and the partly filled dict is dropped.
PyObject* pdfstream_from_core(const PDFStream& stream, const PDFDocument& doc, Visited& visited, bool name_as_psliteral,
                              bool resolve_refs, PyObject* py_doc, int depth, ViewBudget* budget) {
  PyTypeObject* type = pdfstream_type();
  if (!type) return nullptr;
  Ref attrs = Ref::steal(PyDict_New());
  if (!attrs) return nullptr;
  for (const auto& entry : stream.attrs) {
    Ref key = Ref::steal(to_py_str(entry.first));
    if (!key) return nullptr;
    Ref value = Ref::steal(pdf_object_to_py_internal(entry.second, doc, visited, name_as_psliteral, resolve_refs,
                                                     py_doc, depth + 1, budget));
    // PyDict_SetItem takes its own references, so key and value still release theirs at the end of
    // each round.
    if (!value || PyDict_SetItem(attrs.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return make_native<StreamState>(type, StreamState{stream, std::move(attrs), Ref::borrow(py_doc)});
}

bool register_pdfstream(PyObject* module) {
  // PDFStream objects convert to PDF objects through this hook.
  set_stream_from_py(&stream_from_py);
  return module_add_type(module, "PDFStream", pdfstream_type());
}

}  // namespace marlven::py
