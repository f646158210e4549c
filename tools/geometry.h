// Turned rectangles in image coordinates: x = column, y = row, origin at
// the top-left corner of the top-left pixel, angles positive clockwise as
// displayed (the top edge descends to the right).
#ifndef REGION_ANALYZE_GEOMETRY_H
#define REGION_ANALYZE_GEOMETRY_H

#include <array>
#include <vector>

#include "region_analyzer.h"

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

// The frame exactly as the location record gives it: from column
// leftPoint + xTangent, row topPoint + yTangent, actImgW x actImgH.
Quad locationFrame(const IMG_LOCATION& loc);

// The object itself: the record's frame, which lies one pixel inside the
// object's outermost pixels on every side, grown back by that pixel.
TurnedRect objectRect(const IMG_LOCATION& loc);

Quad corners(const TurnedRect& r);

double radiansToDegrees(double radians);

// Area shared by two convex quadrilaterals.
double overlapArea(const Quad& a, const Quad& b);
double area(const Quad& q);

}  // namespace ra_tool

#endif
