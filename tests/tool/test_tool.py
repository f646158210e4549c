#!/usr/bin/env python3
"""End-to-end tests of region-analyze.

Every input is made here (PIL and numpy, plus a few formats written by hand
so that the exact bytes are known), the tool is run as a user runs it, and
its output and files are read back.

usage: test_tool.py --tool PATH --probe PATH [unittest arguments, e.g. DecodeTest]
"""
import argparse
import io
import json
import math
import os
import pty
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings
import zlib

import numpy as np
from PIL import ExifTags, Image, ImageCms, ImageDraw, ImageFont, ImageOps

TOOL = None
PROBE = None
MEMORY_PEAKS = True  # off for sanitizer builds
FONT_PATHS = ["/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
              "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"]


# ------------------------------------------------------------------ running

def run_tool(*args, cwd=None):
    p = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=120)
    return p.returncode, p.stdout, p.stderr


def json_lines(stdout):
    return [json.loads(line) for line in stdout.splitlines() if line.strip()]


def analyse_json(*args):
    status, out, err = run_tool("--json", "-q", *args)
    return status, json_lines(out), err


# ------------------------------------------------------------------ images

def texture(w, h, seed, colour=True):
    """A smooth, photo-like colour field with grain; never close to white."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(float)
    a, b, c = rng.uniform(15, 60, 3)
    r = 120 + 90 * np.sin(x / a) * np.cos(y / b)
    g = 100 + 70 * np.sin((x + y) / c)
    bl = 90 + 60 * np.cos(x / b - y / a)
    img = np.stack([r, g, bl], -1) + rng.normal(0, 8, (h, w, 3))
    img = np.clip(img, 0, 235).astype(np.uint8)
    if not colour:
        gray = (img.astype(float) @ [0.3, 0.59, 0.11]).astype(np.uint8)
        img = np.repeat(gray[:, :, None], 3, axis=2)
    return img


GLASS = (250, 250, 250)


def photo_glass(size, photos, seed=0, background=None):
    """A glass of `size` (or the image `background`) with prints [(texture
    array, centre, angle_deg)], the angle clockwise as displayed. Returns the
    PIL image and the truth."""
    glass = background.copy() if background is not None else Image.new("RGB", size, GLASS)
    truth = []
    for arr, (cx, cy), angle in photos:
        h, w = arr.shape[:2]
        mask = Image.new("L", (w, h), 255)
        # PIL turns counter-clockwise for a positive angle.
        print_img = Image.fromarray(arr).rotate(-angle, expand=True, resample=Image.BICUBIC)
        print_mask = mask.rotate(-angle, expand=True, resample=Image.BICUBIC)
        glass.paste(print_img, (int(round(cx - print_img.width / 2)), int(round(cy - print_img.height / 2))), print_mask)
        truth.append({"cx": cx, "cy": cy, "w": w, "h": h, "angle_deg": angle})
    return glass, truth


def bordered_print_glass(size, picture, border, centre, angle, glass=238, paper=245):
    """A white-bordered print on an off-white glass with a little noise: the
    print's paper stands out from the glass by a faint step only. Returns
    the image and the truth of the whole print."""
    noise = np.random.default_rng(3).integers(-1, 2, (size[1], size[0], 1))
    background = Image.fromarray(np.repeat(np.clip(glass + noise, 0, 255).astype(np.uint8), 3, axis=2))
    h, w = picture.shape[:2]
    card = np.full((h + 2 * border, w + 2 * border, 3), paper, np.uint8)
    card[border:border + h, border:border + w] = picture
    return photo_glass(size, [(card, centre, angle)], background=background)


def text_page(size, skew_deg, dpi):
    """Lines of prose on white paper, turned clockwise by skew_deg."""
    font = None
    for path in FONT_PATHS:
        if os.path.exists(path):
            font = ImageFont.truetype(path, size=max(10, int(dpi * 11 / 72)))
            break
    if font is None:
        font = ImageFont.load_default()
    words = ("the quick brown fox jumps over a lazy dog while seven wise men quietly "
             "judge boxing matches and pack my box with five dozen liquor jugs").split()
    page = Image.new("L", (size[0] * 2, size[1] * 2), 255)
    draw = ImageDraw.Draw(page)
    line_h = int(font.size * 1.5)
    left = size[0] // 2 + size[0] // 10
    top = size[1] // 2 + size[1] // 12
    right = size[0] * 3 // 2 - size[0] // 10
    y, i = top, 0
    while y < size[1] * 3 // 2 - size[1] // 12:
        line, x = [], left
        while True:
            word = words[i % len(words)]
            wlen = draw.textlength(word + " ", font=font)
            if x + wlen > right:
                break
            line.append(word)
            x += wlen
            i += 1
        draw.text((left, y), " ".join(line), fill=0, font=font)
        y += line_h
    page = page.rotate(-skew_deg, resample=Image.BICUBIC, fillcolor=255)
    page = page.crop((size[0] // 2, size[1] // 2, size[0] * 3 // 2, size[1] * 3 // 2))
    return page.convert("RGB")


# ---------------------------------------------------- files written by hand

def png_bytes(arr, bit_depth, colour_type, ppm=None):
    """A PNG of a numpy array (uint8 or uint16 samples), no filtering."""
    h, w = arr.shape[:2]
    if bit_depth == 16:
        raw = arr.astype(">u2").tobytes()
    else:
        raw = arr.astype(np.uint8).tobytes()
    row = len(raw) // h
    data = b"".join(b"\0" + raw[i * row:(i + 1) * row] for i in range(h))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)

    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, bit_depth, colour_type, 0, 0, 0))
    if ppm:
        out += chunk(b"pHYs", struct.pack(">IIB", ppm, ppm, 1))
    return out + chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")


def pnm_bytes(magic, arr, maxval):
    h, w = arr.shape[:2]
    head = ("%s\n# made by the tests\n%d %d\n" % (magic, w, h)).encode()
    if magic in ("P1", "P4"):
        bits = (arr == 0).astype(np.uint8)  # 1 is ink
        if magic == "P1":
            return head + "\n".join(" ".join(map(str, r)) for r in bits).encode() + b"\n"
        return head + np.packbits(bits, axis=1).tobytes()
    head += b"%d\n" % maxval
    if magic in ("P2", "P3"):
        flat = arr.reshape(h, -1)
        return head + "\n".join(" ".join(map(str, r)) for r in flat).encode() + b"\n"
    dtype = ">u2" if maxval > 255 else np.uint8
    return head + arr.astype(dtype).tobytes()


def scaled(arr16, maxval):
    """The 8-bit value of a sample: rounded v * 255 / maxval."""
    return np.floor(arr16.astype(np.int64) * 255 / maxval + 0.5).astype(np.uint8)


def rgb(gray):
    return np.repeat(gray[:, :, None], 3, axis=2)


def encode_pil(img, fmt, **kw):
    buf = io.BytesIO()
    img.save(buf, fmt, **kw)
    return buf.getvalue()


def jpeg_dots_per_cm(data, density):
    """Rewrites the JFIF unit to dots per centimetre."""
    assert data[6:11] == b"JFIF\0"
    return data[:13] + bytes([2]) + struct.pack(">HH", density, density) + data[18:]


class Workdir(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="ra-tool-test-")
        cls.dir = cls._tmp.name

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        return p


class NamedCases:
    """Cases as the methods CASES names, run as subtests of one test, so that
    a class's fixtures are made once (RA_CASE=name runs one case)."""
    CASES = ()

    def test_cases(self):
        only = os.environ.get("RA_CASE")
        for name in self.CASES:
            if only and name != only:
                continue
            with self.subTest(case=name):
                getattr(self, name)()


# ------------------------------------------------------------------ tests

class DecodeTest(Workdir):
    """Every format and sample layout comes out as the expected 8-bit RGB,
    with the resolution the file records."""

    def probe(self, path):
        out = path + ".ppm"
        p = subprocess.run([PROBE, path, out], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        info = json.loads(p.stdout)
        with open(out, "rb") as f:
            data = f.read()
        head = b"P6\n%d %d\n255\n" % (info["width"], info["height"])
        self.assertTrue(data.startswith(head))
        pixels = np.frombuffer(data[len(head):], np.uint8).reshape(info["height"], info["width"], 3)
        return info, pixels

    def cases(self):
        rng = np.random.default_rng(7)
        c8 = rng.integers(0, 256, (23, 37, 3), dtype=np.uint8)
        g8 = rng.integers(0, 256, (23, 37), dtype=np.uint8)
        g16 = rng.integers(0, 65536, (23, 37), dtype=np.uint16)
        c16 = rng.integers(0, 65536, (23, 37, 3), dtype=np.uint16)
        g1000 = rng.integers(0, 1001, (23, 37), dtype=np.uint16)
        alpha = rng.integers(0, 256, (23, 37), dtype=np.uint8)
        bits = np.where(rng.integers(0, 2, (23, 37)) == 1, 255, 0).astype(np.uint8)
        rgba = np.dstack([c8, alpha])
        over_white = ((c8.astype(np.int64) * alpha[:, :, None] + 255 * (255 - alpha[:, :, None].astype(np.int64))
                       + 127) // 255).astype(np.uint8)
        pal = Image.fromarray(c8).quantize(colors=50)
        pal_rgb = np.asarray(pal.convert("RGB"))
        jpg = encode_pil(Image.fromarray(c8), "JPEG", quality=90, dpi=(300, 300))
        jpg_gray = encode_pil(Image.fromarray(g8), "JPEG", quality=90)
        # (name, bytes, expected pixels or None to decode with PIL, tolerance, dpi or 0)
        return [
            ("rgb8.png", png_bytes(c8, 8, 2, ppm=7874), c8, 0, 200),
            ("rgba8.png", png_bytes(rgba, 8, 6), over_white, 0, 0),
            ("gray8.png", png_bytes(g8, 8, 0, ppm=11811), rgb(g8), 0, 300),
            ("gray16.png", png_bytes(g16, 16, 0), rgb(scaled(g16, 65535)), 0, 0),
            ("rgb16.png", png_bytes(c16, 16, 2, ppm=5906), scaled(c16, 65535), 0, 150),
            ("palette.png", encode_pil(pal, "PNG"), pal_rgb, 0, 0),
            ("rgb.jpg", jpg, None, 1, 300),
            ("cm.jpg", jpeg_dots_per_cm(jpg, 59), None, 1, 149.86),
            ("gray.jpg", jpg_gray, None, 1, 0),
            ("rgb.tif", encode_pil(Image.fromarray(c8), "TIFF", dpi=(400, 400)), c8, 0, 400),
            ("cm.tif", encode_pil(Image.fromarray(c8), "TIFF", resolution_unit=3, resolution=118.11), c8, 0, 300),
            ("lzw.tif", encode_pil(Image.fromarray(g8), "TIFF", compression="tiff_lzw"), rgb(g8), 0, 0),
            ("gray16.tif", encode_pil(Image.fromarray(g16), "TIFF"), rgb(scaled(g16, 65535)), 1, 0),
            ("palette.tif", encode_pil(pal, "TIFF"), pal_rgb, 0, 0),
            ("rgba.tif", encode_pil(Image.fromarray(rgba, "RGBA"), "TIFF"), over_white, 1, 0),
            ("p6.ppm", pnm_bytes("P6", c8, 255), c8, 0, 0),
            ("p5.pgm", pnm_bytes("P5", g8, 255), rgb(g8), 0, 0),
            ("p5-16.pgm", pnm_bytes("P5", g16, 65535), rgb(scaled(g16, 65535)), 0, 0),
            ("p5-1000.pgm", pnm_bytes("P5", g1000, 1000), rgb(scaled(g1000, 1000)), 0, 0),
            ("p6-16.ppm", pnm_bytes("P6", c16, 65535), scaled(c16, 65535), 0, 0),
            ("p3.ppm", pnm_bytes("P3", c8, 255), c8, 0, 0),
            ("p2.pgm", pnm_bytes("P2", g1000, 1000), rgb(scaled(g1000, 1000)), 0, 0),
            ("p4.pbm", pnm_bytes("P4", bits, 1), rgb(bits), 0, 0),
            ("p1.pbm", pnm_bytes("P1", bits, 1), rgb(bits), 0, 0),
            ("rgb.bmp", encode_pil(Image.fromarray(c8), "BMP"), c8, 0, 96),
            ("lossless.webp", encode_pil(Image.fromarray(c8), "WEBP", lossless=True), c8, 0, 0),
            ("palette.gif", encode_pil(pal, "GIF"), pal_rgb, 0, 0),
        ] + self.orientation_cases(c8)

    @staticmethod
    def orientation_cases(c8):
        """Each EXIF orientation: the stored pixels come out as a viewer
        shows them (PIL's exif_transpose), sides swapped for 5 to 8."""
        out = []
        for tag in range(1, 9):
            exif = Image.Exif()
            exif[0x0112] = tag
            stored = Image.fromarray(c8)
            shown = np.asarray(ImageOps.exif_transpose(Image.open(io.BytesIO(encode_pil(stored, "PNG", exif=exif.tobytes())))))
            out.append(("orient%d.png" % tag, encode_pil(stored, "PNG", exif=exif.tobytes()), shown, 0, 0))
        return out

    def test_formats_decode_to_rgb(self):
        for name, data, expected, tol, dpi in self.cases():
            with self.subTest(file=name):
                path = self.write(name, data)
                info, pixels = self.probe(path)
                if expected is None:
                    expected = np.asarray(Image.open(path).convert("RGB"))
                self.assertEqual(pixels.shape, expected.shape)
                diff = np.abs(pixels.astype(int) - expected.astype(int)).max()
                self.assertLessEqual(diff, tol)
                self.assertAlmostEqual(info["dpi_x"], dpi, delta=0.05)

    def test_refused_files_say_why(self):
        good_png = png_bytes(np.zeros((40, 40, 3), np.uint8), 8, 2)
        jpg = encode_pil(Image.fromarray(texture(200, 150, 1)), "JPEG", quality=90)
        tif = encode_pil(Image.fromarray(texture(200, 150, 1)), "TIFF")
        cases = [
            ("cut.png", good_png[:len(good_png) // 2], "truncated PNG"),
            ("cut.jpg", jpg[:len(jpg) // 2], "truncated JPEG"),
            ("cut.tif", tif[:len(tif) // 2], "TIFF"),
            ("cut.ppm", pnm_bytes("P6", np.zeros((10, 10, 3), np.uint8), 255)[:-7], "truncated PNM"),
            ("huge.pgm", b"P5\n70000 2\n255\n" + bytes(140000), "larger than the analyzer takes"),
            ("over.pgm", b"P2\n2 1\n10\n3 11\n", "above the maximum"),
            ("notes.png", b"just some words\n", "unsupported file type (not an image)"),
            ("anim.gif", b"GIF89a" + bytes(20), "GIF"),
            ("empty.png", b"", "empty file"),
        ]
        for name, data, reason in cases:
            with self.subTest(file=name):
                path = self.write(name, data)
                p = subprocess.run([PROBE, path, path + ".ppm"], capture_output=True, text=True, timeout=60)
                self.assertEqual(p.returncode, 1)
                self.assertIn(reason, p.stderr)


def format_inputs(workdir):
    """The same glass with one colour print in six file formats; the truth
    is that of the PNG."""
    glass, truth = photo_glass((620, 800), [(texture(360, 240, 3), (300, 330), -6.0)])
    arr = np.asarray(glass)
    gray = np.asarray(glass.convert("L"))
    files = [
        ("scan.png", encode_pil(glass, "PNG", dpi=(150, 150)), "PNG", 150, "file"),
        ("scan16.png", png_bytes(arr.astype(np.uint16) * 257, 16, 2, ppm=5906), "PNG", 150, "file"),
        ("scan-gray.png", encode_pil(Image.fromarray(gray), "PNG", dpi=(150, 150)), "PNG", 150, "file"),
        ("scan.jpg", encode_pil(glass, "JPEG", quality=92, dpi=(150, 150)), "JPEG", 150, "file"),
        ("scan.tif", encode_pil(glass, "TIFF", dpi=(150, 150), compression="tiff_deflate"), "TIFF", 150, "file"),
        # no resolution in the file: a whole Letter glass 620 px across
        ("scan.ppm", pnm_bytes("P6", arr, 255), "PNM", 72, "estimated"),
    ]
    return [(workdir.write(n, d), fmt, dpi, src) for n, d, fmt, dpi, src in files], truth


class FormatsTest(Workdir):
    """Six formats in one call with --jobs: the answers come back in input
    order, each analysed at the file's own resolution."""

    def test_formats_in_parallel(self):
        files, truth = format_inputs(self)
        status, results, err = analyse_json("--jobs", "3", *[f for f, _, _, _ in files])
        self.assertEqual(status, 0, err)
        self.assertEqual([r["file"] for r in results], [f for f, _, _, _ in files])
        for (path, fmt, dpi, source), r in zip(files, results):
            with self.subTest(file=os.path.basename(path)):
                self.assertEqual((r["format"], r["width"], r["height"]), (fmt, 620, 800))
                self.assertEqual((r["dpi"], r["dpi_source"]), (dpi, source))
                self.assertEqual(r["code"], 0)
                self.assertEqual(r["code_name"], "eNoErr")
                if fmt == "PNM":
                    self.assertIn("resolution-estimated", [w["code"] for w in r["warnings"]])
                if os.path.basename(path) == "scan-gray.png":
                    continue  # a gray print may fairly be called a drawing
                self.assertEqual(r["class"], "photo")
                self.assertTrue(r["color"])
                self.assertEqual(len(r["photos"]), 1)
                self.assertAlmostEqual(r["photos"][0]["cx"], truth[0]["cx"], delta=4)
                self.assertAlmostEqual(r["photos"][0]["cy"], truth[0]["cy"], delta=4)

    def test_summary_counts_files(self):
        files, _ = format_inputs(self)
        status, out, err = run_tool("--json", "--jobs", "2", files[0][0], files[3][0])
        self.assertEqual(status, 0)
        self.assertEqual(len(json_lines(out)), 2)
        self.assertRegex(err, r"2 files in [0-9.]+ s: 2 photo; 0 failed")


class ErrorsTest(Workdir):
    """Broken files are reported by name and reason; the rest is analysed and
    the exit status says something failed."""

    def test_bad_files_among_good(self):
        good, _ = photo_glass((500, 500), [(texture(250, 200, 5), (250, 250), 3.0)])
        good_png = encode_pil(good, "PNG", dpi=(150, 150))
        jpg = encode_pil(good, "JPEG", quality=90)
        files = [
            (self.write("cut.png", good_png[:len(good_png) // 3]), "truncated PNG"),
            (self.write("good.png", good_png), None),
            (self.write("cut.jpg", jpg[:len(jpg) // 2]), "truncated JPEG"),
            (self.write("readme.png", b"This is not an image.\n"), "unsupported file type"),
            (self.path("missing.png"), "cannot open: No such file or directory"),
            (self.dir, "is a directory"),
        ]
        status, results, err = analyse_json("--jobs", "4", *[f for f, _ in files])
        self.assertEqual(status, 1)
        self.assertEqual(len(results), len(files))
        for (path, reason), r in zip(files, results):
            with self.subTest(file=path):
                self.assertEqual(r["file"], path)
                if reason is None:
                    self.assertNotIn("error", r)
                    self.assertEqual(r["class"], "photo")
                else:
                    self.assertIn(reason, r["error"])
                    self.assertIn("%s: %s" % (path, r["error"]), err)

    def test_all_good_exits_zero_and_empty_glass_is_no_error(self):
        blank = self.write("blank.png", encode_pil(Image.new("RGB", (400, 400), GLASS), "PNG", dpi=(150, 150)))
        status, results, err = analyse_json(blank)
        self.assertEqual(status, 0, err)
        r = results[0]
        self.assertEqual((r["code"], r["code_name"], r["class"]), (3, "eNoPaper", "empty"))
        self.assertEqual((r["photos"], r["locations"], r["color"]), ([], [], False))


class UsageTest(Workdir):
    def test_usage_errors_exit_2(self):
        os.makedirs(self.path("a"), exist_ok=True)
        os.makedirs(self.path("b"), exist_ok=True)
        img = encode_pil(Image.new("RGB", (50, 50), GLASS), "PNG")
        a = self.write("a/scan.png", img)
        b = self.write("b/scan.png", img)
        plain = self.write("plain.txt", b"x")
        cases = [
            ([],),
            (["--jobs", "0", a],),
            (["--dpi", "-5", a],),
            (["--no-such-option", a],),
            (["--overlay", plain, a, b],),
            # --name is a file name: it must not lead out of the crop folder.
            (["--crop", self.path("crops"), "--name", "../../x{index}", a],),
            (["--crop", self.path("crops"), "--name", self.path("abs{index}"), a],),
        ]
        for (args,) in cases:
            with self.subTest(args=args):
                status, out, err = run_tool(*args)
                self.assertEqual(status, 2)
                self.assertNotEqual(err.strip(), "")
        self.assertFalse(os.path.exists(self.path("crops")))


class ResolutionTest(Workdir):
    def test_dpi_option_overrides_file_and_default(self):
        glass, _ = photo_glass((500, 500), [(texture(250, 200, 6), (250, 250), 0.0)])
        png = self.write("r.png", encode_pil(glass, "PNG", dpi=(150, 150)))
        ppm = self.write("r.ppm", pnm_bytes("P6", np.asarray(glass), 255))
        cases = [
            ([png], 150, "file", False),
            (["--dpi", "200", png], 200, "option", False),
            (["--dpi", "200", ppm], 200, "option", False),
            ([ppm], 300, "default", True),
            (["--fallback-dpi", "150", ppm], 150, "default", True),
        ]
        for args, dpi, source, warned in cases:
            with self.subTest(args=args):
                status, results, err = analyse_json(*args)
                self.assertEqual(status, 0, err)
                r = results[0]
                self.assertEqual((r["dpi"], r["dpi_source"]), (dpi, source))
                self.assertEqual("default-dpi" in [w["code"] for w in r["warnings"]], warned)


def polygon_centre(corners):
    return (sum(p[0] for p in corners) / 4.0, sum(p[1] for p in corners) / 4.0)


def angle_error(a, b):
    return abs((a - b + 45.0) % 90.0 - 45.0)


class PhotoTest(Workdir):
    """Turned colour prints are found where they lie, at their angle, with
    their own size; location records, corners and the photo list agree."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prints = [texture(330, 220, 11), texture(240, 300, 12)]
        glass, cls.truth = photo_glass((900, 700), [(cls.prints[0], (250, 220), -8.0),
                                                      (cls.prints[1], (650, 420), 5.0)])
        cls.scan = glass
        cls.file = os.path.join(cls.dir, "two.png")
        glass.save(cls.file, dpi=(150, 150))
        cls.status, cls.out, cls.err = run_tool("--json", "-q", cls.file, "--overlay", os.path.join(cls.dir, "ov.png"),
                                                "--crop", os.path.join(cls.dir, "crops"))
        cls.result = json_lines(cls.out)[0] if cls.out.strip() else {}
        cls.exact = json_lines(run_tool("--json", "-q", "--exact", cls.file)[1])[0]

    def matched(self, result=None):
        """(truth, photo, location) triples, matched by centre."""
        out = []
        result = result or self.result
        for t in self.truth:
            p = min(result["photos"], key=lambda p: math.hypot(p["cx"] - t["cx"], p["cy"] - t["cy"]))
            loc = next(l for l in result["locations"] if l["index"] == p["index"])
            out.append((t, p, loc))
        return out

    def test_photos_found_with_angle_size_and_colour(self):
        self.assertEqual(self.status, 0, self.err)
        r = self.result
        self.assertEqual((r["class"], r["type_name"], r["img_label"]), ("photo", "itPhoto", 2))
        self.assertEqual(r["counts"]["photo"], 2)
        self.assertEqual(len(r["photos"]), 2)
        self.assertTrue(r["color"])
        for t, p, _ in self.matched():
            with self.subTest(truth=t):
                self.assertLess(math.hypot(p["cx"] - t["cx"], p["cy"] - t["cy"]), 4.0)
                self.assertLess(angle_error(p["angle_deg"], t["angle_deg"]), 0.5)
                self.assertAlmostEqual(p["w"], t["w"], delta=5)
                self.assertAlmostEqual(p["h"], t["h"], delta=5)
                self.assertIs(p["color"], True)

    def test_location_fields_and_corners_agree(self):
        # With --exact the photos are the location records' rectangles.
        self.assertEqual(self.exact["locations"], self.result["locations"])
        for _, p, loc in self.matched(self.exact):
            with self.subTest(photo=p["index"]):
                c = loc["corners"]
                self.assertEqual(c[0], [loc["leftPoint"] + loc["xTangent"], loc["topPoint"] + loc["yTangent"]])
                top = math.hypot(c[1][0] - c[0][0], c[1][1] - c[0][1])
                left = math.hypot(c[3][0] - c[0][0], c[3][1] - c[0][1])
                self.assertAlmostEqual(top, loc["actImgW"], delta=0.01)
                self.assertAlmostEqual(left, loc["actImgH"], delta=0.01)
                self.assertAlmostEqual(math.degrees(math.atan2(c[1][1] - c[0][1], c[1][0] - c[0][0])),
                                       p["angle_deg"], delta=0.01)
                self.assertAlmostEqual(loc["angle_deg"], math.degrees(loc["theta"]), delta=0.001)
                cx, cy = polygon_centre(c)
                self.assertAlmostEqual(cx, p["cx"], delta=0.01)
                self.assertAlmostEqual(cy, p["cy"], delta=0.01)
                self.assertEqual((p["w"], p["h"]), (loc["actImgW"] + 2, loc["actImgH"] + 2))
                # The upright rectangle encloses the turned one, up to the
                # truncation of its corners.
                self.assertLessEqual(loc["leftPoint"], min(x for x, _ in c) + 2)
                self.assertGreaterEqual(loc["leftPoint"] + loc["locateW"], max(x for x, _ in c) - 2)

    def test_overlay_marks_photos_and_keeps_the_rest(self):
        ov = Image.open(os.path.join(self.dir, "ov.png"))
        self.assertEqual(ov.size, self.scan.size)
        self.assertAlmostEqual(ov.info["dpi"][0], 150, delta=0.1)
        ov, scan = np.asarray(ov.convert("RGB")).astype(int), np.asarray(self.scan).astype(int)
        for t in self.truth:
            cx, cy = int(t["cx"]), int(t["cy"])
            inner = (slice(cy - 40, cy + 40), slice(cx - 40, cx + 40))
            # Tinted toward blue: more blue, less red than the print itself.
            self.assertGreater((ov[inner][:, :, 2] - scan[inner][:, :, 2]).mean(), 10)
            self.assertLess((ov[inner][:, :, 0] - scan[inner][:, :, 0]).mean(), -10)
        corner = (slice(0, 40), slice(860, 900))
        self.assertTrue(np.array_equal(ov[corner], scan[corner]))
        self.assertEqual(sorted(os.listdir(self.dir)).count("ov.png"), 1)
        self.assertFalse([n for n in os.listdir(self.dir) if ".tmp" in n])

    def test_crops_are_the_prints_upright(self):
        crops = sorted(os.listdir(os.path.join(self.dir, "crops")))
        self.assertEqual(crops, ["two_photo1.png", "two_photo2.png"])
        self.assertEqual(sorted(self.result["written"]),
                         sorted([os.path.join(self.dir, "ov.png")] + [os.path.join(self.dir, "crops", c) for c in crops]))
        for t, p, _ in self.matched():
            with self.subTest(photo=p["index"]):
                img = Image.open(os.path.join(self.dir, "crops", "two_photo%d.png" % p["index"]))
                self.assertEqual(img.size, (round(p["w"]), round(p["h"])))
                self.assertAlmostEqual(img.info["dpi"][0], 150, delta=0.1)
                src = self.prints[self.truth.index(t)]
                crop = np.asarray(img.convert("RGB")).astype(float)
                # Compare the middle, away from the one-pixel uncertainty of the border.
                h, w = min(crop.shape[0], src.shape[0]), min(crop.shape[1], src.shape[1])
                mid_c = crop[10:h - 10, 10:w - 10]
                mid_s = src[10:h - 10, 10:w - 10].astype(float)
                self.assertLess(np.abs(mid_c - mid_s).mean(), 15)
                self.assertGreater(np.abs(mid_c - mid_s[::-1, ::-1]).mean(), 25)

    def test_human_summary(self):
        status, out, err = run_tool(self.file)
        self.assertEqual(status, 0, err)
        lines = out.splitlines()
        self.assertTrue(lines[0].startswith(self.file + ": photo document, colour, 2 photos (900x700, 150 dpi"))
        self.assertRegex(lines[1], r"^  photo 1: colour, centre \([0-9.]+, [0-9.]+\), \d+ x \d+ px "
                                   r"\([0-9.]+ x [0-9.]+ mm\), angle -?[0-9.]+ deg$")
        self.assertTrue(lines[-1].startswith("region-analyze: 1 file in "))


class WarningsTest(Workdir):
    def test_photo_at_glass_edge(self):
        glass, _ = photo_glass((600, 500), [(texture(300, 200, 21), (150, 300), 0.0)])
        f = self.write("edge.png", encode_pil(glass, "PNG", dpi=(150, 150)))
        status, results, err = analyse_json(f)
        self.assertEqual(status, 0, err)
        warned = [w for w in results[0]["warnings"] if w["code"] == "photo-at-edge"]
        self.assertEqual(len(warned), 1, results[0]["warnings"])
        self.assertEqual(warned[0]["photos"], [results[0]["photos"][0]["index"]])
        self.assertIn("left", warned[0]["message"])


class TextPageTest(Workdir):
    """A skewed text page: class text, its skew in degrees, and the page
    written deskewed."""

    def test_skewed_page(self):
        dpi = 150
        page = text_page((900, 1200), 2.0, dpi)
        f = self.write("page.png", encode_pil(page, "PNG", dpi=(dpi, dpi)))
        status, results, err = analyse_json(f, "--crop", self.path("out"))
        self.assertEqual(status, 0, err)
        r = results[0]
        self.assertEqual(r["class"], "text")
        self.assertEqual(r["photos"], [])
        # The refined skew is reported; the analyzer's own stays beside it.
        self.assertAlmostEqual(r["skew_deg"], 2.0, delta=0.05)
        self.assertEqual(r["page_skew_deg"], r["skew_deg"])
        self.assertAlmostEqual(r["skew_exact_deg"], 2.0, delta=0.3)
        self.assertEqual(r["skew_exact_deg"], r["locations"][0]["angle_deg"])
        self.assertEqual(len(r["locations"]), 1)
        self.assertEqual(r["locations"][0]["index"], 0)
        out = Image.open(self.path("out/page_page.png"))
        self.assertEqual(out.size, page.size)
        # Deskewed, the lines lie level: the row profile is sharper than before.
        def sharpness(img):
            ink = 255 - np.asarray(img.convert("L")).astype(float)
            return ink.sum(axis=1).std()
        self.assertGreater(sharpness(out), 1.3 * sharpness(page))


class RefinementTest(Workdir):
    """Refined answers by default, the analyzer's alone with --exact: a
    white-bordered print on off-white glass (the analysis finds its picture,
    the refinement the whole print) and a page of text with a photo printed
    on it (a mixed page: the library's photo document, with a page skew)."""

    BORDER = 24  # px at 150 dpi, 4 mm

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        glass, cls.truth = bordered_print_glass((800, 900), texture(420, 300, 41), cls.BORDER, (400, 450), 3.0)
        cls.bordered = os.path.join(cls.dir, "bordered.png")
        glass.save(cls.bordered, dpi=(150, 150))
        page = text_page((1200, 1600), 1.5, 150)
        # The print with some blank paper around it, as printed on a page.
        card = np.full((360, 480, 3), 255, np.uint8)
        card[30:330, 30:450] = texture(420, 300, 42)
        cls.page, _ = photo_glass(None, [(card, (700, 950), 1.5)], background=page)
        cls.mixed = os.path.join(cls.dir, "mixed.png")
        cls.page.save(cls.mixed, dpi=(150, 150))

    def run_json(self, *args):
        status, results, err = analyse_json(*args)
        self.assertEqual(status, 0, err)
        return results[0]

    def test_refined_print_and_exact_answers(self):
        refined = self.run_json(self.bordered)
        exact = self.run_json("--exact", self.bordered)
        # The library's records are the same either way.
        self.assertEqual(refined["locations"], exact["locations"])
        t = self.truth[0]
        p, e = refined["photos"][0], exact["photos"][0]
        self.assertEqual(set(p), {"index", "cx", "cy", "w", "h", "angle_deg", "color", "picture", "from", "refined",
                                  "bordered", "moved_px", "angle_change_deg", "confidence", "tone"})
        self.assertEqual((p["refined"], p["bordered"], p["from"]), (True, True, [1]))
        self.assertTrue(0.0 <= p["confidence"] <= 1.0)
        self.assertAlmostEqual(p["w"], t["w"], delta=3)
        self.assertAlmostEqual(p["h"], t["h"], delta=3)
        self.assertLess(angle_error(p["angle_deg"], t["angle_deg"]), 0.05)
        self.assertTrue(all(v >= 0 for v in p["moved_px"].values()))
        self.assertAlmostEqual(p["moved_px"]["left"] + p["moved_px"]["right"], p["w"] - e["w"], delta=0.5)
        self.assertAlmostEqual(p["angle_change_deg"], p["angle_deg"] - e["angle_deg"], delta=0.002)
        self.assertAlmostEqual(p["picture"]["w"], t["w"] - 2 * self.BORDER, delta=4)
        self.assertIsNotNone(refined["refinement"])
        # --exact: no refinement ran; the photo is the location's rectangle.
        loc = exact["locations"][0]
        self.assertIsNone(exact["refinement"])
        self.assertEqual((e["w"], e["h"]), (loc["actImgW"] + 2, loc["actImgH"] + 2))
        self.assertEqual((e["refined"], e["bordered"], e["angle_change_deg"]), (False, False, 0.0))
        self.assertEqual(e["picture"], {k: e[k] for k in ("cx", "cy", "w", "h", "angle_deg")})
        self.assertLess(e["w"], t["w"] - self.BORDER)

    def test_crop_to_picture_is_inside_the_border(self):
        sizes = {}
        for part in ("print", "picture"):
            out = self.path("crops-" + part)
            r = self.run_json(self.bordered, "--crop", out, "--crop-to", part)
            img = Image.open(os.path.join(out, "bordered_photo1.png"))
            rect = r["photos"][0] if part == "print" else r["photos"][0]["picture"]
            self.assertEqual(img.size, (round(rect["w"]), round(rect["h"])))
            sizes[part] = img.size
            # The picture crop holds no white paper along its sides.
            if part == "picture":
                edge = np.asarray(img.convert("L"))[:, 3]
                self.assertLess(np.median(edge), 230)
        self.assertLess(sizes["picture"][0], sizes["print"][0] - self.BORDER)
        self.assertLess(sizes["picture"][1], sizes["print"][1] - self.BORDER)

    def test_mixed_page_gets_a_page_skew_and_a_deskewed_page(self):
        out = self.path("mixed-crops")
        r = self.run_json(self.mixed, "--crop", out)
        self.assertEqual((r["class"], r["type_name"]), ("mixed", "itPhoto"))
        self.assertEqual(len(r["photos"]), 1)
        self.assertAlmostEqual(r["page_skew_deg"], 1.5, delta=0.05)
        self.assertEqual(r["skew_deg"], r["page_skew_deg"])
        self.assertIsNone(r["skew_exact_deg"])
        self.assertEqual(sorted(os.listdir(out)), ["mixed_page.png", "mixed_photo1.png"])
        def sharpness(img):
            ink = 255 - np.asarray(img.convert("L")).astype(float)
            return ink.sum(axis=1).std()
        self.assertGreater(sharpness(Image.open(os.path.join(out, "mixed_page.png"))), 1.2 * sharpness(self.page))
        exact = self.run_json("--exact", self.mixed)
        self.assertEqual(exact["class"], "photo")
        self.assertIsNone(exact["skew_deg"])
        self.assertIsNone(exact["page_skew_deg"])


def album_page(size, pictures, border, page=(196, 168, 128), paper=246):
    """A tan album page filling the scan, with white-bordered prints
    [(picture, centre, angle_deg)] mounted on it. Returns the image and the
    truth of the whole prints."""
    grain = np.random.default_rng(5).normal(0, 3, (size[1], size[0], 1))
    background = Image.fromarray(np.clip(np.array(page, float) + grain, 0, 255).astype(np.uint8))
    cards = []
    for picture, centre, angle in pictures:
        h, w = picture.shape[:2]
        card = np.full((h + 2 * border, w + 2 * border, 3), paper, np.uint8)
        card[border:border + h, border:border + w] = picture
        cards.append((card, centre, angle))
    return photo_glass(None, cards, background=background)


class AlbumTest(Workdir):
    """An album page (a colour and a gray print on tan paper) is found as
    such by default, the analyzer's own answer with --album off or --exact;
    loose prints on the glass are left as they were."""

    BORDER = 30  # px at 150 dpi, 5 mm

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        page, cls.truth = album_page((1200, 900), [(texture(330, 240, 51), (330, 420), 2.0),
                                                   (texture(300, 380, 52, colour=False), (860, 460), -1.5)], cls.BORDER)
        cls.page = os.path.join(cls.dir, "album.png")
        page.save(cls.page, dpi=(150, 150))
        glass, _ = photo_glass((900, 700), [(texture(330, 220, 11), (250, 220), -8.0),
                                             (texture(240, 300, 12), (650, 420), 5.0)])
        cls.glass = os.path.join(cls.dir, "glass.png")
        glass.save(cls.glass, dpi=(150, 150))
        # Pale prints on a pale page: the analysis sees nothing (an empty glass).
        pale = lambda a: (a.astype(float) * 0.25 + 185).astype(np.uint8)
        page, _ = album_page((1200, 900), [(pale(texture(330, 240, 51)), (330, 420), 2.0),
                                           (pale(texture(300, 380, 52)), (860, 460), -1.0)], 20, page=(205, 200, 190))
        cls.pale = os.path.join(cls.dir, "pale.png")
        page.save(cls.pale, dpi=(150, 150))

    def run_json(self, *args):
        status, results, err = analyse_json(*args)
        self.assertEqual(status, 0, err)
        return results[0]

    def without_times(self, r):
        if isinstance(r, dict):
            return {k: self.without_times(v) for k, v in r.items() if k != "time_s"}
        return [self.without_times(v) for v in r] if isinstance(r, list) else r

    def test_modes(self):
        auto = self.run_json(self.page)
        cases = [  # args, album taken
            ([self.page], True),
            (["--album", "on", self.page], True),
            (["--album", "off", self.page], False),
            (["--exact", self.page], False),
            (["--album", "on", self.glass], True),
            ([self.glass], False),
        ]
        for args, taken in cases:
            with self.subTest(args=args):
                r = self.run_json(*args)
                self.assertIs(r["album"], taken)
                self.assertEqual("album_page" in r, taken)
                if args[-1] == self.page:
                    # The exact records are the same whichever photos are reported.
                    self.assertEqual(r["locations"], auto["locations"])
                if taken:
                    self.assertEqual(r["class"], "photo")
                    self.assertIsNone(r["refinement"])
                    self.assertEqual(r["album_page"]["chosen"], "forced" if "on" in args else "auto")
                    self.assertTrue(all(p["from"] == [] for p in r["photos"]))
                else:
                    # Off: the photos come from the analyzer's location entries.
                    indices = {loc["index"] for loc in r["locations"]}
                    self.assertTrue(all(set(p["from"]) <= indices and p["from"] for p in r["photos"]))
        # Loose prints: the automatic choice leaves everything as --album off has it.
        self.assertEqual(self.without_times(self.run_json(self.glass)),
                         self.without_times(self.run_json("--album", "off", self.glass)))
        status, _, err = run_tool("--exact", "--album", "on", self.page)
        self.assertEqual(status, 2)
        self.assertIn("--album on", err)

    def test_prints_found_with_both_rectangles_and_colour(self):
        status, out, err = run_tool("--json", "-q", "-v", self.page, "--overlay", self.path("ov.png"))
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"album [0-9.]+ s: album page; border 0 % glass")
        r = json_lines(out)[0]
        self.assertEqual(len(r["photos"]), 2)
        self.assertTrue(r["color"])
        page_rgb = r["album_page"]["page_rgb"]
        for got, want in zip(page_rgb, (196, 168, 128)):
            self.assertAlmostEqual(got, want, delta=4)
        ov = np.asarray(Image.open(self.path("ov.png")).convert("RGB")).astype(int)
        for t, colour in zip(self.truth, (True, False)):
            p = min(r["photos"], key=lambda p: math.hypot(p["cx"] - t["cx"], p["cy"] - t["cy"]))
            with self.subTest(truth=t):
                self.assertLess(math.hypot(p["cx"] - t["cx"], p["cy"] - t["cy"]), 3.0)
                self.assertAlmostEqual(p["w"], t["w"], delta=3)
                self.assertAlmostEqual(p["h"], t["h"], delta=3)
                self.assertLess(angle_error(p["angle_deg"], t["angle_deg"]), 0.2)
                self.assertAlmostEqual(p["picture"]["w"], t["w"] - 2 * self.BORDER, delta=4)
                self.assertAlmostEqual(p["picture"]["h"], t["h"] - 2 * self.BORDER, delta=4)
                self.assertTrue(p["bordered"])
                self.assertIs(p["color"], colour)
                # The print's outline is drawn on the overlay: green at the middle of its bottom edge.
                a = math.radians(p["angle_deg"])
                x = round(p["cx"] - math.sin(a) * p["h"] / 2)
                y = round(p["cy"] + math.cos(a) * p["h"] / 2)
                near = ov[y - 3:y + 4, x - 3:x + 4].reshape(-1, 3)
                self.assertTrue(any(tuple(px) == (0, 170, 0) for px in near))

    def test_page_the_analysis_calls_empty(self):
        out = self.path("crops-pale")
        r = self.run_json(self.pale, "--crop", out)
        self.assertEqual((r["code_name"], r["class"], r["album"], r["color"]), ("eNoPaper", "photo", True, True))
        self.assertEqual(len(r["photos"]), 2)
        self.assertEqual(sorted(os.listdir(out)), ["pale_photo1.png", "pale_photo2.png"])

    def test_crop_to_picture_is_inside_the_border(self):
        sizes = {}
        for part in ("print", "picture"):
            out = self.path("crops-" + part)
            r = self.run_json(self.page, "--crop", out, "--crop-to", part)
            self.assertEqual(sorted(os.listdir(out)), ["album_photo1.png", "album_photo2.png"])
            for p in r["photos"]:
                rect = p if part == "print" else p["picture"]
                with Image.open(os.path.join(out, "album_photo%d.png" % p["index"])) as img:
                    self.assertEqual(img.size, (round(rect["w"]), round(rect["h"])))
                    # A gray print is written gray.
                    self.assertEqual(img.mode, "RGB" if p["color"] else "L")
                    sizes[part, p["index"]] = img.size
        for index in (1, 2):
            for side in (0, 1):
                self.assertAlmostEqual(sizes["print", index][side] - sizes["picture", index][side],
                                       2 * self.BORDER, delta=4)


# ------------------------------------------------- archive formats and manners

def tiff16_bytes(arr16, dpi):
    """An uncompressed 16-bit RGB TIFF, little-endian, one strip."""
    h, w = arr16.shape[:2]
    pixels = arr16.astype("<u2").tobytes()
    entries = []  # (tag, type, count, value or bytes)
    extra = b""
    base = 8 + 2 + 12 * 12 + 4  # header, count, 12 entries, next offset

    def put(data):
        nonlocal extra
        at = base + len(extra)
        extra += data
        return at
    bits = put(struct.pack("<3H", 16, 16, 16))
    res = put(struct.pack("<II", dpi, 1))
    strip = base + len(extra) + 0
    entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 3, bits), (259, 3, 1, 1), (262, 3, 1, 2),
               (273, 4, 1, 0), (277, 3, 1, 3), (278, 4, 1, h), (279, 4, 1, len(pixels)),
               (282, 5, 1, res), (283, 5, 1, res), (296, 3, 1, 2)]
    strip = base + len(extra)
    entries[5] = (273, 4, 1, strip)
    ifd = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        packed = struct.pack("<H", value) + b"\0\0" if typ == 3 and count == 1 else struct.pack("<I", value)
        ifd += struct.pack("<HHI", tag, typ, count) + packed
    return b"II*\0" + struct.pack("<I", 8) + ifd + struct.pack("<I", 0) + extra + pixels


def laplacian_variance(img):
    a = np.asarray(img.convert("L")).astype(float)
    lap = a[1:-1, :-2] + a[1:-1, 2:] + a[:-2, 1:-1] + a[2:, 1:-1] - 4 * a[1:-1, 1:-1]
    return lap[4:-4, 4:-4].var()


def png_bit_depth(path):
    with open(path, "rb") as f:
        head = f.read(26)
    return head[24]


class ArchiveTest(NamedCases, Workdir):
    """The formats, metadata and manners of an archive run, one case each:
    every case writes its inputs into its own folder, runs the tool and
    checks the JSON, the files written and the exit status."""

    PRINT = None

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.PRINT = texture(300, 200, 31)
        cls.glass, cls.truth = photo_glass((620, 480), [(cls.PRINT, (300, 240), -4.0)])
        cls.icc_bytes = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()

    # --------------------------------------------------------- helpers
    def case_dir(self, name):
        d = self.path(name)
        os.makedirs(d, exist_ok=True)
        return d

    def run_case(self, args, stdin=None, cwd=None, user=None):
        kw = {}
        tool = TOOL
        if user is not None:
            kw["preexec_fn"] = lambda: (os.setgid(user), os.setuid(user))
            # The build tree may lie below a directory only root may enter
            # (a mktemp -d clone): the other user runs a copy of the tool.
            tool = os.path.join(self.dir, "region-analyze")
            if not os.path.exists(tool):
                shutil.copy(TOOL, tool)
                os.chmod(tool, 0o755)
        p = subprocess.run([tool, *map(str, args)], input=stdin, capture_output=True, cwd=cwd, timeout=120, **kw)
        return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")

    def crop_matches_print(self, path, photo):
        """The crop is photo's size and shows the print upright: its middle
        is the print's middle, and not the print turned half way."""
        img = Image.open(path)
        self.assertEqual(img.size, (round(photo["w"]), round(photo["h"])))
        crop = np.asarray(img.convert("RGB")).astype(float)
        src = self.PRINT.astype(float)

        def middle(a):
            cy, cx = a.shape[0] // 2, a.shape[1] // 2
            return a[cy - 70:cy + 70, cx - 120:cx + 120]
        self.assertLess(np.abs(middle(crop) - middle(src)).mean(), 16, path)
        self.assertGreater(np.abs(middle(crop) - middle(src[::-1, ::-1])).mean(), 25, path)
        return img

    def single(self, out):
        results = json_lines(out)
        self.assertEqual(len(results), 1, out)
        return results[0]

    def photo_run(self, name, data, *extra, fmt_ext="png"):
        d = self.case_dir(name)
        src = os.path.join(d, "scan." + fmt_ext)
        with open(src, "wb") as f:
            f.write(data)
        status, out, err = self.run_case(["--json", "-q", "--crop", os.path.join(d, "crops"), *extra, src])
        self.assertEqual(status, 0, err)
        r = self.single(out)
        self.assertEqual(r["class"], "photo", r)
        crops = sorted(os.listdir(os.path.join(d, "crops")))
        return r, [os.path.join(d, "crops", c) for c in crops]

    # ----------------------------------------------------------- cases
    def exif_only_resolution(self):
        exif = Image.Exif()
        exif[0x011A], exif[0x011B], exif[0x0128] = 150.0, 150.0, 2
        r, crops = self.photo_run("exifdpi", encode_pil(self.glass, "JPEG", quality=95, exif=exif.tobytes()),
                                  fmt_ext="jpg")
        self.assertEqual((r["dpi"], r["dpi_source"], r["dpi_from"]), (150, "file", "EXIF"))
        self.assertNotIn("default-dpi", [w["code"] for w in r["warnings"]])
        self.assertEqual([os.path.basename(c) for c in crops], ["scan_photo1.jpg"])
        self.assertAlmostEqual(Image.open(crops[0]).info["dpi"][0], 150, delta=0.5)

    def exif_thumbnail_dropped(self):
        # The scan's EXIF carries a thumbnail of the whole glass (IFD1); file
        # managers would show it for every crop.
        thumb = encode_pil(Image.new("RGB", (160, 120), (255, 0, 0)), "JPEG", quality=50)
        artist = b"archivist\0"
        ifd0 = 8
        ifd1 = ifd0 + 2 + 2 * 12 + 4
        text = ifd1 + 2 + 3 * 12 + 4
        data = text + len(artist)
        tiff = b"II*\0" + struct.pack("<I", ifd0)
        tiff += struct.pack("<H", 2) + struct.pack("<HHIHH", 0x0112, 3, 1, 1, 0)
        tiff += struct.pack("<HHII", 0x013B, 2, len(artist), text) + struct.pack("<I", ifd1)
        tiff += struct.pack("<H", 3) + struct.pack("<HHIHH", 0x0103, 3, 1, 6, 0)
        tiff += struct.pack("<HHII", 0x0201, 4, 1, data) + struct.pack("<HHII", 0x0202, 4, 1, len(thumb))
        tiff += struct.pack("<I", 0) + artist + thumb
        scan = encode_pil(self.glass, "JPEG", quality=95, dpi=(150, 150), exif=b"Exif\0\0" + tiff)
        self.assertEqual(Image.open(io.BytesIO(scan)).getexif().get_ifd(ExifTags.IFD.IFD1)[0x0202], len(thumb))
        for fmt in ("jpg", "png"):
            r, crops = self.photo_run("exif-thumb-" + fmt, scan, "--format", fmt, fmt_ext="jpg")
            with open(crops[0], "rb") as f:
                self.assertFalse(thumb in f.read(), crops[0] + " holds the scan's thumbnail")
            exif = Image.open(crops[0]).getexif()
            self.assertEqual(exif.get_ifd(ExifTags.IFD.IFD1), {})
            self.assertEqual(exif.get(0x013B), "archivist")  # the rest of the block is kept

    def orientation(self, tag, stored):
        exif = Image.Exif()
        exif[0x0112] = tag
        r, crops = self.photo_run("orient%d" % tag, encode_pil(stored, "JPEG", quality=95, dpi=(150, 150),
                                                                 exif=exif.tobytes()), fmt_ext="jpg")
        self.assertEqual((r["width"], r["height"], r["orientation"]), (620, 480, tag))
        self.assertAlmostEqual(r["photos"][0]["cx"], self.truth[0]["cx"], delta=4)
        img = self.crop_matches_print(crops[0], r["photos"][0])
        self.assertEqual(img.getexif().get(0x0112, 1), 1)  # the crop is upright, and says so

    def orientation_6(self):
        self.orientation(6, self.glass.transpose(Image.Transpose.ROTATE_90))

    def orientation_8(self):
        self.orientation(8, self.glass.transpose(Image.Transpose.ROTATE_270))

    def icc(self, ext, fmt):
        r, crops = self.photo_run("icc-" + ext, encode_pil(self.glass, fmt, dpi=(150, 150), icc_profile=self.icc_bytes),
                                  fmt_ext=ext)
        self.assertEqual(Image.open(crops[0]).info.get("icc_profile"), self.icc_bytes)

    def icc_png(self):
        self.icc("png", "PNG")

    def icc_jpeg(self):
        self.icc("jpg", "JPEG")

    def sixteen_bit_png(self):
        arr = np.asarray(self.glass).astype(np.uint16) * 257 + 3
        r, crops = self.photo_run("png16", png_bytes(arr, 16, 2, ppm=5906))
        self.assertEqual((r["bits"], r["dpi"]), (16, 150))
        self.assertEqual(png_bit_depth(crops[0]), 16)

    def sixteen_bit_tiff(self):
        arr = np.asarray(self.glass).astype(np.uint16) * 257
        r, crops = self.photo_run("tif16", tiff16_bytes(arr, 150), fmt_ext="tif")
        self.assertEqual((r["format"], r["bits"], r["dpi_from"]), ("TIFF", 16, "TIFF"))
        self.assertEqual([os.path.basename(c) for c in crops], ["scan_photo1.png"])
        self.assertEqual(png_bit_depth(crops[0]), 16)
        d = self.case_dir("tif16-out")
        status, out, err = self.run_case(["--json", "-q", "--crop", d, "--format", "tiff",
                                          os.path.join(self.path("tif16"), "scan.tif")])
        self.assertEqual(status, 0, err)
        self.assertEqual(Image.open(os.path.join(d, "scan_photo1.tif")).tag_v2[258], (16, 16, 16))

    def gray_print(self):
        gray_print = texture(260, 180, 32, colour=False)
        glass, _ = photo_glass((700, 560), [(self.PRINT, (200, 150), 0.0), (gray_print, (430, 400), 3.0)])
        r, crops = self.photo_run("gray", encode_pil(glass, "PNG", dpi=(150, 150)))
        modes = {p["index"]: (p["color"], Image.open(c).mode)
                 for p in r["photos"] for c in crops if c.endswith("_photo%d.png" % p["index"])}
        self.assertEqual(sorted(modes.values()), [(False, "L"), (True, "RGB")])
        d = self.case_dir("gray-rgb")
        status, out, err = self.run_case(["--json", "-q", "--keep-rgb", "--crop", d, os.path.join(self.path("gray"), "scan.png")])
        self.assertEqual(status, 0, err)
        self.assertEqual({Image.open(os.path.join(d, c)).mode for c in os.listdir(d)}, {"RGB"})

    def multipage_tiff(self):
        d = self.case_dir("pages")
        blank = Image.new("RGB", self.glass.size, GLASS)
        path = os.path.join(d, "stack.tif")
        self.glass.save(path, save_all=True, append_images=[blank, self.glass], dpi=(150, 150))
        status, out, err = self.run_case(["--json", "-q", "--crop", os.path.join(d, "crops"), "--pages", "1-2", path])
        self.assertEqual(status, 0, err)
        results = json_lines(out)
        self.assertEqual([(r["page"], r["pages"], r["class"]) for r in results], [(1, 3, "photo"), (2, 3, "empty")])
        self.assertEqual(os.listdir(os.path.join(d, "crops")), ["stack_p1_photo1.png"])

    def other_format(self, ext, fmt, name, **kw):
        r, crops = self.photo_run("fmt-" + ext, encode_pil(self.glass, fmt, **kw), "--dpi", "150", fmt_ext=ext)
        self.assertEqual(r["format"], name)
        self.assertEqual(len(crops), 1)
        return r, crops

    def webp(self):
        r, crops = self.other_format("webp", "WEBP", "WebP", lossless=True)
        self.assertTrue(crops[0].endswith(".webp"))
        self.crop_matches_print(crops[0], r["photos"][0])

    def gif(self):
        self.other_format("gif", "GIF", "GIF")

    def bmp(self):
        self.other_format("bmp", "BMP", "BMP")

    def pdf_page(self):
        r, crops = self.other_format("pdf", "PDF", "PDF", resolution=150)
        self.assertEqual((r["width"], r["height"]), (620, 480))
        d = self.case_dir("pdf-render")
        status, out, err = self.run_case(["--json", "-q", "--pdf-dpi", "75", os.path.join(self.path("fmt-pdf"), "scan.pdf")])
        r = self.single(out)
        self.assertEqual((r["width"], r["dpi"], r["dpi_source"], r["dpi_from"]), (310, 75, "file", "render"))

    def stdin_pipe(self):
        d = self.case_dir("stdin")
        data = encode_pil(self.glass, "PNG", dpi=(150, 150))
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        p = subprocess.Popen([TOOL, "--json", "-q", "--crop", d, "-"], stdin=cat.stdout, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        cat.stdout.close()
        cat.stdin.write(data)
        cat.stdin.close()
        out, err = p.communicate(timeout=120)
        cat.wait()
        self.assertEqual(p.returncode, 0, err)
        r = self.single(out.decode())
        self.assertEqual((r["file"], r["format"], r["class"]), ("-", "PNG", "photo"))
        self.assertEqual(os.listdir(d), ["stdin_photo1.png"])

    def recursive_directory(self):
        d = self.case_dir("tree")
        for sub in ("2019", "2020/june"):
            os.makedirs(os.path.join(d, "in", sub))
            self.glass.save(os.path.join(d, "in", sub, "scan.png"), dpi=(150, 150))
        with open(os.path.join(d, "in", "notes.txt"), "w") as f:
            f.write("not a scan\n")
        status, out, err = self.run_case(["--json", "-q", "--recursive", "--crop", os.path.join(d, "crops"),
                                          "--overlay", os.path.join(d, "ov"), os.path.join(d, "in")])
        self.assertEqual(status, 0, err)
        self.assertEqual(len(json_lines(out)), 2)
        for sub in ("2019", "2020/june"):
            self.assertTrue(os.path.exists(os.path.join(d, "crops", sub, "scan_photo1.png")), sub)
            self.assertTrue(os.path.exists(os.path.join(d, "ov", sub, "scan_overlay.png")), sub)

    def jpeg_quality(self):
        r, crops = self.photo_run("q90", encode_pil(self.glass, "PNG", dpi=(150, 150)), "--format", "jpg",
                                  "--quality", "90")
        img = Image.open(crops[0])
        self.assertEqual(img.format, "JPEG")
        reference = Image.open(io.BytesIO(encode_pil(Image.new("RGB", (8, 8)), "JPEG", quality=90)))
        self.assertEqual(img.quantization[0], reference.quantization[0])

    def name_template_margin_verbose(self):
        r, crops = self.photo_run("named", encode_pil(self.glass, "PNG", dpi=(150, 150)), "--name",
                                  "{stem}-p{page}-{index}", "--margin", "5", "-v")
        self.assertEqual([os.path.basename(c) for c in crops], ["scan-p1-1.png"])
        grown = 2 * 5 * 150 / 25.4  # 5 mm on each side at 150 dpi
        self.assertEqual(Image.open(crops[0]).size, (round(r["photos"][0]["w"] + grown), round(r["photos"][0]["h"] + grown)))

    def verbose_says_why(self):
        src = self.write("verbose.png", encode_pil(self.glass, "PNG", dpi=(150, 150)))
        status, out, err = run_tool("-q", "-v", src)
        self.assertEqual(status, 0, err)
        for stage in ("opened", "read", "analysis"):
            self.assertRegex(err, r"%s: %s [0-9.]+ s" % (re.escape(src), stage))
        self.assertIn("dpi 150 from the file (pHYs", err)

    def escape_codes_only_for_real_terminals(self):
        src = self.write("tty.png", encode_pil(self.glass, "PNG", dpi=(150, 150)))
        seen = {}
        for term in ("dumb", "xterm"):
            master, slave = pty.openpty()
            p = subprocess.Popen([TOOL, src, src, "-j", "1"], stdout=subprocess.DEVNULL,
                                 stderr=slave, env=dict(os.environ, TERM=term))
            os.close(slave)
            chunks = []
            while True:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    break
                if not data:
                    break
                chunks.append(data)
            p.wait(timeout=60)
            os.close(master)
            seen[term] = b"".join(chunks)
        self.assertNotIn(b"\x1b", seen["dumb"])
        self.assertIn(b"\x1b[K", seen["xterm"])  # the check itself can see them

    def help_has_examples(self):
        status, out, err = self.run_case(["--help"])
        self.assertEqual(status, 0)
        examples = out.split("Examples:")[1]
        self.assertEqual(len([l for l in examples.splitlines() if l.strip().startswith("region-analyze")
                              or "| region-analyze" in l]), 3)
        status, out, err = self.run_case(["--version"])
        self.assertRegex(out, r"^region-analyze \d+\.\d+\.\d+")

    def lanczos_sharper(self):
        rng = np.random.default_rng(5)
        pattern = np.kron(rng.integers(20, 230, (50, 75, 3)), np.ones((4, 4, 1))).astype(np.uint8)
        glass, _ = photo_glass((620, 480), [(pattern, (300, 240), 7.0)])
        src = self.write("sharp.png", encode_pil(glass, "PNG", dpi=(150, 150)))
        sharpness = {}
        for kernel in ("bilinear", "lanczos"):
            d = self.case_dir("sharp-" + kernel)
            status, out, err = self.run_case(["-q", "--crop", d, "--interpolate", kernel, src])
            self.assertEqual(status, 0, err)
            sharpness[kernel] = laplacian_variance(Image.open(os.path.join(d, "sharp_photo1.png")))
        self.assertGreater(sharpness["lanczos"], 1.2 * sharpness["bilinear"])

    def output_names_unique(self):
        # Page 1 of scan.tif and scan_p1.png would both write scan_p1_photo1
        # and scan_p1_overlay; two inputs of one stem would share every name.
        # Every clash is resolved before anything is written, in input order.
        d = self.case_dir("collide")
        os.makedirs(os.path.join(d, "a"))
        os.makedirs(os.path.join(d, "b"))
        self.glass.save(os.path.join(d, "scan.tif"), save_all=True, append_images=[self.glass], dpi=(150, 150))
        self.glass.save(os.path.join(d, "scan_p1.png"), dpi=(150, 150))
        self.glass.save(os.path.join(d, "a", "x.png"), dpi=(150, 150))
        self.glass.save(os.path.join(d, "b", "x.png"), dpi=(150, 150))
        inputs = [os.path.join(d, n) for n in ("scan.tif", "scan_p1.png", "a/x.png", "b/x.png")]
        for run, extra in (("default", []), ("named", ["--name", "{stem}-{index}"])):
            out, ov = os.path.join(d, run, "crops"), os.path.join(d, run, "ov")
            status, stdout, err = self.run_case(["--json", "-q", "-j", "4", "--crop", out, "--overlay", ov, *extra, *inputs])
            self.assertEqual(status, 0, err)
            results = json_lines(stdout)
            written = [w for r in results for w in r["written"]]
            self.assertEqual(len(written), len(set(written)), run)
            on_disk = {os.path.join(p, n) for p in (out, ov) for n in os.listdir(p)}
            self.assertEqual(set(written), on_disk, run)
            self.assertEqual(len(written), 2 * 5, run)  # 5 pages, an overlay and a crop each
            renamed = [os.path.relpath(r["file"], d) for r in results
                       if "output-renamed" in [w["code"] for w in r["warnings"]]]
            self.assertEqual(renamed, ["scan_p1.png", "b/x.png"], run)
            self.assertTrue(os.path.exists(os.path.join(ov, "scan_p1~2_overlay.png")), run)

    def interrupted_batch(self):
        d = self.case_dir("sigint")
        big, _ = photo_glass((1800, 1400), [(texture(700, 500, 33), (600, 500), 3.0), (texture(600, 500, 34), (1300, 900), -2.0)])
        files = []
        for i in range(8):
            files.append(os.path.join(d, "s%d.png" % i))
            big.save(files[-1], dpi=(150, 150))
        for sig, code in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            out = os.path.join(d, "crops-%d" % sig)
            p = subprocess.Popen([TOOL, "--json", "-q", "-j", "2", "--crop", out, *files],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            p.stdout.readline()  # the first file is done: the rest are under way
            time.sleep(0.05)
            p.send_signal(sig)
            p.communicate(timeout=60)
            self.assertEqual(p.returncode, code)
            self.assertEqual([n for n in os.listdir(out) if ".tmp" in n], [])
            self.assertLess(len(os.listdir(out)), 2 * len(files))

    def stale_temporaries_swept(self):
        # A run killed by SIGKILL leaves its temporaries; the next run that
        # writes to the folder removes those of the tool's own pattern that
        # are older than it, and nothing else.
        d = self.case_dir("stale")
        crops = os.path.join(d, "crops")
        os.makedirs(crops)
        an_hour_ago = time.time() - 3600
        names = {".ra-Ab3xZ9.tmp": an_hour_ago, ".ra-Qq1234.tmp": None, ".ra-old.tmp": an_hour_ago,
                 "notes.tmp": an_hour_ago, ".ra-Ab3xZ9.tmp.keep": an_hour_ago}
        for name, mtime in names.items():
            with open(os.path.join(crops, name), "w") as f:
                f.write("x")
            if mtime:
                os.utime(os.path.join(crops, name), (mtime, mtime))
        src = os.path.join(d, "scan.png")
        self.glass.save(src, dpi=(150, 150))
        status, out, err = self.run_case(["--json", "-q", "--crop", crops, src])
        self.assertEqual(status, 0, err)
        self.assertEqual(sorted(os.listdir(crops)), sorted(["scan_photo1.png", *list(names)[1:]]))

    def full_stdout(self):
        src = self.write("full.png", encode_pil(self.glass, "PNG", dpi=(150, 150)))
        with open("/dev/full", "w") as full:
            p = subprocess.run([TOOL, "--json", "-q", src], stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertIn("No space left on device", p.stderr.decode())

    def read_only_output(self):
        d = self.case_dir("readonly")
        src = os.path.join(d, "scan.png")
        self.glass.save(src, dpi=(150, 150))
        crops = os.path.join(d, "crops")
        os.makedirs(crops)
        os.chmod(crops, 0o555)
        os.chmod(d, 0o755)
        os.chmod(self.dir, 0o755)
        user = 65534 if os.geteuid() == 0 else None  # root writes anywhere: run as nobody
        status, out, err = self.run_case(["--json", "-q", "--crop", crops, src], user=user)
        self.assertEqual(status, 1, err)
        self.assertIn("Permission denied", self.single(out)["error"])

    CASES = ["exif_only_resolution", "exif_thumbnail_dropped", "orientation_6", "orientation_8", "icc_png", "icc_jpeg", "sixteen_bit_png",
             "sixteen_bit_tiff", "gray_print", "multipage_tiff", "webp", "gif", "bmp", "pdf_page", "stdin_pipe",
             "recursive_directory", "jpeg_quality", "name_template_margin_verbose", "verbose_says_why",
             "escape_codes_only_for_real_terminals", "help_has_examples", "lanczos_sharper", "output_names_unique", "interrupted_batch",
             "stale_temporaries_swept", "full_stdout", "read_only_output"]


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
            self.assertEqual(os.listdir(d), [])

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


def main():
    global TOOL, PROBE, MEMORY_PEAKS
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--no-memory-peaks", action="store_true")
    args, rest = ap.parse_known_args()
    TOOL, PROBE = os.path.abspath(args.tool), os.path.abspath(args.probe)
    MEMORY_PEAKS = not args.no_memory_peaks
    warnings.simplefilter("ignore", ResourceWarning)  # PIL images are left to the collector
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
