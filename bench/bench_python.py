#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the Python module costs over the library, and how it scales with
threads now that the library runs without the GIL.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_python.py [--image SCAN] [--repeat 7]
        [--tool build/tools/region-analyze]

Overhead: ra.analyze()'s wall time against the time the same call spends
in the library (result.seconds, taken inside the binding around the library
calls, the analyzer's release of its planes included), median of --repeat runs, exact analysis alone and with the
refinement, for pixels read in place and for a layout that is copied.
With --tool, also against the tool's own time for the analysis (time_s).
Scaling: 8 analyses of the image on 1, 2 and 4 threads.

Without --image the scene is an A4 glass at 300 dpi with three prints,
drawn as examples/make_samples.py draws its samples.
"""
import argparse
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import numpy as np

import region_analyzer as ra

SOURCE = Path(__file__).resolve().parents[1]
A4_MM = (210, 297)
SCENE_DPI = 300
SCALING_TASKS = 8
THREADS = (1, 2, 4)


def a4_scene():
    spec = importlib.util.spec_from_file_location("make_samples", SOURCE / "examples" / "make_samples.py")
    samples = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(samples)
    samples.DPI, samples.GLASS_MM = SCENE_DPI, A4_MM
    return np.asarray(samples.photo_sample(np.random.default_rng(1)).convert("RGB")), SCENE_DPI


def timed(call, repeat):
    walls, inside, result = [], [], None
    for _ in range(repeat):
        result = None  # the previous answer's planes are freed outside the timing
        start = time.perf_counter()
        result = call()
        walls.append(time.perf_counter() - start)
        inside.append(result.seconds)
    return statistics.median(walls), statistics.median(inside), result


def overhead_row(name, call, repeat):
    wall, inside, result = timed(call, repeat)
    print(f"  {name:<34} wall {wall * 1000:8.1f} ms   library {inside * 1000:8.1f} ms   "
          f"overhead {(wall - inside) * 1000:6.2f} ms = {100 * (wall - inside) / inside:5.2f} %"
          f"{'   (copied)' if result.copied else ''}")
    return wall


def tool_seconds(tool, image, dpi, repeat):
    from PIL import Image
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "scene.png")
        Image.fromarray(image).save(path, dpi=(dpi, dpi))
        times = []
        for _ in range(repeat):
            out = subprocess.run([tool, "--json", "-q", path], capture_output=True, text=True, check=True).stdout
            times.append(json.loads(out)["time_s"])
    return statistics.median(times)


def scaling(image, dpi):
    print(f"threads: {SCALING_TASKS} analyses (refined) of the image")
    base = None
    for n in THREADS:
        with ThreadPoolExecutor(n) as pool:
            list(pool.map(lambda _: ra.analyze(image, dpi=dpi), range(n)))  # warm the threads
            start = time.perf_counter()
            list(pool.map(lambda _: ra.analyze(image, dpi=dpi), range(SCALING_TASKS)))
            wall = time.perf_counter() - start
        base = base or wall
        print(f"  {n} thread{'s' if n > 1 else ' '}  {wall:6.2f} s   {SCALING_TASKS / wall:5.2f} images/s   "
              f"speed-up {base / wall:4.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--image", help="a scan to use instead of the generated A4 glass")
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--tool", help="region-analyze, to compare with its own analysis time")
    ap.add_argument("--no-scaling", action="store_true")
    args = ap.parse_args()

    if args.image:
        scan = ra.read(args.image)
        image, dpi = scan.image, scan.dpi or ra.FALLBACK_DPI
    else:
        image, dpi = a4_scene()
    h, w = image.shape[:2]
    print(f"image {w} x {h} at {dpi} dpi ({w * h / 1e6:.1f} Mpx); {os.cpu_count()} processors")
    bgra = np.ascontiguousarray(np.concatenate([image[:, :, ::-1], np.full((h, w, 1), 255, np.uint8)], axis=2))

    ra.analyze(image, dpi=dpi)  # warm-up: page faults, libvips start
    print(f"overhead (median of {args.repeat})")
    exact_wall = overhead_row("exact analysis, RGB in place", lambda: ra.analyze(image, dpi=dpi, refine=False),
                              args.repeat)
    overhead_row("refined, RGB in place", lambda: ra.analyze(image, dpi=dpi), args.repeat)
    overhead_row("refined, label plane kept", lambda: ra.analyze(image, dpi=dpi, labels=True), args.repeat)
    overhead_row("refined, BGRA", lambda: ra.analyze(bgra, dpi=dpi, layout="BGRA"), args.repeat)
    if args.tool:
        t = tool_seconds(args.tool, image, dpi, args.repeat)
        print(f"  tool's analysis time (time_s)     {t * 1000:8.1f} ms   exact analysis from Python "
              f"{exact_wall * 1000:.1f} ms = {100 * (exact_wall - t) / t:+.2f} %")
    if not args.no_scaling:
        scaling(image, dpi)
    return 0


if __name__ == "__main__":
    sys.exit(main())
