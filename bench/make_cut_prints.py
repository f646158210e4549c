#!/usr/bin/python3
"""Scans whose prints the glass edge really cuts, and scans with prints just
inside it, from a devkit glass corpus: truth for photo-at-edge.

usage: bench/make_cut_prints.py CORPUS OUT [--seed N]

For each photo scan of CORPUS (images/, truth/), one print near an image
side is chosen and the image is cropped on that side: on even scans the new
edge runs through the print (15-40 % of its extent beyond the edge), on odd
ones it stays 2-10 px outside the print. The crop is written as PNG (no new
compression) with the truth shifted: a cut print's polygon reaches past the
image, and it carries "cut": true. review_queue.py scores the warning on it.
"""
import argparse
import json
import os
import random
import sys

from PIL import Image

SIDES = ("left", "top", "right", "bottom")


def extent(poly, side):
    xs, ys = [p[0] for p in poly], [p[1] for p in poly]
    return {"left": (min(xs), max(xs)), "right": (max(xs), min(xs)),
            "top": (min(ys), max(ys)), "bottom": (max(ys), min(ys))}[side]


def crop_box(W, H, side, at):
    at = int(round(at))
    return {"left": (at, 0, W, H), "top": (0, at, W, H), "right": (0, 0, at, H), "bottom": (0, 0, W, at)}[side]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("corpus")
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    os.makedirs(os.path.join(a.out, "images"), exist_ok=True)
    os.makedirs(os.path.join(a.out, "truth"), exist_ok=True)
    made = {"cut": 0, "near": 0}
    for name in sorted(os.listdir(os.path.join(a.corpus, "truth"))):
        t = json.load(open(os.path.join(a.corpus, "truth", name)))
        if t.get("class") != "photo" or not t.get("photos"):
            continue
        W, H = t["width_px"], t["height_px"]
        # The print and side with the least glass between them.
        gaps = []
        for i, p in enumerate(t["photos"]):
            for side in SIDES:
                near, _ = extent(p["polygon"], side)
                gaps.append((near if side in ("left", "top") else (W if side == "right" else H) - near, i, side))
        _, i, side = min(gaps)
        near, far = extent(t["photos"][i]["polygon"], side)
        sign = 1 if side in ("left", "top") else -1
        kind = "cut" if (made["cut"] + made["near"]) % 2 == 0 else "near"
        at = near + sign * rng.uniform(0.15, 0.4) * abs(far - near) if kind == "cut" else near - sign * rng.uniform(2, 10)
        box = crop_box(W, H, side, at)
        if box[2] - box[0] < W // 3 or box[3] - box[1] < H // 3 or box[0] < 0 or box[1] < 0 or box[2] > W or box[3] > H:
            continue
        src = os.path.join(a.corpus, t["file"])
        stem = os.path.splitext(name)[0]
        Image.open(src).crop(box).save(os.path.join(a.out, "images", stem + ".png"))
        dx, dy = box[0], box[1]
        w, h = box[2] - box[0], box[3] - box[1]
        for p in t["photos"]:
            p["cx"] -= dx
            p["cy"] -= dy
            p["polygon"] = [[x - dx, y - dy] for x, y in p["polygon"]]
            p["cut"] = any(x < 0 or y < 0 or x > w or y > h for x, y in p["polygon"])
        t.update(file="images/%s.png" % stem, width_px=w, height_px=h, format="png", cut_side=side, cut_kind=kind)
        t["border_bands"] = [b for b in t.get("border_bands", []) if b["edge"] != side]
        json.dump(t, open(os.path.join(a.out, "truth", name), "w"), indent=1)
        made[kind] += 1
    print("%d scans with a print cut, %d with a print 2-10 px inside the edge" % (made["cut"], made["near"]),
          file=sys.stderr)


if __name__ == "__main__":
    main()
