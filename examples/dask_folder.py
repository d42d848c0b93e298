"""Extract the text of every PDF in a folder on a Dask cluster, one task per file.

    python examples/dask_folder.py IN_DIR OUT_DIR                 # a local cluster
    python examples/dask_folder.py IN_DIR OUT_DIR --scheduler tcp://host:8786

Each ``IN_DIR/name.pdf`` becomes ``OUT_DIR/name.txt`` (UTF-8), holding what
``_marlven.extract_text_from_path`` returns for it. The workers read the PDFs
and write the texts themselves, so on a real cluster both folders must be at
the same path on every worker machine (a shared file system); only a file
name and a character count travel back to this process.

Each call lays out its pages on a pool of threads of its own, so a worker
process is best given one thread (``--nthreads 1``, the default here) and a
machine one worker process per few cores. Tasks are handed out a window at a
time, so a folder of a million files never puts a million tasks on the
scheduler at once. A file that fails, or gives no page at all (no page of its
page tree can be read: the worker prints the library's warning), is named with
its error on stderr, counted as failed and leaves no output; the others go on.
The exit status is 1 when any failed.
"""

import argparse
import os
import pathlib
import sys


def extract_one(src: str, dst: str) -> int:
    """Writes the text of the PDF at `src` to `dst`; returns its length in characters.

    The text goes to a temporary name first and is renamed into place, so a
    task that is stopped or retried never leaves a partial file under `dst`.
    """
    import _marlven  # imported on the worker, where the task runs

    text = _marlven.extract_text_from_path(src)
    if not text:
        # Every page read ends with a form feed: no text at all is no page.
        raise ValueError("no page could be read")
    tmp = dst + ".part"
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, dst)
    return len(text)


def pdfs_in(folder: pathlib.Path):
    """Yields the PDFs directly inside `folder` (by the .pdf suffix in any case).

    The folder is read as it goes, so a million names are never held as paths;
    two names that would write the same .txt stop the run.
    """
    stems: dict[str, str] = {}
    with os.scandir(folder) as entries:
        for entry in entries:
            p = pathlib.Path(entry.path)
            if p.suffix.lower() != ".pdf" or not entry.is_file():
                continue
            if p.stem in stems:
                raise SystemExit(f"{p.name} and {stems[p.stem]} would both write {p.stem}.txt")
            stems[p.stem] = p.name
            yield p


def run(client, in_dir: pathlib.Path, out_dir: pathlib.Path, window: int) -> int:
    """Extracts every PDF of `in_dir` into `out_dir` on `client`'s cluster.

    At most `window` tasks are submitted but not yet finished at any time.
    Returns the number of files that failed.
    """
    from distributed import as_completed

    out_dir.mkdir(parents=True, exist_ok=True)
    jobs = iter(pdfs_in(in_dir))
    failed = done = 0
    pending = as_completed()
    sources: dict = {}

    def submit_next() -> bool:
        src = next(jobs, None)
        if src is None:
            return False
        # The key is a digest of the function and both paths, so clients
        # sharing a cluster never take each other's results.
        future = client.submit(extract_one, str(src.resolve()), str((out_dir / (src.stem + ".txt")).resolve()))
        sources[future.key] = src
        pending.add(future)
        return True

    for _ in range(window):
        if not submit_next():
            break
    for future in pending:
        src = sources.pop(future.key)
        if future.status == "error":
            failed += 1
            print(f"{src}: {future.exception()!r}", file=sys.stderr)
        else:
            done += 1
        future.release()
        submit_next()
    print(f"{done} written, {failed} failed", file=sys.stderr)
    return failed


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("in_dir", type=pathlib.Path, help="folder of PDFs")
    ap.add_argument("out_dir", type=pathlib.Path, help="folder for the .txt files (created if missing)")
    ap.add_argument("--scheduler", help="address of a running scheduler (tcp://host:8786); "
                    "without it a local cluster of worker processes is started")
    ap.add_argument("--workers", type=int, default=2, help="worker processes of the local cluster (default 2)")
    ap.add_argument("--nthreads", type=int, default=1, help="threads per local worker process (default 1)")
    ap.add_argument("--window", type=int, default=1000, help="most tasks in flight at once (default 1000)")
    args = ap.parse_args(argv)
    if not args.in_dir.is_dir():
        ap.error(f"{args.in_dir} is not a folder")
    if min(args.workers, args.nthreads, args.window) < 1:
        ap.error("--workers, --nthreads and --window must be at least 1")

    from distributed import Client, LocalCluster

    if args.scheduler:
        with Client(args.scheduler) as client:
            return 1 if run(client, args.in_dir, args.out_dir, args.window) else 0
    # Worker processes get this process's PYTHONPATH, so they import the same
    # `_marlven` (and companion package) as the caller does.
    env = {k: os.environ[k] for k in ("PYTHONPATH", "CMAP_PATH") if k in os.environ}
    with LocalCluster(n_workers=args.workers, threads_per_worker=args.nthreads, processes=True,
                      dashboard_address=None, env=env) as cluster, Client(cluster) as client:
        return 1 if run(client, args.in_dir, args.out_dir, args.window) else 0


if __name__ == "__main__":
    sys.exit(main())
