#!/usr/bin/env python3
"""Scores region-analyze on generated glass corpora, once per option set, to
compare candidate defaults (docs/cli.md, "How the defaults were chosen").

    python3 tools/sweep_defaults.py --tool build/tools/region-analyze \
        --scorer PATH/score.py --corpus c101 --corpus c202 \
        "" "--photo-rate 0.5" "--edge-diff 100 --band-mm 0"

Each corpus is a directory with images/ and truth/. An empty option set
means the tool's own defaults. Prints one line per option set with the
scores averaged over the corpora.
"""
import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile


def score_once(tool, scorer, corpus, options, workdir):
    images = sorted(os.path.join(corpus, "images", f) for f in os.listdir(os.path.join(corpus, "images")))
    run = subprocess.run([tool, "-q", "--json", "-j", str(os.cpu_count() or 4), *options, *images],
                         capture_output=True, text=True)
    if run.returncode == 2:
        sys.exit("region-analyze refused the options %r: %s" % (options, run.stderr.strip()))
    results = os.path.join(workdir, "results.jsonl")
    summary = os.path.join(workdir, "summary.json")
    with open(results, "w") as f:
        f.write(run.stdout)
    subprocess.run([sys.executable, scorer, results, "--truth", os.path.join(corpus, "truth"), "--json", summary],
                   check=True, capture_output=True)
    with open(summary) as f:
        s = json.load(f)
    photo, skew = s["photo"] or {}, s["skew"]["text"]
    return {"precision": photo.get("precision"), "recall": photo.get("recall"), "f1": photo.get("f1"),
            "angle_mae": photo.get("angle_mae_deg"), "photo_colour": photo.get("photo_color_accuracy"),
            "skew_mae": skew["mae_deg"], "skew_0.5%": skew["within_0.5_pct"],
            "class": s["class"]["accuracy"], "colour": s["color"]["accuracy"]}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--scorer", required=True, help="the corpus scorer (score.py)")
    ap.add_argument("--corpus", action="append", required=True)
    ap.add_argument("option_sets", nargs="*", default=[""])
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as workdir:
        for option_set in a.option_sets or [""]:
            options = shlex.split(option_set)
            scores = [score_once(a.tool, a.scorer, c, options, workdir) for c in a.corpus]
            mean = {k: sum(s[k] or 0.0 for s in scores) / len(scores) for k in scores[0]}
            print("%-45s %s" % (option_set or "(defaults)", " ".join("%s=%.3f" % kv for kv in mean.items())),
                  flush=True)


if __name__ == "__main__":
    main()
