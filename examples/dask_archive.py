#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Analyses a directory tree of scans on a Dask cluster, one task per file,
into JSON Lines: one object per page, the record `region-analyze --json`
writes for it (Result.record(), from the tool's own writer), `file` the path
below ARCHIVE.  The one difference: a file that records no resolution lacks
the tool's default-dpi warning (its dpi_source says "default" all the same).

    # on this machine, two worker processes
    python3 examples/dask_archive.py ARCHIVE/ results.jsonl --workers 2
    # on a cluster: start `dask scheduler` and `dask worker SCHEDULER:8786` on
    # the machines (each with region_analyzer installed), then
    python3 examples/dask_archive.py ARCHIVE/ results.jsonl --scheduler SCHEDULER:8786

`file` is the path below ARCHIVE, so the workers may see the archive under
another mount point (--worker-root).  The run is resumable: files that
already have a record in the output are skipped and new records are
appended, each line flushed as its file finishes, so an interrupted run
loses at most the files in flight (a last line cut off mid-write is dropped
first).  A file that cannot be read or analysed gets a record with "error"
and counts as done; delete its line to try it again.  A task whose worker
dies is tried once more; a second loss stops the run, to be resumed.

Scale comes from files: the library analyses one image per thread, and each
running analysis holds about 20 bytes per pixel (170 MB for A4 at 300 dpi),
so give a worker no more threads than its memory carries.

Needs region_analyzer (pip install --no-build-isolation .) and Debian's
python3-distributed.
"""
import argparse
import json
import os
import sys
import time
from pathlib import Path

# What the tool takes for an image when it walks a directory.
IMAGE_EXTENSIONS = {
    ".png", ".jpg", ".jpeg", ".jpe", ".jfif", ".tif", ".tiff", ".webp", ".gif", ".bmp", ".dib", ".pnm",
    ".ppm", ".pgm", ".pbm", ".pam", ".pfm", ".heic", ".heif", ".avif", ".jp2", ".j2k", ".jpx", ".pdf",
    ".jxl", ".svg"}
IN_FLIGHT_PER_THREAD = 4  # tasks kept queued per worker thread; bounds the client's memory


def scan_tree(root: Path):
    """Image files below root, as sorted relative POSIX paths; hidden files
    and folders are skipped, as the tool skips them."""
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in files:
            if not name.startswith(".") and Path(name).suffix.lower() in IMAGE_EXTENSIONS:
                found.append((Path(folder) / name).relative_to(root).as_posix())
    return sorted(found)


def done_files(output: Path):
    """Files with a record in output.  A last line without its newline (a
    write cut off) is removed, so that appending starts on a fresh line."""
    if not output.exists():
        return set()
    data = output.read_bytes()
    if data and not data.endswith(b"\n"):
        data = data[: data.rfind(b"\n") + 1]
        with open(output, "r+b") as f:
            f.truncate(len(data))
    done = set()
    for line in data.decode("utf-8").splitlines():
        if line.strip():
            done.add(json.loads(line)["file"])
    return done


def analyse_file(root: str, relative: str, dpi=None, refine=True, parameters=None):
    """Runs on a worker: every page of one file, as JSON-ready records."""
    import region_analyzer as ra

    path = os.path.join(root, relative)
    records = []
    try:
        page, pages = 1, 1
        while page <= pages:
            scan = ra.read(path, page=page)
            pages = scan.pages
            result = ra.analyze(scan, dpi=dpi, refine=refine, **(parameters or {}))
            record = result.record()
            # In the tool's order: what the file gives, then the analysis.
            head = {"file": relative, "page": page, "pages": pages, "format": scan.format,
                    "width": record.pop("width"), "height": record.pop("height"), "bits": scan.bits,
                    "orientation": scan.orientation, "dpi": record.pop("dpi"),
                    "dpi_source": record.pop("dpi_source"), "dpi_from": scan.dpi_from}
            records.append({**head, **record})
            page += 1
    except (ra.Error, OSError, ValueError) as e:
        records.append({"file": relative, "error": str(e)})
    return records


def run(client, root, output, dpi=None, refine=True, parameters=None, worker_root=None, log=None):
    """Analyses the files below root not yet in output on the client's
    cluster, appending their records to output.  Returns (analysed, skipped)."""
    from distributed import as_completed

    root, output = Path(root), Path(output)
    files = scan_tree(root)
    done = done_files(output)
    todo = [f for f in files if f not in done]
    threads = max(1, sum(client.nthreads().values()))
    window = threads * IN_FLIGHT_PER_THREAD
    where = str(worker_root or root.resolve())
    pending = iter(todo)

    def submit(relative):
        return client.submit(analyse_file, where, relative, dpi, refine, parameters,
                             key=f"analyse-{relative}", pure=False, retries=1)

    queue = as_completed([submit(f) for _, f in zip(range(window), pending)])
    analysed = 0
    with open(output, "a", encoding="utf-8") as out:
        for future in queue:
            for record in future.result():
                out.write(json.dumps(record, ensure_ascii=False) + "\n")
            out.flush()
            future.release()
            analysed += 1
            if log:
                log(f"{analysed}/{len(todo)}")
            following = next(pending, None)
            if following is not None:
                queue.add(submit(following))
    return analysed, len(files) - len(todo)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("archive", help="root of the tree of scans")
    ap.add_argument("output", help="JSON Lines file, appended to")
    ap.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    ap.add_argument("--workers", type=int, default=2, help="local worker processes (default 2)")
    ap.add_argument("--threads-per-worker", type=int, default=1, help="threads per local worker (default 1)")
    ap.add_argument("--worker-root", help="where the workers find the archive, if not at the same path")
    ap.add_argument("--dpi", type=int, help="resolution of every scan, overriding the files' own")
    ap.add_argument("--exact", action="store_true", help="the exact analysis only, without refinement")
    ap.add_argument("--set", action="append", default=[], metavar="NAME=VALUE",
                    help="an analysis parameter, e.g. sat_threshold=0.05 (repeatable)")
    ap.add_argument("-q", "--quiet", action="store_true")
    args = ap.parse_args(argv)

    parameters = {}
    for item in args.set:
        name, _, value = item.partition("=")
        parameters[name] = float(value) if any(c in value for c in ".eE") else int(value)

    from distributed import Client, LocalCluster

    start = time.monotonic()
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads_per_worker,
                               processes=True, dashboard_address=None)
        client = Client(cluster)
    try:
        log = None if args.quiet else (lambda s: print("\r" + s, end="", file=sys.stderr, flush=True))
        analysed, skipped = run(client, args.archive, args.output, args.dpi, not args.exact, parameters,
                                args.worker_root, log)
    finally:
        client.close()
        if cluster:
            cluster.close()
    if not args.quiet:
        print(f"\n{analysed} files analysed, {skipped} already done, {time.monotonic() - start:.1f} s",
              file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
