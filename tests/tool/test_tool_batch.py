"""End-to-end tests of region-analyze's batch runs over folders it has
written to before: outputs never read as inputs, a scan's crops replaced as
one set, --skip-done and --resume, and a review project's edited boxes.

usage: test_tool_batch.py --tool PATH --probe PATH [unittest arguments]
"""
import json
import os
import shutil

from PIL import Image

from tool_harness import Workdir, analyse_json, listed, main, photo_glass, run_tool, texture

TWO = [(texture(260, 180, 41), (200, 200), 0.0), (texture(200, 260, 42), (560, 400), 0.0)]
ONE = TWO[:1]


def glass(photos):
    img, _ = photo_glass((800, 600), photos)
    return img


def fnv1a64(data):
    h = 14695981039346656037
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


class BatchTest(Workdir):
    def scan_folder(self, name, photos=TWO):
        d = self.path(name)
        os.makedirs(d)
        glass(photos).save(os.path.join(d, "scan.png"), dpi=(150, 150))
        return d, os.path.join(d, "scan.png")

    def test_rerun_that_finds_fewer_prints_leaves_no_stale_crop(self):
        d, scan = self.scan_folder("stale")
        crops = os.path.join(d, "crops")
        status, _, err = analyse_json("--crop", crops, scan)
        self.assertEqual(status, 0, err)
        self.assertEqual(listed(crops), ["scan_photo1.png", "scan_photo2.png"])
        mine = os.path.join(crops, "scan_photo3.png")  # not the tool's: never removed
        shutil.copy(os.path.join(crops, "scan_photo1.png"), mine)
        glass(ONE).save(scan, dpi=(150, 150))
        status, results, err = analyse_json("--crop", crops, scan)
        self.assertEqual(status, 0, err)
        self.assertEqual(len(results[0]["photos"]), 1)
        self.assertEqual(listed(crops), ["scan_photo1.png", "scan_photo3.png"])

    def test_recursive_run_never_reads_outputs(self):
        d, _ = self.scan_folder("archive")
        os.makedirs(os.path.join(d, ".region-analyze"))
        glass(ONE).save(os.path.join(d, ".region-analyze", "thumb.png"))
        for _ in range(2):
            status, out, err = run_tool("--json", "-v", "-r", "--crop", os.path.join(d, "crops"), "--overlay",
                                        os.path.join(d, "ov") + "/", d)
            self.assertEqual(status, 0, err)
            self.assertEqual([json.loads(l)["file"] for l in out.splitlines()], [os.path.join(d, "scan.png")])
        self.assertIn("skipped 3 outputs", err)  # crops, ov, the sidecar
        # A folder renamed since it was written keeps its marker.
        os.rename(os.path.join(d, "ov"), os.path.join(d, "old overlays"))
        status, out, err = run_tool("--json", "-q", "-r", d)
        self.assertEqual((status, len(out.splitlines())), (0, 1), err)

    def test_skip_done_and_resume(self):
        d, scan = self.scan_folder("resume")
        other = os.path.join(d, "other.png")
        glass(ONE).save(other, dpi=(150, 150))
        crops = os.path.join(d, "crops")
        status, first, err = run_tool("--json", "-q", "--crop", crops, scan)
        self.assertEqual(status, 0, err)
        status, out, err = run_tool("--json", "--skip-done", "--crop", crops, scan, other)
        self.assertEqual(status, 0, err)
        self.assertEqual([json.loads(l)["file"] for l in out.splitlines()], [other])
        self.assertIn("1 done earlier, skipped", err)
        # Resumed, the output is whole: the earlier record exactly as printed then.
        status, out, err = run_tool("--json", "-q", "--resume", "--crop", crops, scan, other)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.splitlines(), [first.strip(), out.splitlines()[1]])
        self.assertEqual(json.loads(out.splitlines()[1])["file"], other)
        # Other options, or a changed file, are analysed again.
        for args in (["--margin", "1"], []):
            if not args:
                os.utime(scan, ns=(os.stat(scan).st_atime_ns, os.stat(scan).st_mtime_ns + 10**9))
            status, out, err = run_tool("--json", "-q", "--skip-done", "--crop", crops, *args, scan)
            self.assertEqual((status, len(out.splitlines())), (0, 1), (args, err))

    def test_edited_boxes_are_cut(self):
        root, scan = self.scan_folder("project")
        side = os.path.join(root, ".region-analyze")
        os.makedirs(os.path.join(side, "scans"))
        with open(os.path.join(side, "project.json"), "w") as f:
            json.dump({"format": "region-analyze-project", "version": 1, "created": "2027-01-04T00:00:00Z",
                       "tool": "test", "crop_dir": "crops"}, f)
        st = os.stat(scan)
        box = {"cx": 300.0, "cy": 250.0, "w": 120.0, "h": 90.0, "angle_deg": 0.0, "picture": None,
               "quarter_turns": 1, "meta": {}}
        sid = fnv1a64(b"scan.png#1")
        state = {"version": 1, "id": sid, "file": "scan.png", "page": 1,
                 "source": {"size": st.st_size, "mtime_ns": st.st_mtime_ns}, "options": "", "revision": 2,
                 "status": "edited", "review": {"needed": False, "reasons": []}, "answer": None,
                 "edit": {"class": "photo", "orientation_deg": 0, "photos": [box]}, "written": [], "history": []}
        with open(os.path.join(side, "scans", sid + ".json"), "w") as f:
            json.dump(state, f)
        crops = os.path.join(root, "crops")
        status, results, err = analyse_json("--crop", crops, scan)
        self.assertEqual(status, 0, err)
        r = results[0]
        self.assertTrue(r["edited"])
        self.assertEqual(r["edited_photos"], [box])
        self.assertEqual(len(r["photos"]), 2)  # the answers stay the analysis's
        self.assertEqual(listed(crops), ["scan_photo1.png"])
        with Image.open(os.path.join(crops, "scan_photo1.png")) as crop:
            self.assertEqual(crop.size, (90, 120))  # a quarter turn stands it upright
        # Edited in the review: done, whatever another crop folder holds.
        status, out, err = run_tool("--json", "-q", "--skip-done", "--crop", self.path("elsewhere"), scan)
        self.assertEqual((status, out), (0, ""), err)


if __name__ == "__main__":
    main(globals())
