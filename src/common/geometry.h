/*
 * geometry.h
 *
 * Plane geometry of turned rectangles, in the coordinates of IMG_LOCATION:
 * x the column, y the row, origin at the top-left corner of the top-left
 * pixel, angles positive when turned clockwise as displayed.
 *
 * Entry points: Vec and its operators, AxisU/AxisV, Corners, OverlapArea,
 * RayInQuad, Hull, SmallestRect; PosMod for folding angles.
 * The polygon clipping itself is convex_quad.h (shared with the tool).
 */
#ifndef RA_COMMON_GEOMETRY_H
#define RA_COMMON_GEOMETRY_H

#include <array>
#include <cmath>
#include <vector>

#include "region_refine.h"

namespace ra {

struct Vec {
    double x, y;
};
inline Vec operator+(Vec a, Vec b) { return Vec{a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y}; }
inline Vec operator*(double k, Vec a) { return Vec{k * a.x, k * a.y}; }
inline double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

/* Own axes of a turned rectangle: u along its width, v along its height. */
inline Vec AxisU(const RF_RECT& r) { return Vec{std::cos(r.theta), std::sin(r.theta)}; }
inline Vec AxisV(const RF_RECT& r) { return Vec{-std::sin(r.theta), std::cos(r.theta)}; }

using Quad = std::array<Vec, 4>; /* top-left, top-right, bottom-right, bottom-left */
Quad Corners(const RF_RECT& r);
double OverlapArea(const Quad& a, const Quad& b);

/* Parameter interval [enter, exit] of the ray o + s d inside the convex
 * quadrilateral q; false when the ray misses it. */
bool RayInQuad(Vec o, Vec d, const Quad& q, double* enter, double* exit);

/* Convex hull of the points, counter-clockwise in image coordinates. */
std::vector<Vec> Hull(std::vector<Vec> p);

/* The smallest rectangle around a convex hull: one side lies on a hull edge;
 * the angle folded into [-45, 45) degrees. */
RF_RECT SmallestRect(const std::vector<Vec>& hull);

/* Positive remainder, as Python's %. */
inline double PosMod(double a, double m)
{
    double x = std::fmod(a, m);
    return x < 0 ? x + m : x;
}

}  // namespace ra

#endif
