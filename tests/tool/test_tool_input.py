#!/usr/bin/env python3
"""region-analyze end to end: reading every input format, refusals, usage and resolution."""
import io
import json
import os
import subprocess

import numpy as np
from PIL import Image, ImageOps

from tool_harness import (GLASS, PROBE, Workdir, analyse_json, encode_pil, jpeg_dots_per_cm, json_lines,
                          main, photo_glass, png_bytes, pnm_bytes, rgb, run_tool, scaled, texture)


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


if __name__ == "__main__":
    main(globals())
