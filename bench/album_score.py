#!/usr/bin/python3
"""Album figures against the picture (or print) truth: runs the tool over a
corpus or reads its JSON lines, takes each photo's nested picture rectangle
as the photo, and scores with the devkit's score.py (its ALBUM block).

usage:  album_score.py CORPUS [--tool BIN] [--results JSONL] [--save JSONL]
                       [--rect picture|print] [--iou 0.85] [--tool-arg ARG ...]
                       [--true-dpi] [--by-kind] [--losses N]

CORPUS is a make_album.py directory (images/, truth/).  Without --results the
tool runs with --json -q -j 4 and the --tool-arg arguments (e.g. --tool-arg=--album
--tool-arg=on); --true-dpi runs each image at its truth's resolution, which
parts the prints' faults from the resolution estimate's.  --by-kind prints recall and mean best IoU by kind of print,
with the IoU lost in each kind (prints x (1 - mean best IoU)) so that the
largest losses show first; --losses N lists the N truth prints of lowest best
IoU with what the truth says of them.
"""
import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, "/work/shared/devkit")
import score  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TOOL = os.path.join(HERE, "..", "build", "tools", "region-analyze")


def to_picture(rec):
    """The record with each photo replaced by its picture rectangle, when it has one."""
    keys = ("cx", "cy", "w", "h", "angle_deg")
    rec["photos"] = [dict(p, **{k: p["picture"][k] for k in keys}) if p.get("picture") else p
                     for p in rec.get("photos", [])]
    return rec


def run_tool(tool, corpus, args, true_dpi):
    """The tool's JSON lines; with true_dpi, each image run at its truth's resolution
    (rounded), as a benchmark that sets the resolution by hand does."""
    imgs = sorted(os.path.join(corpus, "images", f) for f in os.listdir(os.path.join(corpus, "images")))
    groups = {None: imgs}
    if true_dpi:
        groups = {}
        for f in imgs:
            stem = os.path.splitext(os.path.basename(f))[0]
            with open(os.path.join(corpus, "truth", stem + ".json")) as tf:
                groups.setdefault(int(round(json.load(tf)["dpi"])), []).append(f)
    lines = []
    for dpi, files in sorted(groups.items(), key=lambda kv: kv[0] or 0):
        extra = ["--dpi", str(dpi)] if dpi else []
        out = subprocess.run([tool, "--json", "-q", "-j", "4"] + extra + args + files, check=False,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
        lines += [l for l in out.splitlines() if l.strip()]
    return lines


def load_lines(lines, rect):
    """score.load_results' keys, from JSON lines in memory."""
    tmp = "/tmp/album_score.%d.jsonl" % os.getpid()
    with open(tmp, "w") as f:
        for l in lines:
            r = json.loads(l)
            f.write(json.dumps(to_picture(r) if rect == "picture" else r) + "\n")
    try:
        return score.load_results(tmp)
    finally:
        os.remove(tmp)


def losses(truth, res, rect, n):
    rows = []
    for k, t in sorted(truth.items()):
        if t["class"] != score.ALBUM:
            continue
        T = score.album_truth_photos(t, rect)
        D = score.det_photos(res.get(k, {}))
        M = score.iou_matrix(T, D)
        for i, p in enumerate(t.get("prints") or []):
            best = max(M[i]) if D else 0.0
            rows.append((best, os.path.basename(k), i, p.get("border"), p.get("mount"), p.get("tone"),
                         p.get("border_tint"), p.get("scallop") is not None, (p.get("overhang") or {}).get("edge"),
                         round(p.get("occluded_frac") or 0, 2), t.get("page_color"), len(T), len(D)))
    rows.sort()
    print("lowest best IoU: iou file print border mount tone tint scallop overhang occluded page truth det")
    for r in rows[:n]:
        print("  %.3f %s #%d %s %s %s %s scallop=%s overhang=%s occ=%s %s %d/%d" % r)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("--tool", default=DEFAULT_TOOL)
    ap.add_argument("--results", help="the tool's JSON lines, instead of running it")
    ap.add_argument("--save", help="write the tool's JSON lines here")
    ap.add_argument("--rect", choices=["picture", "print"], default="picture")
    ap.add_argument("--iou", type=float, default=0.85)
    ap.add_argument("--tool-arg", action="append", default=[])
    ap.add_argument("--true-dpi", action="store_true", help="run each image at its truth's resolution")
    ap.add_argument("--by-kind", action="store_true")
    ap.add_argument("--losses", type=int, default=0)
    a = ap.parse_args()
    if a.results:
        with open(a.results) as f:
            lines = [l for l in f if l.strip()]
    else:
        lines = run_tool(a.tool, a.corpus, a.tool_arg, a.true_dpi)
    if a.save:
        with open(a.save, "w") as f:
            f.write("".join(l if l.endswith("\n") else l + "\n" for l in lines))
    truth = score.load_truth(os.path.join(a.corpus, "truth"))
    for t in truth.values():
        if t["class"] == score.ALBUM:
            t["photos"] = score.album_truth_photos(t, a.rect)
    res = load_lines(lines, a.rect)
    A, _ = score.album_score(truth, res, a.rect, a.iou)
    f1 = A["by_iou"]["%.2f" % a.iou]
    print("%s: box quality %.3f  F1@%.2f %.3f  exact count %d/%d (%.3f)  under %d over %d  truth %d det %d" % (
        os.path.basename(os.path.normpath(a.corpus)), A["box_quality"] or 0, a.iou, f1["f1"] or 0,
        A["count_exact_pages"], A["pages"], A["count_accuracy"] or 0, A["count_under_pages"],
        A["count_over_pages"], A["truth_prints"], A["detections"]))
    if a.by_kind:
        for g, v in A["by_kind"].items():
            items = sorted(v.items(), key=lambda kv: -kv[1]["prints"] * (1 - kv[1]["mean_best_iou"]))
            print("  %-24s %s" % (g, "  ".join("%s %d: %.2f/%.2f lost %.1f" % (
                k, e["prints"], e["recall"], e["mean_best_iou"], e["prints"] * (1 - e["mean_best_iou"]))
                for k, e in items)))
    if a.losses:
        losses(truth, res, a.rect, a.losses)


if __name__ == "__main__":
    main()
