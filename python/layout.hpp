// Binding area: the Python layout objects (LTPage and its items) and their
// conversion to and from the core layout types.
//
// An analysed page reaches Python in constant time: the core LTPage moves
// into a shared holder inside the Python page, and its items become
// binding-side records (PyLTItem) only when Python first iterates it. The
// records are plain immutable data; every item list is built once and then
// shared (ItemList) by the containers, pages and iterators that hold it, so
// iterating never copies a list. Python objects are built one per iteration
// step, for the level being iterated only.
//
// Depth: the core page's own copies and destruction are iterative (see
// core/layout/layout.hpp). The record tree nests containers three levels
// deep (box, line, character) except through figures, which nest as deep as
// the interpreter let forms nest; conversions recurse through figures only.
//
// Threading: records are immutable once built and may be read from any
// thread; creating Python objects needs the interpreter lock. A PyLTPage
// guards its converted list with its own mutex, held only around reading
// or storing the shared pointer.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding.hpp"
// After binding.hpp: it needs Python.h first.
#include <structmember.h>

#include "layout/layout.hpp"

namespace marlven::py {

struct PyLTItem;
// A list of records, immutable once built and shared by every holder.
using ItemList = std::shared_ptr<const std::vector<PyLTItem>>;

// A character's fields as the core assembles an LTChar from them.
using PyLTChar = LTCharBuilder;

struct PyLTAnno {
  std::string text;
};

// Text lines and boxes: their items and box. Distinct types so that the
// item variant tells the four classes apart.
struct PyContainerRecord {
  ItemList items;
  Rect bbox;
};
struct PyLTTextLineHorizontal : PyContainerRecord {};
struct PyLTTextLineVertical : PyContainerRecord {};
struct PyLTTextBoxHorizontal : PyContainerRecord {};
struct PyLTTextBoxVertical : PyContainerRecord {};

struct PyLTImage {
  Rect bbox;
  std::string name;
  std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>> srcsize;
  bool imagemask = false;
  std::int32_t bits = 0;
  std::vector<std::string> colorspace;
};

struct PyLTFigure {
  std::string name;
  ItemList items;
  Rect bbox;
  Matrix matrix = MATRIX_IDENTITY;
};

// One segment of a shape's original path. The command is one Unicode
// character as Python gave it (the core keeps one byte; see layout_records.cpp).
struct PyPathSegment {
  char32_t command = 0;
  std::vector<Point> points;
};
using PyOriginalPath = std::vector<PyPathSegment>;

// What the three drawn shapes share.
struct PyShapeRecord {
  Rect bbox;
  double linewidth = 0;
  bool stroke = false;
  bool fill = false;
  std::optional<ColorComponents> non_stroking_color;
  std::optional<ColorComponents> stroking_color;
  std::optional<PyOriginalPath> original_path;
  std::optional<DashPattern> dashing_style;
  std::optional<std::int32_t> mcid;
  std::optional<std::string> tag;
};
struct PyLTRect : PyShapeRecord {};
struct PyLTLine : PyShapeRecord {
  Point p0;
  Point p1;
};
struct PyLTCurve : PyShapeRecord {
  std::vector<Point> pts;
  bool evenodd = false;
};

// The Python page: its box and numbers, the shared core page it was made
// from (absent only for pages assembled natively from records), and the
// converted top-level items once Python iterated it.
class PyLTPage {
 public:
  Rect bbox;
  double rotate = 0;
  std::int32_t pageid = 0;
  std::shared_ptr<const LTPage> core;

  PyLTPage() = default;
  // A copy shares the core page and the converted list (if any).
  PyLTPage(const PyLTPage& other);
  PyLTPage(PyLTPage&& other) noexcept;
  PyLTPage& operator=(const PyLTPage&) = delete;
  PyLTPage& operator=(PyLTPage&&) = delete;

  // The converted top-level items, converting the core page's items on
  // first use. Two callers racing both convert; the first to store wins and
  // both get its list. Never null.
  ItemList materialize_items() const;
  // The number of top-level items; never converts.
  std::size_t len() const;
  // The stored list (null before the first conversion).
  ItemList stored_items() const;
  // Stores `items` as the converted list (pages assembled from records).
  void set_items(ItemList items);

 private:
  static constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();
  mutable std::mutex mu_;
  mutable ItemList items_;
  mutable std::atomic<std::size_t> items_len_{kUnknown};
};

// One node of the binding-side tree; one variant per Python class.
struct PyLTItem {
  std::variant<PyLTChar, PyLTRect, PyLTLine, PyLTCurve, PyLTAnno, PyLTTextLineHorizontal, PyLTTextLineVertical,
               PyLTTextBoxHorizontal, PyLTTextBoxVertical, PyLTImage, PyLTFigure, PyLTPage>
      v;
};

// ---------------------------------------------------------------- core to records

// The record tree of a core item: every value copied, nothing shared with
// the core. Needs no Python; never fails (memory apart).
PyLTItem ltitem_to_py(const LTItem& item);
PyLTChar ltchar_to_py(const LTChar& c);
// A page record holding `page` (moved into a new shared holder); nothing of
// the item tree is copied or converted.
PyLTPage ltpage_to_native(LTPage page);

// ---------------------------------------------------------------- records to core

LTItem py_ltitem_to_core(const PyLTItem& item);
LTChar py_ltchar_to_core(const PyLTChar& c);
LTTextLineHorizontal py_textline_h_to_core(const PyContainerRecord& line);
LTTextLineVertical py_textline_v_to_core(const PyContainerRecord& line);
// A character or annotation record as a text-line element; none for other
// kinds, which lines do not hold.
std::optional<TextLineElement> py_textline_element_from_item(const PyLTItem& item);
// The core page of a page record, for a converter to read in place: the
// shared core page itself when the record has one (no copy), otherwise a
// page rebuilt from the converted items. Never null.
std::shared_ptr<const LTPage> py_ltpage_to_core(const PyLTPage& page);

// ---------------------------------------------------------------- Python objects

// The class LTPage (created on first use; null with an exception on failure).
PyTypeObject* ltpage_type();
// A new LTPage object holding `page`; null with an exception on failure.
PyObject* ltpage_to_py(LTPage page);
PyObject* wrap_ltpage(PyLTPage page);
// The record of an LTPage object; `obj` must be an instance of ltpage_type().
const PyLTPage& ltpage_record(PyObject* obj) noexcept;
// The core page of an LTPage object (see above); null with TypeError
// "argument '{name}': ..." when `obj` is no LTPage.
std::shared_ptr<const LTPage> py_ltpage_to_core(PyObject* obj, const char* name);

// Shape classes (layout_shapes.cpp).
PyTypeObject* ltrect_type();
PyTypeObject* ltline_type();
PyTypeObject* ltcurve_type();
// A new shape object for a record taken from a core shape.
PyObject* wrap_shape(const PyLTRect& r);
PyObject* wrap_shape(const PyLTLine& r);
PyObject* wrap_shape(const PyLTCurve& r);

// ---------------------------------------------------------------- shared by the layout files

namespace layout_detail {

// Layout of every layout object: the native value, then the attribute
// dictionary (tp_dictoffset points at it).
template <class T>
struct LayoutObject {
  Native<T> base;
  PyObject* dict;
};

template <class T>
PyObject*& dict_slot(PyObject* o) noexcept {
  return reinterpret_cast<LayoutObject<T>*>(o)->dict;
}

// Garbage-collector support: the attribute dictionary is the only Python
// reference a layout object holds, so `c.me = c` is a collectable cycle.
template <class T>
int layout_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(dict_slot<T>(self));
  return 0;
}

template <class T>
int layout_clear(PyObject* self) {
  Py_CLEAR(dict_slot<T>(self));
  return 0;
}

template <class T>
void layout_dealloc(PyObject* o) noexcept {
  PyObject_GC_UnTrack(o);
  Py_TRASHCAN_BEGIN(o, layout_dealloc<T>) Py_CLEAR(dict_slot<T>(o));
  auto* n = Native<T>::cast(o);
  PyTypeObject* type = Py_TYPE(o);
  if (n->constructed) {
    n->value().~T();
    n->constructed = false;
  }
  type->tp_free(o);
  Py_DECREF(type);
  Py_TRASHCAN_END
}

// The slots every layout class shares (dealloc, GC, __dictoffset__).
template <class T>
PyMemberDef* dict_members() {
  static PyMemberDef members[] = {
      {"__dictoffset__", T_PYSSIZET, static_cast<Py_ssize_t>(offsetof(LayoutObject<T>, dict)), READONLY, nullptr},
      {nullptr, 0, 0, 0, nullptr},
  };
  return members;
}

// Creates a layout class from `desc` (its name, flags, doc and own slots)
// plus what every layout class shares: the LayoutObject<T> instances, their
// deallocation, garbage collection through the attribute dictionary,
// __dict__ and __dictoffset__. A class that cannot be built from Python
// gives Py_TPFLAGS_DISALLOW_INSTANTIATION.
template <class T>
PyTypeObject* make_layout_type(TypeDesc desc) {
  // The class's attributes plus __dict__ (a type made from a description
  // gets no descriptor for it by itself). Lives as long as the type, which
  // is never freed: the descriptors point into it, so it is never destroyed
  // either.
  static std::vector<PyGetSetDef>& getset = *new std::vector<PyGetSetDef>;
  for (const PyGetSetDef* g = desc.getset; g && g->name; ++g) getset.push_back(*g);
  getset.push_back({"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr});
  getset.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
  desc.basicsize = sizeof(LayoutObject<T>);
  desc.dealloc = &layout_dealloc<T>;
  desc.traverse = &layout_traverse<T>;
  desc.clear = &layout_clear<T>;
  desc.getset = getset.data();
  desc.members = dict_members<T>();
  return make_type(desc);
}

// Value conversions shared by the layout classes.
PyObject* rect_to_py(const Rect& r) noexcept;
PyObject* matrix_to_py(const Matrix& m) noexcept;
PyObject* point_to_py(const Point& p) noexcept;
// A list of point tuples.
PyObject* points_to_py(std::span<const Point> pts) noexcept;
PyObject* color_to_py(const std::optional<ColorComponents>& c) noexcept;
// A list of floats.
PyObject* float_list_to_py(std::span<const double> values) noexcept;
PyObject* opt_int_to_py(const std::optional<std::int32_t>& v) noexcept;
PyObject* opt_str_to_py(const std::optional<std::string>& v) noexcept;
PyObject* opt_str_to_py(const std::optional<SharedString>& v) noexcept;
// The geometry getters every layout class has, by closure index
// (x0, y0, x1, y1, width, height, bbox).
PyObject* geometry_value(const Rect& r, std::uintptr_t which) noexcept;
// The object's attribute dictionary (created if needed); new reference.
PyObject* instance_dict(PyObject* obj);
// Writes x0, y0, x1, y1, width, height and bbox into `dict`.
bool set_bbox_attrs(PyObject* dict, const Rect& r);
// Sets dict[key] = value, taking over `value` (null: failure passed on).
bool set_item(PyObject* dict, const char* key, PyObject* value);

}  // namespace layout_detail

}  // namespace marlven::py
