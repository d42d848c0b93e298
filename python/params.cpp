// Binding area: LAParams.
//
// The Python object is a plain mutable record: construction and assignment
// check only the Python types of the values. The range of boxes_flow is
// checked once, when a call turns the object into the core record
// (laparams_from_py), which is the only place a bad value is refused.
#include "params.hpp"

#include <array>
#include <cstdint>
#include <string>

#include "areas.hpp"
#include "utils/text.hpp"

namespace marlven::py {

namespace {

struct LAParamsState {
  explicit LAParamsState(const LAParams& v) : values(v) {}
  LAParams values;  // unchecked until converted
  // Taken exclusively by laparams_set and shared by laparams_from_py, whose guard travels with the
  // converted record.
  BorrowFlag flag;
};

// The seven fields in declaration order; a getset entry's closure is its
// position here.
enum Field : std::uintptr_t {
  kLineOverlap,
  kCharMargin,
  kLineMargin,
  kWordMargin,
  kBoxesFlow,
  kDetectVertical,
  kAllTexts,
  // Sizes the name and doc tables and the argument array, so it stays last. A new field also needs
  // a name, a doc, a getset row and a branch in float_field or bool_field.
  kFieldCount,
};

// The order is also that of the constructor's positional arguments: LAParams(0.4, 3.0) sets
// line_overlap and char_margin.
constexpr std::array<const char*, kFieldCount> kFieldNames = {
    "line_overlap", "char_margin", "line_margin", "word_margin", "boxes_flow", "detect_vertical", "all_texts",
};

// Points into `p`, so the result is valid only as long as `p` is. Null means the field is not a
// plain double; boxes_flow is among these because it is optional.
double* float_field(LAParams& p, Field f) noexcept {
  switch (f) {
    case kLineOverlap:
      return &p.line_overlap;
    case kCharMargin:
      return &p.char_margin;
    case kLineMargin:
      return &p.line_margin;
    case kWordMargin:
      return &p.word_margin;
    default:
      return nullptr;
  }
}

bool* bool_field(LAParams& p, Field f) noexcept {
  if (f == kDetectVertical) return &p.detect_vertical;
  if (f == kAllTexts) return &p.all_texts;
  return nullptr;
}

// Converts `value` for field `f` into `into` (which is left alone on
// failure). Floats take anything the interpreter turns into a float;
// boxes_flow also takes None; the flags take only booleans.
bool convert_field(PyObject* value, Field f, LAParams& into) {
  const char* name = kFieldNames[f];
  if (double* d = float_field(into, f)) {
    double v = 0;
    if (!extract_f64(value, name, v)) return false;
    *d = v;
    return true;
  }
  if (bool* b = bool_field(into, f)) {
    bool v = false;
    if (!extract_bool(value, name, v)) return false;
    *b = v;
    return true;
  }
  // What neither helper claims is taken to be boxes_flow, so a field missing from both would be
  // written there.
  if (value == Py_None) {
    into.boxes_flow.reset();
    return true;
  }
  // The range is not looked at: 1.5 is stored here and refused only in laparams_from_py.
  double v = 0;
  if (!extract_f64(value, name, v)) return false;
  into.boxes_flow = v;
  return true;
}

PyObject* laparams_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    PyObject* out[kFieldCount];
    // The 0 makes every argument optional.
    if (!parse_tuple_args("LAParams", args, kwargs, kFieldNames, 0, out)) return nullptr;
    LAParams values;  // the defaults
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      // A null slot is an argument not given and keeps its default. An explicit None is not null:
      // for boxes_flow it clears the value. The object is made only after every field has
      // converted.
      if (out[i] && !convert_field(out[i], static_cast<Field>(i), values)) return nullptr;
    }
    return make_native<LAParamsState>(type, values);
  });
}

PyObject* laparams_get(PyObject* self, void* closure) {
  const auto f = static_cast<Field>(reinterpret_cast<std::uintptr_t>(closure));
  // Read without the borrow flag, so attributes stay readable while a call holds its shared guard.
  LAParams& p = native<LAParamsState>(self).values;
  if (double* d = float_field(p, f)) return to_py(*d);
  if (bool* b = bool_field(p, f)) return to_py(*b);
  return p.boxes_flow ? to_py(*p.boxes_flow) : none();
}

int laparams_set(PyObject* self, PyObject* value, void* closure) {
  return guarded_int([&] {
    // Python passes a null value for `del obj.field`, so this comes before any use of `value`.
    if (!refuse_delete(value)) return -1;
    const auto f = static_cast<Field>(reinterpret_cast<std::uintptr_t>(closure));
    auto& st = native<LAParamsState>(self);
    // Convert before borrowing: the conversion may run Python code that
    // reads this very object.
    LAParams next = st.values;
    if (!convert_field(value, f, next)) return -1;
    // Held only for the assignment below. When it is refused, the object keeps its old values
    // although the conversion succeeded.
    auto guard = st.flag.acquire();
    if (!guard) return -1;
    st.values = next;
    return 0;
  });
}

PyObject* laparams_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    // Each value is shown by its own repr, so the text reads back as Python.
    const LAParams p = native<LAParamsState>(self).values;
    Ref line_overlap = Ref::steal(to_py(p.line_overlap));
    Ref char_margin = Ref::steal(to_py(p.char_margin));
    Ref line_margin = Ref::steal(to_py(p.line_margin));
    Ref word_margin = Ref::steal(to_py(p.word_margin));
    Ref boxes_flow = Ref::steal(p.boxes_flow ? to_py(*p.boxes_flow) : none());
    Ref detect_vertical = Ref::steal(to_py(p.detect_vertical));
    Ref all_texts = Ref::steal(to_py(p.all_texts));
    // Checked before formatting because %R needs a real object for each argument.
    if (!line_overlap || !char_margin || !line_margin || !word_margin || !boxes_flow || !detect_vertical || !all_texts)
      return nullptr;
    // PyUnicode_FromFormat has no conversion for doubles, which is why the numbers are made into
    // Python objects first.
    return PyUnicode_FromFormat(
        "LAParams(line_overlap=%R, char_margin=%R, line_margin=%R, word_margin=%R, boxes_flow=%R, "
        "detect_vertical=%R, all_texts=%R)",
        line_overlap.get(), char_margin.get(), line_margin.get(), word_margin.get(), boxes_flow.get(),
        detect_vertical.get(), all_texts.get());
  });
}

// The attribute docstrings, in field order.
constexpr std::array<const char*, kFieldCount> kFieldDocs = {
    "Two characters on one line must overlap vertically by this fraction of the smaller height (float).",
    "Characters closer than this many character widths join one line (float).",
    "Lines closer than this many line heights join one text box (float).",
    "A space is inserted where a gap exceeds this many character widths (float).",
    "Weight of horizontal against vertical position when ordering text boxes, from -1 to +1, or None to "
    "keep the boxes unordered (float or None). A value outside -1..+1 is refused when used.",
    "Also look for vertical lines of text (bool).",
    "Also analyse the text inside figures (bool).",
};

// The closure pointer carries the field number itself, not an address. kLineOverlap is 0, so its
// closure is a null pointer and must not be read as "none given".
#define MARLVEN_LAPARAMS_FIELD(f) \
  { kFieldNames[f], laparams_get, laparams_set, kFieldDocs[f], reinterpret_cast<void*>(static_cast<std::uintptr_t>(f)) }

// Each row carries its own field number, so the order of rows does not matter to the getter and
// setter. The row of nulls ends the table.
PyGetSetDef laparams_getset[] = {
    MARLVEN_LAPARAMS_FIELD(kLineOverlap), MARLVEN_LAPARAMS_FIELD(kCharMargin),
    MARLVEN_LAPARAMS_FIELD(kLineMargin),  MARLVEN_LAPARAMS_FIELD(kWordMargin),
    MARLVEN_LAPARAMS_FIELD(kBoxesFlow),   MARLVEN_LAPARAMS_FIELD(kDetectVertical),
    MARLVEN_LAPARAMS_FIELD(kAllTexts),    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef MARLVEN_LAPARAMS_FIELD

// No traverse or clear is given because the state holds numbers and flags, no Python objects. A
// field that owned one would need both to let the collector break cycles.
PyTypeObject* make_laparams_type() {
  // No attribute dictionary: assigning any other name raises AttributeError.
  return make_native_type<LAParamsState>({
      .name = "_marlven.LAParams",
      .doc = "LAParams(line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, "
             "boxes_flow=0.5, detect_vertical=False, all_texts=False)\n--\n\n"
             "Layout analysis parameters.\n\n"
             "Controls how characters are grouped into lines, words, and text boxes.\n\n"
             "Args:\n"
             "    line_overlap: Vertical overlap, as a fraction of the smaller height, that puts two characters "
             "on one line (default 0.5).\n"
             "    char_margin: Gap, in character widths, under which characters join one line (default 2.0).\n"
             "    line_margin: Gap, in line heights, under which lines join one text box (default 0.5).\n"
             "    word_margin: Gap, in character widths, above which a space is inserted (default 0.1).\n"
             "    boxes_flow: Weight of horizontal against vertical position when ordering text boxes, from -1 "
             "to +1, or None for no ordering (default 0.5).\n"
             "    detect_vertical: Also look for vertical lines of text (default False).\n"
             "    all_texts: Also analyse the text inside figures (default False).\n\n"
             "Raises:\n"
             "    TypeError: A margin is not a number or a flag is not a bool (the message names the field).\n\n"
             "The object is mutable; a boxes_flow outside -1..+1 is refused with InternalFailure (a "
             "BaseException) by the call that uses it.",
      .new_fn = &laparams_new,
      .repr = &laparams_repr,
      .getset = laparams_getset,
  });
}

}  // namespace

PyTypeObject* laparams_type() {
  // Built once on first use; registration and the type check in laparams_from_py thus see the same
  // type object.
  static PyTypeObject* t = make_laparams_type();
  return t;
}

// Has three outcomes: nullopt with an exception set, an empty LAParamsArg for a null or None
// `obj`, and a filled one. Callers test the optional first, since "no parameters" is a success.
std::optional<LAParamsArg> laparams_from_py(PyObject* obj, const char* name) {
  if (!obj || obj == Py_None) return LAParamsArg{};
  PyTypeObject* type = laparams_type();
  if (!type) return std::nullopt;
  if (!is_instance(obj, type)) {
    PyErr_Format(PyExc_TypeError, "expected LAParams, got %s", Py_TYPE(obj)->tp_name);
    argument_error(name);
    return std::nullopt;
  }
  auto& st = native<LAParamsState>(obj);
  // Held while the values are read, so laparams_set cannot change them halfway.
  auto guard = st.flag.acquire_shared();
  if (!guard) return std::nullopt;
  const LAParams& v = st.values;
  auto made = LAParams::make(v.line_overlap, v.char_margin, v.line_margin, v.word_margin, v.boxes_flow,
                             v.detect_vertical, v.all_texts);
  // A boxes_flow of 1.5, accepted by the constructor or an assignment, is turned into an exception
  // here; None is within the rules and means no ordering.
  if (!made) {
    raise_internal(made.error().message);
    return std::nullopt;
  }
  // The record is a copy, and the guard moves along with it, so the hold on the object lasts as
  // long as the result or whatever takes it over. The guard belongs to a flag inside `obj`, so the
  // Ref has to go with it to keep that flag alive.
  return LAParamsArg{*made, Ref::borrow(obj), std::move(guard)};
}

bool register_params(PyObject* module) {
  PyTypeObject* type = laparams_type();
  // The type is tested first because making it can fail, and null must not reach module_add_type.
  return type && module_add_type(module, "LAParams", type);
}

}  // namespace marlven::py
