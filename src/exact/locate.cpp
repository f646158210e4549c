/*
 * locate.cpp
 *
 * Location: the bounding rectangle of the marked pixels, the location query,
 * and the turned location record of an object, clipped to the image and,
 * in re-labelling mode, trimmed of edge-only bands along its sides.  Reads
 * m_labData, m_labDataPluse, m_reLab and m_dtImgData; writes the caller's
 * record and m_bUseEdge (GetBoundRect).
 *
 * References: ref::Analyzer::GetBoundRect, GetLocation, CalcLocation
 * (TrimHistogramsFor, GatherTurnedBox) and AdjustLocation.  The turned box
 * is the rule's per-pixel extreme: for a fixed row, u = x cos - y sin and
 * v = x sin + y cos are monotonic in x even after rounding (a rounded
 * product and a rounded difference are monotonic in their operand), so the
 * extremes of a row come from its outermost object pixels.  Trimming bins
 * the edge-only object pixels as the rule does; only they are turned.
 */
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

/* Border trimming only for angles above this; at smaller ones a band on
 * the image border is kept. */
const double kTrimAngle = 0.01;
/* Band ends of one border-trimming histogram: the width of a band of
 * edge-only pixels at the low and at the high end, or -1. */
void BandWidths(const std::vector<int32_t>& hist, int32_t pitch[2])
{
    const int32_t n = (int32_t)hist.size();
    std::vector<int32_t> d((size_t)n, 0);
    for (int32_t b = 0; b + 1 < n; ++b) d[(size_t)b] = hist[(size_t)b] - hist[(size_t)b + 1];
    if (n >= 2) d[(size_t)n - 1] = d[(size_t)n - 2];
    const int32_t th = n / 8;

    int32_t lowStart = -1, lowEnd = -1, highStart = -1, highEnd = -1;
    for (int32_t b = 0; b < n; ++b) {
        if (lowStart < 0) {
            if (hist[(size_t)b] > 0) lowStart = b;
        } else if (d[(size_t)b] > th) {
            lowEnd = b;
            break;
        }
    }
    for (int32_t b = n - 1; b >= 0; --b) {
        if (highStart < 0) {
            if (hist[(size_t)b] > 0) highStart = b;
        } else if (d[(size_t)b] < -th) {
            highEnd = b;
            break;
        }
    }
    pitch[0] = (lowStart >= 0 && lowEnd >= 0) ? lowEnd - lowStart : -1;
    pitch[1] = (highStart >= 0 && highEnd >= 0) ? highStart - highEnd : -1;
}

/* The last column in first ... b holding an object pixel (IsObject), or
 * first - 1 when none does: the rule's backward search, blocks without an
 * object passed whole (AnyObject).  Unlike LastObject (internal.h) it does
 * not need an object at first. */
RA_CLONES int32_t LastObjectFrom(const int32_t* row, int32_t first, int32_t b, int32_t label)
{
    for (; b - first + 1 >= kSpanBlock; b -= kSpanBlock)
        if (AnyObject(row + b - kSpanBlock + 1, label)) break;
    while (b >= first && !IsObject(row[b], label)) --b;
    return b;
}

} // namespace

/* ---------------------------------------------------- bounding rectangle */

int16_t RegionAnalyzer::GetBoundRect(PIXEL_RECT* myRect)
{
    if (myRect == nullptr) return eParameterErr;
    if (m_labData == nullptr) return eMemFullErr;
    m_bUseEdge = false;

    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const int32_t top = std::max(myRect->top, 0), bottom = std::min(myRect->bottom, H - 1);
    const int32_t left = std::max(myRect->left, 0), right = std::min(myRect->right, W - 1);
    if (top > bottom || left > right) return eNoErr;
    /* The rule's searches column by column (ref::Analyzer::GetBoundRect),
     * through FirstObject (internal.h) and LastObjectFrom (label 0: any
     * mark), which find the same columns. */
    auto rowOf = [&](int32_t i) { return m_labData + (size_t)i * W; };
    auto rowMarked = [&](int32_t i) { return FirstObject(rowOf(i), left, right, 0) <= right; };

    PIXEL_RECT rct = *myRect;
    int32_t i = top;
    while (i <= bottom && !rowMarked(i)) ++i;
    if (i > bottom) return eNoErr; /* nothing marked: unchanged */
    rct.top = i;
    i = bottom;
    while (!rowMarked(i)) --i;
    rct.bottom = i;

    /* The first marked column over all rows, read row by row; rows outside
     * top ... bottom hold no mark. */
    int32_t best = right + 1;
    for (i = rct.top; i <= rct.bottom; ++i) best = FirstObject(rowOf(i), left, best - 1, 0);
    rct.left = best;
    best = left - 1;
    for (i = rct.top; i <= rct.bottom; ++i) best = LastObjectFrom(rowOf(i), best + 1, right, 0);
    rct.right = best;

    *myRect = rct;
    return eNoErr;
}

int16_t RegionAnalyzer::GetLocation(int16_t ImgLabel, IMG_LOCATION* pImgLocation)
{
    if (m_LocData == nullptr || ImgLabel < 0 || ImgLabel >= m_LocNumber) return eInVaildImgLabel;
    if (pImgLocation == nullptr) return eParameterErr;
    const IMG_LOCATION& e = m_LocData[ImgLabel];
    pImgLocation->topPoint = e.topPoint;
    pImgLocation->leftPoint = e.leftPoint;
    pImgLocation->locateW = e.locateW;
    pImgLocation->locateH = e.locateH;
    pImgLocation->actImgW = e.actImgW;
    pImgLocation->actImgH = e.actImgH;
    pImgLocation->xTangent = e.xTangent;
    pImgLocation->yTangent = e.yTangent;
    pImgLocation->theta = e.theta;
    return eNoErr;
}

/* ------------------------------------------------------ area angle search */

/* ---------------------------------------------------- location computation */

namespace {

/* Histograms of edge-only pixels per whole u and v of the turned object,
 * for trimming, and the bins they start at. */
struct TrimHistograms {
    int32_t u_min = 0, v_min = 0;
    std::vector<int32_t> u, v;
};

/* The bins the turned ow x oh rectangle reaches; none when a range is
 * empty.  A failed allocation throws to the stage that asked for the
 * location: locating without the trimming would be a different answer. */
TrimHistograms TrimHistogramsFor(int32_t ow, int32_t oh, double theta, double c, double s)
{
    TrimHistograms hist;
    int32_t u_max = 0, v_max = 0;
    if (theta > 0) {
        u_max = tr(ow * c);
        hist.u_min = tr(-oh * s);
        v_max = tr(ow * s + oh * c);
        hist.v_min = 0;
    } else {
        u_max = tr(ow * c - oh * s);
        hist.u_min = 0;
        v_max = tr(oh * c);
        hist.v_min = tr(ow * s);
    }
    if (u_max >= hist.u_min && v_max >= hist.v_min) {
        hist.u.assign((size_t)(u_max - hist.u_min + 1), 0);
        hist.v.assign((size_t)(v_max - hist.v_min + 1), 0);
    }
    return hist;
}

/* The rule's per-pixel gathering (ref::Analyzer::GatherTurnedBox) in two
 * parts: the box comes from the row spans, which give the same extremes
 * (see the opening), and this counts into the histograms every object
 * pixel that is not dark or edge in the second plane, binned by the rule's
 * u and v.  Only those pixels need the turned coordinates. */
void CountEdgeOnly(const int32_t* lab, const int32_t* plusPlane, int32_t W, int32_t H, PIXEL_RECT rct,
                   int32_t label, double c, double s, TrimHistograms* hist)
{
    for (int32_t i = std::max(rct.top, 0); i <= rct.bottom && i < H; ++i) {
        const int32_t* row = lab + (size_t)i * W;
        const int32_t* plus = plusPlane + (size_t)i * W;
        const double y = i - rct.top;
        for (int32_t j = std::max(rct.left, 0); j <= rct.right && j < W; ++j) {
            if (plus[j] != 0 || !IsObject(row[j], label)) continue;
            const double x = j - rct.left;
            const double u = c * x - s * y, v = s * x + c * y;
            const int64_t bu = (int64_t)tr(u) - hist->u_min, bv = (int64_t)tr(v) - hist->v_min;
            if (bu >= 0 && bu < (int64_t)hist->u.size()) ++hist->u[(size_t)bu];
            if (bv >= 0 && bv < (int64_t)hist->v.size()) ++hist->v[(size_t)bv];
        }
    }
}

/* Moves each side of the box in by its band of edge-only pixels where the
 * band is narrower than limitEdge; at small angles a side on the image
 * border keeps its band. */
void TrimBox(TurnedBox* box, const TrimHistograms& hist, PIXEL_RECT rct, int32_t W, int32_t H, bool steep,
             int32_t limitEdge)
{
    int32_t u_pitch[2], v_pitch[2];
    BandWidths(hist.u, u_pitch);
    BandWidths(hist.v, v_pitch);
    auto trims = [&](int32_t pitch, bool onBorder) {
        return pitch != -1 && pitch < limitEdge && (steep || !onBorder);
    };
    if (trims(u_pitch[0], rct.left == 0)) box->min_u += u_pitch[0];
    if (trims(u_pitch[1], rct.right == W - 1)) box->max_u -= u_pitch[1];
    if (trims(v_pitch[0], rct.top == 0)) box->min_v += v_pitch[0];
    if (trims(v_pitch[1], rct.bottom == H - 1)) box->max_v -= v_pitch[1];
}

/* The upright rectangle of the turned box, relative to the object's
 * rectangle, and the tangent point on its top or left side. */
struct Corners {
    PIXEL_RECT rect;
    int32_t xTangent = 0, yTangent = 0;
};

/* Corners of the turned box carried back to the image; low sides add 1
 * before truncating. */
Corners CornersOf(const TurnedBox& box, double theta, double c, double s)
{
    auto X = [&](double a, double b) { return a * c + b * s; };
    auto Y = [&](double a, double b) { return b * c - a * s; };
    Corners k;
    PIXEL_RECT& nr = k.rect;
    if (theta == 0) {
        nr.left = tr(box.min_u + 1);
        nr.right = tr(box.max_u);
        nr.top = tr(box.min_v + 1);
        nr.bottom = tr(box.max_v);
    } else if (theta > 0) {
        nr.left = tr(X(box.min_u, box.min_v) + 1);
        nr.right = tr(X(box.max_u, box.max_v));
        nr.top = tr(Y(box.max_u, box.min_v) + 1);
        nr.bottom = tr(Y(box.min_u, box.max_v));
        k.yTangent = tr(Y(box.min_u, box.min_v) + 1) - nr.top;
    } else {
        nr.left = tr(X(box.min_u, box.max_v) + 1);
        nr.right = tr(X(box.max_u, box.min_v));
        nr.top = tr(Y(box.min_u, box.min_v) + 1);
        nr.bottom = tr(Y(box.max_u, box.max_v));
        k.xTangent = tr(X(box.min_u, box.min_v) + 1) - nr.left;
    }
    return k;
}

} // namespace

void RegionAnalyzer::CalcLocation(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label, double theta)
{
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const int32_t ow = rct.right - rct.left + 1, oh = rct.bottom - rct.top + 1;
    info->theta = theta;
    const double c = std::cos(theta), s = std::sin(theta);

    /* Equals the rule's trimming (ref::Analyzer::CalcLocation), which moves a
     * side only by a band narrower than LimitEdge: BandWidths finds a band's
     * end strictly past its start, so every band is at least 1 wide and a
     * LimitEdge of 1 or less trims nothing.  The histograms are then left
     * out and the box is the untrimmed one, from the row spans. */
    TrimHistograms hist;
    if (m_reLab != 0 && m_labDataPluse != nullptr && m_LimitEdge > 1)
        hist = TrimHistogramsFor(ow, oh, theta, c, s);
    TurnedBox box = TurnSpans(SpansOf(m_labData, W, H, rct, label), c, s, W, H);
    if (!hist.u.empty()) {
        CountEdgeOnly(m_labData, m_labDataPluse, W, H, rct, label, c, s, &hist);
        TrimBox(&box, hist, rct, W, H, info->theta > kTrimAngle, m_LimitEdge);
    }

    const Corners k = CornersOf(box, theta, c, s);
    info->topPoint = rct.top + k.rect.top;
    info->leftPoint = rct.left + k.rect.left;
    info->locateW = k.rect.right - k.rect.left;
    info->locateH = k.rect.bottom - k.rect.top;
    info->xTangent = k.xTangent;
    info->yTangent = k.yTangent;
    AdjustLocation(info);
    info->actImgW = tr(box.max_u) - tr(box.min_u + 1);
    info->actImgH = tr(box.max_v) - tr(box.min_v + 1);
    info->theta = -theta;
}

void RegionAnalyzer::AdjustLocation(IMG_LOCATION* info)
{
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    if (info->leftPoint >= 0 && info->topPoint >= 0 && info->topPoint + info->locateH < H &&
        info->leftPoint + info->locateW < W)
        return;
    if (info->topPoint < 0) {
        info->yTangent += info->topPoint;
        info->locateH += info->topPoint;
        info->topPoint = 0;
    }
    if (info->topPoint + info->locateH >= H) info->locateH = H - info->topPoint;
    if (info->leftPoint < 0) {
        info->xTangent += info->leftPoint;
        info->locateW += info->leftPoint;
        info->leftPoint = 0;
    }
    if (info->leftPoint + info->locateW >= W) info->locateW = W - info->leftPoint;
}
