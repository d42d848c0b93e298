// Binding area: lenient casting functions. Python values are first read as
// PDF objects by a rule of their own, then cast by the core exactly as the
// core casts values read from files.
#include <array>

#include "areas.hpp"
#include "convert.hpp"
#include "utils/casting.hpp"

namespace marlven::py {
namespace {

// Python value to PDF object: None, bool, int, float, bytes, str (as a
// string, never a name), dict and sequences; nullopt for anything else.
// Never raises.
std::optional<PDFObject> obj_to_pdf(PyObject* obj, ConversionBudget& budget, int depth = 0) {
  // Both limits are tested before the value is looked at, so a list that contains itself ends in
  // nullopt instead of exhausting the stack. Nested values draw on the same budget as their
  // container; dict keys are not charged.
  if (depth > kMaxConversionDepth || !budget.take()) return std::nullopt;
  if (auto scalar = scalar_from_py(obj)) return scalar;
  if (PyUnicode_Check(obj)) {
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
    // A str holding a lone surrogate has no UTF-8 form, so the call fails with an exception set.
    // It is cleared because callers learn of failure only through nullopt; a leftover exception
    // would surface in unrelated code.
    if (!utf8) {
      PyErr_Clear();
      return std::nullopt;
    }
    // The length is passed explicitly so that NUL characters inside the text survive.
    return PDFObject::string(std::string_view(utf8, static_cast<std::size_t>(n)));
  }
  if (PyDict_Check(obj)) {
    // The items are copied into a list first because converting a nested value can run Python code
    // that changes the dict. The list also keeps the borrowed pairs and keys below alive.
    Ref items = Ref::steal(PyDict_Items(obj));
    if (!items) {
      PyErr_Clear();
      return std::nullopt;
    }
    std::vector<PdfDict::Entry> entries;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      // One key that is not a str rejects the whole dict, not just its entry; a value that cannot
      // be converted does the same.
      if (!PyUnicode_Check(key)) return std::nullopt;
      Py_ssize_t n = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(key, &n);
      if (!utf8) {
        PyErr_Clear();
        return std::nullopt;
      }
      auto value = obj_to_pdf(PyTuple_GET_ITEM(pair, 1), budget, depth + 1);
      if (!value) return std::nullopt;
      entries.emplace_back(std::string(utf8, static_cast<std::size_t>(n)), std::move(*value));
    }
    return PDFObject(PdfDict::from_entries(std::move(entries)));
  }
  const auto length = lenient_sequence_length(obj);
  if (!length) return std::nullopt;
  const Py_ssize_t n = *length;
  // The length is only a claim; the item reads decide.
  PdfArray arr;
  // Space is reserved from a hint, not from n itself, because an object's __len__ can report any
  // number.
  arr.reserve(ConversionBudget::reserve_hint(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Reading an item may run the object's own __getitem__. An object that claims three items but
    // holds two fails at i = 2, and the whole sequence becomes nullopt; items beyond the claimed
    // length are never read.
    Ref item = Ref::steal(PySequence_GetItem(obj, i));
    if (!item) {
      PyErr_Clear();
      return std::nullopt;
    }
    auto value = obj_to_pdf(item.get(), budget, depth + 1);
    if (!value) return std::nullopt;
    arr.push_back(std::move(*value));
  }
  return PDFObject(std::move(arr));
}

// Reads the arguments named in `names` and converts each with obj_to_pdf,
// all of them under one bound on the values built. Returns false with an
// exception set only for a bad call; `ok` is false when some argument gives
// no object.
template <std::size_t N>
bool read_objects(const char* fname, const std::array<const char*, N>& names, FastArgs args, Py_ssize_t nargs,
                  PyObject* kwnames, std::array<PDFObject, N>& objs, bool& ok) {
  std::array<PyObject*, N> raw{};
  // N is also the required argument count, so after success no slot of raw is null and the loop
  // below can convert each one.
  if (!parse_args(fname, args, nargs, kwnames, names, N, raw)) return false;
  ok = true;
  ConversionBudget budget;
  for (std::size_t i = 0; i < N; ++i) {
    auto o = obj_to_pdf(raw[i], budget);
    if (!o) {
      // Not an error: no exception is set, so the caller must test ok before using objs. Arguments
      // after the failing one are not converted, and their slots keep their default objects.
      ok = false;
      return true;
    }
    objs[i] = std::move(*o);
  }
  return true;
}

template <std::size_t N>
PyObject* tuple_of(const std::array<double, N>& v) {
  return to_py_tuple(v);
}
// The field order here is the order Python callers see; tuple_or_none picks among these overloads
// by the type in the optional.
PyObject* tuple_of(const Rect& r) { return tuple_of(std::array<double, 4>{r.x0, r.y0, r.x1, r.y1}); }
PyObject* tuple_of(const Matrix& m) { return tuple_of(std::array<double, 6>{m.a, m.b, m.c, m.d, m.e, m.f}); }

// An empty optional means the core refused the values and becomes None, while a null from tuple_of
// passes through as a Python error.
template <class T>
PyObject* tuple_or_none(const std::optional<T>& values) {
  return values ? tuple_of(*values) : none();
}

// The casting functions share three outcomes: null with an exception for a bad call, None when the
// argument has no PDF form or the core cannot cast it, and otherwise the result.
PyObject* py_safe_int(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 1> o;
  bool ok = false;
  if (!read_objects<1>("safe_int", {"obj"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  auto v = safe_int(o[0]);
  return v ? to_py(*v) : none();
}

PyObject* py_safe_float(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 1> o;
  bool ok = false;
  if (!read_objects<1>("safe_float", {"obj"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  auto v = safe_float(o[0]);
  return v ? to_py(*v) : none();
}

// The six values are converted separately but cast together, so a single argument without a PDF
// form turns the whole result into None.
PyObject* py_safe_matrix(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 6> o;
  bool ok = false;
  if (!read_objects<6>("safe_matrix", {"a", "b", "c", "d", "e", "f"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  return tuple_or_none(safe_matrix(o[0], o[1], o[2], o[3], o[4], o[5]));
}

PyObject* py_safe_rgb(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 3> o;
  bool ok = false;
  if (!read_objects<3>("safe_rgb", {"r", "g", "b"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  return tuple_or_none(safe_rgb(o[0], o[1], o[2]));
}

PyObject* py_safe_cmyk(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 4> o;
  bool ok = false;
  if (!read_objects<4>("safe_cmyk", {"c", "m", "y", "k"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  return tuple_or_none(safe_cmyk(o[0], o[1], o[2], o[3]));
}

PyObject* py_safe_rect(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 4> o;
  bool ok = false;
  if (!read_objects<4>("safe_rect", {"a", "b", "c", "d"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  return tuple_or_none(safe_rect(o[0], o[1], o[2], o[3]));
}

// Unlike safe_rect, the rectangle arrives as one object. A list of four numbers becomes a single
// PDF array and draws on the budget five times: once for the list and once for each number.
PyObject* py_safe_rect_list(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 1> o;
  bool ok = false;
  if (!read_objects<1>("safe_rect_list", {"obj"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  return tuple_or_none(safe_rect_list(o[0]));
}

// These flags select the C signature with an argument array, a count and keyword names. A function
// listed with them must have exactly that signature.
constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The function objects point into this table, so it needs static storage. The text before the "--"
// line is what Python shows as the signature, and the null entry ends the table.
PyMethodDef casting_functions[] = {
    {"safe_int", MARLVEN_FASTCALL(py_safe_int), kFast, "safe_int(obj)\n--\n\n"},
    {"safe_float", MARLVEN_FASTCALL(py_safe_float), kFast, "safe_float(obj)\n--\n\n"},
    {"safe_matrix", MARLVEN_FASTCALL(py_safe_matrix), kFast, "safe_matrix(a, b, c, d, e, f)\n--\n\n"},
    {"safe_rgb", MARLVEN_FASTCALL(py_safe_rgb), kFast, "safe_rgb(r, g, b)\n--\n\n"},
    {"safe_cmyk", MARLVEN_FASTCALL(py_safe_cmyk), kFast, "safe_cmyk(c, m, y, k)\n--\n\n"},
    {"safe_rect", MARLVEN_FASTCALL(py_safe_rect), kFast, "safe_rect(a, b, c, d)\n--\n\n"},
    {"safe_rect_list", MARLVEN_FASTCALL(py_safe_rect_list), kFast, "safe_rect_list(obj)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool register_casting(PyObject* module) { return module_add_functions(module, casting_functions); }

}  // namespace marlven::py
