/*
 * leaf.cpp
 *
 * A leaf lying on the glass without covering it: the glass shows all
 * round, and the leaf is one large, nearly rectangular area unlike glass
 * whose own edge is page of one colour.  The album mode then reads the
 * leaf as its image, which keeps the page colour the leaf's and not the
 * glass's.  Loose prints are smaller, and a large loose print's edge is
 * picture, not page.
 *
 * Entry points, in data-flow order: FindLeaf, LeafSource.
 */
#include <algorithm>
#include <cmath>

#include "page_analysis.h"

namespace album {

bool FindLeaf(const Work& wk, const AlbumTunables& t, LeafBox* box)
{
    const size_t n = (size_t)wk.w * wk.h;
    Mask paper(n);
    for (size_t k = 0; k < n; ++k) paper[k] = !(Luma(wk.px[k]) >= t.glassLuma && Chroma(wk.px[k]) <= t.glassChroma);
    std::vector<int32_t> lab;
    const int count = Label(paper, wk.w, wk.h, 1, false, &lab);
    if (count < 1) return false;
    std::vector<int64_t> area((size_t)count + 1, 0);
    for (size_t k = 0; k < n; ++k) ++area[(size_t)lab[k]];
    const int big = (int)(std::max_element(area.begin() + 1, area.end()) - area.begin());
    if ((double)area[(size_t)big] < t.leafMinShare * (double)n) return false;
    /* the leaf's rows and columns that are nearly all leaf: its box less a turned corner's slack */
    std::vector<int> rows((size_t)wk.h, 0), cols((size_t)wk.w, 0);
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x)
            if (lab[(size_t)y * wk.w + x] == big) ++rows[(size_t)y], ++cols[(size_t)x];
    const int rowMax = *std::max_element(rows.begin(), rows.end()), colMax = *std::max_element(cols.begin(), cols.end());
    int x0 = 0, x1 = wk.w - 1, y0 = 0, y1 = wk.h - 1;
    while (x0 < x1 && cols[(size_t)x0] < t.leafLineShare * colMax) ++x0;
    while (x1 > x0 && cols[(size_t)x1] < t.leafLineShare * colMax) --x1;
    while (y0 < y1 && rows[(size_t)y0] < t.leafLineShare * rowMax) ++y0;
    while (y1 > y0 && rows[(size_t)y1] < t.leafLineShare * rowMax) --y1;
    int64_t inside = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) inside += lab[(size_t)y * wk.w + x] == big;
    const int64_t boxCells = (int64_t)(x1 - x0 + 1) * (y1 - y0 + 1);
    if ((double)inside < t.leafFill * (double)boxCells || boxCells >= (int64_t)n * 95 / 100) return false;
    /* its edge is page of one colour: within band_tol of the ring's median on most of it */
    const int ring = std::max(1, (int)std::lround(t.leafRingMm / wk.mmPerPx));
    std::vector<double> lr, lg, lb;
    std::vector<const Rgb*> cells;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            if (std::min({x - x0, y - y0, x1 - x, y1 - y}) >= ring) continue;
            const Rgb& c = wk.At(x, y);
            cells.push_back(&c);
            lr.push_back(c.r), lg.push_back(c.g), lb.push_back(c.b);
        }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const Rgb mid{median(lr), median(lg), median(lb)};
    size_t even = 0;
    for (const Rgb* c : cells) even += Dist2(*c, mid) <= t.bandTol * t.bandTol;
    if ((double)even < t.leafEven * (double)cells.size()) return false;
    box->x0 = x0 * wk.factor, box->y0 = y0 * wk.factor;
    box->x1 = (x1 + 1) * wk.factor, box->y1 = (y1 + 1) * wk.factor;
    return true;
}

Source LeafSource(const Source& src, const LeafBox& box)
{
    Source s = src;
    s.px = src.At(box.x0, box.y0);
    s.w = std::min(src.w, box.x1) - box.x0;
    s.h = std::min(src.h, box.y1) - box.y0;
    return s;
}

}  // namespace album
