/*
 * page_outline.cpp
 *
 * The album page itself, on the working image: each edge where a cover or
 * a table shows is the line its band ends on (the rest of the page lies
 * past the image edge), and a spread is split at the binding, the dark
 * valley of the page's own colour across its middle.
 *
 * Entry points, in data-flow order: OutlinePages.
 */
#include <algorithm>
#include <cmath>

#include "page_analysis.h"

namespace album {

namespace {

struct Line {
    double a, b, c; /* a x + b y = c */
};

/* Median of v (v is reordered); 0 when empty. */
double Median(std::vector<double>& v)
{
    if (v.empty()) return 0;
    const size_t m = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + (long)m, v.end());
    return v[m];
}

/* The inner line of the outside band along one image edge: the band's depth
 * in each half of the edge, its ends left out, gives the line's two points. */
Line EdgeLine(const Work& wk, const Mask& outside, int edge, bool banded)
{
    const bool vertical = edge == 0 || edge == 2; /* left, right: the line runs down */
    const int n = vertical ? wk.h : wk.w, across = vertical ? wk.w : wk.h;
    double pos[2] = {n * 0.25, n * 0.75}, depth[2] = {0, 0};
    if (banded)
        for (int half = 0; half < 2; ++half) {
            std::vector<double> d;
            for (int i = half ? n / 2 : n / 10; i < (half ? n - n / 10 : n / 2); ++i) {
                int k = 0;
                while (k < across) {
                    const int j = edge < 2 ? k : across - 1 - k;
                    const int x = vertical ? j : i, y = vertical ? i : j;
                    if (!outside[(size_t)y * wk.w + x]) break;
                    ++k;
                }
                if (k < across) d.push_back(k);
            }
            depth[half] = Median(d);
        }
    auto point = [&](int half, double* x, double* y) {
        const double at = edge < 2 ? depth[half] : across - depth[half];
        *x = vertical ? at : pos[half];
        *y = vertical ? pos[half] : at;
    };
    double x0, y0, x1, y1;
    point(0, &x0, &y0);
    point(1, &x1, &y1);
    return Line{y1 - y0, x0 - x1, (y1 - y0) * x0 + (x0 - x1) * y0};
}

WorkPoint Meet(const Line& p, const Line& q)
{
    const double det = p.a * q.b - p.b * q.a;
    if (std::abs(det) < 1e-12) return WorkPoint{0, 0};
    return WorkPoint{(p.c * q.b - p.b * q.c) / det, (p.a * q.c - p.c * q.a) / det};
}

/* The binding along one axis (0: a vertical line at some column, 1: a
 * horizontal one): the depth of the darkest valley of the page's luma
 * within the middle of [lo, hi), against the page on both sides of it. */
double Valley(const Work& wk, const Mask& skip, int axis, double lo, double hi, const AlbumTunables& t, double* at)
{
    const int n = axis == 0 ? wk.w : wk.h, across = axis == 0 ? wk.h : wk.w;
    std::vector<double> prof((size_t)n, -1), vals;
    for (int i = 0; i < n; ++i) {
        vals.clear();
        for (int j = 0; j < across; ++j) {
            const int x = axis == 0 ? i : j, y = axis == 0 ? j : i;
            const size_t k = (size_t)y * wk.w + x;
            if (!skip[k]) vals.push_back(Luma(wk.px[k]));
        }
        if ((double)vals.size() >= t.gutterSeenShare * across) prof[(size_t)i] = Median(vals);
    }
    const int reach = std::max(2, (int)std::lround(t.gutterFlankMm / wk.mmPerPx));
    const int from = (int)std::ceil(lo + (hi - lo) * (0.5 - t.gutterMiddleShare / 2));
    const int to = (int)std::floor(lo + (hi - lo) * (0.5 + t.gutterMiddleShare / 2));
    double best = 0;
    for (int i = std::max(0, from); i <= std::min(n - 1, to); ++i) {
        if (prof[(size_t)i] < 0) continue;
        double side[2] = {0, 0};
        for (int s = 0; s < 2; ++s)
            for (int k = reach / 2; k <= reach; ++k) {
                const int j = s ? i + k : i - k;
                if (j >= 0 && j < n) side[s] = std::max(side[s], prof[(size_t)j]);
            }
        const double flank = std::min(side[0], side[1]);
        if (flank <= 0) continue;
        const double depth = 1 - prof[(size_t)i] / flank;
        if (depth > best) best = depth, *at = i + 0.5;
    }
    return best;
}

}  // namespace

std::vector<PageOutline> OutlinePages(const Work& wk, const InkMasks& masks, const int16_t outsideFlags[4],
                                      const AlbumTunables& t, ra::Trace trace)
{
    Line edge[4];
    for (int e = 0; e < 4; ++e) edge[e] = EdgeLine(wk, masks.outside, e, outsideFlags[e] != 0);
    /* left, top, right, bottom lines meet in the corners clockwise from top-left */
    PageOutline whole;
    whole.side = PageSide::single;
    whole.corner[0] = Meet(edge[0], edge[1]);
    whole.corner[1] = Meet(edge[2], edge[1]);
    whole.corner[2] = Meet(edge[2], edge[3]);
    whole.corner[3] = Meet(edge[0], edge[3]);

    Mask skip(masks.outside.size());
    for (size_t k = 0; k < skip.size(); ++k) skip[k] = masks.ink[k]; /* the binding's shadow may be a spanning band */
    const double x0 = std::max(whole.corner[0].x, whole.corner[3].x), x1 = std::min(whole.corner[1].x, whole.corner[2].x);
    const double y0 = std::max(whole.corner[0].y, whole.corner[1].y), y1 = std::min(whole.corner[2].y, whole.corner[3].y);
    double atX = 0, atY = 0;
    const double dx = Valley(wk, skip, 0, x0, x1, t, &atX), dy = Valley(wk, skip, 1, y0, y1, t, &atY);
    const bool alongX = dx >= dy;
    const double depth = std::max(dx, dy);
    if (trace)
        trace.Event("album.page", depth >= t.gutterDepth ? PageReason::spread : PageReason::single_page, -1,
                    {{"gutter_depth_x", dx}, {"gutter_depth_y", dy}, {"gutter_at", alongX ? atX : atY},
                     {"gutter_depth_min", t.gutterDepth}});
    if (depth < t.gutterDepth) return {whole};
    /* the binding as a line of the page's own turn: across the two edges it joins */
    PageOutline first = whole, second = whole;
    first.side = PageSide::left, second.side = PageSide::right;
    if (alongX) {
        const Line cut{1, 0, atX};
        first.corner[1] = second.corner[0] = Meet(cut, edge[1]);
        first.corner[2] = second.corner[3] = Meet(cut, edge[3]);
    } else {
        const Line cut{0, 1, atY};
        first.corner[3] = second.corner[0] = Meet(cut, edge[0]);
        first.corner[2] = second.corner[1] = Meet(cut, edge[2]);
    }
    return {first, second};
}

}  // namespace album
