// Turned rectangles in image coordinates: x = column, y = row, origin at
// the top-left corner of the top-left pixel, angles positive clockwise as
// displayed (the top edge descends to the right).
#include <algorithm>
#include <cmath>

#include "common/convex_quad.h"
#include "pipeline/pipeline_internal.h"

namespace ra {
namespace pipeline {

Quad CornersOf(const ra_turned_rect& r)
{
    double c = std::cos(r.theta), s = std::sin(r.theta);
    Quad q;
    const double local[4][2] = {{-r.w / 2, -r.h / 2}, {r.w / 2, -r.h / 2}, {r.w / 2, r.h / 2}, {-r.w / 2, r.h / 2}};
    for (int i = 0; i < 4; ++i)
        q[static_cast<size_t>(i)] = Pt{r.cx + c * local[i][0] - s * local[i][1], r.cy + s * local[i][0] + c * local[i][1]};
    return q;
}

Quad LocationFrame(const ra_location& loc)
{
    double c = std::cos(loc.theta), s = std::sin(loc.theta);
    Pt o{double(loc.left) + loc.x_tangent, double(loc.top) + loc.y_tangent};
    double w = loc.own_width, h = loc.own_height;
    return Quad{Pt{o.x, o.y}, Pt{o.x + w * c, o.y + w * s}, Pt{o.x + w * c - h * s, o.y + w * s + h * c},
                Pt{o.x - h * s, o.y + h * c}};
}

ra_turned_rect ObjectRect(const ra_location& loc)
{
    Quad f = LocationFrame(loc);
    return ra_turned_rect{(f[0].x + f[2].x) / 2.0, (f[0].y + f[2].y) / 2.0, loc.own_width + 2.0,
                          loc.own_height + 2.0, loc.theta};
}

double QuadArea(const Quad& q) { return convex_quad::Area(q); }

double QuadOverlap(const Quad& a, const Quad& b) { return convex_quad::OverlapArea(a, b); }

namespace {

struct Box {
    double minX, maxX, minY, maxY;
};

Box BoxOf(const Quad& q)
{
    Box b{q[0].x, q[0].x, q[0].y, q[0].y};
    for (const Pt& p : q) {
        b.minX = std::min(b.minX, p.x), b.maxX = std::max(b.maxX, p.x);
        b.minY = std::min(b.minY, p.y), b.maxY = std::max(b.maxY, p.y);
    }
    return b;
}

}  // namespace

int SidesReached(const Quad& q, int width, int height, const int band[4], double margin)
{
    const Box b = BoxOf(q);
    return (b.minY < band[0] + margin ? 1 : 0) | (b.maxY > height - band[1] - margin ? 2 : 0) |
           (b.minX < band[2] + margin ? 4 : 0) | (b.maxX > width - band[3] - margin ? 8 : 0);
}

int SidesCut(const Quad& q, int width, int height, double margin)
{
    int past = 0, along[4] = {0, 0, 0, 0};
    for (const Pt& p : q) {
        const double beyond[4] = {-p.y, p.y - height, -p.x, p.x - width};
        for (int k = 0; k < 4; ++k) {
            if (beyond[k] > margin) past |= 1 << k;
            if (beyond[k] > -margin) ++along[k];
        }
    }
    for (int k = 0; k < 4; ++k)
        if (along[k] >= 2) past |= 1 << k;
    return past;
}

// A sweep along x: only pairs whose boxes meet are clipped as polygons, so
// thousands of photos cost no more than their neighbours.
std::vector<std::pair<size_t, size_t>> TouchingPairs(const std::vector<Quad>& quads)
{
    std::vector<Box> boxes;
    for (const Quad& q : quads) boxes.push_back(BoxOf(q));
    std::vector<size_t> byLeft(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) byLeft[i] = i;
    std::sort(byLeft.begin(), byLeft.end(), [&](size_t a, size_t b) { return boxes[a].minX < boxes[b].minX; });
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t k = 0; k < byLeft.size(); ++k) {
        const Box& a = boxes[byLeft[k]];
        for (size_t m = k + 1; m < byLeft.size() && boxes[byLeft[m]].minX <= a.maxX; ++m) {
            const Box& b = boxes[byLeft[m]];
            if (b.minY > a.maxY || b.maxY < a.minY) continue;
            pairs.emplace_back(std::min(byLeft[k], byLeft[m]), std::max(byLeft[k], byLeft[m]));
        }
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

}  // namespace pipeline
}  // namespace ra
