// Binding area: utilities. The lenient casting functions (safe_*), the
// matrix, formatting and text helpers, and Plane.
//
// The casts first read Python values as PDF objects by a rule of their own,
// then cast them exactly as the core casts values read from files. The
// other functions convert their arguments, call the core helper and convert
// the result, all with the interpreter lock held. Plane is the core spatial
// index over arbitrary Python objects that carry a box.
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "areas.hpp"
#include "convert.hpp"
#include "layout.hpp"
#include "layout/text_order.hpp"
#include "utils/casting.hpp"
#include "utils/matrix.hpp"
#include "utils/plane.hpp"
#include "utils/text.hpp"

namespace marlven::py {

namespace {

// ---------------------------------------------------------------- casts

// Python value to PDF object: None, bool, int, float, bytes, str (as a
// string, never a name), dict and sequences; nullopt for anything else.
// Never raises.
std::optional<PDFObject> obj_to_pdf(PyObject* obj, ConversionBudget& budget, int depth = 0) {
  // Two limits end the recursion. The depth stops deep nesting, including a list that contains
  // itself, and the budget stops wide input. Each value, nested ones too, draws on the budget
  // before its type is looked at.
  if (depth > kMaxConversionDepth || !budget.take()) return std::nullopt;
  // Python's None is a value of its own here and comes back as a PDF object. It must not be
  // confused with nullopt, which says that there is no object.
  if (auto scalar = scalar_from_py(obj)) return scalar;
  // Tested before the sequence case, because a str is also a sequence and would otherwise be taken
  // apart into characters.
  if (PyUnicode_Check(obj)) {
    Py_ssize_t n = 0;
    // Null for a str with lone surrogates, which has no UTF-8 form. The exception is cleared
    // because the casts treat such a value as unreadable, not as an error.
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &n);
    if (!utf8) {
      PyErr_Clear();
      return std::nullopt;
    }
    return PDFObject::string(std::string_view(utf8, static_cast<std::size_t>(n)));
  }
  if (PyDict_Check(obj)) {
    // A list of the pairs is taken up front. Converting a nested value can run Python code, which
    // could change the dictionary during a direct walk.
    Ref items = Ref::steal(PyDict_Items(obj));
    if (!items) {
      PyErr_Clear();
      return std::nullopt;
    }
    std::vector<PdfDict::Entry> entries;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      // A borrowed reference, like the value below; both stay alive as long as items holds the
      // pair.
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      // One key that is no str fails the whole dictionary, not just its entry: {1: "a", "b": 2}
      // gives no object.
      if (!PyUnicode_Check(key)) return std::nullopt;
      Py_ssize_t n = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(key, &n);
      if (!utf8) {
        PyErr_Clear();
        return std::nullopt;
      }
      auto value = obj_to_pdf(PyTuple_GET_ITEM(pair, 1), budget, depth + 1);
      // A failure inside passes all the way up: {"a": [object()]} gives no object, rather than a
      // dictionary with a gap.
      if (!value) return std::nullopt;
      // The key is copied, since its UTF-8 buffer belongs to the Python str and not to the entry.
      entries.emplace_back(std::string(utf8, static_cast<std::size_t>(n)), std::move(*value));
    }
    return PDFObject(PdfDict::from_entries(std::move(entries)));
  }
  // Whatever is left is judged by the sequence protocol, so lists, tuples and other types with a
  // length and indexed items all become arrays.
  const auto length = lenient_sequence_length(obj);
  if (!length) return std::nullopt;
  const Py_ssize_t n = *length;
  // The length is only a claim; the item reads decide.
  PdfArray arr;
  arr.reserve(ConversionBudget::reserve_hint(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // An item that cannot be fetched, for example because the sequence shrank after its length was
    // taken, drops the whole array.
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
  // Passing N as the number of required arguments means that none of them can be left out.
  if (!parse_args(fname, args, nargs, kwnames, names, N, raw)) return false;
  ok = true;
  // One budget serves the whole call, so the six arguments of a matrix share a single allowance.
  ConversionBudget budget;
  for (std::size_t i = 0; i < N; ++i) {
    auto o = obj_to_pdf(raw[i], budget);
    // Conversion stops at the first argument without a PDF form. Later slots of objs keep their
    // default values, so a caller has to test ok before it uses any of them.
    if (!o) {
      // The return value is still true, because no exception is set: the callers turn a false ok
      // into None.
      ok = false;
      return true;
    }
    objs[i] = std::move(*o);
  }
  return true;
}

// The overloads for Rect and Matrix spread their fields into an array and come back to this one,
// so the three shapes become tuples in the same way.
template <std::size_t N>
PyObject* tuple_of(const std::array<double, N>& v) {
  return to_py_tuple(v);
}
PyObject* tuple_of(const Rect& r) { return tuple_of(std::array<double, 4>{r.x0, r.y0, r.x1, r.y1}); }
PyObject* tuple_of(const Matrix& m) { return tuple_of(std::array<double, 6>{m.a, m.b, m.c, m.d, m.e, m.f}); }

// The type of the value picks the tuple_of overload, so one helper serves casts that return an
// array, a Rect or a Matrix.
template <class T>
PyObject* tuple_or_none(const std::optional<T>& values) {
  return values ? tuple_of(*values) : none();
}

// None can arise at two points: the value has no PDF form (ok is false), or it has one that the
// core cast rejects, such as a bool. A null return is left for a bad call. The other casts follow
// the same pattern.
PyObject* py_safe_int(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 1> o;
  bool ok = false;
  if (!read_objects<1>("safe_int", {"obj"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  auto v = safe_int(o[0]);
  return v ? to_py(*v) : none();
}

// A str is accepted here, unlike in py_safe_int: it arrives at the core cast as a PDF string, and
// the number is read from its text.
PyObject* py_safe_float(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 1> o;
  bool ok = false;
  if (!read_objects<1>("safe_float", {"obj"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  auto v = safe_float(o[0]);
  return v ? to_py(*v) : none();
}

// The six values are separate arguments, not a tuple. One without a PDF form settles the answer as
// None before the core cast is reached.
PyObject* py_safe_matrix(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 6> o;
  bool ok = false;
  if (!read_objects<6>("safe_matrix", {"a", "b", "c", "d", "e", "f"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  return tuple_or_none(safe_matrix(o[0], o[1], o[2], o[3], o[4], o[5]));
}

// The components are converted in the order r, g, b and handed on in that order; a single unusable
// one makes the whole colour None.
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

// The corners come back in the order given and are not sorted: 10, 20, 5, 8 gives (10.0, 20.0,
// 5.0, 8.0).
PyObject* py_safe_rect(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 4> o;
  bool ok = false;
  if (!read_objects<4>("safe_rect", {"a", "b", "c", "d"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  return tuple_or_none(safe_rect(o[0], o[1], o[2], o[3]));
}

// Takes one object in place of four arguments. obj_to_pdf first makes it a PDF array; a str
// becomes a PDF string instead, so it gives None.
PyObject* py_safe_rect_list(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PDFObject, 1> o;
  bool ok = false;
  if (!read_objects<1>("safe_rect_list", {"obj"}, args, nargs, kwnames, o, ok)) return nullptr;
  if (!ok) Py_RETURN_NONE;
  return tuple_or_none(safe_rect_list(o[0]));
}

// The docstrings name TypeError as the sole exception because parse_args reports a bad call, while
// an unusable value becomes None.
PyMethodDef casting_functions[] = {
    {"safe_int", MARLVEN_FASTCALL(py_safe_int), kFast,
     "safe_int(obj)\n--\n\n"
     "Read a value leniently as an int; never raises on a bad value.\n\n"
     "Args:\n"
     "    obj: any value; only an int (not a bool, not a float) gives a number.\n"
     "\n"
     "Returns:\n"
     "    The int, or None for any other value.\n\n"
     "Raises:\n"
     "    Only TypeError for a wrong number or name of arguments."},
    {"safe_float", MARLVEN_FASTCALL(py_safe_float), kFast,
     "safe_float(obj)\n--\n\n"
     "Read a value leniently as a float; never raises on a bad value.\n\n"
     "Args:\n"
     "    obj: an int, a float, or a str spelling a number; an infinite value gives None.\n"
     "\n"
     "Returns:\n"
     "    The float, or None for any other value.\n\n"
     "Raises:\n"
     "    Only TypeError for a wrong number or name of arguments."},
    {"safe_matrix", MARLVEN_FASTCALL(py_safe_matrix), kFast,
     "safe_matrix(a, b, c, d, e, f)\n--\n\n"
     "Read six values leniently as a matrix.\n\n"
     "Args:\n"
     "    a, b, c, d, e, f: each an int, a float, or a str spelling a number; an infinite value gives None.\n"
     "\n"
     "Returns:\n"
     "    The tuple (a, b, c, d, e, f) of floats, or None when any value is not a number.\n\n"
     "Raises:\n"
     "    Only TypeError for a wrong number or name of arguments."},
    {"safe_rgb", MARLVEN_FASTCALL(py_safe_rgb), kFast,
     "safe_rgb(r, g, b)\n--\n\n"
     "Read three values leniently as an RGB colour.\n\n"
     "Args:\n"
     "    r, g, b: each an int, a float, or a str spelling a number; an infinite value gives None.\n"
     "\n"
     "Returns:\n"
     "    The tuple (r, g, b) of floats, or None when any value is not a number.\n\n"
     "Raises:\n"
     "    Only TypeError for a wrong number or name of arguments."},
    {"safe_cmyk", MARLVEN_FASTCALL(py_safe_cmyk), kFast,
     "safe_cmyk(c, m, y, k)\n--\n\n"
     "Read four values leniently as a CMYK colour.\n\n"
     "Args:\n"
     "    c, m, y, k: each an int, a float, or a str spelling a number; an infinite value gives None.\n"
     "\n"
     "Returns:\n"
     "    The tuple (c, m, y, k) of floats, or None when any value is not a number.\n\n"
     "Raises:\n"
     "    Only TypeError for a wrong number or name of arguments."},
    {"safe_rect", MARLVEN_FASTCALL(py_safe_rect), kFast,
     "safe_rect(a, b, c, d)\n--\n\n"
     "Read four values leniently as a rectangle.\n\n"
     "Args:\n"
     "    a, b, c, d: x0, y0, x1, y1, each an int, a float, or a str spelling a number; an infinite value gives None.\n"
     "\n"
     "Returns:\n"
     "    The tuple (x0, y0, x1, y1) of floats as given, or None when any value is not a number.\n\n"
     "Raises:\n"
     "    Only TypeError for a wrong number or name of arguments."},
    {"safe_rect_list", MARLVEN_FASTCALL(py_safe_rect_list), kFast,
     "safe_rect_list(obj)\n--\n\n"
     "Read a sequence leniently as a rectangle.\n\n"
     "Args:\n"
     "    obj: a sequence (not a str) of at least four values; the first four are read as\n"
     "        safe_rect reads them, the rest are not looked at.\n"
     "\n"
     "Returns:\n"
     "    The tuple (x0, y0, x1, y1) of floats, or None for anything else.\n\n"
     "Raises:\n"
     "    Only TypeError for a wrong number or name of arguments."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------- tuples

// A tuple of exactly N numbers; a list, another length or a non-number item
// raises TypeError "argument '{name}': ...".
template <std::size_t N>
bool extract_tuple(PyObject* obj, const char* name, std::array<double, N>& out) {
  // Subclasses of tuple, such as named tuples, pass this test too.
  if (!PyTuple_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected tuple, got %s", Py_TYPE(obj)->tp_name);
    return argument_error(name);
  }
  const Py_ssize_t n = PyTuple_GET_SIZE(obj);
  // The length must match exactly; extra items are refused and not ignored.
  if (n != static_cast<Py_ssize_t>(N)) {
    PyErr_Format(PyExc_TypeError, "expected tuple of length %zu, but got tuple of length %zd", N, n);
    return argument_error(name);
  }
  for (std::size_t i = 0; i < N; ++i) {
    // Ints and objects with __float__ convert as well. A str does not, unlike in the casts above,
    // where text that spells a number counts.
    const double v = PyFloat_AsDouble(PyTuple_GET_ITEM(obj, static_cast<Py_ssize_t>(i)));
    // -1.0 is both a possible item and the error mark, so a tuple holding -1 passes as long as no
    // exception is pending.
    if (v == -1.0 && PyErr_Occurred()) return argument_error(name);
    out[i] = v;
  }
  return true;
}

// The numbers go through a local array, so out is assigned as a whole on success and left as it
// was on failure. The point and rectangle versions work the same way.
bool extract_matrix(PyObject* obj, const char* name, Matrix& out) {
  std::array<double, 6> v{};
  if (!extract_tuple(obj, name, v)) return false;
  out = Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
  return true;
}

bool extract_point(PyObject* obj, const char* name, Point& out) {
  std::array<double, 2> v{};
  if (!extract_tuple(obj, name, v)) return false;
  out = Point{v[0], v[1]};
  return true;
}

// The corners are taken as x0, y0, x1, y1 and are not put in order here.
bool extract_rect(PyObject* obj, const char* name, Rect& out) {
  std::array<double, 4> v{};
  if (!extract_tuple(obj, name, v)) return false;
  out = Rect{v[0], v[1], v[2], v[3]};
  return true;
}

using layout_detail::matrix_to_py;
using layout_detail::point_to_py;
using layout_detail::rect_to_py;

// ---------------------------------------------------------------- functions

PyObject* py_mult_matrix(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"m1", "m0"};
  PyObject* out[2];
  if (!parse_args("mult_matrix", args, nargs, kwnames, names, 2, out)) return nullptr;
  Matrix m1, m0;
  // The matrices are read left to right, so when both are bad the exception names m1.
  if (!extract_matrix(out[0], "m1", m1) || !extract_matrix(out[1], "m0", m0)) return nullptr;
  // The order matters. With m1 doubling and m0 moving by (10, 0), the point (3, 0) goes to 6 and
  // then to 16; with the two swapped it would go to 13 and then to 26.
  return matrix_to_py(mult_matrix(m1, m0));
}

// The vector is measured in the matrix's own space. For m = (2, 0, 0, 2, 10, 20) and v = (3, 4), e
// becomes 10 + 3*2 + 4*0 = 16 and f becomes 20 + 3*0 + 4*2 = 28, while a to d stay the same.
PyObject* py_translate_matrix(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"m", "v"};
  PyObject* out[2];
  if (!parse_args("translate_matrix", args, nargs, kwnames, names, 2, out)) return nullptr;
  Matrix m;
  Point v;
  if (!extract_matrix(out[0], "m", m) || !extract_point(out[1], "v", v)) return nullptr;
  return matrix_to_py(translate_matrix(m, v));
}

// With m = (2, 0, 0, 2, 10, 20), the point (3, 4) maps to (2*3 + 0*4 + 10, 0*3 + 2*4 + 20) = (16,
// 28).
PyObject* py_apply_matrix_pt(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"m", "v"};
  PyObject* out[2];
  if (!parse_args("apply_matrix_pt", args, nargs, kwnames, names, 2, out)) return nullptr;
  Matrix m;
  Point v;
  if (!extract_matrix(out[0], "m", m) || !extract_point(out[1], "v", v)) return nullptr;
  return point_to_py(apply_matrix_pt(m, v));
}

// The result is upright even when the matrix turns the rectangle. The quarter turn (0, 1, -1, 0,
// 0, 0) sends (x, y) to (-y, x), so (0, 0, 10, 5) becomes (-5, 0, 0, 10).
PyObject* py_apply_matrix_rect(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"m", "rect"};
  PyObject* out[2];
  if (!parse_args("apply_matrix_rect", args, nargs, kwnames, names, 2, out)) return nullptr;
  Matrix m;
  Rect r;
  if (!extract_matrix(out[0], "m", m) || !extract_rect(out[1], "rect", r)) return nullptr;
  return rect_to_py(apply_matrix_rect(m, r));
}

// The formatted text, or ValueError with the core's fixed message.
PyObject* formatted_or_error(const std::expected<std::string, RangeError>& r) {
  // The core reports a bad range as a value and does not raise, so the Python exception is made
  // here.
  if (!r) return raise(PyExc_ValueError, r.error().message);
  return to_py_str(*r);
}

// The range is checked twice: extract_u32 turns away negative numbers and those above 32 bits with
// OverflowError, then the core refuses 0, which becomes a ValueError.
PyObject* py_format_int_alpha(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"value"};
  PyObject* out[1];
  if (!parse_args("format_int_alpha", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::uint32_t value = 0;
  if (!extract_u32(out[0], "value", value)) return nullptr;
  return formatted_or_error(format_int_alpha(value));
}

// The upper bound of 3999 belongs to the core: 4000 passes extract_u32 and comes back as a
// ValueError.
PyObject* py_format_int_roman(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"value"};
  PyObject* out[1];
  if (!parse_args("format_int_roman", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::uint32_t value = 0;
  if (!extract_u32(out[0], "value", value)) return nullptr;
  return formatted_or_error(format_int_roman(value));
}

PyObject* py_shorten_str(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"s", "size"};
  PyObject* out[2];
  if (!parse_args("shorten_str", args, nargs, kwnames, names, 2, out)) return nullptr;
  std::string s;
  std::uint64_t size = 0;
  if (!extract_str(out[0], "s", s) || !extract_u64(out[1], "size", size)) return nullptr;
  // Clamped and not cut. Where size_t has 32 bits, a size of 2**32 + 5 would otherwise shrink to 5
  // and cut the text short.
  const std::size_t n = size > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                                       : static_cast<std::size_t>(size);
  // For a longer text and size 25, (25 - 5) // 2 = 10 characters from each end stand around the 5
  // of " ... ", 25 in all. Size 24 gives 9 from each end, so 23 in all.
  return to_py_str(shorten_str(s, n));
}

PyObject* py_reorder_text_for_output(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"text"};
  PyObject* out[1];
  if (!parse_args("reorder_text_for_output", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::string text;
  if (!extract_str(out[0], "text", text)) return nullptr;
  return to_py_str(reorder_text_for_output(text));
}

// In registration order; unpad_aes (the codec area's) and Plane follow them.
PyMethodDef utils_functions[] = {
    {"mult_matrix", MARLVEN_FASTCALL(py_mult_matrix), kFast,
     "mult_matrix(m1, m0)\n--\n\n"
     "The product of two matrices: the one that applies m1 first, then m0.\n\n"
     "Args:\n"
     "    m1: a tuple of six numbers (a, b, c, d, e, f).\n"
     "    m0: a tuple of six numbers (a, b, c, d, e, f).\n"
     "\n"
     "Returns:\n"
     "    The product as a tuple of six floats.\n\n"
     "Raises:\n"
     "    TypeError: a matrix is not a tuple of six numbers."},
    {"translate_matrix", MARLVEN_FASTCALL(py_translate_matrix), kFast,
     "translate_matrix(m, v)\n--\n\n"
     "A matrix moved by a vector taken in its own space.\n\n"
     "Args:\n"
     "    m: a tuple of six numbers (a, b, c, d, e, f).\n"
     "    v: the vector, a tuple of two numbers (x, y).\n"
     "\n"
     "Returns:\n"
     "    (a, b, c, d, e + x*a + y*c, f + x*b + y*d) as floats.\n\n"
     "Raises:\n"
     "    TypeError: a matrix is not a tuple of six numbers, or v is not a 2-tuple of numbers."},
    {"apply_matrix_pt", MARLVEN_FASTCALL(py_apply_matrix_pt), kFast,
     "apply_matrix_pt(m, v)\n--\n\n"
     "A point mapped through a matrix.\n\n"
     "Args:\n"
     "    m: a tuple of six numbers (a, b, c, d, e, f).\n"
     "    v: the point, a tuple of two numbers (x, y).\n"
     "\n"
     "Returns:\n"
     "    (a*x + c*y + e, b*x + d*y + f) as floats.\n\n"
     "Raises:\n"
     "    TypeError: a matrix is not a tuple of six numbers, or v is not a 2-tuple of numbers."},
    {"apply_matrix_rect", MARLVEN_FASTCALL(py_apply_matrix_rect), kFast,
     "apply_matrix_rect(m, rect)\n--\n\n"
     "The bounding box of a rectangle mapped through a matrix.\n\n"
     "Args:\n"
     "    m: a tuple of six numbers (a, b, c, d, e, f).\n"
     "    rect: a tuple of four numbers (x0, y0, x1, y1).\n"
     "\n"
     "Returns:\n"
     "    The box of the four mapped corners as (x0, y0, x1, y1) floats.\n\n"
     "Raises:\n"
     "    TypeError: a matrix is not a tuple of six numbers, or rect is not a 4-tuple of numbers."},
    {"format_int_alpha", MARLVEN_FASTCALL(py_format_int_alpha), kFast,
     "format_int_alpha(value)\n--\n\n"
     "A number in lower-case letters, as page labels count: 1 a, 26 z, 27 aa.\n\n"
     "Args:\n"
     "    value: a positive int below 2**32.\n"
     "\n"
     "Returns:\n"
     "    The letters (str).\n\n"
     "Raises:\n"
     "    TypeError: value is not an int.\n"
     "    OverflowError: value is negative or does not fit in 32 bits.\n"
     "    ValueError: value is 0 (\"value must be positive\")."},
    {"format_int_roman", MARLVEN_FASTCALL(py_format_int_roman), kFast,
     "format_int_roman(value)\n--\n\n"
     "A number in lower-case roman numerals.\n\n"
     "Args:\n"
     "    value: an int from 1 to 3999.\n"
     "\n"
     "Returns:\n"
     "    The numeral (str).\n\n"
     "Raises:\n"
     "    TypeError: value is not an int.\n"
     "    OverflowError: value is negative or does not fit in 32 bits.\n"
     "    ValueError: value is 0 or above 3999."},
    {"shorten_str", MARLVEN_FASTCALL(py_shorten_str), kFast,
     "shorten_str(s, size)\n--\n\n"
     "A text cut down to about size characters for display.\n\n"
     "Args:\n"
     "    s: the text (str).\n"
     "    size: the length wanted (non-negative int).\n"
     "\n"
     "Returns:\n"
     "    Below 7, the first size characters; else, when s is longer, its first and last\n"
     "    (size - 5) // 2 characters around \" ... \"; else s unchanged.\n\n"
     "Raises:\n"
     "    TypeError: s is not a str or size is not an int.\n"
     "    OverflowError: size is negative or too large."},
    {"reorder_text_for_output", MARLVEN_FASTCALL(py_reorder_text_for_output), kFast,
     "reorder_text_for_output(text)\n--\n\n"
     "Text in logical order put into display order, line by line.\n\n"
     "Args:\n"
     "    text: the text (str); each line (and paragraph) is reordered by itself.\n"
     "\n"
     "Returns:\n"
     "    The text with right-to-left runs reversed by code point, then NFKC-normalised when it\n"
     "    holds Arabic presentation forms.\n\n"
     "Raises:\n"
     "    TypeError: text is not a str."},
};

// ---------------------------------------------------------------- Plane

// One entry of a Python plane: the object (a strong reference, also once
// the entry is removed) and the box read from it when it was added.
struct PlaneEntry {
  // The owning reference lets the rest of the plane work with bare pointers to the object.
  Ref obj;
  // A copy from the time of adding: an object that moves later stays indexed at its old box until
  // it is removed and added again.
  Rect bbox;
};

// Marks the end of a chain in next_same. As the largest size_t, it cannot be the index of a stored
// entry.
constexpr std::size_t kNoEntry = std::numeric_limits<std::size_t>::max();

// The state behind one Python plane. inner answers box queries, while live and next_same tell
// which entries hold a given object. Both sides name entries by the same index, so an addition to
// inner has to be followed by link_from, and a removal has to go through remove().
struct PlaneState {
  explicit PlaneState(const Rect& box) : inner(box, 0), bbox(box) {}

  // The chains store positions in this plane's list of items, so they rely on a removal leaving
  // the positions of the other entries unchanged.
  Plane<PlaneEntry> inner;
  Rect bbox;  // the plane's own box: len() and iteration search it
  // Removal by identity without a scan: for every object with a live entry,
  // its live entries form a chain in index order (`first` is the lowest,
  // the one remove() takes), linked through `next_same`. The plane holds
  // every object it ever saw, so an address cannot be reused while it is a
  // key here.
  struct Chain {
    std::size_t first;
    // The tail of the chain, which lets a new entry be linked in one step without walking the
    // chain.
    std::size_t last;
  };
  // Keyed by address, so two objects that compare equal keep separate chains. An object without a
  // live entry has no key here.
  std::unordered_map<PyObject*, Chain> live;
  std::vector<std::size_t> next_same;  // parallel to the entries
  // Held exclusively by add, extend and remove, and shared by find, len() and the start of an
  // iteration.
  BorrowFlag flag;

  // Links entries [from, inner.size()) into their objects' chains.
  void link_from(std::size_t from) {
    const auto items = inner.items();
    // New slots start as chain ends, while the links of older entries are kept.
    next_same.resize(items.size(), kNoEntry);
    for (std::size_t i = from; i < items.size(); ++i) {
      // Adding A, B and A again makes entries 0, 1 and 2. A's chain is then first 0, last 2 with
      // next_same[0] = 2, and B's is first 1, last 1. Going upwards through the indexes is what
      // keeps each chain in order.
      auto [it, fresh] = live.try_emplace(items[i].obj.get(), Chain{i, i});
      if (!fresh) {
        next_same[it->second.last] = i;
        it->second.last = i;
      }
    }
  }

  // Removes the lowest live entry holding `obj`; false when there is none.
  bool remove(PyObject* obj) {
    // The look-up is by address alone and never calls the object's __eq__ or __hash__, so no
    // Python code runs here.
    auto it = live.find(obj);
    if (it == live.end()) return false;
    const std::size_t id = it->second.first;
    // With A held by entries 0 and 2, the first removal takes 0 and moves first on to 2. The
    // second finds no successor and erases the key, and a third returns false.
    if (next_same[id] == kNoEntry) {
      live.erase(it);
    } else {
      it->second.first = next_same[id];
    }
    // The entry leaves the searches here, but the plane keeps its reference to the object, so no
    // finalizer runs in the middle of a removal.
    inner.remove_by_id(id);
    return true;
  }
};

using PlaneObject = Native<PlaneState>;

// Gives null while the value inside the Python object has not been constructed. The collector's
// two hooks go through here for that reason, while the methods use native<PlaneState> directly.
PlaneState* plane_state(PyObject* self) {
  auto* n = PlaneObject::cast(self);
  return n->constructed ? &n->value() : nullptr;
}

// The box of `obj`: its "bbox" when that is a tuple of four numbers, else
// its "x0", "y0", "x1" and "y1" read in that order (the first missing one
// or non-number raises).
bool plane_item_from_py(PyObject* obj, PlaneEntry& out) {
  std::array<double, 4> v{};
  bool have = false;
  // The attribute may be a property, so this can run Python code. That is why add and extend
  // convert before they take the plane's flag.
  if (Ref box = Ref::steal(PyObject_GetAttrString(obj, "bbox"))) {
    if (PyTuple_Check(box.get()) && PyTuple_GET_SIZE(box.get()) == 4) {
      have = true;
      // Stops at the first element that is no number. have then goes false, and the exception is
      // cleared below.
      for (Py_ssize_t i = 0; i < 4 && have; ++i) {
        v[i] = PyFloat_AsDouble(PyTuple_GET_ITEM(box.get(), i));
        have = !(v[i] == -1.0 && PyErr_Occurred());
      }
    }
  }
  PyErr_Clear();  // an unusable bbox falls back to the coordinates
  // All four values are read anew, so the two sources never mix: for a bbox of (1, 2, "x", 4), the
  // 1 and 2 already in v are overwritten.
  if (!have) {
    static const char* const coords[] = {"x0", "y0", "x1", "y1"};
    for (std::size_t i = 0; i < 4; ++i) {
      Ref c = Ref::steal(PyObject_GetAttrString(obj, coords[i]));
      // Nothing is left to fall back on, so the AttributeError reaches the caller.
      if (!c) return false;
      v[i] = PyFloat_AsDouble(c.get());
      if (v[i] == -1.0 && PyErr_Occurred()) return false;
    }
  }
  // out is written at the very end, so a failure above leaves it untouched. The entry needs a
  // reference of its own, because the caller's may go away.
  out.obj = Ref::borrow(obj);
  out.bbox = Rect{v[0], v[1], v[2], v[3]};
  return true;
}

// The objects of the live entries overlapping `q` strictly, as a new list.
PyObject* find_objects(PlaneState& st, const Rect& q) {
  // Collected first: building the list may run the collector, which must
  // not meet a half-filled list. The plane keeps every object alive.
  std::vector<PyObject*> hits;
  // An object added twice has two entries, so it appears twice when both overlap the box.
  st.inner.visit(q, [&](std::size_t, const PlaneEntry& e) { hits.push_back(e.obj.get()); });
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(hits.size()));
  if (!list) return nullptr;
  // The list takes over one reference per slot while the plane keeps its own, hence Py_NewRef.
  for (std::size_t i = 0; i < hits.size(); ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), Py_NewRef(hits[i]));
  return list;
}

// Creating the object and building its state happen in this one step, from a checked box, so a bad
// argument leaves no plane behind. The arguments arrive as a tuple and a dictionary here, unlike
// in the methods.
PyObject* plane_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"bbox", "gridsize"};
    PyObject* out[2];
    if (!parse_tuple_args("Plane", args, kwargs, names, 1, out)) return nullptr;
    Rect box;
    if (!extract_rect(out[0], "bbox", box)) return nullptr;
    std::int32_t gridsize = 50;  // accepted, not used
    // Although the value is not used, a wrong type or an int beyond 32 bits still raises.
    if (out[1] && !extract_i32(out[1], "gridsize", gridsize)) return nullptr;
    return make_native<PlaneState>(type, box);
  });
}

// Reports the references the plane holds. An object in it may refer back to the plane, and without
// this the collector could not find such a cycle.
int plane_traverse(PyObject* self, visitproc visit, void* arg) {
  // An instance of a type created at run time holds a reference to that type, which has to be
  // reported like any other.
  Py_VISIT(Py_TYPE(self));
  if (auto* st = plane_state(self)) {
    // Removed entries are visited as well, since the plane still holds their objects. Leaving them
    // out would make those objects look as if something outside the cycle kept them.
    for (const PlaneEntry& e : st->inner.items()) Py_VISIT(e.obj.get());
  }
  return 0;
}

int plane_clear(PyObject* self) {
  auto* st = plane_state(self);
  // A plane in use is reachable from the call using it, so the collector
  // never clears one; should it, leaving the cycle is the safe choice.
  if (!st || st->flag.busy()) return 0;
  // Empty the plane first, then drop the references: their finalizers may
  // look at it.
  Plane<PlaneEntry> dropped = std::exchange(st->inner, Plane<PlaneEntry>(st->bbox, 0));
  // The chains are emptied before the old entries go: those are released when dropped leaves scope
  // at the return, and a finalizer that looks at the plane then finds its three containers empty
  // and in agreement.
  st->live.clear();
  st->next_same.clear();
  return 0;
}

PyObject* plane_add(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"obj"};
  PyObject* out[1];
  if (!parse_args("add", args, nargs, kwnames, names, 1, out)) return nullptr;
  // Converted before borrowing: reading the box may run Python code.
  PlaneEntry entry;
  // A failure here leaves the plane as it was.
  if (!plane_item_from_py(out[0], entry)) return nullptr;
  auto& st = native<PlaneState>(self);
  // An exclusive hold, given back when guard leaves scope. When the plane is already in use there
  // is no guard, and the exception is set.
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  // The size before the addition is the index of the new entry. It is read under the flag, after
  // the box was converted, since that conversion may itself have added to this plane.
  const std::size_t from = st.inner.size();
  st.inner.add(std::move(entry));
  st.link_from(from);
  return none();
}

// Adds all the objects or none. The sequence is first turned into finished entries, and after that
// the plane is changed in one step under the flag.
PyObject* plane_extend(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"objs"};
  PyObject* out[1];
  if (!parse_args("extend", args, nargs, kwnames, names, 1, out)) return nullptr;
  PyObject* objs = out[0];
  const int seq = is_sequence(objs);
  // Negative means that the test itself raised, so that exception is passed on and not replaced by
  // the TypeError below.
  if (seq < 0) return nullptr;
  if (seq == 0) {
    PyErr_Format(PyExc_TypeError, "expected sequence, got %s", Py_TYPE(objs)->tp_name);
    argument_error("objs");
    return nullptr;
  }
  // Can run the sequence's own __len__, and so can fail even though the type test passed.
  const Py_ssize_t n = PySequence_Size(objs);
  if (n < 0) return nullptr;
  // Every item is converted before the plane changes: a failure adds none.
  std::vector<PlaneEntry> entries;
  // A list's or tuple's length is backed by its items; another sequence's
  // is only a claim.
  if (PyList_Check(objs) || PyTuple_Check(objs)) entries.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Reading a box can run code that shortens the sequence. The fetch then raises, and the
    // entries gathered so far are dropped without touching the plane.
    Ref item = Ref::steal(PySequence_GetItem(objs, i));
    if (!item) return nullptr;
    PlaneEntry entry;
    if (!plane_item_from_py(item.get(), entry)) return nullptr;
    entries.push_back(std::move(entry));
  }
  auto& st = native<PlaneState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  // Read under the flag and not before the conversions. Code run by these could have added to this
  // same plane, and starting from an older size would link those entries into their chains twice.
  // For an empty sequence nothing is linked.
  const std::size_t from = st.inner.size();
  st.inner.extend(std::move(entries));
  st.link_from(from);
  return none();
}

// The object's box is not read, so an object that has moved or lost its bbox since it was added
// can still be removed.
PyObject* plane_remove(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"obj"};
  PyObject* out[1];
  if (!parse_args("remove", args, nargs, kwnames, names, 1, out)) return nullptr;
  auto& st = native<PlaneState>(self);
  auto guard = st.flag.acquire();
  if (!guard) return nullptr;
  // Not finding the object is an ordinary answer, False, and not an exception.
  return to_py(st.remove(out[0]));
}

PyObject* plane_find(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"bbox"};
  PyObject* out[1];
  if (!parse_args("find", args, nargs, kwnames, names, 1, out)) return nullptr;
  Rect q;
  // The box is converted before the flag is taken, since a number's __float__ may run code that
  // uses this plane.
  if (!extract_rect(out[0], "bbox", q)) return nullptr;
  auto& st = native<PlaneState>(self);
  // A shared hold is enough, because a search changes nothing; several readers can hold it at
  // once, but none beside a writer.
  auto guard = st.flag.acquire_shared();
  if (!guard) return nullptr;
  return find_objects(st, q);
}

// Gives the number that iteration would yield, not the number of entries stored. An object outside
// the plane's own box is held but not counted.
Py_ssize_t plane_len(PyObject* self) {
  auto& st = native<PlaneState>(self);
  auto guard = st.flag.acquire_shared();
  // -1 with an exception set is how a length function reports failure to Python.
  if (!guard) return -1;
  // Python's truth test falls back on the length, so a plane whose objects all lie outside its box
  // counts as false.
  return static_cast<Py_ssize_t>(st.inner.count(st.bbox));
}

// ---------------------------------------------------------------- PyPlaneIter

// The objects a plane held within its own box when iteration began.
struct PlaneIterState {
  // The list belongs to this iterator alone, so later changes to the plane do not reach it.
  Ref items;  // a list
  // The position of the next object to hand out; it only ever grows.
  Py_ssize_t index = 0;
};

using PlaneIterObject = Native<PlaneIterState>;

// The list can lead back to the iterator through the objects in it, so it is reported together
// with the type.
int plane_iter_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  auto* n = PlaneIterObject::cast(self);
  if (n->constructed) Py_VISIT(n->value().items.get());
  return 0;
}

int plane_iter_clear(PyObject* self) {
  auto* n = PlaneIterObject::cast(self);
  // Moved into a local first and released from there. A finalizer that calls next() on this
  // iterator then finds no list and gets the end of the iteration.
  if (n->constructed) Ref dropped = std::move(n->value().items);
  return 0;
}

PyObject* plane_iter_next(PyObject* self) {
  auto& st = native<PlaneIterState>(self);
  if (!st.items || st.index >= PyList_GET_SIZE(st.items.get())) return nullptr;  // StopIteration
  // The caller gets a reference of its own while the list keeps one. The index moves on in the
  // same step, so once the end is reached each further call reports it again.
  return Py_NewRef(PyList_GET_ITEM(st.items.get(), st.index++));
}

// Python code cannot create this type directly; an instance comes from iterating a plane.
// Returning itself from iter() is what lets a for loop accept the iterator.
PyTypeObject* make_plane_iter_type() {
  return make_native_type<PlaneIterState>({
      .name = "_marlven.PyPlaneIter",
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .traverse = &plane_iter_traverse,
      .clear = &plane_iter_clear,
      .iter = &PyObject_SelfIter,
      .iternext = &plane_iter_next,
  });
}

// The type is made on the first call and the same one is returned afterwards, so all iterators
// share one type.
PyTypeObject* plane_iter_type() {
  static PyTypeObject* t = make_plane_iter_type();
  return t;
}

// Takes a snapshot of the objects within the plane's own box and hands it to a new iterator, so
// the loop body may add to or remove from the plane freely.
PyObject* plane_iter(PyObject* self) {
  return guarded([&]() -> PyObject* {
    PyTypeObject* type = plane_iter_type();
    if (!type) return nullptr;
    auto& st = native<PlaneState>(self);
    // Declared outside the block so that the flag is given back before the iterator is created.
    // That allocation can run the collector, and with it finalizers that use the plane.
    Ref items;
    {
      auto guard = st.flag.acquire_shared();
      if (!guard) return nullptr;
      items = Ref::steal(find_objects(st, st.bbox));
    }
    // Tested after the block, when the flag is already free; the exception from building the list
    // is still pending.
    if (!items) return nullptr;
    return make_native<PlaneIterState>(type, PlaneIterState{std::move(items), 0});
  });
}

// "$self" in a signature stands for the bound plane and is hidden when Python shows the method's
// parameters. The null row at the end closes the table.
PyMethodDef plane_methods[] = {
    {"add", MARLVEN_FASTCALL(plane_add), kFast,
     "add($self, obj)\n--\n\n"
     "Add an object at the box it has now.\n\n"
     "Args:\n"
     "    obj: any object with a bbox tuple of four numbers, or else x0, y0, x1 and y1.\n\n"
     "Returns:\n"
     "    None.\n\n"
     "Raises:\n"
     "    AttributeError, TypeError: obj has no usable box.\n"
     "    RuntimeError: the plane is in use by another thread (\"Already borrowed\")."},
    {"extend", MARLVEN_FASTCALL(plane_extend), kFast,
     "extend($self, objs)\n--\n\n"
     "Add several objects; when one has no usable box none is added.\n\n"
     "Args:\n"
     "    objs: a sequence of objects, each as add takes it.\n\n"
     "Returns:\n"
     "    None.\n\n"
     "Raises:\n"
     "    TypeError: objs is not a sequence.\n"
     "    AttributeError, TypeError: an object has no usable box.\n"
     "    RuntimeError: the plane is in use by another thread (\"Already borrowed\")."},
    {"remove", MARLVEN_FASTCALL(plane_remove), kFast,
     "remove($self, obj)\n--\n\n"
     "Remove the earliest added entry of an object, found by identity.\n\n"
     "Args:\n"
     "    obj: the object.\n\n"
     "Returns:\n"
     "    True when an entry was removed, False when the plane holds none for obj.\n\n"
     "Raises:\n"
     "    RuntimeError: the plane is in use by another thread (\"Already borrowed\")."},
    {"find", MARLVEN_FASTCALL(plane_find), kFast,
     "find($self, bbox)\n--\n\n"
     "The objects whose boxes overlap a box with a positive area.\n\n"
     "Args:\n"
     "    bbox: the box, a tuple of four numbers (x0, y0, x1, y1).\n\n"
     "Returns:\n"
     "    A list of the objects, in the order they were added.\n\n"
     "Raises:\n"
     "    TypeError: bbox is not a 4-tuple of numbers.\n"
     "    RuntimeError: the plane is being changed by another thread (\"Already borrowed\")."},
    {nullptr, nullptr, 0, nullptr},
};

// The length and iteration functions both search with the plane's own box, so len() and a loop
// agree while the plane is unchanged. No function is given for the "in" operator, so Python
// answers it by iterating and comparing with ==.
PyTypeObject* make_plane_type() {
  return make_native_type<PlaneState>({
      .name = "_marlven.Plane",
      .doc = "Plane(bbox, gridsize=50)\n--\n\n"
             "A spatial index of objects that carry a box.\n\n"
             "len() counts and iteration yields (as a snapshot) the objects within the plane's own box.\n\n"
             "Args:\n"
             "    bbox: the plane's box, a tuple of four numbers (x0, y0, x1, y1).\n"
             "    gridsize: accepted and not used (int, default 50).\n\n"
             "Raises:\n"
             "    TypeError: bbox is not a 4-tuple of numbers, or gridsize is not an int.\n"
             "    OverflowError: gridsize does not fit in 32 bits.",
      .new_fn = &plane_new,
      .traverse = &plane_traverse,
      .clear = &plane_clear,
      .iter = &plane_iter,
      .length = &plane_len,
      .methods = plane_methods,
  });
}

}  // namespace

bool register_casting(PyObject* module) { return module_add_functions(module, casting_functions); }

bool register_utils(PyObject* module) { return module_add_functions(module, utils_functions); }

bool register_plane(PyObject* module) {
  // Created at the first registration and kept for the life of the process. A null here means that
  // creation failed, and the registration then reports false.
  static PyTypeObject* plane = make_plane_type();
  return plane && module_add_type(module, "Plane", plane);
}

}  // namespace marlven::py
