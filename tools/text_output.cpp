/*
 * Turns one analysed report into the text a person reads: a headline for the page, then one
 * indented line per photo, warning and written file, in that order. toText joins these pieces and
 * gives an empty string for a report that was not analysed, while errorLine formats the error text
 * on its own. Nothing here changes the report.
 */
#include "text_output.h"

#include <cmath>
#include <cstdio>

#include "geometry.h"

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
    const AnalysisResult& a = r.analysis;
    std::string line = r.file + (r.pages > 1 ? " page " + std::to_string(r.page) : std::string()) + ": ";
    const char* cls = className(a);
    // An album page is described as such even when the analyzer itself answered eNoPaper.
    if (a.code == eNoPaper && !a.album.used) {
        line += "empty glass";
    } else {
        line += std::string(cls ? cls : typeName(a.docType)) +
                (a.album.used ? " album page" : a.docType == itPhoto ? " document" : " page");
        line += ", " + std::string(documentInColour(a) ? "colour" : "gray");
        if (holdsPhotos(a)) {
            size_t n = a.photos.size();
            line += ", " + std::to_string(n) + (n == 1 ? " photo" : " photos");
        }
        double skew = 0.0;
        if (pageSkew(a, &skew)) line += format(", skew %.2f deg", skew, 0);
    }
    line += " (" + std::to_string(r.width) + "x" + std::to_string(r.height) + ", " + std::to_string(r.dpi) + " dpi";
    if (r.dpiSource == DpiSource::Default) line += " assumed";
    line += format(", %.2f s)", a.seconds + a.refinement.seconds + a.album.seconds, 0);
    return line + "\n";
}

std::string photoLine(const PhotoRect& photo, int dpi) {
    const TurnedRect& rect = photo.rect;
    // Needs a dpi above zero; at 300 dpi a side of 1200 px gives 101.6 mm.
    double mm = 25.4 / dpi;
    return "  photo " + std::to_string(photo.index) + ": " + colourWord(photo.colorType) +
           format(", centre (%.1f, %.1f)", rect.cx, rect.cy, 1) + format(", %.0f x %.0f px", rect.w, rect.h, 0) +
           format(" (%.1f x %.1f mm)", rect.w * mm, rect.h * mm, 1) +
           format(", angle %.2f deg\n", radiansToDegrees(rect.angle), 0);
}

}  // namespace

std::string toText(const FileReport& r) {
    if (!r.analysed) return "";
    std::string text = headline(r);
    for (const PhotoRect& photo : r.analysis.photos) text += photoLine(photo, r.dpi);
    for (const Warning& w : r.warnings) text += "  warning: " + w.message + "\n";
    for (const std::string& path : r.written) text += "  wrote " + path + "\n";
    return text;
}

std::string errorLine(const FileReport& r) { return "region-analyze: " + r.file + ": " + r.error + "\n"; }

}  // namespace ra_tool
