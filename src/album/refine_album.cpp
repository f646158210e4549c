/*
 * refine_album.cpp
 *
 * Album mode: the page model, the print candidates and the two entry
 * points.  The full-resolution fit of each print is in album_fit.cpp.
 *
 * Everything up to the fit runs on a working image reduced to about
 * kWorkDpi: the page model and the candidate search need shapes of a few
 * millimetres, and at that size an A4 page at 300 dpi costs one pass over
 * the caller's pixels plus work on a third of a million cells.
 *
 * The exact analysis is not run.  It separates dark from a white lid; on
 * an album page its areas are the page itself, and on a candidate's
 * neighbourhood the page is still the background it cannot see, so its
 * answers would only have to be undone.
 *
 * The page surface is a quadratic (shading, sheen) plus a coarse grid of
 * what it leaves, cloudy mottle and shadows, read only where no print can
 * be: without it the mottle counts as noise and lifts the ink threshold
 * over pale prints.
 *
 * Candidates: ink is "unlike the page surface by more than its noise", or
 * "dense in edges" (a pale print on a pale page still has a picture).  The
 * mask is opened by under a millimetre so that caption strokes, fibres and
 * sleeve streaks fall away while a thin white border stays closed, then
 * labelled.  A hole inside a component is filled (the white border of a
 * print whose picture looks like the page closes around it) unless the
 * component is thin around holes that hold other candidates: then it is a
 * frame (a sleeve pocket's seam, a printed frame line) and dropped.
 *
 * Each component is judged and, where it holds more than one print, cut:
 * along a straight line of page across it (a gap bridged by tape or
 * corners), along a straight colour step where the outline steps too or a
 * light strip (the upper print's border) runs beside it (one print lying
 * over another), along a weaker step where the outline without its tabs
 * steps and the full-resolution image shows one perfectly straight edge
 * (the upper print's edge from an inner corner of the outline), in two
 * solid halves, or at its narrowest necks.  What is
 * kept has tabs of tape and photo corners trimmed off by a wide opening;
 * the fit chooses between the trimmed and the whole rectangle.  What is
 * still too small, too large, too long, touching the image edge or far
 * from rectangular is dropped.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "album_internal.h"

namespace album {

namespace {

/* ---------------------------------------------------------------- tunables */

const double kWorkDpi = 60;          /* resolution of the working image */
const double kMmPerInch = 25.4;
const double kRingShare = 0.25;      /* depth of the ring the page colour is read from, share of the short side */
const int kHistBits = 4;             /* bits per channel of the page-colour histogram */
const double kModeRadius = 12;       /* colour distance the page colour's estimate settles within (8: 817,
                                      * 12: 818 right pages of 900 on 15 tuning seeds, none: 817) */
const int kModeRounds = 6;
const double kPageTol = 26;          /* colour distance still taken as page when fitting the surface */
const double kPageTolNoise = 3.5;    /* ... narrowed to this many multiples of the page noise ... */
const double kPageTolMin = 8;        /* ... but not below this */
const int kSurfaceRounds = 4;
const double kInkMin = 11;           /* least colour distance that is ink (13: 0.901, 11 with kEdgeNoise 3: 0.908
                                      * mean exact count on 711-726) */
const double kInkNoise = 4.0;        /* ... and in multiples of the page noise */
const double kEdgeMin = 14;          /* least gradient that is an edge */
const double kEdgeNoise = 3.0;       /* ... and in multiples of the page's median gradient */
const double kDenseMm = 4;           /* window of the edge-density cue */
const double kDenseShare = 0.35;     /* share of edge cells that makes a window dense */
const double kOpenMm = 0.7;          /* opening radius: strokes and streaks thinner than twice this go; a
                                      * thin white border must stay closed (1.0: 0.937, 0.7: 0.936, 0.5: 0.929
                                      * box quality on 711; 0.955, 0.963, 0.967 on 712) */
const double kRunMm = 3;             /* page run that ends a cover or table band */
const double kOutsideMinMm = 2.5;    /* a thinner band is no cover */
const double kOutsideSeenShare = 0.3; /* least share of the edge where the page's start is seen */
const double kBandShare = 0.96;      /* inked share of a row or column that spans the page */
const double kBandGrowMm = 1.5;
const double kBandEvenTol = 30;      /* such a band is mostly of one colour ... */
const double kBandEvenShare = 0.6;   /* ... over this share of its length */
const double kMaxDepthShare = 0.35;  /* deepest cover band, share of the image side */
const double kMaxNeckShare = 0.4;    /* widest neck cut, share of the shortest print side */
const double kCutGain = 0.06;        /* a straight cut must make both halves this much fuller */
const double kFillKeep = 0.80;       /* a candidate at least this rectangular is kept as it is ... */
const double kFillSolid = 0.95;      /* ... unless below this a straight cut leaves two solid halves
                                      * (overlapping prints: their union is nearly a rectangle) */
const double kCutSolid = 0.93;       /* least fill of both halves of such a cut */
const double kTrimMm = 11;           /* tabs narrower than twice this are trimmed off a print (5: 0.915, 8: 0.921,
                                      * 11: 0.921, 15: 0.923 box quality on 711; 11 for small prints) */
const double kTrimKeep = 0.75;       /* least share of the area trimming may keep */
const double kGapPage = 0.6;         /* page share of a line across a candidate that makes it a gap ... */
const double kGapFlank = 0.35;       /* ... when the lines beside it are this much page at most (a thin
                                      * white border may pass for page; 0.25 and 0.45 worse over 711-719) */
const double kGapMaxMm = 25;         /* widest gap, its two prints' white borders included */
const double kGapFlankMm = 3;
const double kStepMin = 30;          /* colour step across a line that marks one print's edge over another */
const double kStepShare = 0.9;       /* share of such a line's cells that must show the step: up to
                                      * 0.86 inside one print, 0.9-1 for most overlaps */
const double kLongStepShare = 0.5;   /* the same for a candidate too long to be one print */
const double kUnionAspect = 1.6;     /* prints are at most 1.5 long for 1 wide: a longer candidate is two
                                      * lying side by side, cut across its length at a weaker step */
const double kOutlineBandMm = 8;     /* reach of the outline on each side of such a line */
const double kOutlineStepMm = 1.5;   /* ... and its least step there: at most 1.1 for a horizon through
                                      * one print, mostly more for two prints */
const double kEdgeStepShare = 0.6;/* a weaker step is still an edge when the outline of the
                                      * candidate without its tabs steps there too ... (0.3-0.45: 840,
                                      * 0.6: 839 right pages of 900 on 15 tuning seeds; the lower ones try
                                      * more lines, about a tenth more time) */
const double kCoreOutlineMm = 1.5;/* ... by this much (tape and corners hide the step
                                      * of the whole outline; 1: 833, 1.2: 836, 1.5: 839, 2: 836, 3: 830;
                                      * 818 before) ... */
const double kStraightShare = 0.6;/* ... and this share of its points lie on one straight
                                      * line at full resolution (0.5: a page worse, 0.6: 839, 0.65: 838; a
                                      * horizon may pass, but rarely where the outline steps) */
const double kPeakMm = 3;            /* a step peak is the strongest line this near on its axis and turn
                                      * (only fewer lines to test: the same 839) */
const int kEdgeProbe = 16;           /* positions along a line read first at full resolution ... */
const double kEdgeProbeShare = 0.3;  /* ... and the share of them on one line that has all read (the same
                                      * 839; reading only 64 positions of each line lost 1) */
const double kBesideFromMm = 1.3;    /* the strip beside a step read for a print's white border */
const double kBesideToMm = 2.2;
const double kBesideLuma = 140;      /* border paper is light ... */
const double kBesideTol = 18;        /* ... and even along the line */
const double kBorderDeepestMm = 13;  /* the widest border: a light strip ending deeper is picture ... */
const double kStripReachMm = 25;     /* ... unless it reaches this far (25-29: 821, unbounded: 819, no depth test: 818
                                      * right pages of 900 on 15 tuning seeds) */
const double kBesideShare = 0.80;       /* 0.85: 0.929 box quality on 711, 0.80: 0.937, 0.75: 0.935 */
const double kRingBorderMm = 1.0;    /* depth of a candidate's outer ring read for a border colour ... */
const double kRingEven = 0.55;       /* ... most of it within kBandTol of its median */
const double kBandTol = 22;          /* colour distance still border paper */
const double kBandMinMm = 2.5;       /* two borders meeting: at least two thin ones ... */
const double kBandMaxMm = 26;        /* ... at most two wide ones */
const double kBandLineShare = 0.8;   /* share of border paper on each line of the band ... */
const double kBandEndMm = 10;        /* ... its ends left out */
const double kBandFlank = 0.5;       /* most border paper beside it: picture on both sides */
const double kStepTurnDeg = 6;       /* an overlapping print may lie this much askew of the union */
const double kGapTurnDeg = 3;        /* a gap may lie this much askew of the candidate's rectangle */
const double kFillMinWhole = 0.60;   /* the same for a whole component, not a piece of a cut: a part of
                                      * the picture as dark or pale as the page bites into it (mean exact
                                      * count on 711-719, 0.70: 0.896, 0.65: 0.902, 0.60: 0.906) */
const double kFillMin = 0.70;        /* below this, a candidate that cannot be split goes */
const double kMaxAspect = 2.3;
const int kMaxTurnDeg = 15;          /* prints lie within 10 degrees of square to the page, the page
                                      * itself a little turned */
const double kMaxAreaShare = 0.7;    /* of the image: larger is the page, not a print */
const double kTouchShare = 0.25;     /* image-edge contact, share of the short side, that marks
                                      * the cover, the binding or the page edge */
const double kGlassLuma = 222;       /* empty glass: bright ... */
const double kGlassChroma = 12;      /* ... and neutral */
const double kRingInMm = 3, kRingOutMm = 15; /* border ring the glass test reads */
const double kGlassShareMax = 0.15;  /* an album page leaves less of the border glass-like */
const double kSolidShare = 0.5;      /* ink share of a print's rectangle that makes it solid ... */
const double kSolidPageMax = 0.3;    /* ... little of it page-coloured (on 711 and 715 every page has a
                                      * print at 0.09 at most; text blocks 0.60-0.68) ... */
const double kPageLinesMax = 0.05;   /* ... with fewer lines of page across its middle than this share
                                      * (album prints 0 on 711 and 715; text blocks 0.09-0.42, a few 0) */
const double kLinePage = 0.9;        /* page share of a line of page */
const double kLineSkipShare = 0.15;  /* each end of a candidate left out of the count */
const double kStrayInkMax = 0.2;     /* more of it outside the prints is a printed page ... */
const double kSmoothNoise = 1.0;     /* ... and on paper as smooth as a printer's sheet (printed pages on the
                                      * glass corpora 0.33-0.76, album pages on 15 tuning seeds 1.3 and up) ... */
const double kStrayInkSmooth = 0.1;  /* ... more than this (those printed pages 0.17-0.31) */
const double kStrayMarginMm = 3;     /* photo corners and tape around a print are its own */
const double kFrameFill = 0.5;       /* a frame's own cells are less than this share of what it encloses */
const double kFrameInnerFill = 0.5;  /* least fill of a print inside a frame */
const double kDuplicateShare = 0.6;  /* overlap (of the smaller) that makes two boxes one */
/* right pages of 900 on 15 tuning seeds, no mottle grid: 818 (824 with the later gap and step cuts,
 * 837 with the grid) */
const double kMottleCellMm = 8;      /* grid cell of the page's mottle (6: 827, 8: 828, 10: 826) */
const double kMottleEdge = 8;        /* gradient that outlines a print for the grid (7: 825, 8: 828, 10: 825,
                                      * 14: 825, none: 824: a white border on ivory is absorbed) */
const double kMottleGuardMm = 2;     /* page cells this near ink are left out of it (1: 830 with 9
                                      * pages lost, 2: 828 with 4 lost, 3: 825) */
const double kMottleShare = 0.1;     /* least page share of a grid cell that reads it (0.05: 827,
                                      * 0.1: 828, 0.2: 828, 0.3: 824 before the edge outline) */
const int kMottleSmooth = 1;         /* binomial passes over the grid (0: 819, 1: 824, 2: 822 before
                                      * the edge outline) */

/* ---------------------------------------------------------------- working image */

Work Reduce(const Source& src)
{
    Work wk;
    wk.factor = std::max(1, (int)std::lround(src.dpi / kWorkDpi));
    const int f = wk.factor;
    wk.w = std::max(1, src.w / f);
    wk.h = std::max(1, src.h / f);
    wk.mmPerPx = kMmPerInch * f / src.dpi;
    wk.px.assign((size_t)wk.w * wk.h, Rgb{});
    std::vector<double> sr(wk.w), sg(wk.w), sb(wk.w);
    const int fx = std::min(f, src.w), fy = std::min(f, src.h);
    const double inv = 1.0 / (fx * fy);
    for (int y = 0; y < wk.h; ++y) {
        std::fill(sr.begin(), sr.end(), 0.0);
        std::fill(sg.begin(), sg.end(), 0.0);
        std::fill(sb.begin(), sb.end(), 0.0);
        for (int dy = 0; dy < fy; ++dy) {
            const uint8_t* p = src.At(0, y * f + dy);
            for (int x = 0; x < wk.w; ++x) {
                unsigned r = 0, g = 0, b = 0;
                for (int dx = 0; dx < fx; ++dx, p += src.bpp) {
                    r += p[src.ri];
                    g += p[src.gi];
                    b += p[src.bi];
                }
                sr[x] += r;
                sg[x] += g;
                sb[x] += b;
            }
        }
        Rgb* out = &wk.px[(size_t)y * wk.w];
        for (int x = 0; x < wk.w; ++x) out[x] = Rgb{sr[x] * inv, sg[x] * inv, sb[x] * inv};
    }
    return wk;
}

double Luma(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
double Chroma(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

/* ---------------------------------------------------------------- page model */

/* The most frequent colour of a ring inside the image's border: the page
 * owns more of it than any print, and its grain spreads it over
 * neighbouring bins, hence the peak of the histogram summed over each
 * bin's neighbours. */
Rgb DominantColour(const Work& wk)
{
    const int bins = 1 << kHistBits, shift = 8 - kHistBits;
    std::vector<int> hist((size_t)bins * bins * bins, 0);
    const int inner = (int)(std::min(wk.w, wk.h) * kRingShare);
    auto inRing = [&](int x, int y) {
        const int e = std::min({x, y, wk.w - 1 - x, wk.h - 1 - y});
        return e < inner;
    };
    auto bin = [&](const Rgb& c, int* r, int* g, int* b) {
        *r = std::min(bins - 1, (int)c.r >> shift);
        *g = std::min(bins - 1, (int)c.g >> shift);
        *b = std::min(bins - 1, (int)c.b >> shift);
    };
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x) {
            if (!inRing(x, y)) continue;
            int r, g, b;
            bin(wk.At(x, y), &r, &g, &b);
            ++hist[((size_t)r * bins + g) * bins + b];
        }
    int best = -1, pr = 0, pg = 0, pb = 0;
    for (int r = 0; r < bins; ++r)
        for (int g = 0; g < bins; ++g)
            for (int b = 0; b < bins; ++b) {
                int sum = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dg = -1; dg <= 1; ++dg)
                        for (int db = -1; db <= 1; ++db) {
                            const int R = r + dr, G = g + dg, B = b + db;
                            if (R < 0 || G < 0 || B < 0 || R >= bins || G >= bins || B >= bins) continue;
                            sum += hist[((size_t)R * bins + G) * bins + B];
                        }
                if (sum > best) best = sum, pr = r, pg = g, pb = b;
            }
    double sum[3] = {0, 0, 0};
    double n = 0;
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x) {
            if (!inRing(x, y)) continue;
            int r, g, b;
            const Rgb& c = wk.At(x, y);
            bin(c, &r, &g, &b);
            if (std::abs(r - pr) > 1 || std::abs(g - pg) > 1 || std::abs(b - pb) > 1) continue;
            sum[0] += c.r;
            sum[1] += c.g;
            sum[2] += c.b;
            n += 1;
        }
    if (n == 0) return Rgb{128, 128, 128};
    /* the peak's neighbour bins may hold a dark print beside a black page: move to the
     * mean of the cells near the estimate until it settles on the page's own colour */
    Rgb c{sum[0] / n, sum[1] / n, sum[2] / n};
    for (int it = 0; it < kModeRounds; ++it) {
        double s[3] = {0, 0, 0}, m = 0;
        for (int y = 0; y < wk.h; ++y)
            for (int x = 0; x < wk.w; ++x) {
                const Rgb& q = wk.At(x, y);
                if (!inRing(x, y) || Dist2(q, c) > kModeRadius * kModeRadius) continue;
                s[0] += q.r;
                s[1] += q.g;
                s[2] += q.b;
                m += 1;
            }
        if (m == 0) break;
        c = Rgb{s[0] / m, s[1] / m, s[2] / m};
    }
    return c;
}

/* Least squares of a 6-term quadratic: accumulates the normal equations. */
struct QuadFit {
    double ata[6][6] = {};
    double atb[3][6] = {};

    static void Terms(double u, double v, double t[6])
    {
        t[0] = 1;
        t[1] = u;
        t[2] = v;
        t[3] = u * u;
        t[4] = u * v;
        t[5] = v * v;
    }
    void Add(double u, double v, const Rgb& c)
    {
        double t[6];
        Terms(u, v, t);
        const double val[3] = {c.r, c.g, c.b};
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) ata[i][j] += t[i] * t[j];
            for (int ch = 0; ch < 3; ++ch) atb[ch][i] += t[i] * val[ch];
        }
    }
    /* Gaussian elimination with partial pivoting; false when singular. */
    bool Solve(double coef[3][6]) const
    {
        double m[6][9];
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) m[i][j] = ata[i][j] + (i == j ? 1e-9 : 0.0);
            for (int ch = 0; ch < 3; ++ch) m[i][6 + ch] = atb[ch][i];
        }
        for (int c = 0; c < 6; ++c) {
            int piv = c;
            for (int r = c + 1; r < 6; ++r)
                if (std::abs(m[r][c]) > std::abs(m[piv][c])) piv = r;
            if (std::abs(m[piv][c]) < 1e-12) return false;
            for (int j = 0; j < 9; ++j) std::swap(m[c][j], m[piv][j]);
            for (int r = 0; r < 6; ++r) {
                if (r == c) continue;
                const double q = m[r][c] / m[c][c];
                for (int j = c; j < 9; ++j) m[r][j] -= q * m[c][j];
            }
        }
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 6; ++i) coef[ch][i] = m[i][6 + ch] / m[i][i];
        return true;
    }
};

/* Median colour distance to the surface of the sampled cells within tol
 * of it: the page's texture noise when the page owns most of them. */
double SurfaceNoise(const Work& wk, const PageModel& pm, int step, double tol)
{
    std::vector<double> d;
    d.reserve((size_t)(wk.w / step + 1) * (wk.h / step + 1));
    for (int y = step / 2; y < wk.h; y += step)
        for (int x = step / 2; x < wk.w; x += step) {
            const double dd = Dist2(wk.At(x, y), pm.At(x + 0.5, y + 0.5));
            if (dd <= tol * tol) d.push_back(std::sqrt(dd));
        }
    if (d.empty()) return 0;
    std::nth_element(d.begin(), d.begin() + (ptrdiff_t)(d.size() / 2), d.end());
    return d[d.size() / 2];
}

PageModel ModelPage(const Work& wk)
{
    PageModel pm;
    pm.dominant = DominantColour(wk);
    pm.sx = 1.0 / wk.w;
    pm.sy = 1.0 / wk.h;
    pm.coef[0][0] = pm.dominant.r;
    pm.coef[1][0] = pm.dominant.g;
    pm.coef[2][0] = pm.dominant.b;
    const int step = std::max(1, (int)std::sqrt((double)wk.w * wk.h / 40000.0));
    /* the tolerance starts wide (light fall-off, a sleeve's sheen) and closes in on the
     * page's own noise, so that a print nearly as dark as a black page cannot pull the
     * surface towards it */
    double tol = kPageTol;
    for (int round = 0; round < kSurfaceRounds; ++round) {
        QuadFit fit;
        int used = 0;
        for (int y = step / 2; y < wk.h; y += step)
            for (int x = step / 2; x < wk.w; x += step) {
                const Rgb& c = wk.At(x, y);
                if (Dist2(c, pm.At(x + 0.5, y + 0.5)) > tol * tol) continue;
                fit.Add((x + 0.5) * pm.sx, (y + 0.5) * pm.sy, c);
                ++used;
            }
        double coef[3][6];
        if (used < 50 || !fit.Solve(coef)) break;
        std::memcpy(pm.coef, coef, sizeof coef);
        tol = std::min(kPageTol, std::max(kPageTolMin, kPageTolNoise * SurfaceNoise(wk, pm, step, tol)));
    }
    pm.noise = SurfaceNoise(wk, pm, step, tol);
    pm.step = step;
    pm.tol = tol;
    return pm;
}

/* ---------------------------------------------------------------- masks */

typedef std::vector<uint8_t> Mask;

double InkThreshold(const PageModel& pm)
{
    return std::max(kInkMin, kInkNoise * pm.noise);
}

/* Distance of every working pixel from the page surface. */
std::vector<double> PageDistance(const Work& wk, const PageModel& pm)
{
    std::vector<double> d((size_t)wk.w * wk.h);
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x)
            d[(size_t)y * wk.w + x] = std::sqrt(Dist2(wk.At(x, y), pm.At(x + 0.5, y + 0.5)));
    return d;
}

/* One line of a square erosion or dilation: out[i] is set when the window
 * [i - r, i + r] holds a cell equal to hit (a running count, so that wide
 * windows cost no more than narrow ones); outside the line counts as empty. */
void MinMaxLine(const uint8_t* in, size_t stride, int n, int r, uint8_t hit, bool grow, uint8_t* out, size_t outStride)
{
    int count = 0;
    for (int k = 0; k < std::min(n, r); ++k) count += in[(size_t)k * stride] == hit;
    for (int i = 0; i < n; ++i) {
        if (i + r < n) count += in[(size_t)(i + r) * stride] == hit;
        if (i - r - 1 >= 0) count -= in[(size_t)(i - r - 1) * stride] == hit;
        bool any = count > 0;
        if (!grow && (i - r < 0 || i + r >= n)) any = true;
        out[(size_t)i * outStride] = (uint8_t)(grow ? any : !any);
    }
}

/* Square erosion (grow 0) or dilation (grow 1) by radius r, separable. */
Mask MinMax(const Mask& m, int w, int h, int r, bool grow)
{
    Mask tmp(m.size()), out(m.size());
    const uint8_t hit = grow ? 1 : 0;
    for (int y = 0; y < h; ++y) MinMaxLine(&m[(size_t)y * w], 1, w, r, hit, grow, &tmp[(size_t)y * w], 1);
    for (int x = 0; x < w; ++x) MinMaxLine(&tmp[x], (size_t)w, h, r, hit, grow, &out[x], (size_t)w);
    return out;
}

/* Colour gradient of every working pixel, central differences (0 on the
 * image border). */
std::vector<double> Gradient(const Work& wk)
{
    const int w = wk.w, h = wk.h;
    std::vector<double> g((size_t)w * h, 0.0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
            g[(size_t)y * w + x] = std::sqrt(Dist2(wk.At(x + 1, y), wk.At(x - 1, y)) +
                                             Dist2(wk.At(x, y + 1), wk.At(x, y - 1)));
    return g;
}

/* Pixels in a window of edge-dense cells, the window shrunk back so that
 * the cue does not bridge the gap between two prints. */
Mask EdgeDense(const Work& wk, const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& g)
{
    const int w = wk.w, h = wk.h;
    std::vector<double> pageG;
    const double ink = InkThreshold(pm);
    for (size_t k = 0; k < g.size(); k += 3)
        if (dist[k] < ink) pageG.push_back(g[k]);
    double med = 0;
    if (!pageG.empty()) {
        std::nth_element(pageG.begin(), pageG.begin() + (ptrdiff_t)(pageG.size() / 2), pageG.end());
        med = pageG[pageG.size() / 2];
    }
    const double thr = std::max(kEdgeMin, kEdgeNoise * med);
    /* summed-area table of edge cells */
    std::vector<int32_t> sat((size_t)(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        int32_t run = 0;
        for (int x = 0; x < w; ++x) {
            run += g[(size_t)y * w + x] > thr ? 1 : 0;
            sat[(size_t)(y + 1) * (w + 1) + x + 1] = sat[(size_t)y * (w + 1) + x + 1] + run;
        }
    }
    const int r = std::max(1, (int)std::lround(kDenseMm / 2 / wk.mmPerPx));
    Mask dense((size_t)w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int xa = std::max(0, x - r), xb = std::min(w, x + r + 1);
            const int ya = std::max(0, y - r), yb = std::min(h, y + r + 1);
            const int32_t n = sat[(size_t)yb * (w + 1) + xb] - sat[(size_t)ya * (w + 1) + xb] -
                              sat[(size_t)yb * (w + 1) + xa] + sat[(size_t)ya * (w + 1) + xa];
            dense[(size_t)y * w + x] = n > kDenseShare * (xb - xa) * (yb - ya) ? 1 : 0;
        }
    return MinMax(dense, w, h, r, false);
}

/* ---------------------------------------------------------------- cover and table bands */

/* Along each image edge, the depth where the page begins: a cover board or
 * a table there is unlike the page up to a straight page edge.  Marks the
 * band as outside and returns which edges have one. */
void FindOutside(const Work& wk, const std::vector<double>& dist, double ink, Mask* outside,
                 int16_t flags[4])
{
    const int w = wk.w, h = wk.h;
    const int run = std::max(2, (int)std::lround(kRunMm / wk.mmPerPx));
    outside->assign((size_t)w * h, 0);
    for (int side = 0; side < 4; ++side) { /* left, top, right, bottom */
        flags[side] = 0;
        const bool vertical = side == 0 || side == 2; /* band along a vertical edge */
        const int len = vertical ? h : w, span = vertical ? w : h;
        const int maxDepth = (int)(span * kMaxDepthShare);
        auto page = [&](int pos, int depth) {
            int x, y;
            if (vertical) {
                y = pos;
                x = side == 0 ? depth : w - 1 - depth;
            } else {
                x = pos;
                y = side == 1 ? depth : h - 1 - depth;
            }
            return dist[(size_t)y * w + x] < ink;
        };
        /* depth of the page's start per line; -1 where no page is met within reach (a print
         * beside the band hides it: such lines say nothing of the band) */
        std::vector<double> depth(len), sorted;
        for (int p = 0; p < len; ++p) {
            int d = 0, seen = 0;
            for (; d < maxDepth; ++d) {
                seen = page(p, d) ? seen + 1 : 0;
                if (seen >= run) break;
            }
            depth[p] = d < maxDepth ? d - seen + 1 : -1;
            if (depth[p] >= 0) sorted.push_back(depth[p]);
        }
        if ((double)sorted.size() < kOutsideSeenShare * len) continue;
        std::nth_element(sorted.begin(), sorted.begin() + (ptrdiff_t)(sorted.size() / 2), sorted.end());
        double median = sorted[sorted.size() / 2];
        if (median * wk.mmPerPx < kOutsideMinMm) continue;
        /* straight page edge: least squares over the positions near the line */
        double a = median, b = 0;
        const double band = kOutsideMinMm / wk.mmPerPx;
        for (int it = 0; it < 3; ++it) {
            double s1 = 0, sp = 0, sd = 0, spp = 0, spd = 0;
            for (int p = 0; p < len; ++p) {
                const double pred = a + b * (p - len / 2.0);
                if (depth[p] < 0 || std::abs(depth[p] - pred) > band * (it == 0 ? 2 : 1)) continue;
                const double q = p - len / 2.0;
                s1 += 1;
                sp += q;
                sd += depth[p];
                spp += q * q;
                spd += q * depth[p];
            }
            if (s1 < len * 0.3) break;
            const double det = s1 * spp - sp * sp;
            if (det <= 0) break;
            b = (s1 * spd - sp * sd) / det;
            a = (sd - b * sp) / s1;
        }
        if (a * wk.mmPerPx < kOutsideMinMm) continue;
        flags[side] = 1;
        for (int p = 0; p < len; ++p) {
            const int lim = std::min(span, (int)std::ceil(a + b * (p - len / 2.0)));
            for (int d = 0; d < lim; ++d) {
                const int x = vertical ? (side == 0 ? d : w - 1 - d) : p;
                const int y = vertical ? p : (side == 1 ? d : h - 1 - d);
                (*outside)[(size_t)y * w + x] = 1;
            }
        }
    }
}

/* Whether the cells of one row or column (outside bands left out) are
 * mostly of one colour: a gutter's or a fold's shadow is, a line through
 * prints and the tape between them is not. */
bool EvenLine(const Work& wk, const Mask& outside, int start, int step, int count)
{
    std::vector<double> ch[3];
    std::vector<Rgb> cells;
    for (int i = 0, k = start; i < count; ++i, k += step) {
        if (outside[(size_t)k]) continue;
        const Rgb& c = wk.px[(size_t)k];
        cells.push_back(c);
        ch[0].push_back(c.r), ch[1].push_back(c.g), ch[2].push_back(c.b);
    }
    if (cells.empty()) return false;
    double med[3];
    for (int i = 0; i < 3; ++i) {
        std::nth_element(ch[i].begin(), ch[i].begin() + (ptrdiff_t)(ch[i].size() / 2), ch[i].end());
        med[i] = ch[i][ch[i].size() / 2];
    }
    const Rgb m{med[0], med[1], med[2]};
    int even = 0;
    for (const Rgb& c : cells) even += Dist2(c, m) <= kBandEvenTol * kBandEvenTol;
    return even >= kBandEvenShare * (double)cells.size();
}

/* Rows and columns inked nearly across the whole page in one colour: a
 * spread's gutter, a binding shadow, a fold.  No print spans the page, so
 * they are marked outside, widened a little for their blurred fringe. */
void MarkSpanningBands(const Work& wk, const Mask& ink, Mask* outside)
{
    const int w = wk.w, h = wk.h;
    const int grow = std::max(1, (int)std::lround(kBandGrowMm / wk.mmPerPx));
    /* the line of `count` cells from `start` in steps of `step` */
    auto spans = [&](int start, int step, int count) {
        int n = 0, all = 0;
        for (int i = 0; i < count; ++i) {
            const size_t k = (size_t)start + (size_t)i * step;
            if ((*outside)[k]) continue;
            ++all;
            n += ink[k];
        }
        return all > count / 2 && n >= kBandShare * all && EvenLine(wk, *outside, start, step, count);
    };
    std::vector<uint8_t> row(h, 0), col(w, 0);
    for (int y = 0; y < h; ++y) row[y] = spans(y * w, 1, w);
    for (int x = 0; x < w; ++x) col[x] = spans(x, w, h);
    for (int y = 0; y < h; ++y) {
        bool near = false;
        for (int d = -grow; d <= grow && !near; ++d) near = y + d >= 0 && y + d < h && row[y + d];
        if (near) std::fill(outside->begin() + (ptrdiff_t)y * w, outside->begin() + (ptrdiff_t)(y + 1) * w, 1);
    }
    for (int x = 0; x < w; ++x) {
        bool near = false;
        for (int d = -grow; d <= grow && !near; ++d) near = x + d >= 0 && x + d < w && col[x + d];
        if (near)
            for (int y = 0; y < h; ++y) (*outside)[(size_t)y * w + x] = 1;
    }
}

/* ---------------------------------------------------------------- components */

/* Labels 8-connected set cells (value 1 ...) or 4-connected clear cells. */
int Label(const Mask& m, int w, int h, uint8_t value, bool eight, std::vector<int32_t>* lab)
{
    lab->assign((size_t)w * h, 0);
    int n = 0;
    std::vector<int32_t> stack;
    for (size_t s = 0; s < m.size(); ++s) {
        if (m[s] != value || (*lab)[s]) continue;
        ++n;
        (*lab)[s] = n;
        stack.push_back((int32_t)s);
        while (!stack.empty()) {
            const int32_t k = stack.back();
            stack.pop_back();
            const int x = k % w, y = k / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const size_t q = (size_t)ny * w + nx;
                    if (m[q] != value || (*lab)[q]) continue;
                    (*lab)[q] = n;
                    stack.push_back((int32_t)q);
                }
        }
    }
    return n;
}

/* A candidate: its cells in the working image. */
struct Blob {
    std::vector<int32_t> cells;
};

struct WorkRect {
    double cx = 0, cy = 0, w = 0, h = 0, theta = 0;
};

/* The smallest turned rectangle around the boundary cells of a blob,
 * turned kMaxTurnDeg at most: prints lie nearly square to the page, and a
 * blob that is only part of a print (a round subject on a picture as dark
 * as the page) would otherwise get any turn. */
WorkRect MinAreaRect(const std::vector<int32_t>& cells, int w, const Mask& in)
{
    std::vector<double> xs, ys;
    for (int32_t k : cells) {
        const int x = k % w, y = k / w;
        const int h = (int)(in.size() / (size_t)w);
        const bool inner = x > 0 && x + 1 < w && y > 0 && y + 1 < h && in[k - 1] && in[k + 1] && in[k - w] &&
                           in[k + w];
        if (inner) continue;
        xs.push_back(x + 0.5);
        ys.push_back(y + 0.5);
    }
    WorkRect best;
    double bestArea = -1;
    auto tryAngle = [&](double th) {
        const double c = std::cos(th), s = std::sin(th);
        double u0 = 1e18, u1 = -1e18, v0 = 1e18, v1 = -1e18;
        for (size_t i = 0; i < xs.size(); ++i) {
            const double u = c * xs[i] + s * ys[i], v = -s * xs[i] + c * ys[i];
            u0 = std::min(u0, u);
            u1 = std::max(u1, u);
            v0 = std::min(v0, v);
            v1 = std::max(v1, v);
        }
        const double rw = u1 - u0 + 1, rh = v1 - v0 + 1, area = rw * rh;
        if (bestArea < 0 || area < bestArea) {
            bestArea = area;
            const double uc = (u0 + u1) / 2, vc = (v0 + v1) / 2;
            best = WorkRect{c * uc - s * vc, s * uc + c * vc, rw, rh, th};
        }
    };
    const double deg = M_PI / 180;
    for (int a = -kMaxTurnDeg; a <= kMaxTurnDeg; ++a) tryAngle(a * deg);
    const double coarse = best.theta;
    for (int a = -10; a <= 10; ++a) tryAngle(coarse + a * 0.1 * deg);
    if (best.theta >= M_PI / 4) { /* keep the angle in [-45, 45) degrees */
        best.theta -= M_PI / 2;
        std::swap(best.w, best.h);
    } else if (best.theta < -M_PI / 4) {
        best.theta += M_PI / 2;
        std::swap(best.w, best.h);
    }
    return best;
}

/* Everything the candidate search needs about the image. */
struct Scene {
    int w = 0, h = 0;
    double mmPerPx = 1;
    double minPx = 0, maxPx = 0; /* print side limits, working pixels */
    const Mask* outside = nullptr;
    const Mask* page = nullptr; /* raw page-like cells: colour within the ink threshold */
    const Work* img = nullptr;
    const Source* src = nullptr; /* the full-resolution pixels, factor of them to a cell */
    int factor = 1;
};

struct Candidate {
    WorkRect rect;
    double fill = 0;
    bool trimmed = false;
    WorkRect whole; /* the rectangle before trimming, when trimmed */
};

enum Verdict { kKeep, kSplit, kDrop };

Verdict Judge(const Scene& sc, const Blob& b, const WorkRect& r, double fill)
{
    const double shortSide = std::min(r.w, r.h), longSide = std::max(r.w, r.h);
    if (longSide < sc.minPx) return kDrop;
    int touch = 0;
    for (int32_t k : b.cells) {
        const int x = k % sc.w, y = k / sc.w;
        if (x == 0 || y == 0 || x == sc.w - 1 || y == sc.h - 1) ++touch;
    }
    const bool bad = shortSide < sc.minPx || longSide > sc.maxPx || longSide > kMaxAspect * shortSide ||
                     r.w * r.h > kMaxAreaShare * sc.w * sc.h || touch > kTouchShare * shortSide ||
                     fill < kFillKeep;
    if (!bad) return kKeep;
    return kSplit;
}

Mask CellMask(const Scene& sc, const Blob& b)
{
    Mask m((size_t)sc.w * sc.h, 0);
    for (int32_t k : b.cells) m[k] = 1;
    return m;
}

/* Chamfer (3-4) distance, in thirds of a cell, of every blob cell to the
 * nearest cell outside it: close enough to round that a diagonal neck
 * goes as early as a straight one. */
std::vector<int32_t> InsideDistance(const Scene& sc, const Mask& m, const Blob& b)
{
    const int w = sc.w, h = sc.h;
    int x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (int32_t k : b.cells) {
        x0 = std::min(x0, k % w);
        x1 = std::max(x1, k % w);
        y0 = std::min(y0, k / w);
        y1 = std::max(y1, k / w);
    }
    std::vector<int32_t> d((size_t)w * h, 0);
    auto at = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? 0 : d[(size_t)y * w + x]; };
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const size_t k = (size_t)y * w + x;
            if (!m[k]) continue;
            d[k] = std::min({at(x - 1, y) + 3, at(x, y - 1) + 3, at(x - 1, y - 1) + 4, at(x + 1, y - 1) + 4});
        }
    for (int y = y1; y >= y0; --y)
        for (int x = x1; x >= x0; --x) {
            const size_t k = (size_t)y * w + x;
            if (!m[k]) continue;
            d[k] = std::min({d[k], at(x + 1, y) + 3, at(x, y + 1) + 3, at(x + 1, y + 1) + 4, at(x - 1, y + 1) + 4});
        }
    return d;
}

/* A blob without what sticks out of it: tape and photo corners reach past
 * a print's edge in tabs narrower than twice kTrimMm, which an opening of
 * the blob removes while the print itself, far wider, stays whole, and so
 * do the inner corners where one print's edge meets another's. */
Blob Opened(const Scene& sc, const Blob& b)
{
    const int rad = std::max(1, (int)std::lround(kTrimMm / sc.mmPerPx));
    int x0 = sc.w, x1 = 0, y0 = sc.h, y1 = 0;
    for (int32_t k : b.cells) {
        x0 = std::min(x0, k % sc.w);
        x1 = std::max(x1, k % sc.w);
        y0 = std::min(y0, k / sc.w);
        y1 = std::max(y1, k / sc.w);
    }
    const int pad = rad + 1, bw = x1 - x0 + 1 + 2 * pad, bh = y1 - y0 + 1 + 2 * pad;
    Mask local((size_t)bw * bh, 0);
    for (int32_t k : b.cells) local[(size_t)(k / sc.w - y0 + pad) * bw + (k % sc.w - x0 + pad)] = 1;
    const Mask opened = MinMax(MinMax(local, bw, bh, rad, false), bw, bh, rad, true);
    Blob core;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            if (opened[(size_t)y * bw + x] && local[(size_t)y * bw + x])
                core.cells.push_back((int32_t)((y + y0 - pad) * sc.w + (x + x0 - pad)));
    return core;
}

/* The rectangle of a kept candidate without its tabs. */
WorkRect Trimmed(const Scene& sc, const Blob& b, const WorkRect& r, double* fill = nullptr)
{
    const Blob core = Opened(sc, b);
    if (core.cells.empty()) return r;
    const WorkRect t = MinAreaRect(core.cells, sc.w, CellMask(sc, core));
    if (std::min(t.w, t.h) < sc.minPx || t.w * t.h < kTrimKeep * r.w * r.h) return r;
    if (fill) *fill = (double)core.cells.size() / std::max(1.0, t.w * t.h);
    return t;
}

/* A blob taken as a print: its trimmed rectangle, the whole one kept for
 * the fit to choose from. */
Candidate Kept(const Scene& sc, const Blob& b, const WorkRect& r, double fill)
{
    const WorkRect t = Trimmed(sc, b, r);
    return Candidate{t, fill, t.w * t.h < r.w * r.h, r};
}

void Evaluate(const Scene& sc, const Blob& b, int depth, std::vector<Candidate>* out);

/* Cuts a blob at its necks: cores left after eroding by r, grown back
 * inside the blob by r + 1 at most, each judged again.  Tries growing r
 * until the blob falls apart or the cores get too small to be prints. */
bool Split(const Scene& sc, const Blob& b, int depth, std::vector<Candidate>* out)
{
    if (depth >= 3) return false;
    const Mask m = CellMask(sc, b);
    const std::vector<int32_t> dist = InsideDistance(sc, m, b);
    const int rMin = std::max(1, (int)std::lround(1.5 / sc.mmPerPx));
    const int rMax = std::max(rMin, (int)(sc.minPx * kMaxNeckShare));
    const int rStep = std::max(1, (int)std::lround(1.0 / sc.mmPerPx));
    for (int r = rMin; r <= rMax; r += rStep) {
        Mask core((size_t)sc.w * sc.h, 0);
        for (int32_t k : b.cells) core[k] = dist[k] > 3 * r ? 1 : 0;
        std::vector<int32_t> lab;
        const int n = Label(core, sc.w, sc.h, 1, true, &lab);
        std::vector<int32_t> size(n + 1, 0);
        for (int32_t k : b.cells) ++size[lab[k]];
        const double minCore = std::pow(std::max(1.0, sc.minPx - 2.0 * r), 2) * 0.4;
        std::vector<int> keep(n + 1, 0);
        int parts = 0;
        for (int i = 1; i <= n; ++i)
            if (size[i] >= minCore) keep[i] = ++parts;
        if (parts == 0) return false;
        /* grow the cores back by breadth-first search inside the blob */
        std::vector<int32_t> own((size_t)sc.w * sc.h, 0), step((size_t)sc.w * sc.h, 0);
        std::vector<int32_t> frontier, next;
        for (int32_t k : b.cells)
            if (lab[k] && keep[lab[k]]) {
                own[k] = keep[lab[k]];
                frontier.push_back(k);
            }
        for (int s = 1; s <= r + 1 && !frontier.empty(); ++s) {
            next.clear();
            for (int32_t k : frontier) {
                const int x = k % sc.w, y = k / sc.w;
                const int32_t nb[4] = {x > 0 ? k - 1 : -1, x + 1 < sc.w ? k + 1 : -1, y > 0 ? k - sc.w : -1,
                                       y + 1 < sc.h ? k + sc.w : -1};
                for (int32_t q : nb) {
                    if (q < 0 || !m[q] || own[q]) continue;
                    own[q] = own[k];
                    step[q] = s;
                    next.push_back(q);
                }
            }
            frontier.swap(next);
        }
        std::vector<Blob> pieces(parts);
        size_t kept = 0;
        for (int32_t k : b.cells)
            if (own[k]) {
                pieces[own[k] - 1].cells.push_back(k);
                ++kept;
            }
        /* one part: taken when what fell away leaves a good print; else erode deeper */
        if (parts == 1) {
            if (kept == b.cells.size()) continue;
            const Mask pm = CellMask(sc, pieces[0]);
            const WorkRect pr = MinAreaRect(pieces[0].cells, sc.w, pm);
            const double pf = (double)pieces[0].cells.size() / std::max(1.0, pr.w * pr.h);
            if (Judge(sc, pieces[0], pr, pf) != kKeep) continue;
            out->push_back(Kept(sc, pieces[0], pr, pf));
            return true;
        }
        for (const Blob& p : pieces) Evaluate(sc, p, depth + 1, out);
        return true;
    }
    return false;
}

/* Two prints that touch along a side leave no neck; they are cut along a
 * straight line parallel to a side of the blob's rectangle, at the place
 * where both halves come out most rectangular (each half's box in the
 * rectangle's frame).  Taken only when both halves are print-sized and
 * at least need full. */
bool CutStraight(const Scene& sc, const Blob& b, const WorkRect& r, double fill, double need, int depth,
                 std::vector<Candidate>* out)
{
    if (depth >= 3) return false;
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
    if (bestAxis < 0 || bestScore < need || bestScore < fill + kCutGain) return false;
    Blob halves[2];
    for (size_t i = 0; i < uv.size(); ++i) {
        const double a = bestAxis == 0 ? uv[i].u : uv[i].v;
        halves[a < bestCut ? 0 : 1].cells.push_back(b.cells[i]);
    }
    for (const Blob& h : halves) Evaluate(sc, h, depth + 1, out);
    return true;
}

/* The candidate's cells on either side of the line at offset cut along
 * the axis, turned by theta, each judged again one level deeper.  With
 * both, taken only when each side keeps a print (else nothing is added
 * and false returned). */
bool SplitAt(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut, int depth,
             std::vector<Candidate>* out, bool both = false)
{
    const double c = std::cos(theta), s = std::sin(theta);
    Blob halves[2];
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double a = axis == 0 ? c * dx + s * dy : -s * dx + c * dy;
        halves[a < cut ? 0 : 1].cells.push_back(k);
    }
    if (!both) {
        for (const Blob& h : halves) Evaluate(sc, h, depth + 1, out);
        return true;
    }
    std::vector<Candidate> kept[2];
    for (int i = 0; i < 2; ++i) {
        Evaluate(sc, halves[i], depth + 1, &kept[i]);
        if (kept[i].empty()) return false;
    }
    for (const std::vector<Candidate>& k : kept) out->insert(out->end(), k.begin(), k.end());
    return true;
}

/* fn(axis, len, th) for each axis of the rectangle long enough to hold two
 * prints, and each turn of it within kGapTurnDeg in whole degrees. */
template <class Fn>
void ForEachTurnedAxis(const Scene& sc, const WorkRect& r, Fn fn)
{
    const double deg = M_PI / 180;
    for (int axis = 0; axis < 2; ++axis) {
        const double len = axis == 0 ? r.w : r.h;
        if (len < 2 * sc.minPx) continue;
        for (double turn = -kGapTurnDeg; turn <= kGapTurnDeg + 1e-9; turn += 1) fn(axis, len, r.theta + turn * deg);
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

/* Prints a few millimetres apart whose gap is bridged by tape, corners or
 * blur: a straight line across the candidate's rectangle that is mostly
 * page, with print on both sides of it.  The candidate is cut along the
 * most page-like such line (trying small turns away from the rectangle,
 * since neighbours need not lie square to their union) and each half,
 * without the gap, is judged again. */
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

bool CutAtGap(const Scene& sc, const Blob& b, const WorkRect& r, int depth, std::vector<Candidate>* out)
{
    if (depth >= 3 || std::max(r.w, r.h) < 2 * sc.minPx) return false;
    const int gapMax = (int)std::lround(kGapMaxMm / sc.mmPerPx), flank = std::max(1, (int)std::lround(kGapFlankMm / sc.mmPerPx));
    double bestScore = 0, bestLo = 0, bestHi = 0, bestTheta = 0;
    int bestAxis = -1;
    ForEachTurnedAxis(sc, r, [&](int axis, double len, double th) {
        /* page share of each line */
        auto pageCell = [&](int, int, size_t idx) { return (*sc.page)[idx] && !(*sc.outside)[idx]; };
        const AxisProfile pr = ProfileAcross(sc, r, axis, th, 0.0, pageCell);
        RunsReaching(pr, kGapPage, [&](int k, int e) {
            const double lo = k - 1 - len / 2, hi = e - 1 - len / 2; /* gap [lo, hi) along the axis */
            if (e - k > gapMax || lo + len / 2 < sc.minPx || len / 2 - hi < sc.minPx) return;
            double gap = pr.Share(k, e), fl = std::max(pr.Share(k - flank, k), pr.Share(e, e + flank));
            double qlo, qhi;
            /* the prints on the two sides may be narrower than the candidate (three in a T,
             * tape bridging each pair): read the gap and its flanks only where both sides
             * hold the candidate */
            if (fl > kGapFlank && FacingSpan(sc, b, r, axis, th, lo, hi, flank, &qlo, &qhi) && qhi - qlo >= sc.minPx) {
                const AxisProfile pq = ProfileAcross(sc, r, axis, th, 0.0, pageCell, qlo, qhi);
                gap = pq.Share(k, e);
                fl = std::max(pq.Share(k - flank, k), pq.Share(e, e + flank));
                if (gap < kGapPage) return;
            }
            if (fl <= kGapFlank && gap - fl > bestScore) bestScore = gap - fl, bestLo = lo, bestHi = hi, bestTheta = th, bestAxis = axis;
        });
    });
    if (bestAxis < 0) return false;
    const double c = std::cos(bestTheta), s = std::sin(bestTheta);
    Blob halves[2];
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double a = bestAxis == 0 ? c * dx + s * dy : -s * dx + c * dy;
        if (a < bestLo) halves[0].cells.push_back(k);
        else if (a >= bestHi) halves[1].cells.push_back(k);
    }
    for (const Blob& h : halves) Evaluate(sc, h, depth + 1, out);
    return true;
}

/* The light colour of a candidate's outer ring (its cells just inside its
 * outline), when the ring is mostly of it: the white border of a bordered
 * print, or of two lying together. */
bool RingBorder(const Scene& sc, const Blob& b, Rgb* colour)
{
    const int depth = std::max(1, (int)std::lround(kRingBorderMm / sc.mmPerPx));
    const std::vector<int32_t> inside = InsideDistance(sc, CellMask(sc, b), b);
    std::vector<Rgb> ring;
    for (int32_t k : b.cells) /* the outermost cell mixes in page */
        if (inside[k] > 3 && inside[k] <= 3 * (depth + 1)) ring.push_back(sc.img->At(k % sc.w, k / sc.w));
    if (ring.size() < 16) return false;
    std::vector<double> ch[3];
    for (const Rgb& q : ring) ch[0].push_back(q.r), ch[1].push_back(q.g), ch[2].push_back(q.b);
    double med[3];
    for (int i = 0; i < 3; ++i) {
        std::nth_element(ch[i].begin(), ch[i].begin() + (ptrdiff_t)(ch[i].size() / 2), ch[i].end());
        med[i] = ch[i][ch[i].size() / 2];
    }
    *colour = Rgb{med[0], med[1], med[2]};
    if (Luma(*colour) < kBesideLuma) return false;
    size_t even = 0;
    for (const Rgb& q : ring) even += Dist2(q, *colour) <= kBandTol * kBandTol;
    return (double)even >= kRingEven * (double)ring.size();
}

/* Two bordered prints lying edge to edge or one a little over the other:
 * their borders meet in a band of border colour straight across the union,
 * twice as deep as a border, with picture on both sides.  Cut along its
 * middle, each half judged again. */
bool CutAtBorderBand(const Scene& sc, const Blob& b, const WorkRect& r, int depth, std::vector<Candidate>* out)
{
    if (depth >= 3 || std::max(r.w, r.h) < 2 * sc.minPx) return false;
    Rgb border;
    if (!RingBorder(sc, b, &border)) return false;
    const double minBand = kBandMinMm / sc.mmPerPx, maxBand = kBandMaxMm / sc.mmPerPx;
    const double endSkip = kBandEndMm / sc.mmPerPx;
    const int flank = std::max(1, (int)std::lround(kGapFlankMm / sc.mmPerPx));
    double bestScore = 0, bestMid = 0, bestTheta = 0;
    int bestAxis = -1;
    ForEachTurnedAxis(sc, r, [&](int axis, double len, double th) {
        /* the line's ends are left out: the outer border, and the photo
         * corners or tape over the prints' corners */
        const AxisProfile pr = ProfileAcross(sc, r, axis, th, endSkip, [&](int x, int y, size_t) {
            return Dist2(sc.img->At(x, y), border) <= kBandTol * kBandTol;
        });
        RunsReaching(pr, kBandLineShare, [&](int k, int e) {
            const double lo = k - 1 - len / 2, hi = e - 1 - len / 2;
            const double fl = std::max(pr.Share(k - flank, k), pr.Share(e, e + flank));
            if (e - k >= minBand && e - k <= maxBand && lo + len / 2 >= sc.minPx && len / 2 - hi >= sc.minPx &&
                fl <= kBandFlank) {
                const double score = pr.Share(k, e) - fl;
                if (score > bestScore) bestScore = score, bestMid = (lo + hi) / 2, bestTheta = th, bestAxis = axis;
            }
        });
    });
    if (bestAxis < 0) return false;
    SplitAt(sc, b, r, bestAxis, bestTheta, bestMid, depth, out);
    return true;
}

/* The colour steps across lines of a candidate: for each axis long enough
 * to hold two prints and each turn within kStepTurnDeg, fn(axis, th, len,
 * n, hit) with n[k] the cells of line bin k whose two neighbours a step's
 * reach away across the line are in the candidate, hit[k] those of them
 * that step by kStepMin.  Bin k holds offsets [k - 1 - len / 2, k - len / 2)
 * along the axis. */
template <class Fn>
void ForEachStepProfile(const Scene& sc, const Blob& b, const WorkRect& r, int onlyAxis, Fn fn)
{
    const Mask m = CellMask(sc, b);
    const double deg = M_PI / 180;
    const int reach = std::max(1, (int)std::lround(0.9 / sc.mmPerPx));
    for (int axis = 0; axis < 2; ++axis) {
        const double len = axis == 0 ? r.w : r.h;
        if (len < 2 * sc.minPx || (onlyAxis >= 0 && axis != onlyAxis)) continue;
        const int bins = (int)std::ceil(len) + 2;
        for (double turn = -kStepTurnDeg; turn <= kStepTurnDeg + 1e-9; turn += 1) {
            const double th = r.theta + turn * deg, c = std::cos(th), s = std::sin(th);
            const double nx = axis == 0 ? c : -s, ny = axis == 0 ? s : c;
            const int ox = (int)std::lround(nx * reach), oy = (int)std::lround(ny * reach);
            std::vector<int> n(bins, 0), hit(bins, 0);
            for (int32_t k : b.cells) {
                const int x = k % sc.w, y = k / sc.w;
                const int xa = x - ox, ya = y - oy, xb = x + ox, yb = y + oy;
                if (xa < 0 || ya < 0 || xb < 0 || yb < 0 || xa >= sc.w || xb >= sc.w || ya >= sc.h || yb >= sc.h) continue;
                if (!m[(size_t)ya * sc.w + xa] || !m[(size_t)yb * sc.w + xb]) continue;
                const double dx = x + 0.5 - r.cx, dy = y + 0.5 - r.cy;
                const double a = nx * dx + ny * dy;
                const int bin = std::min(bins - 1, std::max(0, (int)(a + len / 2 + 1)));
                ++n[bin];
                hit[bin] += Dist2(sc.img->At(xa, ya), sc.img->At(xb, yb)) > kStepMin * kStepMin;
            }
            fn(axis, th, len, n, hit);
        }
    }
}

/* A line across a candidate and the share of its cells that step. */
struct StepLine {
    double share = 0;
    int axis = -1;
    double theta = 0, cut = 0;
};

/* The best straight colour step across a candidate: the edge of one print
 * lying over another, at least minPart (and a print's least side) from
 * either end of the axis.  With peaks, also every line whose share
 * reaches least and is a peak along its axis, the strongest first. */
StepLine BestStep(const Scene& sc, const Blob& b, const WorkRect& r, int onlyAxis, double minPart,
                  std::vector<StepLine>* peaks = nullptr, double least = 0)
{
    StepLine best;
    const int part = (int)std::max(sc.minPx, minPart);
    const int apart = std::max(1, (int)std::lround(kPeakMm / sc.mmPerPx));
    ForEachStepProfile(sc, b, r, onlyAxis,
                       [&](int axis, double th, double len, const std::vector<int>& n, const std::vector<int>& hit) {
                           auto share = [&](int k) {
                               return k < 0 || k >= (int)n.size() || n[k] < sc.minPx * 0.5 ? 0.0 : (double)hit[k] / n[k];
                           };
                           for (int k = part; k < (int)n.size() - part; ++k) {
                               const double sk = share(k);
                               if (sk > best.share) best = StepLine{sk, axis, th, k - 1 - len / 2};
                               if (!peaks || sk < least) continue;
                               bool peak = true; /* the strongest within kPeakMm, the first on a tie */
                               for (int j = k - apart; j <= k + apart && peak; ++j)
                                   peak = j == k || (j < k ? share(j) <= sk : share(j) < sk);
                               if (peak) peaks->push_back(StepLine{sk, axis, th, k - 1 - len / 2});
                           }
                       });
    if (peaks)
        std::stable_sort(peaks->begin(), peaks->end(),
                         [](const StepLine& p, const StepLine& q) { return p.share > q.share; });
    return best;
}

/* A blob's cells in the frame of one axis turned by theta, binned along
 * the axis (offset a, across q; bin = floor(a) + off): the outline's step
 * at the many step peaks of one turn without a pass over all cells for
 * each. */
struct AxisFrame {
    int axis = 0;
    double theta = 0;
    int off = 0;
    struct Cell {
        double a, q;
    };
    std::vector<int> start; /* cells of bin i: cells[start[i], start[i + 1]) */
    std::vector<Cell> cells;

    /* the cells of bins [floor(a0), floor(a1)] */
    template <class Fn>
    void Within(double a0, double a1, Fn fn) const
    {
        const int bins = (int)start.size() - 1;
        const int b0 = std::max(0, (int)std::floor(a0) + off), b1 = std::min(bins - 1, (int)std::floor(a1) + off);
        for (int i = b0; i <= b1; ++i)
            for (int j = start[(size_t)i]; j < start[(size_t)i + 1]; ++j) fn(cells[(size_t)j]);
    }
};

AxisFrame FrameOf(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta)
{
    AxisFrame f;
    f.axis = axis;
    f.theta = theta;
    const double c = std::cos(theta), s = std::sin(theta);
    std::vector<AxisFrame::Cell> raw;
    raw.reserve(b.cells.size());
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double u = c * dx + s * dy, v = -s * dx + c * dy;
        raw.push_back(AxisFrame::Cell{axis == 0 ? u : v, axis == 0 ? v : u});
    }
    f.off = (int)std::ceil(std::hypot(r.w, r.h) / 2) + 2;
    const int bins = 2 * f.off + 1;
    f.start.assign((size_t)bins + 1, 0);
    auto bin = [&](double a) { return std::min(bins - 1, std::max(0, (int)std::floor(a) + f.off)); };
    for (const auto& p : raw) ++f.start[(size_t)bin(p.a) + 1];
    for (int i = 0; i < bins; ++i) f.start[(size_t)i + 1] += f.start[(size_t)i];
    std::vector<int> fillAt(f.start.begin(), f.start.end() - 1);
    f.cells.resize(raw.size());
    for (const auto& p : raw) f.cells[(size_t)fillAt[(size_t)bin(p.a)]++] = p;
    return f;
}

/* How far the candidate's outline (its cells in frame f) steps where a
 * line crosses it: the extents across the line just before and just
 * after it, the larger change of the two ends in millimetres.  One print
 * cut by a horizon keeps its sides straight through the line; two prints
 * rarely do. */
double OutlineStepIn(const Scene& sc, const AxisFrame& f, double cut)
{
    const double band = kOutlineBandMm / sc.mmPerPx;
    double lo[2] = {1e18, 1e18}, hi[2] = {-1e18, -1e18};
    f.Within(cut - band - 1, cut + band + 1, [&](const AxisFrame::Cell& p) {
        if (std::abs(p.a - cut) > band || std::abs(p.a - cut) < 1) return;
        const int side = p.a < cut ? 0 : 1;
        lo[side] = std::min(lo[side], p.q);
        hi[side] = std::max(hi[side], p.q);
    });
    if (lo[0] > hi[0] || lo[1] > hi[1]) return 0;
    return std::max(std::abs(lo[0] - lo[1]), std::abs(hi[0] - hi[1])) * sc.mmPerPx;
}

/* The same for the candidate's cells b in the frame of axis turned by theta. */
double OutlineStep(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut)
{
    return OutlineStepIn(sc, FrameOf(sc, b, r, axis, theta), cut);
}

/* The colour step along a line across the candidate read at full
 * resolution, where the line runs inside it (both sides a step's reach
 * away in the candidate, whose cells are m): the cells of the line's bin
 * (within half a cell of its middle), found column by column or row by
 * row along it. */
StraightStep LineStepAt(const Scene& sc, const Mask& m, const WorkRect& r, const StepLine& p)
{
    const int reach = std::max(1, (int)std::lround(0.9 / sc.mmPerPx));
    const double c = std::cos(p.theta), s = std::sin(p.theta);
    const double nx = p.axis == 0 ? c : -s, ny = p.axis == 0 ? s : c;
    const int ox = (int)std::lround(nx * reach), oy = (int)std::lround(ny * reach);
    const double mid = p.cut + 0.5, px = r.cx + nx * mid, py = r.cy + ny * mid;
    const bool byColumn = std::abs(ny) >= std::abs(nx); /* the line runs mostly along x */
    const int n = byColumn ? sc.w : sc.h;
    std::vector<double> along;
    for (int i = 0; i < n; ++i) {
        /* where a = mid on this column (row), and a cell either side */
        const double t = i + 0.5 - (byColumn ? r.cx : r.cy);
        const double o = (mid - (byColumn ? nx : ny) * t) / (byColumn ? ny : nx) + (byColumn ? r.cy : r.cx) - 0.5;
        for (int j = (int)std::floor(o) - 1; j <= (int)std::floor(o) + 2; ++j) {
            const int x = byColumn ? i : j, y = byColumn ? j : i;
            if (x < 0 || y < 0 || x >= sc.w || y >= sc.h || !m[(size_t)y * sc.w + x]) continue;
            const double dx = x + 0.5 - r.cx, dy = y + 0.5 - r.cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            const double a = p.axis == 0 ? u : v, q = p.axis == 0 ? v : u;
            if (std::abs(a - mid) > 0.5) continue;
            const int xa = x - ox, ya = y - oy, xb = x + ox, yb = y + oy;
            if (xa < 0 || ya < 0 || xb < 0 || yb < 0 || xa >= sc.w || xb >= sc.w || ya >= sc.h || yb >= sc.h) continue;
            if (!m[(size_t)ya * sc.w + xa] || !m[(size_t)yb * sc.w + xb]) continue;
            along.push_back((p.axis == 0 ? q : -q) * sc.factor); /* along the tangent (-ny, nx) */
        }
    }
    std::sort(along.begin(), along.end());
    /* most lines are no edge, and a few positions tell so */
    if ((int)along.size() > 2 * kEdgeProbe) {
        std::vector<double> some(kEdgeProbe);
        for (int i = 0; i < kEdgeProbe; ++i) some[i] = along[((size_t)i * 2 + 1) * along.size() / (2 * kEdgeProbe)];
        const StraightStep q = StepAlong(*sc.src, px * sc.factor, py * sc.factor, nx, ny, some);
        if (q.onLine < kEdgeProbeShare * q.read) return q;
    }
    return StepAlong(*sc.src, px * sc.factor, py * sc.factor, nx, ny, along);
}

/* Whether a light, even strip runs along one side of a line across the
 * candidate: the white border of the upper of two overlapping prints.
 * Returns the larger share, of the two sides, of the positions along the
 * line whose strip colour is light and near the strip's median, and that
 * side (-1 before the line, +1 after it). */
double BorderBeside(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut, Rgb* strip,
                    int* stripSide)
{
    const double c = std::cos(theta), s = std::sin(theta);
    const double d0 = kBesideFromMm / sc.mmPerPx, d1 = kBesideToMm / sc.mmPerPx;
    const double len = axis == 0 ? r.h : r.w;
    const int bins = (int)std::ceil(len) + 4;
    double best = 0;
    for (int side = -1; side <= 1; side += 2) {
        std::vector<Rgb> sum(bins);
        std::vector<int> n(bins, 0);
        for (int32_t k : b.cells) {
            const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            const double a = (axis == 0 ? u : v) - cut, q = axis == 0 ? v : u;
            if (a * side < d0 || a * side > d1) continue;
            const int bin = std::min(bins - 1, std::max(0, (int)(q + len / 2 + 2)));
            const Rgb& px = sc.img->At(k % sc.w, k / sc.w);
            sum[bin].r += px.r, sum[bin].g += px.g, sum[bin].b += px.b;
            ++n[bin];
        }
        std::vector<Rgb> mean;
        std::vector<double> luma;
        for (int i = 0; i < bins; ++i)
            if (n[i]) {
                mean.push_back(Rgb{sum[i].r / n[i], sum[i].g / n[i], sum[i].b / n[i]});
                luma.push_back(Luma(mean.back()));
            }
        if (mean.size() < 8) continue;
        std::vector<double> sorted(luma);
        std::nth_element(sorted.begin(), sorted.begin() + (ptrdiff_t)(sorted.size() / 2), sorted.end());
        const double med = sorted[sorted.size() / 2];
        if (med < kBesideLuma) continue;
        Rgb ref;
        int nref = 0;
        for (size_t i = 0; i < mean.size(); ++i)
            if (std::abs(luma[i] - med) <= kBesideTol) ref.r += mean[i].r, ref.g += mean[i].g, ref.b += mean[i].b, ++nref;
        ref = Rgb{ref.r / nref, ref.g / nref, ref.b / nref};
        int even = 0;
        for (const Rgb& m : mean) even += Dist2(m, ref) <= kBesideTol * kBesideTol;
        const double share = (double)even / (double)mean.size();
        if (share > best) best = share, *strip = ref, *stripSide = side;
    }
    return best;
}

/* How deep the strip of colour strip reaches into the candidate from the
 * line, on side stripSide, in millimetres: the first distance where less
 * than half the positions along the line keep its colour, at most
 * kStripReachMm. */
double StripDepth(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut, int stripSide,
                  const Rgb& strip)
{
    const double c = std::cos(theta), s = std::sin(theta);
    const int reach = (int)std::ceil(kStripReachMm / sc.mmPerPx);
    std::vector<int> n((size_t)reach + 1, 0), same((size_t)reach + 1, 0);
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double a = axis == 0 ? c * dx + s * dy : -s * dx + c * dy;
        const double d = (a - cut) * stripSide;
        if (d < 0 || d >= reach + 1) continue;
        ++n[(size_t)d];
        same[(size_t)d] += Dist2(sc.img->At(k % sc.w, k / sc.w), strip) <= kBesideTol * kBesideTol;
    }
    int d = (int)(kBesideFromMm / sc.mmPerPx);
    while (d <= reach && n[(size_t)d] > 0 && 2 * same[(size_t)d] >= n[(size_t)d]) ++d;
    return std::min(kStripReachMm, d * sc.mmPerPx);
}

/* One print lying over another, or two prints that touch: their union
 * is nearly one rectangle, but the upper print's edge crosses it as a
 * straight colour step, and the outline steps there too (a horizon in
 * one print has the step without the outline's), or a light strip of
 * border paper runs beside it.  Cut along it, each half judged again. */
bool CutAtStep(const Scene& sc, const Blob& b, const WorkRect& r, int depth, double needShare, double needOutlineMm,
               std::vector<Candidate>* out, int onlyAxis = -1, double minPart = 0)
{
    if (depth >= 3) return false;
    /* the weaker steps are tried only across the whole candidate */
    std::vector<StepLine> peaks;
    const StepLine best = BestStep(sc, b, r, onlyAxis, minPart, onlyAxis < 0 ? &peaks : nullptr, kEdgeStepShare);
    /* without a step in the outline the light strip must not differ from border paper
     * seen all around the candidate: a pale sky or snow beside a horizon in one bordered
     * print is light and even too */
    Rgb strip, ring;
    bool edge = false;
    if (best.axis >= 0 && best.share >= needShare) {
        int stripSide = 0;
        if (OutlineStep(sc, b, r, best.axis, best.theta, best.cut) >= needOutlineMm)
            edge = true;
        else if (BorderBeside(sc, b, r, best.axis, best.theta, best.cut, &strip, &stripSide) >= kBesideShare &&
                 !(RingBorder(sc, b, &ring) && Dist2(strip, ring) > kBandTol * kBandTol)) {
            /* a light strip that ends deeper than any border is a light part of the picture
             * (sky or snow over a straight horizon); one that runs on is a pale print's face */
            const double deep = StripDepth(sc, b, r, best.axis, best.theta, best.cut, stripSide, strip);
            edge = !(deep > kBorderDeepestMm && deep < kStripReachMm);
        }
    }
    if (edge) {
        SplitAt(sc, b, r, best.axis, best.theta, best.cut, depth, out);
        return true;
    }
    /* a step only part of the line's cells show (the upper print lies over a part of the
     * other's picture as dark or pale as its own) is an edge where the outline without its
     * tabs steps at it and the step is one straight line at full resolution; the strongest
     * step may be a horizon in one of the two */
    if (peaks.empty()) return false;
    const Blob core = Opened(sc, b);
    if (core.cells.empty()) return false;
    /* the outline's step at every peak, one turn's frame at a time */
    std::vector<double> coreStep(peaks.size(), 0.0);
    std::vector<uint8_t> done(peaks.size(), 0);
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (done[i]) continue;
        const AxisFrame f = FrameOf(sc, core, r, peaks[i].axis, peaks[i].theta);
        for (size_t j = i; j < peaks.size(); ++j)
            if (!done[j] && peaks[j].axis == f.axis && peaks[j].theta == f.theta) {
                coreStep[j] = OutlineStepIn(sc, f, peaks[j].cut);
                done[j] = 1;
            }
    }
    const Mask m = CellMask(sc, b);
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (coreStep[i] < kCoreOutlineMm) continue;
        const StraightStep q = LineStepAt(sc, m, r, peaks[i]);
        /* two prints leave a print on each side; a picture's own edge, where a part of it as
         * dark or pale as the page made the outline step, leaves a scrap on one */
        if (q.read > 0 && q.onLine >= kStraightShare * q.read &&
            SplitAt(sc, b, r, peaks[i].axis, peaks[i].theta, peaks[i].cut, depth, out, true))
            return true;
    }
    return false;
}

void Evaluate(const Scene& sc, const Blob& b, int depth, std::vector<Candidate>* out)
{
    const Mask m = CellMask(sc, b);
    const WorkRect r = MinAreaRect(b.cells, sc.w, m);
    const double fill = (double)b.cells.size() / std::max(1.0, r.w * r.h);
    const Verdict v = Judge(sc, b, r, fill);
    if (v == kDrop) return;
    /* a cut counts only when something of it is kept: pieces that are all dropped were
     * no prints, and the whole may still be one */
    const size_t before = out->size();
    auto kept = [&](bool cut) { return cut && out->size() > before; };
    if (kept(CutAtGap(sc, b, r, depth, out))) return;
    if (kept(CutAtStep(sc, b, r, depth, kStepShare, kOutlineStepMm, out))) return;
    if (kept(CutAtBorderBand(sc, b, r, depth, out))) return;
    if (v == kKeep) {
        if (fill < kFillSolid && kept(CutStraight(sc, b, r, fill, kCutSolid, depth, out))) return;
        /* tabs of tape lengthen a print, photo corners cut off may seem to; the piece of a cut
         * may be the visible part of a covered one */
        auto aspect = [](const WorkRect& q) { return std::max(q.w, q.h) / std::max(1.0, std::min(q.w, q.h)); };
        if (depth == 0 && std::min(aspect(r), aspect(Trimmed(sc, b, r))) > kUnionAspect &&
            kept(CutAtStep(sc, b, r, depth, kLongStepShare, 0, out, r.w >= r.h ? 0 : 1,
                           std::min(r.w, r.h) / kUnionAspect)))
            return;
        out->push_back(Kept(sc, b, r, fill));
        return;
    }
    if (kept(Split(sc, b, depth, out))) return;
    if (kept(CutStraight(sc, b, r, fill, kFillMin, depth, out))) return;
    /* solid but too long for one print: two prints end to end, cut at their clearest step */
    if (fill >= kFillKeep && std::max(r.w, r.h) > kMaxAspect * std::min(r.w, r.h) &&
        kept(CutAtStep(sc, b, r, depth, kLongStepShare, 0, out, r.w >= r.h ? 0 : 1)))
        return;
    /* unsplittable: keep it only if its sole fault is a modest shortfall of fill */
    const double shortSide = std::min(r.w, r.h), longSide = std::max(r.w, r.h);
    int touch = 0;
    for (int32_t k : b.cells) {
        const int x = k % sc.w, y = k / sc.w;
        if (x == 0 || y == 0 || x == sc.w - 1 || y == sc.h - 1) ++touch;
    }
    if (!(shortSide >= sc.minPx && longSide <= sc.maxPx && longSide <= kMaxAspect * shortSide &&
          r.w * r.h <= kMaxAreaShare * sc.w * sc.h && touch <= kTouchShare * shortSide))
        return;
    /* tabs of tape may be all that keeps its fill short */
    double trimmedFill = fill;
    Trimmed(sc, b, r, &trimmedFill);
    if (std::max(fill, trimmedFill) >= (depth == 0 ? kFillMinWhole : kFillMin)) out->push_back(Kept(sc, b, r, fill));
}

/* Whether a component lying in a hole of another is a print of its own
 * (a print in a sleeve pocket or a printed frame): both sides print-sized
 * and fairly rectangular.  The picture inside a dark print's white border
 * on a black page leaves only scattered bits of ink, none of them such. */
bool IsPrintLike(const Scene& sc, const std::vector<int32_t>& cells)
{
    Mask in((size_t)sc.w * sc.h, 0);
    for (int32_t k : cells) in[k] = 1;
    const WorkRect r = MinAreaRect(cells, sc.w, in);
    return std::min(r.w, r.h) >= sc.minPx && (double)cells.size() >= kFrameInnerFill * r.w * r.h;
}

/* Components of the ink mask with their enclosed holes filled, frames
 * dropped, each judged and if need be split. */
std::vector<Candidate> FindCandidates(const Scene& sc, const Mask& ink)
{
    const int w = sc.w, h = sc.h;
    std::vector<int32_t> comp, hole;
    const int nc = Label(ink, w, h, 1, true, &comp);
    const int nh = Label(ink, w, h, 0, false, &hole);
    /* which component encloses each hole, which hole holds each component */
    std::vector<int32_t> holeOwner(nh + 1, -1), compHole(nc + 1, 0);
    std::vector<uint8_t> holeOpen(nh + 1, 0);
    std::vector<int32_t> compSize(nc + 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = (size_t)y * w + x;
            if (comp[k]) {
                ++compSize[comp[k]];
                if (compHole[comp[k]] == 0) compHole[comp[k]] = x > 0 ? hole[k - 1] : -1;
                continue;
            }
            const int32_t hl = hole[k];
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || (*sc.outside)[k]) holeOpen[hl] = 1;
            if (holeOwner[hl] == -1) holeOwner[hl] = x > 0 ? comp[k - 1] : 0;
        }
    /* a hole holding a component large enough to be a print marks its owner a frame, when
     * the owner is thin around its holes (a seam, a frame line; not a picture with a ring in it) */
    std::vector<int64_t> holeSize(nh + 1, 0), enclosed(nc + 1, 0);
    for (size_t k = 0; k < hole.size(); ++k) ++holeSize[hole[k]];
    for (int hl = 1; hl <= nh; ++hl)
        if (!holeOpen[hl] && holeOwner[hl] > 0) enclosed[holeOwner[hl]] += holeSize[hl];
    std::vector<uint8_t> frame(nc + 1, 0);
    const double bigCells = sc.minPx * sc.minPx * 0.25;
    std::vector<std::vector<int32_t>> compCells(nc + 1);
    for (size_t k = 0; k < comp.size(); ++k)
        if (comp[k]) compCells[comp[k]].push_back((int32_t)k);
    for (int c = 1; c <= nc; ++c) {
        const int32_t hl = compHole[c];
        if (hl <= 0 || holeOpen[hl] || compSize[c] < bigCells || holeOwner[hl] <= 0) continue;
        const int32_t o = holeOwner[hl];
        if (frame[o] || compSize[o] >= kFrameFill * (double)(compSize[o] + enclosed[o])) continue;
        if (IsPrintLike(sc, compCells[c])) frame[o] = 1;
    }
    std::vector<Blob> blobs(nc + 1);
    for (size_t k = 0; k < comp.size(); ++k) {
        if (comp[k]) {
            blobs[comp[k]].cells.push_back((int32_t)k);
            continue;
        }
        const int32_t hl = hole[k];
        if (!holeOpen[hl] && holeOwner[hl] > 0 && !frame[holeOwner[hl]]) blobs[holeOwner[hl]].cells.push_back((int32_t)k);
    }
    std::vector<Candidate> out;
    for (int c = 1; c <= nc; ++c) {
        if (frame[c] || compSize[c] < bigCells * 0.5) continue;
        Evaluate(sc, blobs[c], 0, &out);
    }
    return out;
}

/* ---------------------------------------------------------------- page mottle */

/* Cells no print can hide under: away from ink, edge-dense windows and
 * edges, and from what they enclose.  A pale print's white border on an
 * ivory page is below the ink threshold but its outline is an edge, so
 * the whole print stays out of the grid instead of bleaching it. */
Mask PrintFree(const Work& wk, const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& g)
{
    const int w = wk.w, h = wk.h;
    const double ink = InkThreshold(pm);
    Mask m = EdgeDense(wk, pm, dist, g);
    for (size_t k = 0; k < m.size(); ++k) m[k] = (uint8_t)(m[k] || dist[k] >= ink || g[k] > kMottleEdge);
    m = MinMax(m, w, h, 1, true); /* close the outline's pinholes */
    std::vector<int32_t> hole;
    const int nh = Label(m, w, h, 0, false, &hole);
    std::vector<uint8_t> open(nh + 1, 0);
    for (int x = 0; x < w; ++x) open[hole[x]] = open[hole[(size_t)(h - 1) * w + x]] = 1;
    for (int y = 0; y < h; ++y) open[hole[(size_t)y * w]] = open[hole[(size_t)y * w + w - 1]] = 1;
    for (size_t k = 0; k < m.size(); ++k) m[k] = (uint8_t)(m[k] || !open[hole[k]]);
    m = MinMax(m, w, h, std::max(1, (int)std::lround(kMottleGuardMm / wk.mmPerPx)), true);
    for (uint8_t& v : m) v = (uint8_t)!v;
    return m;
}

/* One binomial (1 2 1) pass over a grid of weighted residual sums: a
 * cell's own page counts most, its neighbours' fill a cell with little. */
void SmoothGrid(int gw, int gh, std::vector<Rgb>* sum, std::vector<double>* wt)
{
    std::vector<Rgb> s2(sum->size());
    std::vector<double> w2(wt->size(), 0.0);
    for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
            Rgb acc;
            double aw = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int X = gx + dx, Y = gy + dy;
                    if (X < 0 || Y < 0 || X >= gw || Y >= gh) continue;
                    const double f = (dx ? 1 : 2) * (dy ? 1 : 2);
                    const size_t q = (size_t)Y * gw + X;
                    acc.r += f * (*sum)[q].r, acc.g += f * (*sum)[q].g, acc.b += f * (*sum)[q].b;
                    aw += f * (*wt)[q];
                }
            s2[(size_t)gy * gw + gx] = acc;
            w2[(size_t)gy * gw + gx] = aw;
        }
    sum->swap(s2);
    wt->swap(w2);
}

/* Cells without page (inside prints) take the mean of their known
 * neighbours, ring by ring from the page around them.  False when no
 * cell is known. */
bool FillGrid(int gw, int gh, std::vector<Rgb>* res, std::vector<uint8_t>* known)
{
    size_t nKnown = (size_t)std::count(known->begin(), known->end(), 1);
    if (nKnown == 0) return false;
    while (nKnown < res->size()) {
        std::vector<uint8_t> next = *known;
        for (int gy = 0; gy < gh; ++gy)
            for (int gx = 0; gx < gw; ++gx) {
                const size_t g = (size_t)gy * gw + gx;
                if ((*known)[g]) continue;
                Rgb acc;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int X = gx + dx, Y = gy + dy;
                        if (X < 0 || Y < 0 || X >= gw || Y >= gh || !(*known)[(size_t)Y * gw + X]) continue;
                        const Rgb& q = (*res)[(size_t)Y * gw + X];
                        acc.r += q.r, acc.g += q.g, acc.b += q.b;
                        ++n;
                    }
                if (n == 0) continue;
                (*res)[g] = Rgb{acc.r / n, acc.g / n, acc.b / n};
                next[g] = 1;
                ++nKnown;
            }
        known->swap(next);
    }
    return true;
}

/* The page's cloudy mottle and shadows, which the quadratic cannot follow
 * and which would otherwise count as noise and raise the ink threshold
 * over a pale print: each grid cell the mean residual from the quadratic
 * of its print-free page cells, smoothed and filled in.  Kept only when it
 * lowers the noise (where the page's own structure is finer than the grid,
 * stripes or grain, the outline takes the page away and the grid says
 * nothing). */
void ModelMottle(const Work& wk, const std::vector<double>& g, PageModel* pm)
{
    const int w = wk.w, h = wk.h;
    const std::vector<double> dist = PageDistance(wk, *pm);
    const double ink = InkThreshold(*pm);
    const Mask free = PrintFree(wk, *pm, dist, g);
    const int bs = std::max(2, (int)std::lround(kMottleCellMm / wk.mmPerPx));
    const int gw = (w + bs - 1) / bs, gh = (h + bs - 1) / bs;
    std::vector<Rgb> sum((size_t)gw * gh);
    std::vector<double> wt((size_t)gw * gh, 0.0), all((size_t)gw * gh, 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = (size_t)y * w + x, c = (size_t)(y / bs) * gw + x / bs;
            all[c] += 1;
            if (!free[k] || dist[k] >= ink) continue;
            const Rgb& px = wk.px[k];
            const Rgb s = pm->At(x + 0.5, y + 0.5);
            sum[c].r += px.r - s.r, sum[c].g += px.g - s.g, sum[c].b += px.b - s.b;
            wt[c] += 1;
        }
    for (size_t c = 0; c < wt.size(); ++c)
        if (wt[c] < kMottleShare * all[c]) wt[c] = 0, sum[c] = Rgb{};
    for (int pass = 0; pass < kMottleSmooth; ++pass) SmoothGrid(gw, gh, &sum, &wt);
    std::vector<Rgb> res((size_t)gw * gh);
    std::vector<uint8_t> known((size_t)gw * gh, 0);
    for (size_t c = 0; c < res.size(); ++c)
        if (wt[c] > 0) {
            res[c] = Rgb{sum[c].r / wt[c], sum[c].g / wt[c], sum[c].b / wt[c]};
            known[c] = 1;
        }
    if (!FillGrid(gw, gh, &res, &known)) return;
    PageModel lm = *pm;
    lm.mottle.swap(res);
    lm.gw = gw;
    lm.gh = gh;
    lm.cell = bs;
    lm.noise = SurfaceNoise(wk, lm, pm->step, pm->tol);
    if (lm.noise < pm->noise) *pm = lm;
}

/* ---------------------------------------------------------------- whole page */

struct PageResult {
    RF_ALBUM_PAGE page{};
    std::vector<Fitted> prints;
};

double GlassShare(const Work& wk)
{
    const int in = (int)std::lround(kRingInMm / wk.mmPerPx), out = (int)std::lround(kRingOutMm / wk.mmPerPx);
    int glass = 0, all = 0;
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x) {
            const int edge = std::min({x, y, wk.w - 1 - x, wk.h - 1 - y});
            if (edge < in || edge >= out) continue;
            const Rgb& c = wk.At(x, y);
            ++all;
            if (Luma(c) >= kGlassLuma && Chroma(c) <= kGlassChroma) ++glass;
        }
    return all ? (double)glass / all : 1.0;
}

/* A working rectangle set up for many inside tests. */
struct RectTest {
    double cx, cy, c, s, hw, hh;
    RectTest(const WorkRect& r, double margin)
        : cx(r.cx), cy(r.cy), c(std::cos(r.theta)), s(std::sin(r.theta)), hw(r.w / 2 + margin), hh(r.h / 2 + margin)
    {
    }
    bool Inside(double x, double y) const
    {
        const double u = c * (x - cx) + s * (y - cy), v = -s * (x - cx) + c * (y - cy);
        return std::abs(u) <= hw && std::abs(v) <= hh;
    }
};

/* Share of the lines across a candidate's middle, along either axis, that
 * are nearly all page: the gaps between the lines of a text block; a
 * picture has next to none (its border, page-like on a light page, lies
 * outside the middle). */
double PageLines(const Work& wk, const Mask& page, const WorkRect& r)
{
    const double rad = std::hypot(r.w, r.h) / 2 + 1;
    const RectTest in(r, 0);
    const int nu = std::max(1, (int)std::ceil(r.w)), nv = std::max(1, (int)std::ceil(r.h));
    std::vector<int> cu(nu, 0), pu(nu, 0), cv(nv, 0), pv(nv, 0);
    for (int y = std::max(0, (int)(r.cy - rad)); y <= std::min(wk.h - 1, (int)(r.cy + rad)); ++y)
        for (int x = std::max(0, (int)(r.cx - rad)); x <= std::min(wk.w - 1, (int)(r.cx + rad)); ++x) {
            const double px = x + 0.5 - in.cx, py = y + 0.5 - in.cy;
            const double u = in.c * px + in.s * py, v = -in.s * px + in.c * py;
            if (std::abs(u) > in.hw || std::abs(v) > in.hh) continue;
            const int iu = std::min(nu - 1, (int)(u + r.w / 2)), iv = std::min(nv - 1, (int)(v + r.h / 2));
            const int pg = page[(size_t)y * wk.w + x];
            ++cu[iu], pu[iu] += pg, ++cv[iv], pv[iv] += pg;
        }
    auto share = [](const std::vector<int>& c, const std::vector<int>& p) {
        const int n = (int)c.size(), skip = (int)(n * kLineSkipShare);
        int lines = 0, gaps = 0;
        for (int i = skip; i < n - skip; ++i) {
            if (c[i] == 0) continue;
            ++lines;
            gaps += p[i] >= kLinePage * c[i];
        }
        return lines ? (double)gaps / lines : 0.0;
    };
    return std::max(share(cu, pu), share(cv, pv));
}

/* Candidates whose rectangle is mostly ink before any hole was filled, and
 * little of it page-coloured nor crossed by lines of page: an album page
 * nearly always holds one such print, while the rooms of a plan or the
 * boxes of a form are frame lines around empty page and a text block is
 * strokes with page between them (blurred together into edge-dense ink). */
int CountSolid(const Work& wk, const Mask& ink, const Mask& page, const std::vector<Candidate>& cands)
{
    int solid = 0;
    for (const Candidate& c : cands) {
        const double rad = std::hypot(c.rect.w, c.rect.h) / 2 + 1;
        const RectTest in(c.rect, 0);
        int64_t inked = 0, all = 0, pg = 0;
        for (int y = std::max(0, (int)(c.rect.cy - rad)); y <= std::min(wk.h - 1, (int)(c.rect.cy + rad)); ++y)
            for (int x = std::max(0, (int)(c.rect.cx - rad)); x <= std::min(wk.w - 1, (int)(c.rect.cx + rad)); ++x) {
                if (!in.Inside(x + 0.5, y + 0.5)) continue;
                ++all;
                inked += ink[(size_t)y * wk.w + x];
                pg += page[(size_t)y * wk.w + x];
            }
        solid += all > 0 && (double)inked >= kSolidShare * (double)all && (double)pg < kSolidPageMax * (double)all &&
                 PageLines(wk, page, c.rect) < kPageLinesMax;
    }
    return solid;
}

/* Ink share of the page outside the candidates and the cover bands: a few
 * captions on an album page, text blocks on a printed page. */
double StrayInk(const Work& wk, const Mask& ink, const Mask& outside, const std::vector<Candidate>& cands)
{
    const double margin = kStrayMarginMm / wk.mmPerPx;
    std::vector<RectTest> rects;
    for (const Candidate& c : cands) rects.emplace_back(c.rect, margin);
    int64_t inked = 0, all = 0;
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x) {
            const size_t k = (size_t)y * wk.w + x;
            if (outside[k]) continue;
            bool inPrint = false;
            for (const RectTest& r : rects)
                if (r.Inside(x + 0.5, y + 0.5)) {
                    inPrint = true;
                    break;
                }
            if (inPrint) continue;
            ++all;
            inked += ink[k];
        }
    return all ? (double)inked / (double)all : 0.0;
}

bool Overlapping(const Box& a, const Box& b)
{
    /* overlap share of the smaller, estimated on a grid over the smaller box */
    const Box& s = a.w * a.h <= b.w * b.h ? a : b;
    const Box& l = &s == &a ? b : a;
    const int n = 12;
    int inside = 0;
    const double cs = std::cos(s.theta), ss = std::sin(s.theta), cl = std::cos(l.theta), sl = std::sin(l.theta);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double u = ((i + 0.5) / n - 0.5) * s.w, v = ((j + 0.5) / n - 0.5) * s.h;
            const double x = s.cx + cs * u - ss * v - l.cx, y = s.cy + ss * u + cs * v - l.cy;
            const double lu = cl * x + sl * y, lv = -sl * x + cl * y;
            if (std::abs(lu) <= l.w / 2 && std::abs(lv) <= l.h / 2) ++inside;
        }
    return inside > kDuplicateShare * n * n;
}

PageResult AnalysePage(const Source& src, const Work& wk, const RF_ALBUM_OPTIONS& opt, bool fit)
{
    PageResult res;
    PageModel pm = ModelPage(wk);
    const std::vector<double> grad = Gradient(wk);
    ModelMottle(wk, grad, &pm);
    res.page.modelled = 1;
    res.page.glassShare = GlassShare(wk);
    res.page.pageRgb[0] = pm.dominant.r;
    res.page.pageRgb[1] = pm.dominant.g;
    res.page.pageRgb[2] = pm.dominant.b;
    res.page.noise = pm.noise;

    const std::vector<double> dist = PageDistance(wk, pm);
    const double ink = InkThreshold(pm);
    Mask outside;
    FindOutside(wk, dist, ink, &outside, res.page.outside);
    Mask mask = EdgeDense(wk, pm, dist, grad);
    for (size_t k = 0; k < mask.size(); ++k) mask[k] = (uint8_t)((mask[k] || dist[k] >= ink) && !outside[k]);
    MarkSpanningBands(wk, mask, &outside);
    for (size_t k = 0; k < mask.size(); ++k) mask[k] = (uint8_t)(mask[k] && !outside[k]);
    const Mask rawInk = mask;
    const int r = std::max(1, (int)std::lround(kOpenMm / wk.mmPerPx));
    mask = MinMax(MinMax(mask, wk.w, wk.h, r, false), wk.w, wk.h, r, true);
    for (size_t k = 0; k < mask.size(); ++k) mask[k] = (uint8_t)(mask[k] && !outside[k]);

    Scene sc;
    sc.w = wk.w;
    sc.h = wk.h;
    sc.mmPerPx = wk.mmPerPx;
    sc.minPx = opt.minPrintMm / wk.mmPerPx;
    sc.maxPx = opt.maxPrintMm / wk.mmPerPx;
    sc.outside = &outside;
    Mask pageLike(dist.size());
    for (size_t k = 0; k < dist.size(); ++k) pageLike[k] = dist[k] < ink;
    sc.page = &pageLike;
    sc.img = &wk;
    sc.src = &src;
    sc.factor = wk.factor;
    const std::vector<Candidate> cands = FindCandidates(sc, mask);
    res.page.candidates = (int16_t)std::min<size_t>(cands.size(), INT16_MAX);

    res.page.strayInk = StrayInk(wk, rawInk, outside, cands);
    res.page.solid = (int16_t)CountSolid(wk, rawInk, pageLike, cands);
    const double f = wk.factor;
    for (const Candidate& c : cands) {
        Box coarse{c.rect.cx * f, c.rect.cy * f, c.rect.w * f, c.rect.h * f, c.rect.theta};
        Fitted p;
        if (fit) {
            p = FitPrint(src, pm, wk.factor, coarse);
            /* what trimming took off may have been print after all (a pale picture's thin
             * mask): the rectangle whose sides the edge fit finds better wins */
            if (c.trimmed) {
                const Box whole{c.whole.cx * f, c.whole.cy * f, c.whole.w * f, c.whole.h * f, c.whole.theta};
                const Fitted q = FitPrint(src, pm, wk.factor, whole);
                if (q.support > p.support) p = q;
            }
        } else {
            p.print = p.picture = coarse;
        }
        bool dup = false;
        for (Fitted& q : res.prints)
            if (Overlapping(q.print, p.print)) {
                if (p.print.w * p.print.h > q.print.w * q.print.h) q = p;
                dup = true;
                break;
            }
        if (!dup) res.prints.push_back(p);
    }
    return res;
}

RF_RECT ToRect(const Box& b) { return RF_RECT{b.cx, b.cy, b.w, b.h, b.theta}; }

}  // namespace

/* ---------------------------------------------------------------- shared pieces */

bool Source::Init(const DOCUMENT_DATA& doc)
{
    if (doc.pTargetImage == nullptr || doc.ImageW < 1 || doc.ImageH < 1 || doc.ImgResolution < 1) return false;
    if (doc.ImageW > RegionAnalyzer::kMaxSide || doc.ImageH > RegionAnalyzer::kMaxSide) return false;
    if ((int64_t)doc.ImageW * doc.ImageH > RegionAnalyzer::kMaxPixels) return false;
    bpp = doc.ImgDataType == 2 ? 4 : 3;
    if ((uint64_t)doc.ImgRowByte < (uint64_t)doc.ImageW * (uint64_t)bpp) return false;
    switch (doc.ImgDataType) {
    case 1: ri = 2, gi = 1, bi = 0; break;
    case 2: ri = 1, gi = 2, bi = 3; break;
    default: ri = 0, gi = 1, bi = 2; break;
    }
    px = doc.pTargetImage;
    w = doc.ImageW;
    h = doc.ImageH;
    row = doc.ImgRowByte;
    dpi = doc.ImgResolution;
    return true;
}

Rgb PageModel::At(double x, double y) const
{
    double t[6];
    QuadFit::Terms(x * sx, y * sy, t);
    double v[3] = {0, 0, 0};
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 6; ++i) v[ch] += coef[ch][i] * t[i];
    if (!mottle.empty()) {
        const double gx = std::min(std::max(x / cell - 0.5, 0.0), gw - 1.0);
        const double gy = std::min(std::max(y / cell - 0.5, 0.0), gh - 1.0);
        const int x0 = (int)gx, y0 = (int)gy;
        const int x1 = std::min(x0 + 1, gw - 1), y1 = std::min(y0 + 1, gh - 1);
        const double fx = gx - x0, fy = gy - y0;
        const Rgb& a = mottle[(size_t)y0 * gw + x0];
        const Rgb& b = mottle[(size_t)y0 * gw + x1];
        const Rgb& c = mottle[(size_t)y1 * gw + x0];
        const Rgb& d = mottle[(size_t)y1 * gw + x1];
        auto mix = [&](double pa, double pb, double pc, double pd) {
            return (pa * (1 - fx) + pb * fx) * (1 - fy) + (pc * (1 - fx) + pd * fx) * fy;
        };
        v[0] += mix(a.r, b.r, c.r, d.r);
        v[1] += mix(a.g, b.g, c.g, d.g);
        v[2] += mix(a.b, b.b, c.b, d.b);
    }
    return Rgb{v[0], v[1], v[2]};
}

}  // namespace album

/* ---------------------------------------------------------------- entry points */

RF_ALBUM_OPTIONS AlbumDefaults()
{
    RF_ALBUM_OPTIONS o{};
    o.minPrintMm = 38;
    o.maxPrintMm = 260;
    o.fitEdges = 1;
    return o;
}

int16_t AlbumPrints(const DOCUMENT_DATA& doc, const RF_ALBUM_OPTIONS* options, RF_ALBUM* out)
{
    if (out == nullptr) return rfParameterErr;
    out->count = 0;
    out->print = nullptr;
    out->page = RF_ALBUM_PAGE{};
    album::Source src;
    if (!src.Init(doc)) return rfParameterErr;
    const RF_ALBUM_OPTIONS opt = options ? *options : AlbumDefaults();
    if (!(opt.minPrintMm > 0) || !(opt.maxPrintMm >= opt.minPrintMm)) return rfParameterErr;
    try {
        const album::PageResult res = album::AnalysePage(src, album::Reduce(src), opt, opt.fitEdges != 0);
        out->page = res.page;
        if (res.prints.empty()) return rfNoErr;
        RF_PRINT* list = new RF_PRINT[res.prints.size()];
        for (size_t i = 0; i < res.prints.size(); ++i) {
            const album::Fitted& f = res.prints[i];
            RF_PRINT& p = list[i];
            std::memset(&p, 0, sizeof p);
            p.refined = f.edgesFound ? 1 : 0;
            p.bordered = f.bordered ? 1 : 0;
            p.exact = p.print = album::ToRect(f.print);
            p.picture = album::ToRect(f.picture);
        }
        out->print = list;
        out->count = (int32_t)res.prints.size();
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    }
    return rfNoErr;
}

void ReleaseAlbum(RF_ALBUM* album)
{
    if (album == nullptr) return;
    delete[] album->print;
    album->print = nullptr;
    album->count = 0;
}

int16_t IsAlbumPage(const DOCUMENT_DATA& doc, const IMG_TYPE_DATA* exact, int16_t* isAlbum, RF_ALBUM_PAGE* page)
{
    if (isAlbum == nullptr) return rfParameterErr;
    *isAlbum = 0;
    album::Source src;
    if (!src.Init(doc)) return rfParameterErr;
    try {
        const bool printed = exact && (exact->ImgType == itTextLine || exact->ImgType == itText ||
                                       exact->ImgType == itMixedDoc);
        const album::Work wk = album::Reduce(src);
        const double glass = album::GlassShare(wk);
        /* Loose prints on the glass, or a printed page: the answer is no
         * whatever the page model would find, and on a glass scan the model
         * would cost more than the exact analysis's second pass. */
        if (glass >= album::kGlassShareMax || printed) {
            if (page) {
                *page = RF_ALBUM_PAGE{};
                page->glassShare = glass;
            }
            return rfNoErr;
        }
        const album::PageResult res = album::AnalysePage(src, wk, AlbumDefaults(), false);
        if (page) *page = res.page;
        *isAlbum = (int16_t)(res.page.glassShare < album::kGlassShareMax && res.page.solid > 0 && !printed &&
                             res.page.strayInk < (res.page.noise < album::kSmoothNoise ? album::kStrayInkSmooth
                                                                                        : album::kStrayInkMax));
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    }
    return rfNoErr;
}
