#!/usr/bin/env python3
"""End-to-end tests of how region-analyze behaves as a command: the names it
writes to, the folders it cannot write, standard output that fails, an
interrupted batch, names that are not UTF-8.

usage: test_tool_conventions.py --tool PATH [unittest arguments]
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

from other_user import as_nobody, tool_for_other_user

TOOL = None
REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCAN = os.path.join(REPO, "examples", "photos.jpg")


def tool(*args, **kw):
    return subprocess.run([TOOL, *args], capture_output=True, timeout=120, **kw)


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ra-conv-")
        os.chmod(self.dir, 0o755)  # another user runs the tool in some cases
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def scans(self, *names):
        for n in names:
            shutil.copy(SCAN, self.path(n))
            os.chmod(self.path(n), 0o644)
        return [self.path(n) for n in names]


class OutputsTest(ToolCase):
    def test_overlay_format_follows_its_name(self):
        scan, = self.scans("p.jpg")
        for name, fmt in [("o.png", "PNG"), ("o.JPG", "JPEG"), ("o.jpeg", "JPEG"), ("o.tif", "TIFF"),
                          ("o.webp", "WEBP")]:
            p = tool("-q", "--overlay", self.path(name), scan)
            self.assertEqual(p.returncode, 0, p.stderr)
            with Image.open(self.path(name)) as im:
                self.assertEqual(im.format, fmt, name)
        for name in ("o.gif", "o", "o.png.txt"):
            p = tool("-q", "--overlay", self.path(name), scan)
            self.assertEqual(p.returncode, 2, name)
            self.assertIn(b"must end in .png", p.stderr)
            self.assertEqual(p.stdout, b"")
            self.assertFalse(os.path.exists(self.path(name)))

    def test_unwritable_folder_refused_before_any_analysis(self):
        scan, = self.scans("p.jpg")
        ro = self.path("ro")
        os.mkdir(ro, 0o555)
        os.chmod(ro, 0o555)
        # Root writes anywhere: the tool runs as nobody then.
        kw = {}
        if os.geteuid() == 0:
            runnable, env = tool_for_other_user(TOOL, self.dir)
            kw = {"preexec_fn": as_nobody, "env": env, "executable": runnable}
        for args in (["--crop", ro], ["--overlay", os.path.join(ro, "o.png")], ["--trace", ro],
                     ["--overlay", ro + "/", "--crop", self.path("fine")]):
            p = tool("--json", "-q", *args, scan, **kw)
            self.assertEqual(p.returncode, 2, args)
            self.assertEqual(p.stdout, b"", args)
            self.assertIn(b"cannot write to directory " + ro.encode(), p.stderr, args)

    def test_full_standard_output_counts_the_lost_records(self):
        scans = self.scans("a.jpg", "b.jpg")
        for args, said in [(["--json"], b"0 failed; 0 with warnings; 2 records not written to standard output"),
                           ([], b"2 records not written to standard output"),
                           (["-q"], b"region-analyze: 2 records not written to standard output")]:
            with open("/dev/full", "wb") as full:
                p = subprocess.run([TOOL, *args, *scans], stdout=full, stderr=subprocess.PIPE, timeout=120)
            self.assertEqual(p.returncode, 1, args)
            self.assertIn(b"cannot write to standard output: No space left on device", p.stderr)
            self.assertIn(said, p.stderr, args)

    def test_interrupted_batch_names_the_files_without_a_record(self):
        a, b, c = self.scans("a.jpg", "b.jpg", "c.jpg")
        for sig in (signal.SIGINT, signal.SIGTERM):
            # One job: the third input, standard input, waits for data that never comes.
            p = subprocess.Popen([TOOL, "--json", "-j", "1", a, b, "-", c], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            records = [json.loads(p.stdout.readline()) for _ in range(2)]
            p.send_signal(sig)
            p.wait(timeout=60)  # standard input stays open: closing it first would end the wait on '-'
            out, err = p.communicate(timeout=60)
            self.assertEqual(p.returncode, 128 + sig)
            self.assertEqual([r["file"] for r in records], [a, b])
            self.assertIn(f"interrupted by signal {int(sig)}", err)
            self.assertIn("2 of 4 files without a record, every input from number 3 on", err)
            self.assertEqual([l for l in err.splitlines() if "no record:" in l],
                             ["region-analyze: no record: -", "region-analyze: no record: " + c])


class NamesTest(ToolCase):
    def test_names_that_are_not_utf8_keep_their_bytes(self):
        names = [b"a\xff\xfe.jpg", b"a\xfe\xff.jpg", "b\u00e9.jpg".encode()]
        paths = []
        for n in names:
            p = os.path.join(os.fsencode(self.dir), n)
            shutil.copy(SCAN, p)
            paths.append(p)
        out = subprocess.run([os.fsencode(TOOL), b"--json", b"-q", b"--exact", b"--", *paths],
                             capture_output=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        records = [json.loads(line) for line in out.stdout.splitlines()]
        by_bytes = {}
        for r in records:
            if "file_bytes" in r:
                raw = re.sub(rb"%([0-9A-F]{2})", lambda m: bytes([int(m.group(1), 16)]), r["file_bytes"].encode())
            else:
                raw = r["file"].encode()  # well-formed UTF-8 needs no second form
            by_bytes[raw] = r
        self.assertEqual(set(by_bytes), set(paths))
        self.assertNotIn("file_bytes", by_bytes[paths[2]])


class DocsTest(ToolCase):
    def test_the_summary_sample_is_what_the_tool_prints(self):
        docs = open(os.path.join(REPO, "docs", "cli.md")).read()
        block = docs.split("### Summary (default)", 1)[1].split("\n\n    ", 1)[1].split("\n\n", 1)[0]
        shown = ("    " + block).splitlines()
        shutil.copytree(os.path.join(REPO, "examples"), self.path("examples"))
        p = tool("examples/photos.jpg", "examples/text.png", "examples/drawing.png", "--overlay", "out/", "--crop",
                 "out/", cwd=self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        seconds = re.compile(r"\d+\.\d\d s\b")
        self.assertEqual([seconds.sub("T s", l) for l in p.stdout.decode().splitlines()],
                         [seconds.sub("T s", l[4:]) for l in shown])


class ClassConfidenceTest(ToolCase):
    def test_each_sample_class_is_backed_by_its_areas(self):
        # A drawing's strokes are counted as line art; its confidence once read
        # the drawing count alone and was 0 on every drawing.
        names = ["photos.jpg", "text.png", "drawing.png"]
        p = tool("--json", "-q", *[os.path.join(REPO, "examples", n) for n in names], cwd=self.dir)
        self.assertEqual(p.returncode, 0, p.stderr)
        got = {os.path.basename(r["file"]): r for r in map(json.loads, p.stdout.decode().splitlines())}
        for name, cls in zip(names, ["photo", "text", "drawing"]):
            with self.subTest(name):
                self.assertEqual(got[name]["class"], cls)
                self.assertGreater(got[name]["class_confidence"], 0.5)


class ManualPageTest(unittest.TestCase):
    def test_each_example_line_is_its_own_paragraph(self):
        if not MAN_PAGE:
            self.skipTest("no manual page (help2man missing)")
        help_text = tool("--help").stdout.decode()
        examples = [l.strip() for l in help_text.split("Examples:\n", 1)[1].splitlines() if l.strip()]
        roff = open(MAN_PAGE).read().split(".SH EXAMPLES\n", 1)[1].split("\n.SH", 1)[0].splitlines()
        # help2man joins the lines of a paragraph into one: the examples ran together so.
        text = [(roff[i - 1], l.replace("\\-", "-")) for i, l in enumerate(roff) if not l.startswith(".")]
        self.assertEqual([l for _, l in text], examples)
        self.assertTrue(all(before == ".IP" for before, _ in text), roff)


MAN_PAGE = None


def main():
    global TOOL, MAN_PAGE
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--tool", required=True)
    ap.add_argument("--man")
    args, rest = ap.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    MAN_PAGE = args.man
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
