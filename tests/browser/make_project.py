#!/usr/bin/env python3
"""Makes a small review project: four A5 glasses at 150 dpi with landscape
prints (sky on top, meadow below) whose places are known, and prints those
places as JSON.

    /usr/bin/python3 tests/browser/make_project.py DIR > truth.json
"""
import json
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples"))
import make_samples as ms  # noqa: E402

# (file, [(width mm, height mm, centre x mm, centre y mm, angle deg clockwise)])
# The first is scanned at twice the resolution: more pixels than the page's
# first picture of a scan has.
SCANS = [
    ("album/glass_1.jpg", [(90, 60, 74, 62, 4.0)]),
    ("album/glass_2.png", [(80, 56, 70, 50, -6.0), (70, 50, 74, 150, 2.0)]),
    ("glass_3.png", [(100, 70, 74, 105, 0.0)]),
    # Half off the glass: the kind of scan a person should look at.
    ("glass_4.png", [(90, 60, 74, 75, 1.0), (80, 60, 70, 196, -3.0)]),
]


def main():
    out = sys.argv[1]
    rng = np.random.default_rng(23)
    truth = []
    for name, prints in SCANS:
        glass = ms.glass(rng)
        placed = []
        for w, h, cx, cy, angle in prints:
            ms.lay(glass, ms.landscape(rng, ms.px(w), ms.px(h)), (ms.px(cx), ms.px(cy)), angle)
            placed.append({"cx": ms.px(cx), "cy": ms.px(cy), "w": ms.px(w), "h": ms.px(h), "angle_deg": angle})
        path = os.path.join(out, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if name.endswith(".jpg"):
            glass = glass.resize((glass.width * 2, glass.height * 2))
            glass.save(path, dpi=(2 * ms.DPI, 2 * ms.DPI), quality=92)
            placed = [{k: v * 2 if k != "angle_deg" else v for k, v in p.items()} for p in placed]
        else:
            glass.save(path, dpi=(ms.DPI, ms.DPI))
        truth.append({"file": name, "prints": placed})
    json.dump(truth, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
