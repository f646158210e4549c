/*
 * cut_halves.cpp
 *
 * Reads a blob; cuts two prints that touch along a side and leave no
 * neck: along a straight line parallel to a side of the blob's rectangle,
 * at the place where both halves come out most rectangular (each half's
 * box in the rectangle's frame).
 *
 * Entry point: HalvesCut.
 */
#include <algorithm>
#include <cmath>

#include "candidates.h"

namespace album {

/* Two prints that touch along a side leave no neck; they are cut along a
 * straight line parallel to a side of the blob's rectangle, at the place
 * where both halves come out most rectangular (each half's box in the
 * rectangle's frame).  Offered only when both halves are print-sized, at
 * least need full and fuller than the whole by cut_gain. */
Cut HalvesCut(const Scene& sc, const Blob& b, const WorkRect& r, double fill, double need)
{
    const AlbumTunables& t = *sc.t;
    Cut cut;
    const double c = std::cos(r.theta), s = std::sin(r.theta);
    struct Uv {
        double u, v;
    };
    std::vector<Uv> uv(b.cells.size());
    for (size_t i = 0; i < b.cells.size(); ++i) {
        const double x = b.cells[i] % sc.w + 0.5 - r.cx, y = b.cells[i] / sc.w + 0.5 - r.cy;
        uv[i] = Uv{c * x + s * y, -s * x + c * y};
    }
    double bestScore = 0, bestCut = 0;
    int bestAxis = -1;
    for (int axis = 0; axis < 2; ++axis) {
        const double len = axis == 0 ? r.w : r.h;
        const int bins = std::max(2, (int)std::ceil(len));
        /* per bin along the axis: cells and the extent across */
        std::vector<int> n(bins, 0);
        std::vector<double> lo(bins, 1e18), hi(bins, -1e18);
        for (const Uv& p : uv) {
            const double a = axis == 0 ? p.u : p.v, q = axis == 0 ? p.v : p.u;
            const int k = std::min(bins - 1, std::max(0, (int)(a + len / 2)));
            ++n[k];
            lo[k] = std::min(lo[k], q);
            hi[k] = std::max(hi[k], q);
        }
        std::vector<double> pLo(bins), pHi(bins), sLo(bins), sHi(bins);
        std::vector<int> pN(bins);
        for (int k = 0; k < bins; ++k) {
            pLo[k] = std::min(k ? pLo[k - 1] : 1e18, lo[k]);
            pHi[k] = std::max(k ? pHi[k - 1] : -1e18, hi[k]);
            pN[k] = (k ? pN[k - 1] : 0) + n[k];
        }
        for (int k = bins - 1; k >= 0; --k) {
            sLo[k] = std::min(k + 1 < bins ? sLo[k + 1] : 1e18, lo[k]);
            sHi[k] = std::max(k + 1 < bins ? sHi[k + 1] : -1e18, hi[k]);
        }
        const int first = (int)sc.minPx, last = bins - (int)sc.minPx;
        for (int k = first; k < last; ++k) { /* cut after bin k - 1 */
            const double a1 = k, a2 = bins - k;
            const double e1 = pHi[k - 1] - pLo[k - 1] + 1, e2 = sHi[k] - sLo[k] + 1;
            if (e1 < sc.minPx || e2 < sc.minPx) continue;
            const double f1 = pN[k - 1] / (a1 * e1), f2 = (pN[bins - 1] - pN[k - 1]) / (a2 * e2);
            const double score = std::min(f1, f2);
            if (score > bestScore) bestScore = score, bestCut = k - len / 2, bestAxis = axis;
        }
    }
    cut.figures.Add("halves_fill", bestScore);
    cut.figures.Add("need", std::max(need, fill + t.cutGain));
    if (bestAxis < 0 || bestScore < need || bestScore < fill + t.cutGain) {
        cut.reason = CutReason::halves_not_full;
        return cut;
    }
    Split split;
    split.reason = CutReason::split_in_halves;
    split.figures = cut.figures;
    split.pieces.resize(2);
    for (size_t i = 0; i < uv.size(); ++i) {
        const double a = bestAxis == 0 ? uv[i].u : uv[i].v;
        split.pieces[a < bestCut ? 0 : 1].cells.push_back(b.cells[i]);
    }
    cut.options.push_back(std::move(split));
    return cut;
}

}  // namespace album
