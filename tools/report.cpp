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
    if (result.docType == itPhoto && !result.locations.empty()) {
        for (const LocatedObject& obj : result.locations)
            if (obj.colorType == itColor) return true;
        return false;
    }
    return result.colorType == itColor;
}

bool exactSkew(const AnalysisResult& result, double* degrees) {
    if (result.code != eNoErr || result.docType != itTextLine || result.locations.empty()) return false;
    *degrees = radiansToDegrees(result.locations.front().loc.theta);
    return true;
}

bool refinedSkew(const AnalysisResult& result, double* degrees) {
    if (result.code != eNoErr || !result.refinement.skewFound) return false;
    *degrees = radiansToDegrees(result.refinement.skew);
    return true;
}

bool pageSkew(const AnalysisResult& result, double* degrees) {
    if (result.docType == itTextLine) return refinedSkew(result, degrees) || exactSkew(result, degrees);
    if (isMixed(result) || result.docType == itMixedDoc || result.docType == itDraw)
        return refinedSkew(result, degrees);
    return false;
}

}  // namespace ra_tool
