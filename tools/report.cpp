#include "report.h"

namespace ra_tool {

const char* dpiSourceName(DpiSource source) {
    switch (source) {
    case DpiSource::File: return "file";
    case DpiSource::Option: return "option";
    case DpiSource::Default: return "default";
    case DpiSource::Estimated: return "estimated";
    }
    return "default";
}

std::vector<Warning> allWarnings(const FileReport& r) {
    std::vector<Warning> all = r.warnings;
    if (!r.analysis.valid()) return all;
    for (int32_t k = 0; k < r.analysis->warning_count; ++k) {
        const ra_pipeline_warning& w = r.analysis->warnings[k];
        all.push_back(Warning{ra_warning_name(w.code), w.message, std::vector<int>(w.photos, w.photos + w.photo_count)});
    }
    return all;
}

}  // namespace ra_tool
