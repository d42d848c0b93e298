#!/usr/bin/env python3
"""Page streams against the batch call, per file of the corpus's text
folder: extract_pages (the whole list at once) beside `async for` over
extract_pages_async, each in its own subprocess on the same CPUs. Prints,
per file and in total, the best time of each, the stream's time to its
first page against the mean page time, and, for the file with most pages and a
consumer that sleeps per page, the peak memory of the stream against the
batch call's.

Not a test: prints tables; figures from a loaded machine are noisy, so
compare totals over several repeats.

    python3 bench/bench_streams.py [--corpus DIR] [--repeat R] [--sleep MS]
"""

import argparse
import json
import pathlib
import subprocess
import sys
import textwrap

REPO = pathlib.Path(__file__).resolve().parents[1]

# Runs one mode over one file and prints {"seconds", "first", "pages",
# "rss_mb"}: the best total, the time to the first page of that run, the
# page count and the peak resident memory past the interpreter's own.
RUNNER = textwrap.dedent(
    r"""
    import asyncio, json, resource, sys, time
    import _marlven as m
    mode, path, repeat, sleep_ms = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    data = open(path, "rb").read()
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

    async def stream_pages():
        t = time.perf_counter()
        first, n = None, 0
        async for page in m.extract_pages_async(data):
            if first is None:
                first = time.perf_counter() - t
            n += 1
            if sleep_ms:
                await asyncio.sleep(sleep_ms / 1000)
        return first, n

    best, first, pages = float("inf"), None, 0
    for _ in range(repeat):
        t = time.perf_counter()
        if mode == "batch":
            got = m.extract_pages(data)
            pages, f = len(got), None
            if sleep_ms:
                for _ in got:
                    time.sleep(sleep_ms / 1000)
            del got
        else:
            f, pages = asyncio.run(stream_pages())
        elapsed = time.perf_counter() - t
        if elapsed < best:
            best, first = elapsed, f
    rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024 - base
    print(json.dumps({"seconds": best, "first": first, "pages": pages, "rss_mb": rss}))
    """
)


def measure(mode, path, repeat, sleep_ms=0.0):
    out = subprocess.run(
        [sys.executable, "-c", RUNNER, mode, str(path), str(repeat), str(sleep_ms)],
        capture_output=True,
        text=True,
        check=True,
    )
    return json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--sleep", type=float, default=5.0, help="ms the memory run's consumer sleeps per page")
    args = ap.parse_args()
    files = sorted((pathlib.Path(args.corpus) / "text").glob("*.pdf"))

    print("%-42s %6s %10s %10s %7s %10s %10s" % ("file", "pages", "batch s", "stream s", "ratio", "first s",
                                                 "mean pg s"))
    total_batch = total_stream = 0.0
    page_counts = {}
    for f in files:
        batch = measure("batch", f, args.repeat)
        stream = measure("stream", f, args.repeat)
        total_batch += batch["seconds"]
        total_stream += stream["seconds"]
        page_counts[f] = stream["pages"]
        mean = stream["seconds"] / max(stream["pages"], 1)
        print("%-42s %6d %10.3f %10.3f %7.3f %10.4f %10.4f" % (f.name, stream["pages"], batch["seconds"],
                                                               stream["seconds"], stream["seconds"] / batch["seconds"],
                                                               stream["first"] or 0.0, mean))
    print("%-42s %6s %10.3f %10.3f %7.3f" % ("total", "", total_batch, total_stream, total_stream / total_batch))

    largest = max(files, key=lambda p: page_counts[p])
    print("\npeak memory past the interpreter, %s, consumer sleeping %.1f ms per page:" % (largest.name, args.sleep))
    for mode in ("batch", "stream"):
        r = measure(mode, largest, 1, args.sleep)
        print("  %-7s %8.1f MB  (%d pages)" % (mode, r["rss_mb"], r["pages"]))


if __name__ == "__main__":
    main()
