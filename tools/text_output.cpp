#include "text_output.h"

#include <cstdio>

#include "geometry.h"

namespace ra_tool {

namespace {

std::string format(const char* fmt, double a, double b) {
    char buf[96];
    // + 0.0 keeps a negated zero from printing as -0.00.
    std::snprintf(buf, sizeof buf, fmt, a + 0.0, b + 0.0);
    return buf;
}

std::string colourWord(int colorType) {
    return colorType == itColor ? "colour" : colorType == itGray ? "gray" : "colour unknown";
}

std::string headline(const FileReport& r) {
    const AnalysisResult& a = r.analysis;
    std::string line = r.file + ": ";
    const char* cls = className(a);
    if (a.code == eNoPaper) {
        line += "empty glass";
    } else {
        line += std::string(cls ? cls : typeName(a.docType)) + (a.docType == itPhoto ? " document" : " page");
        line += ", " + std::string(documentInColour(a) ? "colour" : "gray");
        if (a.docType == itPhoto) {
            size_t n = a.locations.size();
            line += ", " + std::to_string(n) + (n == 1 ? " photo" : " photos");
        }
        double skew = 0.0;
        if (pageSkew(a, &skew)) line += format(", skew %.2f deg", skew, 0);
    }
    line += " (" + std::to_string(r.width) + "x" + std::to_string(r.height) + ", " + std::to_string(r.dpi) + " dpi";
    if (r.dpiSource == DpiSource::Default) line += " assumed";
    line += format(", %.2f s)", a.seconds, 0);
    return line + "\n";
}

std::string photoLine(const LocatedObject& obj, int dpi) {
    TurnedRect rect = objectRect(obj.loc);
    double mm = 25.4 / dpi;
    return "  photo " + std::to_string(obj.index) + ": " + colourWord(obj.colorType) +
           format(", centre (%.1f, %.1f)", rect.cx, rect.cy) + format(", %.0f x %.0f px", rect.w, rect.h) +
           format(" (%.1f x %.1f mm)", rect.w * mm, rect.h * mm) +
           format(", angle %.2f deg\n", radiansToDegrees(rect.angle), 0);
}

}  // namespace

std::string toText(const FileReport& r) {
    if (!r.analysed) return "";
    std::string text = headline(r);
    for (const LocatedObject& obj : r.analysis.locations)
        if (obj.index > 0) text += photoLine(obj, r.dpi);
    for (const Warning& w : r.warnings) text += "  warning: " + w.message + "\n";
    for (const std::string& path : r.written) text += "  wrote " + path + "\n";
    return text;
}

std::string errorLine(const FileReport& r) { return "region-analyze: " + r.file + ": " + r.error + "\n"; }

}  // namespace ra_tool
