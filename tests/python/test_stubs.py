"""The type stubs shipped with the module agree with the module itself."""

import os
import pathlib
import re
import shutil
import subprocess
import sys

import pytest

import _marlven

# The stubs against the module's signatures, which no sanitizer changes.
pytestmark = pytest.mark.plain_only

pytest.importorskip("mypy.stubtest", reason="mypy comes with the test extra")

STUB = pathlib.Path(__file__).resolve().parents[2] / "python" / "_marlven.pyi"
README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
TYPED_USES = pathlib.Path(__file__).resolve().parent / "typed" / "typed_uses.py"
# Names the stubs offer for annotations only; the module has none of them.
STUB_ONLY = ["Box", "Geometry", "TableSettings", "TextSettings", "AsyncPageStream"]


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


def stubtest_args(tmp_path):
    allowlist = tmp_path / "stub-only.txt"
    allowlist.write_text("".join(f"_marlven.{name}\n" for name in STUB_ONLY))
    return ["--mypy-config-file", os.devnull, "--allowlist", str(allowlist), "_marlven"]


def test_stubtest_finds_no_drift(stub_dir, tmp_path):
    # The allowlist holds the stub-only names and nothing else: an unused
    # entry would fail the run too.
    done = run_mypy_tool("mypy.stubtest", stubtest_args(tmp_path), stub_dir, tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_stub_only_names_are_not_in_the_module():
    for name in STUB_ONLY:
        assert not hasattr(_marlven, name), name
        assert name not in _marlven.__all__, name
    text = STUB.read_text()
    assert all(re.search(rf"^(class {name}\(|{name}: TypeAlias)", text, flags=re.M) for name in STUB_ONLY)


def test_stubtest_catches_a_drifted_stub(stub_dir, tmp_path):
    # A stub that names a wrong default and a function the module lacks fails.
    text = (stub_dir / "_marlven.pyi").read_text()
    assert "word_margin: float = 0.1," in text
    text = text.replace("word_margin: float = 0.1,", "word_margin: float = 0.2,")
    text += "\ndef no_such_function() -> None: ...\n"
    (stub_dir / "_marlven.pyi").write_text(text)
    done = run_mypy_tool("mypy.stubtest", stubtest_args(tmp_path), stub_dir, tmp_path)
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
        4: [box],
        5: ["float | None", "Union[float, None]"],
    }
    for line, forms in expected.items():
        assert any(f'user.py:{line}: note: Revealed type is "{form}"' in out for form in forms), out
    assert "user.py:6: error: Incompatible types in assignment" in out, out
    assert out.count("error:") == 1, out


# A typed user script: each line marked "# misuse" is wrong and must be
# reported by the checker; every other line is right and must pass.
TYPED_SCRIPT = '''\
import numpy

import _marlven

data = bytearray(b"%PDF-1.7")
doc = _marlven.PDFDocument(memoryview(data))
box = (0.0, 0.0, 612.0, 792.0)
_marlven.extract_text(data, page_numbers=[0, 2])
_marlven.extract_text(data, page_numbers=range(3))
_marlven.extract_text(data, page_numbers={0, 1})  # misuse
_marlven.extract_text("report.pdf")  # misuse
_marlven.PDFDocument([1, 2])  # misuse
geometries: list[_marlven._GeometryArg] = [{"page_bbox": box, "mediabox": box}, (box, box, 0.0, False)]
pages = _marlven.extract_tables_from_document(doc, geometries, {"vertical_strategy": "text", "snap_tolerance": 2})
_marlven.extract_tables_from_document(doc, [{"page_bbox": box}])  # misuse
_marlven.extract_tables_from_document(doc, geometries, {"vertical_stratgy": "text"})  # misuse
_marlven.extract_tables_from_document(doc, geometries, {"vertical_strategy": "txt"})  # misuse
_marlven.extract_tables_from_document(doc, geometries, {"snap_tolerance": "3"})  # misuse
_marlven.extract_tables_from_document(doc, geometries, {"text_settings": {"x_tolerence": 1.0}})  # misuse
_marlven.extract_tables_from_document(doc, geometries, {"text_line_dir": "down"})  # misuse
_marlven.extract_tables_from_document(doc, box)  # misuse
_marlven._extract_tables_core(doc, 0, [0, 0, 612, 792], box)  # misuse
cell = pages[0][0][0][0]
cell.upper()  # misuse
if cell is not None:
    cell.upper()
for index, tables in _marlven.extract_tables_stream_from_document(doc, geometries, page_numbers=(0,)):
    index.upper()  # misuse
    rows: list[list[str | None]] = tables[0]
stream = _marlven.extract_tables_stream_from_document(doc, geometries, page_numbers={0})  # misuse
text: bytes = _marlven.extract_text(data)  # misuse
_marlven.extract_text(data, page_numbers=numpy.arange(3))
_marlven.extract_text(data, page_numbers="02")  # misuse
_marlven.repair_pdf("report.pdf")
_marlven.repair_pdf(open("report.pdf", "rb"))
_marlven.repair_pdf(open("report.pdf"))  # misuse
loose = {"page_bbox": box, "mediabox": box}
_marlven.extract_tables_from_document(doc, [loose])  # misuse
_marlven._extract_tables_core(doc, 0, box, box, {"vertical_strategy": "text"})  # misuse
_marlven._extract_tables_core(doc, 0, doc.get_page(0).artbox, box)  # misuse
'''


def test_stubs_catch_misuse(stub_dir, tmp_path):
    user = tmp_path / "typed_user.py"
    user.write_text(TYPED_SCRIPT)
    done = run_mypy_tool(
        "mypy", ["--config-file", os.devnull, "--no-incremental", "--cache-dir", os.devnull, "--strict-optional",
                 str(user)], stub_dir, tmp_path
    )
    lines = TYPED_SCRIPT.splitlines()
    errors = {int(m.group(1)) for m in re.finditer(r"typed_user\.py:(\d+): error:", done.stdout)}
    misuses = {i + 1 for i, line in enumerate(lines) if line.endswith("# misuse")}
    assert len(misuses) == 20
    assert errors == misuses, done.stdout


def test_the_stubs_checked_are_these(stub_dir, tmp_path):
    # An installed copy of the stubs (_marlven-stubs) must not stand in for
    # the source tree's: a name only the copy in stub_dir has is found.
    (stub_dir / "_marlven.pyi").write_text((stub_dir / "_marlven.pyi").read_text() + "\ndef only_here() -> int: ...\n")
    user = tmp_path / "probe.py"
    user.write_text("import _marlven\nreveal_type(_marlven.only_here())\n")
    done = run_mypy_tool(
        "mypy", ["--config-file", os.devnull, "--no-incremental", "--cache-dir", os.devnull, str(user)], stub_dir,
        tmp_path
    )
    assert 'Revealed type is "int"' in done.stdout.replace("builtins.", ""), done.stdout


def strict_errors(paths, stub_dir, tmp_path):
    """mypy --strict over `paths`: its output and the (file name, line) of
    every error, in whichever file (the stubs included)."""
    done = run_mypy_tool(
        "mypy", ["--strict", "--config-file", os.devnull, "--no-incremental", "--cache-dir", os.devnull,
                 *map(str, paths)], stub_dir, tmp_path
    )
    errors = {(pathlib.Path(m.group(1)).name, int(m.group(2)))
              for m in re.finditer(r"^(.+?):(\d+): error:", done.stdout, flags=re.M)}
    assert "error:" not in done.stdout or errors, done.stdout
    return done, errors


def test_strict_flags_exactly_the_bad_uses(stub_dir, tmp_path):
    user = tmp_path / "typed_uses.py"
    shutil.copy(TYPED_USES, user)
    bad = {("typed_uses.py", i + 1) for i, line in enumerate(TYPED_USES.read_text().splitlines())
           if re.search(r"\s# BAD\b", line)}
    assert len(bad) == 24
    done, errors = strict_errors([user], stub_dir, tmp_path)
    assert errors == bad, done.stdout


def test_strict_passes_the_readme_code(stub_dir, tmp_path):
    # Every Python block of the README as a module of its own, as a typed
    # user pastes it.
    blocks = re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), flags=re.S | re.M)
    assert len(blocks) >= 3
    paths = []
    for i, block in enumerate(blocks):
        paths.append(tmp_path / f"readme_block_{i}.py")
        paths[-1].write_text(block)
    done, errors = strict_errors(paths, stub_dir, tmp_path)
    assert not errors and done.returncode == 0, done.stdout
