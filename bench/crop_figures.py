#!/usr/bin/python3
"""How tight the found prints are: F1 at IoU 0.8, 0.9 and 0.95, mean IoU and
size error of the prints matched at 0.8, and per side (borderless and
bordered prints apart) how far the found side lies outside the truth's.

usage:  crop_figures.py RESULTS.jsonl TRUTH_DIR [--worst N] [--by FIELD]

--by FIELD (e.g. gap_mm of bench/make_packed.py's truth): per value of that
truth field, F1 at IoU 0.8, 0.9 and 0.95 over its glasses, and the glasses
whose prints were all found apart (each matched at IoU 0.8, no detection
left over).
"""
import argparse
import os
import statistics
import sys

sys.path.insert(0, "/work/shared/devkit")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import score  # noqa: E402
from print_sides import sides_in  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("results")
    ap.add_argument("truth")
    ap.add_argument("--worst", type=int, default=0, help="list the N matched prints of lowest IoU")
    ap.add_argument("--by", help="truth field to count the glasses found apart by")
    a = ap.parse_args()
    truth, res = score.load_truth(a.truth), score.load_results(a.results)
    row = {}
    for thr in (0.8, 0.9, 0.95):
        S, _ = score.score(truth, res, thr)
        row["f1@%.2f" % thr] = round(S["photo"]["f1"], 4)
        if thr == 0.8:
            row["mean_iou"] = round(S["photo"]["mean_iou_matched"], 4)
            row["size_mae_px"] = round(S["photo"]["size_mae_px"], 2)
    sides = {"borderless": [], "bordered": []}
    worst = []
    for k, t in sorted(truth.items()):
        if t["class"] != "photo":
            continue
        T, D = t["photos"], score.det_photos(res.get(k, {}))
        for i, j, v in score.match(T, D, 0.8):
            s = sides_in(T[i], D[j])
            sides["bordered" if T[i].get("border_mm") else "borderless"].extend(s)
            worst.append((v, k, i, [round(x, 1) for x in s]))
    for kind, s in sides.items():
        if s:
            row[kind] = {"sides": len(s), "mean_out_px": round(statistics.mean(s), 2),
                         "median_out_px": round(statistics.median(s), 2),
                         "over_2px": sum(x > 2 for x in s), "under_-2px": sum(x < -2 for x in s)}
    print(row)
    if a.by:
        apart = {}
        for k, t in sorted(truth.items()):
            T, D = t["photos"], score.det_photos(res.get(k, {}))
            ok = len(score.match(T, D, 0.8)) == len(T) == len(D)
            n = apart.setdefault(t.get(a.by), [0, 0, []])
            n[0], n[1] = n[0] + ok, n[1] + 1
            if not ok:
                n[2].append(k)
        for v, (ok, n, bad) in sorted(apart.items(), key=lambda kv: str(kv[0])):
            sub = {k: t for k, t in truth.items() if t.get(a.by) == v}
            f1 = [score.score(sub, res, thr)[0]["photo"]["f1"] for thr in (0.8, 0.9, 0.95)]
            print("  %s=%s: F1@0.8/0.9/0.95 %.3f/%.3f/%.3f; %d/%d apart; not: %s"
                  % (a.by, v, f1[0], f1[1], f1[2], ok, n, " ".join(bad)))
    for v, k, i, s in sorted(worst)[:a.worst]:
        print("  %.3f %s #%d sides(l,t,r,b) %s" % (v, k, i, s))


if __name__ == "__main__":
    main()
