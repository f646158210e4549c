/*
 * Decides from a finished analysis whether the document counts as colour and which skew applies to
 * the page. exactRadians reads the analyzer's angle and refinedRadians the refinement's;
 * pageSkewRadians chooses between them, and inDegrees converts the result of any of the three.
 * When no angle applies they return false and leave the output untouched.
 */
#include "report.h"

#include "geometry.h"

namespace ra_tool {

const char* dpiSourceName(DpiSource source) {
    switch (source) {
    case DpiSource::File: return "file";
    case DpiSource::Option: return "option";
    case DpiSource::Default: return "default";
    }
    return "default";
}

bool documentInColour(const AnalysisResult& result) {
    // An album is judged by its prints alone, so coloured album paper does not count.
    if (result.album.used) {
        for (const PhotoRect& photo : result.photos)
            if (photo.colorType == itColor) return true;
        return false;
    }
    // One coloured object is enough; without located objects the overall colour type decides.
    if (result.docType == itPhoto && !result.locations.empty()) {
        for (const LocatedObject& obj : result.locations)
            if (obj.colorType == itColor) return true;
        return false;
    }
    return result.colorType == itColor;
}

namespace {

bool exactRadians(const AnalysisResult& result, double* radians) {
    if (result.code != eNoErr || result.docType != itTextLine || result.locations.empty()) return false;
    *radians = result.locations.front().loc.theta;
    return true;
}

bool refinedRadians(const AnalysisResult& result, double* radians) {
    if (result.code != eNoErr || !result.refinement.skewFound) return false;
    *radians = result.refinement.skew;
    return true;
}

bool inDegrees(bool (*read)(const AnalysisResult&, double*), const AnalysisResult& result, double* degrees) {
    double radians = 0.0;
    if (!read(result, &radians)) return false;
    *degrees = radiansToDegrees(radians);
    return true;
}

}  // namespace

bool pageSkewRadians(const AnalysisResult& result, double* radians) {
    // An album page is not deskewed: its prints are turned one by one.
    if (result.album.used) return false;
    // Prefers the refined angle and falls back to the analyzer's. The types below have no
    // fallback, as exactRadians accepts only itTextLine.
    if (result.docType == itTextLine) return refinedRadians(result, radians) || exactRadians(result, radians);
    if (isMixed(result) || result.docType == itMixedDoc || result.docType == itDraw)
        return refinedRadians(result, radians);
    return false;
}

bool pageSkew(const AnalysisResult& result, double* degrees) { return inDegrees(pageSkewRadians, result, degrees); }

bool exactSkew(const AnalysisResult& result, double* degrees) { return inDegrees(exactRadians, result, degrees); }

bool refinedSkew(const AnalysisResult& result, double* degrees) { return inDegrees(refinedRadians, result, degrees); }

}  // namespace ra_tool
