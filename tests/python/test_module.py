import importlib
import io
import pickle
import subprocess
import sys

import _marlven
from pdfbuild import text_pages


def test_version_and_registration_order():
    assert _marlven.__version__ == "1.1.0"
    names = _marlven.__all__
    assert names[0] == "__version__"
    assert len(names) == len(set(names))
    for name in names:
        assert hasattr(_marlven, name), name
    # The casting functions come as one group, in this order.
    casts = ["safe_int", "safe_float", "safe_matrix", "safe_rgb", "safe_cmyk", "safe_rect", "safe_rect_list"]
    start = names.index("safe_int")
    assert names[start : start + len(casts)] == casts
    assert "AsyncPageStream" not in names


# Every name the module registers, in registration order. Areas not built yet
# are listed too: the registered names must appear here, in this order.
FULL_REGISTRATION_ORDER = [
    "__version__",
    "LAParams",
    "safe_int", "safe_float", "safe_matrix", "safe_rgb", "safe_cmyk", "safe_rect", "safe_rect_list",
    "ascii85decode", "asciihexdecode", "lzwdecode", "lzwdecode_with_earlychange", "rldecode",
    "Arcfour", "CCITTG4Parser", "CCITTFaxDecoder",
    "PDFResourceManager", "PSLiteral", "PSKeyword", "PSBaseParser", "PSStackParser", "PDFParser", "PDFDocument",
    "PDFStream", "PDFPage", "NumberTree",
    "LIT", "KWD", "decode_text", "isnumber",
    "PDFDocEncoding", "INF", "MATRIX_IDENTITY", "KEYWORD_PROC_BEGIN", "KEYWORD_PROC_END", "KEYWORD_ARRAY_BEGIN",
    "KEYWORD_ARRAY_END", "KEYWORD_DICT_BEGIN", "KEYWORD_DICT_END",
    "CMap", "IdentityCMap", "IdentityCMapByte", "UnicodeMap", "CMapDB", "EncodingDB", "PDFFont", "PDFCIDFont",
    "name2unicode", "glyphname2unicode", "latin_encoding", "font_metrics", "get_widths",
    "ImageWriter",
    "LTPage", "LTChar", "LTTextLineHorizontal", "LTTextLineVertical", "LTTextBoxHorizontal", "LTTextBoxVertical",
    "LTImage", "LTFigure", "LTRect", "LTLine", "LTCurve", "LTAnno",
    "TextConverter", "HTMLConverter", "XMLConverter", "HOCRConverter", "TagExtractor",
    "async_runtime_poc", "extract_pages_async", "extract_pages_async_from_document",
    "PyTableStream",
    "extract_tables_stream_from_document",
    "extract_text", "extract_text_from_path", "extract_pages", "extract_pages_from_path",
    "extract_pages_with_images", "extract_pages_with_images_from_path", "process_page", "process_pages",
    "extract_tables_from_document", "_extract_tables_core", "_extract_tables_from_page_objects",
    "repair_pdf",
    "mult_matrix", "translate_matrix", "apply_matrix_pt", "apply_matrix_rect", "format_int_alpha",
    "format_int_roman", "shorten_str", "reorder_text_for_output", "unpad_aes",
    "Plane",
]


def test_registered_names_follow_the_full_registration_order():
    assert len(FULL_REGISTRATION_ORDER) == len(set(FULL_REGISTRATION_ORDER))
    position = {name: i for i, name in enumerate(FULL_REGISTRATION_ORDER)}
    registered = _marlven.__all__
    unknown = [name for name in registered if name not in position]
    assert unknown == []
    out_of_order = [(a, b) for a, b in zip(registered, registered[1:]) if position[a] > position[b]]
    assert out_of_order == []


# Names the module holds outside __all__, which lists the public surface
# only: each begins with an underscore. The exception classes must be module
# attributes so that pickle finds them (worker processes send exceptions
# back pickled); _os_error is the tests' way to the errno-to-class mapping.
PRIVATE_NAMES = [
    "_FileNotFoundError", "_PermissionError", "_IsADirectoryError", "_NotADirectoryError", "_OSError", "_os_error",
]


def test_private_names_are_attributes_outside_all():
    for name in PRIVATE_NAMES:
        assert name.startswith("_") and hasattr(_marlven, name), name
        assert name not in _marlven.__all__, name
        assert name not in FULL_REGISTRATION_ORDER, name


def test_internal_failure_is_caught_by_name():
    # A boxes_flow outside -1..+1 raises the module's InternalFailure, which
    # `except Exception` lets through and `except _marlven.InternalFailure`
    # catches, from a data call, a document call and a converter alike.
    bad = _marlven.LAParams(boxes_flow=2.0)
    doc = _marlven.PDFDocument(text_pages(["a"]))
    box = (0.0, 0.0, 612.0, 792.0)
    calls = [lambda: _marlven.extract_text(b"", laparams=bad),
             lambda: _marlven.extract_tables_from_document(doc, [(box, box, 0.0, False)], laparams=bad),
             lambda: _marlven.XMLConverter(None, io.BytesIO(), laparams=bad)]
    caught = []
    for call in calls:
        try:
            call()
        except Exception as wrong:
            raise AssertionError(f"an Exception: {wrong!r}")
        except _marlven.InternalFailure as failure:
            caught.append(failure)
    assert [str(f) for f in caught] == ["boxes_flow should be None, or a number between -1 and +1"] * 3
    assert _marlven.InternalFailure.__mro__[1:] == (BaseException, object)
    assert "InternalFailure" not in _marlven.__all__
    # Pickle finds the class by its name, as a worker process's failure
    # travels back to the caller.
    again = pickle.loads(pickle.dumps(caught[0]))
    assert type(again) is _marlven.InternalFailure and again.args == caught[0].args


def test_docstring_and_reimport_give_same_module():
    assert _marlven.__doc__ == "Python module for marlven PDF library."
    again = importlib.import_module("_marlven")
    assert again is _marlven
    del sys.modules["_marlven"]
    try:
        third = importlib.import_module("_marlven")
        assert third.__version__ == "1.1.0"
    finally:
        sys.modules["_marlven"] = _marlven


def test_import_in_fresh_process_exits_cleanly():
    # Process-wide objects are kept until exit; shutting down must not crash.
    code = "import _marlven; _marlven.safe_float('1.5'); print(_marlven.__version__)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "1.1.0"
