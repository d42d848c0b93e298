"""Failures on a path: the exception is the matching OSError and still the
ValueError with the call's prefix; opening never blocks on what the path
names (a FIFO, a socket, a device) nor holds the interpreter lock meanwhile."""
import errno
import io
import json
import os
import pathlib
import pickle
import socket
import subprocess
import sys
import textwrap

import pytest

import _marlven as m
import pdfbuild

PDF = pdfbuild.simple_pages(1)

CLASSES = {
    "_FileNotFoundError": FileNotFoundError,
    "_PermissionError": PermissionError,
    "_IsADirectoryError": IsADirectoryError,
    "_NotADirectoryError": NotADirectoryError,
    "_OSError": OSError,
}

# Every call that opens a PDF by path, as f(path, output_dir).
OPENERS = {
    "PDFDocument.from_path": lambda p, out: m.PDFDocument.from_path(p),
    "extract_text_from_path": lambda p, out: m.extract_text_from_path(p),
    "extract_pages_from_path": lambda p, out: m.extract_pages_from_path(p),
    "extract_pages_with_images_from_path": lambda p, out: m.extract_pages_with_images_from_path(p, out),
    # Reads the file instead of mapping it, and raises as the others do.
    "repair_pdf": lambda p, out: m.repair_pdf(p),
}


def check_os_error(exc, cls, err, filename, text):
    assert type(exc) is getattr(m, cls)
    assert isinstance(exc, CLASSES[cls]) and isinstance(exc, ValueError)
    assert (exc.errno, exc.strerror, exc.filename) == (err, os.strerror(err), filename)
    assert exc.args == (err, os.strerror(err))
    assert str(exc) == text


@pytest.fixture
def places(tmp_path):
    (tmp_path / "file.pdf").write_bytes(PDF)
    os.mkfifo(tmp_path / "fifo.pdf")
    sock = socket.socket(socket.AF_UNIX)
    sock.bind(str(tmp_path / "sock.pdf"))
    yield tmp_path
    sock.close()


@pytest.mark.parametrize("opener", sorted(OPENERS))
def test_openers_raise_os_errors_by_kind(opener, places):
    call = OPENERS[opener]
    out = str(places / "out")
    os_cases = [
        (str(places / "missing.pdf"), "_FileNotFoundError", errno.ENOENT, "Failed to open PDF: "),
        (str(places / "file.pdf" / "x.pdf"), "_NotADirectoryError", errno.ENOTDIR, "Failed to open PDF: "),
        (str(places), "_IsADirectoryError", errno.EISDIR, "Failed to mmap PDF: "),
    ]
    for path, cls, err, prefix in os_cases:
        with pytest.raises(ValueError) as info:
            call(path, out)
        check_os_error(info.value, cls, err, path,
                       "%s[Errno %d] %s: %r" % (prefix, err, os.strerror(err), path))
    # What is no file at all is refused before anything is read, as a plain
    # ValueError: there is no failure of the system to report.
    for path in (str(places / "fifo.pdf"), str(places / "sock.pdf"), "/dev/null"):
        with pytest.raises(ValueError) as info:
            call(path, out)
        assert type(info.value) is ValueError
        assert str(info.value) == "Failed to mmap PDF: not a regular file: %r" % path
    # A path object names the file in the error as the str it stands for.
    with pytest.raises(FileNotFoundError) as info:
        call(places / "missing.pdf", out)
    assert info.value.filename == str(places / "missing.pdf")
    call(str(places / "file.pdf"), out)  # and a file opens


def test_output_directories_raise_os_errors(places):
    blocker = places / "file.pdf"
    below = str(blocker / "sub")
    not_dir = "[Errno 20] Not a directory: %r" % below
    with pytest.raises(NotADirectoryError) as info:
        m.ImageWriter(below)
    check_os_error(info.value, "_NotADirectoryError", errno.ENOTDIR, below,
                   "Failed to create ImageWriter: " + not_dir)
    for call in (lambda: m.extract_pages_with_images(PDF, below),
                 lambda: m.extract_pages_with_images_from_path(str(blocker), below)):
        with pytest.raises(NotADirectoryError) as info:
            call()
        check_os_error(info.value, "_NotADirectoryError", errno.ENOTDIR, below, "Failed to extract pages: " + not_dir)
    # A writer whose directory went away: the file cannot be created there.
    gone = places / "gone"
    writer = m.ImageWriter(str(gone))
    gone.rmdir()
    doc = m.PDFDocument(pdfbuild.simple_pages(1, extra_objects={
        100: pdfbuild.stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8", b"\x00\x40\x80\xff")}))
    with pytest.raises(FileNotFoundError) as info:
        writer.export_image("Im", doc.getobj(100), (2, 2), 8, ["DeviceGray"])
    check_os_error(info.value, "_FileNotFoundError", errno.ENOENT, str(gone),
                   "Failed to export image: [Errno 2] No such file or directory: %r" % str(gone))


def test_errno_maps_to_its_class():
    # The library's own mapping, reached through the private hook: the tests
    # run as root, where no file refuses to open for want of permission.
    cases = [
        (errno.ENOENT, "_FileNotFoundError"),
        (errno.EACCES, "_PermissionError"),
        (errno.EPERM, "_PermissionError"),
        (errno.EISDIR, "_IsADirectoryError"),
        (errno.ENOTDIR, "_NotADirectoryError"),
        (errno.ELOOP, "_OSError"),
        (errno.ENOSPC, "_OSError"),
        (errno.EEXIST, "_OSError"),
    ]
    for err, cls in cases:
        exc = m._os_error(err, "a.pdf", "Failed to open PDF: ")
        check_os_error(exc, cls, err, "a.pdf", "Failed to open PDF: [Errno %d] %s: 'a.pdf'" % (err, os.strerror(err)))
        # Only the listed kinds become a subclass of OSError's own.
        assert isinstance(exc, (FileNotFoundError, PermissionError, IsADirectoryError,
                                NotADirectoryError)) == (cls != "_OSError")
    # Without a prefix the text is OSError's alone; the classes construct as
    # OSError does.
    assert str(m._os_error(errno.EACCES, "a.pdf")) == "[Errno 13] Permission denied: 'a.pdf'"
    assert str(m._PermissionError(13, "Permission denied", "b.pdf")) == "[Errno 13] Permission denied: 'b.pdf'"
    for cls, base in CLASSES.items():
        assert getattr(m, cls).__bases__ == (base, ValueError)
        assert getattr(m, cls).__module__ == "_marlven"


def test_os_errors_pickle(tmp_path):
    raised = []
    for call in (lambda: m.PDFDocument.from_path(str(tmp_path / "nope.pdf")),
                 lambda: m.extract_text_from_path(str(tmp_path))):
        try:
            call()
        except ValueError as e:
            raised.append(e)
    made = [m._os_error(err, "x.pdf", "Failed to open PDF: ")
            for err in (errno.ENOENT, errno.EACCES, errno.EISDIR, errno.ENOTDIR, errno.ELOOP)]
    assert sorted(type(e).__name__ for e in made) == sorted(CLASSES)
    for exc in raised + made:
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(exc, protocol))
            assert type(back) is type(exc)
            assert (back.errno, back.strerror, back.filename) == (exc.errno, exc.strerror, exc.filename)
            assert str(back) == str(exc)
            assert back.args == exc.args


def test_parser_path_input_never_opens_what_is_no_file(places):
    # A path that names no regular file is passed over (no file-like read()
    # either): the refusal every other non-input gets, and no open that waits.
    # (repair_pdf raises what the path calls raise: OPENERS above.)
    for path in (str(places / "fifo.pdf"), str(places / "sock.pdf"), str(places), "/dev/null"):
        for cls in (m.PSBaseParser, m.PDFParser):
            with pytest.raises(TypeError, match="expected bytes-like object, file-like object, or path-like"):
                cls(path)
    assert m.PDFParser(str(places / "file.pdf")).get_path() == str(places / "file.pdf")


def test_fifo_never_blocks_the_interpreter(tmp_path):
    # In a child process: a blocking open with the lock held would stop the
    # child's every thread, so only the parent's timeout could end the test.
    fifo = tmp_path / "in.pdf"
    os.mkfifo(fifo)
    child = textwrap.dedent("""
        import json, sys, threading, _marlven as m
        fifo, out = sys.argv[1], sys.argv[2]
        calls = {
            "PDFDocument.from_path": lambda: m.PDFDocument.from_path(fifo),
            "extract_text_from_path": lambda: m.extract_text_from_path(fifo),
            "extract_pages_from_path": lambda: m.extract_pages_from_path(fifo),
            "extract_pages_with_images_from_path": lambda: m.extract_pages_with_images_from_path(fifo, out),
            "PDFParser": lambda: m.PDFParser(fifo),
            "PSBaseParser": lambda: m.PSBaseParser(fifo),
            "repair_pdf": lambda: m.repair_pdf(fifo),
        }
        results = {}
        def run():
            for name, call in calls.items():
                try:
                    call()
                    results[name] = "returned"
                except Exception as e:
                    results[name] = type(e).__name__ + ": " + str(e)
        worker = threading.Thread(target=run, daemon=True)
        worker.start()
        worker.join(60)  # the main thread runs meanwhile
        print(json.dumps({"alive": worker.is_alive(), "results": results}))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run([sys.executable, "-c", child, str(fifo), str(tmp_path / "out")], capture_output=True,
                          text=True, timeout=120, env=env)
    assert done.returncode == 0, done.stderr[-2000:]
    report = json.loads(done.stdout)
    assert not report["alive"]
    refused = "ValueError: Failed to mmap PDF: not a regular file: %r" % str(fifo)
    no_input = "TypeError: expected bytes-like object, file-like object, or path-like"
    assert report["results"] == {
        "PDFDocument.from_path": refused,
        "extract_text_from_path": refused,
        "extract_pages_from_path": refused,
        "extract_pages_with_images_from_path": refused,
        "PDFParser": no_input,
        "PSBaseParser": no_input,
        "repair_pdf": refused,
    }


@pytest.mark.parametrize("call, path_call", [
    (lambda d, out: m.extract_text(d), "extract_text_from_path(path)"),
    (lambda d, out: m.extract_pages(d), "extract_pages_from_path(path)"),
    (lambda d, out: m.extract_pages_with_images(d, out), "extract_pages_with_images_from_path(path, output_dir)"),
    (lambda d, out: m.extract_pages_async(d), "extract_pages_async_from_document(PDFDocument.from_path(path))"),
    (lambda d, out: m.PDFDocument(d), "PDFDocument.from_path(path)"),
])
def test_a_path_given_as_data_names_the_call_that_takes_it(call, path_call, tmp_path):
    pdf = tmp_path / "report.pdf"
    pdf.write_bytes(PDF)
    out = str(tmp_path / "images")
    for given in (str(pdf), pdf, pathlib.PurePath(pdf)):
        with pytest.raises(TypeError) as raised:
            call(given, out)
        assert str(raised.value) == "data must be a bytes-like object, not a path (to read a file, call %s)" % path_call
    # An open file, binary or text: its bytes are what the call takes.
    with open(pdf, "rb") as binary, open(pdf, encoding="latin-1") as text:
        for given in (binary, text, io.BytesIO(PDF)):
            with pytest.raises(TypeError) as raised:
                call(given, out)
            assert str(raised.value) == ("data must be a bytes-like object, not a file object (pass the file's bytes "
                                         "(f.read()) or use %s)" % path_call)
    # Neither bytes nor a path: the message stops there.
    with pytest.raises(TypeError, match="^data must be a bytes-like object$"):
        call(3, out)
    # The call named reads the file.
    assert eval(path_call, dict(vars(m), path=str(pdf), output_dir=out)) is not None
