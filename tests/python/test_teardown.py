"""Tearing things down: the process exits cleanly (status 0, no hang) whatever
the module's threads are doing when the interpreter shuts down, and freeing
long chains of module objects does not exhaust the C stack. Every case runs in
a subprocess of its own; a crash there is an abort or a signal, not an
exception."""

import concurrent.futures
import subprocess
import sys
import textwrap

import pytest

import pdfbuild

# Each exit case is timing-dependent (where the threads are when shutdown
# starts), so it runs this many times.
RUNS = 20

EXIT_SCRIPT = textwrap.dedent(
    r"""
    import sys, threading, time
    import _marlven as m

    scenario, path = sys.argv[1], sys.argv[2]
    started = threading.Barrier(3)

    def forever(step):
        def run():
            started.wait()
            while True:
                step()
        threading.Thread(target=run, daemon=True).start()

    # Calls that release the interpreter lock for a while.
    lzw = b"\x80\x0b\x60\x50\x22\x0c\x0c\x85\x01" * 100000
    text = b"\xfe\xff" + b"\x00A\xd8\x00" * 500000
    decode_big = lambda: m.lzwdecode(lzw)
    decode_text = lambda: m.decode_text(text)

    if scenario == "lock_released_calls":
        forever(decode_big)
        forever(decode_text)
    elif scenario == "repair_large_file":
        forever(lambda: m.repair_pdf(path))
        forever(decode_big)
    elif scenario == "last_document_reference":
        data = open(path, "rb").read()
        def holder():
            # The only reference to a document over `data` lives in this
            # thread while it sits in a lock-released call.
            doc = m.PDFDocument(data)
            doc.get_pages()
            m.lzwdecode(lzw)
        forever(holder)
        forever(lambda: m.PDFDocument(memoryview(data)))
    elif scenario == "extract_text":
        # Whole documents laid out on the call's worker pool while the
        # interpreter shuts down.
        data = open(path, "rb").read()
        forever(lambda: m.extract_text(data))
        forever(lambda: m.extract_text_from_path(path))
    elif scenario == "slow_del":
        class Slow:
            # Runs while the interpreter tears the main module down, after
            # it has begun ending other threads; sleeping lets them run.
            def __del__(self):
                for _ in range(5):
                    time.sleep(0.01)
                    m.lzwdecode(lzw[:9000])
        keep = [Slow() for _ in range(3)]
        cycle = Slow()
        cycle.self = cycle
        del cycle
        forever(decode_big)
        forever(decode_text)
    else:
        raise SystemExit("unknown scenario " + scenario)

    started.wait()
    time.sleep(0.05)
    """
)


def run_many(args, runs=RUNS):
    def one(_):
        return subprocess.run(args, capture_output=True, text=True, timeout=120)

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(one, range(runs)))


@pytest.fixture(scope="module")
def small_pdf(tmp_path_factory):
    page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"
    data = pdfbuild.build(
        {
            1: "<< /Type /Catalog /Pages 2 0 R >>",
            2: "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            3: page,
            4: pdfbuild.stream("", b"BT /F1 12 Tf (hello) Tj ET" * 2000, flate=True),
        }
    )
    path = tmp_path_factory.mktemp("teardown") / "small.pdf"
    path.write_bytes(data)
    return path


def largest_corpus_file(corpus):
    return max(corpus.rglob("text/*.pdf"), key=lambda p: p.stat().st_size)


@pytest.mark.parametrize(
    "scenario", ["lock_released_calls", "repair_large_file", "last_document_reference", "slow_del", "extract_text"]
)
def test_exit_while_threads_are_in_the_module(scenario, small_pdf, request):
    path = small_pdf
    if scenario in ("repair_large_file", "extract_text"):
        path = largest_corpus_file(request.getfixturevalue("corpus"))
    results = run_many([sys.executable, "-c", EXIT_SCRIPT, scenario, str(path)])
    failures = [(r.returncode, r.stderr[-400:]) for r in results if r.returncode != 0]
    assert failures == []


CHAIN_SCRIPT = textwrap.dedent(
    r"""
    import sys
    import _marlven as m

    kind, n = sys.argv[1], int(sys.argv[2])
    t = None
    for _ in range(n):
        if kind == "stream":
            t = m.PDFStream({}, b"", t)  # linked through the stream's doc
        else:
            t = m.NumberTree(t)
    del t
    print("freed")
    """
)


@pytest.mark.parametrize("kind, length", [("stream", 200_000), ("numtree", 1_000_000)])
def test_freeing_a_long_chain_does_not_recurse_per_link(kind, length):
    proc = subprocess.run(
        [sys.executable, "-c", CHAIN_SCRIPT, kind, str(length)], capture_output=True, text=True, timeout=300
    )
    assert (proc.returncode, proc.stdout) == (0, "freed\n"), proc.stderr[-400:]


MAP_CHAIN_SCRIPT = textwrap.dedent(
    r"""
    import gc, sys
    import _marlven as m

    kind, n = sys.argv[1], int(sys.argv[2])
    new, attr = {"cmap": (m.CMap, "code2cid"), "unicode_map": (m.UnicodeMap, "cid2unichr")}[kind]
    head = prev = new()
    for _ in range(n):
        nxt = new()
        getattr(prev, attr)[0] = nxt  # the cached dict is Python's to change
        prev = nxt
    getattr(prev, attr)[0] = head  # closes the cycle
    del head, prev, nxt
    found = gc.collect()
    print("collected" if found >= n else "leaked %d" % found)
    """
)


@pytest.mark.parametrize("kind", ["cmap", "unicode_map"])
def test_maps_whose_dicts_lead_back_to_them_are_collected(kind):
    proc = subprocess.run(
        [sys.executable, "-c", MAP_CHAIN_SCRIPT, kind, "100000"], capture_output=True, text=True, timeout=300
    )
    assert (proc.returncode, proc.stdout) == (0, "collected\n"), proc.stderr[-400:]
