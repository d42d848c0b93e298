// Binding area: the drawn shape classes LTRect, LTLine and LTCurve. Their
// objects come from a core page (through the page-item iterator) or from
// Python, which may construct them. Unlike the other layout records, two of
// their attributes (dashing_style, original_path) can be assigned, so each
// object carries a borrow flag: reads take it shared, assignments
// exclusively.
#include <array>
#include <cstdint>
#include <string>

#include "convert.hpp"
#include "layout.hpp"
#include "utils/text.hpp"

namespace marlven::py {

using namespace layout_detail;

namespace {

// Turns drawn-shape records into Python objects and back, for three record types that share one
// set of templates. Python arguments go through the value parsers into a ShapeArgs, from which
// each constructor builds a record and its bounding box. Records that already exist come in
// through wrap_shape, which copies them into a new object. Both routes end in make_native with a
// ShapeState, so attribute reads, the two setters and repr find the same layout whatever the
// object's origin. Parsing runs before a borrow is taken, and storing happens under it.
template <class R>
struct ShapeState {
  explicit ShapeState(R r) : rec(std::move(r)) {}
  // Held by value, so the Python object owns its record outright and does not depend on the
  // lifetime of the one it was made from.
  R rec;
  // Both acquire calls return a guard that tests false when the borrow is refused. The callers
  // then give up with null or -1 before touching rec.
  BorrowFlag flag;
};

// ---------------------------------------------------------------- value parsing

// A sequence that is not a str, as a list or tuple of its items (new
// reference), or null with TypeError "expected sequence, got {type}" (or
// the check's own error).
PyObject* as_sequence(PyObject* obj) {
  // A str is itself a sequence in Python, so it is ruled out first. Otherwise "ab" would be taken
  // apart into characters and fail later with a less useful message.
  const int seq = PyUnicode_Check(obj) ? 0 : is_sequence(obj);
  if (seq < 0) return nullptr;
  if (seq == 0) {
    PyErr_Format(PyExc_TypeError, "expected sequence, got %s", Py_TYPE(obj)->tp_name);
    return nullptr;
  }
  // A list or tuple comes back as the same object with one more reference, while other sequences
  // are copied into a new list. The result can then be read with the PySequence_Fast macros, whose
  // items are borrowed from it, so callers keep it in a Ref while they loop.
  return PySequence_Fast(obj, "expected a sequence");
}

// Accepts what PyFloat_AsDouble accepts, which includes ints and objects with __float__, so Python
// code may run here. On failure out is untouched and the Python error stays set.
bool to_number(PyObject* obj, double& out) {
  const double v = PyFloat_AsDouble(obj);
  // -1.0 is both a valid number and the error return, so the pending error decides. This requires
  // that no error is pending on entry: a stale one would make a genuine -1.0 look like a failure.
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// A sequence (not a str) of numbers; false with TypeError set.
bool number_list(PyObject* obj, std::vector<double>& out) {
  Ref seq = Ref::steal(as_sequence(obj));
  if (!seq) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  // Values gather in a local vector and reach out only when the whole sequence has converted, so a
  // bad item halfway leaves the caller's vector as it was.
  std::vector<double> values;
  values.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    double v = 0;
    if (!to_number(PySequence_Fast_GET_ITEM(seq.get(), i), v)) return false;
    values.push_back(v);
  }
  out = std::move(values);
  return true;
}

// A tuple of exactly `n` items; false with TypeError set.
bool tuple_of(PyObject* obj, Py_ssize_t n) {
  // The container must be a real tuple or a subclass of it; a list of the right length is refused.
  // This strictness lets parse_original_path tell one point from a list of points.
  if (!PyTuple_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "expected tuple, got %s", Py_TYPE(obj)->tp_name);
    return false;
  }
  if (PyTuple_GET_SIZE(obj) != n) {
    PyErr_Format(PyExc_TypeError, "expected tuple of length %zd, but got tuple of length %zd", n,
                 PyTuple_GET_SIZE(obj));
    return false;
  }
  return true;
}

// A point: a tuple of exactly two numbers.
bool point_from(PyObject* obj, Point& out) {
  if (!tuple_of(obj, 2)) return false;
  double x = 0, y = 0;
  if (!to_number(PyTuple_GET_ITEM(obj, 0), x) || !to_number(PyTuple_GET_ITEM(obj, 1), y)) return false;
  out = {x, y};
  return true;
}

// The outer container may be any sequence but a str, while each item must be a two-number tuple:
// [(0, 0), (4, 3)] passes and [[0, 0], [4, 3]] does not. An empty sequence succeeds with no
// points. As in number_list, out changes only on success.
bool point_list(PyObject* obj, std::vector<Point>& out) {
  Ref seq = Ref::steal(as_sequence(obj));
  if (!seq) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
  std::vector<Point> pts;
  pts.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Point p;
    if (!point_from(PySequence_Fast_GET_ITEM(seq.get(), i), p)) return false;
    pts.push_back(p);
  }
  out = std::move(pts);
  return true;
}

// A dashing style: a tuple (sequence of numbers, number); false with
// TypeError set.
bool dashing_from(PyObject* obj, DashPattern& out) {
  // The pair itself must be a tuple, but the pattern inside it may be any non-str sequence. ([3,
  // 1], 0) gives pattern {3, 1} with phase 0, whereas [[3, 1], 0] is refused here.
  if (!tuple_of(obj, 2)) return false;
  DashPattern d;
  if (!number_list(PyTuple_GET_ITEM(obj, 0), d.pattern)) return false;
  if (!to_number(PyTuple_GET_ITEM(obj, 1), d.phase)) return false;
  out = std::move(d);
  return true;
}

// Lenient colour: a sequence of numbers, or one number; anything else (and
// None) is no colour. Never raises.
std::optional<ColorComponents> parse_color(PyObject* obj) {
  if (!obj || obj == Py_None) return std::nullopt;
  std::vector<double> c;
  // An empty sequence counts as success, so [] gives a colour with no components, which is
  // distinct from the missing colour that None gives.
  if (number_list(obj, c)) return ColorComponents(c);
  // The failed attempt left a TypeError pending. It must go before to_number, which would
  // otherwise misread a colour of -1.0 as an error. For 0.5 the path is: number_list refuses it,
  // the error is cleared, and the result is the single component 0.5.
  PyErr_Clear();
  double v = 0;
  if (to_number(obj, v)) return ColorComponents{v};
  // Neither form fitted. Clearing the error matters because the caller carries on, and returning
  // an object with an exception still set would be a SystemError in Python.
  PyErr_Clear();
  return std::nullopt;
}

// Lenient dashing: refused values are no dashing. Never raises.
std::optional<DashPattern> parse_dashing(PyObject* obj) {
  if (!obj || obj == Py_None) return std::nullopt;
  DashPattern d;
  // Uses the same strict parser as the dashing_style setter, so both accept the same forms. They
  // differ in what follows a refusal: here the value is dropped, there the TypeError reaches the
  // caller.
  if (dashing_from(obj, d)) return d;
  PyErr_Clear();
  return std::nullopt;
}

// Returns false so that a parser can set the error and leave in one return statement.
bool path_error(const char* message) {
  PyErr_SetString(PyExc_TypeError, message);
  return false;
}

// An original path: a sequence of segments (command, points...); false
// with TypeError set. See the class documentation for the accepted forms.
bool parse_original_path(PyObject* obj, std::optional<PyOriginalPath>& out) {
  // None is a valid value meaning no path, and differs from an empty sequence, which is stored as
  // a path with zero segments.
  if (obj == Py_None) {
    out.reset();
    return true;
  }
  Ref segments = Ref::steal(as_sequence(obj));
  if (!segments) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(segments.get());
  // The path is built locally and moved to out at the end, so an error in a late segment does not
  // leave half a path behind.
  PyOriginalPath path;
  path.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref seg = Ref::steal(as_sequence(PySequence_Fast_GET_ITEM(segments.get(), i)));
    if (!seg) return false;
    const Py_ssize_t parts = PySequence_Fast_GET_SIZE(seg.get());
    // Checked before item 0 is read, since the item macro does no bounds check.
    if (parts == 0) return path_error("original_path segment must contain at least a command");
    PyObject* cmd = PySequence_Fast_GET_ITEM(seg.get(), 0);
    if (!PyUnicode_Check(cmd)) {
      PyErr_Format(PyExc_TypeError, "expected str, got %s", Py_TYPE(cmd)->tp_name);
      return false;
    }
    // The length is in code points, so a character outside the basic plane still counts as one.
    // Which character it is goes unchecked; any single one is stored as the command.
    const Py_ssize_t len = PyUnicode_GetLength(cmd);
    if (len < 0) return false;
    if (len == 0) return path_error("original_path command cannot be empty");
    if (len > 1) return path_error("original_path command must be a single character");
    PyPathSegment segment;
    segment.command = static_cast<char32_t>(PyUnicode_ReadChar(cmd, 0));
    // Two parts are ambiguous, so the list reading is tried first. In ("m", (1, 2)) the items 1
    // and 2 are not tuples, so point_list fails and the argument is read as one point. In ("l",
    // [(1, 2), (3, 4)]) it succeeds with two points.
    if (parts == 2) {
      // Either a list of points or one point.
      PyObject* arg = PySequence_Fast_GET_ITEM(seg.get(), 1);
      if (!point_list(arg, segment.points)) {
        // The first failure must be cleared before point_from makes further Python calls.
        // segment.points is still empty at this stage because point_list writes only on success.
        // If both readings fail, the error reported is the one from the single-point reading.
        PyErr_Clear();
        Point p;
        if (!point_from(arg, p)) return false;
        segment.points.push_back(p);
      }
    } else {
      // With a command alone, as in ("h",), the loop does not run and the segment has no points.
      // With three or more parts each one after the command must be a point; a list of points is
      // refused here.
      for (Py_ssize_t k = 1; k < parts; ++k) {
        Point p;
        if (!point_from(PySequence_Fast_GET_ITEM(seg.get(), k), p)) return false;
        segment.points.push_back(p);
      }
    }
    path.push_back(std::move(segment));
  }
  out = std::move(path);
  return true;
}

// Gives each segment in flat form, whichever form it was assigned in: ("l", [(1, 2), (3, 4)])
// reads back as a tuple of the command and two points. The list is built anew on each read, so
// changing it in Python does not alter the stored path.
PyObject* original_path_to_py(const std::optional<PyOriginalPath>& path) {
  if (!path) return none();
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(path->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < path->size(); ++i) {
    const PyPathSegment& seg = (*path)[i];
    // One slot more than the points, for the command in front. If a later step fails, the Refs
    // drop the partly filled tuple and list, which Python can free with slots still null.
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(seg.points.size() + 1)));
    if (!tuple) return nullptr;
    const Py_UCS4 ch = seg.command;
    // The 4-byte kind takes any code point, matching the char32_t that parsing stored.
    PyObject* cmd = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, &ch, 1);
    if (!cmd) return nullptr;
    // SET_ITEM takes over the reference, so cmd must not be released here; the same holds for the
    // points below and for the tuple released into the list.
    PyTuple_SET_ITEM(tuple.get(), 0, cmd);
    for (std::size_t k = 0; k < seg.points.size(); ++k) {
      PyObject* p = point_to_py(seg.points[k]);
      if (!p) return nullptr;
      PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(k + 1), p);
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), tuple.release());
  }
  return list.release();
}

PyObject* dashing_to_py(const std::optional<DashPattern>& d) {
  if (!d) return none();
  Ref pattern = Ref::steal(float_list_to_py(d->pattern));
  Ref phase = Ref::steal(to_py(d->phase));
  if (!pattern || !phase) return nullptr;
  // PyTuple_Pack takes its own references, so the two Refs still release theirs on return.
  return PyTuple_Pack(2, pattern.get(), phase.get());
}

// Empty: (0, 0, 0, 0); otherwise the bounds of the points by plain
// comparisons from the first point, so a NaN in a later point changes
// nothing while one in the first stays.
Rect bbox_from_pts(std::span<const Point> pts) {
  if (pts.empty()) return {0, 0, 0, 0};
  // The first point seeds both corners, so the loop can start at the second. Points (3, 1) and (0,
  // 5) start as (3, 1, 3, 1) and end as (0, 1, 3, 5). A single point gives a box of zero size.
  Rect r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const Point& p = pts[i];
    if (r.x0 > p.x) r.x0 = p.x;
    if (r.y0 > p.y) r.y0 = p.y;
    if (p.x > r.x1) r.x1 = p.x;
    if (p.y > r.y1) r.y1 = p.y;
  }
  return r;
}

// ---------------------------------------------------------------- constructor

struct ShapeArgs {
  double linewidth = 0;
  std::vector<Point> pts;
  bool stroke = false;
  bool fill = false;
  bool evenodd = false;
  // The part that all three record types take over unchanged. pts stays outside because each type
  // uses the points differently, and evenodd because curve_new alone stores it.
  PyShapeRecord common;
};

// The order fixes the meaning of out[0] to out[7] in parse_shape_args, so a new or moved name
// needs the indices there, and the size of out, changed with it.
constexpr const char* kShapeParams[] = {"linewidth",          "pts",    "stroke", "fill", "evenodd", "stroking_color",
                                        "non_stroking_color", "dashing"};

// Strict arguments come first and stop at the first error; the lenient ones follow and cannot fail
// the call. On false a Python error is set and a may be partly filled, so the constructors discard
// it.
bool parse_shape_args(const char* fname, PyObject* args, PyObject* kwargs, ShapeArgs& a) {
  // Starts as nulls, so an omitted optional argument stays null. The flags then keep the false
  // from ShapeArgs, and parse_color and parse_dashing turn null into no value.
  PyObject* out[8] = {};
  if (!parse_tuple_args(fname, args, kwargs, kShapeParams, 2, out)) return false;
  if (!extract_f64(out[0], "linewidth", a.linewidth)) return false;
  if (!point_list(out[1], a.pts)) return argument_error("pts");
  if (out[2] && !extract_bool(out[2], "stroke", a.stroke)) return false;
  if (out[3] && !extract_bool(out[3], "fill", a.fill)) return false;
  if (out[4] && !extract_bool(out[4], "evenodd", a.evenodd)) return false;
  a.common.linewidth = a.linewidth;
  a.common.stroke = a.stroke;
  a.common.fill = a.fill;
  a.common.stroking_color = parse_color(out[5]);
  a.common.non_stroking_color = parse_color(out[6]);
  // A malformed dashing such as [[3, 1], 0] becomes None here without an error, although assigning
  // the same value to dashing_style later raises TypeError.
  a.common.dashing_style = parse_dashing(out[7]);
  return true;
}

PyObject* rect_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    ShapeArgs a;
    if (!parse_shape_args("LTRect", args, kwargs, a)) return nullptr;
    PyLTRect r;
    // Assigns just the base part of the record. The constructor has no parameters for mcid, tag or
    // original_path.
    static_cast<PyShapeRecord&>(r) = std::move(a.common);
    // The rectangle keeps only the box, not the points, so there is no pts attribute to read back
    // and the points need not be the corners of a rectangle.
    r.bbox = bbox_from_pts(a.pts);
    return make_native<ShapeState<PyLTRect>>(type, std::move(r));
  });
}

PyObject* line_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    ShapeArgs a;
    if (!parse_shape_args("LTLine", args, kwargs, a)) return nullptr;
    PyLTLine r;
    static_cast<PyShapeRecord&>(r) = std::move(a.common);
    // With no points p0 and p1 keep their default values. One point serves as both ends, and
    // points after the second are ignored.
    if (!a.pts.empty()) {
      r.p0 = a.pts[0];
      r.p1 = a.pts.size() >= 2 ? a.pts[1] : a.pts[0];
    }
    // The box is taken from the two ends and not from a.pts, so ignored points cannot widen it:
    // (0, 0), (10, 5), (50, 50) gives (0, 0, 10, 5).
    const std::array<Point, 2> ends{r.p0, r.p1};
    r.bbox = bbox_from_pts(ends);
    return make_native<ShapeState<PyLTLine>>(type, std::move(r));
  });
}

PyObject* curve_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    ShapeArgs a;
    if (!parse_shape_args("LTCurve", args, kwargs, a)) return nullptr;
    PyLTCurve r;
    static_cast<PyShapeRecord&>(r) = std::move(a.common);
    // Must come before the next line, which moves the points out of a.pts and would leave nothing
    // to measure.
    r.bbox = bbox_from_pts(a.pts);
    r.pts = std::move(a.pts);
    r.evenodd = a.evenodd;
    return make_native<ShapeState<PyLTCurve>>(type, std::move(r));
  });
}

// ---------------------------------------------------------------- attributes

// Runs `F` on the record under a shared borrow.
template <class R, PyObject* (*F)(const R&)>
PyObject* shape_get(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    auto& st = native<ShapeState<R>>(self);
    // The guard lives until F has built its result, so the record cannot be replaced while it is
    // being converted. Shared borrows can overlap, so a nested read of the same object is allowed.
    auto guard = st.flag.acquire_shared();
    if (!guard) return nullptr;
    return F(st.rec);
  });
}

// Serves all seven box attributes with one function per record type. The closure pointer is not an
// address but a small number, 0 to 6, set in the geometry table, that tells geometry_value which
// value to return.
template <class R>
PyObject* shape_geometry(PyObject* self, void* closure) {
  auto& st = native<ShapeState<R>>(self);
  auto guard = st.flag.acquire_shared();
  if (!guard) return nullptr;
  return geometry_value(st.rec.bbox, reinterpret_cast<std::uintptr_t>(closure));
}

// Converts first (the conversion may run Python code that reads this very
// object), then stores under the exclusive borrow. A refused value leaves
// the object unchanged.
template <class R>
int set_dashing(PyObject* self, PyObject* value, void*) {
  return guarded_int([&] {
    // Python calls a setter with a null value for del obj.dashing_style, so this has to precede
    // any use of value.
    if (!refuse_delete(value)) return -1;
    std::optional<DashPattern> next;
    // None skips the parser and leaves next empty, which clears the stored style.
    if (value != Py_None) {
      DashPattern d;
      if (!dashing_from(value, d)) {
        argument_error("dashing_style");
        return -1;
      }
      next = std::move(d);
    }
    auto& st = native<ShapeState<R>>(self);
    auto guard = st.flag.acquire();
    if (!guard) return -1;
    // Only C++ data moves here, so no Python code runs while the exclusive borrow is held.
    st.rec.dashing_style = std::move(next);
    return 0;
  });
}

// Follows the same convert-then-store order as set_dashing. None needs no case of its own because
// parse_original_path handles it, and a parser error is passed on as it stands.
template <class R>
int set_original_path(PyObject* self, PyObject* value, void*) {
  return guarded_int([&] {
    if (!refuse_delete(value)) return -1;
    std::optional<PyOriginalPath> next;
    if (!parse_original_path(value, next)) return -1;
    auto& st = native<ShapeState<R>>(self);
    auto guard = st.flag.acquire();
    if (!guard) return -1;
    st.rec.original_path = std::move(next);
    return 0;
  });
}

// The f_ functions are templates so that one body serves the three record types. They take no
// borrow themselves and rely on being called through shape_get.
template <class R>
PyObject* f_linewidth(const R& r) {
  return to_py(r.linewidth);
}
template <class R>
PyObject* f_stroke(const R& r) {
  return to_py(r.stroke);
}
template <class R>
PyObject* f_fill(const R& r) {
  return to_py(r.fill);
}
template <class R>
PyObject* f_scolor(const R& r) {
  return color_to_py(r.stroking_color);
}
template <class R>
PyObject* f_ncolor(const R& r) {
  return color_to_py(r.non_stroking_color);
}
template <class R>
PyObject* f_dashing(const R& r) {
  return dashing_to_py(r.dashing_style);
}
template <class R>
PyObject* f_mcid(const R& r) {
  return opt_int_to_py(r.mcid);
}
template <class R>
PyObject* f_tag(const R& r) {
  return opt_str_to_py(r.tag);
}
template <class R>
PyObject* f_path(const R& r) {
  return original_path_to_py(r.original_path);
}

PyObject* curve_pts(const PyLTCurve& r) { return points_to_py(r.pts); }
PyObject* curve_evenodd(const PyLTCurve& r) { return to_py(r.evenodd); }
// A line stores no point list, so one is assembled from its ends. It has two entries even when the
// line was built from one point or from more than two.
PyObject* line_pts(const PyLTLine& r) {
  const std::array<Point, 2> pts{r.p0, r.p1};
  return points_to_py(pts);
}
PyObject* line_p0(const PyLTLine& r) { return point_to_py(r.p0); }
PyObject* line_p1(const PyLTLine& r) { return point_to_py(r.p1); }

// Expands to table entries without a trailing comma, which the table using it supplies. The
// numbers 0 to 6 must agree with what geometry_value expects, since nothing checks them at compile
// time.
#define MARLVEN_SHAPE_GEOMETRY(R)                                                                                     \
  {"x0", shape_geometry<R>, nullptr, "Left edge, in PDF units (float).", reinterpret_cast<void*>(std::uintptr_t{0})}, \
      {"y0", shape_geometry<R>, nullptr, "Bottom edge, in PDF units, y upwards (float).",                             \
       reinterpret_cast<void*>(std::uintptr_t{1})},                                                                   \
      {"x1", shape_geometry<R>, nullptr, "Right edge, in PDF units (float).",                                         \
       reinterpret_cast<void*>(std::uintptr_t{2})},                                                                   \
      {"y1", shape_geometry<R>, nullptr, "Top edge, in PDF units, y upwards (float).",                                \
       reinterpret_cast<void*>(std::uintptr_t{3})},                                                                   \
      {"width", shape_geometry<R>, nullptr, "Width, x1 - x0 (float).", reinterpret_cast<void*>(std::uintptr_t{4})},   \
      {"height", shape_geometry<R>, nullptr, "Height, y1 - y0 (float).", reinterpret_cast<void*>(std::uintptr_t{5})}, \
  {                                                                                                                   \
    "bbox", shape_geometry<R>, nullptr, "Get bounding box as (x0, y0, x1, y1)",                                       \
        reinterpret_cast<void*>(std::uintptr_t{6})                                                                    \
  }

// A null setter makes an attribute read-only: Python raises AttributeError on assignment.
// dashing_style and original_path are the two entries with a setter.
#define MARLVEN_SHAPE_COMMON(R)                                                                                      \
  {"linewidth", shape_get<R, f_linewidth<R>>, nullptr, "Line width", nullptr},                                       \
      {"stroke", shape_get<R, f_stroke<R>>, nullptr, "Whether the path is stroked", nullptr},                        \
      {"fill", shape_get<R, f_fill<R>>, nullptr, "Whether the path is filled", nullptr},                             \
      {"stroking_color", shape_get<R, f_scolor<R>>, nullptr, "Stroking color", nullptr},                             \
      {"non_stroking_color", shape_get<R, f_ncolor<R>>, nullptr, "Non-stroking (fill) color", nullptr},              \
      {"dashing_style", shape_get<R, f_dashing<R>>, set_dashing<R>, "Dashing style: (pattern, phase)", nullptr},     \
      {"mcid", shape_get<R, f_mcid<R>>, nullptr, "Marked Content ID", nullptr},                                      \
      {"tag", shape_get<R, f_tag<R>>, nullptr, "Marked Content tag", nullptr}, {                                     \
    "original_path", shape_get<R, f_path<R>>, set_original_path<R>,                                                  \
        "Path as drawn: list of (command, points...) segments, or None; settable (TypeError on a bad form)", nullptr \
  }

// Python walks a getset table until it meets an entry with a null name, so each table must end
// with this one.
constexpr PyGetSetDef kEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

// The tables have static storage because the attribute descriptors Python creates keep pointers
// into them for as long as the type lives.
PyGetSetDef rect_getset[] = {MARLVEN_SHAPE_COMMON(PyLTRect), MARLVEN_SHAPE_GEOMETRY(PyLTRect), kEnd};

PyGetSetDef line_getset[] = {
    MARLVEN_SHAPE_COMMON(PyLTLine),
    {"pts", shape_get<PyLTLine, line_pts>, nullptr, "Get points as list for tillagrove compatibility", nullptr},
    {"p0", shape_get<PyLTLine, line_p0>, nullptr, "Start point", nullptr},
    {"p1", shape_get<PyLTLine, line_p1>, nullptr, "End point", nullptr},
    MARLVEN_SHAPE_GEOMETRY(PyLTLine),
    kEnd,
};

PyGetSetDef curve_getset[] = {
    MARLVEN_SHAPE_COMMON(PyLTCurve),
    {"evenodd", shape_get<PyLTCurve, curve_evenodd>, nullptr, "Even-odd fill rule", nullptr},
    {"pts", shape_get<PyLTCurve, curve_pts>, nullptr, "Control points", nullptr},
    MARLVEN_SHAPE_GEOMETRY(PyLTCurve),
    kEnd,
};

#undef MARLVEN_SHAPE_COMMON
#undef MARLVEN_SHAPE_GEOMETRY

std::string debug_point(const Point& p) { return "(" + format_float_debug(p.x) + ", " + format_float_debug(p.y) + ")"; }

PyObject* rect_repr_of(const PyLTRect& r) {
  const Rect& b = r.bbox;
  std::string s = "LTRect(bbox=(" + format_float_debug(b.x0) + ", " + format_float_debug(b.y0) + ", " +
                  format_float_debug(b.x1) + ", " + format_float_debug(b.y1) +
                  "), linewidth=" + format_float_display(r.linewidth) + ")";
  return to_py_str(s);
}
PyObject* line_repr_of(const PyLTLine& r) {
  return to_py_str("LTLine(p0=" + debug_point(r.p0) + ", p1=" + debug_point(r.p1) + ")");
}
// Shows the number of points and not their values, so a curve with 200 points still prints as
// LTCurve(pts=200).
PyObject* curve_repr_of(const PyLTCurve& r) { return to_py_str("LTCurve(pts=" + std::to_string(r.pts.size()) + ")"); }

// Adapts a record formatter to the one-argument repr slot. Going through shape_get gives repr the
// same shared borrow as an attribute read; the closure is unused there, hence null.
template <class R, PyObject* (*F)(const R&)>
PyObject* shape_repr(PyObject* self) {
  return shape_get<R, F>(self, nullptr);
}

template <class R>
PyObject* wrap(PyTypeObject* type, const R& r) {
  // A null type means it could not be created, so there is nothing to instantiate and the failure
  // is passed on.
  if (!type) return nullptr;
  // The record is const and is copied, so a later assignment in Python changes the new object
  // alone. Wrapping the same record twice gives two independent objects.
  return make_native<ShapeState<R>>(type, r);
}

}  // namespace

PyTypeObject* ltrect_type() {
  // The type is created on the first call and kept in a function static, so later calls return the
  // same pointer and type checks in Python agree. The doc text up to the "--" line is the
  // signature that Python's inspect reads, so it must follow kShapeParams and the defaults in
  // ShapeArgs.
  static PyTypeObject* t = make_layout_type<ShapeState<PyLTRect>>({
      .name = "_marlven.LTRect",
      .doc = "LTRect(linewidth, pts, stroke=False, fill=False, evenodd=False, stroking_color=None, "
             "non_stroking_color=None, dashing=None)\n--\n\nLayout rectangle - a rectangle in the PDF.\n\n"
             "Args:\n"
             "    linewidth: Width of the stroke (float).\n"
             "    pts: Sequence of (x, y) points; the box is their bounding box.\n"
             "    stroke: Whether the path is stroked (default False).\n"
             "    fill: Whether the path is filled (default False).\n"
             "    evenodd: Even-odd fill rule instead of nonzero (default False).\n"
             "    stroking_color: Number or sequence of numbers; anything else means None (default None).\n"
             "    non_stroking_color: Number or sequence of numbers; anything else means None (default None).\n"
             "    dashing: Tuple (pattern, phase); anything else means None (default None).\n\n"
             "Raises:\n"
             "    TypeError: linewidth is not a number, pts not a sequence of (x, y) pairs, or a flag not a bool.",
      .new_fn = &rect_new,
      .repr = &shape_repr<PyLTRect, rect_repr_of>,
      .getset = rect_getset,
  });
  return t;
}

PyTypeObject* ltline_type() {
  // Takes the same parameters as the rectangle type; what differs is how line_new uses pts and the
  // extra pts, p0 and p1 attributes in its table.
  static PyTypeObject* t = make_layout_type<ShapeState<PyLTLine>>({
      .name = "_marlven.LTLine",
      .doc = "LTLine(linewidth, pts, stroke=False, fill=False, evenodd=False, stroking_color=None, "
             "non_stroking_color=None, dashing=None)\n--\n\nLayout line - a straight line in the PDF.\n\n"
             "Args:\n"
             "    linewidth: Width of the stroke (float).\n"
             "    pts: Sequence of (x, y) points; the first two are its ends (one point gives both).\n"
             "    stroke: Whether the path is stroked (default False).\n"
             "    fill: Whether the path is filled (default False).\n"
             "    evenodd: Even-odd fill rule instead of nonzero (default False).\n"
             "    stroking_color: Number or sequence of numbers; anything else means None (default None).\n"
             "    non_stroking_color: Number or sequence of numbers; anything else means None (default None).\n"
             "    dashing: Tuple (pattern, phase); anything else means None (default None).\n\n"
             "Raises:\n"
             "    TypeError: linewidth is not a number, pts not a sequence of (x, y) pairs, or a flag not a bool.",
      .new_fn = &line_new,
      .repr = &shape_repr<PyLTLine, line_repr_of>,
      .getset = line_getset,
  });
  return t;
}

PyTypeObject* ltcurve_type() {
  // The one type of the three whose table exposes evenodd, matching curve_new, which stores the
  // flag.
  static PyTypeObject* t = make_layout_type<ShapeState<PyLTCurve>>({
      .name = "_marlven.LTCurve",
      .doc = "LTCurve(linewidth, pts, stroke=False, fill=False, evenodd=False, stroking_color=None, "
             "non_stroking_color=None, dashing=None)\n--\n\nPython wrapper for LTCurve\n\n"
             "Args:\n"
             "    linewidth: Width of the stroke (float).\n"
             "    pts: Sequence of (x, y) points; all are kept, the box is their bounding box.\n"
             "    stroke: Whether the path is stroked (default False).\n"
             "    fill: Whether the path is filled (default False).\n"
             "    evenodd: Even-odd fill rule instead of nonzero (default False).\n"
             "    stroking_color: Number or sequence of numbers; anything else means None (default None).\n"
             "    non_stroking_color: Number or sequence of numbers; anything else means None (default None).\n"
             "    dashing: Tuple (pattern, phase); anything else means None (default None).\n\n"
             "Raises:\n"
             "    TypeError: linewidth is not a number, pts not a sequence of (x, y) pairs, or a flag not a bool.",
      .new_fn = &curve_new,
      .repr = &shape_repr<PyLTCurve, curve_repr_of>,
      .getset = curve_getset,
  });
  return t;
}

// The overload is picked by the static type of the record, so a caller holding a concrete record
// needs no type tag. Each returns a new reference, or null on failure.
PyObject* wrap_shape(const PyLTRect& r) { return wrap(ltrect_type(), r); }
PyObject* wrap_shape(const PyLTLine& r) { return wrap(ltline_type(), r); }
PyObject* wrap_shape(const PyLTCurve& r) { return wrap(ltcurve_type(), r); }

}  // namespace marlven::py
