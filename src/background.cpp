/*
 * background.cpp
 *
 * The background check: an image whose inner part (inside the border bands)
 * is a dense mid-gray field is binarised with one fixed threshold instead
 * of the block thresholds.  Reads m_gryData and m_tipThreshold; writes
 * m_reThresh and m_twoThreshold when the field is dense.
 *
 * Reference: ref::Analyzer::CheckBackground (IsInnerPixel,
 * MidGrayFieldIsDense, MostFrequentMidGray).  The shares the rule states as
 * double comparisons (above 0.3, below 0.1) are decided in integers; the
 * comments at each say why the double constants give the same verdict.
 */
#include "internal.h"

#include <vector>

namespace {

/* Background check. */
const int kMidGrayLow = 160;  /* first mid-gray level */
const int kMidGrayEnd = 225;  /* first level above mid-gray */
const int kFieldRowMin = 4;   /* a row or column starts the field above this */
const int kSparseMax = 9;     /* a row or column with at most this is sparse */
const int kFixedThreshOffset = 30;

} // namespace

int16_t RegionAnalyzer::CheckBackground()
{
    if (m_gryData == nullptr) return eMemFullErr;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const TIP_THRESHOLD& tip = m_tipThreshold;

    std::vector<int32_t> list;
    int64_t count[2] = {0, 0};
    try {
        list.assign(256, 0);
    } catch (...) {
        return eMemFullErr;
    }

    auto innerRow = [&](int32_t i) { return tip.top.W <= i && i < H - tip.bottom.W; };
    std::vector<char> innerCol;
    try {
        innerCol.resize((size_t)W);
    } catch (...) {
        return eMemFullErr;
    }
    for (int32_t j = 0; j < W; ++j) innerCol[(size_t)j] = tip.left.W <= j && j < W - tip.right.W;
    /* visit(i, j, gray) for every pixel inside the border bands, row by row. */
    auto forEachInner = [&](auto visit) {
        for (int32_t i = 0; i < H; ++i) {
            if (!innerRow(i)) continue;
            const BYTE* row = m_gryData + (size_t)i * W;
            for (int32_t j = 0; j < W; ++j)
                if (innerCol[(size_t)j]) visit(i, j, (int)row[j]);
        }
    };

    forEachInner([&](int32_t, int32_t, int g) {
        ++list[(size_t)g];
        if (g < kMidGrayLow) ++count[0];
        else if (g < kMidGrayEnd) ++count[1];
    });
    if (count[1] == 0) return eNoErr;
    /* Share above 0.3: the double constant lies just below 3/10, so exactly
     * 30 % passes. */
    if (10 * count[1] < 3 * (count[0] + count[1])) return eNoErr;

    std::vector<int32_t> hlist, wlist;
    try {
        hlist.assign((size_t)H, 0);
        wlist.assign((size_t)W, 0);
    } catch (...) {
        return eMemFullErr;
    }
    forEachInner([&](int32_t i, int32_t j, int g) {
        if (g >= kMidGrayLow && g < kMidGrayEnd) {
            ++hlist[(size_t)i];
            ++wlist[(size_t)j];
        }
    });

    PIXEL_RECT arearct = {0, H - 1, 0, W - 1};
    for (int32_t i = 0; i < H; ++i)
        if (hlist[(size_t)i] > kFieldRowMin) { arearct.top = i; break; }
    for (int32_t i = H - 1; i >= 0; --i)
        if (hlist[(size_t)i] > kFieldRowMin) { arearct.bottom = i; break; }
    for (int32_t j = 0; j < W; ++j)
        if (wlist[(size_t)j] > kFieldRowMin) { arearct.left = j; break; }
    for (int32_t j = W - 1; j >= 0; --j)
        if (wlist[(size_t)j] > kFieldRowMin) { arearct.right = j; break; }

    int64_t hcount = 0, wcount = 0;
    for (int32_t i = arearct.top; i <= arearct.bottom; ++i)
        if (hlist[(size_t)i] <= kSparseMax) ++hcount;
    for (int32_t j = arearct.left; j <= arearct.right; ++j)
        if (wlist[(size_t)j] <= kSparseMax) ++wcount;

    /* Below 0.1: the double constant lies just above 1/10, so exactly 10 %
     * passes. */
    const bool dense = 10 * hcount <= (int64_t)arearct.bottom - arearct.top + 1 &&
                       10 * wcount <= (int64_t)arearct.right - arearct.left + 1;
    if (dense) {
        m_reThresh = 1;
        int best = kMidGrayLow;
        for (int v = kMidGrayLow + 1; v < kMidGrayEnd; ++v)
            if (list[(size_t)v] > list[(size_t)best]) best = v;
        m_twoThreshold = (int16_t)(best - kFixedThreshOffset);
    }
    return eNoErr;
}
