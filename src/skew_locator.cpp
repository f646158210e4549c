/*
 * skew_locator.cpp
 *
 * Orientation: the geometry of areas and of whole documents.
 *
 *   GetBoundRect      narrow a rectangle to the marked pixels
 *   GetLocation       copy one location entry to the caller
 *   DetectAreaAngle   skew of one photo: the turn at which its upright
 *                     bounding box is smallest, searched coarse (reduced
 *                     image), medium and fine (pixels)
 *   CalcLocation      the turned location record of an object, clipped,
 *                     and in re-labelling mode trimmed along its sides
 *   DetectDocAngle    skew of a text page from projections of the reduced
 *                     image and correlation of band profiles
 *
 * The turned box is measured exactly as the per-pixel rule states, but not
 * pixel by pixel: for a fixed row, u = x cos - y sin and v = x sin + y cos
 * are monotonic in x even after rounding (a rounded product and a rounded
 * difference are monotonic in their operand), so the extremes of a row
 * come from its outermost object pixels.  Each probe of the angle search
 * therefore costs one pass over the rows, not over the pixels.
 *
 * This file works on the analyzer's members only and calls no other
 * subsystem.
 */
#include "region_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

const double kPi = 3.14159265359;
const double kFiveDegrees = 0.08726646259972222;
const double kTenDegrees = 0.17453292519944444;
const double kFortyFiveDegrees = 0.7853981633975;

/* Angle search: cells of 6 x 6 pixels, coarse step of three cells. */
const int32_t kAreaCell = 6;
const double kCoarseCells = 3.0;

/* Document angle: cells of 4 x 4 pixels, 17 projections 5 degrees apart,
 * eight bands. */
const int32_t kDocCell = 4;
const int kProjections = 17;
const int kFirstProjectionDeg = -40;
const int kProjectionStepDeg = 5;
const int kBands = 8;
const int kRefShift = 4;    /* the fifth smallest shift is the reference */
const int kMinShifts = 4;   /* fewer shifts near the reference: no angle */

/* Border trimming only for angles above this; at smaller ones a band on
 * the image border is kept. */
const double kTrimAngle = 0.01;

inline int32_t tr(double x) { return (int32_t)x; }

template <class T>
void Release(T*& p)
{
    std::free(p);
    p = nullptr;
}

/* First and last object column of every row of a rectangle; first > last
 * for a row without object pixels. */
struct RowSpans {
    int32_t top = 0, left = 0;
    std::vector<int32_t> first, last;
};

inline bool IsObject(int32_t value, int32_t label)
{
    return label != 0 ? value == label : value != 0;
}

RowSpans SpansOf(const int32_t* plane, int32_t W, int32_t H, PIXEL_RECT rct, int32_t label)
{
    RowSpans sp;
    sp.top = rct.top;
    sp.left = rct.left;
    const int32_t rows = rct.bottom - rct.top + 1;
    if (rows <= 0) return sp;
    sp.first.assign((size_t)rows, 1);
    sp.last.assign((size_t)rows, 0);
    const int32_t c0 = std::max(rct.left, 0), c1 = std::min(rct.right, W - 1);
    for (int32_t i = std::max(rct.top, 0); i <= rct.bottom && i < H; ++i) {
        const int32_t* row = plane + (size_t)i * W;
        int32_t a = c0;
        while (a <= c1 && !IsObject(row[a], label)) ++a;
        if (a > c1) continue;
        int32_t b = c1;
        while (!IsObject(row[b], label)) --b;
        sp.first[(size_t)(i - rct.top)] = a;
        sp.last[(size_t)(i - rct.top)] = b;
    }
    return sp;
}

/* Extremes of the turned coordinates over the object; the start values are
 * kept where no pixel goes beyond them. */
struct TurnedBox {
    double min_u, max_u, min_v, max_v;
};

void Widen(TurnedBox* box, double u, double v)
{
    if (u < box->min_u) box->min_u = u;
    if (u > box->max_u) box->max_u = u;
    if (v < box->min_v) box->min_v = v;
    if (v > box->max_v) box->max_v = v;
}

TurnedBox TurnSpans(const RowSpans& sp, double c, double s, double startU, double startV)
{
    TurnedBox box = {startU, -1.0, startV, -1.0};
    for (size_t r = 0; r < sp.first.size(); ++r) {
        if (sp.first[r] > sp.last[r]) continue;
        const double y = (double)(int32_t)r;
        const double x0 = sp.first[r] - sp.left, x1 = sp.last[r] - sp.left;
        Widen(&box, x0 * c - y * s, x0 * s + y * c);
        Widen(&box, x1 * c - y * s, x1 * s + y * c);
    }
    return box;
}

double RotatedSizeOfSpans(const RowSpans& sp, PIXEL_RECT rct, int32_t W, int32_t H, double theta,
                          double* w, double* h)
{
    if (theta == 0.0) {
        *w = rct.right - rct.left + 1;
        *h = rct.bottom - rct.top + 1;
    } else {
        const TurnedBox box = TurnSpans(sp, std::cos(theta), std::sin(theta), W, H);
        *w = box.max_u - box.min_u;
        *h = box.max_v - box.min_v;
    }
    return *w * *h;
}

/* The turned box stopped shrinking at magnitude i: the next stage searches
 * the step before i, or the two steps before it when i is even worse than
 * two steps back. */
void RangeBeforeStop(double i, double step, bool worseThanTwoBack, double* ba, double* ea)
{
    if (worseThanTwoBack) {
        *ba = i - 2 * step;
        *ea = i - step;
    } else {
        *ba = i - step;
        *ea = i;
    }
}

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
    auto marked = [&](int32_t i, int32_t j) { return m_labData[(size_t)i * W + j] != 0; };
    auto rowMarked = [&](int32_t i) {
        for (int32_t j = left; j <= right; ++j)
            if (marked(i, j)) return true;
        return false;
    };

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
    for (i = rct.top; i <= rct.bottom; ++i)
        for (int32_t j = left; j < best; ++j)
            if (marked(i, j)) { best = j; break; }
    rct.left = best;
    best = left - 1;
    for (i = rct.top; i <= rct.bottom; ++i)
        for (int32_t j = right; j > best; --j)
            if (marked(i, j)) { best = j; break; }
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

int16_t RegionAnalyzer::MakeSmlData(PIXEL_RECT rct, int32_t label, int32_t block)
{
    if (block < 1 || m_labData == nullptr) return eMemFullErr;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const int32_t rw = rct.right - rct.left + 1, rh = rct.bottom - rct.top + 1;
    m_ibWidth = (int16_t)(rw / block + (rw % block != 0 ? 1 : 0));
    m_ibHeight = (int16_t)(rh / block + (rh % block != 0 ? 1 : 0));
    Release(m_smlData);
    const size_t cw = m_ibWidth > 0 ? (size_t)m_ibWidth : 0;
    const size_t ch = m_ibHeight > 0 ? (size_t)m_ibHeight : 0;
    m_smlData = static_cast<BOOL*>(std::malloc(std::max<size_t>(cw * ch, 1) * sizeof(BOOL)));
    if (m_smlData == nullptr) return eMemFullErr;
    if (cw == 0 || ch == 0) return eNoErr;

    /* Counted pixels: row < rct.bottom and column < rct.right (the last row
     * and column never count), and inside the image. */
    const int32_t rEnd = std::min(rct.bottom, H), cEnd = std::min(rct.right, W);
    const int32_t r0 = std::max(rct.top, 0), c0 = std::max(rct.left, 0);
    auto countedIn = [](int32_t start, int32_t from, int32_t end) {
        const int32_t a = std::max(start, from);
        return std::max<int32_t>(0, end - a);
    };
    std::vector<int32_t> hits(cw);
    for (size_t ci = 0; ci < ch; ++ci) {
        std::fill(hits.begin(), hits.end(), 0);
        const int32_t cellTop = rct.top + (int32_t)ci * block;
        const int32_t rows = countedIn(cellTop, r0, std::min(cellTop + block, rEnd));
        for (int32_t i = std::max(cellTop, r0); i < std::min(cellTop + block, rEnd); ++i) {
            const int32_t* row = m_labData + (size_t)i * W;
            for (int32_t j = c0; j < cEnd; ++j)
                if (IsObject(row[j], label)) ++hits[(size_t)((j - rct.left) / block)];
        }
        for (size_t cj = 0; cj < cw; ++cj) {
            const int32_t cellLeft = rct.left + (int32_t)cj * block;
            const int32_t cols = countedIn(cellLeft, c0, std::min(cellLeft + block, cEnd));
            const int64_t number = (int64_t)rows * cols;
            /* count / number >= 0.5, exactly */
            m_smlData[ci * cw + cj] = (number > 0 && 2 * (int64_t)hits[cj] >= number) ? 1 : 0;
        }
    }
    return eNoErr;
}

double RegionAnalyzer::CalcSmlRotatedSize(double theta, double* w, double* h)
{
    if (theta == 0.0) {
        *w = m_ibWidth;
        *h = m_ibHeight;
        return *w * *h;
    }
    const double c = std::cos(theta), s = std::sin(theta);
    TurnedBox box = {(double)m_ibWidth, -1.0, (double)m_ibHeight, -1.0};
    for (int32_t i = 0; i < m_ibHeight; ++i) {
        const BOOL* row = m_smlData + (size_t)i * m_ibWidth;
        for (int32_t j = 0; j < m_ibWidth; ++j) {
            if (row[j] != 1) continue;
            const double x = j, y = i;
            Widen(&box, x * c - y * s, x * s + y * c);
        }
    }
    *w = box.max_u - box.min_u;
    *h = box.max_v - box.min_v;
    return *w * *h;
}

double RegionAnalyzer::CalcRotatedSize(PIXEL_RECT rct, int32_t label, double theta, double* w, double* h)
{
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    if (theta == 0.0) return RotatedSizeOfSpans(RowSpans(), rct, W, H, theta, w, h);
    return RotatedSizeOfSpans(SpansOf(m_labData, W, H, rct, label), rct, W, H, theta, w, h);
}

int16_t RegionAnalyzer::DetectAreaAngle(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label)
{
    int16_t err = MakeSmlData(rct, label, kAreaCell);
    if (err != eNoErr) return err;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    double w, h;
    auto coarse = [&](double a) { return CalcSmlRotatedSize(a, &w, &h); };

    const double cellStep = std::atan(1.0 / m_ibWidth);
    double pitch1 = kCoarseCells * cellStep;
    if (pitch1 < kFiveDegrees) pitch1 = kFiveDegrees;

    double angle = 0.0;
    double s0 = (double)m_ibWidth * m_ibHeight;
    double s1 = coarse(-pitch1);
    double s2 = coarse(pitch1);
    if (s1 != s2) {
        const double k = s1 < s2 ? -1.0 : 1.0;
        double ba, ea;
        if (s1 > s0 && s2 > s0) {
            ba = 0.0;
            ea = pitch1;
        } else {
            s1 = std::min(s1, s2);
            ba = pitch1;
            ea = pitch1; /* when the scan below measures nothing */
            /* Multiples, not a running sum, so that 45 degrees is reached. */
            for (int n = 2;; ++n) {
                const double i = n * pitch1;
                if (!(i <= kFortyFiveDegrees)) break;
                ea = i;
                s2 = coarse(k * i);
                if (s2 < s1) {
                    s0 = s1;
                    s1 = s2;
                    continue;
                }
                RangeBeforeStop(i, pitch1, s2 > s0, &ba, &ea);
                break;
            }
        }
        Release(m_smlData);

        /* Full resolution from here: the row spans are found once. */
        const RowSpans spans = SpansOf(m_labData, W, H, rct, label);
        auto fine = [&](double a) { return RotatedSizeOfSpans(spans, rct, W, H, a, &w, &h); };

        const double m = cellStep;
        s0 = fine(k * (ba - m));
        s1 = fine(k * ba);
        for (int n = 1;; ++n) {
            const double i = ba + n * m;
            ea = i;
            s2 = fine(k * i);
            if (s2 < s1) {
                s0 = s1;
                s1 = s2;
                continue;
            }
            RangeBeforeStop(i, m, s2 > s0, &ba, &ea);
            break;
        }

        const double f = std::atan(1.0 / (rct.right - rct.left));
        angle = k * ba;
        s0 = fine(angle);
        for (int n = 1;; ++n) {
            const double i = ba + n * f;
            if (!(i <= ea + f)) break;
            s1 = fine(k * i);
            if (!(s1 < s0)) break;
            s0 = s1;
            angle = k * i;
        }
    }
    Release(m_smlData);
    CalcLocation(info, rct, label, angle);
    return eNoErr;
}

/* ---------------------------------------------------- location computation */

void RegionAnalyzer::CalcLocation(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label, double theta)
{
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const int32_t ow = rct.right - rct.left + 1, oh = rct.bottom - rct.top + 1;
    info->theta = theta;
    const double c = std::cos(theta), s = std::sin(theta);

    /* Histograms of edge-only pixels per whole u and v, for trimming. */
    const bool trim = m_reLab != 0 && m_labDataPluse != nullptr;
    int32_t u_min = 0, u_max = 0, v_min = 0, v_max = 0;
    if (theta > 0) {
        u_max = tr(ow * c);
        u_min = tr(-oh * s);
        v_max = tr(ow * s + oh * c);
        v_min = 0;
    } else {
        u_max = tr(ow * c - oh * s);
        u_min = 0;
        v_max = tr(oh * c);
        v_min = tr(ow * s);
    }
    /* A failed allocation throws to the stage that asked for the location:
     * locating without the trimming would be a different answer. */
    std::vector<int32_t> u_hist, v_hist;
    bool haveHist = false;
    if (trim && u_max >= u_min && v_max >= v_min) {
        u_hist.assign((size_t)(u_max - u_min + 1), 0);
        v_hist.assign((size_t)(v_max - v_min + 1), 0);
        haveHist = true;
    }

    TurnedBox box = {(double)W, -1.0, (double)H, -1.0};
    if (haveHist) {
        for (int32_t i = std::max(rct.top, 0); i <= rct.bottom && i < H; ++i) {
            const int32_t* row = m_labData + (size_t)i * W;
            const int32_t* plus = m_labDataPluse + (size_t)i * W;
            const double y = i - rct.top;
            for (int32_t j = std::max(rct.left, 0); j <= rct.right && j < W; ++j) {
                if (!IsObject(row[j], label)) continue;
                const double x = j - rct.left;
                const double u = c * x - s * y, v = s * x + c * y;
                Widen(&box, u, v);
                if (plus[j] != 0) continue;
                const int64_t bu = (int64_t)tr(u) - u_min, bv = (int64_t)tr(v) - v_min;
                if (bu >= 0 && bu < (int64_t)u_hist.size()) ++u_hist[(size_t)bu];
                if (bv >= 0 && bv < (int64_t)v_hist.size()) ++v_hist[(size_t)bv];
            }
        }
    } else {
        box = TurnSpans(SpansOf(m_labData, W, H, rct, label), c, s, W, H);
    }

    if (haveHist) {
        int32_t u_pitch[2], v_pitch[2];
        BandWidths(u_hist, u_pitch);
        BandWidths(v_hist, v_pitch);
        const bool steep = info->theta > kTrimAngle;
        auto trims = [&](int32_t pitch, bool onBorder) {
            return pitch != -1 && pitch < m_LimitEdge && (steep || !onBorder);
        };
        if (trims(u_pitch[0], rct.left == 0)) box.min_u += u_pitch[0];
        if (trims(u_pitch[1], rct.right == W - 1)) box.max_u -= u_pitch[1];
        if (trims(v_pitch[0], rct.top == 0)) box.min_v += v_pitch[0];
        if (trims(v_pitch[1], rct.bottom == H - 1)) box.max_v -= v_pitch[1];
    }

    /* Corners of the turned box carried back to the image; low sides add 1
     * before truncating. */
    auto X = [&](double a, double b) { return a * c + b * s; };
    auto Y = [&](double a, double b) { return b * c - a * s; };
    PIXEL_RECT nr;
    int32_t xTangent = 0, yTangent = 0;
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
        yTangent = tr(Y(box.min_u, box.min_v) + 1) - nr.top;
    } else {
        nr.left = tr(X(box.min_u, box.max_v) + 1);
        nr.right = tr(X(box.max_u, box.min_v));
        nr.top = tr(Y(box.min_u, box.min_v) + 1);
        nr.bottom = tr(Y(box.max_u, box.max_v));
        xTangent = tr(X(box.min_u, box.min_v) + 1) - nr.left;
    }

    info->topPoint = rct.top + nr.top;
    info->leftPoint = rct.left + nr.left;
    info->locateW = nr.right - nr.left;
    info->locateH = nr.bottom - nr.top;
    info->xTangent = xTangent;
    info->yTangent = yTangent;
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

/* --------------------------------------------------------- document angle */

int16_t RegionAnalyzer::DetectDocAngle(IMG_LOCATION* info, PIXEL_RECT rct)
{
    int16_t err = MakeSmlData(rct, 1, kDocCell);
    if (err != eNoErr) return err;
    double angle = 0.0;
    /* Neither orientation: a tie of the projections measures no angle.  An
     * empty reduced image measures none either; past that, the two steps
     * fail only when an allocation fails, and that is reported rather than
     * taken for a page without skew. */
    int16_t type = -1;
    if (m_ibWidth > 0 && m_ibHeight > 0) {
        err = DetectLineDirection(&type);
        if (err == eNoErr) err = CalcRectAngle(rct, &angle, &type);
    }
    Release(m_smlData);
    if (err != eNoErr) return err;
    if (angle == 0.0) {
        err = GetBoundRect(&rct);
        if (err != eNoErr) return err;
    }
    CalcLocation(info, rct, 0, angle);
    return eNoErr;
}

int16_t RegionAnalyzer::DetectLineDirection(int16_t* type)
{
    const int32_t W = m_ibWidth, H = m_ibHeight;
    if (m_smlData == nullptr || W <= 0 || H <= 0) return eMemFullErr;
    std::vector<int32_t> pw, ph, cellX, cellY;
    try {
        pw.resize((size_t)W * 4);
        ph.resize((size_t)H * 4);
        for (int32_t i = 0; i < H; ++i)
            for (int32_t j = 0; j < W; ++j)
                if (m_smlData[(size_t)i * W + j] == 1) {
                    cellX.push_back(j);
                    cellY.push_back(i);
                }
    } catch (...) {
        return eMemFullErr;
    }

    int64_t ddw[kProjections], ddh[kProjections];
    for (int k = 0; k < kProjections; ++k) {
        const int deg = kFirstProjectionDeg + kProjectionStepDeg * k;
        const double theta = deg * kPi / 180;
        const double c = std::cos(theta), s = std::sin(theta);
        std::fill(pw.begin(), pw.end(), 0);
        std::fill(ph.begin(), ph.end(), 0);
        for (size_t n = 0; n < cellX.size(); ++n) {
            const double x = cellX[n], y = cellY[n];
            /* Positions beyond the profiles (very elongated images) are
             * skipped. */
            const int64_t u = (int64_t)tr(x * c - y * s) + 2 * (int64_t)W;
            const int64_t v = (int64_t)tr(x * s + y * c) + 2 * (int64_t)H;
            if (u >= 0 && u < 4 * (int64_t)W) ++pw[(size_t)u];
            if (v >= 0 && v < 4 * (int64_t)H) ++ph[(size_t)v];
        }
        ddw[k] = ddh[k] = 0;
        for (size_t n = 0; n + 1 < pw.size(); ++n) ddw[k] += std::abs(pw[n + 1] - pw[n]);
        for (size_t n = 0; n + 1 < ph.size(); ++n) ddh[k] += std::abs(ph[n + 1] - ph[n]);
    }
    const int64_t maxw = *std::max_element(ddw, ddw + kProjections);
    const int64_t maxh = *std::max_element(ddh, ddh + kProjections);
    const double nw = (double)maxw / W, nh = (double)maxh / H;
    if (nw > nh) *type = 0;
    else if (nw < nh) *type = 1;
    return eNoErr;
}

int16_t RegionAnalyzer::CalcRectAngle(PIXEL_RECT rct, double* angle, int16_t* type)
{
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    auto isText = [&](int32_t i, int32_t j) { return m_labData[(size_t)i * W + j] == 1; };

    PIXEL_RECT box = {INT32_MAX, -1, INT32_MAX, -1};
    for (int32_t i = std::max(rct.top, 0); i <= rct.bottom && i < H; ++i)
        for (int32_t j = std::max(rct.left, 0); j <= rct.right && j < W; ++j)
            if (isText(i, j)) {
                box.top = std::min(box.top, i);
                box.bottom = std::max(box.bottom, i);
                box.left = std::min(box.left, j);
                box.right = std::max(box.right, j);
            }
    if (box.bottom < 0) {
        *angle = 0.0;
        return eNoErr;
    }
    const int32_t bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
    const int32_t al = *type == 0 ? bw : bh;
    const int32_t sl = *type == 0 ? bh / kBands : bw / kBands;

    std::vector<std::vector<int32_t>> p;
    try {
        p.assign(kBands, std::vector<int32_t>((size_t)al, 0));
    } catch (...) {
        return eMemFullErr;
    }
    /* Both layouts are read row by row. */
    if (*type == 0) {
        for (int k = 0; k < kBands; ++k)
            for (int32_t r = 0; r < sl; ++r)
                for (int32_t i = 0; i < al; ++i)
                    if (isText(box.top + k * sl + r, box.left + i)) ++p[k][(size_t)i];
    } else if (*type == 1) {
        for (int32_t i = 0; i < al; ++i)
            for (int k = 0; k < kBands; ++k)
                for (int32_t r = 0; r < sl; ++r)
                    if (isText(box.top + i, box.left + k * sl + r)) ++p[k][(size_t)i];
    }

    const int32_t beta = tr(kPi * bw / 18);
    int32_t alpha[kBands - 1];
    for (int k = 0; k + 1 < kBands; ++k) {
        const std::vector<int32_t>& a = p[k];
        const std::vector<int32_t>& b = p[k + 1];
        int64_t max = -(int64_t)al * al;
        alpha[k] = 0;
        for (int32_t s = -beta; s <= beta; ++s) {
            int64_t tmp = 0;
            /* Shifts beyond the profile wrap as often as needed. */
            int64_t idx = ((int64_t)0 - s) % al;
            if (idx < 0) idx += al;
            for (int32_t i = 0; i < al; ++i) {
                if (a[(size_t)i] != 0) tmp += (int64_t)a[(size_t)i] * b[(size_t)idx];
                if (++idx == al) idx = 0;
            }
            if (tmp > max) {
                max = tmp;
                alpha[k] = s;
            }
        }
    }

    std::sort(std::begin(alpha), std::end(alpha));
    const int32_t ref = alpha[kRefShift];
    const int32_t window = beta / 10;
    int64_t sum = 0;
    int32_t count = 0;
    for (int32_t sft : alpha)
        if (sft >= ref - window && sft <= ref + window) {
            sum += sft;
            ++count;
        }
    if (*type == 0) sum = -sum;

    double result = 0.0;
    if (count >= kMinShifts) {
        const double a = std::atan((double)sum / (double)((int64_t)count * sl));
        if (a >= -kTenDegrees && a <= kTenDegrees) result = a;
    }
    *angle = result;
    return eNoErr;
}
