#!/usr/bin/env python3
"""region-analyze end to end: archive formats and manners."""
import io
import os
import pty
import re
import shutil
import signal
import struct
import subprocess
import time

import numpy as np
from PIL import ExifTags, Image, ImageCms

from other_user import tool_for_other_user
from tool_harness import (listed, GLASS, NamedCases, TOOL, Workdir, encode_pil, json_lines, main, photo_glass,
                          png_bytes, run_tool, texture)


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
            tool, kw["env"] = tool_for_other_user(TOOL, self.dir)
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
        crops = listed(os.path.join(d, "crops"))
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
        self.assertEqual({Image.open(os.path.join(d, c)).mode for c in listed(d)}, {"RGB"})

    def multipage_tiff(self):
        d = self.case_dir("pages")
        blank = Image.new("RGB", self.glass.size, GLASS)
        path = os.path.join(d, "stack.tif")
        self.glass.save(path, save_all=True, append_images=[blank, self.glass], dpi=(150, 150))
        status, out, err = self.run_case(["--json", "-q", "--crop", os.path.join(d, "crops"), "--pages", "1-2", path])
        self.assertEqual(status, 0, err)
        results = json_lines(out)
        self.assertEqual([(r["page"], r["pages"], r["class"]) for r in results], [(1, 3, "photo"), (2, 3, "empty")])
        self.assertEqual(listed(os.path.join(d, "crops")), ["stack_p1_photo1.png"])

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
        # A page of one scan is read at the scan's resolution whatever --pdf-dpi says: the crop is not upscaled.
        r, crops = self.photo_run("pdf-scan", encode_pil(self.glass, "PDF", resolution=200), "--pdf-dpi", "75",
                                  fmt_ext="pdf")
        self.assertEqual((r["width"], r["height"], r["dpi"], r["dpi_source"], r["dpi_from"]),
                         (620, 480, 200, "file", "PDF image"))
        self.crop_matches_print(crops[0], r["photos"][0])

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
        self.assertEqual(listed(d), ["stdin_photo1.png"])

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
            on_disk = {os.path.join(p, n) for p in (out, ov) for n in listed(p)}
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
        left = sorted(n for n in os.listdir(crops) if n != ".region-analyze-output")
        self.assertEqual(left, sorted(["scan_photo1.png", *list(names)[1:]]))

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
        # Refused before the first analysis, not found after the last.
        self.assertEqual((status, out), (2, ""), err)
        self.assertIn("cannot write to directory " + crops + ": Permission denied", err)

    CASES = ["exif_only_resolution", "exif_thumbnail_dropped", "orientation_6", "orientation_8", "icc_png", "icc_jpeg", "sixteen_bit_png",
             "sixteen_bit_tiff", "gray_print", "multipage_tiff", "webp", "gif", "bmp", "pdf_page", "stdin_pipe",
             "recursive_directory", "jpeg_quality", "name_template_margin_verbose", "verbose_says_why",
             "escape_codes_only_for_real_terminals", "help_has_examples", "lanczos_sharper", "output_names_unique", "interrupted_batch",
             "stale_temporaries_swept", "full_stdout", "read_only_output"]


if __name__ == "__main__":
    main(globals())
