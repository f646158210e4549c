# SPDX-License-Identifier: MIT
"""Shared fixtures: the sample scans, a few generated scenes, a devkit
sample when one is at hand, and the tool the module is held against.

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


def _binary(env, relative):
    path = os.environ.get(env) or str(SOURCE / "build" / relative)
    return path if os.path.exists(path) else None


@pytest.fixture(scope="session")
def tool():
    path = _binary("RA_TOOL", "tools/region-analyze")
    if path is None:
        pytest.skip("region-analyze not built (set RA_TOOL)")
    return path


@pytest.fixture(scope="session")
def eval_refine():
    path = _binary("RA_EVAL_REFINE", "bench/eval_refine")
    if path is None:
        pytest.skip("eval_refine not built (configure with -DRA_BUILD_BENCH=ON, or set RA_EVAL_REFINE)")
    return path


@pytest.fixture(scope="session")
def eval_refine_skew():
    path = _binary("RA_EVAL_REFINE_SKEW", "bench/eval_refine_skew")
    if path is None:
        pytest.skip("eval_refine_skew not built (configure with -DRA_BUILD_BENCH=ON, or set RA_EVAL_REFINE_SKEW)")
    return path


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
