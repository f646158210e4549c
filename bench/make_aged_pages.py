#!/usr/bin/python3
"""Text pages on tinted, yellowed and aged paper, and book pages, on a scanner glass.

Built on the devkit's make_corpus.py (its text layout, glass, lid bands, dust
and sensor), with what old paper adds: a cream, yellow, tan or gray page with
mottling and grain, a book page's curvature shadow toward the gutter on one
side, foxing spots, the verso's text faintly mirrored through, browned edges,
faded ink; pages smaller than the glass or covering it; resolutions from 100
to 400 dpi, reduced copies, JPEG of every quality. The truth is the devkit's
(class text), so score.py scores it:

    python3 bench/make_aged_pages.py --seed 1 --out /tmp/aged1 -j 4
    build/tools/region-analyze --json -q -j 4 /tmp/aged1/images/* > r.jsonl
    python3 /work/shared/devkit/score.py r.jsonl --truth /tmp/aged1/truth

Each seed gives a different set; the same seed and package versions give the
same files.
"""
import argparse
import json
import math
import os
import sys
from multiprocessing import Pool

import cv2
import numpy as np
from PIL import Image

DEVKIT = os.environ.get("RA_DEVKIT", "/work/shared/devkit")
sys.path.insert(0, DEVKIT)
import make_corpus as mc  # noqa: E402

GENERATOR_VERSION = "aged-1.0"
SEED = None
OUT = None

# Paper families, RGB of the clean sheet (the mottling and ageing go on top).
PAPERS = {
    "cream": (242, 234, 212),
    "ivory": (238, 232, 218),
    "yellowed": (232, 214, 168),
    "tan": (214, 190, 148),
    "brown": (196, 168, 122),
    "gray": (204, 204, 198),
    "dark_gray": (178, 178, 172),
    "newsprint": (222, 216, 196),
}
PAPER_P = [0.18, 0.1, 0.2, 0.14, 0.08, 0.1, 0.06, 0.14]

# Book and document sizes, mm (portrait).
PAGE_SIZES = [(110, 178), (127, 203), (135, 210), (148, 210), (156, 234), (170, 240), (210, 297), (216, 279)]


def smooth_field(rng, h, w, scale_px, octaves=3):
    """Zero-mean, unit-ish low-frequency noise at about scale_px, summed over octaves."""
    out = np.zeros((h, w), np.float32)
    amp = 1.0
    s = scale_px
    for _ in range(octaves):
        gh, gw = max(2, int(h / s) + 2), max(2, int(w / s) + 2)
        g = rng.standard_normal((gh, gw)).astype(np.float32)
        out += amp * cv2.resize(g, (w, h), interpolation=cv2.INTER_CUBIC)
        amp *= 0.5
        s /= 2.5
    return out / 1.3


def aged_paper(rng, pw, ph, dpi, info):
    fam = str(mc.choice(rng, list(PAPERS), p=PAPER_P))
    base = np.array(PAPERS[fam], np.float32) + rng.uniform(-8, 8)
    base = base + rng.uniform(-4, 4, 3).astype(np.float32)
    mm = dpi / 25.4
    paper = np.empty((ph, pw, 3), np.float32)
    paper[:] = base
    # mottling: a broad blotchy field, stronger in the blue (yellowing)
    mot = float(rng.uniform(2, 12))
    f = smooth_field(rng, ph, pw, rng.uniform(15, 60) * mm)
    paper += (mot * f)[..., None] * np.array([0.8, 0.9, 1.2], np.float32)
    # fine grain and fibres
    grain = float(rng.uniform(0.5, 3.0))
    g = cv2.GaussianBlur(rng.standard_normal((ph, pw)).astype(np.float32), (0, 0), max(0.6, 0.12 * mm))
    paper += (grain * 3 * g)[..., None]
    # browned edges
    edge = float(rng.uniform(0, 40)) if rng.random() < 0.6 else 0.0
    if edge > 0:
        reach = rng.uniform(3, 15) * mm
        yy = np.arange(ph, dtype=np.float32)[:, None]
        xx = np.arange(pw, dtype=np.float32)[None, :]
        d = np.minimum(np.minimum(xx, pw - 1 - xx), np.minimum(yy, ph - 1 - yy))
        e = np.exp(-d / reach) * (1 + 0.5 * smooth_field(rng, ph, pw, 20 * mm, 1))
        paper -= (edge * e)[..., None] * np.array([0.6, 0.8, 1.2], np.float32)
    info.update({"paper_family": fam, "paper_rgb": [round(float(v), 1) for v in base],
                 "mottle": round(mot, 2), "grain": round(grain, 2), "edge_browning": round(edge, 1)})
    return paper


def ink_cover(rng, pw, ph, dpi, colour, info, style=None):
    """Coverage (0 clean ... 1 full ink) of a devkit text page, and its heading colours."""
    page, tinfo, _ = mc.render_text_page(rng, pw, ph, dpi, (255, 255, 255), colour, style=style)
    a = np.asarray(page).astype(np.float32)
    info["text_layout"] = tinfo
    return a


def book_page(rng, dpi, glass_mm, info):
    """The page's pixels (float RGB, upright) and its size in mm."""
    mm = dpi / 25.4
    gw, gh = glass_mm
    r = rng.random()
    if r < 0.25:  # covering the glass, its edges beyond it
        pmm = (gw + rng.uniform(0, 20), gh + rng.uniform(0, 20))
    else:
        cands = [s for s in PAGE_SIZES if s[0] <= gw - 4 and s[1] <= gh - 4]
        pmm = cands[int(rng.integers(0, len(cands)))]
    pw, ph = int(round(pmm[0] * mm)), int(round(pmm[1] * mm))
    paper = aged_paper(rng, pw, ph, dpi, info)
    colour = rng.random() < 0.2
    style = str(mc.choice(rng, ["article", "article", "report", "letter", "columns"],
                          p=[0.45, 0.15, 0.15, 0.1, 0.15]))
    text = ink_cover(rng, pw, ph, dpi, colour, info, style)
    # faded ink: never the devkit's near-black on old paper
    fade = float(rng.uniform(0.55, 1.0))
    ink_rgb = np.array([rng.uniform(10, 60)] * 3, np.float32) + np.array([12, 6, 0], np.float32) * rng.random()
    cov = (255.0 - text) / 255.0 * fade
    # bleed-through: the verso's text mirrored, blurred and faint
    bleed = float(rng.uniform(0.04, 0.22)) if rng.random() < 0.55 else 0.0
    if bleed > 0:
        sub = {}
        verso = ink_cover(rng, pw, ph, dpi, False, sub)
        vc = (255.0 - verso[:, ::-1]) / 255.0
        vc = cv2.GaussianBlur(vc, (0, 0), rng.uniform(0.5, 1.5) * mm / 4)
        paper *= (1 - bleed * vc)
    out = paper * (1 - cov) + ink_rgb * cov
    # foxing: brown spots with soft rims
    nfox = int(rng.integers(0, 60)) if rng.random() < 0.6 else 0
    yy = np.arange(ph, dtype=np.float32)[:, None]
    xx = np.arange(pw, dtype=np.float32)[None, :]
    for _ in range(nfox):
        x, y = rng.uniform(0, pw), rng.uniform(0, ph)
        rad = rng.uniform(0.3, 3.5) * mm
        depth = rng.uniform(8, 50)
        x0, x1 = int(max(0, x - 3 * rad)), int(min(pw, x + 3 * rad + 1))
        y0, y1 = int(max(0, y - 3 * rad)), int(min(ph, y + 3 * rad + 1))
        if x0 >= x1 or y0 >= y1:
            continue
        d2 = ((xx[:, x0:x1] - x) ** 2 + (yy[y0:y1] - y) ** 2) / (rad * rad)
        k = np.exp(-d2 * 1.5)
        out[y0:y1, x0:x1] -= (depth * k)[..., None] * np.array([0.5, 0.9, 1.4], np.float32)
    # gutter: the curvature shadow of a bound page, darker toward one side
    gutter = None
    if rng.random() < 0.7:
        side = "left" if rng.random() < 0.5 else "right"
        reach = rng.uniform(8, 40) * mm
        depth = rng.uniform(0.15, 0.7)
        d = xx if side == "left" else (pw - 1 - xx)
        shade = 1 - depth * np.exp(-d / reach)
        out *= shade[..., None]
        gutter = {"side": side, "reach_mm": round(reach / mm, 1), "depth": round(depth, 3)}
    info.update({"ink_fade": round(fade, 3), "bleed_through": round(bleed, 3), "foxing_spots": nfox,
                 "gutter": gutter})
    np.clip(out, 0, 255, out=out)
    return out, pmm, colour


def generate(idx):
    rng = np.random.default_rng(np.random.SeedSequence([SEED, 7211, idx]))
    glass = str(mc.choice(rng, ["A4", "Letter", "A5"], p=[0.6, 0.3, 0.1]))
    gw, gh = mc.GLASS_MM[glass]
    dpi = int(mc.choice(rng, [100, 150, 200, 240, 300], p=[0.15, 0.3, 0.25, 0.1, 0.2]))
    W, H = int(round(mc.mm2px(gw, dpi))), int(round(mc.mm2px(gh, dpi)))
    canvas, ginfo = mc.make_glass(rng, W, H)
    bands = mc.choose_bands(rng, dpi, p=0.3)
    name = "aged_%03d" % idx
    info = {}
    page, pmm, colour = book_page(rng, dpi, (gw, gh), info)
    angle = mc.skew_angle(rng, 8.0, 0.15)
    truth = {"class": "text", "dpi": dpi, "glass": glass, "page_size_mm": [round(gw, 1), round(gh, 1)],
             "width_px": W, "height_px": H, "photos": [], "skew_deg": angle, "color": bool(colour)}
    if pmm[0] > gw and pmm[1] > gh:  # the page covers the glass: centred, no edge shows
        ph_, pw_ = page.shape[:2]
        cx, cy = W / 2 + rng.uniform(-3, 3) * dpi / 25.4, H / 2 + rng.uniform(-3, 3) * dpi / 25.4
        mc.paste(canvas, page, round(cx, 2), round(cy, 2), angle)
        truth["paper"] = {"cx": round(cx, 2), "cy": round(cy, 2), "w": pw_, "h": ph_, "angle_deg": angle,
                          "size_mm": [round(pmm[0], 1), round(pmm[1], 1)], "covers_glass": True}
    else:
        mc.place_page(rng, canvas, page, dpi, (gw, gh), pmm, angle, truth)
    del page
    mc.apply_bands(canvas, bands)
    mc.add_dust(rng, canvas, int(rng.integers(0, 12)), int(rng.random() < 0.1), dpi)
    sinfo = {}
    img = mc.sensor(rng, canvas, sinfo)
    del canvas
    # reduced copies: a web or e-mail copy of the scan, its resolution scaled with it
    reduced = None
    if rng.random() < 0.2:
        f = float(rng.uniform(0.45, 0.8))
        img = cv2.resize(img, (int(W * f), int(H * f)), interpolation=cv2.INTER_AREA)
        reduced = round(f, 3)
        dpi_out = int(round(dpi * f))
        truth.update({"width_px": img.shape[1], "height_px": img.shape[0], "dpi": dpi_out})
        s = lambda v: round(v * f, 2)  # noqa: E731
        p = truth["paper"]
        for k in ("cx", "cy", "w", "h"):
            p[k] = s(p[k])
        if "polygon" in p:
            p["polygon"] = [[s(x), s(y)] for x, y in p["polygon"]]
    else:
        dpi_out = dpi
    fmt = "jpg" if rng.random() < 0.55 else "png"
    q = int(rng.integers(45, 96))
    fname = name + "." + fmt
    path = os.path.join(OUT, "images", fname)
    pil = Image.fromarray(np.ascontiguousarray(img), "RGB")
    if fmt == "png":
        pil.save(path, format="PNG", dpi=(dpi_out, dpi_out), compress_level=6)
    else:
        pil.save(path, format="JPEG", quality=q, dpi=(dpi_out, dpi_out), subsampling=2)
    out = {"file": "images/" + fname}
    out.update(truth)
    out.update({"aged": info, "reduced": reduced, "format": fmt, "jpeg_quality": q if fmt == "jpg" else None,
                "border_bands": [{"edge": b["edge"], "width_px": b["width_px"], "dark_level": b["dark"]}
                                 for b in bands]})
    out.update(ginfo)
    out.update(sinfo)
    with open(os.path.join(OUT, "truth", name + ".json"), "w") as f:
        json.dump(out, f, indent=1)
    return fname


def init(seed, out):
    global SEED, OUT
    SEED, OUT = seed, out
    mc.SEED = seed


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("-n", type=int, default=40, help="pages")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--only", default="", help="comma-separated indices")
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    for d in ("images", "truth"):
        os.makedirs(os.path.join(out, d), exist_ok=True)
    idx = [int(x) for x in a.only.split(",")] if a.only else list(range(1, a.n + 1))
    with Pool(a.jobs, initializer=init, initargs=(a.seed, out)) as pool:
        files = pool.map(generate, idx, chunksize=1)
    if not a.only:
        with open(os.path.join(out, "manifest.json"), "w") as f:
            json.dump({"generator_version": GENERATOR_VERSION, "seed": a.seed, "images": files}, f, indent=1)
    print("%d pages into %s" % (len(files), out))


if __name__ == "__main__":
    main()
