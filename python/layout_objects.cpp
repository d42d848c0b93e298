// Binding area: the layout classes. The element classes (LTChar, LTAnno,
// text lines and boxes, LTImage, LTFigure), the page class LTPage, the
// page-item iterator, and the value conversions the layout files share.
// The shapes (LTRect, LTLine, LTCurve) are in layout_shapes.cpp, the
// records behind the objects and their conversion from and to core layout
// objects in layout_records.cpp.
#include "layout.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "areas.hpp"
#include "convert.hpp"
#include "layout/text_order.hpp"
#include "model/graphics_state.hpp"
#include "utils/text.hpp"

namespace marlven::py {

using namespace layout_detail;

// ---------------------------------------------------------------- shared helpers

namespace layout_detail {

// Turns layout records into Python objects and defines the classes they belong to. Iterating a
// page, figure, line or box makes an iterator that shares the container's list of records; each
// step picks one record, builds the object of the matching class around a copy of it and writes
// its main values into the object's attribute dictionary. Getters and get_text read the native
// record, not that dictionary. Each type object is created on first use and then kept, and
// registration goes through the exported classes and adds them to the module.
PyObject* rect_to_py(const Rect& r) noexcept { return to_py_tuple(std::array<double, 4>{r.x0, r.y0, r.x1, r.y1}); }
PyObject* matrix_to_py(const Matrix& m) noexcept {
  return to_py_tuple(std::array<double, 6>{m.a, m.b, m.c, m.d, m.e, m.f});
}
PyObject* point_to_py(const Point& p) noexcept { return to_py_tuple(std::array<double, 2>{p.x, p.y}); }
PyObject* points_to_py(std::span<const Point> pts) noexcept {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pts.size())));
  // From here on a plain return is enough on failure: Ref drops the list, and a list may be freed
  // while some of its slots are still null.
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pts.size(); ++i) {
    PyObject* p = point_to_py(pts[i]);
    if (!p) return nullptr;
    // PyList_SET_ITEM takes over the reference to p, so p is not released here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), p);
  }
  return list.release();
}

PyObject* float_list_to_py(std::span<const double> values) noexcept {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(values.size()));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* v = PyFloat_FromDouble(values[i]);
    if (!v) {
      // The list is held by a raw pointer here, so it has to be released by hand; that also frees
      // the floats already stored in it.
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), v);
  }
  return list;
}

// No colour gives None, while a colour with no components gives an empty list.
PyObject* color_to_py(const std::optional<ColorComponents>& c) noexcept { return c ? float_list_to_py(*c) : none(); }

PyObject* opt_int_to_py(const std::optional<std::int32_t>& v) noexcept {
  return v ? to_py(static_cast<std::int64_t>(*v)) : none();
}
PyObject* opt_str_to_py(const std::optional<std::string>& v) noexcept { return v ? to_py_str(*v) : none(); }
PyObject* opt_str_to_py(const std::optional<SharedString>& v) noexcept { return v ? to_py_str(v->view()) : none(); }

// The index is the one MARLVEN_GEOMETRY_GETSET stores in each entry, so the two must change
// together. For a box of (10, 20, 110, 70), index 4 gives 100.0, index 5 gives 50.0, and index 6
// falls to the default and gives the whole tuple.
PyObject* geometry_value(const Rect& r, std::uintptr_t which) noexcept {
  switch (which) {
    case 0:
      return to_py(r.x0);
    case 1:
      return to_py(r.y0);
    case 2:
      return to_py(r.x1);
    case 3:
      return to_py(r.y1);
    case 4:
      return to_py(r.x1 - r.x0);
    case 5:
      return to_py(r.y1 - r.y0);
    default:
      return rect_to_py(r);
  }
}

PyObject* instance_dict(PyObject* obj) {
  // Goes through the __dict__ attribute, whose getter creates the dictionary if the object has
  // none yet. What comes back is the object's own dictionary, so writing to it sets attributes on
  // the object.
  Ref d = Ref::steal(PyObject_GetAttrString(obj, "__dict__"));
  if (!d) return nullptr;
  // The callers write with PyDict_SetItemString, which needs a real dict.
  if (!PyDict_Check(d.get())) {
    PyErr_Format(PyExc_TypeError, "expected dict, got %s", Py_TYPE(d.get())->tp_name);
    return nullptr;
  }
  return d.release();
}

// Taking over the value lets callers pass a freshly made object straight in: a null one fails here
// with its exception still set, and a good one is released after the dictionary has taken its own
// reference.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  Ref v = Ref::steal(value);
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

bool set_bbox_attrs(PyObject* dict, const Rect& r) {
  // The chain stops at the first failure, so no further Python object is made while an exception
  // is pending. Keys written before it stay in the dictionary.
  return set_item(dict, "x0", to_py(r.x0)) && set_item(dict, "y0", to_py(r.y0)) && set_item(dict, "x1", to_py(r.x1)) &&
         set_item(dict, "y1", to_py(r.y1)) && set_item(dict, "width", to_py(r.x1 - r.x0)) &&
         set_item(dict, "height", to_py(r.y1 - r.y0)) && set_item(dict, "bbox", rect_to_py(r));
}

}  // namespace layout_detail

// ---------------------------------------------------------------- classes

namespace {

constexpr const char* kBBoxDoc = "Get bounding box as (x0, y0, x1, y1)";
constexpr const char* kX0Doc = "Left edge, in PDF units (float).";
constexpr const char* kY0Doc = "Bottom edge, in PDF units, y upwards (float).";
constexpr const char* kX1Doc = "Right edge, in PDF units (float).";
constexpr const char* kY1Doc = "Top edge, in PDF units, y upwards (float).";
constexpr const char* kWidthDoc = "Width, x1 - x0 (float).";
constexpr const char* kHeightDoc = "Height, y1 - y0 (float).";

// Works for any record with a bbox member. PyLTAnno has none, which is why its class gets no
// geometry getters.
template <class T>
const Rect& record_bbox(const T& r) noexcept {
  return r.bbox;
}

template <class T>
PyObject* geometry_get(PyObject* self, void* closure) {
  // The closure is not an address: the pointer itself carries the small index that geometry_value
  // switches on.
  return geometry_value(record_bbox(native<T>(self)), reinterpret_cast<std::uintptr_t>(closure));
}

// Records never change, so their getters need no borrow.
template <class T, PyObject* (*F)(const T&)>
PyObject* getter(PyObject* self, void*) {
  // F is a template argument, so each attribute gets its own plain C function and needs no closure
  // to tell it what to read.
  return guarded([&] { return F(native<T>(self)); });
}

// The counterpart of getter for METH_NOARGS methods, whose second parameter carries nothing.
template <class T, PyObject* (*F)(const T&)>
PyObject* method(PyObject* self, PyObject*) {
  return guarded([&] { return F(native<T>(self)); });
}

// Expands to seven table entries without a comma at the end, so the table using it writes one. The
// null setters make the attributes read-only, and the indexes 0 to 6 are those geometry_value
// expects.
#define MARLVEN_GEOMETRY_GETSET(T, bbox_doc)                                                          \
  {"x0", geometry_get<T>, nullptr, kX0Doc, reinterpret_cast<void*>(std::uintptr_t{0})},               \
      {"y0", geometry_get<T>, nullptr, kY0Doc, reinterpret_cast<void*>(std::uintptr_t{1})},           \
      {"x1", geometry_get<T>, nullptr, kX1Doc, reinterpret_cast<void*>(std::uintptr_t{2})},           \
      {"y1", geometry_get<T>, nullptr, kY1Doc, reinterpret_cast<void*>(std::uintptr_t{3})},           \
      {"width", geometry_get<T>, nullptr, kWidthDoc, reinterpret_cast<void*>(std::uintptr_t{4})},     \
      {"height", geometry_get<T>, nullptr, kHeightDoc, reinterpret_cast<void*>(std::uintptr_t{5})}, { \
    "bbox", geometry_get<T>, nullptr, bbox_doc, reinterpret_cast<void*>(std::uintptr_t{6})            \
  }

// Ends each getter table. make_layout_type copies entries until it meets a null name, so a table
// without this entry would be read past its end.
constexpr PyGetSetDef kGetSetEnd = {nullptr, nullptr, nullptr, nullptr, nullptr};

// The text of a line: its characters' and annotations' texts, put into
// display order as the core's lines give it (a glyph with several code
// points moves as one unit; a right-to-left run of a horizontal line drawn
// leftwards keeps the order drawn).
std::string line_text(const PyContainerRecord& line, bool horizontal) {
  // text_of returns a reference, so the empty text for other kinds of item needs storage that
  // outlives the call.
  static const std::string kNone;
  const auto text_of = [](const PyLTItem& item) -> const std::string& {
    if (const auto* c = std::get_if<PyLTChar>(&item.v)) return c->text;
    if (const auto* a = std::get_if<PyLTAnno>(&item.v)) return a->text;
    return kNone;
  };
  const auto drawn_of = [horizontal](const PyLTItem& item) -> DrawnAt {
    const auto* c = std::get_if<PyLTChar>(&item.v);
    // Only characters of a horizontal line report where they were drawn; annotations and vertical
    // lines give a default DrawnAt.
    if (c == nullptr || !horizontal) return {};
    return drawn_at(c->bbox.x0, c->bbox.x1, c->upright, c->matrix.a);
  };
  // The list is dereferenced without a test, so a line record must have one here, even if it is
  // empty.
  return reordered_text_of(*line.items, text_of, drawn_of);
}

// The text of a box: its lines' texts, not reordered again.
std::string box_text(const PyContainerRecord& box) {
  std::string text;
  // Nothing is put between the lines: texts "ab\n" and "cd\n" give "ab\ncd\n". Items that are not
  // text lines add nothing. As for a line, the list must not be null.
  for (const auto& item : *box.items) {
    if (const auto* h = std::get_if<PyLTTextLineHorizontal>(&item.v)) {
      text += line_text(*h, true);
    } else if (const auto* v = std::get_if<PyLTTextLineVertical>(&item.v)) {
      text += line_text(*v, false);
    }
  }
  return text;
}

PyObject* psliteral_or_none(const std::optional<SharedString>& name) {
  return name ? name_to_psliteral(name->str()) : none();
}

// Differs from color_to_py: a missing colour is the int 0 instead of None, and a present one is a
// tuple instead of a list.
PyObject* color_tuple_or_zero(const std::optional<ColorComponents>& c) {
  if (!c) return to_py(std::int64_t{0});
  return to_py_tuple(*c);
}

PyObject* char_graphicstate(const PyLTChar& c) {
  // A new namespace is built on each access, so what Python changes in one does not show in the
  // next and does not reach the record.
  Ref ns_type = Ref::steal(import_attr("types", "SimpleNamespace"));
  if (!ns_type) return nullptr;
  Ref ns = Ref::steal(PyObject_CallNoArgs(ns_type.get()));
  if (!ns) return nullptr;
  // Takes over the value as set_item does, so a null from a failed conversion ends the call with
  // its exception kept.
  auto set = [&](const char* name, PyObject* value) {
    Ref v = Ref::steal(value);
    return v && PyObject_SetAttrString(ns.get(), name, v.get()) == 0;
  };
  if (!set("scolor", color_tuple_or_zero(c.stroking_color))) return nullptr;
  if (!set("ncolor", color_tuple_or_zero(c.non_stroking_color))) return nullptr;
  // An unknown colour space leaves the attribute out altogether, whereas the character's own ncs
  // and scs getters return None.
  if (c.ncs && !set("ncs", name_to_psliteral(c.ncs->str()))) return nullptr;
  if (c.scs && !set("scs", name_to_psliteral(c.scs->str()))) return nullptr;
  return ns.release();
}

PyObject* char_repr(PyObject* self) {
  return guarded([&] {
    const auto& c = native<PyLTChar>(self);
    // Reads the record, so the output does not follow changes made to the object's attribute
    // dictionary.
    std::string s = "LTChar(";
    append_debug_quoted(s, c.text);
    s += ", fontname=";
    append_debug_quoted(s, c.fontname);
    s += ")";
    return to_py_str(s);
  });
}

PyObject* anno_repr(PyObject* self) {
  return guarded([&] {
    std::string s = "LTAnno(";
    append_debug_quoted(s, native<PyLTAnno>(self).text);
    s += ")";
    return to_py_str(s);
  });
}

// ---- LTChar

PyGetSetDef char_getset[] = {
    MARLVEN_GEOMETRY_GETSET(PyLTChar, kBBoxDoc),
    {"fontname", getter<PyLTChar, +[](const PyLTChar& c) { return to_py_str(c.fontname); }>, nullptr, "Font name",
     nullptr},
    {"size", getter<PyLTChar, +[](const PyLTChar& c) { return to_py(c.size); }>, nullptr, "Font size", nullptr},
    {"upright", getter<PyLTChar, +[](const PyLTChar& c) { return to_py(c.upright); }>, nullptr,
     "Whether the character is upright", nullptr},
    {"adv", getter<PyLTChar, +[](const PyLTChar& c) { return to_py(c.adv); }>, nullptr, "Character advance width",
     nullptr},
    {"matrix", getter<PyLTChar, +[](const PyLTChar& c) { return matrix_to_py(c.matrix); }>, nullptr,
     "Text rendering matrix (a, b, c, d, e, f)", nullptr},
    {"mcid", getter<PyLTChar, +[](const PyLTChar& c) { return opt_int_to_py(c.mcid); }>, nullptr,
     "Marked Content ID (for tagged PDF accessibility)", nullptr},
    {"tag", getter<PyLTChar, +[](const PyLTChar& c) { return opt_str_to_py(c.tag); }>, nullptr,
     "Marked Content tag (e.g., \"P\", \"Span\", \"H1\")", nullptr},
    {"non_stroking_color", getter<PyLTChar, +[](const PyLTChar& c) { return color_to_py(c.non_stroking_color); }>,
     nullptr, "Non-stroking (fill) color as tuple of floats", nullptr},
    {"stroking_color", getter<PyLTChar, +[](const PyLTChar& c) { return color_to_py(c.stroking_color); }>, nullptr,
     "Stroking color as tuple of floats", nullptr},
    {"ncs", getter<PyLTChar, +[](const PyLTChar& c) { return psliteral_or_none(c.ncs); }>, nullptr,
     "Non-stroking colour space as a PSLiteral, or None", nullptr},
    {"scs", getter<PyLTChar, +[](const PyLTChar& c) { return psliteral_or_none(c.scs); }>, nullptr,
     "Stroking colour space as a PSLiteral, or None", nullptr},
    {"graphicstate", getter<PyLTChar, char_graphicstate>, nullptr,
     "Graphics state as a types.SimpleNamespace with scolor, ncolor and, when known, scs and ncs", nullptr},
    kGetSetEnd,
};

PyMethodDef char_methods[] = {
    {"get_text", method<PyLTChar, +[](const PyLTChar& c) { return to_py_str(c.text); }>, METH_NOARGS,
     "get_text($self)\n--\n\nGet the character text\n\n"
     "Returns:\n    The character's text as a str (several code points for a ligature)."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- LTAnno

PyObject* anno_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* kNames[] = {"text"};
    PyObject* out[1] = {nullptr};
    if (!parse_tuple_args("LTAnno", args, kwargs, kNames, 1, out)) return nullptr;
    std::string text;
    if (!extract_str(out[0], "text", text)) return nullptr;
    // An annotation made from Python starts with nothing written into its dictionary; its text
    // attribute works all the same because a getter serves it.
    return make_native<PyLTAnno>(type, PyLTAnno{std::move(text)});
  });
}

// Serves both the text attribute and get_text, so the two give the same string.
PyObject* anno_text(const PyLTAnno& a) { return to_py_str(a.text); }

// No geometry entries, since an annotation record holds only text.
PyGetSetDef anno_getset[] = {
    {"text", getter<PyLTAnno, anno_text>, nullptr, "The text content (space, newline, etc.)", nullptr},
    kGetSetEnd,
};

PyMethodDef anno_methods[] = {
    {"get_text", method<PyLTAnno, anno_text>, METH_NOARGS,
     "get_text($self)\n--\n\nGet the annotation's text.\n\nReturns:\n    The text, a str (a space or a newline)."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- the page-item iterator

struct IterState {
  // The iterator holds its own share of the list, so it can go on after the page or container it
  // came from is gone.
  explicit IterState(ItemList list) : items(std::move(list)) {}
  ItemList items;
  std::size_t index = 0;
  // Guards index, the one value here that changes after construction.
  BorrowFlag flag;
};

// Declared early because make_iter needs the type, while the type's description needs iter_next,
// which is defined further down.
PyTypeObject* iter_type();

// Each call makes a new iterator starting at index 0, so nested or repeated loops over one
// container do not disturb each other.
PyObject* make_iter(ItemList items) {
  PyTypeObject* type = iter_type();
  if (!type) return nullptr;
  return make_native<IterState>(type, std::move(items));
}

template <class T>
Py_ssize_t container_len(PyObject* self) {
  // Reads the list without a null test: line, box and figure records that reach Python must have a
  // list.
  return static_cast<Py_ssize_t>(native<T>(self).items->size());
}

template <class T>
PyObject* container_iter(PyObject* self) {
  return guarded([&] { return make_iter(native<T>(self).items); });
}

// ---- text lines and boxes

template <class T>
PyObject* line_get_text(const T& r) {
  // The direction is settled at compile time from the record's type; the vertical line passes
  // false and so reports no drawn positions.
  return to_py_str(line_text(r, std::is_same_v<T, PyLTTextLineHorizontal>));
}
template <class T>
PyObject* box_get_text(const T& r) {
  return to_py_str(box_text(r));
}

template <class T>
PyGetSetDef* geometry_only_getset() {
  // The static belongs to this instantiation, so each record type gets its own table, with getters
  // that read that type, and the returned pointer stays valid.
  static PyGetSetDef getset[] = {MARLVEN_GEOMETRY_GETSET(T, kBBoxDoc), kGetSetEnd};
  return getset;
}

template <class T, PyObject* (*Text)(const T&)>
PyMethodDef* text_methods() {
  // One table per pair of record type and text function, for the same reason as the getter tables.
  static PyMethodDef methods[] = {
      {"get_text", method<T, Text>, METH_NOARGS,
       "get_text($self)\n--\n\nGet the text of this line or box.\n\n"
       "Returns:\n    The text of its items, joined as one str."},
      {nullptr, nullptr, 0, nullptr},
  };
  return methods;
}

// ---- LTImage

PyObject* image_srcsize(const PyLTImage& i) {
  Ref w = Ref::steal(opt_int_to_py(i.srcsize.first));
  Ref h = Ref::steal(opt_int_to_py(i.srcsize.second));
  // Tested after both conversions; if just one failed, its Ref is null and the other releases its
  // object. A missing size is not a failure, it is None.
  if (!w || !h) return nullptr;
  // PyTuple_Pack takes its own references, so the two Refs still release theirs.
  return PyTuple_Pack(2, w.get(), h.get());
}

PyObject* image_colorspace(const PyLTImage& i) {
  // Starts empty and grows by PyList_Append, which takes its own reference, unlike
  // PyList_SET_ITEM; hence the Ref around each name. The list is new on each access, so changing
  // it leaves the record alone.
  Ref list = Ref::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& name : i.colorspace) {
    Ref s = Ref::steal(to_py_str(name));
    if (!s || PyList_Append(list.get(), s.get()) != 0) return nullptr;
  }
  return list.release();
}

PyGetSetDef image_getset[] = {
    MARLVEN_GEOMETRY_GETSET(PyLTImage, kBBoxDoc),
    {"name", getter<PyLTImage, +[](const PyLTImage& i) { return to_py_str(i.name); }>, nullptr,
     "Name of the image (str)", nullptr},
    {"srcsize", getter<PyLTImage, image_srcsize>, nullptr,
     "Size in samples as (width, height); None for a value the image lacks", nullptr},
    {"imagemask", getter<PyLTImage, +[](const PyLTImage& i) { return to_py(i.imagemask); }>, nullptr,
     "Whether the image is a stencil mask (bool)", nullptr},
    {"bits", getter<PyLTImage, +[](const PyLTImage& i) { return to_py(static_cast<std::int64_t>(i.bits)); }>, nullptr,
     "Bits per component (int)", nullptr},
    {"colorspace", getter<PyLTImage, image_colorspace>, nullptr, "Colour space names, as a list of str", nullptr},
    kGetSetEnd,
};

// ---- LTFigure

PyGetSetDef figure_getset[] = {
    MARLVEN_GEOMETRY_GETSET(PyLTFigure, kBBoxDoc),
    {"name", getter<PyLTFigure, +[](const PyLTFigure& f) { return to_py_str(f.name); }>, nullptr,
     "Name of the form XObject (str)", nullptr},
    {"matrix", getter<PyLTFigure, +[](const PyLTFigure& f) { return matrix_to_py(f.matrix); }>, nullptr,
     "Matrix placing the form on the page, as (a, b, c, d, e, f)", nullptr},
    kGetSetEnd,
};

// ---- LTPage

Py_ssize_t page_len(PyObject* self) { return static_cast<Py_ssize_t>(native<PyLTPage>(self).len()); }

PyObject* page_iter(PyObject* self) {
  // The first iteration of a page pays for converting its items; later ones share the stored list.
  // page_len goes through len(), which does not convert.
  return guarded([&] { return make_iter(native<PyLTPage>(self).materialize_items()); });
}

PyObject* page_repr(PyObject* self) {
  return guarded([&] {
    // Uses the page number and box only, so printing a page does not trigger the conversion of its
    // items.
    const auto& p = native<PyLTPage>(self);
    std::string s = "LTPage(pageid=" + std::to_string(p.pageid) + ", bbox=(";
    s += format_float_debug(p.bbox.x0) + ", " + format_float_debug(p.bbox.y0) + ", ";
    s += format_float_debug(p.bbox.x1) + ", " + format_float_debug(p.bbox.y1) + "))";
    return to_py_str(s);
  });
}

PyGetSetDef page_getset[] = {
    MARLVEN_GEOMETRY_GETSET(PyLTPage, kBBoxDoc),
    {"pageid", getter<PyLTPage, +[](const PyLTPage& p) { return to_py(static_cast<std::int64_t>(p.pageid)); }>, nullptr,
     "Page identifier (1-based page number)", nullptr},
    {"rotate", getter<PyLTPage, +[](const PyLTPage& p) { return to_py(p.rotate); }>, nullptr,
     "Page rotation in degrees", nullptr},
    kGetSetEnd,
};

// ---- types

template <class T>
PyTypeObject* cached_type(PyTypeObject* (*make)()) {
  // There is one static for each T, not for each function passed in. Two type functions using the
  // same T would both get the type made first, so T has to be unique to its class.
  static PyTypeObject* t = make();
  return t;
}

PyTypeObject* ltchar_type() {
  return cached_type<PyLTChar>([] {
    // The flag only stops Python code from calling the class; new_object still creates instances
    // through make_native.
    return make_layout_type<PyLTChar>({
        .name = "_marlven.LTChar",
        .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
        .doc = "Layout character - a single character with position and font info.\n\n"
               "Made by layout analysis, not constructed directly. Read-only attributes: the box (x0, y0, x1, "
               "y1, width, height, bbox), font name and size, colours, marked-content id and tag.",
        .repr = &char_repr,
        .methods = char_methods,
        .getset = char_getset,
    });
  });
}

PyTypeObject* ltanno_type() {
  return cached_type<PyLTAnno>([] {
    // Without the disallow flag and with new_fn set, this class can be called from Python.
    return make_layout_type<PyLTAnno>({
        .name = "_marlven.LTAnno",
        .doc = "LTAnno(text)\n--\n\nPython wrapper for LTAnno (virtual annotation like spaces/newlines)\n\n"
               "Args:\n"
               "    text: The text the annotation stands for (str).\n\n"
               "Raises:\n"
               "    TypeError: text is not a str.",
        .new_fn = &anno_new,
        .repr = &anno_repr,
        .methods = anno_methods,
        .getset = anno_getset,
    });
  });
}

template <class T, PyObject* (*Text)(const T&)>
PyTypeObject* make_text_container_type(const char* name, const char* doc) {
  // The parts that depend on the record type are all instantiated with the same T here, so a
  // caller can only choose the text function, the name and the description.
  return make_layout_type<T>({
      .name = name,
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = doc,
      .iter = &container_iter<T>,
      .length = &container_len<T>,
      .methods = text_methods<T, Text>(),
      .getset = geometry_only_getset<T>(),
  });
}

PyTypeObject* textline_h_type() {
  // The cache key, the record type and the text function must name the same record; mixing in the
  // vertical one would read a record as the wrong type.
  return cached_type<PyLTTextLineHorizontal>([] {
    return make_text_container_type<PyLTTextLineHorizontal, line_get_text<PyLTTextLineHorizontal>>(
        "_marlven.LTTextLineHorizontal",
        "Layout text line - horizontal.\n\nMade by layout analysis, not constructed directly. Iterating yields its "
        "characters and annotations; len() counts them.");
  });
}
PyTypeObject* textline_v_type() {
  return cached_type<PyLTTextLineVertical>([] {
    return make_text_container_type<PyLTTextLineVertical, line_get_text<PyLTTextLineVertical>>(
        "_marlven.LTTextLineVertical",
        "Layout text line - vertical.\n\nMade by layout analysis, not constructed directly. Iterating yields its "
        "characters and annotations; len() counts them.");
  });
}
PyTypeObject* textbox_h_type() {
  return cached_type<PyLTTextBoxHorizontal>([] {
    return make_text_container_type<PyLTTextBoxHorizontal, box_get_text<PyLTTextBoxHorizontal>>(
        "_marlven.LTTextBoxHorizontal",
        "Layout text box - horizontal.\n\nMade by layout analysis, not constructed directly. Iterating yields its text "
        "lines; len() counts them.");
  });
}
PyTypeObject* textbox_v_type() {
  return cached_type<PyLTTextBoxVertical>([] {
    return make_text_container_type<PyLTTextBoxVertical, box_get_text<PyLTTextBoxVertical>>(
        "_marlven.LTTextBoxVertical",
        "Layout text box - vertical.\n\nMade by layout analysis, not constructed directly. Iterating yields its text "
        "lines; len() counts them.");
  });
}

PyTypeObject* ltimage_type() {
  return cached_type<PyLTImage>([] {
    // No iteration or length slots: an image record holds no child items.
    return make_layout_type<PyLTImage>({
        .name = "_marlven.LTImage",
        .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
        .doc = "Layout image.\n\n"
               "Made by layout analysis, not constructed directly. Read-only attributes: the box, name, "
               "srcsize, imagemask, bits and colorspace.",
        .getset = image_getset,
    });
  });
}

PyTypeObject* ltfigure_type() {
  return cached_type<PyLTFigure>([] {
    return make_layout_type<PyLTFigure>({
        .name = "_marlven.LTFigure",
        .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
        .doc = "Layout figure (Form XObject).\n\n"
               "Made by layout analysis, not constructed directly. Iterating yields the items drawn by the form; "
               "len() counts them.",
        .iter = &container_iter<PyLTFigure>,
        .length = &container_len<PyLTFigure>,
        .getset = figure_getset,
    });
  });
}

// ---- iterator steps

// Builds a layout object of `type` holding `record`, and its dictionary.
template <class T>
Ref new_object(PyTypeObject* (*type)(), T record, PyObject*& dict) {
  // Returns the object and hands its dictionary back as an owned raw reference, which the caller
  // must take over. On failure the returned Ref is empty and an exception is set.
  PyTypeObject* t = type();
  if (!t) return {};
  Ref obj = Ref::steal(make_native<T>(t, std::move(record)));
  if (!obj) return {};
  dict = instance_dict(obj.get());
  // Leaving here drops the object just made. The dictionary pointer is null, so the caller has
  // nothing more to release.
  if (!dict) return {};
  return obj;
}

bool set_shape_common(PyObject* d, const PyShapeRecord& r) {
  return set_item(d, "linewidth", to_py(r.linewidth)) && set_item(d, "stroke", to_py(r.stroke)) &&
         set_item(d, "fill", to_py(r.fill));
}
bool set_shape_colors(PyObject* d, const PyShapeRecord& r) {
  // A shape without one of the colours still gets the key, with None as its value.
  return set_item(d, "non_stroking_color", color_to_py(r.non_stroking_color)) &&
         set_item(d, "stroking_color", color_to_py(r.stroking_color));
}

// A text line or box object: its box attributes only.
template <class T>
PyObject* boxed_object(PyTypeObject* (*type)(), const T& r) {
  // Must start as null: if new_object fails before it reaches the dictionary, the Ref below takes
  // over this value.
  PyObject* d = nullptr;
  // The record is passed by value; the copy shares the item list, so its cost does not grow with
  // the number of lines or characters.
  Ref obj = new_object(type, r, d);
  // Takes ownership before the test of obj, so that the dictionary reference is released on each
  // way out.
  Ref dict = Ref::steal(d);
  if (!obj) return nullptr;
  return set_bbox_attrs(d, r.bbox) ? obj.release() : nullptr;
}

// The Python object for one item, its main values written into its
// attribute dictionary (copies: the getters keep reading the record).
PyObject* item_to_object(const PyLTItem& item) {
  struct Visitor {
    PyObject* operator()(const PyLTChar& c) const {
      PyObject* d = nullptr;
      Ref obj = new_object(ltchar_type, c, d);
      Ref dict = Ref::steal(d);
      if (!obj) return nullptr;
      // The class's getters take precedence over dictionary entries of the same name, so a later
      // write to c.__dict__["x0"] does not change c.x0. The text entry has no getter and is what
      // c.text returns.
      const bool ok = set_bbox_attrs(d, c.bbox) && set_item(d, "adv", to_py(c.adv)) &&
                      set_item(d, "size", to_py(c.size)) && set_item(d, "fontname", to_py_str(c.fontname)) &&
                      set_item(d, "matrix", matrix_to_py(c.matrix)) && set_item(d, "upright", to_py(c.upright)) &&
                      set_item(d, "mcid", opt_int_to_py(c.mcid)) && set_item(d, "tag", opt_str_to_py(c.tag)) &&
                      set_item(d, "text", to_py_str(c.text)) &&
                      set_item(d, "non_stroking_color", color_to_py(c.non_stroking_color)) &&
                      set_item(d, "stroking_color", color_to_py(c.stroking_color));
      // release() hands the reference to the caller. On failure the Ref drops the partly filled
      // object and the pending exception goes on to Python.
      return ok ? obj.release() : nullptr;
    }
    PyObject* operator()(const PyLTRect& r) const {
      Ref obj = Ref::steal(wrap_shape(r));
      if (!obj) return nullptr;
      // wrap_shape returns only the object, so the dictionary is fetched here. If that fails, d is
      // null and the chain below stops at its first test.
      Ref dict = Ref::steal(instance_dict(obj.get()));
      PyObject* d = dict.get();
      const bool ok = d && set_bbox_attrs(d, r.bbox) && set_shape_common(d, r) && set_shape_colors(d, r);
      return ok ? obj.release() : nullptr;
    }
    PyObject* operator()(const PyLTLine& r) const {
      Ref obj = Ref::steal(wrap_shape(r));
      if (!obj) return nullptr;
      Ref dict = Ref::steal(instance_dict(obj.get()));
      PyObject* d = dict.get();
      // A line record keeps only its end points, so pts is made from them: (0, 0) and (100, 0)
      // give [(0.0, 0.0), (100.0, 0.0)].
      const std::array<Point, 2> pts{r.p0, r.p1};
      const bool ok = d && set_bbox_attrs(d, r.bbox) && set_item(d, "pts", points_to_py(pts)) &&
                      set_shape_common(d, r) && set_shape_colors(d, r);
      return ok ? obj.release() : nullptr;
    }
    PyObject* operator()(const PyLTCurve& r) const {
      Ref obj = Ref::steal(wrap_shape(r));
      if (!obj) return nullptr;
      Ref dict = Ref::steal(instance_dict(obj.get()));
      PyObject* d = dict.get();
      // Unlike rectangles and lines, a curve has its own point list and an even-odd flag, and both
      // are written.
      const bool ok = d && set_bbox_attrs(d, r.bbox) && set_item(d, "pts", points_to_py(r.pts)) &&
                      set_shape_common(d, r) && set_item(d, "evenodd", to_py(r.evenodd)) && set_shape_colors(d, r);
      return ok ? obj.release() : nullptr;
    }
    PyObject* operator()(const PyLTAnno& a) const {
      PyObject* d = nullptr;
      Ref obj = new_object(ltanno_type, a, d);
      Ref dict = Ref::steal(d);
      if (!obj) return nullptr;
      return set_item(d, "text", to_py_str(a.text)) ? obj.release() : nullptr;
    }
    // For lines and boxes the type function must belong to the same record type as the overload,
    // because the object stores that record and the type's slots read it back.
    PyObject* operator()(const PyLTTextLineHorizontal& r) const { return boxed_object(textline_h_type, r); }
    PyObject* operator()(const PyLTTextLineVertical& r) const { return boxed_object(textline_v_type, r); }
    PyObject* operator()(const PyLTTextBoxHorizontal& r) const { return boxed_object(textbox_h_type, r); }
    PyObject* operator()(const PyLTTextBoxVertical& r) const { return boxed_object(textbox_v_type, r); }
    PyObject* operator()(const PyLTImage& i) const {
      PyObject* d = nullptr;
      Ref obj = new_object(ltimage_type, i, d);
      Ref dict = Ref::steal(d);
      if (!obj) return nullptr;
      const bool ok = set_bbox_attrs(d, i.bbox) && set_item(d, "name", to_py_str(i.name)) &&
                      set_item(d, "srcsize", image_srcsize(i)) && set_item(d, "imagemask", to_py(i.imagemask)) &&
                      set_item(d, "bits", to_py(static_cast<std::int64_t>(i.bits))) &&
                      set_item(d, "colorspace", image_colorspace(i));
      return ok ? obj.release() : nullptr;
    }
    PyObject* operator()(const PyLTFigure& f) const {
      PyObject* d = nullptr;
      // The object's copy of the figure shares the list of children. They are not written to the
      // dictionary; Python reaches them by iterating the figure.
      Ref obj = new_object(ltfigure_type, f, d);
      Ref dict = Ref::steal(d);
      if (!obj) return nullptr;
      const bool ok = set_bbox_attrs(d, f.bbox) && set_item(d, "name", to_py_str(f.name)) &&
                      set_item(d, "matrix", matrix_to_py(f.matrix));
      return ok ? obj.release() : nullptr;
    }
    // The copy shares the core page and any converted list. No values are written into a
    // dictionary for a page; its getters supply them.
    PyObject* operator()(const PyLTPage& p) const { return wrap_ltpage(PyLTPage(p)); }
  };
  return std::visit(Visitor{}, item.v);
}

// An iterator is its own iterator, and the caller is owed a new reference.
PyObject* iter_self(PyObject* self) { return Py_NewRef(self); }

PyObject* iter_next(PyObject* self) {
  return guarded([&]() -> PyObject* {
    auto& st = native<IterState>(self);
    const PyLTItem* item = nullptr;
    {
      // Held only while the index is read and advanced, and released at the end of the block,
      // before any Python object is built.
      auto guard = st.flag.acquire();
      if (!guard) return nullptr;
      if (!st.items || st.index >= st.items->size()) return nullptr;  // StopIteration
      // With two items the index goes 0, 1, 2 and the third call ends the iteration; it then stays
      // at 2, so further calls end as well. It moves before the object is built, so an item whose
      // object fails to build is not tried again.
      item = &(*st.items)[st.index++];
    }
    // The list is immutable and this iterator holds it: the item stays put
    // while its object is built, outside the borrow.
    return item_to_object(*item);
  });
}

PyTypeObject* iter_type() {
  // Uses make_native_type instead of make_layout_type: the iterator has no attribute dictionary.
  static PyTypeObject* t = make_native_type<IterState>({
      .name = "_marlven.PyLTPageIter",
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = "Iterator over LTPage items\n\n"
             "Returned by iter() of an LTPage, text line, text box or figure; yields each item once, in order.",
      .iter = &iter_self,
      .iternext = &iter_next,
  });
  return t;
}

}  // namespace

PyTypeObject* ltpage_type() {
  return cached_type<PyLTPage>([] {
    return make_layout_type<PyLTPage>({
        .name = "_marlven.LTPage",
        .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
        .doc = "Layout page - result of processing a PDF page.\n\n"
               "Made by extract_pages, process_page and the page streams, not constructed directly. Iterating "
               "yields the page's top-level items (text boxes, figures, images, shapes...); len() counts them.",
        .repr = &page_repr,
        .iter = &page_iter,
        .length = &page_len,
        .getset = page_getset,
    });
  });
}

PyObject* wrap_ltpage(PyLTPage page) {
  PyTypeObject* type = ltpage_type();
  if (!type) return nullptr;
  // Moving the record in hands over its share of the core page, so neither the page nor its items
  // are copied.
  return make_native<PyLTPage>(type, std::move(page));
}

// The core page is moved at each step into the Python object; its items stay unconverted until the
// page is iterated.
PyObject* ltpage_to_py(LTPage page) { return wrap_ltpage(ltpage_to_native(std::move(page))); }

const PyLTPage& ltpage_record(PyObject* obj) noexcept { return native<PyLTPage>(obj); }

std::shared_ptr<const LTPage> py_ltpage_to_core(PyObject* obj, const char* name) {
  PyTypeObject* type = ltpage_type();
  if (!type) return nullptr;
  // This test must come before ltpage_record, which reads the object as a page without checking
  // its type.
  if (!is_instance(obj, type)) {
    PyErr_Format(PyExc_TypeError, "expected LTPage, got %s", Py_TYPE(obj)->tp_name);
    argument_error(name);
    return nullptr;
  }
  return py_ltpage_to_core(ltpage_record(obj));
}

bool register_layout(PyObject* module) {
  struct Entry {
    const char* name;
    PyTypeObject* (*type)();
  };
  // The iterator type is not listed: it is not added to the module and is created when something
  // is first iterated.
  static constexpr Entry kClasses[] = {
      {"LTPage", ltpage_type},
      {"LTChar", ltchar_type},
      {"LTTextLineHorizontal", textline_h_type},
      {"LTTextLineVertical", textline_v_type},
      {"LTTextBoxHorizontal", textbox_h_type},
      {"LTTextBoxVertical", textbox_v_type},
      {"LTImage", ltimage_type},
      {"LTFigure", ltfigure_type},
      {"LTRect", ltrect_type},
      {"LTLine", ltline_type},
      {"LTCurve", ltcurve_type},
      {"LTAnno", ltanno_type},
  };
  for (const Entry& e : kClasses) {
    PyTypeObject* type = e.type();
    // The first failure ends registration with its exception set; classes added before it stay in
    // the module.
    if (!type || !module_add_type(module, e.name, type)) return false;
  }
  return true;
}

}  // namespace marlven::py
