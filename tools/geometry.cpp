#include "geometry.h"

#include <cmath>

// The refinement layer's polygon clipping, so that overlaps are measured alike.
#include "../src/common/convex_quad.h"

namespace ra_tool {

Quad locationFrame(const IMG_LOCATION& loc) {
    double c = std::cos(loc.theta), s = std::sin(loc.theta);
    Point o{double(loc.leftPoint) + loc.xTangent, double(loc.topPoint) + loc.yTangent};
    double w = loc.actImgW, h = loc.actImgH;
    return Quad{Point{o.x, o.y}, Point{o.x + w * c, o.y + w * s}, Point{o.x + w * c - h * s, o.y + w * s + h * c},
                Point{o.x - h * s, o.y + h * c}};
}

TurnedRect objectRect(const IMG_LOCATION& loc) {
    Quad f = locationFrame(loc);
    return TurnedRect{(f[0].x + f[2].x) / 2.0, (f[0].y + f[2].y) / 2.0, loc.actImgW + 2.0, loc.actImgH + 2.0,
                      loc.theta};
}

Quad corners(const TurnedRect& r) {
    double c = std::cos(r.angle), s = std::sin(r.angle);
    Quad q;
    const double local[4][2] = {{-r.w / 2, -r.h / 2}, {r.w / 2, -r.h / 2}, {r.w / 2, r.h / 2}, {-r.w / 2, r.h / 2}};
    for (int i = 0; i < 4; ++i)
        q[static_cast<size_t>(i)] = Point{r.cx + c * local[i][0] - s * local[i][1], r.cy + s * local[i][0] + c * local[i][1]};
    return q;
}

double radiansToDegrees(double radians) { return radians * 180.0 / 3.14159265358979323846; }

double area(const Quad& q) { return convex_quad::Area(q); }

double overlapArea(const Quad& a, const Quad& b) { return convex_quad::OverlapArea(a, b); }

}  // namespace ra_tool
