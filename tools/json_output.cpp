/*
 * Turns one page's report into a single line of JSON. toJsonLine builds the outer object and calls
 * addAnalysis for the analysis part, which gathers its nested values from the small helpers above
 * it. Keys appear in the order they are inserted, because the ordered variant of the library's
 * type is used. A value that is unknown becomes null, while several whole groups of keys are left
 * out when their stage did not run.
 */
#include "json_output.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "geometry.h"

namespace ra_tool {

namespace {

using json = nlohmann::ordered_json;

// Derived coordinates need no more than a thousandth of a pixel; adding 0.0
// turns the -0 of a negated zero angle into 0.
double rounded(double v) { return std::round(v * 1000.0) / 1000.0 + 0.0; }

json pointJson(const Point& p) { return json::array({rounded(p.x), rounded(p.y)}); }

// Three answers: null for a negative, unknown type, true for itColor and false for the others.
json colourJson(int colorType) {
    if (colorType < 0) return nullptr;
    return colorType == itColor;
}

json locationJson(const LocatedObject& obj) {
    const IMG_LOCATION& l = obj.loc;
    json corners = json::array();
    for (const Point& p : locationFrame(l)) corners.push_back(pointJson(p));
    json j{{"index", obj.index}};
    // The fields of the location itself go in under their own names and unrounded; only the values
    // derived from them below are rounded.
    forEachLocationField(l, [&](const char* name, auto value) { j[name] = value; });
    j["angle_deg"] = rounded(radiansToDegrees(l.theta));
    j["corners"] = corners;
    j["color_type"] = obj.colorType < 0 ? json(nullptr) : json(obj.colorType);
    return j;
}

json rectJson(const TurnedRect& r) {
    return json{{"cx", rounded(r.cx)},
                {"cy", rounded(r.cy)},
                {"w", rounded(r.w)},
                {"h", rounded(r.h)},
                {"angle_deg", rounded(radiansToDegrees(r.angle))}};
}

json photoJson(const PhotoRect& photo) {
    json j{{"index", photo.index}};
    // Merges the rectangle's keys into the photo object itself, whereas "picture" below holds its
    // rectangle as a nested object.
    j.update(rectJson(photo.rect));
    j["color"] = colourJson(photo.colorType);
    j["picture"] = rectJson(photo.picture);
    j["from"] = photo.from;
    j["refined"] = photo.refined;
    j["bordered"] = photo.bordered;
    // moved is indexed in the order left, top, right, bottom.
    j["moved_px"] = json{{"left", rounded(photo.moved[0])}, {"top", rounded(photo.moved[1])},
                         {"right", rounded(photo.moved[2])}, {"bottom", rounded(photo.moved[3])}};
    j["angle_change_deg"] = rounded(radiansToDegrees(photo.angleChange));
    return j;
}

// A refinement that did not run is null rather than an object of zeros, so a reader can tell the
// two apart.
json refinementJson(const Refinement& r) {
    if (!r.ran) return nullptr;
    return json{{"prints_code", r.printsCode},
                {"skew_code", r.skewCode},
                {"skew_confidence", rounded(r.confidence)},
                {"skew_columns", r.columns},
                {"time_s", rounded(r.seconds)}};
}

// What the page model saw on the album page whose prints are reported.
json albumPageJson(const AlbumStage& a) {
    const RF_ALBUM_PAGE& p = a.page;
    return json{{"chosen", a.forced ? "forced" : "auto"},
                {"page_rgb", json::array({rounded(p.pageRgb[0]), rounded(p.pageRgb[1]), rounded(p.pageRgb[2])})},
                {"noise", rounded(p.noise)},
                {"glass_share", rounded(p.glassShare)},
                {"stray_ink", rounded(p.strayInk)},
                {"outside", json{{"left", p.outside[0] != 0}, {"top", p.outside[1] != 0},
                                 {"right", p.outside[2] != 0}, {"bottom", p.outside[3] != 0}}},
                {"candidates", p.candidates},
                {"solid", p.solid},
                {"time_s", rounded(a.seconds)}};
}

// read returns false when it has no angle to give; that becomes null, distinct from a measured 0.
json degreesOrNull(bool (*read)(const AnalysisResult&, double*), const AnalysisResult& a) {
    double deg = 0.0;
    return read(a, &deg) ? json(rounded(deg)) : json(nullptr);
}

json warningsJson(const std::vector<Warning>& warnings) {
    json out = json::array();
    for (const Warning& w : warnings) {
        json item{{"code", w.code}, {"message", w.message}};
        // The key is left out for a warning that concerns no particular photo.
        if (!w.photos.empty()) item["photos"] = w.photos;
        out.push_back(item);
    }
    return out;
}

// Adds the analysis keys to the object that toJsonLine has begun. Negative type codes stand for
// unknown and become null, both as number and as name.
void addAnalysis(const FileReport& r, json* j) {
    const AnalysisResult& a = r.analysis;
    // May be null, and a JSON string cannot be built from a null pointer, hence the test below.
    const char* cls = className(a);
    (*j)["class"] = cls ? json(cls) : json(nullptr);
    (*j)["type"] = a.docType < 0 ? json(nullptr) : json(a.docType);
    (*j)["type_name"] = a.docType < 0 ? json(nullptr) : json(typeName(a.docType));
    (*j)["img_label"] = a.imgLabel;
    (*j)["color_type"] = a.colorType < 0 ? json(nullptr) : json(a.colorType);
    (*j)["color_type_name"] = a.colorType < 0 ? json(nullptr) : json(a.colorType == itColor ? "itColor" : "itGray");
    // An empty glass shows no colour.
    (*j)["color"] = a.code == eNoPaper && !a.album.used ? false : documentInColour(a);
    (*j)["counts"] = json{{"photo", a.counts[0]}, {"drawing", a.counts[1]}, {"text", a.counts[2]}, {"lineart", a.counts[3]}};
    // Both arrays are written even when empty, so readers need not test for the keys.
    json locations = json::array(), photos = json::array();
    for (const LocatedObject& obj : a.locations) locations.push_back(locationJson(obj));
    for (const PhotoRect& photo : a.photos) photos.push_back(photoJson(photo));
    (*j)["locations"] = locations;
    (*j)["photos"] = photos;
    (*j)["skew_deg"] = degreesOrNull(pageSkew, a);
    (*j)["skew_exact_deg"] = degreesOrNull(exactSkew, a);
    (*j)["page_skew_deg"] = degreesOrNull(refinedSkew, a);
    (*j)["refinement"] = refinementJson(a.refinement);
    (*j)["album"] = a.album.used;
    // "album" is present in each analysed report; the details follow only when the album stage
    // supplied the result.
    if (a.album.used) (*j)["album_page"] = albumPageJson(a.album);
    (*j)["time_s"] = rounded(a.seconds + a.refinement.seconds + a.album.seconds);
}

}  // namespace

// An empty format leaves out the whole group of image properties. The file, page and warnings keys
// are written in every case, "written" and "error" only when there is something to say.
std::string toJsonLine(const FileReport& r) {
    json j{{"file", r.file}, {"page", r.page}, {"pages", r.pages}};
    if (!r.format.empty()) {
        j["format"] = r.format;
        j["width"] = r.width;
        j["height"] = r.height;
        j["bits"] = r.bitsPerSample;
        j["orientation"] = r.orientation;
        j["dpi"] = r.dpi;
        j["dpi_source"] = dpiSourceName(r.dpiSource);
        j["dpi_from"] = r.dpiFrom.empty() ? json(nullptr) : json(r.dpiFrom);
    }
    // A nonzero code is reported even without a completed analysis; a zero code without one would
    // look like a result, so it is left out.
    if (r.analysed || r.analysis.code != 0) {
        j["code"] = r.analysis.code;
        j["code_name"] = codeName(r.analysis.code);
    }
    if (r.analysed) addAnalysis(r, &j);
    if (!r.written.empty()) j["written"] = r.written;
    if (r.failed()) j["error"] = r.error;
    j["warnings"] = warningsJson(r.warnings);
    // The indent of -1 keeps everything on one line. File names need not be valid UTF-8; the
    // replace handler substitutes the bad bytes where dump would otherwise throw.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace ra_tool
