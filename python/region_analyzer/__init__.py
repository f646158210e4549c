# SPDX-License-Identifier: MIT
"""What lies on a scanner glass: the region analyzer for Python.

    import region_analyzer as ra
    scan = ra.read("scan.png")              # pixels and resolution, read with libvips
    result = ra.analyze(scan)               # the tool's defaults, refinement included
    result = ra.analyze(pixels, dpi=300, sat_threshold=0.05)   # any H x W x 3 uint8 array
    for photo in result.photos:
        print(photo.rect.cx, photo.rect.cy, photo.angle, photo.color)

analyze() answers what `region-analyze --json` answers for the same pixels,
resolution and parameters.  The library works without the GIL, so threads
analysing different images run in parallel.  Failures raise AnalysisError,
RefineError or ImageError, each carrying the library's code and its name.
"""
import json
import math
import numbers
import os
import weakref
from dataclasses import dataclass
from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Union

import numpy as np

from . import _core

__all__ = ["analyze", "read", "defaults", "Result", "Photo", "Rect", "Location", "AlbumPage", "Warning", "Scan",
           "Error", "AnalysisError", "RefineError", "ImageError", "FALLBACK_DPI"]

__version__ = _core.version

#: Resolution assumed for pixels whose resolution nobody gives, as the tool assumes it.
FALLBACK_DPI = _core.fallback_dpi

# The analyzer's area types; the label plane's value 1 is text.
_TEXT, _BACKGROUND, _NO_AREA = 4, 7, 255
_DPI_RANGE = _core.dpi_range                # what the tool's --dpi accepts
_RENDER_DPI_RANGE = _core.render_dpi_range  # and its --pdf-dpi


def _number(v):
    """numpy scalars and any other numbers.Integral or Real as int or float;
    a bool (numpy's too) stays a bool, which no parameter takes."""
    if isinstance(v, (bool, np.bool_)):
        return bool(v)
    if isinstance(v, numbers.Integral):
        return int(v)
    if isinstance(v, numbers.Real):
        return float(v)
    return v


def _resolution(value, name: str, lo: int, hi: int) -> int:
    """A whole resolution in [lo, hi]: an integer, or a finite float rounded
    to the nearest one (PIL gives img.info['dpi'] as 299.9994)."""
    v = _number(value)
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if isinstance(v, float):
        if not math.isfinite(v):
            raise ValueError(f"{name} must be finite, not {v}")
        v = math.floor(v + 0.5)
    if not lo <= v <= hi:
        raise ValueError(f"{name} must lie in [{lo}, {hi}], not {value}")
    return v


def _pinned(array):
    """Weak references to the array and every array below it: numpy refuses
    to resize an array that has one, even with refcheck=False, so no other
    thread can free the pixels while the library reads them."""
    refs = []
    while isinstance(array, np.ndarray):
        refs.append(weakref.ref(array))
        array = array.base
    return refs


def _path_bytes(path) -> bytes:
    """A file name as the file system has it (non-UTF-8 names included)."""
    if isinstance(path, (bytearray, memoryview)) or (isinstance(path, bytes) and b"\0" in path):
        raise TypeError("read() takes a file's path (str, bytes or os.PathLike), not the file's content: "
                        "write the bytes to a file first")
    return os.fsencode(path)


class Error(Exception):
    """A failure of the library: `code` is its number, `name` its name (e.g. eParameterErr)."""

    def __init__(self, code: int, name: str, message: str):
        super().__init__(f"{name} ({code}): {message}")
        self.code = code
        self.name = name


class AnalysisError(Error):
    """The analysis failed (a RegionAnalyzerError other than eNoErr and eNoPaper)."""


class RefineError(Error):
    """The refinement after a successful analysis failed (a RefineError code)."""


#: A file that cannot be read or decoded (a subclass of OSError).
ImageError = _core.ImageError

_ANALYSIS_MESSAGES = {
    1: "no such location entry",
    2: "an allocation failed",
    5: "the image description cannot be analysed (size, stride or resolution out of range)",
    6: "holder error",
}
_REFINE_MESSAGES = {
    1: "the analyzer has no finished analysis",
    2: "the image is not the one the analyzer analysed",
    3: "an unusable image description",
    4: "an allocation failed",
}


def defaults() -> Dict[str, Any]:
    """The analysis parameters analyze() uses unless told otherwise: the tool's defaults."""
    return _core.defaults()


# ----------------------------------------------------------------- results

@dataclass(frozen=True)
class Rect:
    """A turned rectangle: centre (column, row; the image's top-left pixel
    corner is 0, 0), its own width and height, and its angle in degrees,
    positive when turned clockwise as displayed.  `corners` are its
    top-left, top-right, bottom-right and bottom-left corners."""
    cx: float
    cy: float
    w: float
    h: float
    angle: float
    corners: Tuple[Tuple[float, float], ...]

    @classmethod
    def _of(cls, t):
        return cls(*t)


@dataclass(frozen=True)
class Location:
    """One location record of the exact analysis, field for field (IMG_LOCATION):
    entry 0 is the document, 1 ... img_label the photos of a photo document.
    `corners` is the record's frame as given; `theta` in radians."""
    index: int
    topPoint: int
    leftPoint: int
    locateW: int
    locateH: int
    actImgW: int
    actImgH: int
    xTangent: int
    yTangent: int
    theta: float
    color_type: Optional[int]
    corners: Tuple[Tuple[float, float], ...]

    @property
    def angle(self) -> float:
        """theta in degrees."""
        return math.degrees(self.theta)


@dataclass(frozen=True)
class Photo:
    """One photo.  `rect` is its best rectangle: the refined whole print when
    the refinement ran, else the exact analysis's (`exact`, the location frame
    grown by the pixel it lies inside the object).  `refined` says the
    refinement moved a side or the angle or joined two parts (`joined`, the
    location entry joined into this one); `picture` is the picture inside a
    white border seen (`bordered`); `moved` is the outward move of the left,
    top, right and bottom side in pixels.  A print the refinement found that
    the analysis did not locate has no `exact` (None) and no colour.
    `confidence` is the pipeline's uncalibrated score in [0, 1]
    (include/region_pipeline.h says how it is made).  `tone` is what the
    crop shows, read from its pixels: "gray" (written gray), "toned" (one
    hue, e.g. sepia) or "colour"."""
    index: int
    rect: Rect
    exact: Optional[Rect]
    picture: Rect
    color: Optional[bool]
    color_type: Optional[int]
    refined: bool
    joined: Optional[int]
    bordered: bool
    moved: Tuple[float, float, float, float]
    confidence: float
    tone: str

    @property
    def angle(self) -> float:
        """The photo's angle in degrees, clockwise as displayed."""
        return self.rect.angle

    @property
    def corners(self):
        return self.rect.corners

    @classmethod
    def _of(cls, d):
        return cls(index=d["index"], rect=Rect._of(d["rect"]), exact=None if d["exact"] is None else Rect._of(d["exact"]),
                   picture=Rect._of(d["picture"]), color=d["color"], color_type=d["color_type"],
                   refined=d["refined"], joined=d["joined"], bordered=d["bordered"], moved=d["moved"],
                   confidence=d["confidence"], tone=d["tone"])


@dataclass(frozen=True)
class Warning:
    """A doubt about the result a person should check: `code` is the stable
    identifier the tool prints (photo-at-edge, photo-overlap,
    refinement-failed, album-failed, no-photo-kept, skew-not-measured),
    `message` its sentence, `photos` the photo indexes concerned."""
    code: str
    message: str
    photos: Tuple[int, ...]


@dataclass(frozen=True)
class AlbumPage:
    """What the page model saw on an album page whose prints are the photos
    (the tool's `album_page`): `chosen` is "auto" or "forced" (album="on"),
    `page_rgb` the page's dominant colour, `noise` its texture noise,
    `glass_share` the share of the border that looks like empty glass,
    `stray_ink` the share of the page outside the prints that is ink,
    `outside` the image edges along which a cover or table was seen,
    `candidates` and `solid` the print candidates and those mostly ink of
    their own, `seconds` the album check and search, `pages` the page or a
    spread's two pages as dicts of `polygon` (four (x, y) corners, clipped
    to the image), `side` ("single", "left", "right"), `orientation_deg`
    and `orientation_confidence`."""
    chosen: str
    page_rgb: Tuple[float, float, float]
    noise: float
    glass_share: float
    stray_ink: float
    outside: Dict[str, bool]
    candidates: int
    solid: int
    seconds: float
    pages: Tuple[Dict[str, Any], ...] = ()

    def _json(self) -> Dict[str, Any]:
        return {"chosen": self.chosen, "page_rgb": [_rounded(c) for c in self.page_rgb],
                "noise": _rounded(self.noise), "glass_share": _rounded(self.glass_share),
                "stray_ink": _rounded(self.stray_ink), "outside": dict(self.outside),
                "candidates": self.candidates, "solid": self.solid, "time_s": _rounded(self.seconds),
                "pages": [{"polygon": [[_rounded(x), _rounded(y)] for x, y in p["polygon"]], "side": p["side"],
                           "orientation_deg": p["orientation_deg"],
                           "orientation_confidence": _rounded(p["orientation_confidence"])} for p in self.pages]}


def _rounded(v: float) -> float:
    # As the tool rounds: to a thousandth, halves away from zero, no -0.
    return math.copysign(math.floor(abs(v) * 1000.0 + 0.5), v) / 1000.0 + 0.0


def _rect_json(r: Rect) -> Dict[str, float]:
    return {"cx": _rounded(r.cx), "cy": _rounded(r.cy), "w": _rounded(r.w), "h": _rounded(r.h),
            "angle_deg": _rounded(r.angle)}


@dataclass(frozen=True, eq=False, repr=False)
class Result:
    """The answer for one image.

    class_ is photo, text, drawing, mixed or empty; type and type_name the
    analyzer's document type (None for an empty glass).  color: the document
    shows colour (for a photo document: any photo in colour).  counts: areas
    of each kind.  locations: the exact location records; photos: the photos
    of a photo document.  skew: the page skew in degrees (the refinement's
    when it ran and was accepted, else the analyzer's for a text page, else
    None; none on an album page); skew_exact: the analyzer's alone.  album:
    the photos are the prints of an album page (album_page: what the page
    model saw there, else None).  labels (H x W int32) and
    area_types (int16, entry i for label i + 2) when asked for with
    labels=True.  seconds: time spent in the library; copied: the pixels had
    to be copied into packed rows first.  skew_source: where skew comes
    from ("refined", "exact" or "none").  warnings: the tool's result
    warnings.  class_confidence and skew_score: the pipeline's uncalibrated
    scores in [0, 1] for the class and the skew.  orientation: the clockwise
    quarter turn in degrees (0, 90, 180, 270) that stands the page's text
    upright, before the skew is undone; None unless orientation_source is
    "text" ("uncertain": read below the confidence that reports it, "none":
    not a text, drawing or mixed page); orientation_confidence its score.
    """
    code: int
    code_name: str
    class_: Optional[str]
    type: Optional[int]
    type_name: Optional[str]
    img_label: int
    color: bool
    color_type: Optional[int]
    counts: Dict[str, int]
    locations: Tuple[Location, ...]
    photos: Tuple[Photo, ...]
    skew: Optional[float]
    skew_exact: Optional[float]
    skew_found: bool
    skew_confidence: Optional[float]
    refined: bool
    album: bool
    album_page: Optional[AlbumPage]
    dpi: int
    dpi_source: str
    width: int
    height: int
    labels: Optional[np.ndarray]
    area_types: Optional[np.ndarray]
    seconds: float
    refine_seconds: float
    copied: bool
    skew_source: str
    warnings: Tuple[Warning, ...]
    class_confidence: float
    skew_score: float
    orientation: Optional[int] = None
    orientation_confidence: float = 0.0
    orientation_source: str = "none"
    dpi_stated: Optional[int] = None
    _record: str = ""

    def record(self) -> Dict[str, Any]:
        """The record `region-analyze --json` writes for these pixels, from
        the tool's own writer: width ... dpi_source, then code ...
        class_confidence, warnings and review.  What only a file gives (file, page,
        pages, format, bits, orientation, dpi_from) is the caller's to add,
        and so is the tool's warning about a file without a resolution
        (default-dpi)."""
        analysis = json.loads(self._record)
        warnings = analysis.pop("warnings")
        review = analysis.pop("review")
        return {"width": self.width, "height": self.height, "dpi": self.dpi, "dpi_source": self.dpi_source,
                "dpi_stated": self.dpi_stated, **analysis, "warnings": warnings, "review": review}

    def type_plane(self) -> np.ndarray:
        """Per pixel the area type (ImgFilmType) it belongs to, 255 where no
        area was found: what the tool's overlay tints.  Needs labels=True."""
        if self.labels is None:
            raise ValueError("the label plane was not kept: analyze(..., labels=True)")
        types = np.asarray(self.area_types, dtype=np.int16)
        lut = np.full(len(types) + 2, _NO_AREA, dtype=np.uint8)
        lut[1] = _TEXT
        kept = types != _BACKGROUND
        lut[2:][kept] = types[kept].astype(np.uint8)
        inside = (self.labels >= 0) & (self.labels < len(lut))
        return np.where(inside, lut[np.clip(self.labels, 0, len(lut) - 1)], _NO_AREA).astype(np.uint8)

    def to_dict(self) -> Dict[str, Any]:
        """The answer with the field names of the tool's JSON (code ... skew_deg);
        photos carry their refinement beside the tool's fields."""
        locations = []
        for l in self.locations:
            locations.append({
                "index": l.index, "topPoint": l.topPoint, "leftPoint": l.leftPoint,
                "locateW": l.locateW, "locateH": l.locateH, "actImgW": l.actImgW,
                "actImgH": l.actImgH, "xTangent": l.xTangent, "yTangent": l.yTangent,
                "theta": l.theta, "angle_deg": _rounded(l.angle),
                "corners": [[_rounded(x), _rounded(y)] for x, y in l.corners],
                "color_type": l.color_type})
        photos = []
        for p in self.photos:
            item = {"index": p.index, **_rect_json(p.rect), "color": p.color, "picture": _rect_json(p.picture),
                    "refined": p.refined, "joined": p.joined, "bordered": p.bordered,
                    "exact": None if p.exact is None else _rect_json(p.exact)}
            photos.append(item)
        album = {"album": self.album}
        if self.album_page is not None:
            album["album_page"] = self.album_page._json()
        return {
            "width": self.width, "height": self.height, "dpi": self.dpi, "dpi_source": self.dpi_source,
            "code": self.code, "code_name": self.code_name, "class": self.class_, "type": self.type,
            "type_name": self.type_name, "img_label": self.img_label, "color_type": self.color_type,
            "color_type_name": None if self.color_type is None else
            ("itColor" if self.color_type == 1 else "itGray"),
            "color": self.color, "counts": dict(self.counts), "locations": locations, "photos": photos,
            "skew_deg": None if self.skew is None else _rounded(self.skew),
            "skew_exact_deg": None if self.skew_exact is None else _rounded(self.skew_exact),
            "refined": self.refined, **album, "time_s": _rounded(self.seconds)}

    def __repr__(self) -> str:
        kind = "album page" if self.album else f"({self.type_name})"
        head = (f"<region_analyzer.Result {self.class_} {kind}, "
                f"{'colour' if self.color else 'gray'}, {len(self.photos)} photo"
                f"{'' if len(self.photos) == 1 else 's'}, {self.width}x{self.height} at {self.dpi} dpi "
                f"({self.dpi_source})")
        if self.skew is not None:
            head += f", page skew {self.skew:.2f}°"
        lines = [head]
        for p in self.photos:
            r = p.rect
            colour = "?" if p.color is None else ("colour" if p.color else "gray")
            lines.append(f"  photo {p.index}: {r.w:.1f} x {r.h:.1f} at ({r.cx:.1f}, {r.cy:.1f}), "
                         f"{r.angle:.2f}°, {colour}{', refined' if p.refined else ''}")
        return "\n".join(lines) + ">"


_COUNT_NAMES = ("photo", "drawing", "text", "lineart")


def _result_of(d, dpi, dpi_source, width, height) -> Result:
    return Result(
        code=d["code"], code_name=d["code_name"], class_=d["class"], type=d["type"],
        type_name=d["type_name"], img_label=d["img_label"], color=d["color"],
        color_type=d["color_type"], counts=dict(zip(_COUNT_NAMES, d["counts"])),
        locations=tuple(Location(**l) for l in d["locations"]),
        photos=tuple(Photo._of(p) for p in d["photos"]),
        skew=d["skew"], skew_exact=d["skew_exact"], skew_found=d["skew_found"],
        skew_confidence=d["skew_confidence"], refined=d["refined"], album=d["album"],
        album_page=None if d["album_page"] is None else AlbumPage(**dict(d["album_page"], pages=tuple(d["album_page"]["pages"]))), dpi=dpi, dpi_source=dpi_source,
        width=width, height=height, labels=d["labels"], area_types=d["area_types"],
        seconds=d["seconds"], refine_seconds=d["refine_seconds"], copied=d["copied"],
        skew_source=d["skew_source"], warnings=tuple(Warning(c, m, tuple(p)) for c, m, p in d["warnings"]),
        class_confidence=d["class_confidence"], skew_score=d["skew_confidence_score"],
        orientation=d["orientation"], orientation_confidence=d["orientation_confidence"],
        orientation_source=d["orientation_source"], dpi_stated=d["dpi_stated"], _record=d["record"])


# ---------------------------------------------------------------- reading

class Scan:
    """One page of an image file as the tool reads it: `image` (H x W x 3
    uint8, RGB, stood upright by the file's orientation tag) and `dpi` (the
    resolution the file records, rounded; None when it records none).
    Unpacks as `image, dpi = ra.read(path)` and converts with np.asarray."""
    __slots__ = ("image", "dpi", "dpi_from", "format", "page", "pages", "bits", "orientation",
                 "notes", "path")

    def __init__(self, path, d):
        self.path = path
        self.image = d["image"]
        self.dpi = d["dpi"]
        self.dpi_from = d["dpi_from"]
        self.format = d["format"]
        self.page = d["page"]
        self.pages = d["pages"]
        self.bits = d["bits"]
        self.orientation = d["orientation"]
        self.notes = tuple(d["notes"])

    def __iter__(self):
        return iter((self.image, self.dpi))

    def __array__(self, dtype=None):
        return self.image if dtype is None else self.image.astype(dtype)

    def __repr__(self):
        h, w = self.image.shape[:2]
        return (f"<region_analyzer.Scan {self.path!s} page {self.page}/{self.pages}: {self.format} "
                f"{w}x{h}, {self.dpi} dpi{'' if self.dpi_from is None else ' (' + self.dpi_from + ')'}>")


def read(path, page: int = 1, render_dpi: int = 300) -> Scan:
    """Reads one page (1-based) of an image file with the tool's reader
    (libvips: PNG, JPEG, TIFF, WebP, PDF, ...; 16-bit, gray, palette, CMYK
    and transparency converted as the tool converts them).  path is a str,
    bytes or os.PathLike naming the file; the file's content (bytes with a
    NUL, bytearray, memoryview) is refused with TypeError.  PDF and SVG
    pages are rendered at render_dpi, 10 ... 2400 as the tool's --pdf-dpi
    (a float is rounded; ValueError outside), but a PDF page of one scanned
    image at the image's own resolution (dpi_from "PDF image").  Raises
    ImageError."""
    name = _path_bytes(path)
    dpi = _resolution(render_dpi, "render_dpi", *_RENDER_DPI_RANGE)
    return Scan(os.fsdecode(name), _core.read(name, int(page), dpi))


# ---------------------------------------------------------------- analysis

def analyze(image, dpi: Optional[int] = None, *, refine: bool = True, labels: bool = False,
            layout: Optional[str] = None, album: str = "auto", set: Sequence[str] = (),
            trace: Union[None, str, os.PathLike, Callable[[Any], None]] = None, **parameters) -> Result:
    """Analyses one image of the whole glass.

    image: a uint8 numpy array H x W x 3 (layout "RGB", the default, or
        "BGR"), H x W x 4 ("RGBA", the default, "RGBX", "ARGB", "XRGB" or
        "BGRA") or H x W (gray), or a Scan from read().  The pixels are read
        in place, whatever the row stride (views, crops and padded rows cost
        nothing).  They are copied into packed rows first -- and the result
        says `copied` -- when they cannot be read in place: a pixel stride
        other than 3 (4) bytes, channels not adjacent, rows not evenly
        strided forwards (negative or overlapping strides), BGRA and gray.
    dpi: the resolution, 1 ... 100000; by default a Scan's own, checked
        against the content as the tool does (result.dpi_source says which
        was used: file, option, estimated, or default: FALLBACK_DPI when
        nothing could be estimated).  Any integer (numpy's too) or a finite
        float, rounded to the nearest whole dpi (result.dpi is the one used).
    refine: also run the refinement (photos moved out to the print's edge,
        split prints joined, the page skew searched); False gives the exact
        analysis alone.
    labels: keep the label plane and the area types (result.labels,
        result.area_types, result.type_plane()).
    album: album pages, as the tool's --album: "auto" takes the album
        search's prints in place of the photos when the library judges the
        image an album page (a page covering the glass, holding prints, not
        a text or mixed page); "on" always; "off" never.  refine=False has
        no album stage ("on" is then refused).  On an album page the photos
        are its prints (rect the whole print, picture inside its border,
        colour read from the picture, no exact), result.album is True and
        result.album_page says what the page model saw; a failed album
        check or search leaves the analysis's photos, refined.
    set: tunables overrides, "module.name=value" as the tool's --set
        (ValueError for one that does not fit).
    trace: a directory (trace.json and the stage images as PNG written
        there, as the tool's --trace writes per scan) or a callable, called
        after the run with each event as a dict (stage, reason, code,
        subject, rect, figures), then each stage image as (name, array).
    parameters: analysis parameters by the tool's option names in snake
        case (line_rate, photo_rate, gray_rate, min_font_mm, min_photo_w_mm,
        min_photo_h_mm, photo_per, edge_diff, limit_edge, band_mm, band_thre,
        band_top_mm ... band_right_thre, two_threshold, sat_threshold,
        draw_per, line_per), each within the tool's range, as Python or
        numpy numbers (whole-number parameters take integers only);
        defaults() lists the values otherwise used.

    An empty glass is an answer (class_ "empty"), not an error.  Raises
    AnalysisError (code and name of the library's error), RefineError,
    TypeError and ValueError for arguments.  The GIL is released while the
    library works; the array must not be changed meanwhile.  It is held,
    not copied, for the call: resizing it (or an array it is a view of)
    from another thread meanwhile raises ValueError there.
    """
    source = "default"
    if isinstance(image, Scan):
        if dpi is None and image.dpi is not None:
            dpi, source = image.dpi, "file"
        image = image.image
    if dpi is None:
        dpi = FALLBACK_DPI
    elif source != "file":
        source = "option"
    dpi = _resolution(dpi, "dpi", *_DPI_RANGE)
    if not isinstance(album, str):
        raise TypeError(f"album must be a str ('auto', 'on' or 'off'), not {type(album).__name__}")
    if not isinstance(image, np.ndarray):
        image = np.asarray(image)
    if isinstance(set, str):
        set = (set,)
    if isinstance(trace, os.PathLike):
        trace = os.fspath(trace)
    pins = _pinned(image)
    d = _core.analyze(image, dpi, {"file": 0, "option": 1}.get(source, 2), (layout or "").upper(), bool(refine),
                      bool(labels), album, {k: _number(v) for k, v in parameters.items()}, [str(s) for s in set],
                      trace)
    del pins
    if d["code"] not in (0, 3):
        raise AnalysisError(d["code"], d["code_name"], _ANALYSIS_MESSAGES.get(d["code"], "analysis failed"))
    if d["refine_code"] != 0:
        raise RefineError(d["refine_code"], d["refine_code_name"],
                          _REFINE_MESSAGES.get(d["refine_code"], "refinement failed"))
    return _result_of(d, d["dpi"], d["dpi_source"], image.shape[1], image.shape[0])
