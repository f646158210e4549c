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
 * and RangeBeforeStop.  The plane is read once, into one bit per object
 * pixel (ObjectBits, internal.h), which gives the reduced image and the row
 * spans.  Each probe of the search measures the turned box from row spans
 * (of the object's pixels, or of the marked cells), one pass over the rows
 * rather than over the pixels, with the same extremes.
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
    try {
        const ObjectBits ob = ObjectBitsOf(m_labData, W, H, rct, label);
        Release(m_smlData);
        m_smlData = NewCells(ob, rct, block, W, H, &m_ibWidth, &m_ibHeight);
    } catch (...) {
        return eMemFullErr;
    }
    return m_smlData != nullptr ? eNoErr : eMemFullErr;
}

/* Along a row of cells both turned coordinates are monotone in x (the
 * rounded products x c and x s are, and so are the sum or difference with
 * the row's own term), so the extremes over a row's marked cells lie at its
 * first and last marked cell: TurnSpans of the cells' row spans gives the
 * plain scan's box. */
double RegionAnalyzer::CalcSmlRotatedSize(double theta, double* w, double* h)
{
    if (theta == 0.0) {
        *w = m_ibWidth;
        *h = m_ibHeight;
        return *w * *h;
    }
    RowSpans marked; /* none without cells: the start values stay */
    if (m_ibWidth > 0 && m_ibHeight > 0) {
        const PIXEL_RECT all = {0, m_ibHeight - 1, 0, m_ibWidth - 1};
        marked = SpansOf(m_smlData, m_ibWidth, m_ibHeight, all, 1);
    }
    const TurnedBox box = TurnSpans(marked, std::cos(theta), std::sin(theta), m_ibWidth, m_ibHeight);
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
    if (m_labData == nullptr) return eMemFullErr;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    /* The object's bits give both the reduced image and, for the pixel
     * stages, the row spans: one read of the plane. */
    ObjectBits object = ObjectBitsOf(m_labData, W, H, rct, label);
    Release(m_smlData);
    m_smlData = NewCells(object, rct, kAreaCell, W, H, &m_ibWidth, &m_ibHeight);
    if (m_smlData == nullptr) return eMemFullErr;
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
        const RowSpans spans = SpansOfBits(object, rct);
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
    object.bits = std::vector<uint64_t>();
    CalcLocation(info, rct, label, angle);
    return eNoErr;
}
