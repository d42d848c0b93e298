/*
 * Converts values both ways between Python objects and the core's PDF values. Outwards,
 * convert_tree walks a core object and leaves names, keys, streams and references to a policy, one
 * for the object parser and one for a document; parser tokens have a walk of their own. Inwards,
 * to_pdf tries the possible Python types in a fixed order and charges the nodes to a budget. The
 * walks share one depth bound. A null or empty result means failure with an exception set, save
 * for helpers that only test whether an object qualifies. Stream objects are recognised only once
 * set_stream_from_py has been called.
 */
#include "convert.hpp"

#include <algorithm>

#include "document.hpp"
#include "document/document.hpp"
#include "parsers.hpp"

namespace marlven::py {

// ---------------------------------------------------------------- names

int is_sequence(PyObject* obj) {
  // Returns 1, 0, or -1 with an exception set. str and bytes are Sequences too by that class, so a
  // caller that wants them treated otherwise must test for them first.
  if (PyList_Check(obj) || PyTuple_Check(obj)) return 1;
  static PyObject* sequence_abc = import_attr("collections.abc", "Sequence");  // kept for the process
  if (!sequence_abc) return -1;
  return PyObject_IsInstance(obj, sequence_abc);
}

std::optional<Py_ssize_t> lenient_sequence_length(PyObject* obj) {
  // Merges the error and the plain no into an empty result without an exception, so callers can go
  // on to try another type.
  if (is_sequence(obj) <= 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Size(obj);
  if (n < 0) {
    PyErr_Clear();
    return std::nullopt;
  }
  return n;
}

namespace {
// Byte values of a sequence of ints 0..255 (bytes and bytearray whole).
// Returns nullopt without an exception when `obj` does not qualify.
std::optional<std::string> byte_sequence(PyObject* obj) {
  if (PyBytes_Check(obj)) return std::string(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj)));
  if (PyByteArray_Check(obj))
    return std::string(PyByteArray_AS_STRING(obj), static_cast<std::size_t>(PyByteArray_GET_SIZE(obj)));
  // Refused here because a str passes the sequence test; ps_name_to_bytes then reads it as text.
  if (PyUnicode_Check(obj)) return std::nullopt;
  const auto length = lenient_sequence_length(obj);
  if (!length) return std::nullopt;
  const Py_ssize_t n = *length;
  std::string out;
  out.reserve(ConversionBudget::reserve_hint(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(obj, i));
    if (!item || !PyLong_Check(item.get())) {
      PyErr_Clear();
      return std::nullopt;
    }
    // An int too large for long gives -1 with OverflowError set, which the range test catches and
    // clears. [80, 68, 70] gives PDF, while [80, 256] gives no result at all rather than a partial
    // one.
    long v = PyLong_AsLong(item.get());
    if (v < 0 || v > 255) {
      PyErr_Clear();
      return std::nullopt;
    }
    out.push_back(static_cast<char>(v));
  }
  return out;
}
}  // namespace

std::optional<std::string> ps_name_to_bytes(PyObject* name, const char* argname) {
  if (auto bytes = byte_sequence(name)) return bytes;
  std::string text;
  if (!extract_str(name, argname, text)) return std::nullopt;
  return text;
}

// The name as UTF-8 text, or nothing, with no exception left behind. Native literals and keywords
// are read directly; anything else qualifies by a name attribute holding bytes or str, whatever
// its class.
std::optional<std::string> psliteral_name(PyObject* obj) {
  auto lossy = [](const std::string& bytes) -> std::optional<std::string> {
    // Bytes go through a Python str and back, so the result is valid UTF-8 even when the name's
    // bytes are not.
    Ref s = Ref::steal(decode_utf8_lossy(as_bytes(bytes)));
    if (!s) {
      PyErr_Clear();
      return std::nullopt;
    }
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s.get(), &n);
    if (!utf8) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::string(utf8, static_cast<std::size_t>(n));
  };
  if (is_instance(obj, psliteral_type()) || is_instance(obj, pskeyword_type())) return lossy(native<std::string>(obj));
  Ref attr = Ref::steal(PyObject_GetAttrString(obj, "name"));
  if (!attr) {
    PyErr_Clear();
    return std::nullopt;
  }
  if (PyBytes_Check(attr.get()))
    return lossy(std::string(PyBytes_AS_STRING(attr.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(attr.get()))));
  if (PyUnicode_Check(attr.get())) {
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(attr.get(), &n);
    if (!utf8) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::string(utf8, static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

namespace {
// A companion class looked up once it imports (kept for the process).
PyObject* companion_class(PyObject*& slot, const char* module, const char* attr) {
  // A failed import leaves the slot null, so the next call tries again. The slot keeps its own
  // reference and the caller gets a new one.
  if (!slot) slot = import_attr(module, attr);
  return slot ? Py_NewRef(slot) : nullptr;
}

PyObject* objref_class() {
  static PyObject* cls = nullptr;
  return companion_class(cls, "kestoril.pdftypes", "PDFObjRef");
}
}  // namespace

PyObject* name_to_psliteral(const std::string& name) {
  static PyObject* literal_class = nullptr;
  Ref cls = Ref::steal(companion_class(literal_class, "kestoril.psparser", "PSLiteral"));
  if (!cls) return nullptr;
  Ref arg = Ref::steal(to_py_bytes(as_bytes(name)));
  if (!arg) return nullptr;
  PyObject* literal = PyObject_CallOneArg(cls.get(), arg.get());
  // A literal built here holds one bytes object and so can be part of no
  // cycle: left out of the cyclic collector's lists, the many names of a
  // document's resolved objects no longer make every collection walk them
  // (a third of the time of resolving every object of a large document
  // went to those walks). Should Python code later store in it a value
  // that leads back to it, that one cycle is never collected: a leak,
  // never a fault.
  if (literal != nullptr && Py_TYPE(literal) == reinterpret_cast<PyTypeObject*>(cls.get()) &&
      PyObject_GC_IsTracked(literal)) {
    // Only for an instance of exactly this class: a constructor may return some other object, to
    // which the reasoning above need not apply.
    PyObject_GC_UnTrack(literal);
  }
  return literal;
}

PyObject* ps_exception(const char* cls, std::string_view msg) {
  // With replace, bad bytes in the message become U+FFFD and do not hide the error behind a
  // decoding error.
  Ref text = Ref::steal(PyUnicode_DecodeUTF8(msg.data(), static_cast<Py_ssize_t>(msg.size()), "replace"));
  if (!text) return nullptr;
  Ref type = Ref::steal(import_attr("kestoril.psexceptions", cls));
  if (type) {
    PyObject* exc = PyObject_CallOneArg(type.get(), text.get());
    if (exc) return exc;
  }
  // Reached when the class cannot be imported or built; that exception is cleared before the
  // ValueError is made in its place.
  PyErr_Clear();
  return PyObject_CallOneArg(PyExc_ValueError, text.get());
}

PyObject* raise_ps_exception(const char* cls, std::string_view msg) {
  Ref exc = Ref::steal(ps_exception(cls, msg));
  if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
  return nullptr;
}

// ---------------------------------------------------------------- core -> Python

namespace {
PyObject* objref_simple(PDFObjRef r) {
  Ref cls = Ref::steal(objref_class());
  if (!cls) return nullptr;
  return PyObject_CallFunction(cls.get(), "OII", Py_None, static_cast<unsigned>(r.objid),
                               static_cast<unsigned>(r.genno));
}

// Walks a PDF object into Python values. Scalars, strings, arrays and
// dictionaries convert the same way everywhere; a policy decides names,
// dictionary keys, streams and references.
template <class Policy>
PyObject* convert_tree(const PDFObject& obj, Policy& policy, int depth) {
  // The bound itself is still allowed. Streams and references pass depth + 1 on to the policy, so
  // a chain of resolved references is stopped here as well as nested arrays.
  if (depth > kMaxConversionDepth) return raise(PyExc_ValueError, "PDF object nested too deeply");
  policy.count();
  switch (obj.kind()) {
    case ObjKind::Null:
      Py_RETURN_NONE;
    case ObjKind::Bool:
      return to_py(*obj.if_bool());
    case ObjKind::Int:
      return to_py(*obj.if_int());
    case ObjKind::Real:
      return to_py(*obj.if_real());
    case ObjKind::Name:
      return policy.name(*obj.if_name());
    case ObjKind::String:
      return to_py_bytes(*obj.if_string());
    case ObjKind::Array: {
      const auto& arr = *obj.if_array();
      Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(arr.size())));
      if (!list) return nullptr;
      for (std::size_t i = 0; i < arr.size(); ++i) {
        PyObject* item = convert_tree(arr[i], policy, depth + 1);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
      }
      return list.release();
    }
    case ObjKind::Dict: {
      Ref dict = Ref::steal(PyDict_New());
      if (!dict) return nullptr;
      for (const auto& entry : *obj.if_dict()) {
        Ref key = Ref::steal(policy.key(entry.first));
        if (!key) return nullptr;
        Ref value = Ref::steal(convert_tree(entry.second, policy, depth + 1));
        // SetItem takes references of its own, unlike PyList_SET_ITEM above, so both Refs release
        // theirs. Of two entries with equal keys the later one wins.
        if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
      }
      return dict.release();
    }
    case ObjKind::Stream:
      return policy.stream(*obj.if_stream(), depth + 1);
    case ObjKind::Ref:
      return policy.ref(*obj.if_ref(), depth + 1);
  }
  Py_RETURN_NONE;
}

// The object parser's view: names and keys are interned PSLiterals, streams
// None, references companion PDFObjRef(None, objid, genno).
struct SimplePolicy {
  void count() {}
  PyObject* name(const std::string& n) { return intern_psliteral(n); }
  PyObject* key(const std::string& k) { return intern_psliteral(k); }
  PyObject* stream(const PDFStream&, int) { Py_RETURN_NONE; }
  PyObject* ref(PDFObjRef r, int) { return objref_simple(r); }
};
}  // namespace

PyObject* pdf_object_to_py_simple(const PDFObject& obj) {
  SimplePolicy policy;
  return convert_tree(obj, policy, 0);
}

namespace {
PyObject* token_to_py(const PSToken& token, int depth) {
  if (depth > kMaxConversionDepth) return raise(PyExc_ValueError, "PDF object nested too deeply");
  if (auto* v = token.if_int()) return to_py(*v);
  if (auto* v = token.if_real()) return to_py(*v);
  if (auto* v = token.if_bool()) return to_py(*v);
  if (auto* v = token.if_literal()) return intern_psliteral(v->name());
  if (auto* v = token.if_keyword()) {
    auto bytes = v->as_bytes();
    return intern_pskeyword(std::string(as_chars(bytes)));
  }
  if (auto* v = token.if_string()) return to_py_bytes(*v);
  if (auto* v = token.if_array()) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(v->size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < v->size(); ++i) {
      PyObject* item = token_to_py((*v)[i], depth + 1);
      if (!item) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  }
  if (auto* v = token.if_dict()) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& entry : *v) {
      // Keys become plain str here, whereas literals elsewhere in a token become interned
      // PSLiterals.
      Ref key = Ref::steal(to_py_str(entry.first));
      if (!key) return nullptr;
      Ref value = Ref::steal(token_to_py(entry.second, depth + 1));
      if (!value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
    }
    return dict.release();
  }
  Py_RETURN_NONE;
}
}  // namespace

PyObject* pstoken_to_py(const PSToken& token) { return token_to_py(token, 0); }

// ---------------------------------------------------------------- document objects

namespace {

// A document's view: names as str or companion PSLiterals, keys str,
// streams as PDFStream objects, references resolved once per conversion
// (`visited`) or kept as companion PDFObjRef(py_doc, objid).
struct DocumentPolicy {
  const PDFDocument& doc;
  Visited& visited;
  bool literals;
  bool resolve_refs;
  PyObject* py_doc;
  ViewBudget* budget;

  void count() {
    if (budget) budget->count();
  }
  PyObject* name(const std::string& n) { return literals ? name_to_psliteral(n) : to_py_str(n); }
  PyObject* key(const std::string& k) { return to_py_str(k); }
  PyObject* stream(const PDFStream& s, int depth) {
    // visited and budget are handed on so that the stream's dictionary can count towards the same
    // conversion and share its record of resolved references.
    return pdfstream_from_core(s, doc, visited, literals, resolve_refs, py_doc, depth, budget);
  }
  static PyObject* kept_ref(PDFObjRef r, PyObject* target_doc) {
    Ref cls = Ref::steal(objref_class());
    if (!cls) return nullptr;
    return PyObject_CallFunction(cls.get(), "OI", target_doc ? target_doc : Py_None, static_cast<unsigned>(r.objid));
  }
  PyObject* ref(PDFObjRef r, int depth) {
    if (!resolve_refs) return kept_ref(r, py_doc);
    // Once the budget stops resolving, the rest of the tree is still finished with unresolved
    // references, which point at the budget's document and not at py_doc.
    if (budget && !budget->allows_resolving()) return kept_ref(r, budget->ref_doc());
    // Object number in the high half, generation in the low half: 12 and 3 give 12 * 2^32 + 3 =
    // 51539607555.
    const std::uint64_t key = (std::uint64_t{r.objid} << 32) | r.genno;
    // Marked before descending, which ends cycles. It also means that of two equal references to
    // object 7 in one conversion the first yields the value and the second None.
    if (!visited.insert(key).second) Py_RETURN_NONE;
    auto target = doc.getobj_shared(r.objid);
    if (!target || !*target) Py_RETURN_NONE;
    return convert_tree(**target, *this, depth);
  }
};

}  // namespace

// Half the limit is shared out as reserves, one per entry; max avoids a division by zero when
// there are no entries. A limit of 1000 with 4 entries reserves 125 each.
ViewBudget::ViewBudget(std::size_t entries, PyObject* ref_doc, std::size_t limit) noexcept
    : limit_(limit),
      reserve_(limit / (2 * std::max<std::size_t>(entries, 1))),
      entries_left_(entries),
      ref_doc_(ref_doc) {}

// Each call gives up one entry's reserve, so the cap leaves room for the entries still to come:
// with a limit of 1000 and 4 entries it is 1000 - 3 * 125 = 625 at first, then 750, 875 and 1000.
// Further calls keep it at the limit.
void ViewBudget::next_entry() noexcept {
  if (entries_left_ > 0) --entries_left_;
  const std::size_t kept_back = reserve_ * entries_left_;  // at most limit_ / 2
  cap_ = limit_ - kept_back;
}

PyObject* pdf_object_to_py_internal(const PDFObject& obj, const PDFDocument& doc, Visited& visited,
                                    bool name_as_psliteral, bool resolve_refs, PyObject* py_doc, int depth,
                                    ViewBudget* budget) {
  DocumentPolicy policy{doc, visited, name_as_psliteral, resolve_refs, py_doc, budget};
  return convert_tree(obj, policy, depth);
}

PyObject* pdf_object_to_py(const PDFObject& obj, const PDFDocument& doc, Visited& visited) {
  return pdf_object_to_py_internal(obj, doc, visited, false, true, nullptr, 0);
}

// ---------------------------------------------------------------- Python -> core

namespace {
StreamFromPy g_stream_from_py = nullptr;

// Raise the two refusals of a conversion; both return false.
bool too_deep() {
  raise(PyExc_ValueError, "PDF object nested too deeply");
  return false;
}
bool too_large() {
  raise(PyExc_ValueError, "PDF object too large");
  return false;
}

bool charge_stream(const PDFStream& stream, int depth, ConversionBudget& budget);

// Charges the nodes of a core value about to be copied, found at `depth`,
// to `budget`; false with ValueError when it does not fit. The walk stops as
// soon as either bound is passed, so it costs no more than the copy.
bool charge_tree(const PDFObject& obj, int depth, ConversionBudget& budget) {
  // Passed on before anything is charged, because charge_stream checks the depth and takes the
  // node itself; charging here too would count the stream twice.
  if (const auto* stream = obj.if_stream()) return charge_stream(*stream, depth, budget);
  if (depth > kMaxConversionDepth) return too_deep();
  if (!budget.take()) return too_large();
  // Only arrays and dictionaries have children to walk; [1, [2, 3]] takes 5 nodes, two arrays and
  // three numbers.
  if (const auto* arr = obj.if_array()) {
    for (const PDFObject& item : *arr)
      if (!charge_tree(item, depth + 1, budget)) return false;
  } else if (const auto* dict = obj.if_dict()) {
    for (const auto& entry : *dict)
      if (!charge_tree(entry.second, depth + 1, budget)) return false;
  }
  return true;
}

bool charge_stream(const PDFStream& stream, int depth, ConversionBudget& budget) {
  if (depth > kMaxConversionDepth) return too_deep();
  if (!budget.take()) return too_large();
  for (const auto& entry : stream.attrs)
    if (!charge_tree(entry.second, depth + 1, budget)) return false;
  return true;
}

std::optional<PDFObject> to_pdf(PyObject* obj, int depth, ConversionBudget& budget) {
  if (depth > kMaxConversionDepth) {
    too_deep();
    return std::nullopt;
  }
  if (g_stream_from_py) {
    if (const PDFStream* stream = g_stream_from_py(obj)) {
      // The stream's dictionary is copied whole: it counts node by node.
      if (!charge_stream(*stream, depth, budget)) return std::nullopt;
      return PDFObject(*stream);
    }
  }
  if (!budget.take()) {
    too_large();
    return std::nullopt;
  }
  // The order decides the type: scalars include bytes, then come names, and only then dict and
  // sequence, so an instance of a dict subclass with a str name attribute becomes a name.
  if (auto scalar = scalar_from_py(obj)) return scalar;
  if (auto name = psliteral_name(obj)) return PDFObject::name(std::move(*name));
  if (PyUnicode_Check(obj)) {
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
    if (!utf8) return std::nullopt;
    return PDFObject::name(std::string(utf8, static_cast<std::size_t>(n)));
  }
  if (PyDict_Check(obj)) {
    // A snapshot of the items: converting values may run Python code that
    // changes the dict.
    Ref items = Ref::steal(PyDict_Items(obj));
    if (!items) return std::nullopt;
    Py_ssize_t n = PyList_GET_SIZE(items.get());
    std::vector<PdfDict::Entry> entries;
    entries.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      // key and value are borrowed from the pair, which the snapshot keeps alive while value is
      // converted.
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      PyObject* value = PyTuple_GET_ITEM(pair, 1);
      if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "expected str, got %s", Py_TYPE(key)->tp_name);
        return std::nullopt;
      }
      Py_ssize_t len = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(key, &len);
      if (!utf8) return std::nullopt;
      auto converted = to_pdf(value, depth + 1, budget);
      if (!converted) return std::nullopt;
      entries.emplace_back(std::string(utf8, static_cast<std::size_t>(len)), std::move(*converted));
    }
    return PDFObject(PdfDict::from_entries(std::move(entries)));
  }
  // str, bytes and dict are already handled. A bytearray is not, and becomes an array of its byte
  // values.
  int seq = is_sequence(obj);
  if (seq < 0) return std::nullopt;
  if (seq > 0) {
    Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return std::nullopt;
    // The length is only a claim; the item reads decide.
    PdfArray arr;
    arr.reserve(ConversionBudget::reserve_hint(n));
    // If the object shrinks below n, an item read fails and so does the conversion; if it claims
    // far too many items, the budget ends the loop.
    for (Py_ssize_t i = 0; i < n; ++i) {
      Ref item = Ref::steal(PySequence_GetItem(obj, i));
      if (!item) return std::nullopt;
      auto converted = to_pdf(item.get(), depth + 1, budget);
      if (!converted) return std::nullopt;
      arr.push_back(std::move(*converted));
    }
    return PDFObject(std::move(arr));
  }
  PyErr_SetString(PyExc_TypeError, "unsupported PDF object type");
  return std::nullopt;
}
}  // namespace

std::optional<PDFObject> scalar_from_py(PyObject* obj) {
  if (obj == Py_None) return PDFObject();
  // Tested before int, because bool is a subclass of int and True would become 1.
  if (PyBool_Check(obj)) return PDFObject(obj == Py_True);
  {
    long long v = PyLong_AsLongLong(obj);
    // -1 is also a real value, so only a set exception tells failure apart; none may be pending on
    // entry. For an int past 64 bits, such as 2^63, the error is cleared here and the value
    // becomes the real 9223372036854775808.0 below.
    if (!(v == -1 && PyErr_Occurred())) return PDFObject(static_cast<std::int64_t>(v));
    PyErr_Clear();
  }
  {
    double v = PyFloat_AsDouble(obj);
    if (!(v == -1.0 && PyErr_Occurred())) return PDFObject(v);
    PyErr_Clear();
  }
  if (PyBytes_Check(obj)) {
    auto* p = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(obj));
    return PDFObject(Bytes(p, p + PyBytes_GET_SIZE(obj)));
  }
  return std::nullopt;
}

void set_stream_from_py(StreamFromPy fn) { g_stream_from_py = fn; }

std::optional<PDFObject> py_to_pdf_object(PyObject* obj, ConversionBudget& budget) { return to_pdf(obj, 0, budget); }

std::optional<PDFObject> py_to_pdf_object(PyObject* obj) {
  ConversionBudget budget;
  return to_pdf(obj, 0, budget);
}

std::optional<PDFObject> py_to_pdf_object_resolving_refs(PyObject* obj, ConversionBudget& budget) {
  Ref resolve = Ref::steal(PyObject_GetAttrString(obj, "resolve"));
  if (!resolve) {
    // Only a missing attribute means there is nothing to resolve; any other error from reading it
    // is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::nullopt;
    PyErr_Clear();
    return py_to_pdf_object(obj, budget);
  }
  Ref resolved = Ref::steal(PyObject_CallNoArgs(resolve.get()));
  if (!resolved) {
    // When resolve itself raises, the object is converted as it is. Only the outermost object is
    // resolved; references inside it are left to to_pdf.
    PyErr_Clear();
    return py_to_pdf_object(obj, budget);
  }
  return py_to_pdf_object(resolved.get(), budget);
}

}  // namespace marlven::py
