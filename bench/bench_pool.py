#!/usr/bin/env python3
"""What a call's worker pool costs over the machine's own parallel slowdown,
over the corpus's text and fonts_layout folders (every file, one
extract_text_from_path call per file):

- pool: the process CPU per page of the calls on N workers (the affinity
  mask cut to N CPUs; the pool's thread count follows the mask) against the
  same calls on one worker (pinned to one CPU), the two alternating file by
  file in one child so that both meet the same load;
- procs: the CPU per page of N one-worker processes, each pinned to its own
  CPU of the same N and running the same calls at the same time, against
  one such process running alone;
- pool / procs: the share of the pool's extra CPU that is the library's own
  (shared reference counts, locks, allocator arenas, work handed out in too
  small pieces) rather than the machine's (caches, memory bandwidth, clock).

CPU per page is the process CPU (user + system, every thread) of all the
calls over their pages. Each figure is the median of --rounds rounds, with
the lowest and highest beside it: on a shared machine the spread says how
far to trust the median.

Not a test: prints one table.

    python3 bench/bench_pool.py [--corpus DIR] [--workers N] [--rounds R]
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import textwrap
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
FOLDERS = ("text", "fonts_layout")

# One child. Modes:
#   pair CPUS...: per round, each file once on one CPU (the first given) and
#     once on all given CPUs; prints per round the CPU seconds of each.
#   solo CPU START: waits until the wall clock reaches START, then per round
#     runs every file once pinned to CPU; prints per round the CPU seconds.
RUNNER = textwrap.dedent(
    r"""
    import json, os, sys, time
    import _marlven as m
    mode, rounds, cpus, start, files = sys.argv[1], int(sys.argv[2]), json.loads(sys.argv[3]), float(sys.argv[4]), sys.argv[5:]
    run = m.extract_text_from_path
    for f in files:  # warm: the files in the page cache, the module loaded
        run(f)
    out = []
    if mode == "pair":
        for _ in range(rounds):
            spent = {"one": 0.0, "all": 0.0}
            for f in files:
                for name, mask in (("one", {cpus[0]}), ("all", set(cpus))):
                    os.sched_setaffinity(0, mask)
                    c = time.process_time()
                    run(f)
                    spent[name] += time.process_time() - c
            out.append(spent)
    else:
        os.sched_setaffinity(0, {cpus[0]})
        while time.time() < start:
            time.sleep(0.005)
        for _ in range(rounds):
            c = time.process_time()
            for f in files:
                run(f)
            out.append(time.process_time() - c)
    print(json.dumps(out))
    """
)


def child(mode, rounds, cpus, files, start=0.0):
    return subprocess.Popen(
        [sys.executable, "-c", RUNNER, mode, str(rounds), json.dumps(cpus), repr(start), *map(str, files)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def result(proc):
    out, err = proc.communicate()
    if proc.returncode != 0:
        raise SystemExit(err)
    return json.loads(out.strip().splitlines()[-1])


def spread(values):
    return "%.3f (%.3f-%.3f)" % (statistics.median(values), min(values), max(values))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus"))
    ap.add_argument("--workers", type=int, default=8)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    if not (REPO.parent / "shared" / "corpus").exists() and args.corpus == str(REPO.parent / "shared" / "corpus"):
        args.corpus = str(REPO.parents[1] / "shared" / "corpus")
    files = [f for d in FOLDERS for f in sorted((pathlib.Path(args.corpus) / d).glob("*.pdf"))]
    if not files:
        raise SystemExit("no corpus files under " + args.corpus)
    mask = sorted(os.sched_getaffinity(0))
    if len(mask) < args.workers:
        raise SystemExit("the affinity mask has %d CPUs, fewer than %d workers" % (len(mask), args.workers))
    cpus = mask[: args.workers]
    import _marlven as m

    pages = sum(m.PDFDocument.from_path(str(f)).page_count() for f in files)
    print("%d files, %d pages; CPUs %s; %d rounds; load average %.1f at the start"
          % (len(files), pages, ",".join(map(str, cpus)), args.rounds, os.getloadavg()[0]))

    pool = result(child("pair", args.rounds, cpus, files))
    pool_ratio = [r["all"] / r["one"] for r in pool]

    # One process alone, then N at once; each solo round of the N is
    # compared with the median alone, rounds interleaved with the pool's.
    alone = result(child("solo", args.rounds, cpus[:1], files))
    start = time.time() + 2.0
    procs = [child("solo", args.rounds, [c], files, start) for c in cpus]
    together = [result(p) for p in procs]
    alone_median = statistics.median(alone)
    procs_ratio = [statistics.median(t[i] for t in together) / alone_median for i in range(args.rounds)]

    one_ms = statistics.median(r["one"] for r in pool) / pages * 1000
    print()
    print("%-40s %s" % ("figure (median, lowest-highest)", "CPU per page ratio"))
    print("%-40s %s" % ("pool: %d workers / 1 worker" % args.workers, spread(pool_ratio)))
    print("%-40s %s" % ("procs: %d one-worker processes / 1" % args.workers, spread(procs_ratio)))
    print("%-40s %.3f" % ("pool / procs (medians)", statistics.median(pool_ratio) / statistics.median(procs_ratio)))
    print("one worker: %.2f ms CPU per page; one process alone: %.2f ms" % (one_ms, alone_median / pages * 1000))


if __name__ == "__main__":
    main()
