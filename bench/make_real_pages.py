#!/usr/bin/python3
"""Pages like people's, for the page skew: receipts, forms, magazine pages and
book pages, each with its file's resolution right, missing or wrong.

Built on the devkit's make_corpus.py (glass, text, pictures, sensor) and
make_aged_pages.py (book pages). Kinds:

  receipt   thermal paper 58 or 80 mm wide and 100-300 mm long, a few short
            lines of faded monospace text, skewed 1-6 degrees (one in four
            3.4 degrees)
  form      a white page of labelled boxes, check boxes and a ruled table
  magazine  the devkit's mixed page (columns and pictures)
  book      an aged book page (gutter, foxing, bleed-through)

The resolution: "right" states the true one, "none" none (no pHYs, JFIF
density 0), "wrong" four times the true one (a page labelled 1200 dpi that
is 300) or 72. The truth is the devkit's, so score.py scores it; --score
breaks the skew error down by kind and resolution:

    python3 bench/make_real_pages.py --seed 1 --out /tmp/real1 -j 4
    build/tools/region-analyze --json -q -j 4 /tmp/real1/images/* > r.jsonl
    python3 bench/make_real_pages.py --score r.jsonl --out /tmp/real1
"""
import argparse
import collections
import json
import os
import sys
from multiprocessing import Pool

import numpy as np
from PIL import Image, ImageDraw

DEVKIT = os.environ.get("RA_DEVKIT", "/work/shared/devkit")
sys.path.insert(0, DEVKIT)
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_corpus as mc  # noqa: E402
import make_aged_pages as aged  # noqa: E402

GENERATOR_VERSION = "real-1.0"
KINDS = ["receipt", "form", "magazine", "book"]
DPI_MODES = ["right", "none", "wrong"]
SEED = None
OUT = None

ITEMS = ["MILK 1L", "BREAD", "COFFEE 250G", "APPLES", "RICE 1KG", "BATTERIES AA", "TOOTHPASTE", "TEA",
         "EGGS 10", "BUTTER", "CHEESE", "PASTA", "SOAP", "TOMATOES", "PAPER TOWEL", "JUICE", "SUGAR"]


def skew(rng, maxdeg):
    a = float(rng.uniform(1.0, maxdeg)) * (1 if rng.random() < 0.5 else -1)
    return round(a, 2)


def receipt(rng, dpi):
    """Thermal paper: the page (float RGB) and its size in mm."""
    mm = dpi / 25.4
    wmm = float(mc.choice(rng, [58.0, 80.0]))
    lines = int(rng.integers(8, 30))
    size = rng.uniform(2.4, 3.2) * mm  # glyph height of a receipt printer
    lead = size * rng.uniform(1.3, 1.8)
    hmm = max(100.0, min(300.0, (lines + 8) * lead / mm + 30))
    pw, ph = int(round(wmm * mm)), int(round(hmm * mm))
    paper = tuple(int(v) for v in np.array([247, 246, 241]) + rng.uniform(-6, 2))
    page = Image.new("RGB", (pw, ph), paper)
    d = ImageDraw.Draw(page)
    f = mc.font("LiberationMono", size * 1.35)
    ink = int(rng.uniform(60, 150))  # faded thermal print
    cols = int((pw - 6 * mm) / f.getlength("M"))
    y = 12 * mm
    text = [mc.heading_text(rng, 2).upper()[:cols].center(cols), "12/03/2026 14:%02d" % rng.integers(0, 60), ""]
    total = 0.0
    for _ in range(lines):
        price = float(rng.uniform(0.5, 30))
        total += price
        name = ITEMS[int(rng.integers(0, len(ITEMS)))][: max(4, cols - 8)]
        text.append(name + ("%.2f" % price).rjust(cols - len(name)))
    text += ["", "TOTAL" + ("%.2f" % total).rjust(cols - 5)]
    for t in text:
        d.text((3 * mm, y), t, font=f, fill=(ink, ink, ink))
        y += lead
    return np.asarray(page).astype(np.float32), (wmm, hmm), {"lines": len(text)}


def form(rng, dpi):
    """A form of labelled boxes, check boxes and a table on a white page."""
    mm = dpi / 25.4
    wmm, hmm = (210.0, 297.0) if rng.random() < 0.6 else (148.0, 210.0)
    pw, ph = int(round(wmm * mm)), int(round(hmm * mm))
    page = Image.new("RGB", (pw, ph), (252, 252, 250))
    d = ImageDraw.Draw(page)
    ink = (int(rng.uniform(0, 60)),) * 3
    lw = max(1, int(round(0.3 * mm)))
    small, big = mc.font("LiberationSans", 2.6 * mm), mc.font("LiberationSans-Bold", 5 * mm)
    m = 15 * mm
    d.text((m, m), mc.heading_text(rng, 3), font=big, fill=ink)
    y = m + 14 * mm
    boxes = 0
    while y < ph - 60 * mm:
        n = int(rng.integers(1, 4))
        w = (pw - 2 * m - (n - 1) * 4 * mm) / n
        for k in range(n):
            x = m + k * (w + 4 * mm)
            d.text((x, y), mc.heading_text(rng, 2), font=small, fill=ink)
            d.rectangle([x, y + 4 * mm, x + w, y + 12 * mm], outline=ink, width=lw)
            if rng.random() < 0.6:
                d.text((x + 2 * mm, y + 6 * mm), " ".join(mc.heading_text(rng, 3).split()[:3]), font=small,
                       fill=(20, 30, 120))
            boxes += 1
        y += 17 * mm
    # check boxes and a ruled table
    for r in range(int(rng.integers(2, 5))):
        x = m
        for k in range(3):
            d.rectangle([x, y, x + 3.5 * mm, y + 3.5 * mm], outline=ink, width=lw)
            d.text((x + 5 * mm, y), mc.heading_text(rng, 1), font=small, fill=ink)
            x += (pw - 2 * m) / 3
        y += 6 * mm
    rows = int(min(8, (ph - m - y) / (6 * mm))) if y < ph - m - 12 * mm else 0
    for r in range(rows + 1):
        d.line([(m, y + r * 6 * mm), (pw - m, y + r * 6 * mm)], fill=ink, width=lw)
    if rows:
        for c in range(5):
            x = m + c * (pw - 2 * m) / 4
            d.line([(x, y), (x, y + rows * 6 * mm)], fill=ink, width=lw)
    return np.asarray(page).astype(np.float32), (wmm, hmm), {"boxes": boxes}


def generate(idx):
    rng = np.random.default_rng(np.random.SeedSequence([SEED, 7301, idx]))
    kind = KINDS[idx % len(KINDS)]
    mode = DPI_MODES[(idx // len(KINDS)) % len(DPI_MODES)]
    glass = str(mc.choice(rng, ["A4", "Letter"], p=[0.7, 0.3]))
    gw, gh = mc.GLASS_MM[glass]
    dpi = int(mc.choice(rng, [150, 200, 300], p=[0.25, 0.25, 0.5]))
    W, H = int(round(mc.mm2px(gw, dpi))), int(round(mc.mm2px(gh, dpi)))
    canvas, _ = mc.make_glass(rng, W, H)
    name = "real_%03d" % idx
    truth = {"class": "text", "dpi": dpi, "glass": glass, "page_size_mm": [round(gw, 1), round(gh, 1)],
             "width_px": W, "height_px": H, "photos": [], "color": False}
    info = {}
    if kind == "magazine":
        truth["class"] = "mixed"
        mc.compose_mixed(rng, canvas, dpi, glass, (gw, gh), truth)
    else:
        if kind == "receipt":
            page, pmm, info = receipt(rng, dpi)
            angle = 3.4 if rng.random() < 0.25 else skew(rng, 6.0)
        elif kind == "form":
            page, pmm, info = form(rng, dpi)
            angle = skew(rng, 5.0)
        else:
            page, pmm, _ = aged.book_page(rng, dpi, (gw, gh), info)
            angle = skew(rng, 6.0)
            truth["color"] = bool(info.get("colour", False))
        if pmm[0] > gw and pmm[1] > gh:
            mc.paste(canvas, page, W / 2, H / 2, angle)
            truth["paper"] = {"cx": W / 2, "cy": H / 2, "w": page.shape[1], "h": page.shape[0],
                              "angle_deg": angle, "covers_glass": True}
        else:
            mc.place_page(rng, canvas, page, dpi, (gw, gh), pmm, angle, truth)
        truth["skew_deg"] = angle
    img = mc.sensor(rng, canvas, {})
    stated = {"right": dpi, "none": None, "wrong": int(mc.choice(rng, [4 * dpi, 72]))}[mode]
    fmt = "jpg" if rng.random() < 0.4 else "png"
    path = os.path.join(OUT, "images", name + "." + fmt)
    kw = {"dpi": (stated, stated)} if stated else {}
    pil = Image.fromarray(img)
    if fmt == "jpg":
        pil.save(path, quality=int(rng.integers(60, 95)), **kw)
    else:
        pil.save(path, **kw)
    truth.update({"file": "images/" + name + "." + fmt, "real": {"kind": kind, "dpi_mode": mode,
                                                                  "stated_dpi": stated, **info}})
    with open(os.path.join(OUT, "truth", name + ".json"), "w") as f:
        json.dump(truth, f, indent=1, default=float)
    return name + "." + fmt


def init(seed, out):
    global SEED, OUT
    SEED, OUT = seed, out
    mc.SEED = seed
    aged.SEED = seed


def score(results, out):
    rows = collections.defaultdict(list)
    for line in open(results):
        r = json.loads(line)
        base = os.path.splitext(os.path.basename(r["file"]))[0]
        t = json.load(open(os.path.join(out, "truth", base + ".json")))
        if t.get("skew_deg") is None:
            continue
        got = r.get("skew_deg")
        err = None if got is None else abs(float(got) - float(t["skew_deg"]))
        rows[(t["real"]["kind"], t["real"]["dpi_mode"])].append((err, base, t["skew_deg"], got, r.get("dpi")))
    print("kind      dpi     pages  none  MAE     max     >0.5deg")
    for (kind, mode), v in sorted(rows.items()):
        errs = [e for e, *_ in v if e is not None]
        bad = [x for x in v if x[0] is None or x[0] > 0.5]
        print("%-9s %-7s %5d %5d  %-7.3f %-7.3f %d" % (kind, mode, len(v), len(v) - len(errs),
                                                       np.mean(errs) if errs else float("nan"),
                                                       max(errs) if errs else float("nan"), len(bad)))
        for e, base, want, got, dpi in bad:
            print("    %s truth %+.2f got %s (dpi %s)" % (base, want, got, dpi))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seed", type=int)
    ap.add_argument("--out", required=True)
    ap.add_argument("-n", type=int, default=48, help="pages")
    ap.add_argument("-j", "--jobs", type=int, default=4)
    ap.add_argument("--score", default="", help="results (JSON Lines) to score against --out's truth")
    a = ap.parse_args()
    if a.score:
        return score(a.score, a.out)
    if a.seed is None:
        ap.error("--seed is required to generate")
    out = os.path.abspath(a.out)
    os.makedirs(os.path.join(out, "images"), exist_ok=True)
    os.makedirs(os.path.join(out, "truth"), exist_ok=True)
    with Pool(a.jobs, initializer=init, initargs=(a.seed, out)) as pool:
        files = pool.map(generate, range(1, a.n + 1))
    with open(os.path.join(out, "manifest.json"), "w") as f:
        json.dump({"generator_version": GENERATOR_VERSION, "seed": a.seed, "images": files}, f, indent=1)


if __name__ == "__main__":
    main()
