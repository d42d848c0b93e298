import math

import pytest

from _marlven import LAParams

FIELDS = ["line_overlap", "char_margin", "line_margin", "word_margin", "boxes_flow", "detect_vertical", "all_texts"]


def test_defaults_doc_and_signature():
    p = LAParams()
    assert [getattr(p, f) for f in FIELDS] == [0.5, 2.0, 0.5, 0.1, 0.5, False, False]
    assert repr(p) == (
        "LAParams(line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, "
        "boxes_flow=0.5, detect_vertical=False, all_texts=False)"
    )
    assert LAParams.__text_signature__ == (
        "(line_overlap=0.5, char_margin=2.0, line_margin=0.5, word_margin=0.1, boxes_flow=0.5, "
        "detect_vertical=False, all_texts=False)"
    )
    assert LAParams.__doc__.startswith(
        "Layout analysis parameters.\n\nControls how characters are grouped into lines, words, and text boxes.\n\n"
    )


def test_repr_reads_back_as_python():
    import inspect

    for p in [LAParams(), LAParams(0.25, 1e20, -0.0, 3, None, True, False), LAParams(boxes_flow=1e-5, all_texts=True)]:
        q = eval(repr(p), {"LAParams": LAParams})
        assert [getattr(q, f) for f in FIELDS] == [getattr(p, f) for f in FIELDS]
    # help() shows the defaults a bare LAParams() really has.
    shown = {k: v.default for k, v in inspect.signature(LAParams).parameters.items()}
    assert shown == dict(zip(FIELDS, [getattr(LAParams(), f) for f in FIELDS]))


def test_positional_and_keyword_construction():
    p = LAParams(1, 2, 3, 4)
    assert (p.line_overlap, p.char_margin, p.line_margin, p.word_margin) == (1.0, 2.0, 3.0, 4.0)
    assert all(type(getattr(p, f)) is float for f in FIELDS[:5])
    assert repr(p).startswith("LAParams(line_overlap=1.0, char_margin=2.0, line_margin=3.0, word_margin=4.0,")
    q = LAParams(0.1, 0.2, 0.3, 0.4, None, True, True)
    assert (q.boxes_flow, q.detect_vertical, q.all_texts) == (None, True, True)
    assert "boxes_flow=None, detect_vertical=True, all_texts=True)" in repr(q)
    k = LAParams(all_texts=True, boxes_flow=-1)
    assert (k.all_texts, k.boxes_flow, k.char_margin) == (True, -1.0, 2.0)


class Floaty:
    def __float__(self):
        return 7.25


class Indexy:
    def __index__(self):
        return 3


@pytest.mark.parametrize(
    "value, stored",
    [(2, 2.0), (Floaty(), 7.25), (Indexy(), 3.0), (-0.0, -0.0), (float("inf"), math.inf)],
)
def test_float_fields_take_what_converts_to_float(value, stored):
    for name in FIELDS[:5]:
        p = LAParams(**{name: value})
        assert getattr(p, name) == stored
        setattr(p, name, value)
        assert getattr(p, name) == stored


@pytest.mark.parametrize(
    "field, value, shown",
    [
        ("char_margin", 2.0, "char_margin=2.0,"),
        ("char_margin", 1e20, "char_margin=1e+20,"),
        ("char_margin", float("nan"), "char_margin=nan,"),
        ("char_margin", float("inf"), "char_margin=inf,"),
        ("char_margin", float("-inf"), "char_margin=-inf,"),
        ("char_margin", -0.0, "char_margin=-0.0,"),
        ("line_overlap", -1.5, "line_overlap=-1.5,"),
        ("boxes_flow", 1.0, "boxes_flow=1.0,"),
        ("boxes_flow", -0.0, "boxes_flow=-0.0,"),
        ("boxes_flow", 1e-5, "boxes_flow=1e-05,"),
        ("boxes_flow", 0.0001, "boxes_flow=0.0001,"),
        ("boxes_flow", 1e16, "boxes_flow=1e+16,"),
        ("boxes_flow", 1.5e20, "boxes_flow=1.5e+20,"),
        ("boxes_flow", None, "boxes_flow=None,"),
    ],
)
def test_repr_number_forms(field, value, shown):
    p = LAParams()
    setattr(p, field, value)
    assert shown in repr(p)


def test_no_range_check_on_the_python_object():
    # Values are checked when a call converts the object, not here.
    p = LAParams(boxes_flow=5.0, char_margin=-3.0, line_margin=0.0)
    assert (p.boxes_flow, p.char_margin, p.line_margin) == (5.0, -3.0, 0.0)
    p.boxes_flow = float("nan")
    assert math.isnan(p.boxes_flow)
    p.boxes_flow = None
    p.boxes_flow = 0
    assert p.boxes_flow == 0.0 and type(p.boxes_flow) is float
    assert "boxes_flow=0.0" in repr(p)


@pytest.mark.parametrize(
    "field, value",
    [
        ("detect_vertical", 1),
        ("detect_vertical", None),
        ("all_texts", 0),
        ("all_texts", "yes"),
        ("char_margin", "2"),
        ("line_overlap", None),
        ("word_margin", [1.0]),
        ("boxes_flow", "0.5"),
    ],
)
def test_wrong_kinds_raise_type_error_naming_the_argument(field, value):
    with pytest.raises(TypeError) as info:
        LAParams(**{field: value})
    assert str(info.value).startswith(f"argument '{field}': ")
    p = LAParams()
    before = repr(p)
    with pytest.raises(TypeError) as info:
        setattr(p, field, value)
    assert str(info.value).startswith(f"argument '{field}': ")
    assert repr(p) == before


def test_overflow_passes_through_and_bad_calls_are_refused():
    with pytest.raises(OverflowError):
        LAParams(char_margin=10**400)
    with pytest.raises(TypeError):
        LAParams(0.5, 2.0, 0.5, 0.1, 0.5, False, False, 1)
    with pytest.raises(TypeError):
        LAParams(margin=1.0)
    with pytest.raises(TypeError):
        LAParams(0.5, line_overlap=0.5)


def test_attributes_cannot_be_deleted_or_added():
    p = LAParams(word_margin=0.3)
    for name in FIELDS:
        with pytest.raises(AttributeError, match="can't delete attribute"):
            delattr(p, name)
    assert p.word_margin == 0.3
    with pytest.raises(AttributeError):
        p.other = 1
    assert not hasattr(p, "__dict__")


def test_numpy_booleans_are_booleans():
    np = pytest.importorskip("numpy")
    p = LAParams(detect_vertical=np.True_, all_texts=np.False_)
    assert p.detect_vertical is True and p.all_texts is False
