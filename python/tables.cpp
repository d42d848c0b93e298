// Binding area: the table functions, and table results as Python values.
//
// The table functions parse every argument with the interpreter lock held,
// release it around the core work only (the batch's workers never touch
// Python) and build the nested result lists after. The page-objects
// function reads the Python dictionaries with the lock, then searches
// without it.
#include "tables.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/tables.hpp"
#include "areas.hpp"
#include "convert.hpp"
#include "document.hpp"
#include "font.hpp"
#include "layout/table/finder.hpp"
#include "layout/table/lookup.hpp"
#include "params.hpp"
#include "table_params.hpp"

namespace marlven::py {

// Answers three kinds of table request with nested Python lists: a whole document, one page by
// index, or dictionaries that already describe a page's objects. The two document entries share
// table_options and hand a PDFDocument to the core, while the third fills an ObjectReader with
// characters and edges and runs the finder on those. Each entry keeps one order: parse the
// arguments, search, then check for an interrupt, a core error and page notices before a result is
// built. page_tables_to_py gives one page its shape for all three, and for the table stream.
PyObject* page_tables_to_py(const table::PageTables& tables) {
  // A new list starts with null slots, which its own clean-up tolerates. An early return can
  // therefore drop a half-filled page, and with it the tables already stored there.
  Ref page = Ref::steal(PyList_New(static_cast<Py_ssize_t>(tables.size())));
  if (!page) return nullptr;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const table::TableRows& rows = tables[t];
    Ref py_rows = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows.size())));
    if (!py_rows) return nullptr;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // The size comes from this row itself, not from the first one, so rows of different lengths
      // convert as they are.
      Ref cells = Ref::steal(PyList_New(static_cast<Py_ssize_t>(rows[r].size())));
      if (!cells) return nullptr;
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const std::optional<std::string>& cell = rows[r][c];
        // An empty optional becomes None and an empty string becomes '', so the caller can tell a
        // covered place from an empty cell.
        PyObject* v = cell ? to_py_str(*cell) : none();
        if (!v) return nullptr;
        PyList_SET_ITEM(cells.get(), static_cast<Py_ssize_t>(c), v);
      }
      // PyList_SET_ITEM takes over the reference without adding one, so release() has to give up
      // the local hold; otherwise the row would be dropped twice.
      PyList_SET_ITEM(py_rows.get(), static_cast<Py_ssize_t>(r), cells.release());
    }
    PyList_SET_ITEM(page.get(), static_cast<Py_ssize_t>(t), py_rows.release());
  }
  return page.release();
}

namespace {

// ---------------------------------------------------------------- documents

// The options of the two document functions: every page, caching on.
ExtractOptions table_options(const LAParamsArg& laparams) {
  // Built anew for each call while the interpreter lock is still held, then moved into the core
  // call.
  ExtractOptions options;
  options.laparams = laparams.params;
  options.cmaps = cmap_search_for_call();
  return options;
}

// Arguments are converted in the order document, laparams, settings, geometries. When several are
// bad, the exception concerns the first of these, not the first in the signature.
PyObject* py_extract_tables_from_document(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"doc", "geometries", "table_settings", "laparams"};
  PyObject* out[4];
  // The 2 makes doc and geometries required; table_settings and laparams may be left out, and
  // their parsers are handed whatever out[] then holds.
  if (!parse_args("extract_tables_from_document", args, nargs, kwnames, names, 2, out)) return nullptr;
  const PDFDocument::Ptr* doc_arg = document_from_py(out[0], "doc");
  if (!doc_arg) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[3], "laparams");
  if (!laparams) return nullptr;
  std::optional<table::TableSettings> settings = parse_table_settings(out[2]);
  if (!settings) return nullptr;
  std::optional<std::vector<table::PageGeometry>> geometries = parse_page_geometries(out[1]);
  if (!geometries) return nullptr;
  const PDFDocument::Ptr doc = *doc_arg;  // held while the lock is released
  ExtractOptions options = table_options(*laparams);
  // Declared outside the unlocked block, because it is filled without the lock and read once the
  // lock is back.
  Result<std::vector<table::PageTables>> pages;
  // Created before the lock is released and asked after it is held again, so it covers the whole
  // search.
  const SignalCheck interrupt;
  {
    AllowThreads unlocked;
    pages = extract_tables_with_document_geometries(*doc, std::move(options), *settings, *geometries);
  }
  // The interrupt is looked at before the core's error: its Python exception is already set, and
  // reporting the core error first would put another in its place.
  if (interrupt.raised()) return nullptr;
  if (!pages) return raise_pdf_error("Failed to extract tables: ", pages.error());
  // The notices of all pages go into one digest, so a cause met on several pages gives one warning
  // for the call and not one per page.
  NoticeDigest digest;
  for (const table::PageTables& p : *pages) digest.add(p.notices);
  // The caller's warning filters can turn a warning into an exception. The call then ends here,
  // before a result list is made.
  if (!warn_call(digest, doc->recovery_notices())) return nullptr;
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(pages->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < pages->size(); ++i) {
    // The new reference passes to the list below. If a later page fails, the pages already placed
    // go away together with the list.
    PyObject* page = page_tables_to_py((*pages)[i]);
    if (!page) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), page);
  }
  return list.release();
}

// A tuple of exactly four numbers; anything else (a list too) is the
// argument's TypeError.
bool box_tuple_arg(PyObject* obj, const char* name, std::array<double, 4>& out) {
  if (!PyTuple_Check(obj)) {
    // The TypeError is set first; argument_error then works on that pending exception to name the
    // argument.
    PyErr_Format(PyExc_TypeError, "expected tuple, got %s", Py_TYPE(obj)->tp_name);
    return argument_error(name);
  }
  if (PyTuple_GET_SIZE(obj) != 4) {
    PyErr_Format(PyExc_TypeError, "expected tuple of length 4, but got tuple of length %zd", PyTuple_GET_SIZE(obj));
    return argument_error(name);
  }
  // Items are written to out as they convert, so after a failure it may hold a mix of new and old
  // values. The caller then gives up the whole geometry.
  for (Py_ssize_t i = 0; i < 4; ++i) {
    if (!extract_f64(PyTuple_GET_ITEM(obj, i), name, out[static_cast<std::size_t>(i)])) return false;
  }
  return true;
}

// Searches one page, with the geometry given as separate arguments instead of a dictionary.
// Notices are handled more strictly than for a document: check_page_notices can fail the call, so
// a page that was cut short raises.
PyObject* py_extract_tables_core(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {
      "doc", "page_index", "page_bbox", "mediabox", "initial_doctop", "table_settings", "laparams", "force_crop"};
  PyObject* out[8];
  // The first four arguments are required. An optional one left out leaves a null in out[], which
  // the tests of out[4] and out[7] below rely on.
  if (!parse_args("_extract_tables_core", args, nargs, kwnames, names, 4, out)) return nullptr;
  const PDFDocument::Ptr* doc_arg = document_from_py(out[0], "doc");
  if (!doc_arg) return nullptr;
  std::uint64_t page_index = 0;
  // This checks only that the number fits the integer type. Whether the document has such a page
  // is left to the core, whose error becomes a ValueError.
  if (!extract_u64(out[1], "page_index", page_index)) return nullptr;
  table::PageGeometry geom;
  // The boxes must be tuples here, whereas the page-objects function takes other sequences too,
  // through parse_bbox.
  if (!box_tuple_arg(out[2], "page_bbox", geom.page_bbox) || !box_tuple_arg(out[3], "mediabox", geom.mediabox))
    return nullptr;
  // When the argument is left out, geom keeps the value that PageGeometry starts with. The same
  // goes for force_crop below.
  if (out[4] && !extract_f64(out[4], "initial_doctop", geom.initial_doctop)) return nullptr;
  std::optional<LAParamsArg> laparams = laparams_from_py(out[6], "laparams");
  if (!laparams) return nullptr;
  if (out[7] && !extract_bool(out[7], "force_crop", geom.force_crop)) return nullptr;
  std::optional<table::TableSettings> settings = parse_table_settings(out[5]);
  if (!settings) return nullptr;
  // A shared pointer of its own keeps the document alive while other threads can run and may drop
  // the Python object.
  const PDFDocument::Ptr doc = *doc_arg;
  ExtractOptions options = table_options(*laparams);
  Result<table::PageTables> tables;
  const SignalCheck interrupt;
  {
    AllowThreads unlocked;
    tables = extract_tables_for_page_indexed(*doc, static_cast<std::size_t>(page_index), geom, std::move(options),
                                             *settings);
  }
  if (interrupt.raised()) return nullptr;
  if (!tables) return raise_pdf_error("Failed to extract tables: ", tables.error());
  // The page index goes along so that the error can say which page was cut short.
  if (!check_page_notices(tables->notices, static_cast<std::size_t>(page_index))) return nullptr;
  return page_tables_to_py(*tables);
}

// ---------------------------------------------------------------- page objects
//
// Dictionaries in the table library's object form, read leniently: a value
// that is missing or does not convert counts as absent, and an item that
// lacks a required value is skipped. Values are held as strong references
// while they convert; the lists are read by index below the length taken
// first, one fetched item at a time.

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// A str as it is (none when it has no UTF-8 form), bytes as UTF-8 with
// invalid sequences replaced.
bool dict_text(PyObject* dict, const char* key, std::optional<std::string>& out) {
  // Cleared first, so that each early "return true" below means "no text" without further work.
  out.reset();
  Ref v = dict_get(dict, key);
  // dict_get gives null both for a missing key and for a failed look-up. The pending exception
  // tells them apart: missing counts as absent (true), failed stops the reading (false).
  if (!v) return !PyErr_Occurred();
  if (PyBytes_Check(v.get())) {
    // With "replace", malformed bytes do not raise: the bytes 0x41 0xFF become "A" followed by
    // U+FFFD.
    Ref text = Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(v.get()), PyBytes_GET_SIZE(v.get()), "replace"));
    if (!text) return false;
    v = std::move(text);
  }
  // A value that is neither bytes nor str counts as absent, which makes read_char skip the item.
  if (!PyUnicode_Check(v.get())) return true;
  Py_ssize_t n = 0;
  // The UTF-8 buffer belongs to the str object, so the text is copied into out below while v still
  // holds that object.
  const char* utf8 = PyUnicode_AsUTF8AndSize(v.get(), &n);
  if (!utf8) {
    PyErr_Clear();  // lone surrogates: no text
    return true;
  }
  out.emplace(utf8, static_cast<std::size_t>(n));
  return true;
}

// The four required coordinates; false only when a look-up raised.
bool dict_box(PyObject* dict, std::optional<table::BBox>& out) {
  out.reset();
  std::optional<double> x0, x1, top, bottom;
  if (!lenient_number(dict, "x0", x0) || !lenient_number(dict, "x1", x1) || !lenient_number(dict, "top", top) ||
      !lenient_number(dict, "bottom", bottom))
    return false;
  // BBox takes x0, top, x1, bottom, which is not the order of the look-ups above. One missing
  // coordinate leaves no box at all, never a partial one.
  if (x0 && x1 && top && bottom) out = table::BBox{*x0, *top, *x1, *bottom};
  return true;
}

// Collects the objects of one call. The read_ methods share a contract: false means that a Python
// exception is set and reading must stop, true means that the item was added or skipped.
// Characters go to chars, while lines, rectangles and curves all end up in edges.
struct ObjectReader {
  // Takes in the character texts. The characters refer to them, so the arena must outlive the
  // search.
  PageArena& arena;
  // Used just for characters whose dictionary gives no usable doctop.
  double initial_doctop;
  std::vector<table::CharObj> chars;
  std::vector<table::EdgeObj> edges;

  // Text and box are required and the rest has fallbacks. A dictionary without one of the two is
  // skipped before its other values are looked up.
  bool read_char(PyObject* d) {
    std::optional<std::string> text;
    std::optional<table::BBox> box;
    if (!dict_text(d, "text", text) || !dict_box(d, box)) return false;
    if (!text || !box) return true;
    std::optional<double> doctop, width, height, size;
    if (!lenient_number(d, "doctop", doctop) || !lenient_number(d, "width", width) ||
        !lenient_number(d, "height", height) || !lenient_number(d, "size", size))
      return false;
    Ref upright = dict_get(d, "upright");
    if (!upright && PyErr_Occurred()) return false;
    table::CharObj c;
    // The character keeps the interned form, which the finder later resolves through an
    // ArenaLookup over this same arena.
    c.text = arena.intern(*text);
    c.x0 = box->x0;
    c.x1 = box->x1;
    c.top = box->top;
    c.bottom = box->bottom;
    // Without a doctop, the top is shifted by the page's offset: initial_doctop 792 and top 100
    // give 892.
    c.doctop = doctop.value_or(initial_doctop + box->top);
    // The absolute value keeps the size positive for swapped coordinates: x0 50 and x1 20 give
    // width 30. The coordinates themselves stay as they were given.
    c.width = width.value_or(std::fabs(box->x1 - box->x0));
    c.height = height.value_or(std::fabs(box->bottom - box->top));
    c.size = size.value_or(0.0);
    c.upright = true;
    if (upright) {
      bool b = true;
      // No argument name is passed, because a failure is cleared again and its message is never
      // shown.
      if (extract_bool(upright.get(), nullptr, b)) {
        c.upright = b;
      } else {
        PyErr_Clear();  // not a boolean: upright
      }
    }
    chars.push_back(c);
    return true;
  }

  // A line becomes one edge. Width and height given in the dictionary take precedence over those
  // measured from the box.
  bool read_line(PyObject* d) {
    std::optional<table::BBox> box;
    if (!dict_box(d, box)) return false;
    if (!box) return true;
    std::optional<double> width, height;
    if (!lenient_number(d, "width", width) || !lenient_number(d, "height", height)) return false;
    table::EdgeObj e;
    e.object_type = table::edge_type::kLine;
    e.x0 = box->x0;
    e.x1 = box->x1;
    e.top = box->top;
    e.bottom = box->bottom;
    e.width = width.value_or(std::fabs(box->x1 - box->x0));
    e.height = height.value_or(std::fabs(box->bottom - box->top));
    // The box's height alone decides: top 100 and bottom 100 give Horizontal, top 100 and bottom
    // 100.5 give Vertical, however wide the line is. A "height" from the dictionary has no say.
    e.orientation =
        std::fabs(box->bottom - box->top) < kEpsilon ? table::Orientation::Horizontal : table::Orientation::Vertical;
    edges.push_back(e);
    return true;
  }

  // A rectangle becomes four edges. With x0 10, x1 50, top 20 and bottom 30 it adds two horizontal
  // edges of width 40, at 20 and 30, and two vertical ones of height 10, at 10 and 50. "width" and
  // "height" entries are not read.
  bool read_rect(PyObject* d) {
    std::optional<table::BBox> box;
    if (!dict_box(d, box)) return false;
    if (!box) return true;
    const double w = std::fabs(box->x1 - box->x0);
    const double h = std::fabs(box->bottom - box->top);
    // The orientation is passed in and not measured, so a rectangle of zero height still gives two
    // vertical sides.
    auto side = [&](double x0, double x1, double top, double bottom, double width, double height,
                    table::Orientation o) {
      table::EdgeObj e;
      e.object_type = table::edge_type::kRectEdge;
      e.x0 = x0;
      e.x1 = x1;
      e.top = top;
      e.bottom = bottom;
      e.width = width;
      e.height = height;
      e.orientation = o;
      edges.push_back(e);
    };
    side(box->x0, box->x1, box->top, box->top, w, 0, table::Orientation::Horizontal);
    side(box->x0, box->x1, box->bottom, box->bottom, w, 0, table::Orientation::Horizontal);
    side(box->x0, box->x0, box->top, box->bottom, 0, h, table::Orientation::Vertical);
    side(box->x1, box->x1, box->top, box->bottom, 0, h, table::Orientation::Vertical);
    return true;
  }

  // "pts" is tried before "path", and the first of them with at least two points is used alone. A
  // "pts" with a single point falls through to "path"; when neither serves, the curve is skipped.
  bool read_curve(PyObject* d) {
    for (const char* key : {"pts", "path"}) {
      Ref v = dict_get(d, key);
      if (!v) {
        if (PyErr_Occurred()) return false;
        continue;
      }
      std::vector<std::pair<double, double>> points = points_from_obj(v.get());
      if (points.size() >= 2) {
        curve_points_to_edges(points);
        return true;
      }
    }
    return true;
  }

  // Each pair of neighbouring points becomes one edge, so three points give two edges. No edge is
  // added from the last point back to the first.
  void curve_points_to_edges(const std::vector<std::pair<double, double>>& points) {
    // min / max that ignore a NaN operand in favour of the other.
    auto lo = [](double a, double b) { return std::fmin(a, b); };
    auto hi = [](double a, double b) { return std::fmax(a, b); };
    // Written as i + 1 < size() because size() - 1 would wrap around to a huge number for an empty
    // list.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
      const auto [xa, ya] = points[i];
      const auto [xb, yb] = points[i + 1];
      table::EdgeObj e;
      e.object_type = table::edge_type::kCurveEdge;
      // Each axis is ordered by itself, whichever way the segment runs: (50, 10) to (20, 10) gives
      // x0 20, x1 50 and width 30.
      e.x0 = lo(xa, xb);
      e.x1 = hi(xa, xb);
      e.top = lo(ya, yb);
      e.bottom = hi(ya, yb);
      e.width = std::fabs(e.x1 - e.x0);
      e.height = std::fabs(e.bottom - e.top);
      // x is tested first, so a segment whose two ends coincide counts as Vertical. A slanted
      // segment passes neither test: it keeps the orientation EdgeObj starts with and is still
      // added.
      if (std::fabs(xa - xb) < kEpsilon) {
        e.orientation = table::Orientation::Vertical;
      } else if (std::fabs(ya - yb) < kEpsilon) {
        e.orientation = table::Orientation::Horizontal;
      }
      edges.push_back(e);
    }
  }

  // A 2-tuple of numbers as a point; none (no exception) otherwise.
  static std::optional<std::pair<double, double>> point_of(PyObject* obj) {
    if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) return std::nullopt;
    // Strong references, because converting an item can run its __float__, which is arbitrary
    // Python code.
    Ref xs = Ref::borrow(PyTuple_GET_ITEM(obj, 0));
    Ref ys = Ref::borrow(PyTuple_GET_ITEM(obj, 1));
    const double x = PyFloat_AsDouble(xs.get());
    // -1.0 is also an ordinary coordinate, so the pending exception decides whether the conversion
    // failed.
    if (x == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    const double y = PyFloat_AsDouble(ys.get());
    if (y == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return std::nullopt;
    }
    return std::pair{x, y};
  }

  // The points of a "pts" or "path" value: 2-tuples of numbers, and inside
  // any other sequence item (a path command such as ("l", (0, 10))) every
  // element that is one, after a leading operator str or bytes. Items and
  // elements of other kinds, and items whose elements cannot be fetched,
  // add nothing. Never raises.
  static std::vector<std::pair<double, double>> points_from_obj(PyObject* value) {
    std::vector<std::pair<double, double>> points;
    // A str is itself a sequence, so it has to be turned away before a length is taken.
    if (PyUnicode_Check(value)) return points;
    const std::optional<Py_ssize_t> n = lenient_sequence_length(value);
    if (!n) return points;
    for (Py_ssize_t i = 0; i < *n; ++i) {
      Ref item = Ref::steal(PySequence_GetItem(value, i));
      if (!item) {
        PyErr_Clear();
        continue;
      }
      // The plain pair is tried first: (3, 4) is one point, not a path command with two elements.
      if (auto p = point_of(item.get())) {
        points.push_back(*p);
        continue;
      }
      if (PyUnicode_Check(item.get())) continue;
      const std::optional<Py_ssize_t> m = lenient_sequence_length(item.get());
      if (!m) continue;
      // Points are gathered per item and joined to the result only when all its elements could be
      // fetched, so a command that breaks off half way leaves nothing behind.
      std::vector<std::pair<double, double>> item_points;
      bool complete = true;
      for (Py_ssize_t j = 0; j < *m; ++j) {
        Ref element = Ref::steal(PySequence_GetItem(item.get(), j));
        if (!element) {
          PyErr_Clear();
          complete = false;
          break;
        }
        // ("l", (0, 10)) thus adds the one point (0, 10), and ("c", (0, 0), (5, 5), (10, 0)) adds
        // three.
        if (j == 0 && (PyUnicode_Check(element.get()) || PyBytes_Check(element.get()))) continue;
        if (auto p = point_of(element.get())) item_points.push_back(*p);
      }
      if (complete) points.insert(points.end(), item_points.begin(), item_points.end());
    }
    return points;
  }
};

using ReadFn = bool (ObjectReader::*)(PyObject*);

// The list under `kind`: a sequence whose dictionary items go to `read`.
bool read_objects(PyObject* objects, const char* kind, ObjectReader& reader, ReadFn read) {
  Ref list = dict_get(objects, kind);
  // A kind that is missing from the dictionary is fine and adds nothing; a failed look-up is an
  // error.
  if (!list) return !PyErr_Occurred();
  const int seq = is_sequence(list.get());
  // A negative answer means that the test itself raised, while 0 is a plain "no" and gets its own
  // message below.
  if (seq < 0) return false;
  if (seq == 0) {
    PyErr_Format(PyExc_ValueError, "%s objects must be a list/tuple", kind);
    return false;
  }
  const std::optional<Py_ssize_t> n = lenient_sequence_length(list.get());
  for (Py_ssize_t i = 0; i < n.value_or(0); ++i) {
    // Unlike in points_from_obj, an item that cannot be fetched ends the call, with the exception
    // left pending.
    Ref item = Ref::steal(PySequence_GetItem(list.get(), i));
    if (!item) return false;
    // An item that is no dictionary is passed over, just like one that lacks a required value.
    if (!PyDict_Check(item.get())) continue;
    if (!(reader.*read)(item.get())) return false;
  }
  return true;
}

// The small arguments are checked before the objects, so a bad setting or box is reported without
// reading a possibly long list of dictionaries.
PyObject* py_extract_tables_from_page_objects(PyObject*, FastArgs args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"objects",        "page_bbox",      "mediabox",
                                      "initial_doctop", "table_settings", "force_crop"};
  PyObject* out[6];
  if (!parse_args("_extract_tables_from_page_objects", args, nargs, kwnames, names, 3, out)) return nullptr;
  table::PageGeometry geom;
  if (out[3] && !extract_f64(out[3], "initial_doctop", geom.initial_doctop)) return nullptr;
  if (out[5] && !extract_bool(out[5], "force_crop", geom.force_crop)) return nullptr;
  std::optional<table::TableSettings> settings = parse_table_settings(out[4]);
  if (!settings) return nullptr;
  std::optional<std::array<double, 4>> page_bbox = parse_bbox(out[1], "page_bbox");
  if (!page_bbox) return nullptr;
  std::optional<std::array<double, 4>> mediabox = parse_bbox(out[2], "mediabox");
  if (!mediabox) return nullptr;
  geom.page_bbox = *page_bbox;
  geom.mediabox = *mediabox;
  PyObject* objects = out[0];
  if (!PyDict_Check(objects)) return raise(PyExc_ValueError, "page objects must be a dict");

  // Declared before the reader and kept until the result is converted, since the reader and the
  // finder's lookup both refer to it.
  PageArena arena;
  ObjectReader reader{arena, geom.initial_doctop, {}, {}};
  // Edges gather in the order lines, rectangles, curves. The chain stops at the first kind that
  // fails, whose exception is already set.
  if (!read_objects(objects, "char", reader, &ObjectReader::read_char) ||
      !read_objects(objects, "line", reader, &ObjectReader::read_line) ||
      !read_objects(objects, "rect", reader, &ObjectReader::read_rect) ||
      !read_objects(objects, "curve", reader, &ObjectReader::read_curve))
    return nullptr;
  table::PageTables tables;
  const SignalCheck interrupt;
  Result<void> ran;
  {
    // The objects are read; the search needs nothing of Python, and runs
    // on a worker of its own call, as every call's pages do.
    AllowThreads unlocked;
    // run_call reports just success or failure here, so the closure hands its result over through
    // tables.
    ran = run_call(CallContext::make(), [&] {
      // The collected vectors are moved out, so the reader is spent after this.
      tables = table::extract_tables_from_objects(std::move(reader.chars), std::move(reader.edges), geom, *settings,
                                                  table::ArenaLookup::of(arena));
    });
  }
  if (interrupt.raised()) return nullptr;
  if (!ran) return raise_pdf_error("Failed to extract tables: ", ran.error());
  // Page objects come with no page index: the error names none.
  if (!check_page_notices(tables.notices, std::nullopt)) return nullptr;
  return page_tables_to_py(tables);
}

// The text before "--" is the signature that Python shows for the function. The defaults written
// there are documentation; the real ones come from the parsing code above, so the two must be
// changed together.
PyMethodDef table_defs[] = {
    {"extract_tables_from_document", MARLVEN_FASTCALL(py_extract_tables_from_document), METH_FASTCALL | METH_KEYWORDS,
     "extract_tables_from_document(doc, geometries, table_settings=None, laparams=None)\n--\n\n"
     "Extract tables from a document using per-page geometry.\n\n"
     "Args:\n"
     "    doc: PDFDocument to read; every page is searched, in page order.\n"
     "    geometries: One geometry per page: a dict with page_bbox, mediabox and optional initial_doctop "
     "(default 0.0) and force_crop (default False), or a 4-item sequence (page_bbox, mediabox, initial_doctop, "
     "force_crop).\n"
     "    table_settings: Dict of table finder settings, or None for the defaults (default None); every key "
     "is listed in the README's table of table settings. An unknown key, or an unknown or 'explicit' "
     "strategy with no explicit lines for its direction, is ignored with a RuntimeWarning.\n"
     "    laparams: LAParams for layout analysis, or None for LAParams() (default None).\n\n"
     "Returns:\n"
     "    One list per page of tables, each a list of rows, each a list of cells: the cell's text ('' for "
     "an empty cell), or None for a place a merged cell covers.\n\n"
     "Raises:\n"
     "    TypeError: An argument, geometry or settings value of the wrong type (the message names it).\n"
     "    ValueError: A bad setting or geometry, geometries not matching the page count, or a page fails "
     "(\"Failed to extract tables: ...\").\n"
     "    InternalFailure: laparams.boxes_flow is neither None nor between -1 and +1 (a BaseException).\n\n"
     "Page notices arrive as RuntimeWarning, one per cause and call (a cause met on several pages names how "
     "many and the first five; a document whose objects were found by scanning the file gives one too); a page "
     "that cannot be loaded has no tables and such a notice."},
    {"_extract_tables_core", MARLVEN_FASTCALL(py_extract_tables_core), METH_FASTCALL | METH_KEYWORDS,
     "_extract_tables_core(doc, page_index, page_bbox, mediabox, initial_doctop=0.0, table_settings=None, "
     "laparams=None, force_crop=False)\n--\n\n"
     "Extract the tables of one page with the native table extraction.\n\n"
     "Args:\n"
     "    doc: PDFDocument to read.\n"
     "    page_index: 0-based index of the page.\n"
     "    page_bbox: Tuple (x0, top, x1, bottom) of the area searched, in the page's top-down coordinates.\n"
     "    mediabox: Tuple (x0, y0, x1, y1) of the page's media box.\n"
     "    initial_doctop: Offset added to each top to make doctop (default 0.0).\n"
     "    table_settings: Dict of table finder settings, or None for the defaults (default None); every key "
     "is listed in the README's table of table settings. An unknown key, or an unknown or 'explicit' "
     "strategy with no explicit lines for its direction, is ignored with a RuntimeWarning.\n"
     "    laparams: LAParams for layout analysis, or None for LAParams() (default None).\n"
     "    force_crop: Keep only the tables strictly overlapping page_bbox (default False).\n\n"
     "Returns:\n"
     "    The page's tables, each a list of rows, each a list of cells: the cell's text ('' for an empty cell), or "
     "None "
     "for a place a merged cell covers.\n\n"
     "Raises:\n"
     "    TypeError: An argument or settings value of the wrong type; the boxes must be 4-tuples.\n"
     "    OverflowError: A negative or too large page_index.\n"
     "    ValueError: A bad setting, a page index out of range, or a page that fails (\"Failed to extract "
     "tables: ...\"), or was cut short (\"page index N: ...\", N the page_index given).\n"
     "    InternalFailure: laparams.boxes_flow is neither None nor between -1 and +1 (a BaseException)."},
    {"_extract_tables_from_page_objects", MARLVEN_FASTCALL(py_extract_tables_from_page_objects),
     METH_FASTCALL | METH_KEYWORDS,
     "_extract_tables_from_page_objects(objects, page_bbox, mediabox, initial_doctop=0.0, table_settings=None, "
     "force_crop=False)\n--\n\n"
     "Extract tables from page objects.\n\n"
     "Args:\n"
     "    objects: Dict whose optional \"char\", \"line\", \"rect\" and \"curve\" lists hold object dicts; "
     "items lacking a required value are skipped.\n"
     "    page_bbox: Sequence (x0, top, x1, bottom) of the area searched.\n"
     "    mediabox: Sequence (x0, y0, x1, y1) of the page's media box.\n"
     "    initial_doctop: Offset of the page's top in the document (default 0.0).\n"
     "    table_settings: Dict of table finder settings, or None for the defaults (default None); every key "
     "is listed in the README's table of table settings. An unknown key, or an unknown or 'explicit' "
     "strategy with no explicit lines for its direction, is ignored with a RuntimeWarning.\n"
     "    force_crop: Keep only the tables strictly overlapping page_bbox (default False).\n\n"
     "Returns:\n"
     "    The tables found, each a list of rows, each a list of cells: the cell's text ('' for an empty cell), or None "
     "for a place a merged cell covers.\n\n"
     "Raises:\n"
     "    TypeError: initial_doctop, force_crop or a settings value of the wrong type.\n"
     "    ValueError: A bad setting, a box that is not 4 numbers, objects not a dict, a list that is not a "
     "list or tuple, or a search cut short at a limit."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool register_tables(PyObject* module) { return module_add_functions(module, table_defs); }

}  // namespace marlven::py
