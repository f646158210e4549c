#include "text_output.h"

#include <cmath>
#include <cstdio>

#include "geometry.h"
#include "units.h"

namespace ra_tool {

namespace {

// Rounded to the printed decimals first, so that -0.001 prints as 0.00,
// not -0.00; + 0.0 turns a negated zero into zero.
double printable(double v, int decimals) {
    double scale = std::pow(10.0, decimals);
    return std::round(v * scale) / scale + 0.0;
}

// The format string may use one number or two: printf ignores a surplus argument, so callers with
// one number pass 0 for b. The decimals must match the precision in fmt, so a trailing 0 means "no
// decimals" only when it is the fourth argument.
std::string format(const char* fmt, double a, double b, int decimals = 2) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, printable(a, decimals), printable(b, decimals));
    return buf;
}

std::string colourWord(int colorType) {
    return colorType == itColor ? "colour" : colorType == itGray ? "gray" : "colour unknown";
}

std::string headline(const FileReport& r) {
    const ra_pipeline_result& a = *r.analysis;
    std::string line = r.file + (r.pages > 1 ? " page " + std::to_string(r.page) : std::string()) + ": ";
    const char* cls = ra_class_name(a.doc_class);
    if (a.code == eNoPaper && !a.album.used) {
        line += "empty glass";
    } else {
        line += std::string(cls ? cls : typeName(a.doc_type)) +
                (a.album.used ? " album page" : a.doc_type == itPhoto ? " document" : " page");
        line += ", " + std::string(a.in_colour ? "colour" : "gray");
        if (a.holds_photos) {
            int32_t n = a.print_count;
            line += ", " + std::to_string(n) + (n == 1 ? " photo" : " photos");
        }
        if (a.skew_source != RA_SKEW_NONE) line += format(", skew %.2f deg", radiansToDegrees(a.skew), 0);
    }
    line += " (" + std::to_string(r.width) + "x" + std::to_string(r.height) + ", " + std::to_string(r.dpi) + " dpi";
    if (r.dpiSource == DpiSource::Default) line += " assumed";
    line += format(", %.2f s)", a.seconds + a.refinement.seconds + a.album.seconds, 0);
    return line + "\n";
}

std::string photoLine(const ra_pipeline_print& photo, int dpi) {
    const ra_turned_rect& rect = photo.print;
    double mm = kMmPerInch / dpi;
    return "  photo " + std::to_string(photo.index) + ": " + colourWord(photo.color_type) +
           format(", centre (%.1f, %.1f)", rect.cx, rect.cy, 1) + format(", %.0f x %.0f px", rect.w, rect.h, 0) +
           format(" (%.1f x %.1f mm)", rect.w * mm, rect.h * mm, 1) +
           format(", angle %.2f deg\n", radiansToDegrees(rect.theta), 0);
}

}  // namespace

std::string toText(const FileReport& r) {
    if (!r.analysed) return "";
    std::string text = headline(r);
    for (int32_t k = 0; k < r.analysis->print_count; ++k) text += photoLine(r.analysis->prints[k], r.dpi);
    for (const Warning& w : allWarnings(r)) text += "  warning: " + w.message + "\n";
    for (const std::string& path : r.written) text += "  wrote " + path + "\n";
    return text;
}

std::string errorLine(const FileReport& r) { return "region-analyze: " + r.file + ": " + r.error + "\n"; }

}  // namespace ra_tool
