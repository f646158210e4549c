#!/usr/bin/python3
"""Album pages against the devkit truth: the mean IoU of the page polygons
(truth clipped to the image) and the share of spreads split into their two
pages.

    album_pages.py RESULTS.jsonl --truth CORPUS/truth [--split-iou 0.9]
    album_pages.py --run BIN CORPUS        (runs the tool with its defaults)

A truth page takes the best IoU among the reported pages; an image whose
album mode was not used reports none (IoU 0).  A spread is split right when
two pages were reported and each truth page meets one at split_iou or more.
A page's turn (truth album_turn_deg) is right when orientation_deg stands it
upright; a turned page is otherwise either flagged (page-turn-uncertain) or
wrong; an upright page flagged or turned is counted too.
"""
import argparse
import json
import os
import subprocess
import sys

import cv2
import numpy as np

SCALE = 0.25  # polygons are rasterised at this scale


def mask(poly, w, h):
    m = np.zeros((max(1, int(h * SCALE)), max(1, int(w * SCALE))), np.uint8)
    pts = np.round(np.array(poly, np.float64) * SCALE * 8).astype(np.int32)
    cv2.fillPoly(m, [pts], 1, lineType=cv2.LINE_8, shift=3)
    return m


def iou(a, b):
    union = np.logical_or(a, b).sum()
    return float(np.logical_and(a, b).sum()) / union if union else 0.0


def score(lines, truth_dir, split_iou):
    ious, shown, spreads, split, sides, side_total, missing = [], [], 0, 0, 0, 0, 0
    turns = {"turned right": 0, "turned flagged": 0, "turned wrong": 0, "upright right": 0, "upright flagged": 0,
             "upright wrong": 0}
    for line in lines:
        r = json.loads(line)
        stem = os.path.splitext(os.path.basename(r["file"]))[0]
        path = os.path.join(truth_dir, stem + ".json")
        if not os.path.exists(path):
            continue
        t = json.load(open(path))
        w, h = t["width_px"], t["height_px"]
        got = (r.get("album_page") or {}).get("pages") or []
        if not got:
            missing += 1
        got_masks = [mask(p["polygon"], w, h) for p in got]
        best = []
        for tp in t["pages"]:
            tm = mask(tp["polygon"], w, h)  # rasterising clips it to the image
            scores = [iou(tm, g) for g in got_masks]
            k = int(np.argmax(scores)) if scores else -1
            best.append(scores[k] if scores else 0.0)
            ious.append(best[-1])
            if got:
                shown.append(best[-1])
            if k >= 0 and len(t["pages"]) == 2:
                side_total += 1
                sides += got[k]["side"] == tp["side"]
        if got:
            want = (360 - t["album_turn_deg"]) % 360
            flagged = any(w["code"] == "page-turn-uncertain" for w in r.get("warnings", []))
            deg = got[0]["orientation_deg"]
            kind = "turned" if want else "upright"
            turns[kind + (" right" if deg == want and not flagged else " flagged" if flagged and deg == 0 else " wrong")] += 1
        if len(t["pages"]) == 2:
            spreads += 1
            split += len(got) == 2 and min(best) >= split_iou
    n = len(ious)
    print("pages %d (%d images without pages)  mean page IoU %.4f, %.4f over the images with pages"
          % (n, missing, sum(ious) / n if n else 0, sum(shown) / len(shown) if shown else 0))
    print("spreads %d  split right %d (%.3f at IoU >= %.2f)  sides right %d / %d"
          % (spreads, split, split / spreads if spreads else 0, split_iou, sides, side_total))
    print("page turns: " + ", ".join("%s %d" % kv for kv in turns.items()))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("results", nargs="?")
    ap.add_argument("--truth")
    ap.add_argument("--run", nargs=2, metavar=("BIN", "CORPUS"))
    ap.add_argument("--split-iou", type=float, default=0.9)
    a = ap.parse_args()
    if a.run:
        binary, corpus = a.run
        images = sorted(os.path.join(corpus, "images", f) for f in os.listdir(os.path.join(corpus, "images")))
        out = subprocess.run([binary, "--json", "-q", "-j", "4"] + images, capture_output=True, text=True).stdout
        score(out.splitlines(), os.path.join(corpus, "truth"), a.split_iou)
    elif a.results and a.truth:
        score(open(a.results), a.truth, a.split_iou)
    else:
        ap.error("give RESULTS --truth DIR, or --run BIN CORPUS")


if __name__ == "__main__":
    sys.exit(main())
