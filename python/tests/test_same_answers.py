# SPDX-License-Identifier: MIT
"""The module answers what the tool answers: the exact fields of
`region-analyze --json` (type, class, colour, counts, location records) on
the samples, generated scenes and a devkit sample, with the defaults and
with other parameters; and the refined photos and page skews equal what
RefinePrints and RefinePageSkew give the refinement drivers
(bench/eval_refine.cpp, bench/eval_refine_skew.cpp)."""
import json
import math
import os
import subprocess

import pytest

import region_analyzer as ra

# The tool's options and the same parameters as keywords.
PARAMETER_SETS = {
    "defaults": ([], {}),
    "other": (["--sat-threshold", "0.01", "--band-mm", "0", "--edge-diff", "100", "--line-per", "15",
               "--min-photo-w-mm", "30"],
              {"sat_threshold": 0.01, "band_mm": 0, "edge_diff": 100, "line_per": 15, "min_photo_w_mm": 30}),
}
EXACT_FIELDS = ("code", "code_name", "class", "type", "type_name", "img_label", "color_type",
                "color_type_name", "color", "counts", "locations", "dpi", "dpi_source", "width", "height")


def tool_json(tool, files, options):
    out = subprocess.run([tool, "--json", "-q", "-j", "4", *options, *map(str, files)],
                         check=True, capture_output=True, text=True).stdout
    return {rec["file"]: rec for rec in map(json.loads, out.splitlines())}


def object_rect(loc):
    """The photo a location record describes: its frame grown by the pixel
    it lies inside the object on every side (centre, size, degrees)."""
    c, s = math.cos(loc["theta"]), math.sin(loc["theta"])
    x0, y0 = loc["leftPoint"] + loc["xTangent"], loc["topPoint"] + loc["yTangent"]
    w, h = loc["actImgW"], loc["actImgH"]
    return (x0 + (w * c - h * s) / 2, y0 + (w * s + h * c) / 2, w + 2.0, h + 2.0, math.degrees(loc["theta"]))


def same_rect(rect, expected):
    return all(a == pytest.approx(b, abs=1e-9) for a, b in zip((rect.cx, rect.cy, rect.w, rect.h, rect.angle), expected))


@pytest.mark.parametrize("name", PARAMETER_SETS)
def test_exact_fields_equal_the_tools(tool, examples, scenes, corpus_sample, name):
    options, parameters = PARAMETER_SETS[name]
    files = [*examples, *scenes, *corpus_sample]
    expected = tool_json(tool, files, options)
    classes = set()
    for path in files:
        want = expected[str(path)]
        result = ra.analyze(ra.read(path), **parameters)
        got = result.to_dict()
        for field in EXACT_FIELDS:
            assert got[field] == want[field], f"{path.name}: {field}"
        # Every photo starts from its location record, refined or not; a
        # print the refinement recovered has none.
        records = {loc["index"]: loc for loc in want["locations"]}
        for photo in result.photos:
            if photo.exact is None:
                assert photo.index not in records, path.name
                continue
            assert same_rect(photo.exact, object_rect(records[photo.index])), path.name
        classes.add(got["class"])
    assert {"photo", "text", "drawing"} <= classes


def test_exact_only_photos_are_the_location_records(tool, examples, scenes):
    files = [*examples, *scenes]
    expected = tool_json(tool, files, [])
    for path in files:
        want = expected[str(path)]
        result = ra.analyze(ra.read(path), refine=False)
        photos = [loc for loc in want["locations"] if loc["index"] > 0]
        assert [p.index for p in result.photos] == [loc["index"] for loc in photos], path.name
        for photo, loc in zip(result.photos, photos):
            assert same_rect(photo.rect, object_rect(loc)) and photo.exact == photo.rect
            assert not photo.refined and photo.joined is None
            assert photo.color_type == loc["color_type"]
        if want["type_name"] == "itTextLine":
            assert result.skew == result.skew_exact == pytest.approx(math.degrees(want["locations"][0]["theta"]))
        else:
            assert result.skew is None


def driver_prints(eval_refine, files, tmp_path):
    images = tmp_path / "images"
    images.mkdir()
    for path in files:
        os.symlink(os.path.abspath(path), images / path.name)
    subprocess.run([eval_refine, str(tmp_path), str(tmp_path / "exact.jsonl"), str(tmp_path / "refined.jsonl"),
                    "-j", "4"], check=True, capture_output=True)
    lines = (tmp_path / "refined.jsonl").read_text().splitlines()
    return {rec["file"].split("/", 1)[1]: rec for rec in map(json.loads, lines)}


def test_refined_photos_equal_refine_prints(eval_refine, examples, scenes, corpus_sample, tmp_path):
    files = [*examples, *scenes, *corpus_sample]
    expected = driver_prints(eval_refine, files, tmp_path)
    refined = 0
    for path in files:
        got = ra.analyze(ra.read(path))
        want = expected[path.name]["photos"]
        assert len(got.photos) == len(want), path.name
        for p, q in zip(got.photos, want):
            r = p.rect
            assert (p.index, p.joined or 0, int(p.bordered)) == (q["location"], q["joined"], q["bordered"])
            for ours, theirs in ((r.cx, q["cx"]), (r.cy, q["cy"]), (r.w, q["w"]), (r.h, q["h"]),
                                 (r.angle, q["angle_deg"])):
                assert ours == pytest.approx(theirs, abs=6e-5), path.name
            assert p.color == q["color"]
            refined += p.refined
    assert refined > 0  # the comparison saw prints the refinement moved


def test_page_skew_equals_refine_page_skew(eval_refine_skew, examples, scenes, corpus_sample):
    # The driver leaves the analyzer's own photo rectangles out of a photo
    # glass's ink, the module the refined prints: compared on other pages.
    files = [*examples, *scenes, *corpus_sample]
    out = subprocess.run([eval_refine_skew, "--jobs", "4", *map(str, files)], check=True, capture_output=True,
                         text=True).stdout
    expected = {rec["file"]: rec for rec in map(json.loads, out.splitlines())}
    compared = 0
    for path in files:
        want = expected[str(path)]
        if want["class"] in ("photo", "empty"):
            continue
        got = ra.analyze(ra.read(path))
        assert got.skew_found == want["skew_found"], path.name
        if want["skew_deg"] is None:
            assert got.skew is None, path.name
        else:
            assert got.skew == pytest.approx(want["skew_deg"], abs=6e-5), path.name
        compared += 1
    assert compared >= 2


@pytest.mark.parametrize("mode", ["auto", "on"])
def test_album_prints_equal_the_tools(tool, album_page, mode):
    _, path = album_page
    want = tool_json(tool, [path], ["--album", mode])[str(path)]
    got = ra.analyze(ra.read(path), album=mode).to_dict()
    assert want["album"] and got["album"]
    for field in ("class", "color", "skew_deg", "album"):
        assert got[field] == want[field], field
    assert {k: v for k, v in got["album_page"].items() if k != "time_s"} == \
        {k: v for k, v in want["album_page"].items() if k != "time_s"}
    assert len(got["photos"]) == len(want["photos"]) == 2
    for ours, theirs in zip(got["photos"], want["photos"]):
        for key in ("index", "cx", "cy", "w", "h", "angle_deg", "color", "picture", "refined", "bordered"):
            assert ours[key] == theirs[key], key

def test_warnings_and_confidences_are_the_tools(tool, examples):
    path = next(p for p in examples if p.name == "photos.jpg")
    result = ra.analyze(ra.read(path))
    want = tool_json(tool, [path], [])[str(path)]
    assert [(w.code, w.message, list(w.photos)) for w in result.warnings] == \
        [(w["code"], w["message"], w.get("photos", [])) for w in want["warnings"]]
    assert [round(p.confidence, 3) for p in result.photos] == [p["confidence"] for p in want["photos"]]
    assert round(result.class_confidence, 3) == want["class_confidence"]
    assert result.skew_source == want["skew_source"]
    for score in [result.class_confidence, result.skew_score, *(p.confidence for p in result.photos)]:
        assert 0.0 <= score <= 1.0

