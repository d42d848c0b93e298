import importlib
import subprocess
import sys

import _marlven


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
