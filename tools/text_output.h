// The short human-readable summary of one file.
#ifndef REGION_ANALYZE_TEXT_OUTPUT_H
#define REGION_ANALYZE_TEXT_OUTPUT_H

#include <string>

#include "report.h"

namespace ra_tool {

// Several lines, each ending in a newline. Errors are not included: they go
// to standard error (see errorLine).
std::string toText(const FileReport& report);
std::string errorLine(const FileReport& report);

}  // namespace ra_tool

#endif
