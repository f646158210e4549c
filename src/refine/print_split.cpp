/*
 * print_split.cpp
 *
 * One located rectangle that holds two prints touching along a side -> the
 * two prints.
 *
 * Prints laid edge to edge on the glass leave no glass between them, and
 * the analysis locates the two as one photo.  Where they meet, the gray
 * level steps along a straight line across the whole rectangle, parallel
 * to a side: one picture ends and the other begins (or a picture ends
 * against the glass beside the shorter print).  A line in a picture (a
 * horizon, a wall) rarely runs dead straight from one side to the other
 * with a step all along it, and the step must stand far above every other
 * line of the rectangle.  Both parts must be print-sized, and of different
 * lengths along the seam: glass beside the shorter one is what tells two
 * prints from one picture with a horizon (two prints of one size, edge to
 * edge, stay one).
 *
 * Entry point: SplitAtSeam.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "refine/print_internal.h"

namespace refine {
namespace print {

namespace {

struct SeamScan {
    double at = 0;   /* seam position across the rectangle, from its centre */
    double share = 0, rival = 0;
};

/* Share of the samples along each line across axis `across` of r (0: lines
 * parallel to v, at positions along u) where the level steps by more than
 * t.splitStep; the best line and the best one away from it. */
SeamScan Scan(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t, const RF_RECT& r, int across)
{
    SeamScan out;
    const Vec u = ra::AxisU(r), v = ra::AxisV(r), c{r.cx, r.cy};
    const Vec a = across == 0 ? u : v, b = across == 0 ? v : u;
    const double W = across == 0 ? r.w : r.h, L = across == 0 ? r.h : r.w;
    const double part = ra::MmToPx(t.splitMinMm, dpi);
    if (!(W >= 2 * part && L >= part)) return out;
    const double inset = ra::MmToPx(1.0, dpi), half = std::max(1.0, ra::MmToPx(0.25, dpi));
    const int nt = (int)std::clamp(L / 2.0, 20.0, 150.0); /* shares to under 1 % */
    const int ns = (int)std::floor(W - 2 * part) + 1;
    const Box bb = BoxOf(ra::Corners(r));
    if (ns <= 0 || !gray.Prepare(bb.x0 - 2, bb.y0 - 2, bb.x1 + 2, bb.y1 + 2)) return out;
    auto shareAt = [&](int i) {
        const double s = -W / 2 + part + i;
        int hit = 0, seen = 0;
        for (int j = 0; j < nt; ++j) {
            const double tt = -L / 2 + inset + (L - 2 * inset) * (j + 0.5) / nt;
            const Vec p = c + s * a + tt * b;
            const float g0 = gray.At(p.x - half * a.x, p.y - half * a.y);
            const float g1 = gray.At(p.x + half * a.x, p.y + half * a.y);
            if (std::isnan(g0) || std::isnan(g1)) continue;
            ++seen;
            hit += std::fabs((double)g1 - g0) > t.splitStep;
        }
        return seen >= nt / 2 ? (double)hit / seen : 0.0;
    };
    std::vector<double> share((size_t)ns);
    for (int i = 0; i < ns; ++i) share[(size_t)i] = shareAt(i);
    const size_t best = (size_t)(std::max_element(share.begin(), share.end()) - share.begin());
    out.at = -W / 2 + part + (double)best;
    out.share = share[best];
    const double away = ra::MmToPx(3.0, dpi);
    for (size_t i = 0; i < share.size(); ++i)
        if (std::fabs((double)i - (double)best) > away) out.rival = std::max(out.rival, share[i]);
    return out;
}

/* p with the glass cut off both ends along the seam (axis b): the shorter
 * of two touching prints has glass beside it, inside the rectangle of both.
 * A line is glass when nearly all of it is glass-bright.  cut[0], cut[1]:
 * how much went from the low and the high end. */
RF_RECT TrimGlass(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t, const RF_RECT& p, int across,
                  double cut[2])
{
    const Vec a = across == 0 ? ra::AxisU(p) : ra::AxisV(p), b = across == 0 ? ra::AxisV(p) : ra::AxisU(p);
    const double W = across == 0 ? p.w : p.h, L = across == 0 ? p.h : p.w;
    const double keep = ra::MmToPx(t.splitMinMm, dpi);
    const int na = (int)std::clamp(W, 20.0, 200.0);
    const Vec c{p.cx, p.cy};
    auto glass = [&](double tt) {
        int bright = 0, seen = 0;
        for (int i = 0; i < na; ++i) {
            const Vec q = c + (-W / 2 + W * (i + 0.5) / na) * a + tt * b;
            const float g = gray.At(q.x, q.y);
            if (std::isnan(g)) continue;
            ++seen;
            bright += g >= t.brightMin;
        }
        return seen > 0 && bright >= 0.95 * seen;
    };
    double lo = -L / 2, hi = L / 2;
    while (hi - lo > keep && glass(lo + 0.5)) lo += 1;
    while (hi - lo > keep && glass(hi - 0.5)) hi -= 1;
    cut[0] = lo + L / 2, cut[1] = L / 2 - hi;
    RF_RECT out = p;
    (across == 0 ? out.h : out.w) = hi - lo;
    out.cx += (lo + hi) / 2 * b.x, out.cy += (lo + hi) / 2 * b.y;
    return out;
}

}  // namespace

bool SplitAtSeam(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t, const RF_RECT& r, RF_RECT* first,
                 RF_RECT* second, ra::Trace trace, int32_t subject)
{
    if (!t.splitSeams || !(r.w > 0 && r.h > 0) || !std::isfinite(r.cx + r.cy + r.theta)) return false;
    for (int across = 0; across < 2; ++across) {
        const SeamScan s = Scan(gray, dpi, t, r, across);
        if (s.share <= 0) continue;
        bool clear = s.share >= t.splitShare && s.rival <= t.splitClear * s.share;
        RF_RECT a = r, b = r;
        double cutA[2] = {0, 0}, cutB[2] = {0, 0};
        if (clear) {
            const Vec ax = across == 0 ? ra::AxisU(r) : ra::AxisV(r);
            const double W = across == 0 ? r.w : r.h;
            const double w0 = W / 2 + s.at, w1 = W / 2 - s.at;
            (across == 0 ? a.w : a.h) = w0;
            (across == 0 ? b.w : b.h) = w1;
            a.cx = r.cx + (s.at - w0 / 2) * ax.x, a.cy = r.cy + (s.at - w0 / 2) * ax.y;
            b.cx = r.cx + (s.at + w1 / 2) * ax.x, b.cy = r.cy + (s.at + w1 / 2) * ax.y;
            a = TrimGlass(gray, dpi, t, a, across, cutA);
            b = TrimGlass(gray, dpi, t, b, across, cutB);
        }
        /* a line in one picture has the same ends on both sides; two prints
         * of different sizes leave glass beside the shorter one */
        const double notch = std::max(std::fabs(cutA[0] - cutB[0]), std::fabs(cutA[1] - cutB[1]));
        clear = clear && notch >= ra::MmToPx(t.splitNotchMm, dpi);
        if (trace)
            trace.Event("prints.join", clear ? JoinReason::split_at_seam : JoinReason::kept_whole_no_seam, subject, r,
                        {{"axis", (double)across}, {"share", s.share}, {"rival", s.rival}, {"at_px", s.at},
                         {"notch_px", notch}});
        if (!clear) continue;
        *first = a;
        *second = b;
        return true;
    }
    return false;
}

}  // namespace print
}  // namespace refine
