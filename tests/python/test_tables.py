"""The table functions: the batch over a document, one page, and page
objects given as dictionaries; their arguments, errors and hostile values."""

import math
import os
import subprocess
import sys
import threading
import time
import warnings

import pytest

import _marlven
from pdfbuild import build, stream

# ---------------------------------------------------------------- fixtures


def grid_content(ruled=True, x0=100, top=700):
    """A 3 x 3 grid of words, ruled or not, with its top-left corner at
    (x0, top) in PDF space: cells 100 wide and 20 high."""
    c = ""
    if ruled:
        for x in range(x0, x0 + 301, 100):
            c += "%d %d m %d %d l S " % (x, top - 60, x, top)
        for y in range(top - 60, top + 1, 20):
            c += "%d %d m %d %d l S " % (x0, y, x0 + 300, y)
    for r in range(3):
        for col in range(3):
            c += "BT /F1 10 Tf %d %d Td (r%dc%d) Tj ET " % (x0 + 10 + 100 * col, top - 15 - 20 * r, r, col)
    return c


def pages_pdf(contents, broken=(), unreadable=False):
    """One page per content string; pages in `broken` have no MediaBox, or
    with `unreadable` a dictionary that cannot be read."""
    objects = {1: "<< /Type /Catalog /Pages 2 0 R >>", 3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for i, content in enumerate(contents):
        page, data = 10 + 2 * i, 11 + 2 * i
        kids.append("%d 0 R" % page)
        box = "/MediaBox [0 0 612 792] " if i not in broken else "/MediaBox [0 0 612 792 " if unreadable else ""
        objects[page] = "<< /Type /Page /Parent 2 0 R %s/Resources << /Font << /F1 3 0 R >> >> /Contents %d 0 R >>" % (
            box,
            data,
        )
        objects[data] = stream("", content)
    objects[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), len(contents))
    return build(objects)


def open_doc(contents, broken=(), unreadable=False):
    return _marlven.PDFDocument(pages_pdf(contents, broken, unreadable))


PAGE = (0.0, 0.0, 612.0, 792.0)


def geometry(n):
    return [{"page_bbox": PAGE, "mediabox": PAGE}] * n


GRID = [[["r0c0", "r0c1", "r0c2"], ["r1c0", "r1c1", "r1c2"], ["r2c0", "r2c1", "r2c2"]]]


# ---------------------------------------------------------------- registration


def test_table_names_are_registered_in_order():
    names = _marlven.__all__
    i = names.index("extract_tables_from_document")
    assert names[i : i + 4] == [
        "extract_tables_from_document",
        "_extract_tables_core",
        "_extract_tables_from_page_objects",
        "repair_pdf",
    ]
    if "process_pages" in names:
        assert names.index("process_pages") < i
    assert _marlven.extract_tables_from_document.__text_signature__ == "(doc, geometries, table_settings=None, laparams=None)"
    assert _marlven._extract_tables_core.__text_signature__ == (
        "(doc, page_index, page_bbox, mediabox, initial_doctop=0.0, table_settings=None, laparams=None, force_crop=False)"
    )


# ---------------------------------------------------------------- documents


def test_batch_gives_every_page_and_matches_single_pages():
    doc = open_doc(["", grid_content(), "BT ET", grid_content(ruled=False)])
    tables = _marlven.extract_tables_from_document(doc, geometry(4))
    assert tables == [[], GRID, [], []]
    for i in range(4):
        single = _marlven._extract_tables_core(doc, i, PAGE, PAGE)
        # The single page is always searched; the ruled strategies find no
        # table on the text-only page either way.
        assert single == tables[i]
    # Geometries as 4-item sequences, settings and LAParams given.
    seq = [(PAGE, list(PAGE), 0.0, False)] * 4
    assert _marlven.extract_tables_from_document(doc, seq, {}, _marlven.LAParams()) == tables


def test_explicit_lines_on_a_text_only_page_agree_between_batch_and_single_page():
    # Rows at PDF y 700..640 are top-down 92..152.
    settings = {
        "vertical_strategy": "explicit",
        "horizontal_strategy": "explicit",
        "explicit_vertical_lines": [100, 200, 300, 400],
        "explicit_horizontal_lines": [92, 112, 132, 152],
    }
    doc = open_doc([grid_content(ruled=False)])
    single = _marlven._extract_tables_core(doc, 0, PAGE, PAGE, table_settings=settings)
    assert single == GRID
    assert _marlven.extract_tables_from_document(doc, geometry(1), settings) == [single]


def test_text_strategies_search_pages_without_lines():
    doc = open_doc([grid_content(ruled=False)])
    settings = {"vertical_strategy": "text", "horizontal_strategy": "text"}
    batch = _marlven.extract_tables_from_document(doc, geometry(1), settings)
    assert batch[0] and batch[0] == _marlven._extract_tables_core(doc, 0, PAGE, PAGE, 0.0, settings)


def test_force_crop_drops_tables_outside_the_page_box():
    doc = open_doc([grid_content()])
    away = (500.0, 0.0, 600.0, 50.0)
    assert _marlven._extract_tables_core(doc, 0, away, PAGE, force_crop=True) == []
    assert _marlven._extract_tables_core(doc, 0, PAGE, PAGE, force_crop=True) == GRID
    geoms = [{"page_bbox": away, "mediabox": PAGE, "force_crop": True}]
    assert _marlven.extract_tables_from_document(doc, geoms) == [[]]


def test_geometry_count_mismatch():
    doc = open_doc(["", "", ""])
    for n in (2, 4):
        with pytest.raises(ValueError) as e:
            _marlven.extract_tables_from_document(doc, geometry(n))
        assert str(e.value) == "Failed to extract tables: invalid argument: geometry count mismatch: expected 3, got %d" % n


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda d: _marlven.extract_tables_from_document(object(), geometry(1)), TypeError, "argument 'doc'"),
        (lambda d: _marlven.extract_tables_from_document(d, geometry(1), None, 5), TypeError, "argument 'laparams'"),
        (lambda d: _marlven.extract_tables_from_document(d, 5), ValueError, "geometries must be a list/tuple"),
        (lambda d: _marlven.extract_tables_from_document(d, geometry(1), []), ValueError, "table_settings must be a dict"),
        (lambda d: _marlven.extract_tables_from_document(d), TypeError, "geometries"),
        (lambda d: _marlven._extract_tables_core(d, 0, list(PAGE), PAGE), TypeError, "argument 'page_bbox'"),
        (lambda d: _marlven._extract_tables_core(d, 0, PAGE, (0, 0, 1)), TypeError, "argument 'mediabox'"),
        (lambda d: _marlven._extract_tables_core(d, -1, PAGE, PAGE), OverflowError, "argument 'page_index'"),
        (lambda d: _marlven._extract_tables_core(d, 1.0, PAGE, PAGE), TypeError, "argument 'page_index'"),
        (lambda d: _marlven._extract_tables_core(d, 0, PAGE, PAGE, "x"), TypeError, "argument 'initial_doctop'"),
        (lambda d: _marlven._extract_tables_core(d, 0, PAGE, PAGE, force_crop=1), TypeError, "argument 'force_crop'"),
        (lambda d: _marlven._extract_tables_core(d, 0, PAGE, PAGE, laparams={}), TypeError, "argument 'laparams'"),
        (lambda d: _marlven._extract_tables_core(d, 5, PAGE, PAGE), ValueError, "Failed to extract tables: "),
        (lambda d: _marlven._extract_tables_core(d, 1, PAGE, PAGE), ValueError, "page index 1: MediaBox missing or malformed"),
    ],
)
def test_argument_and_page_errors(call, error, message):
    doc = open_doc(["", ""], broken=(1,))
    with pytest.raises(error) as e:
        call(doc)
    assert message in str(e.value)


@pytest.mark.parametrize("unreadable", [False, True], ids=["no_box", "unreadable"])
def test_unloadable_pages_warn(unreadable):
    """Pages without a MediaBox keep their tables under the stand-in's box;
    pages whose dictionary cannot be read have none. Both warn."""
    contents = [grid_content()] * 30
    for broken in ((17,), (6, 25)):
        doc = open_doc(contents, broken=broken, unreadable=unreadable)
        for _ in range(20):
            with warnings.catch_warnings(record=True) as record:
                warnings.simplefilter("always")
                out = _marlven.extract_tables_from_document(doc, geometry(30))
            assert out == [[] if i in broken and unreadable else GRID for i in range(30)]
            said = [str(w.message) for w in record]
            if unreadable:
                # Each page names its own object, in a field the cause leaves
                # out: one warning, naming the first object when the pages
                # are several.
                assert len(said) == 1
                tail = "; an empty page with MediaBox (0, 0, 612, 792) stands in its place"
                if len(broken) == 1:
                    assert said[0].startswith("page %d: page object %d cannot be read: " % (broken[0] + 1,
                                                                                          10 + 2 * broken[0]))
                    assert said[0].endswith(tail)
                else:
                    assert said[0].startswith("page objects cannot be read: ")
                    assert said[0].endswith("%s (on 2 pages: %d, %d; first object %d)"
                                            % (tail, broken[0] + 1, broken[1] + 1, 10 + 2 * broken[0]))
            else:
                # One cause: one warning, naming the pages when there are several.
                cause = "MediaBox missing or malformed; the page's content is kept, read with MediaBox (0, 0, 612, 792)"
                assert said == (["page %d: %s" % (broken[0] + 1, cause)] if len(broken) == 1
                                else ["%s (on 2 pages: %d, %d)" % (cause, broken[0] + 1, broken[1] + 1)])
        # The single page call still raises; the pages around it extract.
        with pytest.raises(ValueError, match="page index %d: " % broken[0]):
            _marlven._extract_tables_core(doc, broken[0], PAGE, PAGE)
        assert _marlven._extract_tables_core(doc, broken[0] - 1, PAGE, PAGE) == GRID


def test_borrowed_laparams_cannot_change_during_the_call():
    doc = open_doc([grid_content()])
    params = _marlven.LAParams(boxes_flow=None)
    assert _marlven._extract_tables_core(doc, 0, PAGE, PAGE, laparams=params) == GRID
    bad = _marlven.LAParams()
    bad.boxes_flow = 3.0
    with pytest.raises(BaseException, match="boxes_flow"):
        _marlven.extract_tables_from_document(doc, geometry(1), laparams=bad)


# ---------------------------------------------------------------- page objects


def cell_rects(x0=0, top=0, cols=2, rows=2, w=50, h=20):
    return [
        {"x0": x0 + c * w, "x1": x0 + (c + 1) * w, "top": top + r * h, "bottom": top + (r + 1) * h}
        for r in range(rows)
        for c in range(cols)
    ]


def cell_chars(texts, x0=0, top=0, w=50, h=20):
    """One char dict per text, centred in cell (r, c) of a grid at (x0, top)."""
    out = []
    for (r, c), text in texts.items():
        cx, cy = x0 + c * w + w / 2, top + r * h + h / 2
        out.append({"text": text, "x0": cx - 3, "x1": cx + 3, "top": cy - 5, "bottom": cy + 5})
    return out


def grid_lines(x0=0, top=0, cols=2, rows=2, w=50, h=20):
    """(vertical, horizontal) lines of a grid as (x0, top, x1, bottom)."""
    v = [(x0 + c * w, top, x0 + c * w, top + rows * h) for c in range(cols + 1)]
    hz = [(x0, top + r * h, x0 + cols * w, top + r * h) for r in range(rows + 1)]
    return v, hz


TEXTS = {(0, 0): "a", (0, 1): "b", (1, 0): "c", (1, 1): "d"}
ABCD = [[["a", "b"], ["c", "d"]]]
OBJ_PAGE = (0, 0, 200, 200)


def page_objects(objects, **kw):
    return _marlven._extract_tables_from_page_objects(objects, OBJ_PAGE, OBJ_PAGE, **kw)


def as_lines(v, hz):
    return [{"x0": a, "top": b, "x1": c, "bottom": d} for a, b, c, d in v + hz]


def as_curves(v, hz, key):
    if key == "pts":
        return [{"pts": [(a, b), (c, d)]} for a, b, c, d in v + hz]
    return [{"path": [("m", (a, b)), ("l", (c, d))]} for a, b, c, d in v + hz]


V, H = grid_lines()


@pytest.mark.parametrize(
    "objects, expected",
    [
        ({}, []),
        ({"char": [1, "x", {}], "rect": (), "line": [None]}, []),
        ({"rect": cell_rects(), "char": cell_chars(TEXTS)}, ABCD),
        ({"line": as_lines(V, H), "char": cell_chars(TEXTS)}, ABCD),
        ({"curve": as_curves(V, H, "pts"), "char": cell_chars(TEXTS)}, ABCD),
        ({"curve": as_curves(V, H, "path"), "char": cell_chars(TEXTS)}, ABCD),
        # "pts" of fewer than two points falls back to "path".
        ({"curve": [dict(c, pts=[(0, 0)]) for c in as_curves(V, H, "path")], "char": cell_chars(TEXTS)}, ABCD),
        # Points given as lists are no points: no edges, no table.
        ({"curve": [{"pts": [[a, b], [c, d]]} for a, b, c, d in V + H], "char": cell_chars(TEXTS)}, []),
        # A char without text, or with a text that is no str or bytes, is
        # skipped; bytes decode with replacement.
        (
            {
                "rect": cell_rects(),
                "char": cell_chars({(0, 0): b"\xff", (0, 1): 5, (1, 0): "c"}) + [{"text": "x", "x0": 1}],
            },
            [[["\ufffd", ""], ["c", ""]]],
        ),
        # Upright given as a non-boolean counts as upright.
        ({"rect": cell_rects(), "char": [dict(c, upright=1) for c in cell_chars(TEXTS)]}, ABCD),
        # A dict subclass and a tuple of dicts are read like the plain ones.
        (type("D", (dict,), {})(rect=tuple(cell_rects()), char=cell_chars(TEXTS)), ABCD),
    ],
)
def test_page_objects(objects, expected):
    assert page_objects(objects) == expected


def test_page_objects_force_crop_and_boxes():
    objects = {"rect": cell_rects(x0=300, top=300), "char": cell_chars(TEXTS, x0=300, top=300)}
    assert page_objects(objects) == ABCD
    assert page_objects(objects, force_crop=True) == []
    # Boxes here are parsed leniently: a list is accepted.
    assert _marlven._extract_tables_from_page_objects(objects, [0, 0, 500, 500], [0, 0, 1, 1], force_crop=True) == ABCD


class Raising:
    def __float__(self):
        raise RuntimeError("no float")


class RaisingItems(list):
    def __len__(self):
        return 10**12

    def __getitem__(self, i):
        raise KeyError("item %d" % i)


class RaisingLen(list):
    def __len__(self):
        raise RuntimeError("no length")


@pytest.mark.parametrize(
    "objects, error, message",
    [
        ([], ValueError, "page objects must be a dict"),
        ({"char": None}, ValueError, "char objects must be a list/tuple"),
        ({"line": {}}, ValueError, "line objects must be a list/tuple"),
        ({"rect": {1, 2}}, ValueError, "rect objects must be a list/tuple"),
        ({"curve": 5}, ValueError, "curve objects must be a list/tuple"),
        ({"char": RaisingItems()}, KeyError, "item 0"),
    ],
)
def test_page_object_errors(objects, error, message):
    with pytest.raises(error) as e:
        page_objects(objects)
    assert message in str(e.value)


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: _marlven._extract_tables_from_page_objects({}, range(10**12), OBJ_PAGE), ValueError, "page_bbox must be"),
        (lambda: _marlven._extract_tables_from_page_objects({}, OBJ_PAGE, "abcd"), ValueError, "mediabox must be"),
        (lambda: _marlven._extract_tables_from_page_objects([], OBJ_PAGE, OBJ_PAGE, 0, []), ValueError, "table_settings"),
        (lambda: _marlven._extract_tables_from_page_objects({}, OBJ_PAGE), TypeError, "mediabox"),
        (lambda: _marlven._extract_tables_from_page_objects({}, OBJ_PAGE, OBJ_PAGE, force_crop=0), TypeError, "force_crop"),
    ],
)
def test_page_object_argument_errors(call, error, message):
    with pytest.raises(error) as e:
        call()
    assert message in str(e.value)


def test_hostile_page_objects_raise_or_are_skipped():
    objects = {}

    class Clearing:
        # Empties the objects dict and the char list while being read.
        def __init__(self, value):
            self.value = value

        def __float__(self):
            objects.clear()
            chars.clear()
            return float(self.value)

    chars = cell_chars(TEXTS)
    chars[0]["x0"] = Clearing(chars[0]["x0"])
    objects.update(rect=cell_rects(), char=chars)
    # The first char converts; the list is then empty and the next fetch
    # fails with the list's own IndexError.
    with pytest.raises(IndexError):
        page_objects(objects)

    # A length that raises counts as an empty list; values that do not
    # convert make their item skipped; NaN, infinities and huge numbers pass.
    weird = [
        {"text": "n", "x0": math.nan, "x1": math.inf, "top": -math.inf, "bottom": 1e308},
        {"text": "r", "x0": Raising(), "x1": 1, "top": 1, "bottom": 2},
    ]
    out = page_objects(
        {
            "char": weird,
            "line": RaisingLen([{"x0": 0, "x1": 100, "top": 0, "bottom": 0}]),
            "rect": [{"x0": math.nan, "x1": 1e308, "top": -1e308, "bottom": math.inf}] + cell_rects(),
            "curve": [{"pts": range(10**6)}, {"path": [("c", (0, 0), (math.nan, 1), (2, math.inf))]}],
        },
        table_settings={"snap_tolerance": -math.inf, "intersection_tolerance": math.inf, "join_tolerance": 1e308},
    )
    assert isinstance(out, list)
    # A list whose length raises adds nothing: the rectangles' grid alone.
    lines = RaisingLen(as_lines(V, H))
    assert page_objects({"line": lines, "char": cell_chars(TEXTS)}) == []


# ---------------------------------------------------------------- stream


def thread_count():
    return len(os.listdir("/proc/self/task"))


def wait_for_threads(limit, deadline=60.0):
    """The thread count once it is at most `limit`; a hang guard only."""
    end = time.monotonic() + deadline
    while thread_count() > limit and time.monotonic() < end:
        time.sleep(0.01)
    return thread_count()


def test_stream_names_are_registered_in_order():
    names = _marlven.__all__
    i = names.index("PyTableStream")
    assert names[i + 1] == "extract_tables_stream_from_document"
    if "extract_pages_async_from_document" in names:
        assert names.index("extract_pages_async_from_document") == i - 1
    assert names.index("extract_tables_stream_from_document") < names.index("extract_tables_from_document")
    with pytest.raises(TypeError):
        _marlven.PyTableStream()


def test_stream_yields_selected_pages_in_order_then_stops_for_good():
    doc = open_doc([grid_content(), "", grid_content()])
    s = _marlven.extract_tables_stream_from_document(doc, geometry(3), page_numbers=[2, 0])
    assert iter(s) is s
    assert next(s) == (0, GRID)
    assert next(s) == (2, GRID)
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(s)
    assert list(_marlven.extract_tables_stream_from_document(doc, geometry(3), maxpages=2)) == [(0, GRID), (1, [])]
    assert list(_marlven.extract_tables_stream_from_document(doc, geometry(3), page_numbers=[])) == []


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"geometries": geometry(2)}, ValueError, "Failed to extract tables: invalid argument: geometry count mismatch: expected 3, got 2"),
        ({"geometries": geometry(3), "page_numbers": "12"}, TypeError, "argument 'page_numbers'"),
        ({"geometries": geometry(3), "page_numbers": [-1]}, OverflowError, "argument 'page_numbers'"),
        ({"geometries": geometry(3), "maxpages": -1}, OverflowError, "argument 'maxpages'"),
        ({"geometries": geometry(3), "caching": 1}, TypeError, "argument 'caching'"),
        ({"geometries": geometry(3), "laparams": 1}, TypeError, "argument 'laparams'"),
        ({"geometries": geometry(3), "table_settings": 1}, ValueError, "table_settings must be a dict when provided"),
        ({"geometries": None}, ValueError, "geometries must be a list/tuple"),
        # A length that claims 10**12 numbers reserves nothing on its word.
        ({"geometries": geometry(3), "page_numbers": RaisingItems()}, KeyError, "item 0"),
    ],
)
def test_stream_argument_errors(kwargs, error, message):
    doc = open_doc(["", "", ""])
    with pytest.raises(error) as e:
        _marlven.extract_tables_stream_from_document(doc, **kwargs)
    assert message in str(e.value)


class NoFloat:
    def __float__(self):
        raise ValueError("no float here")


@pytest.mark.parametrize(
    "settings, error, message",
    [
        ({"vertical_strategy": 5}, TypeError, "table_settings['vertical_strategy']: expected str, got int"),
        ({"text_keep_blank_chars": "yes"}, TypeError, "table_settings['text_keep_blank_chars']: expected bool, got str"),
        ({"snap_tolerance": None}, TypeError, "table_settings['snap_tolerance']: expected float, got NoneType"),
        ({"min_words_vertical": 1.5}, TypeError, "table_settings['min_words_vertical']: expected int, got float"),
        ({"min_words_vertical": -1}, ValueError,
         "table_settings['min_words_vertical']: expected an int from 0 to 2**64 - 1, got -1"),
        # A NaN tolerance, length or ratio would make the setting do nothing.
        ({"snap_tolerance": math.nan}, ValueError, "table_settings['snap_tolerance']: expected a number, got nan"),
        ({"join_y_tolerance": float("nan")}, ValueError,
         "table_settings['join_y_tolerance']: expected a number, got nan"),
        ({"intersection_tolerance": math.nan}, ValueError,
         "table_settings['intersection_tolerance']: expected a number, got nan"),
        ({"edge_min_length": math.nan}, ValueError, "table_settings['edge_min_length']: expected a number, got nan"),
        ({"text_x_tolerance": math.nan}, ValueError,
         "table_settings['text_x_tolerance']: expected a number, got nan"),
        ({"text_settings": {"tolerance": math.nan}}, ValueError,
         "table_settings['text_settings']['tolerance']: expected a number, got nan"),
        ({"text_settings": {"y_tolerance_ratio": math.nan}}, ValueError,
         "table_settings['text_settings']['y_tolerance_ratio']: expected a number, got nan"),
        # A value's own ValueError passes as it is.
        ({"snap_tolerance": NoFloat()}, ValueError, "no float here"),
        ({"text_settings": {"x_tolerance": "1"}}, TypeError,
         "table_settings['text_settings']['x_tolerance']: expected float, got str"),
        ({5: 5}, TypeError, "table_settings keys must be str, got int"),
        ({"explicit_vertical_lines": [{"pts": 5}]}, TypeError,
         "table_settings['explicit_vertical_lines']: \"pts\": expected sequence, got int"),
        # A geometry names its place and entry.
        ({"__geometries__": [{"page_bbox": PAGE, "mediabox": PAGE, "force_crop": 1}]}, TypeError,
         "geometries[0]['force_crop']: expected bool, got int"),
        ({"__geometries__": [(PAGE, PAGE, "0", False)]}, TypeError, "geometries[0][2]: expected float, got str"),
        # The documented texts stay as they are.
        ({"text_line_dir": "up"}, ValueError, "Invalid text direction: up"),
        ({"explicit_vertical_lines": 5}, ValueError, "explicit lines must be a list/tuple"),
    ],
)
def test_settings_errors_name_the_entry_in_python_words(settings, error, message):
    doc = open_doc([""])
    settings = dict(settings)
    geometries = settings.pop("__geometries__", None)
    calls = [
        lambda: _marlven.extract_tables_from_document(doc, geometries or geometry(1), settings),
        lambda: _marlven.extract_tables_stream_from_document(doc, geometries or geometry(1), settings),
    ]
    if geometries is None:
        calls.append(lambda: _marlven._extract_tables_core(doc, 0, PAGE, PAGE, table_settings=settings))
    for call in calls:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == message


def test_a_stream_iterated_from_two_threads_says_so():
    # One __next__ holds the stream while it waits for its page; a second
    # thread arriving meanwhile is refused at once rather than queued.
    doc = open_doc([grid_content()] * 100)
    errors = []
    for _ in range(5):
        s = _marlven.extract_tables_stream_from_document(doc, geometry(100))

        def run():
            try:
                for _ in s:
                    pass
            except RuntimeError as e:
                errors.append(str(e))

        threads = [threading.Thread(target=run) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            break
    assert errors and set(errors) == {"the stream is being iterated by another thread"}


@pytest.mark.parametrize("unreadable", [False, True], ids=["no_box", "unreadable"])
def test_stream_unloadable_page_in_its_turn_then_the_rest(unreadable):
    doc = open_doc([grid_content()] * 6, broken=(3,), unreadable=unreadable)
    s = _marlven.extract_tables_stream_from_document(doc, geometry(6))
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the warning comes when the stream ends
        assert [next(s) for _ in range(3)] == [(i, GRID) for i in range(3)]
        assert next(s) == (3, [] if unreadable else GRID)
        assert [next(s) for _ in range(2)] == [(4, GRID), (5, GRID)]
    with pytest.warns(RuntimeWarning, match="^page 4: .*" + ("an empty page" if unreadable else "content is kept")):
        with pytest.raises(StopIteration):
            next(s)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(StopIteration):
            next(s)


def test_stream_policy_matches_batch_and_single_page():
    settings = {"vertical_strategy": "explicit", "horizontal_strategy": "explicit",
                "explicit_vertical_lines": [100, 200, 300, 400], "explicit_horizontal_lines": [92, 112, 132, 152]}
    doc = open_doc([grid_content(ruled=False), ""])
    stream = [t for _, t in _marlven.extract_tables_stream_from_document(doc, geometry(2), settings)]
    assert stream == _marlven.extract_tables_from_document(doc, geometry(2), settings)
    assert stream[0] == GRID == _marlven._extract_tables_core(doc, 0, PAGE, PAGE, table_settings=settings)


def test_stream_workers_let_go_after_a_warning_raised_as_an_error_and_a_drop(monkeypatch):
    # 200 pages: the workers fill the channel long before the consumer
    # reads the second page, which cannot be loaded. Dropped after it, the
    # stream gives its warning; with warnings as errors that error is
    # reported as unraisable (as one in __del__ is), and the workers go.
    doc = open_doc([grid_content()] * 200, broken=(1,), unreadable=True)
    baseline = thread_count()
    s = _marlven.extract_tables_stream_from_document(doc, geometry(200))
    assert next(s) == (0, GRID)
    assert next(s) == (1, [])
    assert next(s) == (2, GRID)
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: unraisable.append(u.exc_value))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        del s
    assert [type(e) for e in unraisable] == [RuntimeWarning]
    assert str(unraisable[0]).startswith("page 2: ")
    assert wait_for_threads(baseline) <= baseline


def test_dropping_a_stream_stops_its_workers():
    doc = open_doc([grid_content()] * 200)
    baseline = thread_count()
    s = _marlven.extract_tables_stream_from_document(doc, geometry(200))
    assert next(s) == (0, GRID)
    del s
    assert wait_for_threads(baseline) <= baseline


EXIT_WITH_LIVE_STREAM = r"""
import sys, time
sys.path.insert(0, sys.argv[1])
import _marlven
from test_tables import open_doc, geometry, grid_content
doc = open_doc([grid_content()] * 300)
s = _marlven.extract_tables_stream_from_document(doc, geometry(300))
next(s)
time.sleep(0.05)  # the workers fill the channel and block on it
"""


def test_exit_with_a_live_stream():
    here = os.path.dirname(os.path.abspath(__file__))
    for _ in range(20):
        r = subprocess.run([sys.executable, "-c", EXIT_WITH_LIVE_STREAM, here], timeout=120, capture_output=True)
        assert r.returncode == 0, r.stderr.decode()
