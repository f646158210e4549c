// Turned rectangles in image coordinates: x = column, y = row, origin at
// the top-left corner of the top-left pixel, angles positive clockwise as
// displayed (the top edge descends to the right). The arithmetic is the
// library's (include/region_pipeline.h), so that drawings and crops lie
// where the answers put them.
#ifndef REGION_ANALYZE_GEOMETRY_H
#define REGION_ANALYZE_GEOMETRY_H

#include <array>

#include "region_analyzer.h"
#include "region_pipeline.h"

namespace ra_tool {

struct Point {
    double x, y;
};

using Quad = std::array<Point, 4>;  // top-left, top-right, bottom-right, bottom-left of the object

struct TurnedRect {
    double cx, cy;  // centre
    double w, h;    // along the object's own axes
    double angle;   // radians
};

ra_location recordOf(const IMG_LOCATION& loc);

// The frame exactly as the location record gives it.
Quad locationFrame(const ra_location& loc);
inline Quad locationFrame(const IMG_LOCATION& loc) { return locationFrame(recordOf(loc)); }

// The object itself: the record's frame grown back by the pixel it lies inside.
TurnedRect objectRect(const IMG_LOCATION& loc);

Quad corners(const TurnedRect& r);

double radiansToDegrees(double radians);

}  // namespace ra_tool

#endif
