#!/usr/bin/python3
"""The page orientation on devkit corpora turned by quarter turns.

Every text, mixed and drawing page of each corpus is turned
anticlockwise by 0, 90, 180 and 270 degrees (so the clockwise turn that
stands it upright is that many degrees) and, with --half, also written at
half size and half resolution; region-analyze --json reads them all.
Scored per class and overall: the share answered with a certain turn,
the share right among those, and the wrong certain turns (the failure
that matters: a page written the wrong way up).  Photo glasses go in as
they are (--photos): none should gain a turn or become mixed.

    /usr/bin/python3 bench/eval_orientation.py --tool build/tools/region-analyze \
        --corpus /tmp/c801 /tmp/c802 --work /tmp/orient [--half] [--per-image] [--set k=v ...]
"""
import argparse
import collections
import json
import os
import subprocess
import sys

from PIL import Image

TURNS = (0, 90, 180, 270)
CLASSES = ("text", "mixed", "drawing")


def turned_pages(corpus, out, half, photos):
    """Writes the turned copies once; yields (file name, truth record)."""
    truth_dir = os.path.join(corpus, "truth")
    tag = os.path.basename(os.path.normpath(corpus))
    for name in sorted(os.listdir(truth_dir)):
        truth = json.load(open(os.path.join(truth_dir, name)))
        if truth["class"] not in CLASSES + (("photo",) if photos else ()):
            continue
        source = os.path.join(corpus, truth["file"])
        stem = os.path.splitext(os.path.basename(source))[0]
        image = None
        for scale in (1, 2) if half else (1,):
            for turn in TURNS if truth["class"] != "photo" else (0,):
                base = "%s_%s_r%03d%s" % (tag, stem, turn, "_half" if scale == 2 else "")
                path = os.path.join(out, base + ".png")
                if not os.path.exists(path):
                    if image is None:
                        image = Image.open(source).convert("RGB")
                    page = image
                    if scale != 1:
                        page = image.resize((image.width // scale, image.height // scale), Image.LANCZOS)
                    dpi = truth["dpi"] // scale
                    page.rotate(turn, expand=True).save(path, dpi=(dpi, dpi), compress_level=1)
                yield os.path.basename(path), dict(truth, turn=turn, scale=scale)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--corpus", nargs="+", required=True)
    ap.add_argument("--work", required=True, help="folder for the turned copies (kept between runs)")
    ap.add_argument("--half", action="store_true", help="also half-size copies at half resolution")
    ap.add_argument("--photos", action="store_true", help="also the photo glasses, unturned")
    ap.add_argument("--per-image", action="store_true")
    ap.add_argument("--set", nargs="*", default=[], help="tunable overrides passed to the tool")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    args = ap.parse_args()

    os.makedirs(args.work, exist_ok=True)
    cases = {}
    for corpus in args.corpus:
        for name, truth in turned_pages(corpus, args.work, args.half, args.photos):
            cases[name] = truth
    cmd = [args.tool, "--json", "-q", "-j", str(args.jobs)] + [os.path.join(args.work, n) for n in sorted(cases)]
    for s in args.set:
        cmd += ["--set", s]
    out = subprocess.run(cmd, check=False, capture_output=True, text=True).stdout

    tally = collections.defaultdict(collections.Counter)
    for line in out.splitlines():
        r = json.loads(line)
        name = os.path.basename(r["file"])
        truth = cases.get(name)
        if truth is None:
            continue
        deg = r.get("orientation_deg")
        if truth["class"] == "photo":
            tally["photo"]["pages"] += 1
            tally["photo"]["turned"] += deg is not None
            tally["photo"]["mixed"] += r.get("class") == "mixed"
            continue
        verdict = "uncertain" if deg is None else ("right" if deg == truth["turn"] else "wrong")
        for key in (truth["class"], "all"):
            tally[key][verdict] += 1
            tally[key]["pages"] += 1
        if args.per_image and verdict != "right":
            print("%-40s %-8s turn %3d -> %-9s conf %.3f class %s" % (
                name, truth["class"], truth["turn"], verdict if deg is None else deg,
                r.get("orientation_confidence", 0), r.get("class")))
    print("%-8s %6s %9s %9s %6s" % ("class", "pages", "certain", "right", "wrong"))
    for key in CLASSES + ("all",):
        t = tally[key]
        certain = t["right"] + t["wrong"]
        print("%-8s %6d %8.1f%% %8.1f%% %6d" % (
            key, t["pages"], 100.0 * certain / max(1, t["pages"]), 100.0 * t["right"] / max(1, certain), t["wrong"]))
    if args.photos:
        t = tally["photo"]
        print("photo glasses %d: %d given a turn, %d answered mixed" % (t["pages"], t["turned"], t["mixed"]))
    return 0 if tally["all"]["wrong"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
