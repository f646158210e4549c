#!/usr/bin/python3
"""Fits the glass print confidence's logistic (tunables review.logit_*).

usage: bench/fit_confidence.py RESULTS.jsonl:TRUTH:TRACE [...]

Each argument is region-analyze --json over a devkit glass corpus, run with
--trace TRACE, and the corpus's truth directory. A print is right when
matched at IoU >= 0.9 (review_queue.py's matching). The features are the
pipeline.confidence trace events, the ones the pipeline weighs; the fit is
an L2-regularised logistic regression. Prints the weights as --set options.
"""
import json
import os
import sys

import numpy as np

DEVKIT = os.environ.get("RA_DEVKIT", "/work/shared/devkit")
sys.path.insert(0, DEVKIT)
import score  # noqa: E402

FEATURES = ["unmovedSides", "nearEdge", "overlapping", "disagreement", "unbordered", "recovered", "pageText"]
TUNABLES = ["unmoved_side", "near_edge", "overlap", "disagreement", "unbordered", "recovered", "page_text"]


def trace_name(path):
    return path.lstrip("/").replace("/", "_")


def rows(results, truth_dir, trace_dir):
    truth = score.load_truth(truth_dir)
    for line in open(results):
        r = json.loads(line)
        t = truth.get(os.path.splitext(os.path.basename(r["file"]))[0])
        if t is None or r.get("album"):
            continue
        events = json.load(open(os.path.join(trace_dir, trace_name(r["file"]), "trace.json")))["events"]
        feats = {e["subject"]: e["figures"] for e in events if e["stage"] == "pipeline.confidence"}
        tp, dp = [dict(p) for p in t.get("photos") or []], score.det_photos(r)
        good = {j for _, j, _ in score.match(tp, dp, 0.9)}
        for j, p in enumerate(r.get("photos") or []):
            if p["index"] in feats:
                yield [feats[p["index"]][f] for f in FEATURES], j in good


def fit(X, y, l2=1.0, steps=50):
    A = np.hstack([np.ones((len(X), 1)), -X])  # z = bias - sum(w * feature)
    w = np.zeros(A.shape[1])
    for _ in range(steps):
        p = 1.0 / (1.0 + np.exp(-A @ w))
        g = A.T @ (y - p) - l2 * np.r_[0.0, w[1:]]
        H = -(A.T * (p * (1 - p))) @ A - l2 * np.diag(np.r_[0.0, np.ones(len(w) - 1)])
        w -= np.linalg.solve(H, g)
    return w


def main():
    data = [row for arg in sys.argv[1:] for row in rows(*arg.split(":"))]
    if not data:
        sys.exit(__doc__)
    X = np.array([f for f, _ in data], dtype=float)
    y = np.array([ok for _, ok in data], dtype=float)
    w = fit(X, y)
    print("prints %d, right %d" % (len(y), int(y.sum())))
    for name, col in zip(FEATURES, X.T):
        on = col > 0
        print("  %-13s on %4d prints, right %.3f (off: %.3f)" % (name, on.sum(), y[on].mean() if on.any() else 0,
                                                                 y[~on].mean() if (~on).any() else 0))
    print(" ".join(["--set review.logit_bias=%.2f" % w[0]] +
                   ["--set review.logit_%s=%.2f" % (n, v) for n, v in zip(TUNABLES, w[1:])]))


if __name__ == "__main__":
    main()
