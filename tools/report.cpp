#include "report.h"

namespace ra_tool {

const char* dpiSourceName(DpiSource source) {
    switch (source) {
    case DpiSource::File: return "file";
    case DpiSource::Option: return "option";
    case DpiSource::Default: return "default";
    }
    return "default";
}

std::vector<Warning> resultWarnings(const ra_pipeline_result& a) {
    std::vector<Warning> out;
    for (int32_t k = 0; k < a.warning_count; ++k) {
        const ra_pipeline_warning& w = a.warnings[k];
        out.push_back(Warning{ra_warning_name(w.code), w.message, std::vector<int>(w.photos, w.photos + w.photo_count)});
    }
    return out;
}

std::vector<Warning> allWarnings(const FileReport& r) {
    std::vector<Warning> all = r.warnings;
    if (!r.analysis.valid()) return all;
    std::vector<Warning> result = resultWarnings(*r.analysis);
    all.insert(all.end(), result.begin(), result.end());
    return all;
}

}  // namespace ra_tool
