// One JSON object per file (JSON Lines); schema in docs/cli.md.
#ifndef REGION_ANALYZE_JSON_OUTPUT_H
#define REGION_ANALYZE_JSON_OUTPUT_H

#include <string>

#include "report.h"

namespace ra_tool {

std::string toJsonLine(const FileReport& report);  // without the newline

}  // namespace ra_tool

#endif
