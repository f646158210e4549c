#!/usr/bin/python3
"""Batch throughput of region-analyze against decoding alone.

For each configuration JOBS@CORES (the process pinned with taskset to that
many cores of --cpus, run with -j JOBS), runs, interleaved and repeated,
batch_decode (every file read through the tool's reader, nothing else) and
the tool (JSON to /dev/null, crops too with --crop), timing each process
from outside. Reports medians of the wall times, files per second, the
tool's time over decoding's (the median of the per-round ratios, steadier
under load than either time) and the scaling of the tool against its own
1@1 run: speed-up / JOBS. --before names another build of the tool, run in
the same rounds, for a before-and-after table.

    bench/batch_throughput.py --build build --corpus /work/scratch/batch/g861 --dpi 300 \\
        --configs 1@1,1@2,4@4 --cpus 0,2,4,6 --rounds 3
"""
import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def corpus_files(folder, dpi):
    """The images of a devkit corpus (images/ and truth/) at one resolution."""
    files = []
    for truth in sorted(glob.glob(os.path.join(folder, "truth", "*.json"))):
        with open(truth) as f:
            t = json.load(f)
        if dpi == 0 or t.get("dpi") == dpi:
            files.append(os.path.join(folder, t["file"]))
    return files


def wall(cmd):
    start = time.monotonic()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return time.monotonic() - start


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("files", nargs="*", help="images (besides --corpus)")
    p.add_argument("--build", default="build", help="the build folder")
    p.add_argument("--corpus", action="append", default=[], help="a devkit corpus folder (may repeat)")
    p.add_argument("--dpi", type=int, default=300, help="the corpus's images at this resolution (0: all)")
    p.add_argument("--configs", default="1@1,1@2", help="JOBS@CORES, comma-separated")
    p.add_argument("--cpus", default=None, help="cores to pin to, in order (default: all)")
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--crop", action="store_true", help="the tool also writes crops (to a temporary folder)")
    p.add_argument("--tool-args", default="", help="more arguments for the tool")
    p.add_argument("--before", help="another region-analyze to compare, run in the same rounds")
    a = p.parse_args()

    files = list(a.files) + [f for c in a.corpus for f in corpus_files(c, a.dpi)]
    if not files:
        sys.exit("no files")
    cpus = a.cpus.split(",") if a.cpus else [str(c) for c in sorted(os.sched_getaffinity(0))]
    tool = os.path.join(a.build, "tools", "region-analyze")
    decode = os.path.join(a.build, "bench", "batch_decode")
    configs = [tuple(int(v) for v in c.split("@")) for c in a.configs.split(",")]
    if max(c for _, c in configs) > len(cpus):
        sys.exit("more cores asked for than --cpus gives")

    out = tempfile.mkdtemp(prefix="ra_batch_") if a.crop else None
    tools = [("tool", tool)] + ([("before", a.before)] if a.before else [])
    times = {c: {k: [] for k in ("decode", "tool", "ratio", "before", "before_ratio")} for c in configs}
    load_before = loadavg()
    for _ in range(a.rounds):
        for jobs, cores in configs:
            pin = ["taskset", "-c", ",".join(cpus[:cores])]
            d = wall(pin + [decode, "-j", str(jobs)] + files)
            r = times[(jobs, cores)]
            r["decode"].append(d)
            for name, path in tools:
                extra = a.tool_args.split()
                if out:
                    shutil.rmtree(out, ignore_errors=True)
                    extra += ["--crop", out]
                t = wall(pin + [path, "--json", "-q", "-j", str(jobs)] + extra + files)
                r[name].append(t)
                r["ratio" if name == "tool" else "before_ratio"].append(t / d)
    if out:
        shutil.rmtree(out, ignore_errors=True)

    n = len(files)
    print(f"{n} files, {a.rounds} rounds, load {load_before} before, {loadavg()} after; cores {','.join(cpus)}")
    head = "| jobs@cores | decoding alone, s (files/s) | tool, s (files/s) | tool / decoding | tool scaling, speed-up / jobs |"
    if a.before:
        head += " before, s | before / decoding | before scaling |"
    print(head)
    print("|---" * (head.count("|") - 1) + "|")
    for jobs, cores in configs:
        r = times[(jobs, cores)]
        d = statistics.median(r["decode"])
        line = f"| {jobs}@{cores} | {d:.2f} ({n / d:.1f}) |"
        for name, ratio in [("tool", "ratio")] + ([("before", "before_ratio")] if a.before else []):
            t = statistics.median(r[name])
            scale = "" if (1, 1) not in times or jobs == 1 else f"{statistics.median(times[(1, 1)][name]) / t / jobs:.2f}"
            line += f" {t:.2f}" + (f" ({n / t:.1f})" if name == "tool" else "") + f" | {statistics.median(r[ratio]):.2f} | {scale} |"
        print(line)


if __name__ == "__main__":
    main()
