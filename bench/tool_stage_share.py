#!/usr/bin/python3
"""The refinement's share of region-analyze's time per image, from its -v
stage timings (opening, decoding, analysis, refinement; no outputs), one job.

usage:  tool_stage_share.py TOOL IMAGE... [-- TOOL OPTIONS]

Prints the median over the images of the refinement's share of the total,
of the refinement over the analysis, and the median seconds of each stage.
"""
import re
import statistics
import subprocess
import sys

STAGE = re.compile(r": (opened|read|analysis|refinement) ([0-9.]+) s")


def main():
    args = sys.argv[1:]
    options = args[args.index("--") + 1:] if "--" in args else []
    tool, images = args[0], args[1:args.index("--")] if "--" in args else args[1:]
    stages, shares, ratios = {}, [], []
    for image in images:
        run = subprocess.run([tool, "-v", "-q", "--json", "-j", "1", *options, image], capture_output=True, text=True)
        times = {m.group(1): float(m.group(2)) for m in STAGE.finditer(run.stderr)}
        for k, v in times.items():
            stages.setdefault(k, []).append(v)
        total = sum(times.values())
        refine = times.get("refinement", 0.0)
        if total > 0:
            shares.append(refine / total)
        if times.get("analysis"):
            ratios.append(refine / times["analysis"])
    print("images %d  refinement share of the total: median %.1f %%  refinement / analysis: median %.1f %%" %
          (len(images), 100 * statistics.median(shares), 100 * statistics.median(ratios)))
    print("  median seconds: " + "  ".join("%s %.3f" % (k, statistics.median(v)) for k, v in stages.items()))


if __name__ == "__main__":
    main()
