#!/usr/bin/env python3
"""Scores region-analyze on generated glass corpora, once per option set, to
compare candidate defaults (docs/cli.md, "How the defaults were chosen").

    python3 tools/sweep_defaults.py --tool build/tools/region-analyze \
        --scorer PATH/score.py --corpus c101 --corpus c202 -- \
        "" "--photo-rate 0.5" "--exact --edge-diff 100 --band-mm 0"

Each corpus is a directory with images/ and truth/; `--` ends the sweep's
own options, so that the option sets may start with a dash. An empty option set
means the tool's own defaults (refined answers; add --exact for the
analyzer's answers alone). Prints one line per option set with the scores
averaged over the corpora, or one per corpus with --per-corpus.

Besides score.py's figures it adds what score.py does not give:
  bordered     recall at IoU 0.8 of the prints with a white border (truth
               border_mm set)
  grown        sides of borderless prints (matched at IoU 0.5) that the tool
               put more than 1 px beyond both the truth and the analyzer's own
               rectangle of the location entries the photo came from
  mixed_skew   share of mixed pages (truth) with a page skew (skew_deg)
  photo_skew   photo glasses (truth) given any page skew: should stay 0
  median_s     median time_s per image (analysis and refinement)
"""
import argparse
import json
import math
import os
import shlex
import statistics
import subprocess
import sys
import tempfile

from print_sides import bordered_found, sides_in


def load_score(path):
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    import score  # noqa: E402
    return score


def location_rect(loc):
    """The analyzer's photo rectangle of a location record, as the tool
    reports it with --exact: the frame grown by one pixel on every side."""
    (x0, y0), _, (x2, y2), _ = loc["corners"]
    return {"cx": (x0 + x2) / 2, "cy": (y0 + y2) / 2, "w": loc["actImgW"] + 2.0, "h": loc["actImgH"] + 2.0,
            "angle_deg": math.degrees(loc["theta"])}


def extra_figures(score, truth, res):
    bordered = found = grown = mixed = mixed_skew = photo_skew = 0
    for k, t in truth.items():
        r = res.get(k, {})
        has_skew = r.get("skew_deg") is not None or r.get("page_skew_deg") is not None
        if t["class"] == "mixed":
            mixed += 1
            mixed_skew += int(r.get("skew_deg") is not None)
        if t["class"] != "photo":
            continue
        photo_skew += int(has_skew)
        T, D = t["photos"], score.det_photos(r)
        total, hit = bordered_found(score, T, D)
        bordered, found = bordered + total, found + hit
        exact = {l["index"]: location_rect(l) for l in r.get("locations") or [] if l["index"] > 0}
        raw = r.get("photos") or []
        for i, j, _ in score.match(T, D, 0.5):
            if T[i].get("border_mm"):
                continue
            parts = [exact[q] for q in raw[j].get("from", [raw[j]["index"]]) if q in exact]
            own = sides_in(T[i], D[j])
            for s in range(4):
                start = max([sides_in(T[i], e)[s] for e in parts] + [0.0])
                grown += int(own[s] - start > 1.0)
    return {"bordered": found / bordered if bordered else None, "grown": grown,
            "mixed_skew": mixed_skew / mixed if mixed else None, "photo_skew": photo_skew}


def score_once(tool, score, corpus, options, workdir, jobs):
    images = sorted(os.path.join(corpus, "images", f) for f in os.listdir(os.path.join(corpus, "images")))
    run = subprocess.run([tool, "-q", "--json", "-j", str(jobs), *options, *images], capture_output=True, text=True)
    if run.returncode == 2:
        sys.exit("region-analyze refused the options %r: %s" % (options, run.stderr.strip()))
    results = os.path.join(workdir, os.path.basename(os.path.normpath(corpus)) + ".jsonl")
    with open(results, "w") as f:
        f.write(run.stdout)
    truth, res = score.load_truth(os.path.join(corpus, "truth")), score.load_results(results)
    s, _ = score.score(truth, res)
    photo, text, drawing = s["photo"] or {}, s["skew"]["text"], s["skew"]["drawing"]
    row = {"precision": photo.get("precision"), "recall": photo.get("recall"), "f1": photo.get("f1"),
           "angle_mae": photo.get("angle_mae_deg"), "photo_colour": photo.get("photo_color_accuracy"),
           "skew_mae": text["mae_deg"], "skew_0.1%": text["within_0.1_pct"], "skew_0.5%": text["within_0.5_pct"],
           "draw_skew_mae": drawing["mae_deg"], "draw_skew_n": drawing["reported"],
           "class": s["class"]["accuracy"], "colour": s["color"]["accuracy"]}
    row.update(extra_figures(score, truth, res))
    times = [r["time_s"] for r in res.values() if r.get("time_s") is not None]
    row["median_s"] = statistics.median(times) if times else None
    return row


def show(v):
    return "n/a" if v is None else "%.4f" % v if isinstance(v, float) else str(v)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--scorer", required=True, help="the corpus scorer (score.py)")
    ap.add_argument("--corpus", action="append", required=True)
    ap.add_argument("--per-corpus", action="store_true", help="one line per corpus instead of the mean")
    ap.add_argument("--keep", help="directory to keep the tool's JSON Lines in (one file per corpus)")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 4)
    ap.add_argument("option_sets", nargs="*", default=[""])
    a = ap.parse_args()
    score = load_score(a.scorer)
    with tempfile.TemporaryDirectory() as tmp:
        workdir = a.keep or tmp
        os.makedirs(workdir, exist_ok=True)
        for option_set in a.option_sets or [""]:
            options = shlex.split(option_set)
            rows = [score_once(a.tool, score, c, options, workdir, a.jobs) for c in a.corpus]
            label = option_set or "(defaults)"
            if a.per_corpus:
                for c, row in zip(a.corpus, rows):
                    print("%-40s %-6s %s" % (label, os.path.basename(os.path.normpath(c)),
                                             " ".join("%s=%s" % (k, show(v)) for k, v in row.items())), flush=True)
                continue
            mean = {k: sum(r[k] or 0.0 for r in rows) / len(rows) for k in rows[0]}
            print("%-40s %s" % (label, " ".join("%s=%s" % (k, show(v)) for k, v in mean.items())), flush=True)


if __name__ == "__main__":
    main()
