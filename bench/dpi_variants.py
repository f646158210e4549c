#!/usr/bin/python3
"""How the resolution estimate holds up: a devkit corpus rewritten with the
resolution stripped, stated wrong, or resampled, each scored against its own
truth beside the copy that states the right resolution.

usage:  dpi_variants.py BUILD_DIR CORPUS_DIR WORK_DIR [--variants a,b,...] [-j N]

Variants (NAME: pixels / what the file says), each against its baseline:
  orig        the corpus as made                      (the reference of none, rs*)
  none        the same bytes without pHYs / with JFIF density 0   -> orig
  wNNN        the same bytes stating NNN dpi (72, 600, 1200)      -> orig
  rNNNN       reduced to NNNN px across, stating the true dpi      -> orig (what reducing costs)
  rNNNN_none, rNNNN_wMMM   that copy stripped / stating MMM dpi     -> rNNNN
  rsNNN       resampled to NNN dpi, stating it                     -> orig
  rsNNN_none  that copy stripped                                   -> rsNNN
Truth coordinates are scaled with the pixels.  Prints photo F1, class
accuracy, text skew MAE, the resolution sources and the largest change
from the baseline.
"""
import argparse
import collections
import io
import json
import os
import re
import struct
import subprocess
import sys
import zlib

import numpy as np
from PIL import Image

DEVKIT = "/work/shared/devkit"
SCALED = {"cx", "cy", "w", "h", "width_px", "height_px"}


def strip_png(data):
    out, pos = [data[:8]], 8
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind != b"pHYs":
            out.append(data[pos:pos + 12 + n])
        pos += 12 + n
    return b"".join(out)


def png_with_dpi(data, dpi):
    body = struct.pack(">IIB", round(dpi / 0.0254), round(dpi / 0.0254), 1)
    chunk = struct.pack(">I", 9) + b"pHYs" + body + struct.pack(">I", zlib.crc32(b"pHYs" + body) & 0xFFFFFFFF)
    data = strip_png(data)
    ihdr_end = 8 + 12 + struct.unpack(">I", data[8:12])[0]
    return data[:ihdr_end] + chunk + data[ihdr_end:]


def jpeg_with_dpi(data, dpi):
    """The JFIF density rewritten in place (0: aspect only); no EXIF is written by the devkit."""
    at = data.find(b"JFIF\x00")
    if at < 0:
        raise ValueError("no JFIF segment")
    units, d = (0, 1) if dpi == 0 else (1, dpi)
    return data[:at + 7] + struct.pack(">BHH", units, d, d) + data[at + 12:]


def restate(data, name, dpi):
    return png_with_dpi(data, dpi) if name.endswith(".png") and dpi else strip_png(data) if name.endswith(".png") \
        else jpeg_with_dpi(data, dpi)


def scale_truth(t, s):
    if isinstance(t, dict):
        return {k: (v * s if k in SCALED and isinstance(v, (int, float)) else
                    [[x * s, y * s] for x, y in v] if k == "polygon" else scale_truth(v, s)) for k, v in t.items()}
    if isinstance(t, list):
        return [scale_truth(v, s) for v in t]
    return t


def resampled(path, size, dpi):
    img = Image.open(path).convert("RGB")
    img = img.resize(size, Image.LANCZOS if size[0] > img.width else Image.BOX)
    buf = io.BytesIO()
    if path.endswith(".png"):
        img.save(buf, format="PNG", dpi=(dpi, dpi), compress_level=3)
    else:
        img.save(buf, format="JPEG", quality=90, dpi=(round(dpi), round(dpi)))
    return buf.getvalue()


def make_variant(corpus, out, variant):
    """Writes out/images and out/truth; the baseline variant's name."""
    os.makedirs(os.path.join(out, "images"), exist_ok=True)
    os.makedirs(os.path.join(out, "truth"), exist_ok=True)
    m = re.fullmatch(r"(?:(r)(\d+)|(rs)(\d+))?_?(none|w(\d+))?", variant)
    if variant == "orig" or not m:
        raise ValueError(variant)
    reduce_px = int(m.group(2)) if m.group(1) else None
    to_dpi = int(m.group(4)) if m.group(3) else None
    state = None if m.group(5) is None else 0 if m.group(5) == "none" else int(m.group(6))
    base = "orig" if (reduce_px or to_dpi) is None or state is None else variant.split("_")[0]
    for tname in sorted(os.listdir(os.path.join(corpus, "truth"))):
        truth = json.load(open(os.path.join(corpus, "truth", tname)))
        src = os.path.join(corpus, truth["file"])
        name = os.path.basename(src)
        if reduce_px or to_dpi:
            s = reduce_px / truth["width_px"] if reduce_px else to_dpi / truth["dpi"]
            size = (max(1, round(truth["width_px"] * s)), max(1, round(truth["height_px"] * s)))
            s = size[0] / truth["width_px"]
            true_dpi = truth["dpi"] * s
            data = resampled(src, size, true_dpi)
            truth = scale_truth(truth, s)
            truth["dpi"] = true_dpi
        else:
            data = open(src, "rb").read()
        if state is not None:
            data = restate(data, name, state)
        open(os.path.join(out, "images", name), "wb").write(data)
        json.dump(truth, open(os.path.join(out, "truth", tname), "w"))
    return base


def figures(build, images, truth, jobs):
    res = subprocess.run([os.path.join(build, "tools", "region-analyze"), "-r", images, "--json", "-q", "-j", str(jobs)],
                         capture_output=True, text=True)
    rows = [json.loads(l) for l in res.stdout.splitlines() if l.strip()]
    jl = images.rstrip("/") + ".jsonl"
    open(jl, "w").write("".join(json.dumps(r) + "\n" for r in rows))
    text = subprocess.run([sys.executable, os.path.join(DEVKIT, "score.py"), jl, "--truth", truth],
                          capture_output=True, text=True).stdout
    f1 = float(re.search(r"F1 ([\d.]+)", text).group(1))
    cls = float(re.search(r"DOCUMENT CLASS: answered \d+, accuracy ([\d.]+)", text).group(1))
    skew = float(re.search(r"^\s+text\s+\d+\s+\d+\s+([\d.]+)", text, re.M).group(1))
    sources = collections.Counter(r.get("dpi_source") for r in rows)
    # How far the resolution used lies from the truth's (the pixels' own).
    truths = {os.path.basename(json.load(open(os.path.join(truth, t)))["file"]): json.load(open(os.path.join(truth, t)))["dpi"]
              for t in os.listdir(truth)}
    off = [abs(r["dpi"] / truths[os.path.basename(r["file"])] - 1) for r in rows if "dpi" in r]
    return {"f1": f1, "class": cls, "skew": skew, "sources": dict(sources),
            "dpi_within_5pct": sum(o <= 0.05 for o in off) / max(1, len(off))}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("corpus")
    ap.add_argument("work")
    ap.add_argument("--variants", default="none,w72,w600,w1200,r1000,r1000_none,r1000_w72,r1000_w600,r1000_w1200,"
                                          "rs72,rs72_none,rs400,rs400_none")
    ap.add_argument("-j", type=int, default=4)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    results = {"orig": figures(a.build, os.path.join(a.corpus, "images"), os.path.join(a.corpus, "truth"), a.j)}
    bases = {}
    for v in a.variants.split(","):
        out = os.path.join(a.work, v)
        bases[v] = make_variant(a.corpus, out, v)
        results[v] = figures(a.build, os.path.join(out, "images"), os.path.join(out, "truth"), a.j)
    print(f"{'variant':12} {'base':7} {'F1':>6} {'class':>6} {'skewMAE':>8} {'dF1':>6} {'dclass':>7} {'dskew':>6} "
          f"{'dpi<=5%':>7}  sources")
    for v, r in results.items():
        b = results[bases.get(v, "orig")]
        print(f"{v:12} {bases.get(v, '-'):7} {r['f1']:6.3f} {r['class']:6.3f} {r['skew']:8.3f} "
              f"{r['f1'] - b['f1']:+6.3f} {r['class'] - b['class']:+7.3f} {r['skew'] - b['skew']:+6.3f} "
              f"{r['dpi_within_5pct']:7.3f}  {r['sources']}")
    json.dump(results, open(os.path.join(a.work, "figures.json"), "w"), indent=1)


if __name__ == "__main__":
    main()
