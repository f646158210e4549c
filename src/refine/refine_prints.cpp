/*
 * refine_prints.cpp
 *
 * RefinePrints: every photo of a photo document out to the print's
 * physical edge.
 *
 * The analysis locates a white-bordered print by its picture, since the
 * border is as light as the glass, and its angle comes from the picture's
 * pixel outline.  A print's paper is flat and bright, and it ends in a
 * faint step or a shadow line against the glass.  So, per side of each
 * photo rectangle:
 *
 *  - a strip is sampled along the outward normal from just inside the side
 *    to 22 mm out, over the side less its ends (rounded corners,
 *    neighbours at the corners); the trimmed mean across the side gives a
 *    profile, which is smoothed twice (fine: edge positions and shadow
 *    lines; coarse: faint steps);
 *  - the picture edge is the strongest gradient near the side; after it
 *    the gradient calms down (the paper), and the first gradient feature
 *    above six times the profile's own noise is the candidate print edge;
 *  - it is accepted when the paper before it and the glass after it are
 *    both bright and flat and differ by a real step, or a shadow dip lies
 *    at the edge.
 *
 * A print moves only when two sides agree on the paper level; one side may
 * be wide (an instant-film bottom), two wide ones are a page's margins;
 * paper that runs on into dark content marks a picture printed on a page.
 * Sides not seen at first are searched again past a run of this print's
 * paper, or get the smallest border of the others.  Sides move outward
 * only, stop before other photos and the image border, and the angle is
 * re-fitted from line fits of the found edges, the search repeated with the
 * turned rectangle.  Two detections that are the halves of one print are
 * joined first; rectangles that would overlap are put back at the end.
 * Areas of other types that are whole pictures become prints of their own,
 * and one that continues a located photo is joined to it.
 *
 * Only the caller's image and the analyzer's public getters are read.
 */
#include "region_refine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "refine_internal.h"

namespace {

using refine::Degrees;
using refine::PrintTunables;
using refine::Quad;
using refine::Vec;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMadToSigma = 1.4826;
constexpr double kTrimLo = 0.25, kTrimHi = 0.75;  /* trimmed mean: the middle half */
constexpr int kMinRows = 20;

/* ---------------------------------------------------------- rectangles */

struct SideFrame {
    Vec mid, normal, tangent;
    double length;
};

/* Side k (0 left, 1 top, 2 right, 3 bottom) of r in its own frame. */
SideFrame SideOf(const RF_RECT& r, int k)
{
    const Vec u = refine::AxisU(r), v = refine::AxisV(r), c{r.cx, r.cy};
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
    const Vec u = refine::AxisU(r), v = refine::AxisV(r);
    const Vec c = Vec{r.cx, r.cy} + ((e[2] - e[0]) / 2) * u + ((e[3] - e[1]) / 2) * v;
    return RF_RECT{c.x, c.y, r.w + e[0] + e[2], r.h + e[1] + e[3], r.theta + dang};
}

RF_RECT TurnedTo(const RF_RECT& r, double theta) { return RF_RECT{r.cx, r.cy, r.w, r.h, theta}; }

/* Positive remainder, as Python's %. */
double PosMod(double a, double m)
{
    double x = std::fmod(a, m);
    return x < 0 ? x + m : x;
}

/* ---------------------------------------------------------- 1-D helpers */

double Median(std::vector<double> v)
{
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    const size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + h, v.end());
    const double hi = v[h];
    if (v.size() % 2) return hi;
    return (*std::max_element(v.begin(), v.begin() + h) + hi) / 2;
}

/* 1.4826 x median absolute deviation of the finite values; infinite for
 * fewer than three. */
double RobustSpread(const double* x, int n)
{
    std::vector<double> v;
    v.reserve(n > 0 ? (size_t)n : 0);
    for (int i = 0; i < n; ++i)
        if (std::isfinite(x[i])) v.push_back(x[i]);
    if (v.size() < 3) return kInf;
    const double m = Median(v);
    for (double& a : v) a = std::fabs(a - m);
    return kMadToSigma * Median(v);
}

double Mean(const double* x, int n)
{
    double s = 0;
    for (int i = 0; i < n; ++i) s += x[i];
    return s / n;
}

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

int Sign(double x) { return (x > 0) - (x < 0); }

/* ---------------------------------------------------------- blocks */

/* What a side may not grow into: the other photos and the image border. */
struct Blocks {
    std::vector<Quad> others;
    double width, height;
};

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
            if (refine::RayInQuad(o, sd.normal, q, &en, &ex) && ex > 0) hit = std::min(hit, std::max(en, 0.0));
        }
    }
    return hit;
}

Blocks BlocksFor(const std::vector<RF_RECT>& rects, size_t skip, const std::vector<double>& erode,
                 const refine::GrayImage& gray)
{
    Blocks b{{}, (double)gray.width(), (double)gray.height()};
    for (size_t j = 0; j < rects.size(); ++j) {
        if (j == skip) continue;
        RF_RECT o = rects[j];
        o.w = std::max(1.0, o.w - 2 * erode[j]);
        o.h = std::max(1.0, o.h - 2 * erode[j]);
        b.others.push_back(refine::Corners(o));
    }
    return b;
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

void SampleStrip(refine::GrayImage& gray, const SideFrame& sd, Strip* st)
{
    const Vec a = sd.mid + st->ts.front() * sd.tangent, b = sd.mid + st->ts.back() * sd.tangent;
    const Vec n0 = st->s(0) * sd.normal, n1 = st->s(st->ns - 1) * sd.normal;
    const Vec c[4] = {a + n0, a + n1, b + n0, b + n1};
    gray.Prepare(std::min({c[0].x, c[1].x, c[2].x, c[3].x}), std::min({c[0].y, c[1].y, c[2].y, c[3].y}),
                 std::max({c[0].x, c[1].x, c[2].x, c[3].x}), std::max({c[0].y, c[1].y, c[2].y, c[3].y}));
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
    refine::RankSum ranks;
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

/* ---------------------------------------------------------- one side */

struct EdgePoint {
    double t, s;
};

struct SideResult {
    bool ok = false;
    const char* why = "";
    double move = 0;
    double sBlock = 0;
    double sPic = 0;
    bool atPic = false;
    bool measured = false; /* got as far as noise thresholds and the flat run */
    int i0 = 0, iLim = 0;
    double thr1 = 0, thr2 = 0, sStart = 0;
    double e = 0, d = 0;
    bool havePaper = false, tight = false;
    double paper = 0, pSpr = kInf;
    double s0 = 0, step = 0; /* sample positions s0 + step i, as the strip's */
    int ns = 0;
    std::vector<double> prof, p1, p2, d1;
    std::vector<EdgePoint> pts, picPts;
};

/* Earlier side searches of one print: a later pass repeats the searches of
 * the first wherever its neighbours left the same room. */
struct SideCache {
    struct Entry {
        int k;
        double theta, sBlock;
        std::shared_ptr<const SideResult> result;
    };
    std::vector<Entry> entries;
};

class SideSearch {
public:
    SideSearch(refine::GrayImage& gray, int32_t dpi, const PrintTunables& t) : gray_(gray), dpi_(dpi), t_(t) {}

    double mm(double v) const { return refine::MmToPx(v, dpi_); }

    /* Searches outward from side k of rect for the print's physical edge.
     * A search with the same rectangle and the same room to grow, met
     * before, is taken from cache. */
    std::shared_ptr<const SideResult> Analyse(const Blocks& blocks, const RF_RECT& rect, int k,
                                              SideCache* cache) const;
    /* A side not found, searched again with the print's paper level and
     * the polarity of its edges; the outward move, or a negative value. */
    double SecondLook(const SideResult& side, double paper, int pol, double dmag) const;
    /* Whether a side not seen may take the move m of the others. */
    bool Infer(const SideResult& side, double m, double paper) const;

private:
    /* Index range [lo, hi] of samples with a <= s <= b within n samples. */
    void Range(const Strip& st, int n, double a, double b, int* lo, int* hi) const
    {
        *lo = std::max(0, (int)std::ceil((a - st.s0) / st.step - 1e-9));
        *hi = std::min(n - 1, (int)std::floor((b - st.s0) / st.step + 1e-9));
    }
    /* The edge search proper on a sampled strip: picture edge, noise
     * thresholds, first feature after the flat run, levels on both sides. */
    void Search(const Strip& st, SideResult* out) const;
    void PictureEdgePoints(const Strip& st, SideResult* out, int jlo, int jhi) const;
    void BorderEdgePoints(const Strip& st, SideResult* out, int sign, double dref) const;

    refine::GrayImage& gray_;
    int32_t dpi_;
    const PrintTunables& t_;
};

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
    st.s0 = -mm(t_.innerMm);
    const double sOut = mm(t_.searchMm);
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
        st.ns = std::min(nsAll, (int)std::ceil((out->sBlock + mm(0.5) + 12.0 - st.s0) / st.step) + 1);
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
    const double sOut = mm(t_.searchMm);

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
    Range(st, ns, -mm(t_.picInMm), std::min(mm(t_.picMm), out.sBlock), &jlo, &jhi);
    if (jhi - jlo + 1 < 3) {
        out.why = "no room";
        return;
    }
    const int iPic = ArgMax(a1, jlo, jhi);
    out.sPic = st.s(iPic);
    PictureEdgePoints(st, &out, jlo, jhi);

    int iLim = (int)std::ceil((std::min(out.sBlock, sOut) - st.s0) / st.step - 1e-9);
    iLim = std::min(std::max(iLim, 0), ns - 1);
    out.iLim = iLim;
    const int rngLo = iPic + (int)(mm(1.0) / st.step);
    if (iLim - rngLo < 10) {
        out.why = "no room";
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
        out.why = "no feature";
        return;
    }
    const double e = st.s0 + st.step * refine::PeakAt([&](int i) { return sign * d1[i]; }, j, ns);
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
        out.why = "short run";
        return;
    }
    if (nWin < t_.winMin) {
        out.why = "no glass window";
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
        out.why = "dark";
        return;
    }
    if (pSpr > t_.flatMax || gSpr > t_.flatMax) {
        out.why = "not flat";
        return;
    }
    if (!((std::fabs(stepLvl) >= t_.stepMin && std::fabs(stepLvl) / se >= t_.stepSnr) || dip <= -t_.dipMin)) {
        out.why = "weak";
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
        const double pos = refine::PeakAt([&](int i) { return std::fabs(dg[i]); }, jz, (int)dg.size());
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
        const double pos = c0 + refine::PeakAt([&](int i) { return sign * dg[i]; }, jz - c0, (int)dg.size());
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
    const int nrun = (int)(mm(t_.minRunMm) / st.step);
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
    const double e = st.s0 + st.step * refine::PeakAt([&](int q) { return pol * d1[q]; }, i, st.ns);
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

/* ---------------------------------------------------------- angle */

struct LineFit {
    double a, b;
    int used;
};

/* Robust least squares offset(t) = a + b t: points beyond 2.5 robust
 * deviations are dropped, up to three times. */
bool FitLine(const std::vector<EdgePoint>& p, LineFit* fit)
{
    const size_t n = p.size();
    if (n < 4) return false;
    std::vector<char> keep(n, 1), nk(n);
    double a = 0, b = 0;
    for (int it = 0; it < 3; ++it) {
        double st = 0, ss = 0, m = 0;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) st += p[i].t, ss += p[i].s, m += 1;
        st /= m;
        ss /= m;
        double sxy = 0, sxx = 0;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) sxy += (p[i].t - st) * (p[i].s - ss), sxx += (p[i].t - st) * (p[i].t - st);
        b = sxx > 0 ? sxy / sxx : 0.0;
        a = ss - b * st;
        std::vector<double> rk;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) rk.push_back(std::fabs(p[i].s - (a + b * p[i].t)));
        const double sd = std::max(0.5, kMadToSigma * Median(rk));
        int nkCount = 0;
        bool same = true;
        for (size_t i = 0; i < n; ++i) {
            nk[i] = std::fabs(p[i].s - (a + b * p[i].t)) <= 2.5 * sd;
            nkCount += nk[i];
            same = same && nk[i] == keep[i];
        }
        if (nkCount < 4 || same) break;
        keep = nk;
    }
    int used = 0;
    for (char k : keep) used += k;
    *fit = LineFit{a, b, used};
    return true;
}

/* Length-weighted mean turn of the sides' fitted edge lines, radians. */
double AngleFrom(const std::vector<EdgePoint>* pts, const bool* use, const RF_RECT& base)
{
    /* an offset growing along the tangent turns the side: the sign per side */
    static const double kSideSign[4] = {1.0, -1.0, -1.0, 1.0};
    double num = 0, den = 0;
    for (int k = 0; k < 4; ++k) {
        LineFit f;
        if (!use[k] || !FitLine(pts[k], &f)) continue;
        const double L = SideOf(base, k).length;
        const double wgt = f.used * L * L;
        num += wgt * kSideSign[k] * std::atan(f.b);
        den += wgt;
    }
    return den > 0 ? num / den : 0.0;
}

/* ---------------------------------------------------------- one print */

struct OneResult {
    RF_RECT rect;
    bool found = false;     /* sides were found: the rectangle blocks as refined */
    bool bordered = false;
    double e[4] = {0, 0, 0, 0};
    RF_RECT picture;
};

OneResult RefineOne(const SideSearch& ss, const Blocks& blocks, const RF_RECT& r, const PrintTunables& t,
                    bool secondLook, bool infer, SideCache* cache)
{
    const double done = Degrees(t.angleDoneDeg), maxTurn = Degrees(t.maxDAngDeg);
    double turned = 0;
    RF_RECT base = r;
    OneResult res;
    for (int it = 0; it < t.angleIter; ++it) {
        const bool last = it == t.angleIter - 1;
        std::shared_ptr<const SideResult> found[4];
        for (int k = 0; k < 4; ++k) found[k] = ss.Analyse(blocks, base, k, cache);
        const SideResult* sides[4] = {found[0].get(), found[1].get(), found[2].get(), found[3].get()};
        bool ok[4];
        std::vector<double> papers;
        for (int k = 0; k < 4; ++k)
            if ((ok[k] = sides[k]->ok)) papers.push_back(sides[k]->paper);
        const double med = Median(papers);
        int nOk = 0;
        for (int k = 0; k < 4; ++k) nOk += ok[k] = ok[k] && std::fabs(sides[k]->paper - med) <= t.paperAgree;
        if (nOk >= t.minSides) {
            /* a print has at most one wide (instant-film) border; more are a page's margins */
            int wide = 0;
            for (int k = 0; k < 4; ++k) wide += ok[k] && sides[k]->move > ss.mm(t.thickMm);
            if (wide > 1)
                for (int k = 0; k < 4; ++k)
                    if (ok[k] && sides[k]->move > ss.mm(t.thickMm)) ok[k] = false, --nOk;
            /* the same paper running on into dark content: a picture printed on a page */
            for (int k = 0; k < 4; ++k) {
                const SideResult& s = *sides[k];
                if (!ok[k] && std::strcmp(s.why, "dark") == 0 && s.pSpr <= t.flatMax && !s.tight &&
                    std::fabs(s.paper - med) <= t.paperAgree && s.e - s.sStart >= ss.mm(t.pageRunMm)) {
                    std::fill(ok, ok + 4, false);
                    nOk = 0;
                    break;
                }
            }
        }
        if (nOk < t.minSides) {
            /* no border seen: the sides stay, the angle may follow the picture edges */
            std::vector<EdgePoint> pic[4];
            const bool all[4] = {true, true, true, true};
            for (int k = 0; k < 4; ++k) pic[k] = sides[k]->picPts;
            double dang = AngleFrom(pic, all, base);
            if (std::fabs(turned + dang) > maxTurn) dang = 0;
            if (std::fabs(dang) < done || last) {
                res.rect = TurnedTo(r, r.theta + turned + dang);
                res.picture = res.rect;
                return res;
            }
            turned += dang;
            base = TurnedTo(r, r.theta + turned);
            continue;
        }
        double e[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k)
            if (ok[k]) e[k] = sides[k]->move;
        bool seen[4] = {ok[0], ok[1], ok[2], ok[3]};
        if (secondLook) {
            int signSum = 0;
            std::vector<double> mags;
            for (int k = 0; k < 4; ++k)
                if (ok[k]) signSum += Sign(sides[k]->d), mags.push_back(std::fabs(sides[k]->d));
            const int pol = signSum != 0 ? Sign(signSum) : 1;
            const double dmag = Median(mags);
            for (int k = 0; k < 4; ++k) {
                if (seen[k]) continue;
                const double m2 = ss.SecondLook(*sides[k], med, pol, dmag);
                if (m2 >= 0) e[k] = m2, seen[k] = true, ++nOk;
            }
        }
        if (infer && nOk >= t.inferMinSides) {
            double m = kInf;
            for (int k = 0; k < 4; ++k)
                if (seen[k]) m = std::min(m, e[k]);
            for (int k = 0; k < 4; ++k)
                if (!seen[k] && ss.Infer(*sides[k], m, med)) e[k] = m;
        }
        std::vector<EdgePoint> pts[4];
        for (int k = 0; k < 4; ++k) pts[k] = sides[k]->pts;
        double dang = AngleFrom(pts, seen, base);
        if (std::fabs(turned + dang) > maxTurn) dang = 0;
        if (std::fabs(dang) < done || last) {
            res.found = true;
            std::copy(e, e + 4, res.e);
            res.rect = Moved(base, e, dang);
            /* the picture: at the picture edge where a border was seen, else the print's side */
            double pic[4];
            for (int k = 0; k < 4; ++k) {
                const bool border = ok[k] && !sides[k]->atPic;
                pic[k] = border ? std::min(sides[k]->sPic, e[k]) : e[k];
                res.bordered = res.bordered || border;
            }
            res.picture = Moved(base, pic, dang);
            return res;
        }
        turned += dang;
        base = TurnedTo(r, r.theta + turned);
    }
    res.rect = r; /* not reached: the last search always returns */
    res.picture = r;
    return res;
}

/* ---------------------------------------------------------- split prints */

/* q's centre, size and turn in r's own frame (w and h swapped when q is
 * turned by about a quarter). */
struct InFrame {
    double du, dv, qw, qh, da;
};

InFrame InFrameOf(const RF_RECT& r, const RF_RECT& q)
{
    const Vec d{q.cx - r.cx, q.cy - r.cy};
    const double diff = q.theta - r.theta;
    const double da = PosMod(diff + refine::kPi / 4, refine::kPi / 2) - refine::kPi / 4;
    const bool swap = std::fabs(PosMod(diff + refine::kPi / 2, refine::kPi) - refine::kPi / 2) > refine::kPi / 4;
    return InFrame{Dot(d, refine::AxisU(r)), Dot(d, refine::AxisV(r)), swap ? q.h : q.w, swap ? q.w : q.h, da};
}

/* Whether level matches the glass beyond both ends of a seam line through
 * o along tan (length L): a light band inside one picture (2 of the splits
 * left on the tuning corpora, 20 levels from the glass) is no glass gap,
 * however flat.  True when no glass can be read there. */
bool LikeGlassBeyond(refine::GrayImage& gray, Vec o, Vec tan, double L, int32_t dpi, double level,
                     const PrintTunables& t)
{
    const double a = L / 2 + refine::MmToPx(1.5, dpi), b = L / 2 + refine::MmToPx(4.0, dpi);
    const Vec p0 = o - b * tan, p1 = o + b * tan;
    gray.Prepare(std::min(p0.x, p1.x) - 1, std::min(p0.y, p1.y) - 1, std::max(p0.x, p1.x) + 1, std::max(p0.y, p1.y) + 1);
    std::vector<double> v;
    for (double s = a; s <= b; s += 0.5)
        for (const double sg : {-1.0, 1.0}) {
            const Vec p = o + (sg * s) * tan;
            const double g = gray.At(p.x, p.y);
            if (std::isfinite(g)) v.push_back(g);
        }
    return v.empty() || std::fabs(Median(v) - level) <= t.seamGlassDiff;
}

/* Is there a straight flat bright line (a glass gap) between r and q,
 * parallel to their facing sides? */
bool SeamIsGlass(refine::GrayImage& gray, const RF_RECT& r, const RF_RECT& q, int axis, int32_t dpi,
                 const PrintTunables& t)
{
    const Vec u = refine::AxisU(r), v = refine::AxisV(r), c{r.cx, r.cy};
    const InFrame f = InFrameOf(r, q);
    double lo, hi, L;
    Vec n, tan, c0;
    if (axis == 0) {
        lo = f.du > 0 ? r.w / 2 : f.du + f.qw / 2;
        hi = f.du > 0 ? f.du - f.qw / 2 : -r.w / 2;
        n = u, tan = v, L = std::min(r.h, f.qh);
        c0 = c + ((lo + hi) / 2) * u + (f.dv / 2) * v;
    } else {
        lo = f.dv > 0 ? r.h / 2 : f.dv + f.qh / 2;
        hi = f.dv > 0 ? f.dv - f.qh / 2 : -r.h / 2;
        n = v, tan = u, L = std::min(r.w, f.qw);
        c0 = c + ((lo + hi) / 2) * v + (f.du / 2) * u;
    }
    const double half = std::fabs(hi - lo) / 2 + refine::MmToPx(1.5, dpi);
    const int nt = std::max(kMinRows, (int)(0.9 * L));
    const double step = 0.5;
    const int ns = (int)std::ceil((2 * half + step) / step);
    std::vector<double> img((size_t)nt * ns);
    {
        const Vec a = c0 - (0.45 * L) * tan - half * n, b = c0 + (0.45 * L) * tan + (half + step) * n;
        const Vec a2 = c0 - (0.45 * L) * tan + (half + step) * n, b2 = c0 + (0.45 * L) * tan - half * n;
        gray.Prepare(std::min({a.x, b.x, a2.x, b2.x}), std::min({a.y, b.y, a2.y, b2.y}),
                     std::max({a.x, b.x, a2.x, b2.x}), std::max({a.y, b.y, a2.y, b2.y}));
    }
    for (int i = 0; i < nt; ++i) {
        const double ti = nt > 1 ? -0.45 * L + 0.9 * L * i / (nt - 1) : 0.0;
        for (int j = 0; j < ns; ++j) {
            const Vec p = c0 + ti * tan + (-half + step * j) * n;
            img[(size_t)i * ns + j] = gray.At(p.x, p.y);
        }
    }
    /* Gaussian blur, sigma 1 sample, 9 taps, mirrored ends */
    const int rad = 4;
    double k[2 * rad + 1], ksum = 0;
    for (int i = -rad; i <= rad; ++i) ksum += k[i + rad] = std::exp(-0.5 * i * i);
    for (double& a : k) a /= ksum;
    auto mirror = [](int i, int len) {
        if (len == 1) return 0;
        while (i < 0 || i >= len) i = i < 0 ? -i : 2 * (len - 1) - i;
        return i;
    };
    std::vector<double> tmp(img.size());
    for (int i = 0; i < nt; ++i)
        for (int j = 0; j < ns; ++j) {
            double acc = 0;
            for (int d = -rad; d <= rad; ++d) acc += k[d + rad] * img[(size_t)i * ns + mirror(j + d, ns)];
            tmp[(size_t)i * ns + j] = acc;
        }
    std::vector<double> col(nt);
    for (int j = 0; j < ns; ++j) {
        for (int i = 0; i < nt; ++i) {
            double acc = 0;
            for (int d = -rad; d <= rad; ++d) acc += k[d + rad] * tmp[(size_t)mirror(i + d, nt) * ns + j];
            col[i] = acc;
        }
        std::vector<double> fin;
        for (double x : col)
            if (std::isfinite(x)) fin.push_back(x);
        if (fin.empty()) continue;
        if (RobustSpread(col.data(), nt) <= t.seamFlat && Median(fin) >= t.brightMin &&
            LikeGlassBeyond(gray, c0 + (-half + step * j) * n, tan, L, dpi, Median(fin), t))
            return true;
    }
    return false;
}

/* A detection lying for the most part inside another (a piece of a print
 * the analysis found on its own, the middle between two joined parts) is
 * part of that print: it joins its group and gives no print of its own.
 * Prints on a glass do not lie on top of each other. */
void AbsorbInside(double share, std::vector<RF_RECT>* rects, std::vector<std::vector<int>>* groups)
{
    for (size_t j = 0; j < rects->size();) {
        const Quad qj = refine::Corners((*rects)[j]);
        const double area = (*rects)[j].w * (*rects)[j].h;
        size_t host = rects->size();
        for (size_t i = 0; i < rects->size() && host == rects->size(); ++i)
            if (i != j && (*rects)[i].w * (*rects)[i].h > area &&
                refine::OverlapArea(refine::Corners((*rects)[i]), qj) >= share * area)
                host = i;
        if (host == rects->size()) {
            ++j;
            continue;
        }
        (*groups)[host].insert((*groups)[host].end(), (*groups)[j].begin(), (*groups)[j].end());
        rects->erase(rects->begin() + (long)j);
        groups->erase(groups->begin() + (long)j);
    }
}

/* Group entry of an area that is part of a print (see RecoverAreas): it
 * joins a located photo or is dropped. */
constexpr int kPartEntry = -2;

bool PartOnly(const std::vector<int>& g)
{
    return std::all_of(g.begin(), g.end(), [](int e) { return e == kPartEntry; });
}

/* Joins detections that are the two parts of one print: the same angle,
 * the same width, touching or overlapping along one axis, no glass gap
 * between them.  groups[i] lists the location entries (0-based) in rects[i]. */
void JoinSplits(refine::GrayImage& gray, int32_t dpi, const PrintTunables& t, std::vector<RF_RECT>* rects,
                std::vector<std::vector<int>>* groups)
{
    const double tol = refine::MmToPx(t.mergeAlignMm, dpi), maxGap = refine::MmToPx(t.mergeGapMm, dpi);
    const double seamCheck = -refine::MmToPx(1.0, dpi);
    bool merged = true;
    while (merged) {
        merged = false;
        for (size_t i = 0; i < rects->size() && !merged; ++i)
            for (size_t j = i + 1; j < rects->size() && !merged; ++j) {
                if (PartOnly((*groups)[i]) && PartOnly((*groups)[j])) continue;
                const RF_RECT r = (*rects)[i], q = (*rects)[j];
                const InFrame f = InFrameOf(r, q);
                if (std::fabs(f.da) > Degrees(t.mergeDAngDeg)) continue;
                for (int axis = 0; axis < 2; ++axis) {
                    const double gap = axis == 0 ? std::fabs(f.du) - (r.w + f.qw) / 2 : std::fabs(f.dv) - (r.h + f.qh) / 2;
                    const bool aligned = axis == 0 ? std::fabs(f.dv) <= tol && std::fabs(r.h - f.qh) <= tol
                                                   : std::fabs(f.du) <= tol && std::fabs(r.w - f.qw) <= tol;
                    if (!aligned || gap > maxGap) continue;
                    /* an area typed otherwise next to a photo is no print of its own: a light
                     * band of the picture between the two does not part them */
                    const bool part = PartOnly((*groups)[i]) || PartOnly((*groups)[j]);
                    if (!part && gap > seamCheck && SeamIsGlass(gray, r, q, axis, dpi, t)) continue;
                    /* the union in r's frame, the angle weighted by area */
                    const double a = std::min(-r.w / 2, f.du - f.qw / 2), b = std::max(r.w / 2, f.du + f.qw / 2);
                    const double c = std::min(-r.h / 2, f.dv - f.qh / 2), d = std::max(r.h / 2, f.dv + f.qh / 2);
                    const Vec cen = Vec{r.cx, r.cy} + ((a + b) / 2) * refine::AxisU(r) + ((c + d) / 2) * refine::AxisV(r);
                    const double wa = r.w * r.h, wb = f.qw * f.qh;
                    (*rects)[i] = RF_RECT{cen.x, cen.y, b - a, d - c, r.theta + f.da * wb / (wa + wb)};
                    rects->erase(rects->begin() + (long)j);
                    (*groups)[i].insert((*groups)[i].end(), (*groups)[j].begin(), (*groups)[j].end());
                    groups->erase(groups->begin() + (long)j);
                    merged = true;
                    break;
                }
            }
    }
    if (t.absorbInside > 0) AbsorbInside(t.absorbInside, rects, groups);
}

/* ---------------------------------------------------------- prints the analysis typed otherwise */

/* A faded or flat picture can fail the analysis's photo test and end up
 * typed as background or drawing, with no location; on the tuning corpora
 * (s601, s611-s614) every such area of 20 mm or more on a photo glass lay
 * inside a print, and the ones filling their rectangle were whole pictures
 * (6 of the 10 prints no exact location found).  Such an area becomes a
 * print when it is large, fills its smallest rectangle, lies clear of every
 * located photo, and has glass or paper just outside most of its sides. */

struct AreaScan {
    int32_t count = 0;
    int32_t x0 = std::numeric_limits<int32_t>::max(), y0 = std::numeric_limits<int32_t>::max();
    int32_t x1 = -1, y1 = -1;
};

/* Convex hull of the points, counter-clockwise in image coordinates (monotone chain). */
std::vector<Vec> Hull(std::vector<Vec> p)
{
    std::sort(p.begin(), p.end(), [](Vec a, Vec b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (p.size() < 3) return p;
    auto cross = [](Vec o, Vec a, Vec b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); };
    std::vector<Vec> h(2 * p.size());
    size_t k = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        while (k >= 2 && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    for (size_t i = p.size() - 1, t = k + 1; i-- > 0;) {
        while (k >= t && cross(h[k - 2], h[k - 1], p[i]) <= 0) --k;
        h[k++] = p[i];
    }
    h.resize(k - 1);
    return h;
}

/* The smallest rectangle around a convex hull: one side lies on a hull edge;
 * the angle folded into [-45, 45) degrees. */
RF_RECT SmallestRect(const std::vector<Vec>& hull)
{
    RF_RECT best{0, 0, 0, 0, 0};
    double bestArea = kInf;
    for (size_t i = 0; i < hull.size(); ++i) {
        const Vec e = hull[(i + 1) % hull.size()] - hull[i];
        if (e.x == 0 && e.y == 0) continue;
        const double a = PosMod(std::atan2(e.y, e.x) + refine::kPi / 4, refine::kPi / 2) - refine::kPi / 4;
        const Vec u{std::cos(a), std::sin(a)}, v{-std::sin(a), std::cos(a)};
        double u0 = kInf, u1 = -kInf, v0 = kInf, v1 = -kInf;
        for (const Vec& q : hull) {
            u0 = std::min(u0, Dot(q, u)), u1 = std::max(u1, Dot(q, u));
            v0 = std::min(v0, Dot(q, v)), v1 = std::max(v1, Dot(q, v));
        }
        if ((u1 - u0) * (v1 - v0) < bestArea) {
            bestArea = (u1 - u0) * (v1 - v0);
            const Vec c = ((u0 + u1) / 2) * u + ((v0 + v1) / 2) * v;
            best = RF_RECT{c.x, c.y, u1 - u0, v1 - v0, a};
        }
    }
    return best;
}

/* Sides of r with bright glass or paper just outside (1.5 to 3 mm out, the
 * middle of the side): a picture lying on the glass, not a patch of a page. */
int BrightOutside(refine::GrayImage& gray, const RF_RECT& r, int32_t dpi, const PrintTunables& t)
{
    const double a = refine::MmToPx(1.5, dpi), b = refine::MmToPx(3.0, dpi);
    int bright = 0;
    for (int k = 0; k < 4; ++k) {
        const SideFrame sd = SideOf(r, k);
        const Vec p0 = sd.mid - (0.4 * sd.length) * sd.tangent + a * sd.normal;
        const Vec p1 = sd.mid + (0.4 * sd.length) * sd.tangent + b * sd.normal;
        gray.Prepare(std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::max(p0.x, p1.x), std::max(p0.y, p1.y));
        std::vector<double> v;
        const int nt = std::max(kMinRows, (int)(0.8 * sd.length / 2));
        for (int i = 0; i < nt; ++i)
            for (double s = a; s <= b; s += 1.0) {
                const Vec p = sd.mid + (-0.4 * sd.length + 0.8 * sd.length * i / (nt - 1)) * sd.tangent + s * sd.normal;
                const double g = gray.At(p.x, p.y);
                if (std::isfinite(g)) v.push_back(g);
            }
        if (v.size() >= (size_t)nt && Median(v) >= t.brightMin) ++bright;
    }
    return bright;
}

/* Areas of other types: whole prints, and parts of a print whose other part
 * the analysis located (the rest of the picture typed as background; 2 of
 * the misses left on the tuning corpora), which only join a photo. */
struct Recovered {
    std::vector<RF_RECT> wholes, parts;
};

Recovered RecoverAreas(RegionAnalyzer& analyzer, refine::GrayImage& gray, int32_t dpi, const PrintTunables& t,
                       const std::vector<RF_RECT>& located)
{
    Recovered out;
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = analyzer.GetLabelData(&planeBytes);
    const int16_t* info = analyzer.GetLabelInfo(&infoBytes);
    if (plane == nullptr || info == nullptr || infoBytes < 2) return out;
    const int32_t W = gray.width(), H = gray.height(), areas = infoBytes / 2;
    const double minSide = refine::MmToPx(t.recoverMinMm, dpi), partSide = refine::MmToPx(t.partMinMm, dpi);
    std::vector<AreaScan> scan((size_t)areas);
    for (int32_t y = 0; y < H; ++y) {
        const int32_t* row = plane + (size_t)y * W;
        for (int32_t x = 0; x < W; ++x) {
            const int32_t a = row[x] - 2;
            if (a < 0 || a >= areas || info[a] == itPhoto) continue;
            AreaScan& s = scan[(size_t)a];
            ++s.count;
            s.x0 = std::min(s.x0, x), s.x1 = std::max(s.x1, x);
            s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
        }
    }
    std::vector<Quad> taken;
    for (const RF_RECT& r : located) taken.push_back(refine::Corners(r));
    for (int32_t a = 0; a < areas; ++a) {
        const AreaScan& s = scan[(size_t)a];
        if (s.count < partSide * partSide || s.x1 - s.x0 + 1 < partSide || s.y1 - s.y0 + 1 < partSide) continue;
        /* the outline of the area's pixels: each row's first and last pixel, as squares */
        std::vector<Vec> pts;
        for (int32_t y = s.y0; y <= s.y1; ++y) {
            const int32_t* row = plane + (size_t)y * W;
            int32_t lo = -1, hi = -1;
            for (int32_t x = s.x0; x <= s.x1; ++x)
                if (row[x] == a + 2) {
                    if (lo < 0) lo = x;
                    hi = x;
                }
            if (lo < 0) continue;
            pts.insert(pts.end(), {Vec{(double)lo, (double)y}, Vec{(double)lo, y + 1.0}, Vec{hi + 1.0, (double)y},
                                   Vec{hi + 1.0, y + 1.0}});
        }
        const RF_RECT r = SmallestRect(Hull(pts));
        const Quad q = refine::Corners(r);
        double overlap = 0;
        for (const Quad& o : taken) overlap = std::max(overlap, refine::OverlapArea(o, q));
        const bool whole = r.w >= minSide && r.h >= minSide && s.count >= t.recoverFill * r.w * r.h;
        if (whole && overlap == 0 && BrightOutside(gray, r, dpi, t) >= t.recoverSides) {
            out.wholes.push_back(r);
            taken.push_back(q);
        } else if (r.w >= partSide && r.h >= partSide && s.count >= t.partFill * r.w * r.h &&
                   overlap < t.partOutside * r.w * r.h) {
            out.parts.push_back(r);
        }
    }
    return out;
}

/* ---------------------------------------------------------- all prints */

struct Refined {
    RF_RECT start;   /* after joining */
    OneResult res;
    bool undone = false;
};

/* An area's rectangle holds the blurred rim of its picture (5 to 7 px on
 * each side at 300 dpi on the tuning corpora): each side moves in to the
 * strongest gradient near it, the picture's edge, before the search for a
 * border outside.  Only a recovered or joined print moves inward: the union
 * of two parts turned apart overshoots the print (up to 1.9 px past a
 * borderless one's edge on the tuning corpora, none after this). */
RF_RECT TightenToPicture(const SideSearch& ss, const Blocks& blocks, const RF_RECT& r)
{
    SideCache cache;
    double e[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const std::shared_ptr<const SideResult> side = ss.Analyse(blocks, r, k, &cache);
        if (std::strcmp(side->why, "no room") != 0 || side->sPic != 0) e[k] = std::min(0.0, side->sPic);
    }
    return Moved(r, e, 0.0);
}

/* Parts join the located photos they belong to; the others are dropped and
 * their entries leave the groups. */
void JoinParts(refine::GrayImage& gray, int32_t dpi, const PrintTunables& t, const SideSearch& ss,
               const std::vector<RF_RECT>& parts, std::vector<RF_RECT>* rects, std::vector<std::vector<int>>* groups)
{
    const Blocks none{{}, (double)gray.width(), (double)gray.height()};
    for (const RF_RECT& r : parts) {
        rects->push_back(TightenToPicture(ss, none, r));
        groups->push_back({kPartEntry});
    }
    JoinSplits(gray, dpi, t, rects, groups);
    for (size_t i = 0; i < rects->size();) {
        std::vector<int>& g = (*groups)[i];
        g.erase(std::remove(g.begin(), g.end(), kPartEntry), g.end());
        if (!g.empty()) {
            ++i;
            continue;
        }
        rects->erase(rects->begin() + (long)i);
        groups->erase(groups->begin() + (long)i);
    }
}

/* groups[i] lists the location entries (0-based) of rects[i]; recovered
 * whole prints follow, with the group {-1}. */
std::vector<Refined> RefineAll(refine::GrayImage& gray, int32_t dpi, const PrintTunables& t,
                               std::vector<RF_RECT> rects, const Recovered& recovered,
                               std::vector<std::vector<int>>* groups)
{
    const SideSearch ss(gray, dpi, t);
    JoinParts(gray, dpi, t, ss, recovered.parts, &rects, groups);
    for (const RF_RECT& r : recovered.wholes) {
        rects.push_back(r);
        groups->push_back({-1});
    }
    const size_t n = rects.size();
    const std::vector<double> halo(n, refine::MmToPx(t.blockErodeMm, dpi));
    for (size_t i = 0; i < n; ++i)
        if (i >= n - recovered.wholes.size() || ((*groups)[i].size() > 1 && t.tightenJoined))
            rects[i] = TightenToPicture(ss, BlocksFor(rects, i, halo, gray), rects[i]);
    /* pass 1: each print on its own, the other detections (less the halo)
     * block; only first-look edges, so that the blocks of pass 2 are safe */
    const bool alone = n == 1;
    std::vector<OneResult> res(n);
    std::vector<SideCache> cache(n);
    for (size_t i = 0; i < n; ++i)
        res[i] = RefineOne(ss, BlocksFor(rects, i, halo, gray), rects[i], t, alone, alone, &cache[i]);
    /* later passes: the refined neighbours block (a neighbour's border is not this print's edge) */
    for (int p = 1; p < t.passes && !alone; ++p) {
        std::vector<RF_RECT> blk(n);
        std::vector<double> er(n);
        for (size_t i = 0; i < n; ++i) {
            blk[i] = res[i].found ? res[i].rect : rects[i];
            er[i] = res[i].found ? 0.0 : halo[i];
        }
        std::vector<OneResult> next(n);
        for (size_t i = 0; i < n; ++i)
            next[i] = RefineOne(ss, BlocksFor(blk, i, er, gray), rects[i], t, true, true, &cache[i]);
        res.swap(next);
    }
    std::vector<Refined> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = Refined{rects[i], res[i], false};
    /* no two refined rectangles may overlap: undo both where they would */
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (refine::OverlapArea(refine::Corners(out[i].res.rect), refine::Corners(out[j].res.rect)) > 0 &&
                refine::OverlapArea(refine::Corners(rects[i]), refine::Corners(rects[j])) == 0)
                out[i].undone = out[j].undone = true;
    return out;
}

RF_PRINT MakePrint(const Refined& f, const std::vector<int>& group, const RF_RECT& exact)
{
    RF_PRINT p;
    std::memset(&p, 0, sizeof p);
    p.location = (int16_t)(group[0] + 1);
    p.joined = (int16_t)(group.size() > 1 ? group[1] + 1 : 0);
    p.exact = exact;
    if (f.undone) {
        p.print = p.picture = f.start;
    } else {
        p.print = f.res.rect;
        p.picture = f.res.found ? f.res.picture : f.res.rect;
        p.bordered = f.res.found && f.res.bordered;
        std::copy(f.res.e, f.res.e + 4, p.moved);
    }
    p.dtheta = p.print.theta - exact.theta;
    const bool moved = p.moved[0] != 0 || p.moved[1] != 0 || p.moved[2] != 0 || p.moved[3] != 0;
    p.refined = (int16_t)(moved || p.dtheta != 0 || p.joined != 0 || p.location == 0);
    return p;
}

}  // namespace

namespace refine {

int16_t RefinePrintsWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                         const PrintTunables& tun, RF_PRINTS* out)
{
    if (out == nullptr) return rfParameterErr;
    int16_t err = CheckImage(doc);
    if (err != rfNoErr) return err;
    if ((err = CheckAnalysis(doc, analyzer)) != rfNoErr) return err;
    if (result.ImgType != itPhoto || result.ImgLabel < 0) {
        out->count = 0;
        out->print = nullptr;
        return rfNoErr;
    }
    if (analyzer.GetPhotoNum() != result.ImgLabel) return rfImageMismatch;
    try {
        std::vector<RF_RECT> exact;
        for (int16_t n = 1; n <= result.ImgLabel; ++n) {
            IMG_LOCATION loc;
            std::memset(&loc, 0, sizeof loc);
            if (analyzer.GetLocation(n, &loc) != eNoErr) return rfNotAnalyzed;
            /* the analysis clips its rectangles to its image */
            if (loc.leftPoint < 0 || loc.topPoint < 0 || (int64_t)loc.leftPoint + loc.locateW > doc.ImageW ||
                (int64_t)loc.topPoint + loc.locateH > doc.ImageH)
                return rfImageMismatch;
            exact.push_back(RectOfLocation(loc));
        }
        GrayImage gray(doc);
        std::vector<std::vector<int>> groups(exact.size());
        for (size_t i = 0; i < exact.size(); ++i) groups[i] = {(int)i};
        Recovered recovered;
        if (tun.recover) recovered = RecoverAreas(analyzer, gray, doc.ImgResolution, tun, exact);
        if (!tun.joinParts) recovered.parts.clear();
        const std::vector<Refined> refined = RefineAll(gray, doc.ImgResolution, tun, exact, recovered, &groups);
        if (refined.empty()) {
            out->count = 0;
            out->print = nullptr;
            return rfNoErr;
        }
        RF_PRINT* list = static_cast<RF_PRINT*>(std::malloc(refined.size() * sizeof(RF_PRINT)));
        if (list == nullptr) return rfMemFullErr;
        for (size_t i = 0; i < refined.size(); ++i)
            list[i] = MakePrint(refined[i], groups[i], groups[i][0] < 0 ? refined[i].start : exact[(size_t)groups[i][0]]);
        out->count = (int32_t)refined.size();
        out->print = list;
        return rfNoErr;
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    } catch (...) {
        /* nothing else throws here; whatever might, stays inside */
        return rfMemFullErr;
    }
}

}  // namespace refine

int16_t RefinePrints(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                     RF_PRINTS* out)
{
    return refine::RefinePrintsWith(doc, analyzer, result, refine::PrintTunables(), out);
}

void ReleasePrints(RF_PRINTS* prints)
{
    if (prints == nullptr) return;
    std::free(prints->print);
    prints->print = nullptr;
    prints->count = 0;
}
