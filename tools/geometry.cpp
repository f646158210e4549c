#include "geometry.h"

namespace ra_tool {

namespace {

Quad quadOf(const double q[4][2]) {
    return Quad{Point{q[0][0], q[0][1]}, Point{q[1][0], q[1][1]}, Point{q[2][0], q[2][1]}, Point{q[3][0], q[3][1]}};
}

}  // namespace

ra_location recordOf(const IMG_LOCATION& l) {
    return ra_location{l.leftPoint, l.topPoint, l.locateW, l.locateH, l.actImgW, l.actImgH, l.xTangent, l.yTangent,
                       l.theta};
}

Quad locationFrame(const ra_location& loc) {
    double q[4][2];
    ra_location_frame(&loc, q);
    return quadOf(q);
}

TurnedRect objectRect(const IMG_LOCATION& loc) {
    const ra_location record = recordOf(loc);
    ra_turned_rect r{};
    ra_location_object(&record, &r);
    return TurnedRect{r.cx, r.cy, r.w, r.h, r.theta};
}

Quad corners(const TurnedRect& r) {
    const ra_turned_rect t{r.cx, r.cy, r.w, r.h, r.angle};
    double q[4][2];
    ra_rect_corners(&t, q);
    return quadOf(q);
}

double radiansToDegrees(double radians) { return radians * 180.0 / 3.14159265358979323846; }

}  // namespace ra_tool
