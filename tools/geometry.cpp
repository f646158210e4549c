#include "geometry.h"

#include <cmath>

namespace ra_tool {

namespace {

double polygonArea(const std::vector<Point>& poly) {
    double twice = 0.0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const Point& p = poly[i];
        const Point& q = poly[(i + 1) % poly.size()];
        twice += p.x * q.y - q.x * p.y;
    }
    return twice / 2.0;
}

std::vector<Point> oriented(const Quad& q) {
    std::vector<Point> poly(q.begin(), q.end());
    if (polygonArea(poly) < 0) poly.assign(q.rbegin(), q.rend());
    return poly;
}

// One Sutherland-Hodgman step: the part of poly on the inner side of a->b.
std::vector<Point> clipByEdge(const std::vector<Point>& poly, Point a, Point b) {
    auto side = [&](Point p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    std::vector<Point> out;
    for (size_t i = 0; i < poly.size(); ++i) {
        Point p = poly[i], q = poly[(i + 1) % poly.size()];
        double sp = side(p), sq = side(q);
        if (sp >= 0) out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
            double t = sp / (sp - sq);
            out.push_back(Point{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
        }
    }
    return out;
}

}  // namespace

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

double area(const Quad& q) { return std::fabs(polygonArea(std::vector<Point>(q.begin(), q.end()))); }

double overlapArea(const Quad& a, const Quad& b) {
    std::vector<Point> subject = oriented(a), clipper = oriented(b);
    for (size_t i = 0; i < clipper.size() && !subject.empty(); ++i)
        subject = clipByEdge(subject, clipper[i], clipper[(i + 1) % clipper.size()]);
    return subject.size() < 3 ? 0.0 : std::fabs(polygonArea(subject));
}

}  // namespace ra_tool
