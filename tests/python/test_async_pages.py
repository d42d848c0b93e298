"""Asynchronous page streams: pages in order for `async for`, errors at the
call and during iteration, aclose and release, the event loop left free
while pages are laid out, cancelled requests, and exiting with live
streams."""

import asyncio
import inspect
import os
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import _marlven as m
import pdfbuild

THREE = pdfbuild.text_pages(["one", "two", "three"])


def run(coro):
    return asyncio.run(coro)


async def collect(stream):
    return [(p.pageid, "".join(b.get_text() for b in p if hasattr(b, "get_text"))) async for p in stream]


def thread_count():
    return len(os.listdir("/proc/self/task"))


def wait_for_threads(limit):
    """Polls until at most `limit` threads are left (a hang guard of a
    minute, not a measure of speed)."""
    deadline = time.monotonic() + 60
    while thread_count() > limit and time.monotonic() < deadline:
        time.sleep(0.01)
    return thread_count()


@pytest.mark.parametrize(
    "start, pages",
    [
        (lambda: m.extract_pages_async(THREE), [1, 2, 3]),
        (lambda: m.extract_pages_async(bytearray(THREE), "", [1]), [2]),
        (lambda: m.extract_pages_async(memoryview(THREE), page_numbers=[2, 0], maxpages=1), [1]),
        (lambda: m.extract_pages_async(THREE, laparams=m.LAParams(), caching=False), [1, 2, 3]),
        (lambda: m.extract_pages_async_from_document(m.PDFDocument(THREE)), [1, 2, 3]),
        (lambda: m.extract_pages_async_from_document(m.PDFDocument(THREE), [1]), [2]),
        (lambda: m.extract_pages_async(THREE, page_numbers=[]), []),
    ],
)
def test_pages_in_order(start, pages):
    async def main():
        stream = start()
        assert stream.__aiter__() is stream
        got = await collect(stream)
        # Later calls keep ending the iteration.
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()
        return got

    texts = {1: "one\n", 2: "two\n", 3: "three\n"}
    assert run(main()) == [(p, texts[p]) for p in pages]


def test_runtime_poc_and_the_registered_names():
    async def main():
        return await m.async_runtime_poc(), await asyncio.gather(*(m.async_runtime_poc() for _ in range(20)))

    assert run(main()) == (42, [42] * 20)
    names = m.__all__
    start = names.index("async_runtime_poc")
    assert names[start : start + 3] == ["async_runtime_poc", "extract_pages_async", "extract_pages_async_from_document"]
    assert "AsyncPageStream" not in names
    assert str(inspect.signature(m.extract_pages_async)) == (
        "(data, password='', page_numbers=None, maxpages=0, caching=True, laparams=None)"
    )
    assert m.extract_pages_async.__doc__.splitlines()[0] == "Extract pages asynchronously from PDF bytes."
    assert m.extract_pages_async_from_document.__doc__.splitlines()[0] == (
        "Extract pages asynchronously from an existing PDFDocument."
    )
    assert m.extract_pages_async_from_document.__text_signature__ == (
        "(doc, page_numbers=None, maxpages=0, caching=True, laparams=None)"
    )


@pytest.mark.parametrize(
    "call, exc, match",
    [
        (lambda: m.extract_pages_async(b"no header at all"), ValueError,
         "^Failed to extract pages: PDF syntax error: Invalid PDF header$"),
        (lambda: m.extract_pages_async(b"%PDF-1."), ValueError, "Invalid PDF header"),
        (lambda: m.extract_pages_async(b"%PDF-1.7 but nothing else"), ValueError, "^Failed to extract pages: "),
        (lambda: m.extract_pages_async("not bytes"), TypeError, "bytes-like"),
        (lambda: m.extract_pages_async(THREE, password=b"x"), TypeError, "argument 'password'"),
        (lambda: m.extract_pages_async(THREE, page_numbers="12"), TypeError, "argument 'page_numbers'"),
        (lambda: m.extract_pages_async(THREE, maxpages=-1), OverflowError, "maxpages"),
        (lambda: m.extract_pages_async(THREE, caching=1), TypeError, "argument 'caching'"),
        (lambda: m.extract_pages_async(THREE, laparams={}), TypeError, "argument 'laparams'"),
        (lambda: m.extract_pages_async_from_document(THREE), TypeError, "argument 'doc'"),
        (lambda: m.extract_pages_async_from_document(m.PDFDocument(THREE), password=""), TypeError, "password"),
    ],
)
def test_errors_at_the_call(call, exc, match):
    with pytest.raises(exc, match=match):
        call()


def test_unloadable_page_stands_in_then_the_end():
    data = pdfbuild.text_pages(["one", "two", "three", "four"], unreadable=(2,))

    async def main():
        stream = m.extract_pages_async(data)
        pages = [await stream.__anext__() for _ in range(4)]
        for _ in range(2):
            with pytest.raises(StopAsyncIteration):
                await stream.__anext__()
        return pages

    with pytest.warns(RuntimeWarning, match="^page 3: page object 14 cannot be read: .*; an empty page") as record:
        pages = run(main())
    assert len(record) == 1
    assert [p.pageid for p in pages] == [1, 2, 3, 4]
    assert [len(list(p)) for p in pages] == [1, 1, 0, 1]
    # Without a MediaBox the page keeps its text, under a warning.
    data = pdfbuild.text_pages(["one", "two", "three", "four"], broken=(2,))
    with pytest.warns(RuntimeWarning, match="^page 3: MediaBox missing or malformed; the page's content is kept"):
        pages = run(main())
    assert [len(list(p)) for p in pages] == [1, 1, 1, 1]


def many_pages(n):
    return pdfbuild.text_pages(["page %d" % i for i in range(n)])


def test_the_streams_run_under_asyncio_only():
    # Their awaitables are futures of the running asyncio loop: under
    # another event loop, or none, the first request is refused, as their
    # docstrings say.
    trio = pytest.importorskip("trio")

    async def first(stream):
        async for page in stream:
            return page.pageid

    for make in (lambda: m.extract_pages_async(THREE), lambda: m.extract_pages_async_from_document(m.PDFDocument(THREE))):
        with pytest.raises(RuntimeError, match="^no running event loop$"):
            trio.run(first, make())
        with pytest.raises(RuntimeError, match="^no running event loop$"):
            make().__anext__()
        assert run(first(make())) == 1
    for fn in (m.extract_pages_async, m.extract_pages_async_from_document):
        assert "under asyncio only" in fn.__doc__ and 'RuntimeError "no running event loop"' in fn.__doc__


def test_aclose_and_release_let_the_threads_go():
    data = many_pages(400)
    before = thread_count()

    async def main():
        closed = m.extract_pages_async(data)
        assert (await closed.__anext__()).pageid == 1
        assert await closed.aclose() is None
        with pytest.raises(StopAsyncIteration):
            await closed.__anext__()
        # A request made before aclose ends too.
        pending = m.extract_pages_async(data)
        fut = pending.__anext__()
        await pending.aclose()
        with pytest.raises(StopAsyncIteration):
            await fut
        # Released while its requests are unanswered and the channel is full.
        dropped = m.extract_pages_async(data)
        await dropped.__anext__()
        futs = [dropped.__anext__() for _ in range(3)]
        # Its workers are still there while it lives (once it is released
        # they may all be gone by the time the requests have ended).
        assert thread_count() > before
        del dropped
        for f in futs:
            with pytest.raises(StopAsyncIteration):
                await f

    run(main())
    assert wait_for_threads(before) <= before


def test_the_loop_runs_other_tasks_between_pages():
    data = many_pages(30)

    async def main():
        ticks = 0
        ticks_at_page = []

        async def ticker():
            nonlocal ticks
            while True:
                ticks += 1
                await asyncio.sleep(0)

        task = asyncio.create_task(ticker())
        async for page in m.extract_pages_async(data):
            ticks_at_page.append(ticks)
        task.cancel()
        return ticks_at_page

    ticks_at_page = run(main())
    assert len(ticks_at_page) == 30
    # Every page was awaited on the loop, so the ticker ran before each.
    assert all(b > a for a, b in zip([0] + ticks_at_page, ticks_at_page))


@pytest.mark.parametrize("timeouts", [[0], [0, None], [0, 0, 0, 0.0001, None]])
def test_wait_for_timeouts_lose_no_page(timeouts):
    data = many_pages(60)

    async def main():
        stream = m.extract_pages_async(data)
        got, timed_out = [], 0
        i = 0
        while True:
            t = timeouts[i % len(timeouts)]
            i += 1
            try:
                page = await asyncio.wait_for(stream.__anext__(), timeout=t)
            except asyncio.TimeoutError:
                timed_out += 1
                continue
            except StopAsyncIteration:
                break
            got.append(page.pageid)
        return got, timed_out

    got, timed_out = run(main())
    assert got == list(range(1, 61))
    assert timed_out > 0


THREAD_BUSY = "the stream is being iterated by another thread"


def run_in_threads(*targets):
    """Runs each target in a thread of its own; none may hang (a guard of a
    minute, not a measure of speed)."""
    threads = [threading.Thread(target=t, daemon=True) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads), "a consumer waits for ever"


def test_a_second_thread_is_refused_while_the_first_waits():
    # The first thread's request stays pending (its loop is blocked) while
    # the second asks: the second is refused at once and takes nothing.
    stream = m.extract_pages_async(many_pages(20))
    pending, refused = threading.Event(), threading.Event()
    out = {}

    def first():
        async def go():
            request = stream.__anext__()
            pending.set()
            refused.wait(30)
            return [(await request).pageid] + [p.pageid async for p in stream]

        out["first"] = run(go())

    def second():
        pending.wait(30)

        async def go():
            try:
                await stream.__anext__()
            except RuntimeError as e:
                out["second"] = str(e)
            finally:
                refused.set()

        run(go())

    run_in_threads(first, second)
    assert out == {"first": list(range(1, 21)), "second": THREAD_BUSY}


@pytest.mark.parametrize("together", [True, False])
def test_two_threads_lose_no_page(together):
    # Each thread runs its own loop over one stream, at once or one after
    # the other (the first stops after 5 pages): every page reaches exactly
    # one of them, in order; at once, a thread may instead be refused.
    stream = m.extract_pages_async(many_pages(120))
    first_done = threading.Event()
    out = {}

    def consumer(key, stop_after):
        async def go():
            got = []
            try:
                async for page in stream:
                    got.append(page.pageid)
                    if len(got) == stop_after:
                        break
                    await asyncio.sleep(0)
            except RuntimeError as e:
                assert str(e) == THREAD_BUSY
            return got

        if not together and key == "B":
            first_done.wait(30)
        out[key] = run(go())
        first_done.set()

    run_in_threads(lambda: consumer("A", None if together else 5), lambda: consumer("B", None))
    assert sorted(out["A"] + out["B"]) == list(range(1, 121))
    assert all(got == sorted(got) for got in out.values())
    if not together:
        assert out["A"] == [1, 2, 3, 4, 5]


def test_requests_never_awaited_still_take_their_pages():
    async def main():
        stream = m.extract_pages_async(THREE)
        skipped = stream.__anext__()  # never awaited
        rest = [(await stream.__anext__()).pageid, (await stream.__anext__()).pageid]
        with pytest.raises(StopAsyncIteration):
            await stream.__anext__()
        skipped.cancel()
        return rest

    assert run(main()) == [2, 3]


EXIT_SCRIPT = textwrap.dedent(
    r"""
    import asyncio, sys
    import _marlven as m
    import pdfbuild
    how, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()

    async def main():
        if how == "bytes":
            streams = [m.extract_pages_async(data) for _ in range(3)]
        else:
            doc = m.PDFDocument.from_path(path)
            streams = [m.extract_pages_async_from_document(doc) for _ in range(3)]
        for s in streams:
            await s.__anext__()
        pending = [s.__anext__() for s in streams]
        if how == "exit_in_loop":
            sys.exit(0)
        return streams, pending

    keep = asyncio.run(main())
    print("left", flush=True)
    """
)


@pytest.mark.parametrize("how", ["bytes", "mapped", "exit_in_loop"])
def test_exit_with_live_streams(how, tmp_path):
    path = tmp_path / "many.pdf"
    path.write_bytes(many_pages(300))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([os.path.dirname(__file__), os.environ.get("PYTHONPATH", "")]))
    for _ in range(7):
        proc = subprocess.run(
            [sys.executable, "-c", EXIT_SCRIPT, how, str(path)], capture_output=True, text=True, timeout=120, env=env
        )
        assert proc.returncode == 0, proc.stderr[-2000:]
        assert proc.stdout == ("" if how == "exit_in_loop" else "left\n")
