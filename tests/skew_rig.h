// Orientation tests' rig: planes are installed by hand on an analyzer over a
// white image, so every case fixes exactly the pixels a stage looks at; and
// per-pixel references of the located, turned box.
#ifndef REGION_ANALYZER_TEST_SKEW_RIG_H
#define REGION_ANALYZER_TEST_SKEW_RIG_H

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "fixtures.h"
#include "region_analyzer.h"
#include "test_access.h"

// Found by argument lookup from inside the test framework.
inline bool operator==(const PIXEL_RECT& a, const PIXEL_RECT& b)
{
    return a.top == b.top && a.bottom == b.bottom && a.left == b.left && a.right == b.right;
}
inline std::ostream& operator<<(std::ostream& o, const PIXEL_RECT& r)
{
    return o << "{top " << r.top << ", bottom " << r.bottom << ", left " << r.left << ", right "
             << r.right << "}";
}

namespace skew_rig {

using A = RegionAnalyzerTestAccess;

// A white image, an analyzer over it and a label plane staged in the test.
struct Rig : fixture::Analyzer {
    std::vector<int32_t> lab;

    Rig(int w, int h, int limitEdge = 5) : Analyzer(w, h), lab((size_t)w * h, 0)
    {
        doc.LimitEdge = limitEdge;
        Rebuild();
    }
    // The staged plane, not the installed one.
    int32_t& at(int row, int col) { return lab[(size_t)row * img.w + col]; }
    void Fill(int r0, int r1, int c0, int c1, int32_t v)
    {
        for (int i = r0; i <= r1; ++i)
            for (int j = c0; j <= c1; ++j) at(i, j) = v;
    }
    RegionAnalyzer& Install()
    {
        labels(lab);
        return *ra;
    }
};

inline PIXEL_RECT Rect(int top, int bottom, int left, int right)
{
    PIXEL_RECT r;
    r.top = top;
    r.bottom = bottom;
    r.left = left;
    r.right = right;
    return r;
}

// The integer fields of a location, comparable in one expectation.
struct Loc {
    int32_t top, left, w, h, aw, ah, xt, yt;
    bool operator==(const Loc& o) const
    {
        return top == o.top && left == o.left && w == o.w && h == o.h && aw == o.aw && ah == o.ah &&
               xt == o.xt && yt == o.yt;
    }
};
inline std::ostream& operator<<(std::ostream& o, const Loc& l)
{
    return o << "{top " << l.top << ", left " << l.left << ", W " << l.w << ", H " << l.h << ", actW "
             << l.aw << ", actH " << l.ah << ", xT " << l.xt << ", yT " << l.yt << "}";
}
inline Loc Of(const IMG_LOCATION& i)
{
    return {i.topPoint, i.leftPoint, i.locateW, i.locateH, i.actImgW, i.actImgH, i.xTangent, i.yTangent};
}

inline bool IsObject(int32_t v, int32_t label) { return label != 0 ? v == label : v != 0; }

// ---- per-pixel references of the turned box, used as cross-checks ----

struct Box {
    double minU, maxU, minV, maxV;
};

inline Box TurnedBox(Rig& g, PIXEL_RECT r, int32_t label, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta);
    Box b = {(double)g.w(), -1.0, (double)g.h(), -1.0};
    for (int i = r.top; i <= r.bottom; ++i)
        for (int j = r.left; j <= r.right; ++j) {
            if (!IsObject(g.at(i, j), label)) continue;
            const double x = j - r.left, y = i - r.top;
            const double u = x * c - y * s, v = x * s + y * c;
            if (u < b.minU) b.minU = u;
            if (u > b.maxU) b.maxU = u;
            if (v < b.minV) b.minV = v;
            if (v > b.maxV) b.maxV = v;
        }
    return b;
}

inline int32_t tr(double x) { return (int32_t)x; }

// The untrimmed location of an object, pixel by pixel.
inline IMG_LOCATION ReferenceLocation(Rig& g, PIXEL_RECT r, int32_t label, double theta)
{
    const Box b = TurnedBox(g, r, label, theta);
    const double c = std::cos(theta), s = std::sin(theta);
    auto X = [&](double a, double bb) { return a * c + bb * s; };
    auto Y = [&](double a, double bb) { return bb * c - a * s; };
    int32_t l, rt, t, bt, xt = 0, yt = 0;
    if (theta == 0) {
        l = tr(b.minU + 1), rt = tr(b.maxU), t = tr(b.minV + 1), bt = tr(b.maxV);
    } else if (theta > 0) {
        l = tr(X(b.minU, b.minV) + 1), rt = tr(X(b.maxU, b.maxV));
        t = tr(Y(b.maxU, b.minV) + 1), bt = tr(Y(b.minU, b.maxV));
        yt = tr(Y(b.minU, b.minV) + 1) - t;
    } else {
        l = tr(X(b.minU, b.maxV) + 1), rt = tr(X(b.maxU, b.minV));
        t = tr(Y(b.minU, b.minV) + 1), bt = tr(Y(b.maxU, b.maxV));
        xt = tr(X(b.minU, b.minV) + 1) - l;
    }
    IMG_LOCATION o = fixture::Location(0, 0x5C);
    o.topPoint = r.top + t;
    o.leftPoint = r.left + l;
    o.locateW = rt - l;
    o.locateH = bt - t;
    o.xTangent = xt;
    o.yTangent = yt;
    const int W = g.w(), H = g.h();
    if (!(o.leftPoint >= 0 && o.topPoint >= 0 && o.topPoint + o.locateH < H && o.leftPoint + o.locateW < W)) {
        if (o.topPoint < 0) o.yTangent += o.topPoint, o.locateH += o.topPoint, o.topPoint = 0;
        if (o.topPoint + o.locateH >= H) o.locateH = H - o.topPoint;
        if (o.leftPoint < 0) o.xTangent += o.leftPoint, o.locateW += o.leftPoint, o.leftPoint = 0;
        if (o.leftPoint + o.locateW >= W) o.locateW = W - o.leftPoint;
    }
    o.actImgW = tr(b.maxU) - tr(b.minU + 1);
    o.actImgH = tr(b.maxV) - tr(b.minV + 1);
    o.theta = -theta;
    return o;
}

// The reduced image as the analyzer holds it.
inline std::vector<BOOL> Cells(RegionAnalyzer& ra)
{
    const BOOL* p = A::m_smlData(ra);
    return std::vector<BOOL>(p, p + (size_t)A::m_ibWidth(ra) * A::m_ibHeight(ra));
}

}  // namespace skew_rig

#endif
