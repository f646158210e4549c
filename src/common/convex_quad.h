/*
 * convex_quad.h
 *
 * Convex-polygon geometry on any point type with x and y members: the
 * signed area, one Sutherland-Hodgman clipping step and the area two convex
 * quadrilaterals share.  Header-only so that the refinement layer and the
 * tool (its overlap warnings) compute overlaps with one piece of code, each
 * under its own compile options.
 */
#ifndef REGION_CONVEX_QUAD_H
#define REGION_CONVEX_QUAD_H

#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace convex_quad {

/* Positive for corners counter-clockwise in (x, y). */
template <class P> double SignedArea(const std::vector<P>& p)
{
    double twice = 0.0;
    for (size_t i = 0; i < p.size(); ++i) {
        const P& a = p[i];
        const P& b = p[(i + 1) % p.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return twice / 2.0;
}

/* One Sutherland-Hodgman step: the part of poly on the inner side of a->b. */
template <class P> std::vector<P> ClipByEdge(const std::vector<P>& poly, P a, P b)
{
    auto side = [&](P p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); };
    std::vector<P> out;
    for (size_t i = 0; i < poly.size(); ++i) {
        const P p = poly[i], q = poly[(i + 1) % poly.size()];
        const double sp = side(p), sq = side(q);
        if (sp >= 0) out.push_back(p);
        if ((sp >= 0) != (sq >= 0)) {
            const double t = sp / (sp - sq);
            out.push_back(P{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y)});
        }
    }
    return out;
}

/* The corners counter-clockwise, whichever way round they were given. */
template <class P, size_t N> std::vector<P> Oriented(const std::array<P, N>& q)
{
    std::vector<P> p(q.begin(), q.end());
    if (SignedArea(p) < 0) p.assign(q.rbegin(), q.rend());
    return p;
}

template <class P, size_t N> double Area(const std::array<P, N>& q)
{
    return std::fabs(SignedArea(std::vector<P>(q.begin(), q.end())));
}

/* Area shared by two convex polygons: a clipped by each edge of b. */
template <class P, size_t N> double OverlapArea(const std::array<P, N>& a, const std::array<P, N>& b)
{
    std::vector<P> subject = Oriented(a);
    const std::vector<P> clipper = Oriented(b);
    for (size_t i = 0; i < clipper.size() && !subject.empty(); ++i)
        subject = ClipByEdge(subject, clipper[i], clipper[(i + 1) % clipper.size()]);
    return subject.size() < 3 ? 0.0 : std::fabs(SignedArea(subject));
}

}  // namespace convex_quad

#endif
