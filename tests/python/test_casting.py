import inspect
import math

import pytest

import _marlven as m


class Indexable:
    def __index__(self):
        return 4


class Floaty:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize(
    "value, expected",
    [
        (5, 5),
        (-7, -7),
        (Indexable(), 4),
        (5.0, None),
        ("5", None),
        (True, None),
        (2**63, None),  # does not fit 64 bits, so it is a real
        (None, None),
        ([1], None),
    ],
)
def test_safe_int(value, expected):
    assert m.safe_int(value) == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        ("2.5", 2.5),
        (b"2.5", 2.5),
        (7, 7.0),
        (Floaty(), 2.5),
        ("1e3", 1000.0),
        ("-.5", -0.5),
        ("5.", 5.0),
        ("+3E-2", 0.03),
        ("1e400", None),  # infinite
        ("inf", None),
        ("-Infinity", None),
        (" 1", None),
        ("1 ", None),
        ("", None),
        ("abc", None),
        ("0x10", None),
        (True, None),
        (None, None),
        ([1.0], None),
        (b"\xff", None),
    ],
)
def test_safe_float(value, expected):
    assert m.safe_float(value) == expected


def test_safe_float_accepts_nan_text():
    for text in ("nan", "NaN", "-nan"):
        assert math.isnan(m.safe_float(text))


def test_tuples():
    assert m.safe_rgb(1, 0.5, "0") == (1.0, 0.5, 0.0)
    assert m.safe_rgb(1, None, 0) is None
    assert m.safe_cmyk(0, "1", b"0.5", 1) == (0.0, 1.0, 0.5, 1.0)
    assert m.safe_rect(1, 2, 3, 4) == (1.0, 2.0, 3.0, 4.0)
    assert m.safe_rect(1, 2, 3, "x") is None
    assert m.safe_matrix(1, 0, 0, 1, 10, 20) == (1.0, 0.0, 0.0, 1.0, 10.0, 20.0)
    assert m.safe_matrix(1, 0, 0, 1, {}, 20) is None
    assert m.safe_matrix(1, 0, 0, 1, {"a": 1}, 20) is None


@pytest.mark.parametrize(
    "value, expected",
    [
        ([0, 0, 10, "20", "x"], (0.0, 0.0, 10.0, 20.0)),
        ((1, 2, 3, 4), (1.0, 2.0, 3.0, 4.0)),
        ([1, 2, 3], None),
        ((1, 2, 3), None),
        (bytearray(b"\x01\x02\x03\x04"), (1.0, 2.0, 3.0, 4.0)),
        (range(4), (0.0, 1.0, 2.0, 3.0)),
        ([1, 2, "a", 4], None),
        ({"a": 1}, None),
        ("1234", None),
        (5, None),
    ],
)
def test_safe_rect_list(value, expected):
    assert m.safe_rect_list(value) == expected


def test_self_containing_list_gives_none():
    lst = [1, 2, 3]
    lst.append(lst)
    assert m.safe_rect_list(lst) is None


def test_shared_sublists_are_not_expanded_without_bound():
    # 2**60 elements if expanded: refused (None) instead.
    node = [1.0]
    for _ in range(60):
        node = [node, node]
    assert m.safe_rect_list([0, 0, 1, 1, node]) is None


def test_signatures_and_argument_errors():
    assert str(inspect.signature(m.safe_matrix)) == "(a, b, c, d, e, f)"
    assert m.safe_int.__doc__.startswith("Read a value leniently as an int")
    assert m.safe_int(obj=3) == 3
    with pytest.raises(TypeError):
        m.safe_int()
    with pytest.raises(TypeError):
        m.safe_int(1, 2)
    with pytest.raises(TypeError):
        m.safe_int(value=1)
    with pytest.raises(TypeError):
        m.safe_rgb(1, 2, 3, r=1)
