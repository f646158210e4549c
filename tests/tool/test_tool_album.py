#!/usr/bin/env python3
"""region-analyze end to end: album pages."""
import math
import os

import numpy as np
from PIL import Image

from tool_harness import listed, Workdir, analyse_json, angle_error, json_lines, main, photo_glass, run_tool, texture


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
        self.assertEqual(listed(out), ["pale_photo1.png", "pale_photo2.png"])

    def test_crop_to_picture_is_inside_the_border(self):
        sizes = {}
        for part in ("print", "picture"):
            out = self.path("crops-" + part)
            r = self.run_json(self.page, "--crop", out, "--crop-to", part)
            self.assertEqual(listed(out), ["album_photo1.png", "album_photo2.png"])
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

    def test_crop_pages_writes_the_page_as_its_outline(self):
        out = self.path("crops-pages")
        r = self.run_json(self.page, "--crop", out, "--crop-pages")
        pages = r["album_page"]["pages"]
        # The page covers the glass: one page, the whole image.
        self.assertEqual([(p["side"], p["orientation_deg"]) for p in pages], [("single", 0)])
        self.assertEqual(pages[0]["polygon"], [[0, 0], [1200, 0], [1200, 900], [0, 900]])
        self.assertEqual(sorted(n for n in os.listdir(out) if not n.startswith(".")), ["album_page1.png", "album_photo1.png", "album_photo2.png"])
        with Image.open(os.path.join(out, "album_page1.png")) as img:
            self.assertEqual(img.size, (1200, 900))
        status, _, err = run_tool("--crop-pages", self.page)
        self.assertEqual(status, 2)
        self.assertIn("--crop", err)


if __name__ == "__main__":
    main(globals())
