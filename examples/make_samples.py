#!/usr/bin/env python3
"""Makes the sample scans in this directory.

Everything is drawn here from a fixed seed: photo-like prints from noise and
gradients, prose set in DejaVu (Debian: fonts-dejavu-core), a line drawing.
Each sample is an A5 glass at 150 dpi, so that the files stay small.

    python3 examples/make_samples.py [--out examples]

Needs python3-numpy and python3-pil (Debian's /usr/bin/python3).
"""
import argparse
import os

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

DPI = 150
GLASS_MM = (148, 210)  # A5, portrait
FONT_DIR = "/usr/share/fonts/truetype/dejavu"


def px(mm):
    return int(round(mm * DPI / 25.4))


def glass(rng):
    """An off-white glass, a little brighter at the top, with faint grain."""
    w, h = px(GLASS_MM[0]), px(GLASS_MM[1])
    ramp = np.linspace(250, 243, h)[:, None, None]
    base = np.broadcast_to(ramp, (h, w, 3)) + rng.normal(0, 1.2, (h, w, 3))
    return Image.fromarray(np.clip(base, 0, 255).astype(np.uint8))


def fractal(rng, w, h, octaves=6):
    """Smooth noise in 0..1 from random grids of rising resolution."""
    acc = np.zeros((h, w))
    amp, total = 1.0, 0.0
    for o in range(octaves):
        cells = 2 ** (o + 2)
        grid = rng.random((cells, cells))
        layer = Image.fromarray((grid * 255).astype(np.uint8)).resize((w, h), Image.BICUBIC)
        acc += amp * np.asarray(layer, float) / 255.0
        total += amp
        amp *= 0.55
    return acc / total


def landscape(rng, w, h):
    """Sky, sun, mountains, a lake and meadows: a holiday print."""
    y = np.arange(h)[:, None] / h
    x = np.arange(w)[None, :] / w
    img = np.zeros((h, w, 3))
    sky = np.stack([90 + 120 * y, 140 + 90 * y, 230 - 20 * y], -1)
    img[:] = np.broadcast_to(sky, (h, w, 3))
    clouds = fractal(rng, w, h)
    img += (np.clip(clouds - 0.55, 0, 1) * 300)[:, :, None]
    sun = (x - 0.75) ** 2 + ((y - 0.2) * h / w) ** 2 < 0.004
    img[sun] = (255, 235, 160)
    ridge = 0.45 + 0.15 * (fractal(rng, w, 1, 5)[0] - 0.5) * 2
    mountains = y > ridge[None, :]
    rock = fractal(rng, w, h)
    img[mountains] = np.stack([90 + 60 * rock, 85 + 50 * rock, 95 + 40 * rock], -1)[mountains]
    meadow = y > 0.62 + 0.03 * np.sin(x * 9)
    grass = fractal(rng, w, h)
    img[meadow] = np.stack([60 + 80 * grass, 120 + 90 * grass, 40 + 30 * grass], -1)[meadow]
    lake = (y > 0.7) & (y < 0.8) & (np.abs(x - 0.35) < 0.25 - (y - 0.75) ** 2 * 20)
    img[lake] = np.stack([50 + 40 * grass, 90 + 50 * grass, 160 + 60 * grass], -1)[lake]
    img += rng.normal(0, 4, img.shape)
    return Image.fromarray(np.clip(img, 0, 255).astype(np.uint8))


def still_life(rng, w, h):
    """Shaded spheres on a soft backdrop, printed in black and white."""
    yy, xx = np.mgrid[0:h, 0:w].astype(float)
    img = 70 + 90 * (yy / h) + 30 * fractal(rng, w, h)
    for _ in range(5):
        cx, cy, r = rng.uniform(0.2, 0.8) * w, rng.uniform(0.3, 0.8) * h, rng.uniform(0.1, 0.22) * min(w, h)
        d = np.hypot(xx - cx, yy - cy)
        inside = d < r
        light = np.clip(1.0 - np.hypot(xx - cx + r / 3, yy - cy + r / 3) / (1.4 * r), 0, 1)
        img[inside] = (30 + 200 * light)[inside]
    img += rng.normal(0, 5, img.shape)
    gray = np.clip(img, 0, 255).astype(np.uint8)
    return Image.fromarray(gray).convert("RGB")


def with_border(print_img, mm):
    b = px(mm)
    framed = Image.new("RGB", (print_img.width + 2 * b, print_img.height + 2 * b), (248, 248, 245))
    framed.paste(print_img, (b, b))
    return framed


def lay(glass_img, print_img, centre, angle_deg):
    """Lays a print on the glass, turned clockwise by angle_deg as displayed."""
    mask = Image.new("L", print_img.size, 255)
    turned = print_img.rotate(-angle_deg, expand=True, resample=Image.BICUBIC)
    turned_mask = mask.rotate(-angle_deg, expand=True, resample=Image.BICUBIC)
    # A soft shadow along the print's lower right edge, as prints cast on glass.
    shadow = turned_mask.filter(ImageFilter.GaussianBlur(3)).point(lambda v: v * 0.25)
    x, y = int(centre[0] - turned.width / 2), int(centre[1] - turned.height / 2)
    glass_img.paste((150, 150, 150), (x + 2, y + 2), shadow)
    glass_img.paste(turned, (x, y), turned_mask)


def photo_sample(rng):
    g = glass(rng)
    lay(g, with_border(landscape(rng, px(100), px(70)), 3), (px(72), px(55)), -12.0)
    lay(g, still_life(rng, px(60), px(80)), (px(48), px(150)), 7.0)
    lay(g, landscape(rng, px(45), px(32)), (px(115), px(160)), 0.0)
    return g


PROSE = (
    "A scanner sees the whole glass at once, and it cannot know what the user laid on it. "
    "A few holiday prints, a letter from the bank, the drawing a child made of the house: "
    "each wants different treatment. Prints are cut out and turned upright, each on its own; "
    "a page of text is straightened as a whole and kept sharp; a drawing keeps its thin lines. "
    "The analysis answers these questions from the pixels alone. It finds the dark marks on "
    "the light glass, groups them into areas, and judges each area by its size, its density and "
    "the way its colours follow its gray levels. Large dense areas whose colours move together "
    "are photographs; sparse ones are line art; the small marks in rows are characters. "
    "When the marks are mostly characters, the page is a text page, and its lines tell how far "
    "it is turned: the profile of a band of the page shifts from one band to the next by as much "
    "as the lines rise or fall across it."
)


def text_sample():
    w, h = px(GLASS_MM[0]), px(GLASS_MM[1])
    big = Image.new("L", (w * 2, h * 2), 255)
    d = ImageDraw.Draw(big)
    title = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf"), px(5))
    body = ImageFont.truetype(os.path.join(FONT_DIR, "DejaVuSerif.ttf"), px(3.2))
    left, right = w // 2 + px(18), w * 3 // 2 - px(18)
    y = h // 2 + px(20)
    d.text((left, y), "What lies on the glass?", font=title, fill=0)
    y += px(12)
    words, line = (PROSE + " " + PROSE).split(), []
    for word in words:
        if d.textlength(" ".join(line + [word]), font=body) > right - left:
            d.text((left, y), " ".join(line), font=body, fill=20)
            y += px(5.2)
            line = []
            if y > h * 3 // 2 - px(30):
                break
        line.append(word)
    turned = big.rotate(-1.5, resample=Image.BICUBIC, fillcolor=255)
    return turned.crop((w // 2, h // 2, w * 3 // 2, h * 3 // 2))


def drawing_sample():
    """A house with a tree and a sun, drawn in thin lines."""
    w, h = px(GLASS_MM[0]), px(GLASS_MM[1])
    img = Image.new("L", (w, h), 255)
    d = ImageDraw.Draw(img)
    lw = max(1, px(0.4))
    x0, y0, x1, y1 = px(30), px(95), px(100), px(150)
    d.rectangle((x0, y0, x1, y1), outline=0, width=lw)
    d.polygon([(x0 - px(6), y0), ((x0 + x1) // 2, px(60)), (x1 + px(6), y0)], outline=0, width=lw)
    d.rectangle((px(58), px(120), px(72), y1), outline=0, width=lw)
    for wx in (px(38), px(80)):
        d.rectangle((wx, px(105), wx + px(12), px(117)), outline=0, width=lw)
        d.line((wx + px(6), px(105), wx + px(6), px(117)), fill=0, width=lw)
        d.line((wx, px(111), wx + px(12), px(111)), fill=0, width=lw)
    d.line((px(112), y1, px(112), px(118)), fill=0, width=lw * 2)
    d.ellipse((px(100), px(88), px(126), px(122)), outline=0, width=lw)
    d.ellipse((px(108), px(25), px(128), px(45)), outline=0, width=lw)
    for k in range(12):
        a = k * np.pi / 6
        cx, cy = px(118), px(35)
        d.line((cx + np.cos(a) * px(10), cy + np.sin(a) * px(10), cx + np.cos(a) * px(17), cy + np.sin(a) * px(17)),
               fill=0, width=lw)
    d.line((px(10), y1, px(138), y1), fill=0, width=lw)
    for k in range(14):
        d.line((px(12) + k * px(9), y1, px(8) + k * px(9), y1 + px(6)), fill=0, width=lw)
    return img


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out", default=here)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    rng = np.random.default_rng(20240611)
    photo_sample(rng).save(os.path.join(a.out, "photos.jpg"), quality=82, dpi=(DPI, DPI))
    # Sixteen gray levels keep the antialiased glyphs and halve the file.
    text_sample().quantize(colors=16).save(os.path.join(a.out, "text.png"), dpi=(DPI, DPI), optimize=True, bits=4)
    drawing_sample().convert("1").save(os.path.join(a.out, "drawing.png"), dpi=(DPI, DPI), optimize=True)


if __name__ == "__main__":
    main()
