/*
 * doc_angle.cpp
 *
 * The skew of a text page: the line direction from projections of the
 * reduced image (4 x 4 cells) at 17 turns, then the angle from the shifts
 * that best correlate the profiles of eight bands.  Reads m_labData; writes
 * m_smlData, m_ibWidth and m_ibHeight (released again) and the location
 * record.
 *
 * References: ref::Analyzer::DetectDocAngle, DetectLineDirection and
 * CalcRectAngle.  The projections and profiles are counted over the reduced
 * image in the rule's order; nothing here is a faster formulation.
 */
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

namespace {

const double kPi = 3.14159265359;
const double kTenDegrees = 0.17453292519944444;

/* Document angle: cells of 4 x 4 pixels, 17 projections 5 degrees apart,
 * eight bands. */
const int32_t kDocCell = 4;
const int kProjections = 17;
const int kFirstProjectionDeg = -40;
const int kProjectionStepDeg = 5;
const int kBands = 8;
const int kRefShift = 4;    /* the fifth smallest shift is the reference */
const int kMinShifts = 4;   /* fewer shifts near the reference: no angle */

} // namespace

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
