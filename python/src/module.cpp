// SPDX-License-Identifier: MIT
//
// region_analyzer._core: the analyzer, its refinement and the tool's image
// reader for Python.  The Python package (region_analyzer/__init__.py) wraps
// what this returns into result objects; everything that touches pixels or
// the library is here.
//
// The pixels of a numpy array are handed to the analyzer in place: the
// array's row stride becomes ImgRowByte, so views and padded rows cost
// nothing.  Only a layout the analyzer cannot read (a pixel stride other
// than 3 or 4 bytes, gray, BGRA, negative or overlapping strides) is copied
// into packed rows first, and the answer says so.  Parameters start from the
// tool's defaults table and use its option names, and the analysis, album
// stage and refinement are the tool's own (tools/analysis.h, on a view of
// the caller's pixels), so module and tool answer alike.  The GIL is
// released while the library works; one call is one analyzer, so threads
// scale with images.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis.h"
#include "defaults.h"
#include "geometry.h"
#include "image_io.h"
#include "json_output.h"
#include "region_analyzer.h"
#include "region_analyzer_version.h"
#include "region_refine.h"
#include "region_pipeline.h"
#include "trace_output.h"

namespace py = pybind11;
using ra_tool::AnalysisParams;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ------------------------------------------------------------ parameters

// One analysis parameter: its name (the tool's option without dashes, in
// snake case), where it lives and the range the tool's options accept.
struct ParamSpec {
    const char* name;
    double AnalysisParams::*real;
    int32_t AnalysisParams::*whole;
    int ra_tool::Band::*bandWhole;
    double ra_tool::Band::*bandReal;
    ra_tool::Band AnalysisParams::*band;
    double lo, hi;
};

constexpr ParamSpec real(const char* n, double AnalysisParams::*m, double lo, double hi) {
    return {n, m, nullptr, nullptr, nullptr, nullptr, lo, hi};
}
constexpr ParamSpec whole(const char* n, int32_t AnalysisParams::*m, double lo, double hi) {
    return {n, nullptr, m, nullptr, nullptr, nullptr, lo, hi};
}
constexpr ParamSpec bandMm(const char* n, ra_tool::Band AnalysisParams::*b) {
    return {n, nullptr, nullptr, nullptr, &ra_tool::Band::widthMm, b, 0.0, 1000.0};
}
constexpr ParamSpec bandThre(const char* n, ra_tool::Band AnalysisParams::*b) {
    return {n, nullptr, nullptr, &ra_tool::Band::threshold, nullptr, b, 0.0, 255.0};
}

// twoThreshold is an int, not int32_t: set apart below.
const ParamSpec kParams[] = {
    real("line_rate", &AnalysisParams::lineRate, 0.0, 1.0),
    real("photo_rate", &AnalysisParams::photoRate, -1.0, 1.0),
    real("gray_rate", &AnalysisParams::grayRate, 0.0, 1.0),
    real("min_font_mm", &AnalysisParams::minFontMm, 0.0, 100.0),
    whole("min_photo_w_mm", &AnalysisParams::minPhotoWMm, 0, 1000),
    whole("min_photo_h_mm", &AnalysisParams::minPhotoHMm, 0, 1000),
    whole("photo_per", &AnalysisParams::photoPer, 0, 100),
    whole("edge_diff", &AnalysisParams::edgeDiff, 0, 6120),
    whole("limit_edge", &AnalysisParams::limitEdge, 0, 10000),
    bandMm("band_top_mm", &AnalysisParams::top),
    bandMm("band_bottom_mm", &AnalysisParams::bottom),
    bandMm("band_left_mm", &AnalysisParams::left),
    bandMm("band_right_mm", &AnalysisParams::right),
    bandThre("band_top_thre", &AnalysisParams::top),
    bandThre("band_bottom_thre", &AnalysisParams::bottom),
    bandThre("band_left_thre", &AnalysisParams::left),
    bandThre("band_right_thre", &AnalysisParams::right),
    real("sat_threshold", &AnalysisParams::satThreshold, 0.0, 1.0),
    whole("draw_per", &AnalysisParams::drawPer, 0, 100),
    whole("line_per", &AnalysisParams::linePer, 0, 100),
};
constexpr const char* kTwoThreshold = "two_threshold";
constexpr double kTwoThresholdMax = 255;
const char* const kSides[4] = {"top", "bottom", "left", "right"};

bool isWhole(const ParamSpec& s) { return s.whole != nullptr || s.bandWhole != nullptr; }

double valueOf(const AnalysisParams& p, const ParamSpec& s) {
    if (s.real) return p.*s.real;
    if (s.whole) return p.*s.whole;
    if (s.bandReal) return (p.*s.band).*s.bandReal;
    return (p.*s.band).*s.bandWhole;
}

// A number of the right kind within the tool's range; bool is no number.
double checkedNumber(const std::string& name, py::handle v, bool wholeOnly, double lo, double hi) {
    if (py::isinstance<py::bool_>(v) || !(py::isinstance<py::int_>(v) || (!wholeOnly && py::isinstance<py::float_>(v))))
        throw py::type_error(name + " must be " + (wholeOnly ? "an int" : "a number"));
    double x = v.cast<double>();
    if (!(x >= lo && x <= hi))
        throw py::value_error(name + " must lie in [" + py::str(py::float_(lo)).cast<std::string>() + ", " +
                              py::str(py::float_(hi)).cast<std::string>() + "]");
    return x;
}

void setValue(AnalysisParams* p, const ParamSpec& s, double x) {
    if (s.real) p->*s.real = x;
    else if (s.whole) p->*s.whole = static_cast<int32_t>(x);
    else if (s.bandReal) (p->*s.band).*s.bandReal = x;
    else (p->*s.band).*s.bandWhole = static_cast<int>(x);
}

// The tool's defaults with the given keywords applied; band_mm and band_thre
// set every side that its own keyword leaves alone, as the tool's shorthands do.
AnalysisParams paramsFrom(const py::dict& given) {
    AnalysisParams p = ra_tool::defaultParams();
    size_t used = 0;
    for (const ParamSpec& s : kParams) {
        if (!given.contains(s.name)) continue;
        setValue(&p, s, checkedNumber(s.name, given[s.name], isWhole(s), s.lo, s.hi));
        ++used;
    }
    if (given.contains(kTwoThreshold)) {
        p.twoThreshold = static_cast<int>(checkedNumber(kTwoThreshold, given[kTwoThreshold], true, 0, kTwoThresholdMax));
        ++used;
    }
    ra_tool::Band* bands[4] = {&p.top, &p.bottom, &p.left, &p.right};
    if (given.contains("band_mm")) {
        double mm = checkedNumber("band_mm", given["band_mm"], false, 0.0, 1000.0);
        for (int i = 0; i < 4; ++i)
            if (!given.contains(std::string("band_") + kSides[i] + "_mm")) bands[i]->widthMm = mm;
        ++used;
    }
    if (given.contains("band_thre")) {
        int t = static_cast<int>(checkedNumber("band_thre", given["band_thre"], true, 0, 255));
        for (int i = 0; i < 4; ++i)
            if (!given.contains(std::string("band_") + kSides[i] + "_thre")) bands[i]->threshold = t;
        ++used;
    }
    if (used != given.size()) {
        for (auto item : given) {
            std::string key = py::str(item.first);
            bool known = key == kTwoThreshold || key == "band_mm" || key == "band_thre";
            for (const ParamSpec& s : kParams) known = known || key == s.name;
            if (!known) throw py::type_error("unknown analysis parameter '" + key + "'");
        }
    }
    return p;
}

py::dict defaultsDict() {
    const AnalysisParams p = ra_tool::defaultParams();
    py::dict d;
    for (const ParamSpec& s : kParams) {
        double v = valueOf(p, s);
        if (isWhole(s)) d[s.name] = static_cast<int64_t>(v);
        else d[s.name] = v;
    }
    d[kTwoThreshold] = p.twoThreshold;
    return d;
}

// ---------------------------------------------------------------- pixels

// How the analyzer reads the caller's pixels: its ImgDataType and where in a
// pixel the red, green and blue bytes are.
struct Layout {
    const char* name;
    int channels;
    int16_t dataType;  // the analyzer's: 0 RGB, 1 BGR, 2 xRGB
    int first;         // offset of the analyzer's pixel start in the caller's pixel
    bool direct;       // readable in place
};

// RGBA is read in place as xRGB starting one byte early: the analyzer and
// the refinement read only bytes 1-3 of an xRGB pixel, never the first, so
// the byte before the array is never touched.
const Layout kLayouts[] = {
    {"RGB", 3, 0, 0, true},  {"BGR", 3, 1, 0, true},  {"RGBA", 4, 2, -1, true},
    {"RGBX", 4, 2, -1, true}, {"ARGB", 4, 2, 0, true}, {"XRGB", 4, 2, 0, true},
    {"BGRA", 4, 1, 0, false},
};

const Layout& layoutOf(const std::string& name, int channels) {
    if (name.empty()) {
        if (channels == 3) return kLayouts[0];
        if (channels == 4) return kLayouts[2];
    }
    for (const Layout& l : kLayouts)
        if (name == l.name) {
            if (l.channels != channels)
                throw py::value_error("layout " + name + " needs " + std::to_string(l.channels) + " channels, the image has " +
                                      std::to_string(channels));
            return l;
        }
    throw py::value_error("unknown layout '" + name + "' (RGB, BGR, RGBA, RGBX, ARGB, XRGB or BGRA)");
}

// The pixels as the analyzer will read them: the caller's memory, or a
// packed copy of three bytes per pixel made by pack().
struct Pixels {
    const uint8_t* data = nullptr;
    int32_t width = 0, height = 0;
    uint32_t rowBytes = 0;
    int16_t dataType = 0;
    bool copied = false;
    std::vector<uint8_t> copy;
    // What pack() reads: the caller's first byte, strides, and the source
    // byte of red, green and blue within a pixel.
    const uint8_t* base = nullptr;
    ssize_t rowStride = 0, pixelStride = 0, channelStride = 0;
    int source[3] = {0, 1, 2};
};

// Plans a packed 3-byte copy in the analyzer's order (RGB, or BGR for BGR
// and BGRA input); gray is spread into three channels.
void planCopy(const py::array& a, int channels, const Layout* layout, Pixels* p) {
    p->base = static_cast<const uint8_t*>(a.data());
    p->rowStride = a.strides(0);
    p->pixelStride = a.strides(1);
    p->channelStride = a.ndim() == 3 ? a.strides(2) : 0;
    p->dataType = 0;
    int* src = p->source;
    if (channels == 1) src[1] = src[2] = 0;
    else if (layout->first < 0) {}                                        // RGBA, RGBX
    else if (layout->dataType == 2) src[0] = 1, src[1] = 2, src[2] = 3;  // ARGB: the x byte first
    else p->dataType = layout->dataType;                                 // RGB, BGR, BGRA
    p->copied = true;
}

// Makes the planned copy; reads only raw memory, so it runs without the GIL.
void pack(Pixels* p) {
    const size_t w = static_cast<size_t>(p->width);
    p->copy.resize(static_cast<size_t>(p->height) * w * 3);
    uint8_t* out = p->copy.data();
    const ssize_t c0 = p->source[0] * p->channelStride, c1 = p->source[1] * p->channelStride,
                  c2 = p->source[2] * p->channelStride;
    for (ssize_t y = 0; y < p->height; ++y) {
        const uint8_t* px = p->base + y * p->rowStride;
        for (size_t x = 0; x < w; ++x, px += p->pixelStride, out += 3) {
            out[0] = px[c0];
            out[1] = px[c1];
            out[2] = px[c2];
        }
    }
    p->data = p->copy.data();
    p->rowBytes = static_cast<uint32_t>(w * 3);
}

Pixels pixelsOf(const py::array& a, const std::string& layoutName) {
    if (!py::isinstance<py::array_t<uint8_t>>(a) || a.dtype().kind() != 'u' || a.itemsize() != 1)
        throw py::type_error("the image must be a uint8 array, not " + py::str(a.dtype()).cast<std::string>());
    if (a.ndim() != 2 && a.ndim() != 3)
        throw py::value_error("the image must be H x W x 3, H x W x 4 or H x W (gray), not " + std::to_string(a.ndim()) +
                              "-dimensional");
    const int channels = a.ndim() == 3 ? static_cast<int>(a.shape(2)) : 1;
    if (channels != 1 && channels != 3 && channels != 4)
        throw py::value_error("the image must have 3 or 4 channels, not " + std::to_string(channels));
    const Layout* layout = channels == 1 ? nullptr : &layoutOf(layoutName, channels);
    if (channels == 1 && !layoutName.empty() && layoutName != "GRAY")
        throw py::value_error("a 2-dimensional image is gray; its layout can only be GRAY");

    // Sizes beyond the analyzer's are left to it: it answers eParameterErr.
    constexpr ssize_t kSideLimit = std::numeric_limits<int32_t>::max();
    Pixels p;
    const ssize_t h = a.shape(0), w = a.shape(1);
    if (h > kSideLimit || w > kSideLimit) throw py::value_error("the image is too large");
    p.width = static_cast<int32_t>(w);
    p.height = static_cast<int32_t>(h);
    // An image the analyzer refuses is neither read nor copied: a broadcast
    // view of a few bytes could otherwise ask for gigabytes.
    const bool refused = h == 0 || w == 0 || h > RegionAnalyzer::kMaxSide || w > RegionAnalyzer::kMaxSide ||
                         h * w > RegionAnalyzer::kMaxPixels;
    if (refused) {
        p.data = static_cast<const uint8_t*>(a.data());
        p.rowBytes = static_cast<uint32_t>(w * channels);
        p.dataType = layout ? layout->dataType : 0;
        return p;
    }
    const ssize_t rs = a.strides(0), ps = a.strides(1), cs = channels == 1 ? 1 : a.strides(2);
    const ssize_t rowMin = w * channels;
    const bool inPlace = layout && layout->direct && cs == 1 && ps == channels && (h == 1 || rs >= rowMin) &&
                         rs > 0 && rs <= std::numeric_limits<uint32_t>::max();
    if (!inPlace) {
        planCopy(a, channels, layout, &p);
        return p;
    }
    p.data = static_cast<const uint8_t*>(a.data()) + layout->first;
    p.rowBytes = static_cast<uint32_t>(h == 1 ? std::max(rs, rowMin) : rs);
    p.dataType = layout->dataType;
    return p;
}

// ------------------------------------------------------------ analysis

ra_tool::PixelView viewOf(const Pixels& px) { return ra_tool::PixelView{px.data, px.width, px.height, px.rowBytes, px.dataType}; }

// --album as the tool takes it; the exact analysis alone has no album stage.
ra_tool::AlbumMode albumModeOf(const std::string& name, bool refine) {
    const ra_tool::AlbumMode mode = name == "auto" ? ra_tool::AlbumMode::Auto
                                    : name == "on" ? ra_tool::AlbumMode::On
                                    : name == "off" ? ra_tool::AlbumMode::Off
                                                    : throw py::value_error("album must be 'auto', 'on' or 'off', not '" + name + "'");
    if (!refine && mode == ra_tool::AlbumMode::On)
        throw py::value_error("album='on' needs the refinement (refine=False is the exact analysis alone)");
    return refine ? mode : ra_tool::AlbumMode::Off;
}

// The refinement's first failure: the print refinement's, else the page skew's.
int refineCode(const ra_pipeline_refinement& r) { return r.prints_code != rfNoErr ? r.prints_code : r.skew_code; }

bool refined(const ra_pipeline_refinement& r) { return r.ran && refineCode(r) == rfNoErr; }

// ------------------------------------------------------- to Python

template <typename Vec>
py::array adopt(Vec&& v, std::vector<ssize_t> shape) {
    using T = typename std::decay_t<Vec>::value_type;
    auto* owned = new std::decay_t<Vec>(std::move(v));
    py::capsule owner(owned, [](void* q) { delete static_cast<std::decay_t<Vec>*>(q); });
    return py::array_t<T>(shape, owned->data(), owner);
}

double degrees(double radians) { return ra_tool::radiansToDegrees(radians); }

py::tuple quadTuple(const double q[4][2]) {
    py::tuple t(4);
    for (size_t i = 0; i < 4; ++i) t[i] = py::make_tuple(q[i][0], q[i][1]);
    return t;
}

// (cx, cy, w, h, angle in degrees, corners)
py::tuple rectTuple(const ra_turned_rect& r) {
    double q[4][2];
    ra_rect_corners(&r, q);
    return py::make_tuple(r.cx, r.cy, r.w, r.h, degrees(r.theta), quadTuple(q));
}

py::object colourFlag(int colorType) {
    if (colorType < 0) return py::none();
    return py::bool_(colorType == itColor);
}

py::object typeOrNone(int colorType) { return colorType < 0 ? py::object(py::none()) : py::object(py::int_(colorType)); }

py::dict locationDict(const ra_pipeline_location& obj) {
    py::dict d;
    d["index"] = obj.index;
    ra_tool::forEachLocationField(obj.loc, [&](const char* name, auto value) { d[name] = value; });
    d["color_type"] = typeOrNone(obj.color_type);
    d["corners"] = quadTuple(obj.frame);
    return d;
}

// A photo as the package's Photo takes it.
py::dict photoDict(const ra_pipeline_print& ph) {
    py::dict d;
    d["index"] = ph.index;
    d["rect"] = rectTuple(ph.print);
    d["exact"] = ph.origin == RA_PRINT_LOCATED ? py::object(rectTuple(ph.exact)) : py::object(py::none());
    d["picture"] = rectTuple(ph.picture);
    d["color_type"] = typeOrNone(ph.color_type);
    d["color"] = colourFlag(ph.color_type);
    d["refined"] = ph.refined != 0;
    d["joined"] = ph.joined > 0 ? py::object(py::int_(ph.joined)) : py::object(py::none());
    d["bordered"] = ph.bordered != 0;
    d["moved"] = py::make_tuple(ph.moved[0], ph.moved[1], ph.moved[2], ph.moved[3]);
    d["confidence"] = ph.confidence;
    d["tone"] = ra_tone_name(ph.tone);
    return d;
}

const char* refineCodeName(int code) {
    switch (code) {
    case rfNoErr: return "rfNoErr";
    case rfNotAnalyzed: return "rfNotAnalyzed";
    case rfImageMismatch: return "rfImageMismatch";
    case rfParameterErr: return "rfParameterErr";
    case rfMemFullErr: return "rfMemFullErr";
    default: return "unknown";
    }
}

// The page skew the pipeline reports (the tool's skew_deg), its source,
// and the analyzer's own angle of a text page.
void addSkew(const ra_pipeline_result& a, py::dict* d) {
    (*d)["skew_exact"] = a.has_exact_skew ? py::object(py::float_(degrees(a.exact_skew))) : py::object(py::none());
    (*d)["skew"] = a.skew_source != RA_SKEW_NONE ? py::object(py::float_(degrees(a.skew))) : py::object(py::none());
    (*d)["skew_source"] = ra_skew_source_name(a.skew_source);
    const ra_pipeline_refinement& r = a.refinement;
    (*d)["skew_found"] = refined(r) && r.skew_found;
    (*d)["skew_confidence"] =
        refined(r) && r.columns > 0 ? py::object(py::float_(r.peak_ratio)) : py::object(py::none());
    (*d)["orientation"] =
        a.orientation_source == RA_ORIENTATION_TEXT ? py::object(py::int_(a.orientation_deg)) : py::object(py::none());
    (*d)["orientation_confidence"] = a.orientation_confidence;
    (*d)["orientation_source"] = ra_orientation_source_name(a.orientation_source);
}

// What the page model saw on an album page, with the tool's JSON names.
py::object albumPageDict(const ra_pipeline_result& r) {
    const ra_pipeline_album& s = r.album;
    if (!s.used) return py::none();
    const ra_album_page& p = s.page;
    py::dict outside;
    const char* const sides[4] = {"left", "top", "right", "bottom"};
    for (int i = 0; i < 4; ++i) outside[sides[i]] = p.outside[i] != 0;
    py::dict d;
    d["chosen"] = s.forced ? "forced" : "auto";
    d["page_rgb"] = py::make_tuple(p.page_rgb[0], p.page_rgb[1], p.page_rgb[2]);
    d["noise"] = p.noise;
    d["glass_share"] = p.glass_share;
    d["stray_ink"] = p.stray_ink;
    d["outside"] = outside;
    d["candidates"] = p.candidates;
    d["solid"] = p.solid;
    d["seconds"] = s.seconds;
    py::list pages;
    for (int32_t i = 0; i < r.page_count; ++i) {
        const ra_album_leaf& l = r.pages[i];
        py::list polygon;
        for (const auto& c : l.polygon) polygon.append(py::make_tuple(c[0], c[1]));
        py::dict page;
        page["polygon"] = polygon;
        page["side"] = ra_page_side_name(l.side);
        page["orientation_deg"] = l.orientation_deg;
        page["orientation_confidence"] = l.orientation_confidence;
        pages.append(page);
    }
    d["pages"] = pages;
    return d;
}

py::list warningsList(const ra_pipeline_result& a) {
    py::list out;
    for (int32_t k = 0; k < a.warning_count; ++k) {
        const ra_pipeline_warning& w = a.warnings[k];
        py::list photos;
        for (int32_t i = 0; i < w.photo_count; ++i) photos.append(w.photos[i]);
        out.append(py::make_tuple(ra_warning_name(w.code), w.message, py::tuple(photos)));
    }
    return out;
}

template <typename T>
std::vector<T> copyOf(const T* data, size_t n) {
    return data ? std::vector<T>(data, data + n) : std::vector<T>();
}

py::dict runDict(const ra_pipeline_result& a, double seconds, const Pixels& px, bool labels) {
    py::dict d;
    d["code"] = a.code;
    d["code_name"] = ra_tool::codeName(a.code);
    d["refine_code"] = refineCode(a.refinement);
    d["refine_code_name"] = refineCodeName(refineCode(a.refinement));
    static const char* const kDpiSources[] = {"file", "option", "default", "estimated"};
    d["dpi"] = a.dpi;
    d["dpi_source"] = kDpiSources[std::clamp(a.dpi_source, 0, 3)];
    const char* cls = ra_class_name(a.doc_class);
    d["class"] = cls ? py::object(py::str(cls)) : py::object(py::none());
    d["type"] = a.doc_type < 0 ? py::object(py::none()) : py::object(py::int_(a.doc_type));
    d["type_name"] = a.doc_type < 0 ? py::object(py::none()) : py::object(py::str(ra_tool::typeName(a.doc_type)));
    d["img_label"] = a.img_label;
    d["color_type"] = typeOrNone(a.color_type);
    d["color"] = a.in_colour != 0;
    d["counts"] = py::make_tuple(a.counts[0], a.counts[1], a.counts[2], a.counts[3]);
    py::list locations, photos;
    for (int32_t k = 0; k < a.location_count; ++k) locations.append(locationDict(a.locations[k]));
    for (int32_t k = 0; k < a.print_count; ++k) photos.append(photoDict(a.prints[k]));
    d["locations"] = locations;
    d["photos"] = photos;
    d["refined"] = refined(a.refinement);
    addSkew(a, &d);
    d["album"] = a.album.used != 0;
    d["album_page"] = albumPageDict(a);
    d["warnings"] = warningsList(a);
    d["class_confidence"] = a.class_confidence;
    d["skew_confidence_score"] = a.skew_confidence;
    d["seconds"] = seconds;
    d["refine_seconds"] = a.refinement.seconds;
    d["copied"] = px.copied;
    d["record"] = ra_tool::analysisJson(a);
    if (labels && a.label_plane) {
        d["labels"] = adopt(copyOf(a.label_plane, a.plane_values), {px.height, px.width});
        d["area_types"] = adopt(copyOf(a.label_info, static_cast<size_t>(a.label_info_count)),
                                {static_cast<ssize_t>(a.label_info_count)});
    } else {
        d["labels"] = py::none();
        d["area_types"] = py::none();
    }
    return d;
}

// A trace= callable gets each event as a dict, then each stage image as
// (name, array), after the run with the GIL held.
void replay(const ra_tool::TraceRecorder& recorder, const py::object& callback) {
    py::object loads = py::module_::import("json").attr("loads");
    for (const std::string& e : recorder.events()) callback(loads(e));
    for (const ra_tool::TraceRecorder::Image& image : recorder.images()) {
        const ra_tool::PixelImage& px = image.pixels;
        std::vector<uint8_t> copy(px.data(), px.data() + static_cast<size_t>(px.width) * px.height * px.bands);
        std::vector<ssize_t> shape{px.height, px.width};
        if (px.bands > 1) shape.push_back(px.bands);
        callback(py::make_tuple(image.name, adopt(std::move(copy), shape)));
    }
}

py::dict analyzeArray(const py::array& image, int dpi, int dpiSource, const std::string& layout, bool refineToo, bool labels,
                      const std::string& album, const py::dict& parameters, const std::vector<std::string>& overrides,
                      const py::object& trace) {
    const AnalysisParams p = paramsFrom(parameters);
    ra_tool::AnalysisRequest want;
    want.refine = refineToo;
    want.labels = labels;
    want.dpiSource = dpiSource;
    want.album = albumModeOf(album, refineToo);
    want.overrides = overrides;
    for (const std::string& o : overrides) {
        char why[256];
        if (ra_pipeline_check_override(o.c_str(), why, sizeof why) != RA_PIPELINE_OK)
            throw py::value_error("set: " + o + ": " + why);
    }
    ra_tool::TraceRecorder recorder;
    const bool toDirectory = py::isinstance<py::str>(trace);
    const std::string directory = toDirectory ? trace.cast<std::string>() : std::string();
    if (!trace.is_none() && !toDirectory && !PyCallable_Check(trace.ptr()))
        throw py::type_error("trace must be a directory name, a callable or None");
    if (!trace.is_none()) want.trace = recorder.sink();
    Pixels px = pixelsOf(image, layout);
    ra::PipelineResult run;
    double seconds = 0.0;
    {
        py::gil_scoped_release release;
        if (px.copied) pack(&px);
        const auto start = Clock::now();
        run = ra_tool::analyse(viewOf(px), dpi, p, want);
        seconds = secondsSince(start);
        if (toDirectory && run.valid()) recorder.write(directory, "");
    }
    if (!run.valid()) throw std::bad_alloc();
    if (!trace.is_none() && !toDirectory) replay(recorder, trace);
    if (run->status != RA_PIPELINE_OK && run->status != RA_PIPELINE_ANALYSIS_FAILED)
        throw py::value_error(run->message);
    py::dict d = runDict(*run, seconds, px, labels);
    // what the file or the caller stated, as the tool reports it; nothing for the fallback
    d["dpi_stated"] = dpiSource == RA_DPI_DEFAULT ? py::object(py::none()) : py::object(py::int_(dpi));
    return d;
}

// -------------------------------------------------------------- reading

py::dict readScan(const std::string& path, int page, int renderDpi) {
    ra_tool::ReadOptions options;
    options.renderDpi = renderDpi;
    ra_tool::ScanPage scan;
    int pagesInFile = 1;
    {
        py::gil_scoped_release release;
        ra_tool::ScanFile file(path, options);
        if (page < 1 || page > file.pages())
            throw ra_tool::ImageError("no page " + std::to_string(page) + " (the file has " +
                                      std::to_string(file.pages()) + ")");
        pagesInFile = file.pages();
        scan = file.readPage(page);
    }
    py::dict d;
    const long dpi = std::lround(scan.meta.dpiX);
    d["dpi"] = dpi > 0 ? py::object(py::int_(dpi)) : py::object(py::none());
    d["dpi_xy"] = py::make_tuple(scan.meta.dpiX, scan.meta.dpiY);
    d["dpi_from"] = scan.meta.dpiFrom.empty() ? py::object(py::none()) : py::object(py::str(scan.meta.dpiFrom));
    d["format"] = scan.format;
    d["page"] = scan.page;
    d["pages"] = pagesInFile;
    d["bits"] = scan.sourceBits;
    d["orientation"] = scan.meta.orientation;
    d["notes"] = scan.notes;
    const ssize_t h = scan.rgb.height, w = scan.rgb.width;
    d["image"] = adopt(std::move(scan.rgb.pixels), {h, w, 3});
    return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "The region analyzer's library calls; use the region_analyzer package.";
    py::register_exception<ra_tool::ImageError>(m, "ImageError", PyExc_OSError);
    m.def("analyze", &analyzeArray, py::arg("image"), py::arg("dpi"), py::arg("dpi_source"), py::arg("layout"), py::arg("refine"),
          py::arg("labels"), py::arg("album"), py::arg("parameters"), py::arg("overrides"), py::arg("trace"));
    m.def("read", &readScan, py::arg("path"), py::arg("page"), py::arg("render_dpi"));
    m.def("defaults", &defaultsDict);
    m.attr("fallback_dpi") = ra_tool::kDefaults.fallbackDpi;
    m.attr("dpi_range") = py::make_tuple(ra_tool::kDpiRange.lo, ra_tool::kDpiRange.hi);
    m.attr("render_dpi_range") = py::make_tuple(ra_tool::kRenderDpiRange.lo, ra_tool::kRenderDpiRange.hi);
    m.attr("max_side") = RegionAnalyzer::kMaxSide;
    m.attr("max_pixels") = RegionAnalyzer::kMaxPixels;
    m.attr("library_version") = ra_version();
    m.attr("version") = RA_VERSION_STRING;
}
