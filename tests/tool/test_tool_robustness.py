#!/usr/bin/env python3
"""region-analyze end to end: hostile inputs, memory limits and file system mishaps."""
import math
import os
import resource
import signal
import struct
import subprocess
import zlib

import numpy as np
from PIL import Image

from tool_harness import (listed, MEMORY_PEAKS, NamedCases, TOOL, Workdir, encode_pil, json_lines, main, photo_glass,
                          run_tool, texture)


REPRO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "repro")


def deflate_bomb(side):
    """A gray PNG of side x side zeros, rows compressed as they are made:
    522 KB for 23170 x 23170 (2^29 - 22,011 pixels)."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    c = zlib.compressobj(9)
    row = b"\0" * (side + 1)
    data = b"".join(c.compress(row) for _ in range(side)) + c.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", data) + chunk(b"IEND", b""))


class RobustnessTest(NamedCases, Workdir):
    """Hostile and awkward inputs and outputs, one case each (the files in
    repro/ are reproducers of faults found by fuzzing): refused early and
    cheaply, reported with their cause, and never at the cost of a file
    that was there before."""

    BASELINE_KB = 120 * 1024  # libvips and its loaders, with room to spare

    def peak_kb(self, args):
        """Peak resident memory of one run, through wait4 on that child alone."""
        p = subprocess.Popen([TOOL, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = p.stdout.read()
        err = p.stderr.read()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        return p.returncode, out.decode(errors="replace"), err.decode(errors="replace"), usage.ru_maxrss

    def assertPeakBelow(self, kb, limit_kb):
        if MEMORY_PEAKS:
            self.assertLess(kb, limit_kb)

    def glass_file(self, name):
        glass, _ = photo_glass((620, 480), [(texture(300, 200, 41), (300, 240), 2.0)])
        return self.write(name, encode_pil(glass, "JPEG", quality=92, dpi=(150, 150)))

    # ----------------------------------------------------------- cases
    def tiny_files_declaring_huge_images(self):
        for name in ("png_trunc_65535x8192_rgba16.png", "tif_65535x8192_nodata.tif", "fuzz_decode_oom_tiff.bin",
                     "tif_deflate_bomb_hdr.tif", "pnm_65535x8192_p4_nodata.pbm", "jpeg_65500x8196_noscan.jpg",
                     "tif_12x11273_8709_channels.tif"):
            with self.subTest(file=name):
                status, out, err, kb = self.peak_kb(["--json", "-q", os.path.join(REPRO, name)])
                self.assertEqual(status, 1, out)
                self.assertRegex(json_lines(out)[0]["error"], "truncated|corrupt")
                self.assertPeakBelow(kb, self.BASELINE_KB)

    def deflate_bomb_within_limits(self):
        bomb = self.write("bomb.png", deflate_bomb(23170))
        cases = [(["--max-pixels", "100000000"], "above --max-pixels 100000000"),
                 (["--max-memory", "2000"], "more than the memory budget of 2000 MB")]
        for args, reason in cases:
            with self.subTest(args=args):
                status, out, err, kb = self.peak_kb(["--json", "-q", *args, bomb])
                self.assertEqual(status, 1)
                self.assertIn(reason, json_lines(out)[0]["error"])
                self.assertPeakBelow(kb, self.BASELINE_KB)

    def jobs_share_the_memory_budget(self):
        glass, _ = photo_glass((2000, 1600), [(texture(700, 500, 42), (800, 700), 2.0)])
        files = [self.write("share%d.png" % i, encode_pil(glass, "PNG", dpi=(300, 300))) for i in range(4)]
        budget_mb = 100  # one page (about 70 MB) at a time, not two
        status, out, err, kb = self.peak_kb(["--json", "-q", "-v", "-j", "4", "--max-memory", budget_mb, *files])
        self.assertEqual(status, 0, err)
        self.assertEqual([r["class"] for r in json_lines(out)], ["photo"] * 4)
        self.assertIn("waiting", err)
        self.assertPeakBelow(kb, budget_mb * 1024 + self.BASELINE_KB)

    def damaged_jpeg_warned(self):
        status, out, err = run_tool("--json", "-q", os.path.join(REPRO, "jpeg_rst_missing.jpg"))
        self.assertEqual(status, 0, err)
        decoder = [w for w in json_lines(out)[0]["warnings"] if w["code"] == "decoder"]
        self.assertEqual(len(decoder), 1)
        self.assertIn("Corrupt JPEG data", decoder[0]["message"])

    def fifo_refused(self):
        fifo = self.path("pipe.png")
        os.mkfifo(fifo)
        status, out, err = run_tool("--json", "-q", fifo)  # would wait for a writer for ever
        self.assertEqual(status, 1)
        self.assertIn("not a regular file (a FIFO)", json_lines(out)[0]["error"])

    def outputs_never_replace_inputs_or_links(self):
        scan = self.glass_file("victim.jpg")
        before = open(scan, "rb").read()
        status, out, err = run_tool("-q", "--overlay", scan, scan)
        self.assertEqual(status, 2)
        self.assertIn("one of the input files", err)
        # A crop named like another input.
        other = self.write("victim_photo1.jpg", before)
        status, out, err = run_tool("--json", "-q", "--crop", self.dir, scan, other)
        self.assertEqual(status, 1)
        self.assertIn("refusing to write", json_lines(out)[0]["error"])
        self.assertEqual(open(other, "rb").read(), before)
        # A symbolic link, be it to a file or to standard output.
        target = self.write("target.txt", b"keep\n")
        for link_to in (target, "/dev/stdout"):
            link = self.path("link.png")
            if os.path.lexists(link):
                os.remove(link)
            os.symlink(link_to, link)
            status, out, err = run_tool("-q", "--overlay", link, scan)
            self.assertEqual(status, 2, link_to)
            self.assertIn("symbolic link", err)
            self.assertTrue(os.path.islink(link))
        self.assertEqual(open(target, "rb").read(), b"keep\n")
        self.assertEqual(open(scan, "rb").read(), before)

    def long_names(self):
        scan = self.glass_file("long.jpg")
        name = self.path("o" * 246 + ".png")
        status, out, err = run_tool("-q", "--overlay", name, scan)
        self.assertEqual(status, 0, err)
        self.assertTrue(os.path.exists(name))

    def write_failure_keeps_its_cause(self):
        scan = self.glass_file("big-crop.jpg")

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (20000, 20000))
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        for fmt in ("png", "tiff"):
            d = self.path("fsize-" + fmt)
            p = subprocess.run([TOOL, "--json", "-q", "--crop", d, "--format", fmt, scan], capture_output=True,
                               text=True, preexec_fn=small_files, timeout=60)
            self.assertEqual(p.returncode, 1)
            self.assertIn("File too large", json_lines(p.stdout)[0]["error"])
            self.assertEqual(listed(d), [])

    def photo_document_overlay_tints_photos_only(self):
        src = os.path.join(REPRO, "mixed_photo_text.png")
        ov = self.path("mixed_overlay.png")
        status, out, err = run_tool("--json", "-q", "--overlay", ov, src)
        self.assertEqual(status, 0, err)
        r = json_lines(out)[0]
        # The page text beside the photo makes the photo document mixed.
        self.assertEqual((r["class"], r["type_name"]), ("mixed", "itPhoto"))
        xs = [p["cx"] + sx * p["w"] / 2 * math.cos(math.radians(p["angle_deg"]))
              - sy * p["h"] / 2 * math.sin(math.radians(p["angle_deg"]))
              for p in r["photos"] for sx in (-1, 1) for sy in (-1, 1)]
        right = int(max(xs)) + 12  # past the outline
        a = np.asarray(Image.open(ov).convert("RGB"))
        b = np.asarray(Image.open(src).convert("RGB"))
        self.assertTrue(np.array_equal(a[:, right:], b[:, right:]))

    CASES = ["tiny_files_declaring_huge_images", "deflate_bomb_within_limits", "jobs_share_the_memory_budget",
             "damaged_jpeg_warned", "fifo_refused", "outputs_never_replace_inputs_or_links", "long_names",
             "write_failure_keeps_its_cause", "photo_document_overlay_tints_photos_only"]


if __name__ == "__main__":
    main(globals())
