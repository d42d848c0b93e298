// The table functions' settings, explicit lines, geometries and boxes from
// their Python forms, against an embedded interpreter: what each key sets,
// every refusal with its exception, and hostile values (conversions that
// change the container being read, lengths that lie or raise, a box of
// 10**12 items) that must raise or be skipped, never crash.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <variant>

#include "binding.hpp"
#include "table_params.hpp"

namespace marlven::py {
namespace {

using table::BBox;
using table::EdgeObj;
using table::ExplicitLine;
using table::Orientation;
using table::TableSettings;
using table::TextDir;

// Helper classes the cases build their hostile values from.
constexpr const char* kPrelude = R"(
import collections.abc
class Mutating:
    # Empties the container it is told of when converted.
    def __init__(self, target, value=1.0): self.target, self.value = target, value
    def __float__(self):
        self.target.clear()
        return self.value
    def __index__(self):
        self.target.clear()
        return int(self.value)
class LyingSeq(collections.abc.Sequence):
    # Claims `n` items and holds `items`; reading further raises IndexError.
    def __init__(self, n, items): self.n, self.items = n, items
    def __len__(self): return self.n
    def __getitem__(self, i): return self.items[i]
class BadLen(collections.abc.Sequence):
    def __len__(self): raise RuntimeError('no length')
    def __getitem__(self, i): raise RuntimeError('no item')
class BadItem(collections.abc.Sequence):
    def __len__(self): return 4
    def __getitem__(self, i): raise RuntimeError('no item')
)";

// The dictionary with the kPrelude classes is built at the first call and shared by the later
// ones, so names such as Mutating resolve in every expression. The static initialiser calls into
// Python, so the first call has to come after Py_InitializeEx in main.
Ref globals() {
  static Ref g = [] {
    Ref d = Ref::steal(PyDict_New());
    // PyEval_GetBuiltins lends its reference and PyDict_SetItemString takes one of its own, so
    // there is nothing to release here. The expressions find range, float and the exception types
    // through this entry.
    PyDict_SetItemString(d.get(), "__builtins__", PyEval_GetBuiltins());
    // The same dictionary serves as globals and locals: class statements store their names in the
    // locals, while later expressions look them up as globals.
    Ref r = Ref::steal(PyRun_String(kPrelude, Py_file_input, d.get(), d.get()));
    // The streamed text is evaluated only when the expectation fails, so a successful run does not
    // touch the error state.
    EXPECT_TRUE(r) << take_error_text();
    return d;
  }();
  return g;
}

// The value of a Python expression.
Ref eval(const std::string& expr) {
  Ref g = globals();
  // Py_eval_input accepts a single expression and no statements. Cases that must fill a container
  // with a value referring to it therefore use a lambda that returns a tuple and pick element [1],
  // as in (lambda d: (d.update(...), d)[1])({}).
  Ref r = Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, g.get(), g.get()));
  EXPECT_TRUE(r) << expr << ": " << take_error_text();
  return r;
}

// "TypeName: text" of the pending exception, cleared; empty when none.
std::string take_error() {
  // PyErr_Occurred returns a borrowed type and leaves the exception pending, so its name has to be
  // copied before take_error_text clears the error.
  PyObject* type = PyErr_Occurred();
  if (!type) return {};
  // For a built-in exception tp_name is the bare name without a module, which is why the expected
  // texts begin with plain "ValueError: " or "TypeError: ".
  std::string name = reinterpret_cast<PyTypeObject*>(type)->tp_name;
  return name + ": " + take_error_text();
}

// The Python value is kept as source text because gtest builds the cases before main has started
// the interpreter; the test body evaluates it. `check` receives the parsed settings once the parse
// has succeeded.
struct SettingsCase {
  const char* expr;
  std::function<void(const TableSettings&)> check;
};

class ParseSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ParseSettings, KeysApplyInDictionaryOrder) {
  Ref value = eval(GetParam().expr);
  auto parsed = parse_table_settings(value.get());
  // ASSERT leaves the test here on a failed parse, so *parsed is not read without a value, and the
  // pending Python exception goes into the message.
  ASSERT_TRUE(parsed) << take_error();
  GetParam().check(*parsed);
}

// Compares a sample of the fields, mostly with literal numbers, so that a changed default in
// TableSettings shows up here instead of being compared with itself.
void is_default(const TableSettings& s) {
  const TableSettings d;
  EXPECT_EQ(s.vertical_strategy, d.vertical_strategy);
  EXPECT_EQ(s.snap_x_tolerance, 3.0);
  EXPECT_EQ(s.min_words_vertical, 3u);
  EXPECT_EQ(s.min_words_horizontal, 1u);
  EXPECT_EQ(s.edge_min_length_prefilter, 1.0);
  // One of the cases using this check passes 'probe_policy': 'never' and still expects Auto: the
  // key is ignored like an unknown one, without an error.
  EXPECT_EQ(s.probe_policy, table::TableProbePolicy::Auto);
  EXPECT_EQ(s.text_settings.x_tolerance, 3.0);
  EXPECT_EQ(s.text_settings.line_dir, TextDir::Ttb);
  EXPECT_FALSE(s.text_settings.layout);
  EXPECT_FALSE(s.text_settings.x_tolerance_ratio);
  EXPECT_TRUE(s.explicit_vertical_lines.empty());
}

// Unknown names, among them 'text_unknown' and the bare prefix 'text_', are passed over, and None
// for 'text_layout' or 'text_settings' leaves the defaults. None is not accepted everywhere: for
// 'text_x_tolerance_ratio' it is a TypeError, as SettingsErrors shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSettings,
    ::testing::Values(
        SettingsCase{"None", is_default}, SettingsCase{"{}", is_default},
        SettingsCase{"{'text_unknown': 1, 'probe_policy': 'never', 'text_layout': None, 'text_settings': None, "
                     "'text_': 5}",
                     is_default},
        SettingsCase{"{'snap_tolerance': 1, 'snap_x_tolerance': 2}",
                     [](const TableSettings& s) {
                       // snap_tolerance first sets both axes to 1, then snap_x_tolerance replaces
                       // x with 2, which leaves y at 1.
                       EXPECT_EQ(s.snap_x_tolerance, 2.0);
                       EXPECT_EQ(s.snap_y_tolerance, 1.0);
                     }},
        SettingsCase{"{'snap_x_tolerance': 2, 'snap_tolerance': 1}",
                     [](const TableSettings& s) {
                       // The same keys in the other order: x becomes 2 first, then the shared key
                       // overwrites both axes with 1. The more specific key has no priority; the
                       // later one wins.
                       EXPECT_EQ(s.snap_x_tolerance, 1.0);
                       EXPECT_EQ(s.snap_y_tolerance, 1.0);
                     }},
        SettingsCase{"{'join_tolerance': 1, 'join_y_tolerance': 2, 'intersection_y_tolerance': 4, "
                     "'intersection_tolerance': 5}",
                     [](const TableSettings& s) {
                       // Both orders in one dictionary: join gives 1 and 1, then y becomes 2;
                       // intersection sets y to 4, then the shared 5 replaces it on both axes.
                       EXPECT_EQ(s.join_x_tolerance, 1.0);
                       EXPECT_EQ(s.join_y_tolerance, 2.0);
                       EXPECT_EQ(s.intersection_x_tolerance, 5.0);
                       EXPECT_EQ(s.intersection_y_tolerance, 5.0);
                     }},
        SettingsCase{"{'text_x_tolerance': 1, 'text_tolerance': 5}",
                     [](const TableSettings& s) {
                       // The flat 'text_tolerance' follows the walk like the snap keys, so the
                       // earlier x of 1 is lost to 5.
                       EXPECT_EQ(s.text_settings.x_tolerance, 5.0);
                       EXPECT_EQ(s.text_settings.y_tolerance, 5.0);
                     }},
        SettingsCase{"{'text_tolerance': 5, 'text_x_tolerance': 1}",
                     [](const TableSettings& s) {
                       EXPECT_EQ(s.text_settings.x_tolerance, 1.0);
                       EXPECT_EQ(s.text_settings.y_tolerance, 5.0);
                     }},
        // "tolerance" is held back to the end of its own dictionary.
        SettingsCase{"{'text_settings': {'x_tolerance': 1, 'tolerance': 5}}",
                     [](const TableSettings& s) {
                       // 'tolerance' comes last here and yet x stays 1: inside 'text_settings' it
                       // fills just the axis that has no key of its own. Applied in dictionary
                       // order it would give 5 and 5, as the flat keys do.
                       EXPECT_EQ(s.text_settings.x_tolerance, 1.0);
                       EXPECT_EQ(s.text_settings.y_tolerance, 5.0);
                     }},
        SettingsCase{"{'text_settings': {'tolerance': 5, 'y_tolerance': 2}, 'text_x_tolerance_ratio': 0.5}",
                     [](const TableSettings& s) {
                       // The nested 'tolerance' gives x its 5 while y keeps its own 2. The flat
                       // ratio key then adds to the same text settings without resetting them, and
                       // setting the x ratio leaves the y ratio unset.
                       EXPECT_EQ(s.text_settings.x_tolerance, 5.0);
                       EXPECT_EQ(s.text_settings.y_tolerance, 2.0);
                       EXPECT_EQ(s.text_settings.x_tolerance_ratio, 0.5);
                       EXPECT_FALSE(s.text_settings.y_tolerance_ratio);
                     }},
        SettingsCase{"{'text_line_dir': 'btt', 'text_char_dir_rotated': 'rtl', 'text_layout': True, "
                     "'text_keep_blank_chars': True, 'text_split_at_punctuation': '!?'}",
                     [](const TableSettings& s) {
                       EXPECT_EQ(s.text_settings.line_dir, TextDir::Btt);
                       EXPECT_EQ(s.text_settings.char_dir_rotated, TextDir::Rtl);
                       // Setting char_dir_rotated does not fill in line_dir_rotated, which stays
                       // an unset optional.
                       EXPECT_FALSE(s.text_settings.line_dir_rotated);
                       EXPECT_TRUE(s.text_settings.layout);
                       EXPECT_TRUE(s.text_settings.keep_blank_chars);
                       EXPECT_EQ(s.text_settings.split_at_punctuation, "!?");
                     }},
        SettingsCase{"{'vertical_strategy': 'anything', 'horizontal_strategy': 'text', 'min_words_vertical': 7, "
                     "'edge_min_length': float('-inf'), 'snap_tolerance': float('inf'), 'join_tolerance': 1e308}",
                     [](const TableSettings& s) {
                       // The parse checks that a strategy is a str, not that it names a known one,
                       // so 'anything' is stored as given.
                       EXPECT_EQ(s.vertical_strategy, "anything");
                       EXPECT_EQ(s.horizontal_strategy, "text");
                       EXPECT_EQ(s.min_words_vertical, 7u);
                       // isinf is true for both infinities, so the sign is tested as well.
                       // Infinite and negative lengths pass the parse without a range check.
                       EXPECT_TRUE(std::isinf(s.edge_min_length) && s.edge_min_length < 0);
                       EXPECT_TRUE(std::isinf(s.snap_y_tolerance));
                       EXPECT_EQ(s.join_x_tolerance, 1e308);
                     }},
        // A value whose conversion empties the dictionary being read: the
        // walk goes on over its snapshot.
        SettingsCase{"(lambda d: (d.update(snap_tolerance=Mutating(d, 7.0), min_words_horizontal=Mutating(d, 4), "
                     "edge_min_length=2), d)[1])({})",
                     [](const TableSettings& s) {
                       // Converting snap_tolerance calls d.clear(), so the live dictionary loses
                       // the two keys still to come. The expected 4 and 2.0 can only come from a
                       // copy of the entries taken before the walk, and that copy has to own
                       // references to keep the values alive.
                       EXPECT_EQ(s.snap_x_tolerance, 7.0);
                       // An object with __index__ is accepted where an int is expected, although
                       // the float 2.0 is refused in SettingsErrors.
                       EXPECT_EQ(s.min_words_horizontal, 4u);
                       EXPECT_EQ(s.edge_min_length, 2.0);
                     }},
        SettingsCase{"{'explicit_vertical_lines': [1, 2], 'explicit_vertical_lines': None, "
                     "'explicit_horizontal_lines': (5,)}",
                     [](const TableSettings& s) {
                       // A repeated key in a Python literal keeps its last value, so the parse
                       // sees None and not [1, 2]; None means no lines.
                       EXPECT_TRUE(s.explicit_vertical_lines.empty());
                       ASSERT_EQ(s.explicit_horizontal_lines.size(), 1u);
                       EXPECT_EQ(std::get<double>(s.explicit_horizontal_lines[0]), 5.0);
                     }}));

// Shared by the settings and the geometry error suites. The text is compared whole, so the key
// path and the wording of a message are part of what is tested.
struct ErrorCase {
  const char* expr;
  const char* error;  // "TypeName: text"
};

class SettingsErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SettingsErrors, RaiseTheirExceptions) {
  Ref value = eval(GetParam().expr);
  EXPECT_FALSE(parse_table_settings(value.get()));
  // take_error also clears the exception. Left pending, it would disturb the next call into
  // Python, as the cases can run in one process.
  EXPECT_EQ(take_error(), GetParam().error);
}

// Messages carry the path to the bad key, through the nested dictionary too. 10**30 lies above
// 2**64 - 1, about 1.8 * 10**19, and is refused rather than wrapped. LyingSeq(10**12, [1, 2])
// hands out items 0 and 1 and raises at index 2, so the claimed length must not decide how much
// memory is reserved. In the last case the first item's conversion clears the list, and fetching
// index 1 raises.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsErrors,
    ::testing::Values(
        ErrorCase{"[]", "ValueError: table_settings must be a dict when provided"},
        ErrorCase{"{'text_settings': []}", "ValueError: text_settings must be a dict when provided"},
        ErrorCase{"{'text_line_dir': 'BTT'}", "ValueError: Invalid text direction: BTT"},
        ErrorCase{"{'text_settings': {'char_dir': 'up'}}", "ValueError: Invalid text direction: up"},
        ErrorCase{"{'text_line_dir': 1}", "TypeError: table_settings['text_line_dir']: expected str, got int"},
        ErrorCase{"{1: 2}", "TypeError: table_settings keys must be str, got int"},
        ErrorCase{"{'vertical_strategy': 5}", "TypeError: table_settings['vertical_strategy']: expected str, got int"},
        ErrorCase{"{'text_settings': {'keep_blank_chars': 'yes'}}",
                  "TypeError: table_settings['text_settings']['keep_blank_chars']: expected bool, got str"},
        ErrorCase{"{'text_settings': {1: 2}}", "TypeError: table_settings['text_settings'] keys must be str, got int"},
        ErrorCase{"{'min_words_vertical': 2.0}",
                  "TypeError: table_settings['min_words_vertical']: expected int, got float"},
        ErrorCase{"{'min_words_vertical': -1}",
                  "ValueError: table_settings['min_words_vertical']: expected an int from 0 to 2**64 - 1, got -1"},
        ErrorCase{"{'min_words_horizontal': 10**30}",
                  "ValueError: table_settings['min_words_horizontal']: expected an int from 0 to 2**64 - 1, got "
                  "1000000000000000000000000000000"},
        ErrorCase{"{'text_layout': 1}", "TypeError: table_settings['text_layout']: expected bool, got int"},
        ErrorCase{"{'text_x_tolerance_ratio': None}",
                  "TypeError: table_settings['text_x_tolerance_ratio']: expected float, got NoneType"},
        ErrorCase{"{'snap_tolerance': 'x'}", "TypeError: table_settings['snap_tolerance']: expected float, got str"},
        ErrorCase{"{'explicit_vertical_lines': 5}", "ValueError: explicit lines must be a list/tuple"},
        ErrorCase{"{'explicit_vertical_lines': [{'pts': [[0, 0], [1, 1]]}]}",
                  "TypeError: table_settings['explicit_vertical_lines']: \"pts\": expected tuple, got list"},
        ErrorCase{"{'explicit_vertical_lines': [{'pts': 'ab'}]}",
                  "TypeError: table_settings['explicit_vertical_lines']: \"pts\": expected sequence, got str"},
        ErrorCase{"{'explicit_vertical_lines': BadLen()}", "RuntimeError: no length"},
        // Past the claimed length's real items the fetch raises: the
        // parse ends with that exception, nothing is read beyond.
        ErrorCase{"{'explicit_vertical_lines': LyingSeq(10**12, [1, 2])}", "IndexError: list index out of range"},
        // An __index__ that empties the list being read: the next item's
        // fetch fails instead of reading freed memory.
        ErrorCase{"(lambda l: (l.extend([Mutating(l), 2, 3]), {'explicit_vertical_lines': l})[1])([])",
                  "IndexError: list index out of range"}));

TEST(ParseExplicitLines, EveryItemKind) {
  Ref value = eval(
      "[10, {'x0': 1, 'x1': 1, 'top': 0, 'bottom': 50}, {'x0': 0, 'x1': 9, 'top': 5, 'bottom': 5, "
      "'object_type': 'rect'}, {'pts': [(0, 0), (1, 1)]}, 'abc', {'x0': 1}, None, "
      "{'x0': 0, 'x1': 9, 'top': 5, 'bottom': 7, 'orientation': 'vertical'}, "
      "{'x0': 0, 'x1': 9, 'top': 5, 'bottom': 5, 'orientation': 'v', 'width': 'w', 'height': 4}, "
      "{'x0': 0, 'x1': 9, 'top': 5, 'bottom': 5, 'x1': 'not a number'}]");
  auto lines = parse_explicit_lines(value.get());
  ASSERT_TRUE(lines) << take_error();
  // Ten items go in and six come out, in their order. 'abc', the dict with x0 alone, None and the
  // last dict are skipped without an error; in that last one the repeated x1 keeps its later
  // value, which is not a number.
  ASSERT_EQ(lines->size(), 6u);
  EXPECT_EQ(std::get<double>((*lines)[0]), 10.0);
  // No orientation is given, so it follows from the extents: x1 - x0 = 0 makes the edge vertical,
  // and height becomes 50 - 0.
  const auto& v = std::get<EdgeObj>((*lines)[1]);
  EXPECT_EQ(v.object_type, "explicit_edge");
  EXPECT_EQ(v.orientation, Orientation::Vertical);
  EXPECT_EQ(v.width, 0.0);
  EXPECT_EQ(v.height, 50.0);
  // The object_type 'rect' turns the same four keys into a box instead of an edge. The order of
  // the fields is x0, top, x1, bottom.
  EXPECT_EQ(std::get<BBox>((*lines)[2]), (BBox{0, 5, 9, 5}));
  const auto& curve = std::get<std::vector<std::pair<double, double>>>((*lines)[3]);
  ASSERT_EQ(curve.size(), 2u);
  EXPECT_EQ(curve[1], (std::pair<double, double>{1, 1}));
  // Neither extent below 1e-9 and no "v"/"h": no orientation.
  EXPECT_FALSE(std::get<EdgeObj>((*lines)[4]).orientation);
  const auto& given = std::get<EdgeObj>((*lines)[5]);
  // The given 'v' wins over the shape: with 9 across and 0 down, the extents alone would not make
  // this edge vertical.
  EXPECT_EQ(given.orientation, Orientation::Vertical);
  EXPECT_EQ(given.width, 9.0);  // "w" does not convert: x1 - x0
  // The height in the dict is kept, though bottom - top is 0.
  EXPECT_EQ(given.height, 4.0);

  // A str is a Python sequence too, and passing one as the whole argument yields an empty list
  // rather than an error, whereas the number 5 as 'explicit_vertical_lines' raises.
  Ref text = eval("'abc'");
  auto none = parse_explicit_lines(text.get());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ParseGeometries, DictsAndSequences) {
  Ref value = eval(
      "[{'page_bbox': (0, 0, 612, 792), 'mediabox': [0, 0, 612, 792]}, "
      "((1, 2, 3, 4), range(4), 10.5, True), "
      "{'page_bbox': b'abcd', 'mediabox': (0, 0, 1, 1), 'initial_doctop': 7, 'force_crop': False, 'x': 1}]");
  auto g = parse_page_geometries(value.get());
  ASSERT_TRUE(g) << take_error();
  ASSERT_EQ(g->size(), 3u);
  EXPECT_EQ((*g)[0].page_bbox, (std::array<double, 4>{0, 0, 612, 792}));
  // initial_doctop and force_crop may be missing from a dict and then default to 0 and false; the
  // two boxes are required.
  EXPECT_EQ((*g)[0].initial_doctop, 0.0);
  EXPECT_FALSE((*g)[0].force_crop);
  EXPECT_EQ((*g)[1].page_bbox, (std::array<double, 4>{1, 2, 3, 4}));
  // A sequence geometry is read by position as page_bbox, mediabox, initial_doctop, force_crop. A
  // box may be a sequence other than a tuple or list: range(4) gives 0, 1, 2, 3.
  EXPECT_EQ((*g)[1].mediabox, (std::array<double, 4>{0, 1, 2, 3}));
  EXPECT_EQ((*g)[1].initial_doctop, 10.5);
  EXPECT_TRUE((*g)[1].force_crop);
  // The items of a bytes object are ints, so b'abcd' passes as a box of 97 to 100. The unknown key
  // 'x' in the same dict is ignored.
  EXPECT_EQ((*g)[2].page_bbox, (std::array<double, 4>{97, 98, 99, 100}));
  EXPECT_EQ((*g)[2].initial_doctop, 7.0);
}

class GeometryErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(GeometryErrors, RaiseTheirExceptions) {
  Ref value = eval(GetParam().expr);
  EXPECT_FALSE(parse_page_geometries(value.get()));
  EXPECT_EQ(take_error(), GetParam().error);
}

constexpr const char* kBox = "(0, 0, 612, 792)";

// Failures inside a box end in one ValueError naming the box, whatever the item or length raised;
// len(range(10**100)), for instance, raises OverflowError in Python. Errors in the number and the
// flag keep their own type and a path such as geometries[0]['force_crop']. An exception from the
// outer list is passed on unchanged, as LyingSeq(3, []) shows with its IndexError.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeometryErrors,
    ::testing::Values(ErrorCase{"{}", "ValueError: geometries must be a list/tuple"},
                      ErrorCase{"None", "ValueError: geometries must be a list/tuple"},
                      ErrorCase{"[{'mediabox': (0, 0, 1, 1)}]", "ValueError: geometry missing page_bbox"},
                      ErrorCase{"[{'page_bbox': (0, 0, 1, 1)}]", "ValueError: geometry missing mediabox"},
                      ErrorCase{"[{'page_bbox': (0, 0, 1), 'mediabox': (0, 0, 1, 1)}]",
                                "ValueError: page_bbox must be a 4-tuple/list of floats"},
                      ErrorCase{"[{'page_bbox': None, 'mediabox': (0, 0, 1, 1)}]",
                                "ValueError: page_bbox must be a 4-tuple/list of floats"},
                      ErrorCase{"[{'page_bbox': (0, 0, 1, 1), 'mediabox': '0001'}]",
                                "ValueError: mediabox must be a 4-tuple/list of floats"},
                      ErrorCase{"[{'page_bbox': (0, 0, 1, 1), 'mediabox': (0, 0, 1, 1), 'initial_doctop': None}]",
                                "TypeError: geometries[0]['initial_doctop']: expected float, got NoneType"},
                      ErrorCase{"[{'page_bbox': (0, 0, 1, 1), 'mediabox': (0, 0, 1, 1), 'force_crop': 1}]",
                                "TypeError: geometries[0]['force_crop']: expected bool, got int"},
                      ErrorCase{"[((0, 0, 1, 1), (0, 0, 1, 1), 0)]", "ValueError: geometry must be a 4-item sequence"},
                      ErrorCase{"[5]", "ValueError: geometry must be a dict or 4-item sequence"},
                      // The number converts before the boxes.
                      ErrorCase{"[(None, None, 'x', False)]", "TypeError: geometries[0][2]: expected float, got str"},
                      ErrorCase{"[((0, 0, 1), (0, 0, 1, 1), 0, False)]",
                                "ValueError: page_bbox must be a 4-tuple/list of floats"},
                      // Hostile boxes: measured before any item converts; a length or an
                      // item that raises is a bad box.
                      ErrorCase{"[{'page_bbox': range(10**12), 'mediabox': (0, 0, 1, 1)}]",
                                "ValueError: page_bbox must be a 4-tuple/list of floats"},
                      ErrorCase{"[{'page_bbox': range(10**100), 'mediabox': (0, 0, 1, 1)}]",
                                "ValueError: page_bbox must be a 4-tuple/list of floats"},
                      ErrorCase{"[{'page_bbox': BadLen(), 'mediabox': (0, 0, 1, 1)}]",
                                "ValueError: page_bbox must be a 4-tuple/list of floats"},
                      ErrorCase{"[{'page_bbox': BadItem(), 'mediabox': (0, 0, 1, 1)}]",
                                "ValueError: page_bbox must be a 4-tuple/list of floats"},
                      ErrorCase{"[{'page_bbox': LyingSeq(4, [1, 2]), 'mediabox': (0, 0, 1, 1)}]",
                                "ValueError: page_bbox must be a 4-tuple/list of floats"},
                      ErrorCase{"[BadLen()]", "ValueError: geometry must be a 4-item sequence"},
                      ErrorCase{"LyingSeq(3, [])", "IndexError: list index out of range"}));

TEST(ParseGeometries, ConversionThatEmptiesTheDictOrListBeingRead) {
  // The doctop's __float__ clears the geometry dict after both boxes were
  // looked up; the boxes are held and still parse.
  Ref value = eval(
      "(lambda d: (d.update(page_bbox=(0, 0, 1, 1), mediabox=(0, 0, 2, 2), initial_doctop=Mutating(d, 3.0)), "
      "[d])[1])({})");
  auto g = parse_page_geometries(value.get());
  ASSERT_TRUE(g) << take_error();
  // The boxes must be held by owned references before the doctop converts: clearing d drops the
  // dictionary's own references to them.
  EXPECT_EQ((*g)[0].mediabox, (std::array<double, 4>{0, 0, 2, 2}));
  EXPECT_EQ((*g)[0].initial_doctop, 3.0);
  // A box item that empties the box list: its next item is missing, the
  // box is refused.
  Ref list_box = eval("(lambda l: (l.extend([Mutating(l), 1, 2, 3]), [(l, (0, 0, 1, 1), 0, False)])[1])([])");
  // The list has four items when it is measured. Converting item 0 clears it, so item 1 is no
  // longer there; the length taken earlier must not be relied on for unchecked access.
  EXPECT_FALSE(parse_page_geometries(list_box.get()));
  EXPECT_EQ(take_error(), "ValueError: page_bbox must be a 4-tuple/list of floats");
}

}  // namespace
}  // namespace marlven::py

// The program has its own main because the interpreter must be running before the first test body
// evaluates an expression.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The argument 0 keeps Python from installing its signal handlers, so an interrupt from the
  // keyboard still ends the test program. After this call the main thread holds the interpreter
  // lock, and the tests can use the C API directly.
  Py_InitializeEx(0);
  const int rc = RUN_ALL_TESTS();
  // The interpreter is left running: the statics above hold references.
  return rc;
}
