#!/usr/bin/python3
"""Glasses of prints packed together, from a devkit corpus: two or three of
its prints, cut out along their truth rectangles, laid in a row on one of
its empty glasses 10, 5 or 3 mm apart or touching, the row turned a little;
truth in the devkit's format, so that its score.py scores them.

usage:  make_packed.py SOURCE_CORPUS OUT_DIR [--seed S] [-n N]

Each glass's truth adds gap_mm.  Gaps cycle 10, 5, 3, 0 mm over the images;
prints keep their size in mm (resampled to the glass's resolution).
"""
import argparse
import glob
import json
import math
import os
import random

import cv2
import numpy as np
from PIL import Image

GAPS_MM = (10.0, 5.0, 3.0, 0.0)
MARGIN_MM = 12.0


def load(corpus):
    glasses, prints = [], []
    for f in sorted(glob.glob(os.path.join(corpus, "truth", "*.json"))):
        t = json.load(open(f))
        path = os.path.join(corpus, t["file"])
        if t["class"] == "empty" and not t.get("border_bands"):
            glasses.append((path, t))
        elif t["class"] == "photo":
            for p in t["photos"]:
                if min(p["w"], p["h"]) / t["dpi"] * 25.4 >= 40:
                    prints.append((path, t["dpi"], p))
    return glasses, prints


def axes(deg):
    a = math.radians(deg)
    return np.array([math.cos(a), math.sin(a)]), np.array([-math.sin(a), math.cos(a)])


def paste(canvas, cover_sum, src, sdpi, p, dpi, c, deg):
    """src's print p laid with its centre at c, turned deg, at dpi; adds to canvas and cover_sum."""
    s = dpi / sdpi
    W, H = p["w"] * s, p["h"] * s
    un, vn = axes(deg)
    us, vs = axes(p["angle_deg"])
    # glass (x, y) -> source: cs + (1/s) * ((g - c).un * us + (g - c).vn * vs)
    A = (np.outer(us, un) + np.outer(vs, vn)) / s
    b = np.array([p["cx"], p["cy"]]) - A @ c
    M = np.hstack([A, b[:, None]]).astype(np.float64)
    h, w = canvas.shape[:2]
    warped = cv2.warpAffine(src, M, (w, h), flags=cv2.INTER_LINEAR | cv2.WARP_INVERSE_MAP,
                            borderMode=cv2.BORDER_REPLICATE).astype(np.float32)
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float32)
    dx, dy = xs + 0.5 - c[0], ys + 0.5 - c[1]
    lu, lv = dx * un[0] + dy * un[1], dx * vn[0] + dy * vn[1]
    cov = np.clip(0.5 + np.minimum(W / 2 - np.abs(lu), H / 2 - np.abs(lv)), 0, 1)[..., None]
    canvas += cov * warped
    cover_sum += cov
    corners = [(c + du * W / 2 * un + dv * H / 2 * vn).tolist() for du, dv in ((-1, -1), (1, -1), (1, 1), (-1, 1))]
    return {"cx": round(float(c[0]), 2), "cy": round(float(c[1]), 2), "w": round(W, 2), "h": round(H, 2),
            "angle_deg": round(deg, 3), "color": p["color"], "polygon": [[round(x, 2), round(y, 2)] for x, y in corners],
            "source": p.get("source"), "border_mm": p.get("border_mm"), "corner_radius_mm": p.get("corner_radius_mm")}


def layout(rng, sizes, dpi, shape, gap_mm):
    """Centres and the row's angle for prints of sizes (px) in a row, or None when they do not fit."""
    h, w = shape
    gap = gap_mm / 25.4 * dpi
    margin = MARGIN_MM / 25.4 * dpi
    along = rng.choice((0, 1))
    for axis in (along, 1 - along):
        length = sum(s[axis] for s in sizes) + gap * (len(sizes) - 1)
        across = max(s[1 - axis] for s in sizes)
        deg = rng.uniform(-4.0, 4.0)
        ca, sa = abs(math.cos(math.radians(deg))), abs(math.sin(math.radians(deg)))
        ext = (length * ca + across * sa, length * sa + across * ca) if axis == 0 else \
              (across * ca + length * sa, across * sa + length * ca)
        room = (w - 2 * margin - ext[0], h - 2 * margin - ext[1])
        if room[0] < 0 or room[1] < 0:
            continue
        c = np.array([margin + ext[0] / 2 + rng.uniform(0, room[0]), margin + ext[1] / 2 + rng.uniform(0, room[1])])
        un, vn = axes(deg)
        d = un if axis == 0 else vn
        pos, out = -length / 2, []
        for s in sizes:
            out.append(c + (pos + s[axis] / 2) * d)
            pos += s[axis] + gap
        return out, deg
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source")
    ap.add_argument("out")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("-n", type=int, default=40)
    a = ap.parse_args()
    glasses, prints = load(a.source)
    os.makedirs(os.path.join(a.out, "images"), exist_ok=True)
    os.makedirs(os.path.join(a.out, "truth"), exist_ok=True)
    cache = {}

    def image(path):
        if path not in cache:
            cache[path] = cv2.imread(path, cv2.IMREAD_COLOR)
        return cache[path]

    for i in range(a.n):
        rng = random.Random(a.seed * 100003 + i)
        gap_mm = GAPS_MM[i % len(GAPS_MM)]
        for _ in range(200):
            gpath, gt = rng.choice(glasses)
            dpi = gt["dpi"]
            chosen = rng.sample(prints, 3 if rng.random() < 0.25 else 2)
            sizes = [(p["w"] * dpi / sd, p["h"] * dpi / sd) for _, sd, p in chosen]
            bg = image(gpath)
            placed = layout(rng, sizes, dpi, bg.shape[:2], gap_mm)
            if placed:
                break
        else:
            raise SystemExit("no layout for image %d" % i)
        centres, deg = placed
        canvas = np.zeros(bg.shape, np.float32)
        cover = np.zeros(bg.shape[:2] + (1,), np.float32)
        photos = [paste(canvas, cover, image(path), sd, p, dpi, c, deg + rng.uniform(-0.3, 0.3) * (gap_mm > 0))
                  for (path, sd, p), c in zip(chosen, centres)]
        out = canvas + (1 - np.minimum(cover, 1)) * bg.astype(np.float32)
        out = np.clip(out + np.random.default_rng(i).normal(0, 0.8, out.shape), 0, 255).astype(np.uint8)
        jpg = rng.random() < 0.3
        name = "packed_%03d.%s" % (i + 1, "jpg" if jpg else "png")
        extra = {"quality": rng.choice((80, 90, 95))} if jpg else {}
        Image.fromarray(out[..., ::-1]).save(os.path.join(a.out, "images", name), dpi=(dpi, dpi), **extra)
        truth = {"file": "images/" + name, "class": "photo", "dpi": dpi, "width_px": out.shape[1],
                 "height_px": out.shape[0], "photos": photos, "skew_deg": None,
                 "color": any(p["color"] for p in photos), "gap_mm": gap_mm, "format": "jpg" if jpg else "png",
                 "background": os.path.basename(gpath)}
        with open(os.path.join(a.out, "truth", "packed_%03d.json" % (i + 1)), "w") as fh:
            json.dump(truth, fh, indent=1)
    print("%d glasses in %s" % (a.n, a.out))


if __name__ == "__main__":
    main()
