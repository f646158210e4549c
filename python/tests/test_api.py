# SPDX-License-Identifier: MIT
"""The module's own promises: pixels read in place whatever the layout and
stride (copied only where it must, with the same answer), parameters by the
tool's names and ranges, errors that carry the library's code name, the
label plane on request, reading files, and the GIL released."""
import json
import os
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import region_analyzer as ra


def answer(result):
    """Everything of a result but its timing and how the pixels were read."""
    d = result.to_dict()
    d.pop("time_s")
    return d


@pytest.fixture(scope="module")
def scan(photos_jpg):
    return ra.read(photos_jpg)


@pytest.fixture(scope="module")
def reference(scan):
    return answer(ra.analyze(scan.image, dpi=scan.dpi))


def padded(image, extra):
    """The same pixels inside rows longer than they are (a view)."""
    h, w, c = image.shape
    big = np.zeros((h, w + extra, c), np.uint8)
    big[:, :w] = image
    return big[:, :w]


def with_fourth(image, before, rng):
    """Four bytes per pixel: noise in the unused byte, before or after RGB."""
    noise = rng.integers(0, 256, image.shape[:2] + (1,), dtype=np.uint8)
    return np.concatenate([noise, image] if before else [image, noise], axis=2)


# (name, make the array from the RGB image, layout, copied)
LAYOUTS = [
    ("packed RGB", lambda im, rng: im, None, False),
    ("BGR", lambda im, rng: np.ascontiguousarray(im[:, :, ::-1]), "BGR", False),
    ("RGBA, alpha never read", lambda im, rng: with_fourth(im, False, rng), None, False),
    ("RGBX", lambda im, rng: with_fourth(im, False, rng), "rgbx", False),
    ("ARGB", lambda im, rng: with_fourth(im, True, rng), "ARGB", False),
    ("padded rows", lambda im, rng: padded(im, 5), None, False),
    ("padded RGBA rows", lambda im, rng: padded(with_fourth(im, False, rng), 3), "RGBA", False),
    ("BGRA", lambda im, rng: with_fourth(np.ascontiguousarray(im[:, :, ::-1]), False, rng), "BGRA", True),
    ("column-major", lambda im, rng: np.asfortranarray(im), None, True),
    ("rows upside down twice", lambda im, rng: np.ascontiguousarray(im[::-1])[::-1], None, True),
    ("every other column of a wider image", lambda im, rng: np.repeat(im, 2, axis=1)[:, ::2], None, True),
]


@pytest.mark.parametrize("name,make,layout,copied", LAYOUTS, ids=[l[0] for l in LAYOUTS])
def test_every_layout_gives_the_same_answer(scan, reference, name, make, layout, copied):
    image = make(scan.image, np.random.default_rng(5))
    result = ra.analyze(image, dpi=scan.dpi, layout=layout)
    assert result.copied == copied
    assert answer(result) == reference


def test_gray_is_read_as_three_equal_channels(scan):
    gray = scan.image[:, :, 1].copy()
    result = ra.analyze(gray, dpi=scan.dpi)
    assert result.copied
    assert answer(result) == answer(ra.analyze(np.repeat(gray[:, :, None], 3, axis=2), dpi=scan.dpi))


def test_the_scan_brings_its_resolution(scan, reference):
    image, dpi = scan
    assert (image is scan.image, dpi) == (True, 150)
    from_scan = ra.analyze(scan)
    assert (from_scan.dpi, from_scan.dpi_source) == (150, "file")
    assert answer(from_scan) == {**reference, "dpi_source": "file"}
    assert (ra.analyze(image).dpi, ra.analyze(image).dpi_source) == (ra.FALLBACK_DPI, "default")
    assert ra.analyze(scan, dpi=300).dpi_source == "option"


def test_parameters_take_the_tools_names_and_defaults(scan):
    defaults = ra.defaults()
    assert defaults["sat_threshold"] == 0.04 and defaults["band_top_mm"] == 8.0
    assert answer(ra.analyze(scan, **defaults)) == answer(ra.analyze(scan))
    sides = {f"band_{s}_{k}": v for s in ("top", "bottom", "left", "right") for k, v in (("mm", 3.0), ("thre", 20))}
    assert answer(ra.analyze(scan, band_mm=3.0, band_thre=20)) == answer(ra.analyze(scan, **sides))
    # A side's own keyword wins over the shorthand.
    assert answer(ra.analyze(scan, band_mm=3.0, band_top_mm=8.0)) == \
        answer(ra.analyze(scan, **{**sides, "band_top_thre": 0, "band_bottom_thre": 0, "band_left_thre": 0,
                                   "band_right_thre": 0, "band_top_mm": 8.0}))


@pytest.mark.parametrize("kwargs,error", [
    ({"sat_treshold": 0.1}, TypeError),
    ({"photo_per": 101}, ValueError),
    ({"band_thre": 256}, ValueError),
    ({"photo_rate": -1.5}, ValueError),
    ({"line_rate": float("nan")}, ValueError),
    ({"edge_diff": 60.5}, TypeError),
    ({"draw_per": True}, TypeError),
    ({"dpi": 0}, ValueError),
    ({"dpi": float("nan")}, ValueError),
    ({"dpi": 0.4}, ValueError),  # rounds to 0
    ({"dpi": "150"}, TypeError),
    ({"dpi": np.bool_(True)}, TypeError),
    ({"limit_edge": np.bool_(True)}, TypeError),
    ({"edge_diff": np.float64(60.0)}, TypeError),
    ({"photo_per": np.int64(101)}, ValueError),
    ({"layout": "BGR"}, ValueError),   # four channels
    ({"layout": "CMYK"}, ValueError),
    ({"album": "sometimes"}, ValueError),
    ({"album": True}, TypeError),
    ({"album": "on", "refine": False}, ValueError),  # the exact analysis alone has no album stage
])
def test_bad_arguments_are_refused(kwargs, error):
    with pytest.raises(error):
        ra.analyze(np.full((50, 60, 4), 255, np.uint8), **kwargs)


@pytest.mark.parametrize("image,error", [
    (np.zeros((40, 40, 3), np.float32), TypeError),
    (np.zeros((40, 40, 3), np.int8), TypeError),
    (np.zeros((40, 40, 2), np.uint8), ValueError),
    (np.zeros((4, 40, 40, 3), np.uint8), ValueError),
])
def test_images_of_the_wrong_kind_are_refused(image, error):
    with pytest.raises(error):
        ra.analyze(image)


def test_library_errors_carry_the_codes_name():
    with pytest.raises(ra.AnalysisError) as caught:
        ra.analyze(np.zeros((0, 10, 3), np.uint8))
    assert (caught.value.code, caught.value.name) == (5, "eParameterErr")
    assert "eParameterErr" in str(caught.value)
    with pytest.raises(ra.AnalysisError, match="eParameterErr"):
        ra.analyze(np.zeros((1, 70000, 3), np.uint8))  # wider than the analyzer's limit
    # Too many pixels, in a view of one byte that a copy would make 43 GB of.
    with pytest.raises(ra.AnalysisError, match="eParameterErr"):
        ra.analyze(np.broadcast_to(np.uint8(0), (60000, 60000, 4)), layout="BGRA")


def test_an_empty_glass_is_an_answer():
    result = ra.analyze(np.full((600, 400, 3), 250, np.uint8), dpi=100)
    assert (result.code_name, result.class_, result.type, result.photos, result.color) == \
        ("eNoPaper", "empty", None, (), False)


def test_refinement_starts_from_the_exact_photos(scan):
    exact = ra.analyze(scan, refine=False)
    refined = ra.analyze(scan)
    assert refined.refined and not exact.refined
    assert [p.exact for p in refined.photos] == [p.rect for p in exact.photos]
    assert any(p.refined and p.rect != p.exact for p in refined.photos)
    assert refined.locations == exact.locations


def test_text_page_skew_comes_from_the_search(examples):
    text = ra.read(next(p for p in examples if p.name == "text.png"))
    result = ra.analyze(text)
    assert result.skew_found and result.skew_confidence >= 2.0
    assert result.skew == pytest.approx(1.5, abs=0.1)  # the sample is drawn turned by 1.5 degrees
    assert ra.analyze(text, refine=False).skew == result.skew_exact


@pytest.mark.parametrize("mode,chosen", [("auto", "auto"), ("on", "forced")])
def test_an_album_page_gives_its_prints(album_page, mode, chosen):
    from conftest import ALBUM_DPI, ALBUM_PRINTS
    image, _ = album_page
    result = ra.analyze(image, dpi=ALBUM_DPI, album=mode)
    assert (result.album, result.album_page.chosen, result.class_) == (True, chosen, "photo")
    assert result.skew is None and not result.refined
    assert len(result.photos) == len(ALBUM_PRINTS)
    px = ALBUM_DPI / 25.4
    for (cx, cy, w, h, deg, border), photo in zip(sorted(ALBUM_PRINTS), sorted(result.photos, key=lambda p: p.rect.cx)):
        assert (photo.rect.cx, photo.rect.cy) == (pytest.approx(cx * px, abs=3), pytest.approx(cy * px, abs=3))
        assert (photo.rect.w, photo.rect.h) == (pytest.approx(w * px, abs=4), pytest.approx(h * px, abs=4))
        assert photo.angle == pytest.approx(deg, abs=0.3)
        # the picture lies inside the white border, or is the print without one
        assert photo.picture.w == pytest.approx((w - 2 * border) * px, abs=4)
        assert (photo.exact, photo.color) == (None, True)
    assert result.to_dict()["album_page"]["chosen"] == chosen
    # off: the analysis's own answer for the page that covers the glass
    assert not ra.analyze(image, dpi=ALBUM_DPI, album="off").album


def test_loose_prints_on_the_glass_are_no_album(scan):
    result = ra.analyze(scan)
    assert (result.album, result.album_page, result.to_dict()["album"]) == (False, None, False)
    assert result.refined and "album_page" not in result.to_dict()
    assert answer(result) == answer(ra.analyze(scan, album="off"))


def test_label_plane_and_area_types_on_request(scan):
    assert ra.analyze(scan).labels is None
    result = ra.analyze(scan, labels=True)
    h, w = scan.image.shape[:2]
    assert result.labels.shape == (h, w) and result.labels.dtype == np.int32
    assert result.area_types.dtype == np.int16 and result.labels.max() <= len(result.area_types) + 1
    plane = result.type_plane()
    photo_pixels = (plane == 1).sum()  # itPhoto
    assert photo_pixels > 0.2 * h * w
    # Each photo's centre lies on photo pixels.
    for photo in result.photos:
        assert plane[int(photo.exact.cy), int(photo.exact.cx)] == 1
    with pytest.raises(ValueError):
        ra.analyze(scan).type_plane()


def test_read_errors_name_the_reason(tmp_path):
    with pytest.raises(ra.ImageError):
        ra.read(tmp_path / "missing.png")
    bad = tmp_path / "bad.png"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
    with pytest.raises(OSError):
        ra.read(bad)


def test_read_pages_and_formats(tmp_path, scan):
    from PIL import Image
    frames = [Image.fromarray(scan.image), Image.fromarray(255 - scan.image)]
    tiff = tmp_path / "two.tif"
    frames[0].save(tiff, save_all=True, append_images=frames[1:], dpi=(200, 200))
    first, second = ra.read(tiff), ra.read(tiff, page=2)
    assert (first.pages, first.format, first.dpi) == (2, "TIFF", 200)
    assert np.array_equal(first.image, scan.image) and np.array_equal(second.image, 255 - scan.image)
    with pytest.raises(ra.ImageError, match="no page 3"):
        ra.read(tiff, page=3)
    gray = tmp_path / "gray.png"
    Image.fromarray(scan.image[:, :, 0]).save(gray)
    g = ra.read(gray)
    assert g.dpi is None and np.array_equal(g.image, np.repeat(scan.image[:, :, :1], 3, axis=2))


def test_threads_give_the_serial_answers(examples, scenes):
    scans = [ra.read(p) for p in [*examples, *scenes]] * 2
    serial = [answer(ra.analyze(s)) for s in scans]
    with ThreadPoolExecutor(4) as pool:
        assert [answer(r) for r in pool.map(ra.analyze, scans)] == serial


def test_the_gil_is_released_while_the_library_works(scan):
    # With a switch interval far longer than the analysis, a thread that
    # kept the GIL would finish before the main thread woke up again.
    started, done = threading.Event(), threading.Event()

    def work():
        started.set()
        ra.analyze(scan)
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(30.0)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        started.wait()
        during = not done.is_set()
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert during


def test_overrides_change_what_they_name_and_refuse_what_does_not_fit(scan):
    plain = ra.analyze(scan)
    # a margin of 0 px flags fewer photos at the edge, and changes no answer
    loose = ra.analyze(scan, set=["pipeline.edge_margin_px=0"])
    assert len(loose.warnings) <= len(plain.warnings)
    assert answer(loose) == answer(plain)
    for bad in ["pipeline.edge_margin_px=-1", "pipeline.no_such=1", "nomodule.x=1", "pipeline.colour_grid=2.5", "x"]:
        with pytest.raises(ValueError):
            ra.analyze(scan, set=[bad])


def test_trace_to_a_callable_and_to_a_directory(scan, tmp_path):
    seen = []
    ra.analyze(scan, trace=seen.append)
    events = [e for e in seen if isinstance(e, dict)]
    images = [i for i in seen if isinstance(i, tuple)]
    assert {"pipeline.album", "pipeline.class", "pipeline.skew"} <= {e["stage"] for e in events}
    assert all({"stage", "reason", "code", "subject", "figures"} <= set(e) for e in events)
    assert {name for name, _ in images} == {"label_plane", "labels_by_type"}
    assert images[1][1].shape == scan.image.shape
    ra.analyze(scan, trace=tmp_path)
    trace = json.loads((tmp_path / "trace.json").read_text())
    assert [e["stage"] for e in trace["events"]] == [e["stage"] for e in events]
    assert [i["name"] for i in trace["images"]] == [name for name, _ in images]
    assert all((tmp_path / i["file"]).exists() for i in trace["images"])


def test_numbers_of_any_kind_are_taken(scan):
    """numpy scalars and PIL's fractional dpi (img.info['dpi']) as the plain numbers they stand for."""
    plain = answer(ra.analyze(scan.image, dpi=300, limit_edge=4, photo_rate=0.5, sat_threshold=0.05))
    numpy = ra.analyze(scan.image, dpi=np.int32(300), limit_edge=np.int16(4), photo_rate=np.float32(0.5),
                       sat_threshold=np.float64(0.05))
    assert answer(numpy) == plain
    for dpi, used in [(299.9994, 300), (np.float32(150.4), 150), (np.uint16(200), 200)]:
        r = ra.analyze(scan.image, dpi=dpi)
        assert (r.dpi, type(r.dpi)) == (used, int)
        assert answer(r) == answer(ra.analyze(scan.image, dpi=used))


def test_read_takes_names_not_content_and_the_render_range(tmp_path, photos_jpg):
    content = open(photos_jpg, "rb").read()
    for given in (content, bytearray(content), memoryview(content)):
        with pytest.raises(TypeError, match="not the file's content"):
            ra.read(given)
    # A name that is not UTF-8 is read as the file system has it.
    odd = tmp_path / os.fsdecode(b"scan\xff\xfe.jpg")
    odd.write_bytes(content)
    for name in (bytes(odd), odd, str(odd)):
        s = ra.read(name)
        assert os.fsencode(s.path) == bytes(odd) and s.dpi == ra.read(photos_jpg).dpi
    for render_dpi in (0, 9, 2401, 1e6, float("inf")):
        with pytest.raises(ValueError, match="render_dpi"):
            ra.read(photos_jpg, render_dpi=render_dpi)
    assert ra.read(photos_jpg, render_dpi=np.int64(2400)).dpi == ra.read(photos_jpg).dpi


def test_the_array_cannot_be_freed_during_the_call(scan):
    """Resizing frees the pixels; while the library holds them, numpy refuses,
    for the array and for the array a view was taken from."""
    base = np.ascontiguousarray(np.concatenate([scan.image, scan.image]))
    view = base[: scan.image.shape[0]]
    calls = []

    def trace(item):
        calls.append(item)
        for a in (view, base):
            with pytest.raises(ValueError):
                a.resize((1, 1, 3), refcheck=False)
    before = answer(ra.analyze(view, dpi=scan.dpi))
    assert answer(ra.analyze(view, dpi=scan.dpi, trace=trace)) == before
    assert calls
    assert base.shape[0] == 2 * scan.image.shape[0]
    base.resize((1, 1, 3), refcheck=False)  # the call over, nothing holds it
