/*
 * print_sides.cpp
 *
 * One side of a photo rectangle -> the print's physical edge outside it.
 *
 * Reads the gray view of the caller's image along the side's outward
 * normal, from just inside the side to 22 mm out, over the side less its
 * ends (rounded corners, neighbours at the corners); the trimmed mean
 * across the side gives a profile, smoothed twice (fine: edge positions
 * and shadow lines; coarse: faint steps).  The picture edge is the
 * strongest gradient near the side; after it the gradient calms down (the
 * paper), and the first gradient feature above six times the profile's
 * own noise is the candidate print edge.  It is taken when the paper
 * before it and the glass after it are both bright and flat and differ by
 * a real step, or a shadow dip lies at the edge.  Makes a SideResult: the
 * outward move, or why none, and the edge points for the angle fit.
 *
 * Entry points: SideOf, Moved, BlockSet, SideSearch::Analyse (then
 * SecondLook and Infer for the sides a print did not see at first, and
 * GlassStep, in to the edge, for a print with no border seen).
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "common/robust_stats.h"
#include "refine/print_internal.h"

namespace refine {
namespace print {

constexpr double kTrimLo = 0.25, kTrimHi = 0.75; /* trimmed mean: the middle half */

/* Side k (0 left, 1 top, 2 right, 3 bottom) of r in its own frame. */
SideFrame SideOf(const RF_RECT& r, int k)
{
    const Vec u = ra::AxisU(r), v = ra::AxisV(r), c{r.cx, r.cy};
    switch (k) {
    case 0: return SideFrame{c - (r.w / 2) * u, -1.0 * u, v, r.h};
    case 1: return SideFrame{c - (r.h / 2) * v, -1.0 * v, u, r.w};
    case 2: return SideFrame{c + (r.w / 2) * u, u, v, r.h};
    default: return SideFrame{c + (r.h / 2) * v, v, u, r.w};
    }
}

/* r with its sides moved outward by e (left, top, right, bottom), turned by dang. */
RF_RECT Moved(const RF_RECT& r, const double e[4], double dang)
{
    const Vec u = ra::AxisU(r), v = ra::AxisV(r);
    const Vec c = Vec{r.cx, r.cy} + ((e[2] - e[0]) / 2) * u + ((e[3] - e[1]) / 2) * v;
    return RF_RECT{c.x, c.y, r.w + e[0] + e[2], r.h + e[1] + e[3], r.theta + dang};
}

/* ---------------------------------------------------------- strips */

/* Gray samples of one side: rows across the side (t), columns outward (s). */
struct Strip {
    int nt = 0, ns = 0;
    double s0 = 0, step = 0;
    std::vector<double> ts;
    std::vector<float> v; /* [s][t]: one column of the profile is contiguous */
    bool allInside = true; /* no sample outside the image */
    double s(int i) const { return s0 + step * i; }
};

namespace {

/* Gaussian smoothing, the ends padded with the end values. */
std::vector<double> Smooth(const std::vector<double>& x, double sigma)
{
    const int n = (int)x.size();
    if (sigma <= 0 || n == 0) return x;
    const int r = (int)std::ceil(3.5 * sigma);
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += k[i + r] = std::exp(-0.5 * (i / sigma) * (i / sigma));
    for (double& a : k) a /= sum;
    std::vector<double> out(n);
    for (int i = 0; i < n; ++i) {
        double acc = 0;
        for (int j = -r; j <= r; ++j) acc += k[j + r] * x[std::min(n - 1, std::max(0, i + j))];
        out[i] = acc;
    }
    return out;
}

/* Central differences (one-sided at the ends) per unit of s. */
std::vector<double> Gradient(const std::vector<double>& x, double step)
{
    const int n = (int)x.size();
    std::vector<double> d(n, 0.0);
    if (n < 2) return d;
    d[0] = (x[1] - x[0]) / step;
    d[n - 1] = (x[n - 1] - x[n - 2]) / step;
    for (int i = 1; i < n - 1; ++i) d[i] = (x[i + 1] - x[i - 1]) / 2 / step;
    return d;
}

/* First index of the largest f(i), lo <= i <= hi. */
template <class F>
int ArgMax(F f, int lo, int hi)
{
    int best = lo;
    for (int i = lo + 1; i <= hi; ++i)
        if (f(i) > f(best)) best = i;
    return best;
}

/* Distance along the outward normal at which the side, swept outward, first
 * meets a block (0 when it already does); infinite when never. */
double BlockDistance(const Blocks& b, const SideFrame& sd)
{
    const int rays = std::max(kMinRows, (int)(sd.length / 4));
    double hit = kInf;
    for (int i = 0; i < rays; ++i) {
        const double t = -sd.length / 2 + sd.length * i / (rays - 1);
        const Vec o = sd.mid + t * sd.tangent;
        /* the image: leaving [0, W] x [0, H] */
        double lo = -kInf, hi = kInf;
        const double oc[2] = {o.x, o.y}, dc[2] = {sd.normal.x, sd.normal.y}, lim[2] = {b.width, b.height};
        for (int a = 0; a < 2; ++a) {
            if (dc[a] == 0) {
                if (oc[a] < 0 || oc[a] > lim[a]) lo = kInf;
                continue;
            }
            const double s0 = (0 - oc[a]) / dc[a], s1 = (lim[a] - oc[a]) / dc[a];
            lo = std::max(lo, std::min(s0, s1));
            hi = std::min(hi, std::max(s0, s1));
        }
        hit = std::min(hit, (lo > 0 || hi < lo) ? 0.0 : std::max(hi, 0.0));
        for (const Quad& q : b.others) {
            double en, ex;
            if (ra::RayInQuad(o, sd.normal, q, &en, &ex) && ex > 0) hit = std::min(hit, std::max(en, 0.0));
        }
    }
    return hit;
}

void SampleStrip(ra::GrayImage& gray, const SideFrame& sd, Strip* st)
{
    const Vec a = sd.mid + st->ts.front() * sd.tangent, b = sd.mid + st->ts.back() * sd.tangent;
    const Vec n0 = st->s(0) * sd.normal, n1 = st->s(st->ns - 1) * sd.normal;
    const Vec c[4] = {a + n0, a + n1, b + n0, b + n1};
    const bool readable =
        gray.Prepare(std::min({c[0].x, c[1].x, c[2].x, c[3].x}), std::min({c[0].y, c[1].y, c[2].y, c[3].y}),
                     std::max({c[0].x, c[1].x, c[2].x, c[3].x}), std::max({c[0].y, c[1].y, c[2].y, c[3].y}));
    if (!readable) {
        st->v.assign((size_t)st->nt * st->ns, std::nanf(""));
        st->allInside = false;
        return;
    }
    st->v.resize((size_t)st->nt * st->ns);
    bool inside = true;
    for (int i = 0; i < st->ns; ++i) {
        const Vec o = sd.mid + st->s(i) * sd.normal;
        float* col = &st->v[(size_t)i * st->nt];
        for (int r = 0; r < st->nt; ++r) {
            const Vec p = o + st->ts[r] * sd.tangent;
            col[r] = gray.At(p.x, p.y);
            inside = inside && !std::isnan(col[r]);
        }
    }
    st->allInside = inside;
}

/* Trimmed mean of rows [r0, r1) for columns [c0, c1]; 0 where fewer than
 * three samples lie in the image. */
std::vector<double> Profile(const Strip& st, int r0, int r1, int c0, int c1)
{
    std::vector<double> out(c1 - c0 + 1, 0.0);
    std::vector<float> tmp(std::max(0, r1 - r0));
    ra::RankSum ranks;
    for (int i = c0; i <= c1; ++i) {
        const float* col = &st.v[(size_t)i * st.nt];
        int c = 0;
        if (st.allInside) {
            std::copy(col + r0, col + r1, tmp.begin());
            c = r1 - r0;
        } else {
            for (int r = r0; r < r1; ++r)
                if (std::isfinite(col[r])) tmp[c++] = col[r];
        }
        if (c < 3) continue;
        const int a = (int)(c * kTrimLo), b = std::max(a + 1, (int)std::ceil(c * kTrimHi));
        out[i - c0] = ranks.Sum(tmp.data(), c, a, b) / (b - a);
    }
    return out;
}

/* Rows of segment j of k (split as evenly as possible, the first ones longer). */
void Segment(int nt, int k, int j, int* r0, int* r1)
{
    const int q = nt / k, rem = nt % k;
    *r0 = j * q + std::min(j, rem);
    *r1 = *r0 + q + (j < rem ? 1 : 0);
}

double MeanT(const Strip& st, int r0, int r1)
{
    double s = 0;
    for (int r = r0; r < r1; ++r) s += st.ts[r];
    return s / (r1 - r0);
}

}  // namespace


BlockSet::BlockSet(const std::vector<RF_RECT>& rects, const std::vector<double>& erode, const ra::GrayImage& gray)
    : erode_(erode), index_({}), width_(gray.width()), height_(gray.height())
{
    std::vector<Box> boxes;
    for (size_t j = 0; j < rects.size(); ++j) {
        quads_.push_back(Eroded(rects[j], erode[j]));
        boxes.push_back(BoxOf(quads_.back()));
    }
    index_ = BoxIndex(boxes);
}

Quad BlockSet::Eroded(const RF_RECT& r, double erode) const
{
    RF_RECT o = r;
    o.w = std::max(1.0, o.w - 2 * erode);
    o.h = std::max(1.0, o.h - 2 * erode);
    return ra::Corners(o);
}

void BlockSet::Update(size_t i, const RF_RECT& r)
{
    quads_[i] = Eroded(r, erode_[i]);
    index_.Update(i, BoxOf(quads_[i]));
}

/* A block entered beyond the reach stops a side where the search ends
 * anyway (see Analyse): leaving it out changes no answer. */
Blocks BlockSet::For(size_t skip, const RF_RECT& r, double reach) const
{
    Blocks b{{}, width_, height_};
    std::vector<size_t> near;
    index_.Near(BoxAround(r, reach), &near);
    for (size_t j : near)
        if (j != skip) b.others.push_back(quads_[j]);
    return b;
}

void SideSearch::Range(const Strip& st, int n, double a, double b, int* lo, int* hi) const
{
    *lo = std::max(0, (int)std::ceil((a - st.s0) / st.step - 1e-9));
    *hi = std::min(n - 1, (int)std::floor((b - st.s0) / st.step + 1e-9));
}

std::shared_ptr<const SideResult> SideSearch::Analyse(const Blocks& blocks, const RF_RECT& rect, int k,
                                                     SideCache* cache) const
{
    auto out = std::make_shared<SideResult>();
    const SideFrame sd = SideOf(rect, k);
    const double L = sd.length;
    double margin = std::max(t_.cornerFrac * L, mm(t_.cornerMm));
    if (L - 2 * margin < mm(5)) margin = 0.3 * L;
    Strip st;
    st.nt = (int)std::min<double>(t_.maxRows, std::max<double>(kMinRows, L - 2 * margin));
    st.ts.resize(st.nt);
    for (int r = 0; r < st.nt; ++r)
        st.ts[r] = st.nt > 1 ? (-L / 2 + margin) + (L - 2 * margin) * r / (st.nt - 1) : 0.0;
    st.step = t_.stepPx;
    st.s0 = -span(std::max(t_.innerMm, t_.glassInMm));
    const double sOut = span(t_.searchMm);
    const int nsAll = (int)std::ceil((sOut + st.step - st.s0) / st.step);

    /* where growth must stop: the first sample past a block, less a margin */
    const double hit = BlockDistance(blocks, sd);
    const int firstOut = (int)std::floor(-st.s0 / st.step) + 1; /* first sample with s > 0 */
    int iBlock = nsAll;
    if (hit < kInf) iBlock = std::min(nsAll, std::max(firstOut, (int)std::ceil((hit - st.s0) / st.step - 1e-9)));
    out->sBlock = iBlock < nsAll ? st.s(iBlock) - t_.blockMarginPx : st.s(nsAll - 1);
    for (const SideCache::Entry& e : cache->entries)
        if (e.k == k && e.theta == rect.theta && e.sBlock == out->sBlock) return e.result;
    /* nothing past a block is read, except the smoothing's reach and a shadow line */
    st.ns = nsAll;
    if (iBlock < nsAll)
        st.ns = std::min(nsAll, (int)std::ceil((out->sBlock + span(0.5) + 12.0 - st.s0) / st.step) + 1);
    SampleStrip(gray_, sd, &st);
    out->s0 = st.s0;
    out->step = st.step;
    out->ns = st.ns;
    Search(st, out.get());
    cache->entries.push_back(SideCache::Entry{k, rect.theta, out->sBlock, out});
    return out;
}

void SideSearch::Search(const Strip& st, SideResult* res) const
{
    SideResult& out = *res;
    const int ns = st.ns;
    const double sOut = span(t_.searchMm);

    out.prof = Profile(st, 0, st.nt, 0, ns - 1);
    out.p1 = Smooth(out.prof, t_.smoothPx / st.step);
    out.p2 = Smooth(out.prof, t_.smooth2Px / st.step);
    out.d1 = Gradient(out.p1, st.step);
    const std::vector<double> d2 = Gradient(out.p2, st.step);
    const std::vector<double>& d1 = out.d1;
    auto a1 = [&](int i) { return std::fabs(d1[i]); };
    auto a2 = [&](int i) { return std::fabs(d2[i]); };
    const double g = t_.guardPx;

    /* the picture edge (content to paper, or print to glass): strongest gradient near the side */
    int jlo, jhi;
    Range(st, ns, -std::min(mm(t_.picInMm), span(t_.innerMm)), std::min(mm(t_.picMm), out.sBlock), &jlo, &jhi);
    /* nor the smoothed drop to nothing where the strip leaves the image, when
     * glass lies before it (a print cut by the image's edge has its edge there) */
    if (!st.allInside) {
        int iOut = 0;
        while (iOut < ns && out.prof[iOut] > 0) ++iOut;
        const int cut = iOut - 1 - (int)std::ceil(3 * t_.smoothPx / st.step);
        const int win = std::max(1, (int)std::ceil(mm(t_.glassWinMm) / st.step));
        if (cut < 0 || (cut - win + 1 >= 0 && Mean(&out.prof[cut - win + 1], win) >= t_.brightMin))
            jhi = std::min(jhi, cut);
    }
    if (jhi - jlo + 1 < 3) {
        out.why = SideReason::no_room;
        return;
    }
    const int iPic = ArgMax(a1, jlo, jhi);
    out.sPic = st.s(iPic);
    PictureEdgePoints(st, &out, jlo, jhi);

    int iLim = (int)std::ceil((std::min(out.sBlock, sOut) - st.s0) / st.step - 1e-9);
    iLim = std::min(std::max(iLim, 0), ns - 1);
    out.iLim = iLim;
    const int rngLo = iPic + (int)(span(1.0) / st.step);
    if (iLim - rngLo < 10) {
        out.why = SideReason::no_room;
        return;
    }
    out.thr1 = std::max(t_.kNoise * RobustSpread(&d1[rngLo], iLim - rngLo), t_.dMin);
    out.thr2 = std::max(t_.kNoise * RobustSpread(&d2[rngLo], iLim - rngLo), t_.d2Min);
    const double thr1 = out.thr1, thr2 = out.thr2;
    /* the flat run starts where the fine gradient has calmed down after the picture edge */
    int i0 = iPic + (int)std::lround(g / st.step);
    while (i0 < iLim && a1(i0) >= thr1) ++i0;
    out.i0 = i0;
    out.sStart = st.s(std::min(i0, ns - 1));
    out.measured = true;

    int ie = -1;
    for (int i = i0 + 1; i < iLim - 1 && ie < 0; ++i)
        if ((a1(i) >= thr1 && a1(i) >= a1(i - 1) && a1(i) >= a1(i + 1)) ||
            (a2(i) >= thr2 && a2(i) >= a2(i - 1) && a2(i) >= a2(i + 1)))
            ie = i;
    int j, sign;
    double runLo;
    if (ie >= 0) {
        /* position: steepest fine gradient near the feature, of the stronger feature's sign */
        sign = a2(ie) / thr2 >= a1(ie) / thr1 ? Sign(d2[ie]) : Sign(d1[ie]);
        const int reach = (int)(3 / st.step);
        j = ArgMax([&](int i) { return sign * d1[i]; }, std::max(i0, ie - reach), std::min(ns - 1, ie + reach));
        runLo = st.s(std::min(i0, ns - 1));
    } else if (out.sPic >= t_.picOutPx) {
        /* the strongest gradient lies outside the side: it may be the print edge itself */
        j = iPic;
        sign = Sign(d1[j]);
        runLo = std::max(st.s(0), out.sPic - mm(1.0));
        out.atPic = true;
    } else {
        out.why = SideReason::no_feature;
        return;
    }
    const double e = st.s0 + st.step * ra::PeakAt([&](int i) { return sign * d1[i]; }, j, ns);
    out.e = e;
    out.d = d1[j];

    int rLo, rHi, wLo, wHi, zLo, zHi;
    Range(st, ns, runLo, e - g, &rLo, &rHi);
    Range(st, ns, e - 1.0, e + mm(0.5) + 3.0, &zLo, &zHi);
    double dipLo = kInf;
    for (int i = zLo; i <= zHi; ++i) dipLo = std::min(dipLo, out.p1[i]);
    const double w0 = e + mm(0.5) + g + 1.0; /* after a possible shadow line */
    if (w0 + mm(t_.winMm) <= out.sBlock) {
        Range(st, ns, w0, w0 + mm(t_.winMm), &wLo, &wHi);
    } else { /* a neighbour is close: the gap between the two is the glass */
        Range(st, ns, e + g, out.sBlock - t_.blockGuardPx, &wLo, &wHi);
        out.tight = true;
    }
    const int nRun = std::max(0, rHi - rLo + 1), nWin = std::max(0, wHi - wLo + 1);
    if (nRun * st.step < std::max(2.0, mm(t_.minRunMm) - 2 * g)) {
        out.why = SideReason::short_run;
        return;
    }
    if (nWin < t_.winMin) {
        out.why = SideReason::no_glass_window;
        return;
    }
    const double pLvl = Mean(&out.prof[rLo], nRun), gLvl = Mean(&out.prof[wLo], nWin);
    const double pSpr = RobustSpread(&out.prof[rLo], nRun), gSpr = RobustSpread(&out.prof[wLo], nWin);
    /* standard error of the two levels (samples are correlated over about a pixel) */
    const double pe = std::max(pSpr, 0.05), ge = std::max(gSpr, 0.05);
    const double se = std::sqrt(pe * pe / std::max(1.0, nRun * st.step) + ge * ge / std::max(1.0, nWin * st.step));
    const double stepLvl = gLvl - pLvl, dip = dipLo - std::min(pLvl, gLvl);
    out.havePaper = true;
    out.paper = pLvl;
    out.pSpr = pSpr;
    if (pLvl < t_.brightMin || gLvl < t_.brightMin) {
        out.why = SideReason::dark;
        return;
    }
    if (pSpr > t_.flatMax || gSpr > t_.flatMax) {
        out.why = SideReason::not_flat;
        return;
    }
    if (!((std::fabs(stepLvl) >= t_.stepMin && std::fabs(stepLvl) / se >= t_.stepSnr) || dip <= -t_.dipMin)) {
        out.why = SideReason::weak;
        return;
    }
    out.ok = true;
    out.move = std::max(0.0, e);
    BorderEdgePoints(st, &out, sign, std::fabs(d1[j]));
}

/* Per segment of the side, the picture edge's position (for the angle of a
 * print whose border is not seen); the majority sign only. */
void SideSearch::PictureEdgePoints(const Strip& st, SideResult* out, int jlo, int jhi) const
{
    const int c1 = std::min(st.ns - 1, jhi + 10);
    struct Cand {
        double t, s;
        int sign;
    };
    std::vector<Cand> cand;
    int signSum = 0;
    for (int q = 0; q < t_.nSegPic; ++q) {
        int r0, r1;
        Segment(st.nt, t_.nSegPic, q, &r0, &r1);
        if (r1 - r0 < 5) continue;
        const std::vector<double> dg = Gradient(Smooth(Profile(st, r0, r1, 0, c1), t_.smoothPx / st.step), st.step);
        const int jz = ArgMax([&](int i) { return std::fabs(dg[i]); }, jlo, jhi);
        if (std::fabs(dg[jz]) < t_.picDMin) continue;
        const double pos = ra::PeakAt([&](int i) { return std::fabs(dg[i]); }, jz, (int)dg.size());
        cand.push_back(Cand{MeanT(st, r0, r1), st.s0 + st.step * pos, Sign(dg[jz])});
        signSum += Sign(dg[jz]);
    }
    const int sg = signSum >= 0 ? 1 : -1;
    for (const Cand& c : cand)
        if (c.sign == sg) out->picPts.push_back(EdgePoint{c.t, c.s});
}

/* Per segment of the side, the found border edge's position (for the angle). */
void SideSearch::BorderEdgePoints(const Strip& st, SideResult* out, int sign, double dref) const
{
    int zlo, zhi;
    Range(st, st.ns, out->e - 3.0, out->e + 3.0, &zlo, &zhi);
    if (zhi - zlo + 1 < 3) return;
    const int c0 = std::max(0, zlo - 10), c1 = std::min(st.ns - 1, zhi + 10);
    for (int q = 0; q < t_.nSeg; ++q) {
        int r0, r1;
        Segment(st.nt, t_.nSeg, q, &r0, &r1);
        if (r1 - r0 < 5) continue;
        const std::vector<double> dg = Gradient(Smooth(Profile(st, r0, r1, c0, c1), t_.smoothPx / st.step), st.step);
        auto f = [&](int i) { return sign * dg[i - c0]; };
        const int jz = ArgMax(f, zlo, zhi);
        if (f(jz) < 0.5 * dref) continue;
        const double pos = c0 + ra::PeakAt([&](int i) { return sign * dg[i]; }, jz - c0, (int)dg.size());
        out->pts.push_back(EdgePoint{MeanT(st, r0, r1), st.s0 + st.step * pos});
    }
}

double SideSearch::SecondLook(const SideResult& side, double paper, int pol, double dmag) const
{
    if (!side.measured) return -1;
    Strip st; /* the side's sample positions only */
    st.s0 = side.s0;
    st.step = side.step;
    st.ns = side.ns;
    const std::vector<double>& d1 = side.d1;
    const int iLim = side.iLim;
    const double thr = std::max(side.thr1, 0.3 * dmag);
    auto near = [&](int i) { return std::fabs(side.p2[i] - paper) <= t_.paperAgree; };
    const int nrun = (int)(span(t_.minRunMm) / st.step);
    /* skip what comes before a run of this print's paper (light picture content) */
    int i = side.i0;
    auto runHere = [&](int a) {
        for (int b = a; b < a + nrun; ++b)
            if (!near(b)) return false;
        return true;
    };
    while (i < iLim - nrun && !runHere(i)) ++i;
    if (i >= iLim - nrun) return -1;
    const int ir = i;
    for (i = ir + nrun / 2; i < iLim - 1; ++i)
        if (std::fabs(d1[i]) >= thr && std::fabs(d1[i]) >= std::fabs(d1[i - 1]) &&
            std::fabs(d1[i]) >= std::fabs(d1[i + 1]) && Sign(d1[i]) == pol)
            break;
    if (i >= iLim - 1) return -1;
    const double e = st.s0 + st.step * ra::PeakAt([&](int q) { return pol * d1[q]; }, i, st.ns);
    int rLo, rHi;
    Range(st, st.ns, st.s(ir), e - t_.guardPx, &rLo, &rHi);
    const int nRun = std::max(0, rHi - rLo + 1);
    if (nRun * st.step < 2.0) return -1;
    if (std::fabs(Mean(&side.prof[rLo], nRun) - paper) > t_.paperAgree ||
        RobustSpread(&side.prof[rLo], nRun) > t_.flatMax)
        return -1;
    const double w0 = e + mm(0.5) + t_.guardPx + 1.0;
    int wLo, wHi;
    Range(st, st.ns, w0, std::min(w0 + mm(t_.winMm), side.sBlock - t_.blockGuardPx), &wLo, &wHi);
    const int nWin = std::max(0, wHi - wLo + 1);
    if (nWin >= t_.winMin) {
        if (Mean(&side.prof[wLo], nWin) < t_.brightMin || RobustSpread(&side.prof[wLo], nWin) > t_.flatMax)
            return -1;
    } else if (side.sBlock - e > mm(2.0)) {
        return -1;
    }
    return std::max(0.0, e);
}

/* The analysis's rectangle of a borderless print holds a halo of glass (4
 * to 7 px a side on the tuning corpora, more at 300 dpi and in JPEG
 * copies): from the glass outside the side inward, the first departure
 * from the glass level is the print's edge, taken where the step is
 * steepest, when the picture just inside is clearly off the glass. */
double SideSearch::GlassStep(const SideResult& side) const
{
    if (side.prof.empty()) return 1;
    Strip st; /* the side's sample positions only */
    st.s0 = side.s0;
    st.step = side.step;
    st.ns = side.ns;
    const double g = t_.guardPx;
    int wLo = 0, wHi = -1;
    double G = 0, gSpr = kInf;
    auto glassIn = [&](double a, double b) {
        Range(st, st.ns, a, b, &wLo, &wHi);
        if (wHi - wLo + 1 < t_.winMin) return false;
        G = Mean(&side.prof[wLo], wHi - wLo + 1);
        gSpr = RobustSpread(&side.prof[wLo], wHi - wLo + 1);
        return G >= t_.brightMin && gSpr <= t_.flatMax;
    };
    /* a neighbour or the image's edge close by (a neighbour's rectangle may
     * reach into this one's halo): the glass just past the picture's edge */
    const double after = side.sPic + g + 0.5;
    int iEnd = std::max(0, (int)std::ceil((after - st.s0) / st.step));
    while (iEnd < st.ns && side.prof[iEnd] > 0) ++iEnd; /* 0: outside the image */
    const double end = std::min({after + mm(t_.winMm), st.s(iEnd - 1), side.sBlock - t_.blockMarginPx});
    if (!glassIn(g, std::min(g + mm(t_.winMm), side.sBlock - t_.blockGuardPx)) &&
        !(side.sPic < 0 && glassIn(after, end)))
        return 1;
    const double dev = std::max(t_.glassDev, 4 * gSpr), win = mm(t_.glassWinMm);
    /* the innermost edge that leaves room for the picture window inside it */
    const int iIn = (int)std::ceil((g + win + 3.0) / st.step);
    int i = wLo;
    while (i > iIn && std::fabs(side.p1[i] - G) <= dev) --i;
    if (i <= iIn) return 1;
    const int sign = Sign(G - side.p1[i]), reach = (int)std::lround(3.0 / st.step);
    const int j = ArgMax([&](int q) { return sign * side.d1[q]; }, std::max(0, i - reach), std::min(wLo, i + reach));
    if (sign * side.d1[j] <= 0) return 1;
    const double e = st.s0 + st.step * ra::PeakAt([&](int q) { return sign * side.d1[q]; }, j, st.ns);
    int pLo, pHi;
    Range(st, st.ns, e - g - win, e - g, &pLo, &pHi);
    const int nPic = pHi - pLo + 1;
    if (nPic < t_.winMin || sign * (G - Mean(&side.prof[pLo], nPic)) < t_.glassStepMin) return 1;
    return std::min(0.0, e);
}

bool SideSearch::Infer(const SideResult& side, double m, double paper) const
{
    if (!side.measured || side.sBlock < m) return false;
    Strip st; /* the side's sample positions only */
    st.s0 = side.s0;
    st.step = side.step;
    st.ns = side.ns;
    int rLo, rHi;
    Range(st, st.ns, st.s(std::min(side.i0, st.ns - 1)), m - t_.guardPx, &rLo, &rHi);
    const int nRun = std::max(0, rHi - rLo + 1);
    if (nRun * st.step < 2.0) return false;
    return std::fabs(Mean(&side.prof[rLo], nRun) - paper) <= t_.paperAgree &&
           RobustSpread(&side.prof[rLo], nRun) <= t_.flatMax;
}

}  // namespace print
}  // namespace refine
