// One JSON object per file (JSON Lines); schema in docs/cli.md.
#ifndef REGION_ANALYZE_JSON_OUTPUT_H
#define REGION_ANALYZE_JSON_OUTPUT_H

#include <string>

#include "report.h"

namespace ra_tool {

std::string toJsonLine(const FileReport& report);  // without the newline
// The fields of a record the analysis gives, code to class_confidence, and
// its warnings: for callers that read the file themselves (the Python module).
std::string analysisJson(const ra_pipeline_result& analysis);

}  // namespace ra_tool

#endif
