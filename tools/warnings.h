// Doubts about a result that a person should check.
#ifndef REGION_ANALYZE_WARNINGS_H
#define REGION_ANALYZE_WARNINGS_H

#include <string>
#include <vector>

#include "report.h"

namespace ra_tool {

// A photo whose outline comes within this many pixels of the glass edge, or
// of a border band (which hides all but the darkest pixels), may be cut off.
constexpr double kEdgeMarginPx = 2.0;
// Two photos overlap when they share at least this fraction of the smaller.
constexpr double kOverlapFraction = 0.01;

// Appends the warnings the analysis result of *report calls for, after those
// the decoder or the resolution already put there.
void addResultWarnings(FileReport* report);

}  // namespace ra_tool

#endif
