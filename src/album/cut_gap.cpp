/*
 * cut_gap.cpp
 *
 * Reads a blob and the page-like mask; cuts two prints a few millimetres
 * apart whose gap is bridged by tape, corners or blur: a straight line
 * across the candidate's rectangle that is mostly page, with print on both
 * sides of it.  The candidate is cut along the most page-like such line
 * (trying small turns away from the rectangle, since neighbours need not
 * lie square to their union); the pieces leave the gap out.
 *
 * Entry point: GapCut.
 */
#include <algorithm>
#include <cmath>

#include "cut_lines.h"

namespace album {

namespace {

/* Where along a gap [lo, hi) across the candidate both its sides hold
 * candidate cells within flank of it: [qlo, qhi] along the gap line. */
bool FacingSpan(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double th, double lo, double hi, double flank,
                double* qlo, double* qhi)
{
    const double c = std::cos(th), s = std::sin(th);
    double mn[2] = {1e18, 1e18}, mx[2] = {-1e18, -1e18};
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double u = c * dx + s * dy, v = -s * dx + c * dy;
        const double a = axis == 0 ? u : v, q = axis == 0 ? v : u;
        const int side = a >= lo - flank && a < lo ? 0 : a >= hi && a < hi + flank ? 1 : -1;
        if (side < 0) continue;
        mn[side] = std::min(mn[side], q);
        mx[side] = std::max(mx[side], q);
    }
    *qlo = std::max(mn[0], mn[1]);
    *qhi = std::min(mx[0], mx[1]);
    return *qlo < *qhi;
}

}  // namespace

Cut GapCut(const Scene& sc, const Blob& b, const WorkRect& r)
{
    const AlbumTunables& t = *sc.t;
    Cut cut;
    if (TooShortForTwo(sc, r, &cut)) return cut;
    const int gapMax = (int)std::lround(t.gapMaxMm / sc.mmPerPx), flank = std::max(1, (int)std::lround(t.gapFlankMm / sc.mmPerPx));
    double bestScore = 0, bestLo = 0, bestHi = 0, bestTheta = 0, bestGap = 0, bestFlank = 0;
    int bestAxis = -1;
    ForEachTurnedAxis(sc, r, [&](int axis, double len, double th) {
        /* page share of each line */
        auto pageCell = [&](int, int, size_t idx) { return (*sc.page)[idx] && !(*sc.outside)[idx]; };
        const AxisProfile pr = ProfileAcross(sc, r, axis, th, 0.0, pageCell);
        RunsReaching(pr, t.gapPage, [&](int k, int e) {
            const double lo = k - 1 - len / 2, hi = e - 1 - len / 2; /* gap [lo, hi) along the axis */
            if (e - k > gapMax || lo + len / 2 < sc.minPx || len / 2 - hi < sc.minPx) return;
            double gap = pr.Share(k, e), fl = std::max(pr.Share(k - flank, k), pr.Share(e, e + flank));
            double qlo, qhi;
            /* the prints on the two sides may be narrower than the candidate (three in a T,
             * tape bridging each pair): read the gap and its flanks only where both sides
             * hold the candidate */
            if (fl > t.gapFlank && FacingSpan(sc, b, r, axis, th, lo, hi, flank, &qlo, &qhi) && qhi - qlo >= sc.minPx) {
                const AxisProfile pq = ProfileAcross(sc, r, axis, th, 0.0, pageCell, qlo, qhi);
                gap = pq.Share(k, e);
                fl = std::max(pq.Share(k - flank, k), pq.Share(e, e + flank));
                if (gap < t.gapPage) return;
            }
            if (fl <= t.gapFlank && gap - fl > bestScore)
                bestScore = gap - fl, bestLo = lo, bestHi = hi, bestTheta = th, bestAxis = axis, bestGap = gap, bestFlank = fl;
        });
    });
    if (bestAxis < 0) {
        cut.reason = CutReason::no_gap;
        return cut;
    }
    const double c = std::cos(bestTheta), s = std::sin(bestTheta);
    Split split;
    split.reason = CutReason::split_at_gap;
    split.pieces.resize(2);
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double a = bestAxis == 0 ? c * dx + s * dy : -s * dx + c * dy;
        if (a < bestLo) split.pieces[0].cells.push_back(k);
        else if (a >= bestHi) split.pieces[1].cells.push_back(k);
    }
    split.figures.Add("gap_mm", (bestHi - bestLo) * sc.mmPerPx);
    split.figures.Add("gap_page_share", bestGap);
    split.figures.Add("flank_page_share", bestFlank);
    split.figures.Add("turn_deg", (bestTheta - r.theta) * 180 / ra::kPi);
    cut.options.push_back(std::move(split));
    return cut;
}

}  // namespace album
