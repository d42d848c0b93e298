// Binding area: the table functions' settings, explicit lines, page
// geometries and boxes, from their Python forms (see table_params.hpp).
//
// Every dictionary is walked over a snapshot of its items (a new list that
// holds each key and value strongly), never with PyDict_Next's borrowed
// references: a value's __float__ or __index__ may empty the dictionary
// while it is being converted. Values looked up by key are held strongly
// before they convert, for the same reason.
#include "table_params.hpp"

#include <cmath>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert.hpp"

namespace marlven::py {

namespace {

using table::ExplicitLine;
using table::Orientation;
using table::PageGeometry;
using table::TableSettings;
using table::TextDir;
using table::TextSettings;

// The items of a dict as a list of (key, value) tuples owned by the caller.
Ref dict_items(PyObject* dict) { return Ref::steal(PyDict_Items(dict)); }

// Key and value of item `i` of a dict_items list (borrowed from the list,
// which nothing else can reach).
std::pair<PyObject*, PyObject*> item_at(PyObject* items, Py_ssize_t i) {
  PyObject* pair = PyList_GET_ITEM(items, i);
  return {PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1)};
}

// The key as UTF-8; a key that is not a str raises the str conversion's
// TypeError.
bool key_text(PyObject* key, std::string& out) { return extract_str(key, nullptr, out); }

bool to_number(PyObject* v, double& out) { return extract_f64(v, nullptr, out); }

// What to_setting_number's ValueError for a NaN says; setting_error puts
// the settings entry in front of it.
constexpr const char* kNanRefused = "expected a number, got nan";

// A number setting (a tolerance, length or ratio): a NaN is refused
// (ValueError), as it would make every comparison with it false and the
// setting silently do nothing.
bool to_setting_number(PyObject* v, double& out) {
  if (!to_number(v, out)) return false;
  if (!std::isnan(out)) return true;
  PyErr_SetString(PyExc_ValueError, kNanRefused);
  return false;
}

bool to_count(PyObject* v, std::size_t& out) {
  std::uint64_t u = 0;
  if (!extract_u64(v, nullptr, u)) return false;
  out = static_cast<std::size_t>(u);
  return true;
}

// Every key the settings dictionary knows besides "text_settings",
// "text_layout" and the "text_" form of each text key; the README's table
// of settings lists exactly these (a test compares the two).
constexpr std::string_view kSettingsKeys[] = {
    "vertical_strategy",         "horizontal_strategy",      "snap_tolerance",
    "snap_x_tolerance",          "snap_y_tolerance",         "join_tolerance",
    "join_x_tolerance",          "join_y_tolerance",         "edge_min_length",
    "edge_min_length_prefilter", "min_words_vertical",       "min_words_horizontal",
    "intersection_tolerance",    "intersection_x_tolerance", "intersection_y_tolerance",
    "explicit_vertical_lines",   "explicit_horizontal_lines"};

// Every key of a text settings dictionary ("text_settings", or after the
// "text_" prefix).
constexpr std::string_view kTextKeys[] = {"x_tolerance",       "y_tolerance",
                                          "tolerance",         "x_tolerance_ratio",
                                          "y_tolerance_ratio", "keep_blank_chars",
                                          "use_text_flow",     "vertical_ttb",
                                          "horizontal_ltr",    "line_dir",
                                          "char_dir",          "line_dir_rotated",
                                          "char_dir_rotated",  "split_at_punctuation",
                                          "expand_ligatures",  "layout"};

// The strategies the finder knows; any other text finds no edges of its
// own (only the explicit lines count).
constexpr std::string_view kStrategies[] = {"lines", "lines_strict", "text", "explicit"};

template <std::size_t N>
bool is_one_of(std::string_view key, const std::string_view (&known)[N]) {
  for (std::string_view k : known)
    if (key == k) return true;
  return false;
}

// ", did you mean 'close'?" for the candidate difflib finds closest to
// `word`, or empty; a failure of difflib itself only loses the hint.
std::string close_hint(std::string_view word, const std::vector<std::string>& candidates) {
  Ref difflib = Ref::steal(PyImport_ImportModule("difflib"));
  Ref list = Ref::steal(PyList_New(0));
  Ref text = Ref::steal(PyUnicode_FromStringAndSize(word.data(), static_cast<Py_ssize_t>(word.size())));
  bool ok = difflib && list && text;
  for (std::size_t i = 0; ok && i < candidates.size(); ++i) {
    Ref c =
        Ref::steal(PyUnicode_FromStringAndSize(candidates[i].data(), static_cast<Py_ssize_t>(candidates[i].size())));
    ok = c && PyList_Append(list.get(), c.get()) == 0;
  }
  Ref found = ok ? Ref::steal(PyObject_CallMethod(difflib.get(), "get_close_matches", "OOi", text.get(), list.get(), 1))
                 : Ref();
  std::string out;
  if (found && PyList_Check(found.get()) && PyList_GET_SIZE(found.get()) == 1) {
    std::string best;
    if (extract_str(PyList_GET_ITEM(found.get(), 0), nullptr, best)) out = "; did you mean '" + best + "'?";
  }
  PyErr_Clear();
  return out;
}

// The keys a settings dictionary knows, as typed at its top level.
std::vector<std::string> top_level_keys() {
  std::vector<std::string> keys(std::begin(kSettingsKeys), std::end(kSettingsKeys));
  keys.emplace_back("text_settings");
  for (std::string_view k : kTextKeys) keys.push_back("text_" + std::string(k));
  return keys;
}

// RuntimeWarning "{where}: unknown key '{key}' is ignored" with the close
// known key when there is one. False when the warning was raised as an
// exception (a warnings filter set to "error").
bool warn_unknown_key(const char* where, std::string_view key, const std::vector<std::string>& known) {
  const std::string hint = close_hint(key, known);
  const std::string k(key);
  return PyErr_WarnFormat(PyExc_RuntimeWarning, 1, "%s: unknown key '%s' is ignored%s", where, k.c_str(),
                          hint.c_str()) == 0;
}

// RuntimeWarning for a strategy the finder does not know, or for
// "explicit", given no explicit lines of its own direction: the search then
// has no edges that way. False when the warning was raised as an exception.
bool warn_unknown_strategy(const char* key, const char* lines_key, const std::string& strategy, bool has_explicit) {
  if (has_explicit) return true;
  if (strategy == "explicit") {
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "table_settings['%s']: strategy 'explicit' finds no edges without "
                            "table_settings['%s']",
                            key, lines_key) == 0;
  }
  if (is_one_of(strategy, kStrategies)) return true;
  const std::string hint =
      close_hint(strategy, std::vector<std::string>(std::begin(kStrategies), std::end(kStrategies)));
  return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                          "table_settings['%s']: unknown strategy '%s' finds no edges (known: 'lines', "
                          "'lines_strict', 'text', 'explicit')%s",
                          key, strategy.c_str(), hint.c_str()) == 0;
}

// The kind of value a settings key takes, in Python's words; `key` without
// its "text_" prefix. Null for the explicit lines, whose errors say what
// was wrong inside the sequence.
const char* setting_kind(std::string_view key) {
  static constexpr std::string_view kText[] = {
      "vertical_strategy", "horizontal_strategy", "split_at_punctuation", "line_dir",
      "char_dir",          "line_dir_rotated",    "char_dir_rotated"};
  static constexpr std::string_view kFlags[] = {"keep_blank_chars", "use_text_flow",    "vertical_ttb",
                                                "horizontal_ltr",   "expand_ligatures", "layout"};
  for (std::string_view k : kText)
    if (key == k) return "str";
  for (std::string_view k : kFlags)
    if (key == k) return "bool";
  if (key == "min_words_vertical" || key == "min_words_horizontal") return "int";
  if (key == "explicit_vertical_lines" || key == "explicit_horizontal_lines") return nullptr;
  return "float";
}

// Names the settings entry in the pending conversion error of `value`: a
// wrong kind becomes TypeError "{where}['{key}']: expected {kind}, got
// {type}" (a TypeError from inside the explicit lines keeps its text behind
// the same prefix), a count out of range ValueError "{where}['{key}']:
// expected an int from 0 to 2**64 - 1, got {value}", a NaN number
// ValueError "{where}['{key}']: expected a number, got nan". Other errors
// (the documented ValueErrors, whatever Python code raised) pass
// unchanged. `kind_key` is `key` without its "text_" prefix. Always false.
bool setting_error(const char* where, std::string_view key, std::string_view kind_key, PyObject* value) {
  const bool type_error = PyErr_ExceptionMatches(PyExc_TypeError) != 0;
  const char* kind = setting_kind(kind_key);
  const bool count = kind && std::string_view(kind) == "int";
  if (kind && std::string_view(kind) == "float" && PyErr_ExceptionMatches(PyExc_ValueError)) {
    // to_setting_number's own error gets the entry's name; any other (one
    // a value's __float__ raised) passes as it is.
    PyObject *type = nullptr, *exc = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &exc, &tb);
    PyErr_NormalizeException(&type, &exc, &tb);
    Ref t = Ref::steal(type), e = Ref::steal(exc), b = Ref::steal(tb);
    Ref shown = e ? Ref::steal(PyObject_Str(e.get())) : Ref();
    const bool nan = t.get() == PyExc_ValueError && shown && PyUnicode_Check(shown.get()) &&
                     PyUnicode_CompareWithASCIIString(shown.get(), kNanRefused) == 0;
    if (!nan) {
      PyErr_Clear();
      PyErr_Restore(t.release(), e.release(), b.release());
      return false;
    }
    PyErr_Format(PyExc_ValueError, "%s['%s']: %s", where, std::string(key).c_str(), kNanRefused);
    return false;
  }
  if (!type_error && !(count && PyErr_ExceptionMatches(PyExc_OverflowError))) return false;
  const std::string prefix = std::string(where) + "['" + std::string(key) + "']: ";
  if (type_error && !kind) {
    const std::string text = take_error_text();
    PyErr_Format(PyExc_TypeError, "%s%s", prefix.c_str(), text.c_str());
    return false;
  }
  PyErr_Clear();
  if (type_error) {
    PyErr_Format(PyExc_TypeError, "%sexpected %s, got %s", prefix.c_str(), kind, Py_TYPE(value)->tp_name);
    return false;
  }
  Ref shown = Ref::steal(PyObject_Repr(value));
  if (!shown) return false;
  PyErr_Format(PyExc_ValueError, "%sexpected an int from 0 to 2**64 - 1, got %U", prefix.c_str(), shown.get());
  return false;
}

// Puts `prefix` in front of a pending TypeError, which then reads "{prefix}:
// expected {kind}, got {type}" for a number or flag of the wrong kind
// (`kind` given) or keeps its text otherwise. Always false.
bool entry_type_error(const std::string& prefix, const char* kind, PyObject* value) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
  const std::string text = take_error_text();
  if (kind) {
    PyErr_Format(PyExc_TypeError, "%s: expected %s, got %s", prefix.c_str(), kind, Py_TYPE(value)->tp_name);
  } else {
    PyErr_Format(PyExc_TypeError, "%s: %s", prefix.c_str(), text.c_str());
  }
  return false;
}

// A settings dictionary key that is not a str. Always false.
bool key_type_error(const char* where, PyObject* key) {
  PyErr_Clear();
  PyErr_Format(PyExc_TypeError, "%s keys must be str, got %s", where, Py_TYPE(key)->tp_name);
  return false;
}

// The one text setting `key` takes `value`; unknown keys are ignored.
// "tolerance" is not stored here: the caller holds it back.
bool apply_text_key(TextSettings& ts, std::string_view key, PyObject* value) {
  double d = 0;
  bool b = false;
  auto number = [&](double& field) {
    if (!to_setting_number(value, d)) return false;
    field = d;
    return true;
  };
  auto optional_number = [&](std::optional<double>& field) {
    if (!to_setting_number(value, d)) return false;
    field = d;
    return true;
  };
  auto flag = [&](bool& field) {
    if (!extract_bool(value, nullptr, b)) return false;
    field = b;
    return true;
  };
  auto direction = [&](auto& field) {
    std::optional<TextDir> dir = parse_text_dir(value);
    if (!dir) return false;
    field = *dir;
    return true;
  };
  if (key == "x_tolerance") return number(ts.x_tolerance);
  if (key == "y_tolerance") return number(ts.y_tolerance);
  if (key == "x_tolerance_ratio") return optional_number(ts.x_tolerance_ratio);
  if (key == "y_tolerance_ratio") return optional_number(ts.y_tolerance_ratio);
  if (key == "keep_blank_chars") return flag(ts.keep_blank_chars);
  if (key == "use_text_flow") return flag(ts.use_text_flow);
  if (key == "vertical_ttb") return flag(ts.vertical_ttb);
  if (key == "horizontal_ltr") return flag(ts.horizontal_ltr);
  if (key == "expand_ligatures") return flag(ts.expand_ligatures);
  if (key == "layout") return flag(ts.layout);
  if (key == "line_dir") return direction(ts.line_dir);
  if (key == "char_dir") return direction(ts.char_dir);
  if (key == "line_dir_rotated") return direction(ts.line_dir_rotated);
  if (key == "char_dir_rotated") return direction(ts.char_dir_rotated);
  if (key == "split_at_punctuation") return extract_str(value, nullptr, ts.split_at_punctuation);
  return true;
}

// Applies (key, value) pairs as one text dictionary: each known key at its
// place, then "tolerance" (converted at its place) to the axes whose own
// key the pairs do not hold.
struct TextWalk {
  explicit TextWalk(TextSettings& settings) : ts(settings) {}

  TextSettings& ts;
  std::optional<double> tolerance;
  bool has_x = false;
  bool has_y = false;

  bool apply(std::string_view key, PyObject* value) {
    if (key == "tolerance") {
      double d = 0;
      if (!to_setting_number(value, d)) return false;
      tolerance = d;
      return true;
    }
    has_x |= key == "x_tolerance";
    has_y |= key == "y_tolerance";
    return apply_text_key(ts, key, value);
  }

  void finish() {
    if (!tolerance) return;
    if (!has_x) ts.x_tolerance = *tolerance;
    if (!has_y) ts.y_tolerance = *tolerance;
  }
};

// The field a settings key sets; both axes for the shorthands.
bool apply_settings_key(TableSettings& s, std::string_view key, PyObject* value) {
  double d = 0;
  auto number = [&](double& field) {
    if (!to_setting_number(value, d)) return false;
    field = d;
    return true;
  };
  auto pair = [&](double& x, double& y) {
    if (!to_setting_number(value, d)) return false;
    x = y = d;
    return true;
  };
  auto lines = [&](std::vector<ExplicitLine>& field) {
    auto parsed = parse_explicit_lines(value);
    if (!parsed) return false;
    field = std::move(*parsed);
    return true;
  };
  if (key == "vertical_strategy") return extract_str(value, nullptr, s.vertical_strategy);
  if (key == "horizontal_strategy") return extract_str(value, nullptr, s.horizontal_strategy);
  if (key == "snap_tolerance") return pair(s.snap_x_tolerance, s.snap_y_tolerance);
  if (key == "snap_x_tolerance") return number(s.snap_x_tolerance);
  if (key == "snap_y_tolerance") return number(s.snap_y_tolerance);
  if (key == "join_tolerance") return pair(s.join_x_tolerance, s.join_y_tolerance);
  if (key == "join_x_tolerance") return number(s.join_x_tolerance);
  if (key == "join_y_tolerance") return number(s.join_y_tolerance);
  if (key == "edge_min_length") return number(s.edge_min_length);
  if (key == "edge_min_length_prefilter") return number(s.edge_min_length_prefilter);
  if (key == "min_words_vertical") return to_count(value, s.min_words_vertical);
  if (key == "min_words_horizontal") return to_count(value, s.min_words_horizontal);
  if (key == "intersection_tolerance") return pair(s.intersection_x_tolerance, s.intersection_y_tolerance);
  if (key == "intersection_x_tolerance") return number(s.intersection_x_tolerance);
  if (key == "intersection_y_tolerance") return number(s.intersection_y_tolerance);
  if (key == "explicit_vertical_lines") return lines(s.explicit_vertical_lines);
  if (key == "explicit_horizontal_lines") return lines(s.explicit_horizontal_lines);
  return true;  // the caller warned of an unknown key (probe_policy among them)
}

// A "pts" value: a sequence (not a str) of 2-tuples of numbers.
std::optional<std::vector<std::pair<double, double>>> curve_points(PyObject* value) {
  const int seq = PyUnicode_Check(value) ? 0 : is_sequence(value);
  if (seq < 0) return std::nullopt;
  if (seq == 0) {
    PyErr_Format(PyExc_TypeError, "\"pts\": expected sequence, got %s", Py_TYPE(value)->tp_name);
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Size(value);
  if (n < 0) return std::nullopt;
  std::vector<std::pair<double, double>> points;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(value, i));
    if (!item) return std::nullopt;
    if (!PyTuple_Check(item.get())) {
      PyErr_Format(PyExc_TypeError, "\"pts\": expected tuple, got %s", Py_TYPE(item.get())->tp_name);
      return std::nullopt;
    }
    if (PyTuple_GET_SIZE(item.get()) != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd",
                   PyTuple_GET_SIZE(item.get()));
      return std::nullopt;
    }
    double x = 0, y = 0;
    if (!to_number(PyTuple_GET_ITEM(item.get(), 0), x) || !to_number(PyTuple_GET_ITEM(item.get(), 1), y))
      return std::nullopt;
    points.emplace_back(x, y);
  }
  return points;
}

// One explicit-line dictionary; false with an exception, true with `out`
// empty when the item is skipped.
bool explicit_line_from_dict(PyObject* dict, std::optional<ExplicitLine>& out) {
  Ref pts = dict_get(dict, "pts");
  if (!pts && PyErr_Occurred()) return false;
  if (pts) {
    auto points = curve_points(pts.get());
    if (!points) return false;
    out = ExplicitLine(std::move(*points));
    return true;
  }
  std::optional<double> x0, x1, top, bottom;
  Ref type = dict_get(dict, "object_type");
  if (!type && PyErr_Occurred()) return false;
  if (!lenient_number(dict, "x0", x0) || !lenient_number(dict, "x1", x1) || !lenient_number(dict, "top", top) ||
      !lenient_number(dict, "bottom", bottom))
    return false;
  if (!x0 || !x1 || !top || !bottom) return true;
  if (type && PyUnicode_Check(type.get()) && PyUnicode_CompareWithASCIIString(type.get(), "rect") == 0) {
    out = ExplicitLine(table::BBox{*x0, *top, *x1, *bottom});
    return true;
  }
  std::optional<double> width, height;
  if (!lenient_number(dict, "width", width) || !lenient_number(dict, "height", height)) return false;
  table::EdgeObj edge;
  edge.object_type = table::edge_type::kExplicitEdge;
  edge.x0 = *x0;
  edge.x1 = *x1;
  edge.top = *top;
  edge.bottom = *bottom;
  edge.width = width.value_or(*x1 - *x0);
  edge.height = height.value_or(*bottom - *top);
  Ref orientation = dict_get(dict, "orientation");
  if (!orientation && PyErr_Occurred()) return false;
  if (orientation && PyUnicode_Check(orientation.get()) &&
      PyUnicode_CompareWithASCIIString(orientation.get(), "v") == 0) {
    edge.orientation = Orientation::Vertical;
  } else if (orientation && PyUnicode_Check(orientation.get()) &&
             PyUnicode_CompareWithASCIIString(orientation.get(), "h") == 0) {
    edge.orientation = Orientation::Horizontal;
  } else if (std::fabs(*x0 - *x1) < 1e-9) {
    edge.orientation = Orientation::Vertical;
  } else if (std::fabs(*top - *bottom) < 1e-9) {
    edge.orientation = Orientation::Horizontal;
  }
  out = ExplicitLine(edge);
  return true;
}

}  // namespace

// The value under `key` as a strong reference; empty (no exception) when
// missing, empty with the exception when the look-up raised.
Ref dict_get(PyObject* dict, const char* key) {
  Ref k = Ref::steal(PyUnicode_FromString(key));
  if (!k) return Ref();
  return Ref::borrow(PyDict_GetItemWithError(dict, k.get()));
}

// The number under `key`, or none when it is missing or does not convert
// (the conversion's exception is discarded). False only when the look-up
// itself raised.
bool lenient_number(PyObject* dict, const char* key, std::optional<double>& out) {
  out.reset();
  Ref v = dict_get(dict, key);
  if (!v) return !PyErr_Occurred();
  const double d = PyFloat_AsDouble(v.get());
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return true;
  }
  out = d;
  return true;
}

std::optional<TextDir> parse_text_dir(PyObject* value) {
  std::string text;
  if (!extract_str(value, nullptr, text)) return std::nullopt;
  if (text == "ttb") return TextDir::Ttb;
  if (text == "btt") return TextDir::Btt;
  if (text == "ltr") return TextDir::Ltr;
  if (text == "rtl") return TextDir::Rtl;
  PyErr_Format(PyExc_ValueError, "Invalid text direction: %s", text.c_str());
  return std::nullopt;
}

bool apply_text_settings_from_dict(TextSettings& ts, PyObject* dict) {
  Ref items = dict_items(dict);
  if (!items) return false;
  TextWalk walk(ts);
  std::string key;
  constexpr const char* kWhere = "table_settings['text_settings']";
  for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
    auto [k, v] = item_at(items.get(), i);
    if (!key_text(k, key)) return key_type_error(kWhere, k);
    if (!is_one_of(key, kTextKeys) &&
        !warn_unknown_key(kWhere, key, std::vector<std::string>(std::begin(kTextKeys), std::end(kTextKeys))))
      return false;
    if (!walk.apply(key, v)) return setting_error(kWhere, key, key, v);
  }
  walk.finish();
  return true;
}

std::optional<TableSettings> parse_table_settings(PyObject* value) {
  TableSettings settings;
  if (!value || value == Py_None) return settings;
  if (!PyDict_Check(value)) {
    PyErr_SetString(PyExc_ValueError, "table_settings must be a dict when provided");
    return std::nullopt;
  }
  Ref items = dict_items(value);
  if (!items) return std::nullopt;
  TextSettings text = settings.text_settings;
  std::string key;
  for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.get()); i < n; ++i) {
    auto [k, v] = item_at(items.get(), i);
    if (!key_text(k, key)) {
      key_type_error("table_settings", k);
      return std::nullopt;
    }
    if (key == "text_settings") {
      if (v == Py_None) continue;
      if (!PyDict_Check(v)) {
        PyErr_SetString(PyExc_ValueError, "text_settings must be a dict when provided");
        return std::nullopt;
      }
      if (!apply_text_settings_from_dict(text, v)) return std::nullopt;
    } else if (key == "text_layout") {
      if (v == Py_None) continue;
      if (!extract_bool(v, nullptr, text.layout)) {
        setting_error("table_settings", key, "layout", v);
        return std::nullopt;
      }
    } else if (key.size() >= 5 && key.starts_with("text_")) {
      // A dictionary of its own: "text_tolerance" sets both axes here.
      TextWalk walk(text);
      const std::string_view text_key = std::string_view(key).substr(5);
      if (!is_one_of(text_key, kTextKeys) && !warn_unknown_key("table_settings", key, top_level_keys()))
        return std::nullopt;
      if (!walk.apply(text_key, v)) {
        setting_error("table_settings", key, text_key, v);
        return std::nullopt;
      }
      walk.finish();
    } else if (!is_one_of(key, kSettingsKeys)) {
      if (!warn_unknown_key("table_settings", key, top_level_keys())) return std::nullopt;
    } else if (!apply_settings_key(settings, key, v)) {
      setting_error("table_settings", key, key, v);
      return std::nullopt;
    }
  }
  if (!warn_unknown_strategy("vertical_strategy", "explicit_vertical_lines", settings.vertical_strategy,
                             !settings.explicit_vertical_lines.empty()) ||
      !warn_unknown_strategy("horizontal_strategy", "explicit_horizontal_lines", settings.horizontal_strategy,
                             !settings.explicit_horizontal_lines.empty()))
    return std::nullopt;
  settings.text_settings = std::move(text);
  return settings;
}

std::optional<std::vector<ExplicitLine>> parse_explicit_lines(PyObject* value) {
  std::vector<ExplicitLine> lines;
  if (!value || value == Py_None) return lines;
  const int seq = is_sequence(value);
  if (seq < 0) return std::nullopt;
  if (seq == 0) {
    PyErr_SetString(PyExc_ValueError, "explicit lines must be a list/tuple");
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Size(value);
  if (n < 0) return std::nullopt;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(value, i));
    if (!item) return std::nullopt;
    if (PyDict_Check(item.get())) {
      std::optional<ExplicitLine> line;
      if (!explicit_line_from_dict(item.get(), line)) return std::nullopt;
      if (line) lines.push_back(std::move(*line));
      continue;
    }
    const double d = PyFloat_AsDouble(item.get());
    if (d == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();  // neither a number nor a dictionary: skipped
      continue;
    }
    lines.emplace_back(d);
  }
  return lines;
}

std::optional<std::array<double, 4>> parse_bbox(PyObject* value, const char* name) {
  auto refuse = [&]() -> std::optional<std::array<double, 4>> {
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "%s must be a 4-tuple/list of floats", name);
    return std::nullopt;
  };
  if (PyUnicode_Check(value)) return refuse();
  // The length first: a lazy sequence of 10**12 items converts none of them.
  const std::optional<Py_ssize_t> n = lenient_sequence_length(value);
  if (!n || *n != 4) return refuse();
  std::array<double, 4> box{};
  for (Py_ssize_t i = 0; i < 4; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(value, i));
    if (!item) return refuse();
    const double d = PyFloat_AsDouble(item.get());
    if (d == -1.0 && PyErr_Occurred()) return refuse();
    box[static_cast<std::size_t>(i)] = d;
  }
  return box;
}

std::optional<PageGeometry> parse_page_geometry(PyObject* item) {
  PageGeometry g;
  if (PyDict_Check(item)) {
    Ref page_bbox = dict_get(item, "page_bbox");
    if (!page_bbox) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "geometry missing page_bbox");
      return std::nullopt;
    }
    Ref mediabox = dict_get(item, "mediabox");
    if (!mediabox) {
      if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "geometry missing mediabox");
      return std::nullopt;
    }
    Ref doctop = dict_get(item, "initial_doctop");
    if (!doctop && PyErr_Occurred()) return std::nullopt;
    if (doctop && !to_number(doctop.get(), g.initial_doctop)) {
      entry_type_error("['initial_doctop']", "float", doctop.get());
      return std::nullopt;
    }
    Ref crop = dict_get(item, "force_crop");
    if (!crop && PyErr_Occurred()) return std::nullopt;
    if (crop && !extract_bool(crop.get(), nullptr, g.force_crop)) {
      entry_type_error("['force_crop']", "bool", crop.get());
      return std::nullopt;
    }
    auto pb = parse_bbox(page_bbox.get(), "page_bbox");
    if (!pb) return std::nullopt;
    auto mb = parse_bbox(mediabox.get(), "mediabox");
    if (!mb) return std::nullopt;
    g.page_bbox = *pb;
    g.mediabox = *mb;
    return g;
  }
  const int seq = is_sequence(item);
  if (seq < 0) return std::nullopt;
  if (seq == 0) {
    PyErr_SetString(PyExc_ValueError, "geometry must be a dict or 4-item sequence");
    return std::nullopt;
  }
  const std::optional<Py_ssize_t> n = lenient_sequence_length(item);
  if (!n || *n != 4) {
    PyErr_SetString(PyExc_ValueError, "geometry must be a 4-item sequence");
    return std::nullopt;
  }
  Ref parts[4];
  for (Py_ssize_t i = 0; i < 4; ++i) {
    parts[i] = Ref::steal(PySequence_GetItem(item, i));
    if (!parts[i]) return std::nullopt;
  }
  // The number and the flag convert before the boxes.
  if (!to_number(parts[2].get(), g.initial_doctop)) {
    entry_type_error("[2]", "float", parts[2].get());
    return std::nullopt;
  }
  if (!extract_bool(parts[3].get(), nullptr, g.force_crop)) {
    entry_type_error("[3]", "bool", parts[3].get());
    return std::nullopt;
  }
  auto pb = parse_bbox(parts[0].get(), "page_bbox");
  if (!pb) return std::nullopt;
  auto mb = parse_bbox(parts[1].get(), "mediabox");
  if (!mb) return std::nullopt;
  g.page_bbox = *pb;
  g.mediabox = *mb;
  return g;
}

std::optional<std::vector<PageGeometry>> parse_page_geometries(PyObject* value) {
  const int seq = value ? is_sequence(value) : 0;
  if (seq < 0) return std::nullopt;
  if (seq == 0) {
    PyErr_SetString(PyExc_ValueError, "geometries must be a list/tuple");
    return std::nullopt;
  }
  const Py_ssize_t n = PySequence_Size(value);
  if (n < 0) return std::nullopt;
  std::vector<PageGeometry> out;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Ref item = Ref::steal(PySequence_GetItem(value, i));
    if (!item) return std::nullopt;
    auto g = parse_page_geometry(item.get());
    if (!g) {
      // "geometries[3]['force_crop']: expected bool, got int"
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        const std::string text = take_error_text();
        const char* sep = text.starts_with('[') ? "" : ": ";
        PyErr_Format(PyExc_TypeError, "geometries[%zd]%s%s", i, sep, text.c_str());
      }
      return std::nullopt;
    }
    out.push_back(*g);
  }
  return out;
}

}  // namespace marlven::py
