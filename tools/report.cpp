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

bool pageSkew(const AnalysisResult& result, double* degrees) {
    if (result.code != eNoErr || result.docType != itTextLine || result.locations.empty()) return false;
    *degrees = radiansToDegrees(result.locations.front().loc.theta);
    return true;
}

}  // namespace ra_tool
