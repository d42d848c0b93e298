// Binding area, fonts and CMaps: EncodingDB, PDFFont, PDFCIDFont and the
// glyph and font functions (name2unicode, glyphname2unicode,
// latin_encoding, font_metrics, get_widths). The CMap classes are in
// cmap.cpp, CMapDB in cmapdb.cpp.
#include "font.hpp"

#include "areas.hpp"
#include "convert.hpp"
#include "font/cmap_data.hpp"
#include "font/encoding.hpp"
#include "font/metrics.hpp"
#include "font/pdffont.hpp"
#include "model/limits.hpp"

namespace marlven::py {

namespace font_detail {

bool set_item(PyObject* dict, PyObject* key, PyObject* value) {
  Ref k = Ref::steal(key);
  Ref v = Ref::steal(value);
  if (!k || !v) return false;
  return PyDict_SetItem(dict, k.get(), v.get()) == 0;
}

}  // namespace font_detail

namespace {

using font_detail::set_item;

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;
constexpr int kClassFast = METH_CLASS | METH_FASTCALL | METH_KEYWORDS;

// ---------------------------------------------------------------- EncodingDB

PyObject* encodingdb_get_encoding(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"name", "diff"};
  PyObject* out[2];
  if (!parse_args("get_encoding", args, nargs, kwnames, names, 1, out)) return nullptr;
  std::string name;
  if (!extract_str(out[0], "name", name)) return nullptr;
  std::vector<DiffEntry> diffs;
  if (out[1] && out[1] != Py_None) {
    const int seq = is_sequence(out[1]);
    if (seq < 0) return nullptr;
    if (seq > 0) {
      const Py_ssize_t n = PySequence_Size(out[1]);
      if (n < 0) return nullptr;
      for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(out[1], i));
        if (!item) return nullptr;
        if (PyIndex_Check(item.get())) {
          Ref index = Ref::steal(PyNumber_Index(item.get()));
          if (index) {
            int overflow = 0;
            const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
            if (!(v == -1 && PyErr_Occurred()) && !overflow && v >= 0 && v <= 255) {
              diffs.push_back(DiffEntry::code(static_cast<std::uint8_t>(v)));
              continue;
            }
          }
          PyErr_Clear();
        }
        if (auto glyph = psliteral_name(item.get())) diffs.push_back(DiffEntry::name(std::move(*glyph)));
      }
    }
  }
  EncodingMap map = EncodingDB::get_encoding(name, diffs.empty() ? nullptr : &diffs);
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (unsigned code = 0; code < 256; ++code) {
    if (const std::string* text = map.get(static_cast<std::uint8_t>(code))) {
      if (!set_item(d.get(), PyLong_FromLong(code), to_py_str(*text))) return nullptr;
    }
  }
  return d.release();
}

PyMethodDef encodingdb_methods[] = {
    {"get_encoding", MARLVEN_FASTCALL(encodingdb_get_encoding), kClassFast,
     "get_encoding($cls, name, diff=None)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* encodingdb_type() {
  // Only class methods: no instances.
  static PyTypeObject* t = make_type({
      .name = "_marlven.EncodingDB",
      .basicsize = sizeof(PyObject),
      .flags = Py_TPFLAGS_DISALLOW_INSTANTIATION,
      .doc = "The standard Latin encodings.",
      .methods = encodingdb_methods,
  });
  return t;
}

// ---------------------------------------------------------------- fonts

struct MockFontState {
  MockPdfFont inner;
};

// CID of a widths key: anything with an integer index (int, NumPy integers)
// in 0..2^32-1, or a decimal str of that range; nullopt, with no exception
// pending, for every other key.
std::optional<std::uint32_t> width_key(PyObject* key) {
  if (PyIndex_Check(key)) {
    Ref index = Ref::steal(PyNumber_Index(key));
    if (!index) {
      PyErr_Clear();
      return std::nullopt;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    if (overflow || v < 0 || v > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  if (PyUnicode_Check(key)) {
    const char* utf8 = PyUnicode_AsUTF8(key);
    if (!utf8) {
      PyErr_Clear();
      return std::nullopt;
    }
    auto v = parse_key(utf8, 0xFFFFFFFFu);
    if (v) return static_cast<std::uint32_t>(*v);
  }
  return std::nullopt;
}

PyObject* pdffont_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const names[] = {"descriptor", "widths", "default_width"};
    PyObject* out[3];
    if (!parse_tuple_args("PDFFont", args, kwargs, names, 2, out)) return nullptr;
    double default_width = 0.0;
    if (out[2] && !extract_f64(out[2], "default_width", default_width)) return nullptr;
    if (!PyDict_Check(out[1])) return raise(PyExc_TypeError, "widths must be a dict");
    WidthMap::Builder widths;
    // A snapshot of the items: a key's __index__ or a value's __float__ may
    // change the dict.
    Ref items = Ref::steal(PyDict_Items(out[1]));
    if (!items) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      PyObject* key = PyTuple_GET_ITEM(pair, 0);
      PyObject* value = PyTuple_GET_ITEM(pair, 1);
      auto cid = width_key(key);
      if (!cid) continue;
      if (value == Py_None) {
        widths.set(*cid, std::nullopt);
        continue;
      }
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
  return text ? to_py_str(*text) : none();
}

PyObject* pdffont_char_width(PyObject* self, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  std::uint32_t cid = 0;
  if (!read_cid<MockFontState>(args, nargs, kwnames, "char_width", cid)) return nullptr;
  return to_py(native<MockFontState>(self).inner.char_width(cid));
}

PyMethodDef pdffont_methods[] = {
    {"to_unichr", MARLVEN_FASTCALL(pdffont_to_unichr), kFast, "to_unichr($self, cid)\n--\n\n"},
    {"char_width", MARLVEN_FASTCALL(pdffont_char_width), kFast, "char_width($self, cid)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* pdffont_type() {
  static PyTypeObject* t = make_native_type<MockFontState>({
      .name = "_marlven.PDFFont",
      .doc = "PDFFont(descriptor, widths, default_width=0.0)\n--\n\nA fixed-metric font.",
      .new_fn = &pdffont_new,
      .methods = pdffont_methods,
  });
  return t;
}

struct CIDFontState {
  std::shared_ptr<const PDFCIDFont> inner;
};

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
    entries.reserve(static_cast<std::size_t>(PyList_GET_SIZE(items.get())));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* pair = PyList_GET_ITEM(items.get(), i);
      std::string k;
      if (!extract_str(PyTuple_GET_ITEM(pair, 0), "spec", k)) return nullptr;
      auto v = py_to_pdf_object(PyTuple_GET_ITEM(pair, 1), budget);
      if (!v) return nullptr;
      entries.emplace_back(std::move(k), std::move(*v));
    }
    PdfDict spec = PdfDict::from_entries(std::move(entries));
    return make_native<CIDFontState>(type, CIDFontState{PDFCIDFont::create(spec)});
  });
}

PyObject* pdfcidfont_cmap(PyObject* self, void*) {
  return guarded([&] { return dyn_cmap_to_py(native<CIDFontState>(self).inner->cmap()); });
}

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

PyGetSetDef pdfcidfont_getset[] = {
    {"cmap", pdfcidfont_cmap, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyMethodDef pdfcidfont_methods[] = {
    {"get_cmap_from_spec", MARLVEN_FASTCALL(pdfcidfont_get_cmap_from_spec), kFast,
     "get_cmap_from_spec($self, spec, strict=False)\n--\n\n"},
    {"to_unichr", MARLVEN_FASTCALL(pdfcidfont_to_unichr), kFast, "to_unichr($self, cid)\n--\n\n"},
    {"char_width", MARLVEN_FASTCALL(pdfcidfont_char_width), kFast, "char_width($self, cid)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* pdfcidfont_type() {
  static PyTypeObject* t = make_native_type<CIDFontState>({
      .name = "_marlven.PDFCIDFont",
      .doc = "PDFCIDFont(rsrcmgr, spec, strict=False)\n--\n\nA font built from its dictionary.",
      .new_fn = &pdfcidfont_new,
      .methods = pdfcidfont_methods,
      .getset = pdfcidfont_getset,
  });
  return t;
}

// ---------------------------------------------------------------- functions

PyObject* fn_get_widths(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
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
    Ref item = Ref::steal(PySequence_GetItem(out[0], i));
    if (!item) return nullptr;
    auto obj = py_to_pdf_object_resolving_refs(item.get(), budget);
    if (!obj) return nullptr;
    items.push_back(std::move(*obj));
  }
  WidthMap widths = get_widths(items);
  if (widths.size() > kMaxListedWidths) {
    return raise(PyExc_ValueError, "get_widths: the widths cover too many CIDs to list");
  }
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  for (const WidthMap::Run& run : widths.runs()) {
    if (!run.value) continue;
    for (std::uint64_t cid = run.first; cid <= run.last; ++cid) {
      if (!set_item(d.get(), PyLong_FromUnsignedLongLong(cid), PyFloat_FromDouble(*run.value))) return nullptr;
    }
  }
  return d.release();
}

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
        append_utf8(ch, w.ch);
        if (!set_item(widths.get(), to_py_str(ch), PyLong_FromUnsignedLong(w.width))) return nullptr;
      }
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
  if (!text) return raise(PyExc_KeyError, "Could not convert unicode name \"" + name + "\" to character");
  return to_py_str(*text);
}

PyObject* fn_latin_encoding(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    auto rows = latin_encoding();
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!list) return nullptr;
    auto code = [](std::int16_t c) { return c < 0 ? none() : PyLong_FromLong(c); };
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const LatinRow& r = rows[i];
      PyObject* row =
          Py_BuildValue("(NNNNN)", to_py_str(r.name), code(r.std_code), code(r.mac), code(r.win), code(r.pdf));
      if (!row) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);
    }
    return list.release();
  });
}

PyObject* fn_glyphname2unicode(PyObject*, PyObject*) {
  return guarded([&]() -> PyObject* {
    Ref d = Ref::steal(PyDict_New());
    if (!d) return nullptr;
    for (const GlyphEntry& e : glyphname2unicode()) {
      std::string ch;
      append_utf8(ch, e.cp);
      if (!set_item(d.get(), to_py_str(e.name), to_py_str(ch))) return nullptr;
    }
    return d.release();
  });
}

PyMethodDef font_functions[] = {
    {"name2unicode", MARLVEN_FASTCALL(fn_name2unicode), kFast, "name2unicode(name)\n--\n\n"},
    {"glyphname2unicode", fn_glyphname2unicode, METH_NOARGS, "glyphname2unicode()\n--\n\n"},
    {"latin_encoding", fn_latin_encoding, METH_NOARGS, "latin_encoding()\n--\n\n"},
    {"font_metrics", fn_font_metrics, METH_NOARGS, "font_metrics()\n--\n\n"},
    {"get_widths", MARLVEN_FASTCALL(fn_get_widths), kFast, "get_widths(seq)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool register_fonts(PyObject* module) {
  return module_add_type(module, "EncodingDB", encodingdb_type()) &&
         module_add_type(module, "PDFFont", pdffont_type()) &&
         module_add_type(module, "PDFCIDFont", pdfcidfont_type()) && module_add_functions(module, font_functions);
}

}  // namespace marlven::py
