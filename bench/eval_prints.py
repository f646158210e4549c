#!/usr/bin/python3
"""The print refinement's figures on devkit corpora, before (exact) and after.

usage:  eval_prints.py BUILD_DIR CORPUS_DIR [CORPUS_DIR ...] [-j N] [--set prints.NAME=VALUE ...]

Per corpus: runs BUILD_DIR/bench/eval_refine (analysis with the tool's
defaults, then RefinePrints), scores both outputs with the devkit's score.py,
and adds what score.py does not give:
  - recall of white-bordered prints (truth border_mm set) at IoU 0.8;
  - per side of every borderless truth print matched at IoU >= 0.5: how far
    the refined side lies beyond both the truth's side and the exact side
    (growth the refinement added past the physical edge); the count above
    1 px and the largest.
"""
import argparse
import json
import os
import subprocess
import sys

DEVKIT = "/work/shared/devkit"
sys.path.insert(0, DEVKIT)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import score  # noqa: E402
from print_sides import bordered_found, sides_in  # noqa: E402


def extra_figures(truth, exact, refined):
    bt = bf = 0
    grow, worst, n_sides = 0, 0.0, 0
    for k, t in truth.items():
        if t["class"] != "photo":
            continue
        T = t["photos"]
        R = score.det_photos(refined.get(k, {}))
        E = score.det_photos(exact.get(k, {}))
        raw = refined.get(k, {}).get("photos") or []
        parts = [[q for q in (p.get("location", 0), p.get("joined", 0)) if 0 < q <= len(E)] for p in raw]
        total, found = bordered_found(score, T, R)
        bt, bf = bt + total, bf + found
        for i, j, _ in score.match(T, R, 0.5):
            if T[i].get("border_mm"):
                continue
            rs = sides_in(T[i], R[j])
            # a joined print starts from both parts: a side grows past the farther one
            es = [max(sides_in(T[i], E[q - 1])[s] for q in parts[j]) if parts[j] else 0.0 for s in range(4)]
            for s in range(4):
                g = rs[s] - max(es[s], 0.0)
                n_sides += 1
                worst = max(worst, g)
                grow += int(g > 1.0)
    return {"bordered_recall": bf / bt if bt else None, "bordered": "%d/%d" % (bf, bt),
            "borderless_sides": n_sides, "grown_over_1px": grow, "largest_growth_px": round(worst, 2)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("corpora", nargs="+")
    ap.add_argument("-j", type=int, default=4)
    ap.add_argument("--set", action="append", default=[])
    ap.add_argument("--out", default="/tmp")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    for c in a.corpora:
        name = os.path.basename(os.path.normpath(c))
        ex, re_ = os.path.join(a.out, name + "_exact.jsonl"), os.path.join(a.out, name + "_refined.jsonl")
        cmd = [os.path.join(a.build, "bench", "eval_refine"), c, ex, re_, "-j", str(a.j)]
        for s in a.set:
            cmd += ["--set", s]
        subprocess.run(cmd, check=True)
        truth = score.load_truth(os.path.join(c, "truth"))
        E, R = score.load_results(ex), score.load_results(re_)
        row = {"corpus": name}
        for tag, res in (("exact", E), ("refined", R)):
            S, _ = score.score(truth, res)
            P = S["photo"]
            row[tag] = {"f1": round(P["f1"], 4), "recall": round(P["recall"], 4),
                        "precision": round(P["precision"], 4), "angle_mae_deg": round(P["angle_mae_deg"], 4),
                        "size_mae_px": round(P["size_mae_px"], 2)}
            row[tag].update(extra_figures(truth, E, res) if tag == "refined" else
                            {k: v for k, v in extra_figures(truth, E, E).items() if k.startswith("bordered")})
        times = [r["refine_s"] for r in R.values() if r.get("refine_s") is not None]
        nprints = sum(len(r.get("photos") or []) for r in R.values() if r.get("refine_s") is not None)
        row["refine_ms_per_print"] = round(1000 * sum(times) / nprints, 2) if nprints else None
        print(json.dumps(row))


if __name__ == "__main__":
    main()
