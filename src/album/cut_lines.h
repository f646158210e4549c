/*
 * cut_lines.h
 *
 * What the cuts share: lines across a candidate's rectangle, in both of
 * its axes and small turns of them, read bin by bin along the axis, and
 * the cells on either side of one such line.
 *
 * Entry points: TooShortForTwo, ForEachTurnedAxis, ProfileAcross
 * (AxisProfile), RunsReaching, HalvesAt (candidates.h).
 */
#ifndef ALBUM_CUT_LINES_H
#define ALBUM_CUT_LINES_H

#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "candidates.h"

namespace album {

/* Refuses a cut across a rectangle too short to hold two prints along its
 * length. */
inline bool TooShortForTwo(const Scene& sc, const WorkRect& r, Cut* cut)
{
    if (std::max(r.w, r.h) >= 2 * sc.minPx) return false;
    cut->reason = CutReason::too_short_for_two;
    return true;
}

/* fn(axis, len, th) for each axis of the rectangle long enough to hold two
 * prints, and each turn of it within gap_turn_deg in whole degrees. */
template <class Fn>
void ForEachTurnedAxis(const Scene& sc, const WorkRect& r, Fn fn)
{
    const AlbumTunables& t = *sc.t;
    const double deg = ra::kPi / 180;
    for (int axis = 0; axis < 2; ++axis) {
        const double len = axis == 0 ? r.w : r.h;
        if (len < 2 * sc.minPx) continue;
        for (double turn = -t.gapTurnDeg; turn <= t.gapTurnDeg + 1e-9; turn += 1) fn(axis, len, r.theta + turn * deg);
    }
}

/* The cells of a candidate's rectangle on lines across one of its axes,
 * turned by th: n[k] cells in bin k along the axis (one cell wide) and
 * hits[k] of them for which hit(x, y, idx) holds.  The lines' ends within
 * endSkip of the rectangle's sides are left out, and so is what lies
 * outside [qlo, qhi] along the lines. */
struct AxisProfile {
    int bins = 0;
    std::vector<int> n, hits;
    /* the hit share over bins [k0, k1); 1 where there are no cells */
    double Share(int k0, int k1) const
    {
        int nn = 0, hh = 0;
        for (int k = std::max(0, k0); k < std::min(bins, k1); ++k) nn += n[k], hh += hits[k];
        return nn ? (double)hh / nn : 1.0;
    }
};

template <class Hit>
AxisProfile ProfileAcross(const Scene& sc, const WorkRect& r, int axis, double th, double endSkip, Hit hit,
                          double qlo = -1e18, double qhi = 1e18)
{
    const double len = axis == 0 ? r.w : r.h, across = axis == 0 ? r.h : r.w;
    const double rad = std::hypot(r.w, r.h) / 2 + 1;
    const int x0 = std::max(0, (int)(r.cx - rad)), x1 = std::min(sc.w - 1, (int)(r.cx + rad));
    const int y0 = std::max(0, (int)(r.cy - rad)), y1 = std::min(sc.h - 1, (int)(r.cy + rad));
    const double c = std::cos(th), s = std::sin(th);
    AxisProfile p;
    p.bins = (int)std::ceil(len) + 2;
    p.n.assign((size_t)p.bins, 0);
    p.hits.assign((size_t)p.bins, 0);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double dx = x + 0.5 - r.cx, dy = y + 0.5 - r.cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            const double a = axis == 0 ? u : v, q = axis == 0 ? v : u;
            if (std::abs(a) > len / 2 || std::abs(q) > across / 2 - endSkip || q < qlo || q > qhi) continue;
            const int k = std::min(p.bins - 1, (int)(a + len / 2 + 1));
            ++p.n[k];
            p.hits[k] += hit(x, y, (size_t)y * sc.w + x);
        }
    return p;
}

/* Each maximal run [k, e) of bins whose own share reaches `least`, in
 * order, handed to run(k, e). */
template <class Run>
void RunsReaching(const AxisProfile& p, double least, Run run)
{
    for (int k = 0; k < p.bins;) {
        if (p.Share(k, k + 1) < least) {
            ++k;
            continue;
        }
        int e = k;
        while (e < p.bins && p.Share(e, e + 1) >= least) ++e;
        run(k, e);
        k = e;
    }
}

}  // namespace album

#endif /* ALBUM_CUT_LINES_H */
