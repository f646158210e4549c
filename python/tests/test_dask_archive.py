# SPDX-License-Identifier: MIT
"""examples/dask_archive.py on a LocalCluster of two workers: a tree of
scans gives the tool's answers, one record per file, and a second run
after an interruption analyses only what is missing."""
import importlib.util
import json
import shutil
import subprocess

import pytest

from conftest import SOURCE

distributed = pytest.importorskip("distributed")
pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")

EXACT_FIELDS = ("class", "type", "img_label", "color", "color_type", "counts", "locations", "dpi", "skew_exact_deg")


@pytest.fixture(scope="module")
def dask_archive():
    spec = importlib.util.spec_from_file_location("dask_archive", SOURCE / "examples" / "dask_archive.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.fixture(scope="module")
def client():
    # Threads rather than processes: the same scheduling, a fraction of the start-up.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as c:
        yield c


@pytest.fixture
def archive(tmp_path, examples, scenes):
    root = tmp_path / "archive"
    for i, path in enumerate([*examples, *scenes]):
        folder = root / ("2019" if i % 2 else "2020/june")
        folder.mkdir(parents=True, exist_ok=True)
        shutil.copy(path, folder / path.name)
    (root / "notes.txt").write_text("not a scan")
    (root / ".hidden").mkdir()
    shutil.copy(examples[0], root / ".hidden" / examples[0].name)
    (root / "broken.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    return root


def records(path):
    return [json.loads(line) for line in path.read_text().splitlines()]


def test_archive_records_equal_the_tools(dask_archive, client, archive, tool, tmp_path):
    out = tmp_path / "out.jsonl"
    analysed, skipped = dask_archive.run(client, archive, out)
    files = dask_archive.scan_tree(archive)
    assert (analysed, skipped) == (len(files), 0)
    got = {r["file"]: r for r in records(out)}
    assert sorted(got) == files and not any(f.startswith(".") for f in files)
    assert "error" in got.pop("broken.png")

    tool_out = subprocess.run([tool, "--json", "-q", *(str(archive / f) for f in got)], capture_output=True,
                              text=True, check=True).stdout
    for want in map(json.loads, tool_out.splitlines()):
        relative = str(want["file"])[len(str(archive)) + 1:]
        for field in EXACT_FIELDS:
            assert got[relative][field] == want[field], (relative, field)
        assert got[relative]["format"] == want["format"] and got[relative]["pages"] == want["pages"]
        # The whole record, in the tool's order, but for timings and the file's own warning.
        want["file"] = relative
        want["warnings"] = [w for w in want["warnings"] if w["code"] != "default-dpi"]
        assert list(got[relative]) == list(want), relative
        assert untimed(got[relative]) == untimed(want), relative


def untimed(record):
    """A record without its timings, at any depth."""
    if isinstance(record, dict):
        return {k: untimed(v) for k, v in record.items() if k != "time_s"}
    if isinstance(record, list):
        return [untimed(v) for v in record]
    return record


def test_an_interrupted_run_resumes(dask_archive, client, archive, tmp_path):
    out = tmp_path / "out.jsonl"
    dask_archive.run(client, archive, out)
    complete = records(out)
    # Interrupted after two files, the second one's line cut off mid-write.
    lines = out.read_text().splitlines(keepends=True)
    out.write_text(lines[0] + lines[1][: len(lines[1]) // 2])
    analysed, skipped = dask_archive.run(client, archive, out)
    assert (analysed, skipped) == (len(complete) - 1, 1)
    again = records(out)
    assert len(again) == len(complete)
    key = lambda r: r["file"]
    assert [untimed(r) for r in sorted(again, key=key)] == [untimed(r) for r in sorted(complete, key=key)]
    assert dask_archive.run(client, archive, out) == (0, len(complete))
