/*
 * area_angle.cpp
 *
 * The skew of one photo: the turn at which its upright bounding box is
 * smallest, searched coarse (on the reduced image of 6 x 6 cells), medium
 * and fine (on the pixels).  Reads m_labData; writes m_smlData, m_ibWidth
 * and m_ibHeight (released again) and the location record, through
 * CalcLocation.
 *
 * References: ref::Analyzer::MakeSmlData, CalcSmlRotatedSize,
 * CalcRotatedSize, DetectAreaAngle (CoarseRange, MediumRange, FineAngle)
 * and RangeBeforeStop.  Each pixel probe of the search measures the turned
 * box from the row spans of the object (see internal.h), one pass over the
 * rows rather than over the pixels, with the same extremes.
 */
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

const double kFiveDegrees = 0.08726646259972222;
const double kFortyFiveDegrees = 0.7853981633975;

/* Angle search: cells of 6 x 6 pixels, coarse step of three cells. */
const int32_t kAreaCell = 6;
const double kCoarseCells = 3.0;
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

} // namespace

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
