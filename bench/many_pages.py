#!/usr/bin/python3
"""Time of the tool per hundred pages of long multi-page files: a baseline
TIFF and a PDF of small scans (each page one 8 x 8 gray image), at several
page counts, so that growth faster than the pages shows as a rising figure.
usage:  many_pages.py TOOL [--pages 1000,4000,10000] [--bound 1.0] [-j N]
Prints seconds and seconds per hundred pages per file; exits 1 when any
exceeds --bound (seconds per hundred pages).
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "tool"))


def tiff_bytes(n, w=8, h=8):
    """n baseline pages of 8-bit gray, uncompressed, one strip each, 200 dpi."""
    data = bytes((x * 37 + y * 11) & 255 for y in range(h) for x in range(w))
    buf = bytearray(b"II*\x00" + struct.pack("<I", 8))
    for i in range(n):
        ifd_at = len(buf)
        tags = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
                (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, h), (279, 4, 1, len(data)), (296, 3, 1, 2)]
        strip_at = ifd_at + 2 + len(tags) * 12 + 4
        tags[5] = (273, 4, 1, strip_at)
        buf += struct.pack("<H", len(tags))
        for tag, typ, cnt, val in tags:
            buf += struct.pack("<HHI", tag, typ, cnt) + (struct.pack("<HH", val, 0) if typ == 3 else struct.pack("<I", val))
        buf += struct.pack("<I", strip_at + len(data) if i + 1 < n else 0) + data
    return bytes(buf)


def pdf_file(n):
    import numpy as np
    from tool_harness import pdf_bytes
    img = (np.arange(64).reshape(8, 8) * 4).astype(np.uint8)
    page = {"box": [0, 0, 2.88, 2.88], "images": {"Im": img}, "content": "q 2.88 0 0 2.88 0 0 cm /Im Do Q"}
    return pdf_bytes([page] * n)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--pages", default="1000,4000,10000")
    ap.add_argument("--bound", type=float, default=1.0, help="most seconds per hundred pages")
    ap.add_argument("-j", type=int, default=1)
    a = ap.parse_args()
    worst = 0.0
    with tempfile.TemporaryDirectory() as d:
        for n in map(int, a.pages.split(",")):
            for kind, make in (("tiff", tiff_bytes), ("pdf", pdf_file)):
                path = os.path.join(d, "p%d.%s" % (n, kind))
                with open(path, "wb") as f:
                    f.write(make(n))
                t = time.monotonic()
                r = subprocess.run([a.tool, "--json", "-q", "-j", str(a.j), path],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                s = time.monotonic() - t
                records = r.stdout.count(b"\n")
                per100 = 100 * s / n
                worst = max(worst, per100)
                print("%-5s %6d pages  %7.2f s  %5.3f s per 100 pages  %d records  exit %d"
                      % (kind, n, s, per100, records, r.returncode))
                os.remove(path)
    print("worst %.3f s per 100 pages (bound %.2f)" % (worst, a.bound))
    return 0 if worst <= a.bound else 1


if __name__ == "__main__":
    sys.exit(main())
