#!/usr/bin/python3
"""region-analyze end to end: the resolution used when the file states
none or one its content contradicts, and what the JSON and the crops say.

usage: test_tool_resolution.py --tool PATH [unittest args]
"""
import argparse
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np
from PIL import Image

TOOL = None


def a4_glass_png(dpi):
    """A whole A4 glass at 100 dpi holding one photo; dpi None: no pHYs."""
    w, h = 827, 1169
    rng = np.random.default_rng(5)
    arr = np.full((h, w, 3), 236, np.uint8)
    arr += rng.integers(0, 4, arr.shape, dtype=np.uint8)
    y, x = np.mgrid[0:400, 0:600]
    arr[300:700, 100:700] = np.stack([(x * 255 // 600), (y * 255 // 400), 255 - (x * 255 // 600)], -1).astype(np.uint8)
    buf = io.BytesIO()
    Image.fromarray(arr).save(buf, format="PNG", **({"dpi": (dpi, dpi)} if dpi else {}))
    return buf.getvalue()


class ResolutionTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def run_tool(self, stated, *args):
        path = os.path.join(self.dir.name, "glass.png")
        with open(path, "wb") as f:
            f.write(a4_glass_png(stated))
        res = subprocess.run([TOOL, path, "--json", "-q", *args], capture_output=True, text=True)
        self.assertEqual(res.returncode, 0, res.stderr)
        return json.loads(res.stdout.splitlines()[0])

    def test_resolution_used_and_reported(self):
        # (stated in the file, options) -> dpi, dpi_source, dpi_stated, warning
        cases = [
            (None, (), 100, "estimated", None, "resolution-estimated"),
            (1200, (), 100, "estimated", 1200, "resolution-estimated"),  # 17.5 mm across
            (1, (), 100, "estimated", 1, "resolution-estimated"),  # 21 m across: it took minutes
            (100, (), 100, "file", 100, None),
            (1200, ("--dpi", "250"), 250, "option", 250, None),
        ]
        for stated, args, dpi, source, said, warning in cases:
            with self.subTest(stated=stated, args=args):
                r = self.run_tool(stated, *args)
                self.assertEqual((r["dpi"], r["dpi_source"], r["dpi_stated"]), (dpi, source, said))
                codes = [w["code"] for w in r["warnings"]]
                self.assertNotIn("default-dpi", codes)
                self.assertEqual(warning in codes, warning is not None, codes)

    def test_crops_carry_the_estimate(self):
        crops = os.path.join(self.dir.name, "crops")
        r = self.run_tool(None, "--crop", crops)
        self.assertEqual(r["class"], "photo")
        written = [p for p in r["written"] if p.endswith(".png")]
        self.assertTrue(written)
        for p in written:
            with Image.open(p) as crop:
                self.assertAlmostEqual(crop.info["dpi"][0], 100, delta=0.5)


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    known, rest = ap.parse_known_args()
    TOOL = known.tool
    unittest.main(argv=[sys.argv[0]] + rest)
