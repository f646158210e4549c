#!/usr/bin/env python3
"""region-analyze end to end: photos, warnings, text pages and the refinement."""
import math
import os

import numpy as np
from PIL import Image

from tool_harness import (listed, Workdir, analyse_json, angle_error, bordered_print_glass, encode_pil, json_lines,
                          main, photo_glass, run_tool, text_page, texture)


def polygon_centre(corners):
    return (sum(p[0] for p in corners) / 4.0, sum(p[1] for p in corners) / 4.0)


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
        crops = listed(os.path.join(self.dir, "crops"))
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
        # a sixth of the print lies beyond the glass edge
        glass, _ = photo_glass((600, 500), [(texture(300, 200, 21), (100, 300), 0.0)])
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
        self.assertEqual(listed(out), ["mixed_page.png", "mixed_photo1.png"])
        def sharpness(img):
            ink = 255 - np.asarray(img.convert("L")).astype(float)
            return ink.sum(axis=1).std()
        self.assertGreater(sharpness(Image.open(os.path.join(out, "mixed_page.png"))), 1.2 * sharpness(self.page))
        exact = self.run_json("--exact", self.mixed)
        self.assertEqual(exact["class"], "photo")
        self.assertIsNone(exact["skew_deg"])
        self.assertIsNone(exact["page_skew_deg"])


if __name__ == "__main__":
    main(globals())
