/*
 * print_join.cpp
 *
 * Detections -> prints: the two parts of a print the analysis split are
 * joined (the same angle, the same width, touching or overlapping along
 * one axis, no glass gap between them), a detection mostly inside another
 * is absorbed by it, and a part of a print typed as another area joins
 * the located photo it continues.  Reads the gray view only to look for a
 * glass gap along the seam.  Makes the joined rectangles and, per
 * rectangle, the location entries it holds.
 *
 * Entry points: SubjectOf, JoinParts.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "refine/print_internal.h"

namespace refine {
namespace print {

int32_t SubjectOf(const std::vector<int>& g)
{
    for (int e : g)
        if (e >= 0) return e + 1;
    return 0;
}

namespace {

/* q's centre, size and turn in r's own frame (w and h swapped when q is
 * turned by about a quarter). */
struct InFrame {
    double du, dv, qw, qh, da;
};

InFrame InFrameOf(const RF_RECT& r, const RF_RECT& q)
{
    const Vec d{q.cx - r.cx, q.cy - r.cy};
    const double diff = q.theta - r.theta;
    const double da = ra::PosMod(diff + ra::kPi / 4, ra::kPi / 2) - ra::kPi / 4;
    const bool swap = std::fabs(ra::PosMod(diff + ra::kPi / 2, ra::kPi) - ra::kPi / 2) > ra::kPi / 4;
    return InFrame{Dot(d, ra::AxisU(r)), Dot(d, ra::AxisV(r)), swap ? q.h : q.w, swap ? q.w : q.h, da};
}

/* Whether level matches the glass beyond both ends of a seam line through
 * o along tan (length L): a light band inside one picture (2 of the splits
 * left on the tuning corpora, 20 levels from the glass) is no glass gap,
 * however flat.  True when no glass can be read there. */
bool LikeGlassBeyond(ra::GrayImage& gray, Vec o, Vec tan, double L, int32_t dpi, double level,
                     const PrintTunables& t)
{
    const double a = L / 2 + SpanPx(1.5, dpi, gray), b = L / 2 + SpanPx(4.0, dpi, gray);
    const Vec p0 = o - b * tan, p1 = o + b * tan;
    if (!gray.Prepare(std::min(p0.x, p1.x) - 1, std::min(p0.y, p1.y) - 1, std::max(p0.x, p1.x) + 1,
                      std::max(p0.y, p1.y) + 1))
        return true;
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
 * parallel to their facing sides?  *budget is the samples the seams of
 * one refinement may still read: on a glass crowded with specks every
 * pair is within reach of every other, and their seams would cost the
 * square of their number.  Past it a seam is taken for glass unread (the
 * two stay apart) and *budget is left negative. */
bool SeamIsGlass(ra::GrayImage& gray, const RF_RECT& r, const RF_RECT& q, int axis, int32_t dpi,
                 const PrintTunables& t, double* budget)
{
    const Vec u = ra::AxisU(r), v = ra::AxisV(r), c{r.cx, r.cy};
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
    const double half = std::fabs(hi - lo) / 2 + SpanPx(1.5, dpi, gray);
    const int nt = std::max(kMinRows, (int)(0.9 * L));
    const double step = 0.5;
    const int ns = (int)std::ceil((2 * half + step) / step);
    if ((double)nt * ns > *budget) {
        *budget = -1.0;
        return true;
    }
    *budget -= (double)nt * ns;
    std::vector<double> img((size_t)nt * ns);
    {
        const Vec a = c0 - (0.45 * L) * tan - half * n, b = c0 + (0.45 * L) * tan + (half + step) * n;
        const Vec a2 = c0 - (0.45 * L) * tan + (half + step) * n, b2 = c0 + (0.45 * L) * tan - half * n;
        if (!gray.Prepare(std::min({a.x, b.x, a2.x, b2.x}), std::min({a.y, b.y, a2.y, b2.y}),
                          std::max({a.x, b.x, a2.x, b2.x}), std::max({a.y, b.y, a2.y, b2.y})))
            return false;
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

/* The entries not gone, in their order. */
void Compact(const std::vector<char>& gone, std::vector<RF_RECT>* rects, std::vector<std::vector<int>>* groups)
{
    size_t k = 0;
    for (size_t i = 0; i < rects->size(); ++i)
        if (!gone[i]) {
            if (k != i) (*rects)[k] = (*rects)[i], (*groups)[k] = std::move((*groups)[i]);
            ++k;
        }
    rects->resize(k);
    groups->resize(k);
}

/* A detection lying for the most part inside another (a piece of a print
 * the analysis found on its own, the middle between two joined parts) is
 * part of that print: it joins its group and gives no print of its own.
 * Prints on a glass do not lie on top of each other. */
void AbsorbInside(double share, ra::Trace trace, std::vector<RF_RECT>* rects, std::vector<std::vector<int>>* groups)
{
    const size_t n = rects->size();
    std::vector<Quad> quads(n);
    std::vector<Box> boxes(n);
    for (size_t i = 0; i < n; ++i) boxes[i] = BoxOf(quads[i] = ra::Corners((*rects)[i]));
    BoxIndex index(boxes);
    std::vector<char> gone(n, 0);
    std::vector<size_t> near;
    for (size_t j = 0; j < n; ++j) {
        const double area = (*rects)[j].w * (*rects)[j].h;
        /* a host overlaps by a positive share: its box meets this one's;
         * an empty or unreadable area asks every other */
        index.Near(area > 0 ? boxes[j] : kEverywhere, &near);
        size_t host = n;
        for (size_t i : near)
            if (i != j && (*rects)[i].w * (*rects)[i].h > area && ra::OverlapArea(quads[i], quads[j]) >= share * area) {
                host = i;
                break;
            }
        if (host == n) continue;
        const int32_t absorbed = SubjectOf((*groups)[j]);
        (*groups)[host].insert((*groups)[host].end(), (*groups)[j].begin(), (*groups)[j].end());
        if (trace) {
            const double inside = ra::OverlapArea(quads[host], quads[j]) / area;
            trace.Event("prints.join", JoinReason::absorbed_inside, SubjectOf((*groups)[host]), (*rects)[host],
                        {{"other", (double)absorbed}, {"inside_share", inside}});
        }
        index.Remove(j);
        gone[j] = 1;
    }
    Compact(gone, rects, groups);
}

/* A join of q (group other) to r, or its refusal, with the figures the
 * decision compared. */
void TraceJoin(ra::Trace trace, JoinReason why, const std::vector<int>& group, const std::vector<int>& other,
               const RF_RECT& rect, const RF_RECT& r, const InFrame& f, int axis, double gap, int32_t dpi)
{
    const double off = axis == 0 ? std::fabs(f.dv) : std::fabs(f.du);
    const double size = axis == 0 ? std::fabs(r.h - f.qh) : std::fabs(r.w - f.qw);
    trace.Event("prints.join", why, SubjectOf(group), rect,
                {{"other", (double)SubjectOf(other)},
                 {"angle_diff_deg", ra::RadToDeg(f.da)},
                 {"align_mm", ra::PxToMm(off, dpi)},
                 {"size_diff_mm", ra::PxToMm(size, dpi)},
                 {"gap_mm", ra::PxToMm(gap, dpi)}});
}

bool PartOnly(const std::vector<int>& g)
{
    return std::all_of(g.begin(), g.end(), [](int e) { return e == kPartEntry; });
}

/* Joins r = rects[i] and q = rects[j] (i before j) when they are the two
 * parts of one print: the same angle, the same width, touching or
 * overlapping along one axis, no glass gap between them.  The union takes
 * i's place. */
bool JoinPair(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t, ra::Trace trace, size_t i, size_t j,
              std::vector<RF_RECT>* rects, std::vector<std::vector<int>>* groups, double* seamBudget)
{
    const double tol = ra::MmToPx(t.mergeAlignMm, dpi), maxGap = ra::MmToPx(t.mergeGapMm, dpi);
    const double seamCheck = -ra::MmToPx(1.0, dpi);
    if (PartOnly((*groups)[i]) && PartOnly((*groups)[j])) return false;
    const RF_RECT r = (*rects)[i], q = (*rects)[j];
    const InFrame f = InFrameOf(r, q);
    if (std::fabs(f.da) > ra::DegToRad(t.mergeDAngDeg)) return false;
    for (int axis = 0; axis < 2; ++axis) {
        const double gap = axis == 0 ? std::fabs(f.du) - (r.w + f.qw) / 2 : std::fabs(f.dv) - (r.h + f.qh) / 2;
        const bool aligned = axis == 0 ? std::fabs(f.dv) <= tol && std::fabs(r.h - f.qh) <= tol
                                       : std::fabs(f.du) <= tol && std::fabs(r.w - f.qw) <= tol;
        if (!aligned || gap > maxGap) continue;
        /* an area typed otherwise next to a photo is no print of its own: a light
         * band of the picture between the two does not part them */
        const bool part = PartOnly((*groups)[i]) || PartOnly((*groups)[j]);
        if (!part && gap > seamCheck && SeamIsGlass(gray, r, q, axis, dpi, t, seamBudget)) {
            if (trace)
                TraceJoin(trace, *seamBudget < 0 ? JoinReason::kept_apart_unread : JoinReason::kept_apart_glass_seam,
                          (*groups)[i], (*groups)[j], r, r, f, axis, gap, dpi);
            continue;
        }
        /* the union in r's frame, the angle weighted by area */
        const double a = std::min(-r.w / 2, f.du - f.qw / 2), b = std::max(r.w / 2, f.du + f.qw / 2);
        const double c = std::min(-r.h / 2, f.dv - f.qh / 2), d = std::max(r.h / 2, f.dv + f.qh / 2);
        const Vec cen = Vec{r.cx, r.cy} + ((a + b) / 2) * ra::AxisU(r) + ((c + d) / 2) * ra::AxisV(r);
        /* the analysis may locate a photo of no area: the two weigh alike then */
        const double wa = std::max(0.0, r.w * r.h), wb = std::max(0.0, f.qw * f.qh);
        const double turn = wa + wb > 0 ? f.da * wb / (wa + wb) : f.da / 2;
        (*rects)[i] = RF_RECT{cen.x, cen.y, b - a, d - c, r.theta + turn};
        (*groups)[i].insert((*groups)[i].end(), (*groups)[j].begin(), (*groups)[j].end());
        if (trace)
            TraceJoin(trace, part ? JoinReason::joined_part : JoinReason::joined_split, (*groups)[i], (*groups)[j],
                      (*rects)[i], r, f, axis, gap, dpi);
        return true;
    }
    return false;
}

/* Joins pairs in the order of a loop over all pairs (i, j), i < j, that
 * starts again after each join, until none joins.  Two that join have
 * centres at most their half-diagonals, the gap and the alignment apart,
 * so the index gives the candidates; and after a join at (i, j) every pair
 * before i not holding i failed already, so the next look starts there. */
void JoinSplits(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t, ra::Trace trace,
                std::vector<RF_RECT>* rects, std::vector<std::vector<int>>* groups)
{
    const double pad = ra::MmToPx(t.mergeGapMm, dpi) + ra::MmToPx(t.mergeAlignMm, dpi) + 1.0;
    const size_t n = rects->size();
    std::vector<Box> boxes(n);
    for (size_t i = 0; i < n; ++i) boxes[i] = BoxAround((*rects)[i], 0);
    BoxIndex index(boxes);
    std::vector<char> gone(n, 0);
    std::vector<size_t> near;
    // samples of glass seams, in proportion to the glass (a few pairs of
    // prints on an A4 glass read well under a sample per pixel)
    double seamBudget = 16.0 * gray.width() * gray.height() + 1e6;
    auto join = [&](size_t i, size_t j) {
        if (!JoinPair(gray, dpi, t, trace, i, j, rects, groups, &seamBudget)) return false;
        index.Remove(j);
        index.Update(i, BoxAround((*rects)[i], 0));
        gone[j] = 1;
        return true;
    };
    size_t from = 0;
    bool changed = false; /* rects[from] was joined: the pairs before it that hold it come first */
    for (bool merged = true; merged;) {
        merged = false;
        if (changed) {
            index.Near(BoxAround((*rects)[from], pad), &near);
            for (size_t a : near)
                if (a < from && join(a, from)) {
                    from = a, merged = true;
                    break;
                }
            if (merged) continue;
        }
        for (size_t i = from; i < n && !merged; ++i) {
            if (gone[i]) continue;
            index.Near(BoxAround((*rects)[i], pad), &near);
            for (size_t j : near)
                if (j > i && join(i, j)) {
                    from = i, merged = true;
                    break;
                }
        }
        changed = merged;
    }
    Compact(gone, rects, groups);
    if (t.absorbInside > 0) AbsorbInside(t.absorbInside, trace, rects, groups);
}

}  // namespace

void JoinParts(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t, const SideSearch& ss,
               const std::vector<RF_RECT>& parts, ra::Trace trace, std::vector<RF_RECT>* rects,
               std::vector<std::vector<int>>* groups)
{
    const Blocks none{{}, (double)gray.width(), (double)gray.height()};
    for (const RF_RECT& r : parts) {
        rects->push_back(TightenToPicture(ss, none, r));
        groups->push_back({kPartEntry});
    }
    JoinSplits(gray, dpi, t, trace, rects, groups);
    for (size_t i = 0; i < rects->size();) {
        std::vector<int>& g = (*groups)[i];
        g.erase(std::remove(g.begin(), g.end(), kPartEntry), g.end());
        if (!g.empty()) {
            ++i;
            continue;
        }
        if (trace) trace.Event("prints.recover", RecoverReason::part_not_joined, 0, (*rects)[i]);
        rects->erase(rects->begin() + (long)i);
        groups->erase(groups->begin() + (long)i);
    }
}

}  // namespace print
}  // namespace refine
