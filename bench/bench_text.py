#!/usr/bin/env python3
"""Text extraction with full layout analysis, per file and in total, over the
corpus's text and fonts_layout folders:

- marlven's extract_text_from_path CPU ms/page in a child pinned to one CPU
  (time.process_time of the whole process), PyMuPDF's page.get_text() the same
  way, and their ratio;
- marlven on every CPU of the affinity mask: wall ms/page, the wall speed-up
  over the pinned run, and the pool's CPU overhead (process CPU on all CPUs /
  process CPU on one - 1), the pinned and unpinned runs alternating in one
  child so that both meet the same load;
- allocations per character and the peak heap of each file, counted by a
  small malloc preload (bench/alloc_count.c, built here with the system C
  compiler); characters are the non-whitespace characters of the extracted
  text;
- pdftotext wall ms/page (one process per file);
- the bytes held per character while extract_pages_from_path's pages of the
  largest text manual are alive (live heap from the preload with
  PYTHONMALLOC=malloc, and the RSS delta);
- the peak memory of each marlven run against file size + 50 MB per 1,000
  pages, with a 2,000-page document made by qpdf from the corpus files.

Not a test: prints tables. PyMuPDF is imported from PYTHONPATH, pdftotext and
qpdf are Debian's poppler-utils and qpdf; missing peers are left out.

    python3 bench/bench_text.py [--corpus DIR] [--repeat R] [--cpu N] [--workdir DIR]
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
FOLDERS = ("text", "fonts_layout")

# Runs one measurement in a subprocess, so that pinning, the preload and peak
# memory are its own, and prints one JSON line. Modes:
#   marlven / pymupdf: per file the best process CPU and wall seconds of
#     `repeat` runs; rss_mb is the peak RSS over the idle interpreter.
#   pair: marlven per file pinned to BENCH_PIN_CPU ("one") and on the whole
#     mask ("all"), alternating, best of `repeat` each.
#   alloc: per file the allocation calls of one extract_text_from_path, the
#     peak live heap over its start, and the non-whitespace characters.
#   held: the live heap and RSS added by extract_pages_from_path's pages
#     while they are alive, and the file's non-whitespace characters.
RUNNER = textwrap.dedent(
    r"""
    import ctypes, gc, json, os, resource, sys, time
    mode, cpu, repeat, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    if cpu >= 0:
        os.sched_setaffinity(0, {cpu})

    def chars(text):
        return sum(1 for c in text if not c.isspace())

    def rss_bytes():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    if mode in ("marlven", "pair", "alloc", "held"):
        import _marlven as m
        run = lambda f: m.extract_text_from_path(f)
    else:
        import pymupdf
        def run(f):
            with pymupdf.open(f) as d:
                return "".join(p.get_text() for p in d)
    base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # the interpreter and module alone
    out = {"files": {}}
    if mode in ("alloc", "held"):
        lib = ctypes.CDLL(None)
        counts = (ctypes.c_uint64 * 4)()  # calls, frees, live, peak
    if mode == "alloc":
        for f in files:
            gc.collect()
            lib.alloc_count_reset()
            lib.alloc_count_read(counts)
            start = counts[2]
            text = run(f)
            lib.alloc_count_read(counts)
            out["files"][f] = {"calls": counts[0], "peak": counts[3] - start, "chars": chars(text)}
            del text
    elif mode == "held":
        f = files[0]
        n = chars(run(f))
        gc.collect()
        lib.alloc_count_read(counts)
        live, rss = counts[2], rss_bytes()
        pages = list(m.extract_pages_from_path(f))
        lib.alloc_count_read(counts)
        out = {"pages": len(pages), "chars": n, "heap": counts[2] - live, "rss": rss_bytes() - rss}
        del pages
    elif mode == "pair":
        # Pinned and unpinned runs alternate in one process, so that both
        # see the same load on a shared machine; the extraction's thread
        # count follows the affinity mask at each call.
        mask = os.sched_getaffinity(0)
        for f in files:
            best = {"one": [float("inf")] * 2, "all": [float("inf")] * 2}
            for _ in range(repeat):
                for name, cpus in (("one", {int(os.environ["BENCH_PIN_CPU"])}), ("all", mask)):
                    os.sched_setaffinity(0, cpus)
                    c, w = time.process_time(), time.perf_counter()
                    run(f)
                    best[name] = [min(best[name][0], time.process_time() - c), min(best[name][1], time.perf_counter() - w)]
            out["files"][f] = {k: {"cpu": v[0], "wall": v[1]} for k, v in best.items()}
        os.sched_setaffinity(0, mask)
    else:
        for f in files:
            cpu_s = wall_s = float("inf")
            for _ in range(repeat):
                c, w = time.process_time(), time.perf_counter()
                run(f)
                cpu_s = min(cpu_s, time.process_time() - c)
                wall_s = min(wall_s, time.perf_counter() - w)
            out["files"][f] = {"cpu": cpu_s, "wall": wall_s}
        out["rss_mb"] = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024 - base
    print(json.dumps(out))
    """
)


def pages_of(files):
    import _marlven as m

    return {str(f): m.PDFDocument.from_path(str(f)).page_count() for f in files}


def run_child(mode, cpu, repeat, files, env=None):
    proc = subprocess.run(
        [sys.executable, "-c", RUNNER, mode, str(cpu), str(repeat), *map(str, files)],
        capture_output=True,
        text=True,
        env=env,
    )
    if proc.returncode != 0:
        raise SystemExit(proc.stderr)
    # The result is the last line: a peer may print warnings before it.
    return json.loads(proc.stdout.strip().splitlines()[-1])


def pdftotext_seconds(repeat, f):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        subprocess.run(["pdftotext", "-enc", "UTF-8", str(f), "-"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)
        best = min(best, time.perf_counter() - t)
    return best


def has_pymupdf():
    return subprocess.run([sys.executable, "-c", "import pymupdf"], capture_output=True).returncode == 0


def build_preload(work):
    """The counting allocator as a shared object in `work`, or None without a C compiler."""
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not cc:
        return None
    lib = work / "liballoc_count.so"
    proc = subprocess.run([cc, "-O2", "-shared", "-fPIC", "-o", str(lib), str(REPO / "bench" / "alloc_count.c"), "-ldl"],
                          capture_output=True, text=True)
    if proc.returncode != 0:
        print("alloc_count.c did not build; allocations left out:\n" + proc.stderr, file=sys.stderr)
        return None
    return lib


def preload_env(lib, python_malloc=False):
    env = dict(os.environ)
    env["LD_PRELOAD"] = " ".join(filter(None, [str(lib), env.get("LD_PRELOAD", "")]))
    if python_malloc:
        env["PYTHONMALLOC"] = "malloc"  # Python's small objects reach malloc too
    return env


def fmt(value, pattern):
    return "-" if value is None else pattern % value


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=None, help="the CPU of the pinned runs (default: first of the mask)")
    ap.add_argument("--workdir", default=None)
    args = ap.parse_args()
    corpus = pathlib.Path(args.corpus)
    work = pathlib.Path(args.workdir or tempfile.mkdtemp(prefix="marlven-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    mask = sorted(os.sched_getaffinity(0))
    cpu = args.cpu if args.cpu is not None else mask[0]
    print("os.cpu_count() = %d; affinity mask %s (%d CPUs); pinned runs on CPU %d; best of %d"
          % (os.cpu_count(), ",".join(map(str, mask)), len(mask), cpu, args.repeat))
    print("allocs/char: malloc, calloc, realloc and aligned calls (operator new included) of one"
          " extract_text_from_path / non-whitespace characters of its text; peak heap: highest live heap"
          " over the call's start")
    print()

    mupdf = has_pymupdf()
    pdftotext = shutil.which("pdftotext") is not None
    preload = build_preload(work)

    rows = []  # (label, pages, ours1 cpu, ours1 wall, mu cpu, all cpu, all wall, allocs, chars, peak, pdftotext)
    rss_rows = []
    for folder in FOLDERS:
        files = sorted((corpus / folder).glob("*.pdf"))
        if not files:
            continue
        pages = pages_of(files)
        pair = run_child("pair", -1, args.repeat, files, dict(os.environ, BENCH_PIN_CPU=str(cpu)))["files"]
        # Peak memory of each kind of run in a process of its own.
        one_rss = run_child("marlven", cpu, 1, files)["rss_mb"]
        many_rss = run_child("marlven", -1, 1, files)["rss_mb"]
        mu = run_child("pymupdf", cpu, args.repeat, files) if mupdf else None
        alloc = run_child("alloc", cpu, 1, files, preload_env(preload)) if preload else None
        for f in files:
            k = str(f)
            a = alloc["files"][k] if alloc else None
            rows.append((
                "%s/%s" % (folder, f.name), pages[k],
                pair[k]["one"]["cpu"], pair[k]["one"]["wall"],
                mu["files"][k]["cpu"] if mu else None,
                pair[k]["all"]["cpu"], pair[k]["all"]["wall"],
                a["calls"] if a else None, a["chars"] if a else None, a["peak"] if a else None,
                pdftotext_seconds(args.repeat, f) if pdftotext else None,
            ))
        size_mb = sum(f.stat().st_size for f in files) / 2**20
        total_pages = sum(pages.values())
        for name, rss in (("all CPUs", many_rss), ("1 CPU", one_rss)):
            rss_rows.append((folder, name, rss, size_mb + 50 * total_pages / 1000))

    def summed(i):
        values = [r[i] for r in rows]
        return None if any(v is None for v in values) else sum(values)

    peaks = [r[9] for r in rows]
    total = ("**total**", summed(1), summed(2), summed(3), summed(4), summed(5), summed(6), summed(7), summed(8),
             None if None in peaks else max(peaks), summed(10))

    print("| file | pages | ours 1 CPU | PyMuPDF 1 CPU | ours / PyMuPDF | ours all CPUs (wall) | wall speed-up"
          " | pool CPU overhead | allocs/char | peak heap | pdftotext (wall) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for label, pages, cpu1, wall1, mu_cpu, cpun, walln, calls, chars, peak, pt in rows + [total]:
        ms = lambda s: None if s is None else s * 1000 / pages
        print("| %s | %d | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            label, pages,
            fmt(ms(cpu1), "%.3f ms"), fmt(ms(mu_cpu), "%.3f ms"),
            fmt(cpu1 / mu_cpu if mu_cpu else None, "%.2f"),
            fmt(ms(walln), "%.3f ms"), "%.2fx" % (wall1 / walln),
            "%+.1f%%" % ((cpun / cpu1 - 1) * 100),
            fmt(calls / chars if calls is not None and chars else None, "%.2f"),
            fmt(peak / 2**20 if peak is not None else None, "%.1f MB"),
            fmt(ms(pt), "%.3f ms"),
        ))

    if preload:
        texts = sorted((corpus / "text").glob("*.pdf"))
        if texts:
            counts = pages_of(texts)
            largest = max(texts, key=lambda f: counts[str(f)])
            held = run_child("held", cpu, 1, [largest], preload_env(preload, python_malloc=True))
            print()
            print("| extract_pages_from_path, pages alive | pages | characters | live heap held | per character"
                  " | per page | RSS delta | per character |")
            print("|---|---|---|---|---|---|---|---|")
            n = max(held["chars"], 1)
            print("| %s | %d | %d | %.1f MB | %.0f B | %.2f MB | %.1f MB | %.0f B |" % (
                largest.name, held["pages"], held["chars"], held["heap"] / 2**20, held["heap"] / n,
                held["heap"] / max(held["pages"], 1) / 2**20, held["rss"] / 2**20, held["rss"] / n))

    if shutil.which("qpdf"):
        big = work / "pages-2000.pdf"
        if not big.exists():
            sources = sorted((corpus / "text").glob("*.pdf"))
            counts = pages_of(sources)
            cmd = ["qpdf", "--empty", "--pages"]
            total_pages = 0
            while total_pages < 2000:
                for f in sources:
                    take = min(counts[str(f)], 2000 - total_pages)
                    cmd += [str(f), "1-%d" % take]
                    total_pages += take
                    if total_pages == 2000:
                        break
            subprocess.run(cmd + ["--", str(big)], check=True)
        for name, pin in (("all CPUs", -1), ("1 CPU", cpu)):
            r = run_child("marlven", pin, 1, [big])
            rss_rows.append(("qpdf 2,000 pages", name, r["rss_mb"], big.stat().st_size / 2**20 + 100))

    print()
    print("| input | run | peak RSS over the idle interpreter | bound (size + 50 MB / 1,000 pages) |")
    print("|---|---|---|---|")
    for folder, name, rss, bound in rss_rows:
        print("| %s | %s | %.0f MB | %.0f MB%s |" % (folder, name, rss, bound, "" if rss <= bound else " (over)"))


if __name__ == "__main__":
    main()
