import gc
import subprocess
import sys
import textwrap
import weakref

import pytest

import _marlven as m
from _marlven import Plane


class Box:
    def __init__(self, bbox, name=""):
        self.bbox = bbox
        self.name = name

    def __repr__(self):
        return f"Box({self.name or self.bbox})"


class Coords:
    """Placed by x0, y0, x1, y1; `bbox` may be anything."""

    def __init__(self, x0, y0, x1, y1, bbox=None):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        if bbox is not None:
            self.bbox = bbox


def ids(objs):
    return sorted(id(o) for o in objs)


# ---------------------------------------------------------------- functions


@pytest.mark.parametrize(
    "fn, args, expected",
    [
        (m.mult_matrix, ((2, 0, 0, 2, 0, 0), (1, 0, 0, 1, 5, 7)), (2.0, 0.0, 0.0, 2.0, 5.0, 7.0)),
        # m1 first, then m0: a translation then a scale scales the translation too.
        (m.mult_matrix, ((1, 0, 0, 1, 5, 7), (2, 0, 0, 3, 1, 1)), (2.0, 0.0, 0.0, 3.0, 11.0, 22.0)),
        (m.translate_matrix, ((2, 0, 0, 3, 1, 1), (5, 7)), (2.0, 0.0, 0.0, 3.0, 11.0, 22.0)),
        (m.apply_matrix_pt, ((0, 1, -1, 0, 10, 20), (3, 4)), (6.0, 23.0)),
        (m.apply_matrix_rect, ((0, 1, -1, 0, 0, 0), (0, 0, 10, 20)), (-20.0, 0.0, 0.0, 10.0)),
        (m.apply_matrix_rect, ((1, 0, 0, -1, 0, 0), (0.5, 1, 2, 3)), (0.5, -3.0, 2.0, -1.0)),
        (m.format_int_alpha, (1,), "a"),
        (m.format_int_alpha, (26,), "z"),
        (m.format_int_alpha, (27,), "aa"),
        (m.format_int_alpha, (702,), "zz"),
        (m.format_int_alpha, (703,), "aaa"),
        (m.format_int_alpha, (2**32 - 1,), "mwlqkwu"),
        (m.format_int_roman, (1,), "i"),
        (m.format_int_roman, (1994,), "mcmxciv"),
        (m.format_int_roman, (3999,), "mmmcmxcix"),
        (m.shorten_str, ("abcdefghijklmnopqrstuvwxyz", 10), "ab ... yz"),
        (m.shorten_str, ("abcdefghijklmnopqrstuvwxyz", 5), "abcde"),
        (m.shorten_str, ("abcdefghijklmnopqrstuvwxyz", 30), "abcdefghijklmnopqrstuvwxyz"),
        (m.shorten_str, ("abc", 0), ""),
        (m.shorten_str, ("αβγδεζηθικλμ", 9), "αβ ... λμ"),
        (m.reorder_text_for_output, ("plain text\nline two",), "plain text\nline two"),
        # Hebrew letters in logical order come out reversed, line by line.
        (m.reorder_text_for_output, ("\u05d0\u05d1\u05d2\nabc",), "\u05d2\u05d1\u05d0\nabc"),
        # Arabic presentation forms are NFKC-normalised.
        (m.reorder_text_for_output, ("\ufefb",), "\u0644\u0627"),
        (m.reorder_text_for_output, ("\ufb01",), "\ufb01"),  # a Latin ligature stays
        (m.unpad_aes, (bytes(8) + b"\x04" * 4,), bytes(8)),
        (m.unpad_aes, (b"abc\x00",), b"abc\x00"),
        (m.unpad_aes, (b"abc" + b"\x11",), b"abc\x11"),
        (m.unpad_aes, (b"",), b""),
    ],
)
def test_functions(fn, args, expected):
    result = fn(*args)
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(expected, tuple):
        assert all(type(v) is float for v in result)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: m.format_int_alpha(0), ValueError, "value must be positive"),
        (lambda: m.format_int_roman(0), ValueError, "value must be in range 1..4000"),
        (lambda: m.format_int_roman(4000), ValueError, "value must be in range 1..4000"),
        (lambda: m.format_int_alpha(-1), OverflowError, None),
        (lambda: m.format_int_alpha(2**32), OverflowError, None),
        (lambda: m.shorten_str("abc", -1), OverflowError, None),
        (lambda: m.shorten_str(b"abc", 2), TypeError, "argument 's': "),
        (lambda: m.format_int_roman(1.5), TypeError, "argument 'value': "),
        (lambda: m.mult_matrix([1, 0, 0, 1, 0, 0], (1, 0, 0, 1, 0, 0)), TypeError, "argument 'm1': "),
        (lambda: m.mult_matrix((1, 0, 0, 1, 0, 0), (1, 0, 0, 1, 0)), TypeError, "argument 'm0': "),
        (lambda: m.mult_matrix((1, 0, 0, 1, 0, "x"), (1, 0, 0, 1, 0, 0)), TypeError, "argument 'm1': "),
        (lambda: m.translate_matrix((1, 0, 0, 1, 0, 0), (1, 2, 3)), TypeError, "argument 'v': "),
        (lambda: m.apply_matrix_pt((1, 0, 0, 1, 0, 0), [1, 2]), TypeError, "argument 'v': "),
        (lambda: m.apply_matrix_rect((1, 0, 0, 1, 0, 0), (0, 0, 1)), TypeError, "argument 'rect': "),
        (lambda: m.unpad_aes("text"), TypeError, "expected bytes-like object"),
        (lambda: m.reorder_text_for_output(), TypeError, None),
    ],
)
def test_function_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message:
        assert str(info.value).startswith(message)


def test_text_signatures_and_keywords():
    expected = {
        m.mult_matrix: "(m1, m0)",
        m.translate_matrix: "(m, v)",
        m.apply_matrix_pt: "(m, v)",
        m.apply_matrix_rect: "(m, rect)",
        m.format_int_alpha: "(value)",
        m.format_int_roman: "(value)",
        m.shorten_str: "(s, size)",
        m.reorder_text_for_output: "(text)",
        m.unpad_aes: "(data)",
        Plane: "(bbox, gridsize=50)",
        Plane.add: "($self, obj)",
        Plane.extend: "($self, objs)",
        Plane.remove: "($self, obj)",
        Plane.find: "($self, bbox)",
    }
    for fn, sig in expected.items():
        assert fn.__text_signature__ == sig, fn
    assert m.apply_matrix_pt(v=(1, 1), m=(2, 0, 0, 2, 0, 0)) == (2.0, 2.0)
    assert m.shorten_str(size=3, s="abcdef") == "abc"


def test_registration_order_of_the_utility_area():
    names = m.__all__
    tail = [
        "mult_matrix", "translate_matrix", "apply_matrix_pt", "apply_matrix_rect", "format_int_alpha",
        "format_int_roman", "shorten_str", "reorder_text_for_output", "unpad_aes", "Plane",
    ]
    assert names[-len(tail):] == tail
    assert "PyPlaneIter" not in names


# ---------------------------------------------------------------- Plane


def test_touching_is_not_overlapping():
    plane = Plane((0, 0, 100, 100))
    a, b = Box((0, 0, 10, 10)), Box((10, 0, 20, 10))
    plane.extend([a, b])
    cases = [
        ((10, 0, 15, 10), [b]),  # a only touches at x = 10
        ((20, 10, 30, 20), []),  # b only touches at a corner
        ((0, 0, 10, 10), [a]),  # a query equal to a box finds it
        ((5, 5, 5, 5), [a]),  # a degenerate query inside a box
        ((-5, -5, 25, 15), [a, b]),
        ((100, 100, 200, 200), []),
    ]
    for query, found in cases:
        assert ids(plane.find(query)) == ids(found), query


def test_objects_outside_the_plane_box_are_found_but_not_counted():
    plane = Plane((0, 0, 100, 100), gridsize=10)
    inside, outside, touching = Box((10, 10, 20, 20)), Box((150, 150, 160, 160)), Box((100, 0, 120, 10))
    for obj in (inside, outside, touching):
        plane.add(obj)
    assert plane.find((20, 10, 30, 20)) == []
    assert plane.find((15, 15, 16, 16)) == [inside]
    assert plane.find((150, 150, 160, 160)) == [outside]
    assert plane.find((100, 0, 110, 10)) == [touching]
    assert len(plane) == 1
    assert list(plane) == [inside]


def test_static_and_dynamic_parts_answer_alike():
    plane = Plane((0, 0, 1000, 1000))
    first = [Box((i * 10, 0, i * 10 + 5, 5), f"s{i}") for i in range(50)]
    plane.extend(first)  # the first batch is bulk-loaded
    later = [Box((i * 10, 100, i * 10 + 5, 105), f"d{i}") for i in range(50)]
    plane.extend(later[:25])  # later batches go to the dynamic part
    for obj in later[25:]:
        plane.add(obj)
    assert len(plane) == 100
    for query, found in [((0, 0, 1000, 200), first + later), ((12, -1, 37, 200), first[1:4] + later[1:4])]:
        result = plane.find(query)
        assert ids(result) == ids(found)
        # Static matches come first.
        statics = [o for o in result if o.name.startswith("s")]
        assert result[: len(statics)] == statics
    plane.remove(first[3])
    plane.remove(later[3])
    assert ids(plane.find((12, -1, 37, 200))) == ids(first[1:3] + later[1:3])


def test_removal_is_by_identity_lowest_live_entry_first():
    plane = Plane((0, 0, 100, 100))
    a = Box((1, 1, 2, 2), "a")
    twin = Box((1, 1, 2, 2), "a")
    plane.extend([a, Box((3, 3, 4, 4))])
    plane.add(a)  # a second entry for the same object
    assert plane.remove(twin) is False  # equal is not the same
    assert plane.remove(12345) is False
    assert plane.find((0, 0, 3, 3)) == [a, a]
    assert plane.remove(a) is True
    assert plane.find((0, 0, 3, 3)) == [a]  # the dynamic entry is left
    assert plane.remove(a) is True
    assert plane.find((0, 0, 3, 3)) == []
    assert plane.remove(a) is False
    assert len(plane) == 1
    plane.add(a)  # can come back after removal
    assert plane.find((0, 0, 3, 3)) == [a]
    assert plane.remove(a) is True


def test_removing_a_million_objects_is_not_quadratic():
    # Removal finds an object's entry through an identity map. A scan from
    # the start per removal would make the 10**6 removals below, newest
    # first, test about 5 * 10**11 entries: the timeout is a hang guard only.
    code = textwrap.dedent(
        """
        from _marlven import Plane

        class B:
            __slots__ = ("bbox",)

        box = (0.0, 0.0, 1.0, 1.0)
        objs = [B() for _ in range(1_000_000)]
        for o in objs:
            o.bbox = box
        plane = Plane((0, 0, 1, 1))
        plane.extend(objs[:500_000])
        plane.extend(objs[500_000:])
        removed = sum(plane.remove(o) for o in reversed(objs))
        print(removed, len(plane), plane.remove(objs[0]))
        """
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.split() == ["1000000", "0", "False"]


def test_box_sources():
    plane = Plane((0, 0, 100, 100))
    by_list = Coords(1, 1, 2, 2, bbox=[50, 50, 60, 60])  # a list is not a box
    by_short_tuple = Coords(3, 3, 4, 4, bbox=(50, 50, 60))
    by_bad_tuple = Coords(5, 5, 6, 6, bbox=(50, 50, 60, "x"))
    by_coords = Coords(7, 7, 8, 8)
    by_tuple = Coords(90, 90, 91, 91, bbox=(9, 9, 10, 10))
    plane.extend([by_list, by_short_tuple, by_bad_tuple, by_coords, by_tuple])
    assert plane.find((1.5, 1.5, 1.6, 1.6)) == [by_list]
    assert plane.find((3.5, 3.5, 3.6, 3.6)) == [by_short_tuple]
    assert plane.find((5.5, 5.5, 5.6, 5.6)) == [by_bad_tuple]
    assert plane.find((7.5, 7.5, 7.6, 7.6)) == [by_coords]
    assert plane.find((9.5, 9.5, 9.6, 9.6)) == [by_tuple]
    assert plane.find((55, 55, 56, 56)) == []


@pytest.mark.parametrize(
    "bad, exc",
    [
        (object(), AttributeError),
        (Box([0, 0, 1, 1]), AttributeError),  # list bbox and no x0
        (Coords(0, 0, "one", 1), TypeError),
        (Coords(0, 0, 1, None), TypeError),
    ],
)
def test_a_failed_extend_or_add_changes_nothing(bad, exc):
    plane = Plane((0, 0, 100, 100))
    kept = Box((1, 1, 2, 2))
    plane.add(kept)
    with pytest.raises(exc):
        plane.extend([Box((3, 3, 4, 4)), Box((5, 5, 6, 6)), bad, Box((7, 7, 8, 8))])
    with pytest.raises(exc):
        plane.add(bad)
    assert plane.find((0, 0, 100, 100)) == [kept]
    assert len(plane) == 1
    # A fresh plane whose first batch failed still bulk-loads the next one.
    fresh = Plane((0, 0, 100, 100))
    with pytest.raises(exc):
        fresh.extend([Box((3, 3, 4, 4)), bad])
    assert len(fresh) == 0
    fresh.extend([Box((3, 3, 4, 4))])
    assert len(fresh) == 1


class Seq:
    """A collections.abc.Sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


def test_extend_takes_sequences_only():
    import collections.abc

    collections.abc.Sequence.register(Seq)
    plane = Plane((0, 0, 100, 100))
    a, b, c = Box((1, 1, 2, 2)), Box((3, 3, 4, 4)), Box((5, 5, 6, 6))
    plane.extend((a,))
    plane.extend(Seq([b]))
    plane.extend([])
    for not_a_sequence in [(x for x in [c]), {c}, c, None]:
        with pytest.raises(TypeError, match="argument 'objs': "):
            plane.extend(not_a_sequence)
    assert ids(plane) == ids([a, b])


def test_constructor_arguments():
    for bad in [[0, 0, 1, 1], (0, 0, 1), (0, 0, 1, "x")]:
        with pytest.raises(TypeError, match="argument 'bbox': "):
            Plane(bad)
    with pytest.raises(OverflowError):
        Plane((0, 0, 1, 1), 2**31)
    with pytest.raises(TypeError):
        Plane((0, 0, 1, 1), 1.5)
    with pytest.raises(TypeError, match="argument 'bbox': "):
        Plane((0, 0, 1, 1)).find([0, 0, 1, 1])


def test_iteration_is_a_snapshot():
    plane = Plane((0, 0, 100, 100))
    a, b = Box((1, 1, 2, 2)), Box((3, 3, 4, 4))
    plane.extend([a, b])
    it = iter(plane)
    assert type(it).__name__ == "PyPlaneIter"
    assert iter(it) is it
    plane.remove(a)
    plane.add(Box((5, 5, 6, 6)))
    assert ids(it) == ids([a, b])
    assert list(it) == []
    with pytest.raises(TypeError):
        type(it)()


def test_nan_and_infinite_boxes():
    plane = Plane((0, 0, 100, 100))
    nan_box = Box((float("nan"), 0, 10, 10))
    huge = Box((-float("inf"), -float("inf"), float("inf"), float("inf")))
    plane.extend([nan_box, huge])
    assert plane.find((1, 1, 2, 2)) == [huge]
    assert plane.find((float("nan"), 0, 1, 1)) == []
    assert len(plane) == 1
    assert plane.remove(nan_box) is True


def test_the_plane_keeps_its_objects_alive_and_releases_them():
    plane = Plane((0, 0, 100, 100))
    obj = Box((1, 1, 2, 2))
    ref = weakref.ref(obj)
    plane.add(obj)
    plane.remove(obj)
    del obj
    gc.collect()
    assert ref() is not None  # removed entries keep their object
    del plane
    assert ref() is None


def test_cycles_through_a_plane_are_collected():
    gc.collect()
    plane = Plane((0, 0, 100, 100))
    obj = Box((1, 1, 2, 2))
    obj.plane = plane  # obj -> plane -> obj
    plane.extend([obj])
    plane.add(obj)
    it = iter(plane)
    obj.it = it  # obj -> iterator -> list -> obj
    only_in_plane = Box((3, 3, 4, 4))
    plane.add(only_in_plane)
    refs = [weakref.ref(obj), weakref.ref(only_in_plane)]
    del obj, plane, it, only_in_plane
    gc.collect()
    assert [r() for r in refs] == [None, None]


def test_gc_sees_the_plane_objects():
    plane = Plane((0, 0, 100, 100))
    objs = [Box((i, i, i + 1, i + 1)) for i in range(3)]
    plane.extend(objs)
    referents = gc.get_referents(plane)
    for o in objs:
        assert any(r is o for r in referents)
