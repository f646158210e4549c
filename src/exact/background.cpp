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
 *
 * The inner pixels are one rectangle (each band bound is monotone along its
 * axis), so the scans run over its rows and column interval.  The rule's
 * histogram only serves the most frequent mid-gray level of a dense field,
 * and its two counts are counts of two level ranges: the first scan counts
 * the ranges, the second the mid-gray pixels per row and column, and the
 * histogram is counted only for a dense field.  Counts are exact in any
 * order, so every verdict and level is the rule's.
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

inline bool Dark(int g) { return g < kMidGrayLow; }
inline bool MidGray(int g) { return g >= kMidGrayLow && g < kMidGrayEnd; }

/* The positions 0 <= i < n with low <= i < n - high (IsInnerPixel along one
 * axis, in its double comparisons), [from, to): the first bound holds from
 * some position on and the second up to one, so they are an interval. */
struct Interval {
    int32_t from, to;
};

Interval InnerInterval(double low, double high, int32_t n)
{
    const auto inner = [&](int32_t i) { return low <= i && i < n - high; };
    int32_t from = 0;
    while (from < n && !inner(from)) ++from;
    int32_t to = from;
    while (to < n && inner(to)) ++to;
    return {from, to};
}

/* Dark and mid-gray pixels of one row's interval. */
void CountRowPlain(const BYTE* g, int32_t n, int64_t* dark, int64_t* mid)
{
    int64_t d = 0, m = 0;
    for (int32_t j = 0; j < n; ++j) {
        d += Dark(g[j]);
        m += MidGray(g[j]);
    }
    *dark += d;
    *mid += m;
}

/* Mid-gray pixels of one row's interval, added to the row's and to each
 * column's count. */
void MarkRowPlain(const BYTE* g, int32_t n, int32_t* row, int32_t* cols)
{
    int32_t m = 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t v = MidGray(g[j]);
        m += v;
        cols[j] += v;
    }
    *row += m;
}

#ifdef RA_AVX2_KERNELS
/* 0xFF in every byte that is at most `max` (unsigned). */
RA_AVX2 inline __m256i AtMost(__m256i v, int max)
{
    return _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8((char)max)), v);
}

/* Dark: g <= 159.  Mid-gray: g - 160 <= 64 (bytes, unsigned wrap). */
RA_AVX2 inline __m256i DarkMask(__m256i g) { return AtMost(g, kMidGrayLow - 1); }
RA_AVX2 inline __m256i MidMask(__m256i g)
{
    return AtMost(_mm256_sub_epi8(g, _mm256_set1_epi8((char)kMidGrayLow)), kMidGrayEnd - 1 - kMidGrayLow);
}

/* Sum of the bytes that are set in a mask (0 or 0xFF), four 64-bit parts. */
RA_AVX2 inline __m256i CountSet(__m256i mask)
{
    return _mm256_sad_epu8(_mm256_and_si256(mask, _mm256_set1_epi8(1)), _mm256_setzero_si256());
}

RA_AVX2 inline int64_t Total(__m256i parts)
{
    alignas(32) int64_t p[4];
    _mm256_store_si256((__m256i*)p, parts);
    return p[0] + p[1] + p[2] + p[3];
}

/* CountRowPlain, 32 pixels a step. */
RA_AVX2 void CountRowAvx2(const BYTE* g, int32_t n, int64_t* dark, int64_t* mid)
{
    __m256i d = _mm256_setzero_si256(), m = _mm256_setzero_si256();
    int32_t j = 0;
    for (; j + 32 <= n; j += 32) {
        const __m256i v = _mm256_loadu_si256((const __m256i*)(g + j));
        d = _mm256_add_epi64(d, CountSet(DarkMask(v)));
        m = _mm256_add_epi64(m, CountSet(MidMask(v)));
    }
    *dark += Total(d);
    *mid += Total(m);
    CountRowPlain(g + j, n - j, dark, mid);
}

/* MarkRowPlain, 32 pixels a step, into byte counters per column (the
 * caller adds them into the column counts before they can reach 256). */
RA_AVX2 void MarkRowAvx2(const BYTE* g, int32_t n, int32_t* row, BYTE* cols8, int32_t* cols)
{
    __m256i m = _mm256_setzero_si256();
    int32_t j = 0;
    for (; j + 32 <= n; j += 32) {
        const __m256i mask = MidMask(_mm256_loadu_si256((const __m256i*)(g + j)));
        m = _mm256_add_epi64(m, CountSet(mask));
        const __m256i c = _mm256_loadu_si256((const __m256i*)(cols8 + j));
        _mm256_storeu_si256((__m256i*)(cols8 + j), _mm256_sub_epi8(c, mask));
    }
    *row += (int32_t)Total(m);
    MarkRowPlain(g + j, n - j, row, cols + j);
}
#endif

} // namespace

int16_t RegionAnalyzer::CheckBackground()
{
    if (m_gryData == nullptr) return eMemFullErr;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const TIP_THRESHOLD& tip = m_tipThreshold;
    const Interval rows = InnerInterval(tip.top.W, tip.bottom.W, H);
    const Interval cols = InnerInterval(tip.left.W, tip.right.W, W);
    const int32_t n = cols.to - cols.from;
    const BYTE* first = m_gryData + cols.from;
#ifdef RA_AVX2_KERNELS
    const bool fast = HasAvx2();
#endif

    int64_t count[2] = {0, 0};
    for (int32_t i = rows.from; i < rows.to; ++i) {
        const BYTE* g = first + (size_t)i * W;
#ifdef RA_AVX2_KERNELS
        if (fast) {
            CountRowAvx2(g, n, &count[0], &count[1]);
            continue;
        }
#endif
        CountRowPlain(g, n, &count[0], &count[1]);
    }
    if (count[1] == 0) return eNoErr;
    /* Share above 0.3: the double constant lies just below 3/10, so exactly
     * 30 % passes. */
    if (10 * count[1] < 3 * (count[0] + count[1])) return eNoErr;

    std::vector<int32_t> hlist, wlist;
    std::vector<BYTE> wlist8;
    try {
        hlist.assign((size_t)H, 0);
        wlist.assign((size_t)W, 0);
#ifdef RA_AVX2_KERNELS
        if (fast) wlist8.assign((size_t)n, 0);
#endif
    } catch (...) {
        return eMemFullErr;
    }
    for (int32_t i = rows.from; i < rows.to; ++i) {
        const BYTE* g = first + (size_t)i * W;
#ifdef RA_AVX2_KERNELS
        if (fast) {
            MarkRowAvx2(g, n, &hlist[(size_t)i], wlist8.data(), &wlist[(size_t)cols.from]);
            /* A byte counter takes at most 255 rows. */
            if ((i - rows.from) % 255 == 254 || i + 1 == rows.to)
                for (int32_t j = 0; j < n; ++j) {
                    wlist[(size_t)(cols.from + j)] += wlist8[(size_t)j];
                    wlist8[(size_t)j] = 0;
                }
            continue;
        }
#endif
        MarkRowPlain(g, n, &hlist[(size_t)i], &wlist[(size_t)cols.from]);
    }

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
    if (!dense) return eNoErr;

    /* The most frequent mid-gray level, the lowest of equal counts.  Four
     * interleaved histograms keep runs of one level from waiting on one
     * counter. */
    std::vector<int64_t> part;
    try {
        part.assign(4 * 256, 0);
    } catch (...) {
        return eMemFullErr;
    }
    for (int32_t i = rows.from; i < rows.to; ++i) {
        const BYTE* g = first + (size_t)i * W;
        int32_t j = 0;
        for (; j + 4 <= n; j += 4) {
            ++part[g[j]];
            ++part[256 + g[j + 1]];
            ++part[512 + g[j + 2]];
            ++part[768 + g[j + 3]];
        }
        for (; j < n; ++j) ++part[g[j]];
    }
    int64_t list[256];
    for (int v = 0; v < 256; ++v)
        list[v] = part[(size_t)v] + part[(size_t)(256 + v)] + part[(size_t)(512 + v)] + part[(size_t)(768 + v)];
    m_reThresh = 1;
    int best = kMidGrayLow;
    for (int v = kMidGrayLow + 1; v < kMidGrayEnd; ++v)
        if (list[v] > list[best]) best = v;
    m_twoThreshold = (int16_t)(best - kFixedThreshOffset);
    return eNoErr;
}
