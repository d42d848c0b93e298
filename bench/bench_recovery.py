#!/usr/bin/env python3
"""Files whose cross-reference data is lost or hostile, read by scanning:
time and peak memory of opening each and reading all its text, one child
process per file so that each peak is its own.

Not a test: prints one row per file.
  header flood     10 MB of "1 0 obj" headers (a million and more), nothing else
  objstm overlap   2,000 object streams whose Flate data overlap, so that each
                   inflates to the stream limit (256 MiB) from a file of 400 KB
  damaged copies   the corpus's text documents with startxref set to 0

    python3 bench/bench_recovery.py [--workdir DIR] [--corpus DIR]
"""

import argparse
import os
import pathlib
import re
import resource
import subprocess
import sys
import time
import zlib

REPO = pathlib.Path(__file__).resolve().parents[1]


def overlapping_objstms(first, count, mib):
    """Object streams numbered from `first` whose Flate data overlap: each
    one's data holds the headers of the later ones as stored blocks and runs
    into one shared tail of `mib` MiB of zeros."""
    def header(i):
        return b"%d 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode >>\nstream\n\x78\x01" % (first + i)
    out = [b"%PDF-1.5\n"]
    for i in range(count):
        out.append(header(i))
        if i + 1 < count:
            n = len(header(i + 1))
            out.append(b"\x00" + n.to_bytes(2, "little") + (n ^ 0xFFFF).to_bytes(2, "little"))
    z = zlib.compressobj(9, zlib.DEFLATED, -15)
    chunk = z.compress(bytes(1 << 20)) + z.flush(zlib.Z_FULL_FLUSH)
    out.append(chunk * mib + b"\x03\x00\nendstream\nendobj\n")
    return b"".join(out)


def startxref_zero(data):
    mt = re.compile(rb"startxref\s+(\d+)").match(data, data.rfind(b"startxref"))
    return data[:mt.start(1)] + b"0".rjust(len(mt.group(1))) + data[mt.end(1):]


def child(path):
    import warnings

    import _marlven as m
    warnings.simplefilter("ignore")
    start = time.perf_counter()
    doc = m.PDFDocument.from_path(path)
    objids = len(doc.xref_objids[-1])
    text = m.extract_text_from_path(path)
    took = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print("%d %d %.3f %.0f" % (objids, len(text), took, peak))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        return child(sys.argv[2])
    ap = argparse.ArgumentParser()
    ap.add_argument("--workdir", default="/tmp/marlven-bench-recovery")
    ap.add_argument("--corpus", default=str(REPO.parent / "shared" / "corpus" / "text"))
    args = ap.parse_args()
    work = pathlib.Path(args.workdir)
    work.mkdir(parents=True, exist_ok=True)
    files = []
    flood = work / "header_flood.pdf"
    if not flood.exists():
        flood.write_bytes(b"%PDF-1.4\n" + b"1 0 obj\n" * (10_000_000 // 8))
    files.append(("header flood", flood))
    overlap = work / "objstm_overlap.pdf"
    if not overlap.exists():
        overlap.write_bytes(overlapping_objstms(10, 2000, 256))
    files.append(("objstm overlap", overlap))
    if os.path.isdir(args.corpus):
        for name in sorted(os.listdir(args.corpus)):
            if name.endswith(".pdf"):
                copy = work / ("startxref0-" + name)
                if not copy.exists():
                    copy.write_bytes(startxref_zero((pathlib.Path(args.corpus) / name).read_bytes()))
                files.append(("damaged copy", copy))
    print("%-16s %-40s %8s %10s %10s %8s %9s" % ("kind", "file", "MB", "scan objs", "text chars", "s", "peak MB"))
    for kind, path in files:
        out = subprocess.run([sys.executable, __file__, "--child", str(path)], capture_output=True, text=True)
        if out.returncode != 0:
            print("%-16s %-40s failed: %s" % (kind, path.name[:40], out.stderr.strip().splitlines()[-1:]))
            continue
        objids, chars, took, peak = out.stdout.split()
        print("%-16s %-40s %8.1f %10s %10s %8s %9s" % (kind, path.name[:40], path.stat().st_size / 1e6, objids, chars,
                                                      took, peak))


if __name__ == "__main__":
    main()
