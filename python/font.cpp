// Binding area, fonts and CMaps: EncodingDB, PDFFont, PDFCIDFont and the
// glyph and font functions (name2unicode, glyphname2unicode,
// latin_encoding, font_metrics, get_widths). The CMap classes are in
// cmap.cpp, CMapDB in cmapdb.cpp.
#include "font.hpp"

#include <limits>

#include "areas.hpp"
#include "convert.hpp"
#include "font/cmap_data.hpp"
#include "font/encoding.hpp"
#include "font/metrics.hpp"
#include "font/pdffont.hpp"
#include "model/limits.hpp"

namespace marlven::py {

namespace font_detail {

// Lets callers build the key and the value inside the call itself, as the loops here do, with no
// cleanup of their own. The dict is only borrowed.
bool set_item(PyObject* dict, PyObject* key, PyObject* value) {
  // Both references are wrapped before either is tested, so when one is null the other is still
  // released. PyDict_SetItem takes references of its own instead of stealing, so letting go of k
  // and v on return is right on success too.
  Ref k = Ref::steal(key);
  Ref v = Ref::steal(value);
  if (!k || !v) return false;
  return PyDict_SetItem(dict, k.get(), v.get()) == 0;
}

}  // namespace font_detail

namespace {

using font_detail::set_item;

// ---------------------------------------------------------------- EncodingDB

PyObject* encodingdb_get_encoding(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  // The 1 passed to parse_args makes `name` required and `diff` optional; an omitted `diff`
  // arrives as a null pointer and is treated like None.
  static const char* const names[] = {"name", "diff"};
  PyObject* out[2];
  if (!parse_args("get_encoding", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::string name;
  if (!extract_str(out[0], "name", name)) return nullptr;
  std::vector<DiffEntry> diffs;
  if (out[1] && out[1] != Py_None) {
    const int seq = is_sequence(out[1]);
    if (seq < 0) return nullptr;
    // A `diff` that is no sequence is ignored rather than rejected: the list stays empty and the
    // plain encoding is returned. Only an error from the check itself (below 0) ends the call.
    if (seq > 0) {
      const Py_ssize_t n = PySequence_Size(out[1]);
      if (n < 0) return nullptr;
      // The length is read once, but an item's __index__ can run Python code. If that shortens a
      // list, PySequence_GetItem fails with IndexError and the call passes it on.
      for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(out[1], i));
        if (!item) return nullptr;
        // Integers are tried first, then glyph names. An int such as 65 is stored as a code and
        // the loop moves on; 300 or -5 fails the range test and goes on to the name test below.
        if (PyIndex_Check(item.get())) {
          Ref index = Ref::steal(PyNumber_Index(item.get()));
          if (index) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
            // -1 is both a possible value and the error mark, so PyErr_Occurred tells them apart.
            // An int too large for long long sets `overflow` without raising, and so needs its own
            // test before the cast to one byte.
            if (!(v == -1 && PyErr_Occurred()) && !overflow && v >= 0 && v <= 255) {
              diffs.push_back(DiffEntry::code(static_cast<std::uint8_t>(v)));
              continue;
            }
          }
          // Drops the exception of a failed __index__, so that the name test and the later Python
          // calls don't run with one pending.
          PyErr_Clear();
        }
        // The order of `diffs` matters, since a name belongs to the position the entries before it
        // have set: 65, A, B gives A to 65 and B to 66.
        if (auto glyph = psliteral_name(item.get())) diffs.push_back(DiffEntry::name(std::move(*glyph)));
      }
    }
  }
  // An empty list is passed as null, so `diff=[]`, a list with no usable item and None all ask for
  // the same table.
  EncodingMap map = EncodingDB::get_encoding(name, diffs.empty() ? nullptr : &diffs);
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
  // loop would never end.
  for (unsigned code = 0; code < 256; ++code) {
    if (const std::string* text = map.get(static_cast<std::uint8_t>(code))) {
      if (!set_item(d.get(), PyLong_FromLong(code), to_py_str(*text))) return nullptr;
    }
  }
  return d.release();
}

// The type keeps pointers into this table, so it must have static lifetime, and the all-null entry
// marks its end.
PyMethodDef encodingdb_methods[] = {
    {"get_encoding", MARLVEN_FASTCALL(encodingdb_get_encoding), kClassFast,
     "get_encoding($cls, name, diff=None)\n--\n\n"
     "The code to text table of a standard Latin encoding.\n\n"
     "Args:\n"
     "    name: \"StandardEncoding\", \"MacRomanEncoding\", \"WinAnsiEncoding\" or \"PDFDocEncoding\";\n"
     "        any other str means StandardEncoding.\n"
     "    diff: None (default) or a Differences sequence: an int from 0 to 255 sets the next\n"
     "        code, a PSLiteral (or an object with a name) names its glyph; other items are skipped.\n\n"
     "Returns:\n"
     "    A dict of int code to str for every code that has text.\n\n"
     "Raises:\n"
     "    TypeError: name is not a str."},
    {nullptr, nullptr, 0, nullptr},
};

// The type is made on the first call and the same pointer is returned from then on.
PyTypeObject* encodingdb_type() {
  // Only class methods: no instances.
  static PyTypeObject* t = make_type({
      .name = "_marlven.EncodingDB",
      .basicsize = sizeof(PyObject),
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = "The standard Latin encodings.\n\n"
             "Only class methods; the class cannot be instantiated (TypeError).",
      .methods = encodingdb_methods,
  });
  return t;
}

// ---------------------------------------------------------------- fonts

struct MockFontState {
  // Holds widths copied out of the Python dict by pdffont_new, so later changes to that dict don't
  // reach the font.
  MockPdfFont inner;
};

// CID of a widths key: anything with an integer index (int, NumPy integers)
// in 0..2^32-1, or a decimal str of that range; nullopt, with no exception
// pending, for every other key.
std::optional<std::uint32_t> width_key(PyObject* key) {
  // Python's bool has an index too, so a key True reads as CID 1.
  if (PyIndex_Check(key)) {
    Ref index = Ref::steal(PyNumber_Index(key));
    if (!index) {
      PyErr_Clear();
      return std::nullopt;
    }
    // Key 2**32 fits in long long and fails the range test, while 2**70 sets `overflow` and
    // returns -1 with no exception. Both give nullopt, as does a plain -1.
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (overflow || v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  // A str key shares its CID with the equal int: 12 and "12" both give 12, so the caller may set
  // one CID twice, in the dict's order.
  if (PyUnicode_Check(key)) {
    const char* utf8 = PyUnicode_AsUTF8(key);
    // A str with a lone surrogate has no UTF-8 form; the error is cleared, because a key that
    // can't be read is skipped and not reported.
    if (!utf8) {
      PyErr_Clear();
      return std::nullopt;
    }
    auto v = parse_key(utf8, 0xFFFFFFFFu);
    if (v) return static_cast<std::uint32_t>(*v);
  }
  return std::nullopt;
}

// Reads the arguments, then turns the dict into a WidthMap entry by entry. Bad arguments raise,
// whereas bad entries are skipped. `descriptor` is required but never looked at.
PyObject* pdffont_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // The functions here that Python calls without the MARLVEN_FASTCALL wrapper (constructors, the
  // getter, the no-argument functions) put their body in guarded(). Keep to this in new ones: a
  // C++ exception must not pass through the interpreter's C frames.
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"descriptor", "widths", "default_width"};
    PyObject* out[3];
    if (!parse_tuple_args("PDFFont", args, kwargs, names, 2, out)) return nullptr;
    double default_width = 0.0;
    // Only an omitted argument keeps 0.0; an explicit None is not null and goes to extract_f64
    // like any other value.
    if (out[2] && !extract_f64(out[2], "default_width", default_width)) return nullptr;
    if (!PyDict_Check(out[1])) return raise(PyExc_TypeError, "widths must be a dict");
    WidthMap::Builder widths;
    // A snapshot of the items: a key's __index__ or a value's __float__ may
    // change the dict.
    Ref items = Ref::steal(PyDict_Items(out[1]));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      // Borrowed pointers are enough here: the snapshot list owns each pair, and the pair owns its
      // key and value, until the function returns. Nothing else holds the list, so its size can't
      // change during the loop.
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      PyObject* value = PyTuple_GET_ITEM(pair, 1);
      auto cid = width_key(key);
      if (!cid) continue;
      // None has to be caught before the number conversion, which would fail on it and lose the
      // entry. Here it is recorded as a CID with no width.
      if (value == Py_None) {
        widths.set(*cid, std::nullopt);
        continue;
      }
      // Accepts a float, an int or an object with __float__ or __index__; a str such as "500"
      // fails and its entry is skipped. Since -1.0 is also a legal width, only a pending exception
      // counts as failure.
      const double w = PyFloat_AsDouble(value);
      if (w == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        continue;
      }
      widths.set(*cid, w);
    }
    return make_native<MockFontState>(type, MockFontState{MockPdfFont(std::move(widths).build(), default_width)});
  });
}

// Shared by the to_unichr and char_width methods of both font classes. `fname` is the Python
// method name handed to the argument parser. On false the callers return null at once, so an
// exception must be pending by then.
template <class State>
bool read_cid(FastArgs args, Py_ssize_t nargs, PyObject* kwnames, const char* fname, std::uint32_t& cid) {
  static const char* const names[] = {"cid"};
  PyObject* out[1];
  if (!parse_args(fname, args, nargs, kwnames, names, 1, out)) return false;
  return extract_u32(out[0], "cid", cid);
}

PyObject* pdffont_to_unichr(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<MockFontState>(args, nargs, kwnames, "to_unichr", cid)) return nullptr;
  auto text = native<MockFontState>(self).inner.to_unichr(cid);
  // No text is a normal result and becomes None, not an exception.
  return text ? to_py_str(*text) : none();
}

PyObject* pdffont_char_width(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<MockFontState>(args, nargs, kwnames, "char_width", cid)) return nullptr;
  return to_py(native<MockFontState>(self).inner.char_width(cid));
}

PyMethodDef pdffont_methods[] = {
    {"to_unichr", MARLVEN_FASTCALL(pdffont_to_unichr), kFast,
     "to_unichr($self, cid)\n--\n\n"
     "The text of a CID: this font has no map, so the CID's decimal digits.\n\n"
     "Args:\n"
     "    cid: the CID, an int from 0 to 2**32 - 1.\n\n"
     "Returns:\n"
     "    The str of the CID's number.\n\n"
     "Raises:\n"
     "    TypeError: cid is not an int.\n"
     "    OverflowError: cid is negative or too large."},
    {"char_width", MARLVEN_FASTCALL(pdffont_char_width), kFast,
     "char_width($self, cid)\n--\n\n"
     "The advance of a CID in text-space units (glyph units times 0.001).\n\n"
     "Args:\n"
     "    cid: the CID, an int from 0 to 2**32 - 1.\n\n"
     "Returns:\n"
     "    A float: the CID's width, or default_width when it has none (or zero).\n\n"
     "Raises:\n"
     "    TypeError: cid is not an int.\n"
     "    OverflowError: cid is negative or too large."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* pdffont_type() {
  static PyTypeObject* t = make_native_type<MockFontState>({
      .name = "_marlven.PDFFont",
      .doc = "PDFFont(descriptor, widths, default_width=0.0)\n--\n\nA fixed-metric font.\n\n"
             "Args:\n"
             "    descriptor: the font descriptor; accepted and not read.\n"
             "    widths: a dict of CID (int, or a decimal str) to width in glyph units (a number,\n"
             "        or None for no width); other keys and non-number values are skipped.\n"
             "    default_width: the width in glyph units of a CID with none (default 0.0).\n\n"
             "Raises:\n"
             "    TypeError: widths is not a dict, or default_width is not a number.",
      .new_fn = &pdffont_new,
      .methods = pdffont_methods,
  });
  return t;
}

struct CIDFontState {
  // The pointee is const: the methods of the Python object can only read the font after it is
  // built.
  std::shared_ptr<const PDFCIDFont> inner;
};

// Converts the dict to a PdfDict and lets PDFCIDFont::create build the font from it. Unlike in
// PDFFont, a single bad key or value ends the call, so no font is made from part of a spec.
// `strict` has its type checked and is then unused.
PyObject* pdfcidfont_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"rsrcmgr", "spec", "strict"};
    PyObject* out[3];
    if (!parse_tuple_args("PDFCIDFont", args, kwargs, names, 2, out)) return nullptr;
    bool strict = false;
    if (out[2] && !extract_bool(out[2], "strict", strict)) return nullptr;
    if (!PyDict_Check(out[1])) return raise(PyExc_TypeError, "spec must be a dict");
    // A snapshot of the items: converting a value may run Python code that
    // changes the dict (and would free a value borrowed from it). One budget
    // bounds the whole spec.
    Ref items = Ref::steal(PyDict_Items(out[1]));
    if (!items) return nullptr;
    ConversionBudget budget;
    std::vector<PdfDict::Entry> entries;
    // The size is that of a real list already in memory, so it can be reserved in full, with no
    // need for the capped hint fn_get_widths uses.
    entries.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      std::string k;
      // The argument name "spec" is passed for the key as well, so an error about a non-str key
      // points at the argument the caller knows.
      if (!extract_str(PyTuple_GET_ITEM(pair, 0), "spec", k)) return nullptr;
      auto v = py_to_pdf_object(PyTuple_GET_ITEM(pair, 1), budget);
      if (!v) return nullptr;
      entries.emplace_back(std::move(k), std::move(*v));
    }
    PdfDict spec = PdfDict::from_entries(std::move(entries));
    return make_native<CIDFontState>(type, CIDFontState{PDFCIDFont::create(spec)});
  });
}

// Goes through dyn_cmap_to_py, which copies, so `font.cmap is font.cmap` is false and the copy
// stands apart from the font.
PyObject* pdfcidfont_cmap(PyObject* self, void*) {
  return guarded([&] { return dyn_cmap_to_py(native<CIDFontState>(self).inner->cmap()); });
}

// `spec` must be given but is not read, and `strict` can only cause an error through its type. The
// result is built exactly as in the cmap getter.
PyObject* pdfcidfont_get_cmap_from_spec(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"spec", "strict"};
  PyObject* out[2];
  if (!parse_args("get_cmap_from_spec", args, nargs, kwnames, names, 1, out)) return nullptr;
  bool strict = false;
  if (out[1] && !extract_bool(out[1], "strict", strict)) return nullptr;
  return dyn_cmap_to_py(native<CIDFontState>(self).inner->cmap());
}

PyObject* pdfcidfont_to_unichr(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<CIDFontState>(args, nargs, kwnames, "to_unichr", cid)) return nullptr;
  auto text = native<CIDFontState>(self).inner->to_unichr(cid);
  return text ? to_py_str(*text) : none();
}

PyObject* pdfcidfont_char_width(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<CIDFontState>(args, nargs, kwnames, "char_width", cid)) return nullptr;
  return to_py(native<CIDFontState>(self).inner->char_width(cid));
}

// The null setter makes `cmap` read-only: assigning to it raises AttributeError.
PyGetSetDef pdfcidfont_getset[] = {
    {"cmap", pdfcidfont_cmap, nullptr,
     "The font's CMap: a CMap, IdentityCMap or IdentityCMapByte (a new object on each access).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef pdfcidfont_methods[] = {
    {"get_cmap_from_spec", MARLVEN_FASTCALL(pdfcidfont_get_cmap_from_spec), kFast,
     "get_cmap_from_spec($self, spec, strict=False)\n--\n\n"
     "The CMap the font chose from its dictionary when it was built.\n\n"
     "Args:\n"
     "    spec: accepted and not read; the CMap comes from the font's own dictionary.\n"
     "    strict: accepted for compatibility (default False).\n\n"
     "Returns:\n"
     "    A CMap, IdentityCMap or IdentityCMapByte, the same as the cmap attribute.\n\n"
     "Raises:\n"
     "    TypeError: strict is not a bool."},
    {"to_unichr", MARLVEN_FASTCALL(pdfcidfont_to_unichr), kFast,
     "to_unichr($self, cid)\n--\n\n"
     "The text of a CID, from the font's ToUnicode map or its collection's map.\n\n"
     "Args:\n"
     "    cid: the CID, an int from 0 to 2**32 - 1.\n\n"
     "Returns:\n"
     "    The str the CID stands for, or None when no map gives one.\n\n"
     "Raises:\n"
     "    TypeError: cid is not an int.\n"
     "    OverflowError: cid is negative or too large."},
    {"char_width", MARLVEN_FASTCALL(pdfcidfont_char_width), kFast,
     "char_width($self, cid)\n--\n\n"
     "The advance of a CID in text-space units (glyph units times 0.001).\n\n"
     "Args:\n"
     "    cid: the CID, an int from 0 to 2**32 - 1.\n\n"
     "Returns:\n"
     "    A float: the CID's width from W, else the standard font's metrics, else DW; for a\n"
     "    vertical font its vertical advance from W2, else DW2, else -1000 (negative: down).\n\n"
     "Raises:\n"
     "    TypeError: cid is not an int.\n"
     "    OverflowError: cid is negative or too large."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* pdfcidfont_type() {
  static PyTypeObject* t = make_native_type<CIDFontState>({
      .name = "_marlven.PDFCIDFont",
      .doc = "PDFCIDFont(rsrcmgr, spec, strict=False)\n--\n\nA font built from its dictionary.\n\n"
             "Args:\n"
             "    rsrcmgr: the resource manager; accepted and not read.\n"
             "    spec: the font dictionary as a dict with str keys; values are None, bool, int,\n"
             "        float, bytes, str, PSLiteral, dicts, sequences or PDFStream objects.\n"
             "    strict: accepted for compatibility (default False).\n\n"
             "Raises:\n"
             "    TypeError: spec is not a dict, has a non-str key or an unsupported value, or\n"
             "        strict is not a bool.\n"
             "    ValueError: spec is nested too deeply or too large.",
      .new_fn = &pdfcidfont_new,
      .methods = pdfcidfont_methods,
      .getset = pdfcidfont_getset,
  });
  return t;
}

// ---------------------------------------------------------------- functions

PyObject* fn_get_widths(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  // Works in three steps: the Python items become a PdfArray, the core get_widths turns that into
  // runs of CIDs with one width, and the runs are spread out into a dict. `10 12 500` ends as {10:
  // 500.0, 11: 500.0, 12: 500.0}.
  static const char* const names[] = {"seq"};
  PyObject* out[1];
  if (!parse_args("get_widths", args, nargs, kwnames, names, 1, out)) return nullptr;
  const int seq = is_sequence(out[0]);
  if (seq < 0) return nullptr;
  if (seq == 0) return raise(PyExc_TypeError, "get_widths expects a sequence");
  const Py_ssize_t n = PySequence_Size(out[0]);
  if (n < 0) return nullptr;
  // The length is only a hint (a sequence may claim any); the item reads
  // decide, under one budget for the whole call.
  ConversionBudget budget;
  PdfArray items;
  items.reserve(ConversionBudget::reserve_hint(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Items are read through the sequence protocol, so each is a new reference that must be kept
    // until its conversion is done. An item that can't be read or converted ends the call, unlike
    // a malformed group, which is skipped.
    Ref item = Ref::steal(PySequence_GetItem(out[0], i));
    if (!item) return nullptr;
    auto obj = py_to_pdf_object_resolving_refs(item.get(), budget);
    if (!obj) return nullptr;
    items.push_back(std::move(*obj));
  }
  // Every CID the array gives, past the fonts' bound too: this reads the
  // array for its caller, not for a font that looks widths up.
  WidthMap widths = get_widths(items, nullptr, std::numeric_limits<std::uint32_t>::max());
  // Tested before the dict is filled, because the input's length says little about the output's:
  // the three numbers `0 4294967295 500` describe 2**32 CIDs.
  if (widths.size() > kMaxListedWidths) {
    return raise(PyExc_ValueError, "get_widths: the widths cover too many CIDs to list");
  }
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const WidthMap::Run& run : widths.runs()) {
    // A run without a value gets no keys, so the caller sees those CIDs as absent and not as None.
    if (!run.value) continue;
    // The counter has 64 bits so that it can go past 4294967295. With 32 bits, a run ending at
    // that CID would wrap to 0 and never finish.
    for (std::uint64_t cid = run.first; cid <= run.last; ++cid) {
      if (!set_item(d.get(), PyLong_FromUnsignedLongLong(cid), PyFloat_FromDouble(*run.value))) return nullptr;
    }
  }
  return d.release();
}

// Builds new dicts on each call, so a caller may change the result without affecting a later one.
PyObject* fn_font_metrics(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    Ref out = Ref::steal(PyDict_New());
    if (!out) return nullptr;
    for (const NamedFontMetrics& m : font_metrics()) {
      Ref desc = Ref::steal(PyDict_New());
      if (!desc) return nullptr;
      if (PyDict_SetItemString(desc.get(), "FontName", Ref::steal(to_py_str(m.name)).get()) != 0) return nullptr;
      if (PyDict_SetItemString(desc.get(), "Ascent", Ref::steal(to_py(m.metrics.ascent)).get()) != 0) return nullptr;
      if (PyDict_SetItemString(desc.get(), "Descent", Ref::steal(to_py(m.metrics.descent)).get()) != 0) return nullptr;
      Ref widths = Ref::steal(PyDict_New());
      if (!widths) return nullptr;
      for (const WidthEntry& w : m.metrics.widths) {
        std::string ch;
        // The table holds a code point; it is encoded as UTF-8 first because to_py_str makes the
        // str key from text.
        append_utf8(ch, w.ch);
        if (!set_item(widths.get(), to_py_str(ch), PyLong_FromUnsignedLong(w.width))) return nullptr;
      }
      // PyTuple_Pack takes its own references, so `desc` and `widths` still release theirs at the
      // end of each pass.
      Ref pair = Ref::steal(PyTuple_Pack(2, desc.get(), widths.get()));
      if (!pair) return nullptr;
      Ref key = Ref::steal(to_py_str(m.name));
      if (!key || PyDict_SetItem(out.get(), key.get(), pair.get()) != 0) return nullptr;
    }
    return out.release();
  });
}

PyObject* fn_name2unicode(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"name"};
  PyObject* out[1];
  if (!parse_args("name2unicode", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::string name;
  if (!extract_str(out[0], "name", name)) return nullptr;
  auto text = name2unicode(name);
  // An unknown name raises KeyError, as a lookup in a dict would, where the fonts' to_unichr
  // returns None.
  if (!text) return raise(PyExc_KeyError, "Could not convert unicode name \"" + name + "\" to character");
  return to_py_str(*text);
}

PyObject* fn_latin_encoding(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto rows = latin_encoding();
    // The list is created at full length with empty slots, so each slot must be filled before the
    // list is handed out.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return nullptr;
    // A negative code marks a glyph the encoding lacks. Code 0 is not negative and would stay an
    // int.
    auto code = [](std::int16_t c) { return c < 0 ? none() : PyLong_FromLong(c); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LatinRow& r = rows[i];
      // The N format takes over the five new references, so none is released here. If one of them
      // is null, Py_BuildValue fails and the exception that caused it is passed on.
      PyObject* row =
          Py_BuildValue("(NNNNN)", to_py_str(r.name), code(r.std_code), code(r.mac), code(r.win), code(r.pdf));
      if (!row) return nullptr;
      // Steals the reference to `row`, which must not be released afterwards. The macro checks
      // nothing, which suits the still empty slots of a new list.
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
    }
    return list.release();
  });
}

PyObject* fn_glyphname2unicode(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    // Lists just the table's own entries, each with a single code point; names of the uniXXXX
    // kind, which name2unicode works out, are not keys here.
    for (const GlyphEntry& e : glyphname2unicode()) {
      std::string ch;
      append_utf8(ch, e.cp);
      if (!set_item(d.get(), to_py_str(e.name), to_py_str(ch))) return nullptr;
    }
    return d.release();
  });
}

PyMethodDef font_functions[] = {
    {"name2unicode", MARLVEN_FASTCALL(fn_name2unicode), kFast,
     "name2unicode(name)\n--\n\n"
     "The text of a glyph name.\n\n"
     "Knows the glyph list's names and the uniXXXX and uXXXX[XX] forms.\n\n"
     "Args:\n"
     "    name: the glyph name (str).\n\n"
     "Returns:\n"
     "    The str the glyph stands for.\n\n"
     "Raises:\n"
     "    TypeError: name is not a str.\n"
     "    KeyError: the name gives no character."},
    {"glyphname2unicode", fn_glyphname2unicode, METH_NOARGS,
     "glyphname2unicode()\n--\n\n"
     "The glyph list: a new dict of glyph name (str) to its character (str).\n\n"
     "Returns:\n"
     "    A dict of str to str."},
    {"latin_encoding", fn_latin_encoding, METH_NOARGS,
     "latin_encoding()\n--\n\n"
     "The Latin character set table: one row per glyph with its code in each encoding.\n\n"
     "Returns:\n"
     "    A list of (name, std, mac, win, pdf) tuples: the glyph name (str) and its int code in\n"
     "    StandardEncoding, MacRomanEncoding, WinAnsiEncoding and PDFDocEncoding, or None where\n"
     "    the encoding lacks it."},
    {"font_metrics", fn_font_metrics, METH_NOARGS,
     "font_metrics()\n--\n\n"
     "The metrics of the standard 14 fonts.\n\n"
     "Returns:\n"
     "    A dict of font name to (descriptor, widths): descriptor is a dict with FontName,\n"
     "    Ascent and Descent; widths is a dict of character (str) to width in glyph units (int)."},
    {"get_widths", MARLVEN_FASTCALL(fn_get_widths), kFast,
     "get_widths(seq)\n--\n\n"
     "Read a CID font's W array into a table of widths.\n\n"
     "Args:\n"
     "    seq: the W array as a sequence: `first [w1 w2 ...]` and `first last w` groups; items\n"
     "        with resolve() (PDFObjRef) are resolved first; malformed groups are skipped.\n\n"
     "Returns:\n"
     "    A dict of int CID to float width in glyph units.\n\n"
     "Raises:\n"
     "    TypeError: seq is not a sequence, or holds a value that is no PDF object.\n"
     "    ValueError: seq is nested too deeply or too large, or its ranges cover too many\n"
     "        CIDs to list."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Stops at the first step that fails and returns false. What was added before stays in the module,
// so the caller should treat false as a failed import and not carry on with it.
bool register_fonts(PyObject* module) {
  return module_add_type(module, "EncodingDB", encodingdb_type()) &&
         module_add_type(module, "PDFFont", pdffont_type()) &&
         module_add_type(module, "PDFCIDFont", pdfcidfont_type()) && module_add_functions(module, font_functions);
}

}  // namespace marlven::py
