# SPDX-License-Identifier: MIT
"""Shared fixtures: the sample scans, a few generated scenes and an album
page, a devkit sample when one is at hand, and the tool the module is held
against.

CTest sets RA_TOOL (the region-analyze binary), RA_EVAL_REFINE and
RA_EVAL_REFINE_SKEW (the refinement drivers, built with the benchmarks)
and RA_SOURCE_DIR; run by
hand, the tests look for them in build/.  RA_TEST_CORPUS names a devkit
corpus whose first images join the comparison (default: /work/corpora/s601
when it exists)."""
import importlib.util
import os
import pathlib

import numpy as np
import pytest

SOURCE = pathlib.Path(os.environ.get("RA_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
CORPUS_IMAGES = 10  # how many of the corpus's images are compared
DEFAULT_CORPUS = pathlib.Path("/work/corpora/s601")
SCENE_SEEDS = (11, 12, 13)


def _binary(name, env, relative, missing):
    """A session fixture `name`: the program that env names, else build/relative;
    the tests that need it are skipped, saying `missing`, where it is not built."""
    @pytest.fixture(scope="session", name=name)
    def find():
        path = os.environ.get(env) or str(SOURCE / "build" / relative)
        if not os.path.exists(path):
            pytest.skip(missing)
        return path
    return find


tool = _binary("tool", "RA_TOOL", "tools/region-analyze", "region-analyze not built (set RA_TOOL)")
eval_refine = _binary("eval_refine", "RA_EVAL_REFINE", "bench/eval_refine",
                      "eval_refine not built (configure with -DRA_BUILD_BENCH=ON, or set RA_EVAL_REFINE)")
eval_refine_skew = _binary("eval_refine_skew", "RA_EVAL_REFINE_SKEW", "bench/eval_refine_skew",
                           "eval_refine_skew not built (configure with -DRA_BUILD_BENCH=ON, or set RA_EVAL_REFINE_SKEW)")


@pytest.fixture(scope="session")
def examples():
    files = sorted(p for p in (SOURCE / "examples").iterdir() if p.suffix in (".png", ".jpg"))
    assert files, "no sample scans in examples/"
    return files


@pytest.fixture(scope="session")
def scenes(tmp_path_factory):
    """Photo glasses drawn like the samples, from other seeds, as PNG at 150 dpi."""
    spec = importlib.util.spec_from_file_location("make_samples", SOURCE / "examples" / "make_samples.py")
    samples = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(samples)
    out = tmp_path_factory.mktemp("scenes")
    files = []
    for seed in SCENE_SEEDS:
        path = out / f"scene_{seed}.png"
        samples.photo_sample(np.random.default_rng(seed)).save(path, dpi=(samples.DPI, samples.DPI))
        files.append(path)
    return files


@pytest.fixture(scope="session")
def corpus_sample():
    root = pathlib.Path(os.environ.get("RA_TEST_CORPUS", DEFAULT_CORPUS))
    images = root / "images"
    if not images.is_dir():
        return []
    return sorted(images.iterdir())[:CORPUS_IMAGES]


@pytest.fixture(scope="session")
def photos_jpg():
    return SOURCE / "examples" / "photos.jpg"


ALBUM_DPI = 100


def _turned(shape, cx, cy, w, h, deg):
    """Pixels whose centres lie in the turned rectangle (pixel units), and
    their coordinates along its own axes."""
    y, x = np.mgrid[0:shape[0], 0:shape[1]] + 0.5
    t = np.radians(deg)
    u = np.cos(t) * (x - cx) + np.sin(t) * (y - cy)
    v = -np.sin(t) * (x - cx) + np.cos(t) * (y - cy)
    return (np.abs(u) <= w / 2) & (np.abs(v) <= h / 2), u, v


# (cx, cy, w, h in mm, angle in degrees, white border in mm)
ALBUM_PRINTS = ((60, 70, 89, 64, 3, 3), (150, 200, 64, 89, -2, 0))


@pytest.fixture(scope="session")
def album_page(tmp_path_factory):
    """An A4 album page at ALBUM_DPI covering the glass: grained tan paper
    with ALBUM_PRINTS mounted on it (the first with a white border), as an
    array and as a PNG that records its resolution."""
    from PIL import Image
    px = ALBUM_DPI / 25.4
    rng = np.random.default_rng(7)
    h, w = round(297 * px), round(210 * px)
    image = np.array([201, 178, 131], float) + rng.integers(-6, 7, (h, w, 1))
    image = np.broadcast_to(image, (h, w, 3)).copy()
    for cx, cy, pw, ph, deg, border in ALBUM_PRINTS:
        inside, _, _ = _turned(image.shape, cx * px, cy * px, pw * px, ph * px, deg)
        image[inside] = (243, 242, 238)
        picture, u, v = _turned(image.shape, cx * px, cy * px, (pw - 2 * border) * px, (ph - 2 * border) * px, deg)
        tone = 120 + 70 * np.sin(0.04 * u + 1) * np.cos(0.03 * v) + rng.integers(-10, 11, (h, w))
        hue = 20 * np.sin(0.01 * u + 0.02 * v)
        image[picture] = np.stack([tone + hue, tone, tone - hue], -1)[picture]
    image = np.clip(image, 0, 255).astype(np.uint8)
    path = tmp_path_factory.mktemp("album") / "album.png"
    Image.fromarray(image).save(path, dpi=(ALBUM_DPI, ALBUM_DPI))
    return image, path
