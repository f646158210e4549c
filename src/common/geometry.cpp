// Turned rectangles as quadrilaterals, their overlaps, rays through them,
// and the smallest rectangle around a set of points.
#include "common/geometry.h"

#include <algorithm>
#include <limits>

#include "common/convex_quad.h"
#include "common/units.h"

namespace ra {

Quad Corners(const RF_RECT& r)
{
    const Vec u = AxisU(r), v = AxisV(r), c{r.cx, r.cy};
    const double hw = r.w / 2, hh = r.h / 2;
    return Quad{c - hw * u - hh * v, c + hw * u - hh * v, c + hw * u + hh * v, c - hw * u + hh * v};
}

double OverlapArea(const Quad& a, const Quad& b) { return convex_quad::OverlapArea(a, b); }

bool RayInQuad(Vec o, Vec d, const Quad& q, double* enter, double* exit)
{
    const std::vector<Vec> p = convex_quad::Oriented(q);
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < p.size(); ++i) {
        const Vec a = p[i], b = p[(i + 1) % p.size()];
        /* inside: cross(b - a, x - a) >= 0 for a counter-clockwise (in x, y) polygon */
        const Vec e = b - a;
        const double f0 = e.x * (o.y - a.y) - e.y * (o.x - a.x);
        const double fd = e.x * d.y - e.y * d.x;
        if (fd == 0.0) {
            if (f0 < 0) return false;
            continue;
        }
        const double s = -f0 / fd;
        if (fd > 0) lo = std::max(lo, s);
        else hi = std::min(hi, s);
        if (lo > hi) return false;
    }
    *enter = lo;
    *exit = hi;
    return true;
}

/* Monotone chain. */
std::vector<Vec> Hull(std::vector<Vec> p)
{
    std::sort(p.begin(), p.end(), [](Vec a, Vec b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (p.size() < 3) return p;
    auto cross = [](Vec o, Vec a, Vec b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<Vec> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    h.resize(k - 1);
    return h;
}

RF_RECT SmallestRect(const std::vector<Vec>& hull)
{
    constexpr double kInf = std::numeric_limits<double>::infinity();
    RF_RECT best{0, 0, 0, 0, 0};
    double bestArea = kInf;
    for (size_t i = 0; i < hull.size(); ++i) {
        const Vec e = hull[(i + 1) % hull.size()] - hull[i];
        if (e.x == 0 && e.y == 0) continue;
        const double a = PosMod(std::atan2(e.y, e.x) + kPi / 4, kPi / 2) - kPi / 4;
        const Vec u{std::cos(a), std::sin(a)}, v{-std::sin(a), std::cos(a)};
        double u0 = kInf, u1 = -kInf, v0 = kInf, v1 = -kInf;
        for (const Vec& q : hull) {
            u0 = std::min(u0, Dot(q, u)), u1 = std::max(u1, Dot(q, u));
            v0 = std::min(v0, Dot(q, v)), v1 = std::max(v1, Dot(q, v));
        }
        if ((u1 - u0) * (v1 - v0) < bestArea) {
            bestArea = (u1 - u0) * (v1 - v0);
            const Vec c = ((u0 + u1) / 2) * u + ((v0 + v1) / 2) * v;
            best = RF_RECT{c.x, c.y, u1 - u0, v1 - v0, a};
        }
    }
    return best;
}

}  // namespace ra
