"""The main-job script (tools/demo.py) as a command-line tool."""

import os
import pathlib
import signal
import subprocess
import sys

import pytest

import pdfbuild

REPO = pathlib.Path(__file__).resolve().parents[2]
DEMO = REPO / "tools" / "demo.py"


def run_demo(pdf, reader):
    """Runs the demo on `pdf` with its stdout on a pipe that `reader` (given
    the read end) consumes and closes, as `| head` does; returns the exit
    status and stderr."""
    read_fd, write_fd = os.pipe()
    proc = subprocess.Popen([sys.executable, str(DEMO), str(pdf)], stdout=write_fd, stderr=subprocess.PIPE)
    os.close(write_fd)
    reader(read_fd)
    _, err = proc.communicate(timeout=120)  # a hang guard only
    return proc.returncode, err.decode()


def close_at_once(fd):
    os.close(fd)


def read_one_line_then_close(fd):
    with os.fdopen(fd, "rb") as f:
        assert f.readline().startswith(b"/")


@pytest.mark.parametrize(
    "pages, reader",
    [
        # The whole output sits in the buffer and fails at the final flush.
        (1, close_at_once),
        # The output outgrows the pipe, so a write fails in the middle of the run.
        (3000, read_one_line_then_close),
    ],
)
def test_closed_output_pipe_ends_quietly(tmp_path, pages, reader):
    pdf = tmp_path / "pages.pdf"
    pdf.write_bytes(pdfbuild.simple_pages(pages))
    status, err = run_demo(pdf, reader)
    assert err == ""
    assert status == 128 + signal.SIGPIPE


def test_full_output_to_a_reader_that_stays(tmp_path):
    pdf = tmp_path / "pages.pdf"
    pdf.write_bytes(pdfbuild.simple_pages(2))
    done = subprocess.run([sys.executable, str(DEMO), str(pdf)], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.decode().splitlines()
    assert lines[0].startswith(str(pdf))
    assert "pages: 2" in lines
    assert sum(line.startswith("  page ") for line in lines) == 2


def test_prints_the_text_of_the_sample():
    done = subprocess.run([sys.executable, str(DEMO)], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    text = done.stdout.decode().split("text:\n", 1)[1]
    assert text.startswith("Hello from marlven\n\n") and text.count("\f") == 2


def test_shows_the_table_and_writes_the_image_of_the_sample(tmp_path):
    folder = tmp_path / "images"
    done = subprocess.run([sys.executable, str(DEMO), "--images", str(folder)], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    out = done.stdout.decode()
    tables = out.split("\f\ntables:\n", 1)[1].split("images:", 1)[0]
    assert tables.splitlines() == [
        "  page 2, table 1: 4 rows",
        "    ['Item', 'Count', 'Price']",
        "    ['Apples', '3', '1.20']",
        "    ['Pears', '5', '2.10']",
        "    ['Plums', '12', '0.40']",
    ]
    assert f"images: 1 in {folder}\n  Logo_1.bmp (" in out
    bmp = (folder / "Logo_1.bmp").read_bytes()
    # A 16 x 16 24-bit BMP: 54 header bytes and 16 rows of 48 bytes.
    assert bmp[:2] == b"BM" and len(bmp) == 54 + 16 * 48


def test_any_pdf_without_tables_or_images(tmp_path):
    pdf = tmp_path / "plain.pdf"
    pdf.write_bytes(pdfbuild.simple_pages(2))
    done = subprocess.run([sys.executable, str(DEMO), str(pdf), "--images", str(tmp_path / "out")],
                          capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    out = done.stdout.decode()
    assert "tables:\n  none found\n" in out
    assert out.endswith(f"images: 0 in {tmp_path / 'out'}\n")
