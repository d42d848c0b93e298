"""examples/dask_folder.py: the text corpus through a local cluster of two
worker processes, one task per file, each output equal to
extract_text_from_path's text; a file that fails is reported, leaves no
output, and does not stop the others."""

import os
import pathlib
import subprocess
import sys

import pytest

import _marlven as m
import pdfbuild
from conftest import REPO

SCRIPT = REPO / "examples" / "dask_folder.py"


def test_folder_on_two_worker_processes(corpus, tmp_path):
    distributed = pytest.importorskip("distributed")
    src = corpus / "text"
    pdfs = sorted(p for p in src.iterdir() if p.suffix.lower() == ".pdf") if src.is_dir() else []
    if not pdfs:
        pytest.skip("no PDFs in the text corpus")
    in_dir = tmp_path / "in"
    in_dir.mkdir()
    for p in pdfs:
        (in_dir / p.name).symlink_to(p)
    (in_dir / "broken.pdf").write_bytes(b"%PDF-1.4\nnot a document\n")
    (in_dir / "notes.txt").write_text("not a PDF")
    out_dir = tmp_path / "out"

    # Workers are separate processes: they find the module under test, and
    # dask, through the PYTHONPATH the script hands them.
    roots = [os.path.dirname(m.__file__), os.path.dirname(os.path.dirname(distributed.__file__))]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([*roots, *(p for p in sys.path if p)]))
    # A window of 3 tasks in flight makes the script refill it as tasks finish.
    cmd = [sys.executable, str(SCRIPT), str(in_dir), str(out_dir), "--workers", "2", "--window", "3"]
    run = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=300)

    assert run.returncode == 1, run.stderr
    assert "broken.pdf" in run.stderr
    assert f"{len(pdfs)} written, 1 failed" in run.stderr
    assert sorted(p.name for p in out_dir.iterdir()) == sorted(p.stem + ".txt" for p in pdfs)
    for p in pdfs:
        got = (out_dir / (p.stem + ".txt")).read_bytes().decode("utf-8")
        assert got == m.extract_text_from_path(str(p)), p.name


def test_a_file_without_pages_fails_by_name(tmp_path):
    # One file raises, one opens but has no page tree to read (a warning and
    # an empty text): both are named and counted as failed, neither leaves
    # a file; the readable one is written.
    distributed = pytest.importorskip("distributed")
    in_dir = tmp_path / "in"
    in_dir.mkdir()
    (in_dir / "good.pdf").write_bytes(pdfbuild.simple_pages(2))
    (in_dir / "treeless.pdf").write_bytes(pdfbuild.build({1: "<< /Type /Catalog >>"}))
    (in_dir / "broken.pdf").write_bytes(b"%PDF-1.4\nnot a document\n")
    out_dir = tmp_path / "out"
    roots = [os.path.dirname(m.__file__), os.path.dirname(os.path.dirname(distributed.__file__))]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([*roots, *(p for p in sys.path if p)]))
    cmd = [sys.executable, str(SCRIPT), str(in_dir), str(out_dir), "--workers", "1"]
    run = subprocess.run(cmd, capture_output=True, text=True, env=env, timeout=300)
    assert run.returncode == 1, run.stderr
    failures = [line for line in run.stderr.splitlines() if line.startswith(str(in_dir))]
    assert sorted(pathlib.Path(line.split(":")[0]).name for line in failures) == ["broken.pdf", "treeless.pdf"]
    assert any("treeless.pdf" in line and "no page could be read" in line for line in failures), run.stderr
    assert "1 written, 2 failed" in run.stderr
    assert [p.name for p in out_dir.iterdir()] == ["good.txt"]


@pytest.mark.parametrize("args, message", [
    (["missing", "out"], "missing is not a folder"),
    ([".", "out", "--window", "0"], "must be at least 1"),
])
def test_bad_arguments_are_refused_before_any_cluster_starts(tmp_path, args, message):
    run = subprocess.run([sys.executable, str(SCRIPT), *args], capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 2
    assert message in run.stderr
    assert not (tmp_path / "out").exists()
