#!/usr/bin/env python3
"""region-analyze review as a command: it prints its URL, serves the project,
refuses a sidecar newer than it knows (leaving it alone), and stops on
SIGINT with status 0 and its state on disk.

    test_review_command.py --tool build/tools/region-analyze
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import tempfile
import urllib.request

from PIL import Image


def start(tool, root, *extra):
    p = subprocess.Popen([tool, "review", *extra, root], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return p, p.stdout.readline().strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    tool = ap.parse_args().tool
    failures = []

    def check(ok, what):
        print(("ok - " if ok else "not ok - ") + what)
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as root:
        Image.new("RGB", (300, 200), "white").save(os.path.join(root, "a.png"), dpi=(150, 150))
        p, url = start(tool, root, "--port", "0", "-j", "1")
        check(url.startswith("http://127.0.0.1:") and "/?t=" in url and len(url.split("t=")[1]) == 32, "prints the URL: " + url)
        base, token = url.split("/?t=")
        with urllib.request.urlopen(urllib.request.Request(base + "/api/project", headers={"X-Token": token})) as r:
            check(json.load(r)["root"] == os.path.realpath(root), "serves the project")
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=30)
        check(p.returncode == 0 and "state is saved" in err, f"stops on SIGINT: {p.returncode} {err.strip()}")
        check(os.path.exists(os.path.join(root, ".region-analyze", "project.json")), "the sidecar stays")

        # A second server on the first one's port cannot listen.
        p, url = start(tool, root)
        port = url.split(":")[2].split("/")[0]
        q = subprocess.run([tool, "review", "--port", port, root], capture_output=True, text=True, timeout=30)
        check(q.returncode == 1 and "cannot listen" in q.stderr, "a taken port is an error: " + q.stderr.strip())
        p.send_signal(signal.SIGINT)
        p.communicate(timeout=30)

        project = os.path.join(root, ".region-analyze", "project.json")
        newer = json.dumps({"format": "region-analyze-project", "version": 99, "crop_dir": "crops"})
        with open(project, "w") as f:
            f.write(newer)
        q = subprocess.run([tool, "review", root], capture_output=True, text=True, timeout=30)
        check(q.returncode == 1 and "newer than this tool" in q.stderr, "a newer sidecar is refused: " + q.stderr.strip())
        with open(project) as f:
            check(f.read() == newer, "and left as it is")

        q = subprocess.run([tool, "review", os.path.join(root, "missing.png")], capture_output=True, text=True, timeout=30)
        check(q.returncode == 2, "a missing path is a usage error")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
