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

// Three answers: null for a negative, unknown type, true for itColor and false for the others.
json colourJson(int colorType) {
    if (colorType < 0) return nullptr;
    return colorType == itColor;
}

json locationJson(const ra_pipeline_location& obj) {
    json corners = json::array();
    for (const auto& p : obj.frame) corners.push_back(json::array({rounded(p[0]), rounded(p[1])}));
    json j{{"index", obj.index}};
    forEachLocationField(obj.loc, [&](const char* name, auto value) { j[name] = value; });
    j["angle_deg"] = rounded(radiansToDegrees(obj.loc.theta));
    j["corners"] = corners;
    j["color_type"] = obj.color_type < 0 ? json(nullptr) : json(obj.color_type);
    return j;
}

json rectJson(const ra_turned_rect& r) {
    return json{{"cx", rounded(r.cx)},
                {"cy", rounded(r.cy)},
                {"w", rounded(r.w)},
                {"h", rounded(r.h)},
                {"angle_deg", rounded(radiansToDegrees(r.theta))}};
}

json photoJson(const ra_pipeline_print& photo) {
    json j{{"index", photo.index}};
    j.update(rectJson(photo.print));
    j["color"] = colourJson(photo.color_type);
    j["tone"] = ra_tone_name(photo.tone);
    j["picture"] = rectJson(photo.picture);
    j["from"] = std::vector<int>(photo.from, photo.from + photo.from_count);
    j["refined"] = photo.refined != 0;
    j["bordered"] = photo.bordered != 0;
    j["moved_px"] = json{{"left", rounded(photo.moved[0])}, {"top", rounded(photo.moved[1])},
                         {"right", rounded(photo.moved[2])}, {"bottom", rounded(photo.moved[3])}};
    j["angle_change_deg"] = rounded(radiansToDegrees(photo.angle_change));
    j["confidence"] = rounded(photo.confidence);
    return j;
}

json refinementJson(const ra_pipeline_refinement& r) {
    if (!r.ran) return nullptr;
    return json{{"prints_code", r.prints_code},
                {"skew_code", r.skew_code},
                {"skew_confidence", rounded(r.peak_ratio)},
                {"skew_columns", r.columns},
                {"time_s", rounded(r.seconds)}};
}

// What the page model saw on the album page whose prints are reported.
json albumPageJson(const ra_pipeline_result& r) {
    const ra_pipeline_album& a = r.album;
    const ra_album_page& p = a.page;
    json pages = json::array();
    for (int32_t i = 0; i < r.page_count; ++i) {
        const ra_album_leaf& l = r.pages[i];
        json polygon = json::array();
        for (const auto& c : l.polygon) polygon.push_back(json::array({rounded(c[0]), rounded(c[1])}));
        pages.push_back(json{{"polygon", polygon}, {"side", ra_page_side_name(l.side)},
                             {"orientation_deg", l.orientation_deg},
                             {"orientation_confidence", rounded(l.orientation_confidence)}});
    }
    return json{{"pages", pages},{"chosen", a.forced ? "forced" : "auto"},
                {"page_rgb", json::array({rounded(p.page_rgb[0]), rounded(p.page_rgb[1]), rounded(p.page_rgb[2])})},
                {"noise", rounded(p.noise)},
                {"glass_share", rounded(p.glass_share)},
                {"stray_ink", rounded(p.stray_ink)},
                {"outside", json{{"left", p.outside[0] != 0}, {"top", p.outside[1] != 0},
                                 {"right", p.outside[2] != 0}, {"bottom", p.outside[3] != 0}}},
                {"candidates", p.candidates},
                {"solid", p.solid},
                {"time_s", rounded(a.seconds)}};
}

json degreesOrNull(bool has, double radians) { return has ? json(rounded(radiansToDegrees(radians))) : json(nullptr); }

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

json reviewJson(const ra_pipeline_result& a) {
    json reasons = json::array();
    for (int32_t k = 0; k < a.review_reason_count; ++k) {
        const ra_review_reason& r = a.review_reasons[k];
        reasons.push_back(json{{"code", ra_review_name(r.code)},
                               {"message", r.message},
                               {"photos", std::vector<int>(r.photos, r.photos + r.photo_count)}});
    }
    return json{{"needed", a.review_needed != 0}, {"reasons", reasons}};
}

void addAnalysis(const ra_pipeline_result& a, json* j) {
    const char* cls = ra_class_name(a.doc_class);
    (*j)["class"] = cls ? json(cls) : json(nullptr);
    (*j)["type"] = a.doc_type < 0 ? json(nullptr) : json(a.doc_type);
    (*j)["type_name"] = a.doc_type < 0 ? json(nullptr) : json(typeName(a.doc_type));
    (*j)["img_label"] = a.img_label;
    (*j)["color_type"] = a.color_type < 0 ? json(nullptr) : json(a.color_type);
    (*j)["color_type_name"] = a.color_type < 0 ? json(nullptr) : json(a.color_type == itColor ? "itColor" : "itGray");
    (*j)["color"] = a.in_colour != 0;
    (*j)["counts"] = json{{"photo", a.counts[0]}, {"drawing", a.counts[1]}, {"text", a.counts[2]}, {"lineart", a.counts[3]}};
    json locations = json::array(), photos = json::array();
    for (int32_t k = 0; k < a.location_count; ++k) locations.push_back(locationJson(a.locations[k]));
    for (int32_t k = 0; k < a.print_count; ++k) photos.push_back(photoJson(a.prints[k]));
    (*j)["locations"] = locations;
    (*j)["photos"] = photos;
    (*j)["skew_deg"] = degreesOrNull(a.skew_source != RA_SKEW_NONE, a.skew);
    (*j)["skew_exact_deg"] = degreesOrNull(a.has_exact_skew, a.exact_skew);
    (*j)["page_skew_deg"] = degreesOrNull(a.has_refined_skew, a.refined_skew);
    (*j)["refinement"] = refinementJson(a.refinement);
    (*j)["album"] = a.album.used != 0;
    if (a.album.used) (*j)["album_page"] = albumPageJson(a);
    (*j)["time_s"] = rounded(a.seconds + a.refinement.seconds + a.album.seconds);
    (*j)["skew_source"] = ra_skew_source_name(a.skew_source);
    (*j)["skew_confidence"] = rounded(a.skew_confidence);
    (*j)["class_confidence"] = rounded(a.class_confidence);
    (*j)["orientation_deg"] = a.orientation_source == RA_ORIENTATION_TEXT ? json(a.orientation_deg) : json(nullptr);
    (*j)["orientation_confidence"] = rounded(a.orientation_confidence);
    (*j)["orientation_source"] = ra_orientation_source_name(a.orientation_source);
}

std::string dumped(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// True when text is well-formed UTF-8 (no overlong forms, no surrogates).
bool validUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned c = *p;
        int more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (more < 0 || end - p <= more) return more == 0;
        unsigned code = more == 0 ? c : c & (0x3Fu >> more);
        for (int k = 1; k <= more; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            code = (code << 6) | (p[k] & 0x3Fu);
        }
        const unsigned least[4] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        p += more + 1;
    }
    return true;
}

// The name's exact bytes: printable ASCII but '%' as it is, every other
// byte as %XX, so that names differing only in bytes that are not UTF-8
// stay apart.
std::string escapedBytes(const std::string& name) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F && c != '%') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

std::string analysisJson(const ra_pipeline_result& a) {
    json j{{"code", a.code}, {"code_name", codeName(a.code)}};
    addAnalysis(a, &j);
    j["warnings"] = warningsJson(resultWarnings(a));
    j["review"] = reviewJson(a);
    return dumped(j);
}

std::string toJsonLine(const FileReport& r) {
    json j{{"file", r.file}};
    if (!validUtf8(r.file)) j["file_bytes"] = escapedBytes(r.file);
    j["page"] = r.page;
    j["pages"] = r.pages;
    if (!r.format.empty()) {
        j["format"] = r.format;
        j["width"] = r.width;
        j["height"] = r.height;
        j["bits"] = r.bitsPerSample;
        j["orientation"] = r.orientation;
        j["dpi"] = r.dpi;
        j["dpi_source"] = dpiSourceName(r.dpiSource);
        j["dpi_stated"] = r.dpiStated > 0 ? json(r.dpiStated) : json(nullptr);
        j["dpi_from"] = r.dpiFrom.empty() ? json(nullptr) : json(r.dpiFrom);
    }
    if (r.analysed || r.code() != 0) {
        j["code"] = r.code();
        j["code_name"] = codeName(r.code());
    }
    if (r.analysed) addAnalysis(*r.analysis, &j);
    if (!r.written.empty()) j["written"] = r.written;
    if (r.failed()) j["error"] = r.error;
    j["warnings"] = warningsJson(allWarnings(r));
    if (r.analysed) j["review"] = reviewJson(*r.analysis);
    if (r.edited()) {
        j["edited"] = true;
        j["edited_photos"] = json::parse(r.editedPhotosJson);
    }
    return dumped(j);
}

}  // namespace ra_tool
