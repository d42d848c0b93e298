"""Every public class and callable of the module says what it does, and a
callable with arguments names each of them in its docstring."""

import inspect
import types

import pytest

import _marlven as m

# The module's docstrings, which no sanitizer changes.
pytestmark = pytest.mark.plain_only

DESCRIPTORS = (property, types.GetSetDescriptorType, types.MemberDescriptorType)


def public_objects():
    for name in sorted(dir(m)):
        if name.startswith("_"):
            continue
        obj = getattr(m, name)
        if inspect.isclass(obj):
            if obj.__module__ != "_marlven":
                continue  # an exception class of the companion package
            yield name, obj
            for attr, member in sorted(vars(obj).items()):
                if not attr.startswith("_") and (callable(member) or isinstance(member, DESCRIPTORS)):
                    yield f"{name}.{attr}", member
        elif callable(obj):
            yield name, obj


OBJECTS = list(public_objects())


def body(doc):
    """The docstring without its text-signature line."""
    head, sep, rest = doc.partition("\n--\n\n")
    return rest if sep else doc


def test_the_walk_finds_the_module():
    names = {name for name, _ in OBJECTS}
    assert {"extract_text", "PDFDocument", "PDFDocument.from_path", "LAParams"} <= names
    assert len(OBJECTS) > 200


@pytest.mark.parametrize("name,obj", OBJECTS, ids=[name for name, _ in OBJECTS])
def test_docstring_says_what_it_does(name, obj):
    doc = obj.__doc__
    assert doc and body(doc).strip(), f"{name} has no docstring"


CALLABLES = [(n, o) for n, o in OBJECTS if callable(o) and not inspect.isclass(o)]


@pytest.mark.parametrize("name,obj", CALLABLES, ids=[name for name, _ in CALLABLES])
def test_docstring_names_every_argument(name, obj):
    try:
        params = inspect.signature(obj).parameters
    except (TypeError, ValueError):
        pytest.skip("no signature")
    text = body(obj.__doc__ or "")
    missing = [p for p in params if p not in ("self", "cls", "args", "kwargs") and p not in text]
    assert not missing, f"{name}: arguments not described: {missing}"
