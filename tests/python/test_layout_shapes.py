"""The drawn shape classes LTRect, LTLine and LTCurve built from Python, and
what every layout class shares: an attribute dictionary, read-only record
attributes, and garbage collection of cycles through that dictionary.

Layout objects made from analysed pages are checked against an embedded
interpreter in tests/binding/layout_test.cpp."""

import gc
import math
import threading
import weakref

import pytest

import _marlven as m

SQUARE = [(0, 0), (10, 0), (10, 20), (0, 20)]


@pytest.mark.parametrize(
    "cls, pts, bbox",
    [
        (m.LTRect, SQUARE, (0.0, 0.0, 10.0, 20.0)),
        (m.LTRect, [], (0.0, 0.0, 0.0, 0.0)),
        (m.LTCurve, [(5, 1), (-2, 7), (3, -4)], (-2.0, -4.0, 5.0, 7.0)),
        (m.LTLine, [(5, 5)], (5.0, 5.0, 5.0, 5.0)),
        (m.LTLine, [], (0.0, 0.0, 0.0, 0.0)),
        # A line keeps its first two points only.
        (m.LTLine, [(0, 0), (3, 4), (9, 9)], (0.0, 0.0, 3.0, 4.0)),
        # Bounds start from the first point: a later NaN changes nothing.
        (m.LTCurve, [(1, 2), (math.nan, math.nan), (3, 4)], (1.0, 2.0, 3.0, 4.0)),
    ],
)
def test_box_from_points(cls, pts, bbox):
    s = cls(1, pts)
    assert s.bbox == bbox
    assert (s.x0, s.y0, s.x1, s.y1) == bbox
    assert s.width == bbox[2] - bbox[0] and s.height == bbox[3] - bbox[1]


def test_points_per_class():
    line = m.LTLine(1, [(5, 5)])
    assert line.p0 == line.p1 == (5.0, 5.0)
    assert line.pts == [(5.0, 5.0), (5.0, 5.0)]
    curve = m.LTCurve(1, [(0, 0), (1, 2)], evenodd=True)
    assert curve.pts == [(0.0, 0.0), (1.0, 2.0)] and curve.evenodd is True
    rect = m.LTRect(1, SQUARE, evenodd=True)
    assert not hasattr(rect, "pts") and not hasattr(rect, "evenodd")
    assert not hasattr(m.LTLine(1, []), "evenodd")


@pytest.mark.parametrize(
    "kwargs, attr, expected",
    [
        ({"stroking_color": 0.5}, "stroking_color", [0.5]),
        ({"stroking_color": (1, 0, 0)}, "stroking_color", [1.0, 0.0, 0.0]),
        ({"stroking_color": "red"}, "stroking_color", None),
        ({"non_stroking_color": [0, "x"]}, "non_stroking_color", None),
        ({"non_stroking_color": None}, "non_stroking_color", None),
        ({"dashing": ([3, 1], 0)}, "dashing_style", ([3.0, 1.0], 0.0)),
        ({"dashing": [[3, 1], 0]}, "dashing_style", None),
        ({"dashing": ([3, 1],)}, "dashing_style", None),
        ({"stroke": True, "fill": True}, "fill", True),
    ],
)
def test_lenient_colours_and_dashing(kwargs, attr, expected):
    for cls in (m.LTRect, m.LTLine, m.LTCurve):
        assert getattr(cls(1, SQUARE, **kwargs), attr) == expected


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("x", SQUARE), {}, "argument 'linewidth': "),
        ((1, [[0, 0], [1, 1]]), {}, "argument 'pts': "),
        ((1, [(0, 0, 0)]), {}, "argument 'pts': "),
        ((1, "ab"), {}, "argument 'pts': "),
        ((1, 5), {}, "argument 'pts': "),
        ((1, [(0, 0)]), {"stroke": 1}, "argument 'stroke': "),
        ((1, [(0, 0)]), {"fill": None}, "argument 'fill': "),
        ((1, [(0, 0)]), {"evenodd": "yes"}, "argument 'evenodd': "),
        ((1,), {}, ""),
        ((1, [], False, False, False, None, None, None, 9), {}, ""),
        ((1, []), {"colour": 1}, ""),
    ],
)
def test_constructor_errors(args, kwargs, message):
    for cls in (m.LTRect, m.LTLine, m.LTCurve):
        with pytest.raises(TypeError) as err:
            cls(*args, **kwargs)
        assert str(err.value).startswith(message)


def test_keywords_and_repr():
    rect = m.LTRect(linewidth=1, pts=SQUARE)
    assert repr(rect) == "LTRect(bbox=(0.0, 0.0, 10.0, 20.0), linewidth=1)"
    assert repr(m.LTRect(0.5, [(1e-5, 0), (1e16, 2)])) == "LTRect(bbox=(1e-5, 0.0, 1e16, 2.0), linewidth=0.5)"
    assert repr(m.LTLine(2, [(0, 0), (10, 0)])) == "LTLine(p0=(0.0, 0.0), p1=(10.0, 0.0))"
    assert repr(m.LTCurve(1, SQUARE)) == "LTCurve(pts=4)"
    assert m.LTCurve.__text_signature__.startswith("(linewidth, pts, stroke=False")
    assert m.LTCurve.__doc__.splitlines()[0] == "Python wrapper for LTCurve"
    assert m.LTRect.bbox.__doc__ == "Get bounding box as (x0, y0, x1, y1)"
    assert rect.mcid is None and rect.tag is None and rect.original_path is None


@pytest.mark.parametrize(
    "value, read_back",
    [
        ([("m", (0, 0)), ("l", (10, 0)), ("h",)], [("m", (0.0, 0.0)), ("l", (10.0, 0.0)), ("h",)]),
        ([("l", [(1, 2), (3, 4)])], [("l", (1.0, 2.0), (3.0, 4.0))]),
        ([("c", (1, 2), (3, 4), (5, 6))], [("c", (1.0, 2.0), (3.0, 4.0), (5.0, 6.0))]),
        ((["é", (0, 0)],), [("é", (0.0, 0.0))]),
        ([], []),
        (None, None),
    ],
)
def test_original_path_setter(value, read_back):
    s = m.LTCurve(1, SQUARE)
    s.original_path = value
    assert s.original_path == read_back
    s.original_path = s.original_path  # the read form is accepted back unchanged
    assert s.original_path == read_back


@pytest.mark.parametrize(
    "value, message",
    [
        ([("lm", (0, 0))], "original_path command must be a single character"),
        ([()], "original_path segment must contain at least a command"),
        ([("", (0, 0))], "original_path command cannot be empty"),
        ([(1, (0, 0))], None),
        ([("m", [0, 0])], None),
        ([("m", (0, 0), (1,))], None),
        (["m"], None),
        ("m", None),
    ],
)
def test_original_path_refusals_keep_the_old_value(value, message):
    s = m.LTLine(1, SQUARE)
    s.original_path = [("m", (1, 1))]
    with pytest.raises(TypeError) as err:
        s.original_path = value
    if message:
        assert str(err.value) == message
    assert s.original_path == [("m", (1.0, 1.0))]


def test_dashing_style_setter():
    s = m.LTRect(1, SQUARE, dashing=([1], 0))
    s.dashing_style = ([1, 2], 0.5)
    assert s.dashing_style == ([1.0, 2.0], 0.5)
    for bad in ("dash", [[1], 0], ([1], "x"), (["a"], 0), ([1],)):
        with pytest.raises(TypeError, match="^argument 'dashing_style': "):
            s.dashing_style = bad
        assert s.dashing_style == ([1.0, 2.0], 0.5)
    s.dashing_style = None
    assert s.dashing_style is None
    for attr in ("dashing_style", "original_path"):
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(s, attr)


def test_assigned_value_may_read_the_object_while_converting():
    # The value is converted before the exclusive borrow is taken, so a
    # conversion that reads the object back does not fail.
    s = m.LTCurve(1, SQUARE)

    class Phase:
        def __float__(self):
            assert s.dashing_style is None
            return 0.25

    s.dashing_style = ([1], Phase())
    assert s.dashing_style == ([1.0], 0.25)


@pytest.mark.parametrize(
    "make",
    [
        lambda: m.LTRect(1, SQUARE),
        lambda: m.LTLine(1, SQUARE),
        lambda: m.LTCurve(1, SQUARE),
        lambda: m.LTAnno("x"),
    ],
)
def test_dict_read_only_attributes_and_cycles(make):
    obj = make()
    assert obj.__dict__ == {}
    obj.extra = 5
    assert obj.__dict__ == {"extra": 5}
    name = "text" if isinstance(obj, m.LTAnno) else "linewidth"
    before = getattr(obj, name)
    with pytest.raises(AttributeError):
        setattr(obj, name, 7)
    obj.__dict__[name] = 9  # never what attribute access returns
    assert getattr(obj, name) == before
    # A cycle through the attribute dictionary is collected.
    class Marker:
        pass

    obj.me = obj
    obj.marker = Marker()
    ref = weakref.ref(obj.marker)
    del obj
    gc.collect()
    assert ref() is None
    assert gc.is_tracked(make())


@pytest.mark.parametrize(
    "args, kwargs",
    [((" ",), {}), ((), {"text": " "})],
)
def test_anno(args, kwargs):
    a = m.LTAnno(*args, **kwargs)
    assert a.text == a.get_text() == " "
    assert repr(a) == 'LTAnno(" ")'
    for bad_args, bad_kwargs in [((1,), {}), ((), {}), (("a", "b"), {}), ((), {"txt": "a"})]:
        with pytest.raises(TypeError):
            m.LTAnno(*bad_args, **bad_kwargs)


@pytest.mark.parametrize(
    "text, shown",
    [
        ('say "hi"', r'"say \"hi\""'),
        ("back\\slash", r'"back\\slash"'),
        ("\n\t\r\0", r'"\n\t\r\0"'),
        ("it's", "\"it's\""),
        ("é", '"é"'),
        ("e\u0301", r'"e\u{301}"'),
        ("\x01\x7f\x85", r'"\u{1}\u{7f}\u{85}"'),
        ("a\u200bb", r'"a\u{200b}b"'),
        ("\u2028\u2029", r'"\u{2028}\u{2029}"'),
        ("\u00a0 \u3000", r'"\u{a0} \u{3000}"'),
        ("\ue000\U0010ffff", r'"\u{e000}\u{10ffff}"'),
        ("\u0378", r'"\u{378}"'),
        ("\u05d0\u4e2d😀", '"\u05d0\u4e2d😀"'),
    ],
)
def test_anno_repr_quoting(text, shown):
    assert repr(m.LTAnno(text)) == f"LTAnno({shown})"


def test_not_instantiable():
    for cls in (m.LTChar, m.LTTextLineHorizontal, m.LTTextLineVertical, m.LTTextBoxHorizontal,
                m.LTTextBoxVertical, m.LTImage, m.LTFigure, m.LTPage):
        with pytest.raises(TypeError):
            cls()


def test_concurrent_reads_and_assignments():
    s = m.LTCurve(1, SQUARE)
    errors = []

    def reader():
        for _ in range(2000):
            try:
                d = s.dashing_style
                assert d is None or d == ([1.0], 0.0)
            except RuntimeError as e:  # an assignment in progress on another thread
                assert str(e) == "Already mutably borrowed"
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)

    def writer():
        for i in range(2000):
            try:
                s.dashing_style = ([1], 0) if i % 2 else None
            except RuntimeError as e:
                assert str(e) == "Already borrowed"
            except Exception as e:  # pragma: no cover
                errors.append(e)

    threads = [threading.Thread(target=reader), threading.Thread(target=writer)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not errors
