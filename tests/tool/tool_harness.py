"""What the end-to-end tests of region-analyze share: running the tool,
the inputs they make (PIL and numpy, plus a few formats written by hand so
that the exact bytes are known), their working directories and the command
line every test file takes.

usage: test_tool_<part>.py --tool PATH --probe PATH [--no-memory-peaks] [unittest arguments, e.g. DecodeTest]
"""
import argparse
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import warnings
import zlib

import numpy as np
from PIL import Image, ImageDraw, ImageFont


TOOL = None
PROBE = None
MEMORY_PEAKS = True  # off for sanitizer builds
FONT_PATHS = ["/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
              "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"]


# ------------------------------------------------------------------ running

def run_tool(*args, cwd=None):
    p = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True, cwd=cwd, timeout=120)
    return p.returncode, p.stdout, p.stderr


def listed(folder):
    """The names in an output folder, in order, without the tool's hidden
    marker (and temporaries): what a person sees there."""
    return sorted(n for n in os.listdir(folder) if not n.startswith("."))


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


def pdf_bytes(pages, tree=""):
    """A PDF of pages given as dicts: "box" (the MediaBox; None: inherited),
    "content" (the content stream, str), "images" ({name: 8-bit gray
    array}), "forms" ({name: (BBox, content)}, drawing the page's images),
    "fonts" (names of Helvetica fonts) and "extra" (more of the page
    dictionary, e.g. "/Rotate 90"); tree: more of the page tree's root,
    which its pages inherit."""
    objects = []  # bodies; object n is objects[n - 1]

    def add(body):
        objects.append(body)
        return len(objects)

    def stream(head, data):
        return b"<< %s /Length %d >>\nstream\n" % (head.encode(), len(data)) + data + b"\nendstream"

    kids = []
    pages_ref = add(None)
    for page in pages:
        xobjects = []
        for name, arr in page.get("images", {}).items():
            h, w = arr.shape[:2]
            ref = add(stream("/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray "
                             "/BitsPerComponent 8" % (w, h), np.ascontiguousarray(arr, np.uint8).tobytes()))
            xobjects.append("/%s %d 0 R" % (name, ref))
        images = " ".join(xobjects)
        for name, (bbox, content) in page.get("forms", {}).items():
            ref = add(stream("/Type /XObject /Subtype /Form /BBox [%s] /Resources << /XObject << %s >> >>"
                             % (" ".join(map(str, bbox)), images), content.encode()))
            xobjects.append("/%s %d 0 R" % (name, ref))
        content = add(stream("", page["content"].encode()))
        box = "/MediaBox [%s]" % " ".join(map(str, page["box"])) if page.get("box") else ""
        fonts = " ".join("/%s << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>" % f for f in page.get("fonts", ()))
        kids.append(add(("<< /Type /Page /Parent %d 0 R %s /Resources << /XObject << %s >> /Font << %s >> >> "
                         "/Contents %d 0 R %s >>" % (pages_ref, box, " ".join(xobjects), fonts, content,
                                                     page.get("extra", ""))).encode()))
    objects[pages_ref - 1] = ("<< /Type /Pages /Count %d /Kids [%s] %s >>"
                              % (len(kids), " ".join("%d 0 R" % k for k in kids), tree)).encode()
    catalog = add(b"<< /Type /Catalog /Pages %d 0 R >>" % pages_ref)
    out, offsets = b"%PDF-1.4\n", []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    return out + b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, catalog, xref)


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


def angle_error(a, b):
    return abs((a - b + 45.0) % 90.0 - 45.0)


def main(test_globals):
    """Runs the calling file's cases; the paths it is given reach that file's
    names as well as the harness's."""
    global TOOL, PROBE, MEMORY_PEAKS
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--no-memory-peaks", action="store_true")
    args, rest = ap.parse_known_args()
    TOOL, PROBE = os.path.abspath(args.tool), os.path.abspath(args.probe)
    MEMORY_PEAKS = not args.no_memory_peaks
    test_globals.update(TOOL=TOOL, PROBE=PROBE, MEMORY_PEAKS=MEMORY_PEAKS)
    warnings.simplefilter("ignore", ResourceWarning)  # PIL images are left to the collector
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
