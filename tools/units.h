// The tool's one conversion factor between the files' inches and the
// millimetres of its options and reports.
#ifndef REGION_ANALYZE_UNITS_H
#define REGION_ANALYZE_UNITS_H

namespace ra_tool {

constexpr double kMmPerInch = 25.4;

}  // namespace ra_tool

#endif
