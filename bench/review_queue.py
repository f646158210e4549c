#!/usr/bin/python3
"""The review queue and the cut-off warning against devkit truth.

usage: bench/review_queue.py RESULTS.jsonl --truth CORPUS/truth [--album print|picture]

RESULTS is region-analyze --json over the corpus's images. A scan counts as
right when it has as many photos as the truth has prints and every print is
matched one to one at a rotated-rectangle IoU of at least 0.9 (the devkit's
score.py conventions and matching). Printed: the share of scans queued for
review (review.needed), the share of the others that are right, and the
precision and recall of photo-at-edge against the truth's cut prints (a
print whose polygon reaches past the image).
"""
import argparse
import json
import os
import sys

DEVKIT = os.environ.get("RA_DEVKIT", "/work/shared/devkit")
sys.path.insert(0, DEVKIT)
import score  # noqa: E402  (the devkit's scorer: matching and IoU)

IOU_RIGHT = 0.9
IOU_SAME_PRINT = 0.5


def truth_prints(t, which):
    if t.get("class") == "album":
        return score.album_truth_photos(t, which)
    return [dict(p) for p in t.get("photos") or []]


def cut(t, p):
    W, H = t["width_px"], t["height_px"]
    poly = p.get("polygon") or score.rect_polygon(p["cx"], p["cy"], p["w"], p["h"], p["angle_deg"])
    return any(x < 0 or y < 0 or x > W or y > H for x, y in poly)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("results")
    ap.add_argument("--truth", required=True)
    ap.add_argument("--album", default="print", choices=("print", "picture"))
    a = ap.parse_args()
    truth = score.load_truth(a.truth)
    results = score.load_results(a.results)
    scans = queued = left_right = left = 0
    fired = fired_cut = cut_prints = cut_found = 0
    reasons = {}
    for key, t in sorted(truth.items()):
        r = results.get(key)
        if r is None:
            continue
        scans += 1
        tp, dp = truth_prints(t, a.album), score.det_photos(r)
        if t.get("class") == "album":
            for p, raw in zip(tp, t["prints"]):
                p["polygon"] = raw[a.album]["polygon"]
        right = len(tp) == len(dp) and len(score.match(tp, dp, IOU_RIGHT)) == len(tp)
        review = r.get("review") or {"needed": True, "reasons": [{"code": "no-record"}]}
        if review["needed"]:
            queued += 1
            for why in review["reasons"]:
                reasons[why["code"]] = reasons.get(why["code"], 0) + 1
        else:
            left += 1
            left_right += right
        # photo-at-edge per print: a detection matched to a cut truth print is a hit.
        by_det = {j: i for i, j, _ in score.match(tp, dp, IOU_SAME_PRINT)}
        indexes = [p.get("index") for p in r.get("photos") or []]
        warned = {i for w in r.get("warnings", []) if w["code"] == "photo-at-edge" for i in w.get("photos", [])}
        for j, idx in enumerate(indexes):
            if idx in warned:
                fired += 1
                fired_cut += j in by_det and cut(t, tp[by_det[j]])
        for i, p in enumerate(tp):
            if cut(t, p):
                cut_prints += 1
                cut_found += any(i == ti and indexes[j] in warned for j, ti in by_det.items())
    pct = lambda n, d: "%.1f %%" % (100.0 * n / d) if d else "n/a"
    print("scans %d, queued for review %d (%s), left out %d of which right %d (%s)" %
          (scans, queued, pct(queued, scans), left, left_right, pct(left_right, left)))
    print("reasons: " + ", ".join("%s %d" % kv for kv in sorted(reasons.items())))
    print("photo-at-edge: fired on %d prints, %d of them cut: precision %s; cut prints %d, warned %d: recall %s" %
          (fired, fired_cut, pct(fired_cut, fired), cut_prints, cut_found, pct(cut_found, cut_prints)))


if __name__ == "__main__":
    main()
