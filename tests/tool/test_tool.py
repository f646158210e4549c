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
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont

TOOL = None
PROBE = None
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


def photo_glass(size, photos, seed=0):
    """A glass of `size` with prints [(texture array, centre, angle_deg)], the
    angle clockwise as displayed. Returns the PIL image and the truth."""
    glass = Image.new("RGB", size, GLASS)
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
        ]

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
        ("scan.ppm", pnm_bytes("P6", arr, 255), "PNM", 300, "default"),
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
                    self.assertIn("default-dpi", [w["code"] for w in r["warnings"]])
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
            (["--crop", self.path("crops"), a, b],),
        ]
        for (args,) in cases:
            with self.subTest(args=args):
                status, out, err = run_tool(*args)
                self.assertEqual(status, 2)
                self.assertNotEqual(err.strip(), "")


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

    def matched(self):
        """(truth, photo, location) triples, matched by centre."""
        out = []
        for t in self.truth:
            p = min(self.result["photos"], key=lambda p: math.hypot(p["cx"] - t["cx"], p["cy"] - t["cy"]))
            loc = next(l for l in self.result["locations"] if l["index"] == p["index"])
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
        for _, p, loc in self.matched():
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
        self.assertAlmostEqual(r["skew_deg"], 2.0, delta=0.3)
        self.assertEqual(len(r["locations"]), 1)
        self.assertEqual(r["locations"][0]["index"], 0)
        out = Image.open(self.path("out/page_page.png"))
        self.assertEqual(out.size, page.size)
        # Deskewed, the lines lie level: the row profile is sharper than before.
        def sharpness(img):
            ink = 255 - np.asarray(img.convert("L")).astype(float)
            return ink.sum(axis=1).std()
        self.assertGreater(sharpness(out), 1.3 * sharpness(page))


def main():
    global TOOL, PROBE
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--probe", required=True)
    args, rest = ap.parse_known_args()
    TOOL, PROBE = os.path.abspath(args.tool), os.path.abspath(args.probe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
