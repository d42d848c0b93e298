"""The type stubs shipped with the module agree with the module itself."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import _marlven

pytest.importorskip("mypy.stubtest", reason="mypy comes with the test extra")

STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "_marlven.pyi"


def run_mypy_tool(tool, args, stub_dir, cwd):
    # The stubs checked are the source tree's, the module the one these tests
    # import; stubtest imports it in a process of its own.
    module_dir = str(pathlib.Path(_marlven.__file__).parent)
    paths = [module_dir] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    env = dict(os.environ, MYPYPATH=str(stub_dir), PYTHONPATH=os.pathsep.join(paths))
    env.pop("MYPY_FORCE_COLOR", None)
    return subprocess.run(
        [sys.executable, "-m", tool, *args],
        cwd=cwd,
        env=env,
        capture_output=True,
        text=True,
        timeout=300,
    )


@pytest.fixture
def stub_dir(tmp_path):
    folder = tmp_path / "stubs"
    folder.mkdir()
    shutil.copy(STUB, folder / "_marlven.pyi")
    return folder


def test_stubtest_finds_no_drift(stub_dir, tmp_path):
    done = run_mypy_tool("mypy.stubtest", ["--mypy-config-file", os.devnull, "_marlven"], stub_dir, tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_stubtest_catches_a_drifted_stub(stub_dir, tmp_path):
    # A stub that names a wrong default and a function the module lacks fails.
    text = (stub_dir / "_marlven.pyi").read_text()
    assert "word_margin: float = 0.1," in text
    text = text.replace("word_margin: float = 0.1,", "word_margin: float = 0.2,")
    text += "\ndef no_such_function() -> None: ...\n"
    (stub_dir / "_marlven.pyi").write_text(text)
    done = run_mypy_tool("mypy.stubtest", ["--mypy-config-file", os.devnull, "_marlven"], stub_dir, tmp_path)
    assert done.returncode != 0
    assert "_marlven.LAParams.__new__ is inconsistent" in done.stdout
    assert "_marlven.no_such_function is not present at runtime" in done.stdout


def test_stubs_type_user_code(stub_dir, tmp_path):
    # What a user's checker infers from the main calls.
    user = tmp_path / "user.py"
    user.write_text(
        "import _marlven\n"
        "reveal_type(_marlven.extract_text(b''))\n"
        "reveal_type(_marlven.extract_pages_from_path('a.pdf')[0].bbox)\n"
        "reveal_type(_marlven.PDFDocument(b'').get_page(0).mediabox)\n"
        "reveal_type(_marlven.LAParams().boxes_flow)\n"
        "bad: int = _marlven.extract_text(b'')\n"
    )
    done = run_mypy_tool(
        "mypy", ["--config-file", os.devnull, "--no-incremental", "--cache-dir", os.devnull, str(user)], stub_dir, tmp_path
    )
    # Older mypy spells types with their module and Optional as Union[..., None].
    out = done.stdout.replace("builtins.", "")
    box = "tuple[float, float, float, float]"
    expected = {
        2: ["str"],
        3: [box],
        4: [f"{box} | None", f"Union[{box}, None]"],
        5: ["float | None", "Union[float, None]"],
    }
    for line, forms in expected.items():
        assert any(f'user.py:{line}: note: Revealed type is "{form}"' in out for form in forms), out
    assert "user.py:6: error: Incompatible types in assignment" in out, out
    assert out.count("error:") == 1, out
