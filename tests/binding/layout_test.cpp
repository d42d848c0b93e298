// The Python layout objects made from core pages (ltpage_to_py), checked
// from Python code run in an embedded interpreter that imports this
// program's own copy of the module, and the conversion back to core pages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "binding.hpp"
#include "layout.hpp"

// Builds core pages by hand, turns them into Python objects and asserts on those in Python
// snippets, then converts objects and records back and compares them with core values. Most tests
// start from sample_page, and the snippets repeat its item order, texts and coordinates as
// literals, so a change there has to be matched in them. run_python reports a Python failure as
// text, with an empty string for success, which is how a failed assert in a snippet becomes a
// gtest failure. main has to register the module before the interpreter starts, import it before
// the tests run, and let go of it before finalizing.
extern "C" PyObject* PyInit__marlven(void);

namespace marlven::py {
namespace {

// The font and the numbers 12 and 6 stay the same whatever the box. The box also supplies the last
// two matrix entries, so a character at x0 10, y0 700 reads back in Python with the matrix (12, 0,
// 0, 12, 10, 700).
LTChar make_char(const std::string& text, Rect box) {
  return LTChar::with_colors_matrix(box, text, "F1", 12, true, 6, Matrix{12, 0, 0, 12, box.x0, box.y0}, std::nullopt,
                                    std::nullopt, std::nullopt, std::nullopt);
}

template <class Line>
Line make_line(std::initializer_list<std::string> chars, Rect box) {
  Line line = Line::new_(0.1);
  double x = box.x0;
  // Characters are laid side by side, 6 units wide, from the left edge: "H" and "i" in the box 10
  // to 22 get 10 to 16 and 16 to 22. The width of the box is not used, so callers choose boxes
  // that fit.
  for (const auto& c : chars) {
    line.add_element(make_char(c, {x, box.y0, x + 6, box.y1}));
    x += 6;
  }
  // The line break is an element too, so a line of two characters has length 3 and its text ends
  // in a newline.
  line.add_element(LTAnno::new_("\n"));
  // Set after the elements, so that the line ends up with the given box whatever adding them did
  // to it.
  line.set_bbox(box);
  return line;
}

OwnedPtr<LTFigure> make_figure(const std::string& name, Rect xywh, const Matrix& m) {
  return OwnedPtr<LTFigure>(std::make_unique<LTFigure>(LTFigure::new_(name, xywh, m)));
}

// A page of nine top-level items, one of every kind, figures nested.
LTPage sample_page() {
  LTPage page = LTPage::new_(3, {0, 0, 612, 792}, 90);

  LTTextBoxHorizontal hbox = LTTextBoxHorizontal::new_();
  hbox.add(make_line<LTTextLineHorizontal>({"H", "i"}, {10, 700, 22, 712}));
  // Added by rising x as U+05D0, U+05D1; the text is expected the other way round, U+05D1 before
  // U+05D0, with the newline still last.
  hbox.add(make_line<LTTextLineHorizontal>({"\u05d0", "\u05d1"}, {10, 680, 22, 692}));  // right to left
  page.add(TextBoxType{std::move(hbox)});

  LTTextBoxVertical vbox = LTTextBoxVertical::new_();
  vbox.add(make_line<LTTextLineVertical>({"v"}, {300, 300, 312, 320}));
  page.add(TextBoxType{std::move(vbox)});

  // A segment is an operator letter with its points. The closing 'h' has none and must reach
  // Python as the one-element tuple ("h",).
  OriginalPath path{{'m', {{0, 0}}}, {'l', {{10, 0}}}, {'h', {}}};
  // The first colour is the stroking one and the second the non-stroking one: here Python sees
  // stroking_color [0.0, 0.5, 1.0], while the curve below passes its 0.25 second and shows it as
  // non_stroking_color.
  LTRect rect = LTRect::new_with_dashing(2, {0, 0, 10, 20}, true, false, false, ColorComponents{0, 0.5, 1},
                                         std::nullopt, path, DashPattern{{3, 1}, 0.5});
  // Has to precede the move into the page, which gives the rectangle's contents away.
  rect.set_marked_content(7, "P");
  page.add(std::move(rect));
  page.add(LTLine::new_(1, {0, 0}, {30, 40}, true, false, false, std::nullopt, std::nullopt));
  page.add(LTCurve::new_(1, {{0, 0}, {5, 9}, {10, 0}}, false, true, true, std::nullopt, ColorComponents{0.25}));
  // The missing second size checks that an absent value becomes None, giving srcsize (10, None).
  page.add(LTImage::new_("Im1", {50, 50, 150, 100}, {10, std::nullopt}, false, 8, {"DeviceRGB"}));

  auto outer = make_figure("Fm1", {0, 0, 100, 100}, MATRIX_IDENTITY);
  // Figures are filled from the inside out, because a figure's pointer is empty once it has been
  // moved into its parent.
  auto inner = make_figure("Fm2", {0, 0, 50, 50}, MATRIX_IDENTITY);
  LTChar deep = make_char("x", {1, 1, 7, 13});
  // The colour space name and the components are set together so that the snippet can check both
  // on the character's graphicstate. The characters from make_char alone have neither, and there
  // ncs must be missing from graphicstate.
  deep.ncs = "DeviceRGB";
  deep.non_stroking_color = ColorComponents{1, 0, 0};
  inner->add(std::move(deep));
  outer->add(LTItem{std::move(inner)});
  page.add(LTItem{std::move(outer)});
  page.add(LTItem{make_figure("Empty", {0, 0, 1, 1}, MATRIX_IDENTITY)});

  // Must stay the last item: NestedPageCopiesAreIndependent fetches the nested page with back().
  auto nested = std::make_unique<LTPage>(LTPage::new_(9, {0, 0, 10, 10}, 0));
  nested->add(make_char("n", {0, 0, 5, 5}));
  page.add(LTItem{OwnedPtr<LTPage>(std::move(nested))});
  return page;
}

// Runs `code` with `page` bound to the name "page"; the Python error text
// when it fails.
std::string run_python(PyObject* page, const char* code) {
  // A new dictionary for each run keeps names from one snippet out of the next. Changes made to
  // the page object itself do carry over.
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), "page", page);
  // Py_file_input accepts whole statements and yields None on success, so a null result means an
  // exception. One dictionary serves as globals and locals, as it does at module level.
  Ref result = Ref::steal(PyRun_String(code, Py_file_input, globals.get(), globals.get()));
  if (result) return {};
  std::string text = take_error_text();
  // An exception can have no message, as with a bare assert, and empty text would be taken for
  // success by the callers.
  return text.empty() ? "failed" : text;
}

// Runs `code` and expects it to pass.
void expect_python(PyObject* page, const char* code) { EXPECT_EQ(run_python(page, code), ""); }

TEST(LTPageObject, LengthIsCountedWithoutConverting) {
  Ref page = Ref::steal(ltpage_to_py(sample_page()));
  ASSERT_TRUE(page);
  EXPECT_EQ(run_python(page.get(), "assert len(page) == 9 and page"), "");
  // Must be checked before anything iterates the page: the length and truth tests above may not
  // have caused a conversion, whereas the list calls below do.
  EXPECT_EQ(ltpage_record(page.get()).stored_items(), nullptr);

  // Iterating twice must give distinct Python objects with equal values, so a note set on one
  // object does not show on its twin, even though the converted items behind them are shared.
  expect_python(page.get(), R"py(
first = list(page)
second = list(page)
assert len(first) == len(second) == len(page) == 9
assert [type(o).__name__ for o in first] == [
    "LTTextBoxHorizontal", "LTTextBoxVertical", "LTRect", "LTLine", "LTCurve", "LTImage", "LTFigure",
    "LTFigure", "LTPage"]
assert all(a is not b and a.bbox == b.bbox for a, b in zip(first, second))
first[0].note = 1
assert not hasattr(second[0], "note")
it = iter(page)
assert iter(it) is it
)py");
  // One conversion, stored once and shared by every later iterator.
  const ItemList stored = ltpage_record(page.get()).stored_items();
  // Fatal on null, since two missing lists would compare equal in the last check and let it pass.
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(run_python(page.get(), "list(page)"), "");
  EXPECT_EQ(ltpage_record(page.get()).stored_items().get(), stored.get());
}

TEST(LTPageObject, AttributesDictionariesAndText) {
  Ref page = Ref::steal(ltpage_to_py(sample_page()));
  ASSERT_TRUE(page);
  // Comparing list(x.__dict__) fixes the order of the keys as well as their names. Attributes are
  // not read from that dictionary: after its "x0" is set to 5.0, h.x0 is still 10.0. The garbage
  // collection part comes last because it deletes names used earlier; h refers to itself through
  // h.me, so its marker can go only when the collector breaks that cycle.
  expect_python(page.get(), R"py(
import gc
BOX = ["x0", "y0", "x1", "y1", "width", "height", "bbox"]
assert repr(page) == "LTPage(pageid=3, bbox=(0.0, 0.0, 612.0, 792.0))"
assert (page.pageid, page.rotate, page.width, page.bbox) == (3, 90.0, 612.0, (0.0, 0.0, 612.0, 792.0))
assert page.__dict__ == {}
hbox, vbox, rect, line, curve, image, fig, empty, nested = page

assert list(hbox.__dict__) == BOX and len(hbox) == 2
assert hbox.get_text() == "Hi\n\u05d1\u05d0\n"
l1, l2 = hbox
assert type(l1).__name__ == "LTTextLineHorizontal" and l1.get_text() == "Hi\n" and len(l1) == 3
assert l2.get_text() == "\u05d1\u05d0\n"
h, i, nl = l1
KEYS = BOX + ["adv", "size", "fontname", "matrix", "upright", "mcid", "tag", "text", "non_stroking_color",
              "stroking_color"]
assert list(h.__dict__) == KEYS, list(h.__dict__)
assert (h.text, h.get_text(), h.fontname, h.size, h.adv, h.upright) == ("H", "H", "F1", 12.0, 6.0, True)
assert h.bbox == (10.0, 700.0, 16.0, 712.0) and h.width == 6.0 and h.height == 12.0
assert h.matrix == (12.0, 0.0, 0.0, 12.0, 10.0, 700.0)
assert h.mcid is None and h.tag is None and h.ncs is None and h.non_stroking_color is None
gs = h.graphicstate
assert gs.scolor == 0 and gs.ncolor == 0 and not hasattr(gs, "ncs")
assert repr(h) == 'LTChar("H", fontname="F1")'
assert list(nl.__dict__) == ["text"] and nl.get_text() == "\n" and repr(nl) == r'LTAnno("\n")'
h.__dict__["x0"] = 5.0
assert h.x0 == 10.0
for name in ("x0", "fontname", "bbox", "matrix"):
    try:
        setattr(h, name, 1)
    except AttributeError:
        pass
    else:
        raise AssertionError(name)

(vline,) = vbox
assert type(vbox).__name__ == "LTTextBoxVertical" and type(vline).__name__ == "LTTextLineVertical"
assert vbox.get_text() == "v\n"

assert rect.mcid == 7 and rect.tag == "P" and rect.stroking_color == [0.0, 0.5, 1.0]
assert rect.original_path == [("m", (0.0, 0.0)), ("l", (10.0, 0.0)), ("h",)]
assert rect.dashing_style == ([3.0, 1.0], 0.5)
assert list(rect.__dict__) == BOX + ["linewidth", "stroke", "fill", "non_stroking_color", "stroking_color"]
assert list(line.__dict__) == BOX + ["pts", "linewidth", "stroke", "fill", "non_stroking_color",
                                     "stroking_color"]
assert line.__dict__["pts"] == [(0.0, 0.0), (30.0, 40.0)] and line.p1 == (30.0, 40.0)
assert list(curve.__dict__) == BOX + ["pts", "linewidth", "stroke", "fill", "evenodd", "non_stroking_color",
                                      "stroking_color"]
assert curve.evenodd and curve.non_stroking_color == [0.25] and len(curve.pts) == 3

assert list(image.__dict__) == BOX + ["name", "srcsize", "imagemask", "bits", "colorspace"]
assert (image.name, image.srcsize, image.imagemask, image.bits, image.colorspace) == (
    "Im1", (10, None), False, 8, ["DeviceRGB"])

assert list(fig.__dict__) == BOX + ["name", "matrix"] and len(fig) == 1 and fig.name == "Fm1"
(inner,) = fig
(deep,) = inner
assert inner.name == "Fm2" and deep.text == "x" and deep.non_stroking_color == [1.0, 0.0, 0.0]
assert deep.ncs.name == b"DeviceRGB" and deep.graphicstate.ncs.name == b"DeviceRGB"
assert deep.graphicstate.ncolor == (1.0, 0.0, 0.0) and not hasattr(deep.graphicstate, "scs")
assert len(empty) == 0 and not empty and list(empty) == []

assert type(nested).__name__ == "LTPage" and nested.__dict__ == {} and nested.pageid == 9
assert [c.text for c in nested] == ["n"]

it = iter(empty)
for _ in range(2):
    try:
        next(it)
    except StopIteration:
        pass
    else:
        raise AssertionError("not exhausted")

# Cycles through the attribute dictionary are collected.
import weakref
class Marker: pass
h.me = h
h.marker = Marker()
ref = weakref.ref(h.marker)
del h, l1, hbox, nl, i
gc.collect()
assert ref() is None
)py");
}

TEST(LTPageObject, EmptyPage) {
  // The extreme coordinates check the number format of repr: the page writes 1e-5 and 1e16, where
  // Python's own float repr gives 1e-05 and 1e+16.
  Ref page = Ref::steal(ltpage_to_py(LTPage::new_(1, {0, 0, 1e-5, 1e16}, 0)));
  ASSERT_TRUE(page);
  expect_python(page.get(), R"py(
assert len(page) == 0 and not page and list(page) == []
assert repr(page) == "LTPage(pageid=1, bbox=(0.0, 0.0, 1e-5, 1e16))"
)py");
}

TEST(LTPageToCore, ReadsTheSharedCorePageInPlace) {
  Ref page = Ref::steal(ltpage_to_py(sample_page()));
  ASSERT_TRUE(page);
  const LTPage* core = ltpage_record(page.get()).core.get();
  // The same address means the core page is handed back without a copy. It is checked again after
  // an iteration, because stored items must not make the conversion rebuild the page.
  EXPECT_EQ(py_ltpage_to_core(page.get(), "ltpage").get(), core);
  EXPECT_EQ(run_python(page.get(), "list(page)"), "");
  EXPECT_EQ(py_ltpage_to_core(page.get(), "ltpage").get(), core);

  Ref number = Ref::steal(PyLong_FromLong(1));
  // A refusal is a null result with the exception left pending, which the next check takes as
  // text.
  EXPECT_EQ(py_ltpage_to_core(number.get(), "ltpage"), nullptr);
  EXPECT_EQ(take_error_text(), "argument 'ltpage': expected LTPage, got int");
}

TEST(LTPageToCore, ItemsRoundTrip) {
  const LTPage page = sample_page();
  for (const LTItem& item : page.container.items) {
    const LTItem back = py_ltitem_to_core(ltitem_to_py(item));
    // Fatal, because std::get below throws when the item came back as another kind.
    ASSERT_EQ(back.index(), item.index());
    EXPECT_EQ(item_box(back), item_box(item));
    if (std::holds_alternative<LTRect>(item)) {
      EXPECT_EQ(std::get<LTRect>(back), std::get<LTRect>(item));
    }
    if (std::holds_alternative<LTLine>(item)) {
      EXPECT_EQ(std::get<LTLine>(back), std::get<LTLine>(item));
    }
    if (std::holds_alternative<LTCurve>(item)) {
      EXPECT_EQ(std::get<LTCurve>(back), std::get<LTCurve>(item));
    }
    if (std::holds_alternative<LTImage>(item)) {
      EXPECT_EQ(std::get<LTImage>(back), std::get<LTImage>(item));
    }
    // Text boxes are compared by their text, and figures below by name and number of children. For
    // the nested page the kind and box checked above are the whole comparison.
    if (const auto* box = std::get_if<TextBoxType>(&item)) {
      EXPECT_EQ(get_text(std::get<TextBoxType>(back)), get_text(*box));
    }
    if (const auto* fig = std::get_if<OwnedPtr<LTFigure>>(&item)) {
      const auto& f = std::get<OwnedPtr<LTFigure>>(back);
      EXPECT_EQ(f->container.items.size(), (*fig)->container.items.size());
      EXPECT_EQ(f->name, (*fig)->name);
    }
  }
}

TEST(LTPageToCore, PageAssembledFromRecords) {
  auto chars = std::make_shared<std::vector<PyLTItem>>();
  chars->push_back({ltchar_to_py(make_char("a", {50, 50, 56, 62}))});
  chars->push_back({PyLTImage{{0, 0, 1, 1}, "Im", {}, false, 1, {}}});  // not a line element: dropped
  chars->push_back({PyLTAnno{"\n"}});

  auto box_items = std::make_shared<std::vector<PyLTItem>>();
  box_items->push_back({ltchar_to_py(make_char("lost", {0, 0, 1, 1}))});  // not a line: dropped
  PyLTTextLineHorizontal line;
  line.items = chars;
  line.bbox = {0, 0, 100, 10};  // kept although the character lies elsewhere
  // The record is copied into the list here, so its items and box have to be set beforehand. The
  // same goes for the other records pushed below.
  box_items->push_back({line});
  PyLTTextBoxHorizontal box;
  box.items = box_items;
  box.bbox = {-5, -5, -1, -1};  // not used: the box is the union of its lines

  PyLTTextBoxHorizontal empty_box;
  empty_box.items = std::make_shared<std::vector<PyLTItem>>();

  // The matrix doubles the box, so 0, 0, 10, 10 must come back as 0, 0, 20, 20.
  PyLTFigure scaled{"Fm", std::make_shared<std::vector<PyLTItem>>(), {0, 0, 10, 10}, Matrix{2, 0, 0, 2, 0, 0}};
  PyLTRect rect;
  rect.bbox = {0, 0, 4, 4};
  rect.dashing_style = DashPattern{{2}, 0};
  rect.mcid = 3;
  rect.tag = "Span";

  auto top = std::make_shared<std::vector<PyLTItem>>();
  top->push_back({box});
  top->push_back({empty_box});
  top->push_back({scaled});
  top->push_back({rect});
  // No core page is assigned to this record, so the conversion has to build one from the items.
  PyLTPage record;
  record.bbox = {0, 0, 200, 300};
  record.pageid = 4;
  record.set_items(top);

  const auto core = py_ltpage_to_core(record);
  // All four items survive, the empty text box included. Fatal, since the checks below index into
  // the list.
  ASSERT_EQ(core->container.items.size(), 4u);
  EXPECT_EQ(core->pageid, 4);
  EXPECT_EQ(core->bbox(), (Rect{0, 0, 200, 300}));

  const auto& hbox = std::get<LTTextBoxHorizontal>(std::get<TextBoxType>(core->container.items[0]));
  ASSERT_EQ(hbox.lines.size(), 1u);
  EXPECT_EQ(hbox.lines[0].elements.size(), 2u);
  // The record was given no margin, yet the rebuilt line must carry 0.1, the value make_line uses
  // too.
  EXPECT_EQ(hbox.lines[0].word_margin, 0.1);
  // The union of a single line is that line's box; the box's own -5 to -1 and the character at 50,
  // 50 leave no trace.
  EXPECT_EQ(hbox.bbox(), (Rect{0, 0, 100, 10}));
  EXPECT_EQ(hbox.get_text(), "a\n");

  const auto& none = std::get<LTTextBoxHorizontal>(std::get<TextBoxType>(core->container.items[1]));
  EXPECT_EQ(none.bbox(), EMPTY_BBOX);

  EXPECT_EQ(std::get<OwnedPtr<LTFigure>>(core->container.items[2])->bbox(), (Rect{0, 0, 20, 20}));

  const auto& r = std::get<LTRect>(core->container.items[3]);
  EXPECT_EQ(r.curve.dashing_style, (DashPattern{{2}, 0}));
  EXPECT_FALSE(r.curve.original_path);
  EXPECT_EQ(r.curve.mcid, 3);
  EXPECT_EQ(r.curve.tag, "Span");
}

TEST(LTPageToCore, NestedPageCopiesAreIndependent) {
  LTPage page = sample_page();
  const PyLTItem nested = ltitem_to_py(page.container.items.back());
  const auto& p = std::get<PyLTPage>(nested.v);
  ASSERT_TRUE(p.core);
  // Kept for the address comparison alone. Clearing the items below destroys this page, so the
  // pointer must not be followed after that.
  const LTPage* original = std::get<OwnedPtr<LTPage>>(page.container.items.back()).get();
  EXPECT_NE(p.core.get(), original);
  page.container.items.clear();
  EXPECT_EQ(p.len(), 1u);
}

}  // namespace
}  // namespace marlven::py

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The table of built-in modules has to be extended before Py_InitializeEx; the import below then
  // finds this program's module by name.
  PyImport_AppendInittab("_marlven", PyInit__marlven);
  Py_InitializeEx(0);
  // The companion package, for the literal objects of colour spaces.
  PyRun_SimpleString("import sys; sys.path.insert(0, '" MARLVEN_COMPANION_DIR "')");
  // Stays 1 when the import fails, so the program does not report success without having run a
  // test.
  int status = 1;
  {
    // The inner scope releases this reference before Py_FinalizeEx, while the interpreter still
    // exists.
    marlven::py::Ref module = marlven::py::Ref::steal(PyImport_ImportModule("_marlven"));
    if (!module) {
      PyErr_Print();
    } else {
      status = RUN_ALL_TESTS();
    }
  }
  // A failed shutdown gives 3 even when the tests passed.
  return Py_FinalizeEx() < 0 ? 3 : status;
}
