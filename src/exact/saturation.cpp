/*
 * saturation.cpp
 *
 * The saturation bins the colour judgement counts: for every pixel, with
 * r = R / 255.0, g = G / 255.0, b = B / 255.0,
 *     sat = ((b - r)^2 + (r - g)^2 + (g - b)^2) / 3.0 * 1.5
 * in this order of double operations, and its bin 255 sat truncated into
 * 0 ... 255 (SatBin), m_satBin[i * W + j].  Every reader of the rule's
 * saturation uses only its bin, so the plane keeps the bin: a byte where
 * the double took eight.  Reads the caller's image, writes m_satBin.
 *
 * Reference: ref::Analyzer::MakeSatData and the bins of its JudgeColor.
 * The plain rows take the rule's double operations and SatBin.  The AVX2
 * kernel computes the bin in integers: with a = R - G and b = G - B, the
 * exact value 255 sat is P / 255 for P = a^2 + a b + b^2 (the three squared
 * differences add up to 2 P, and / 3 * 1.5 halves them), and P <= 65025.
 * The doubles lie within 10^-12 of P / 255 (a handful of roundings of
 * values below 256), and P / 255 that is no whole number lies at least
 * 1/255 from one, so both truncate alike; a whole P / 255 (P a multiple of
 * 255: 0, 21675 or 65025) could round either way and takes the rule,
 * except 0, where R = G = B and the rule gives exactly 0.  The tests
 * compare the bins of all 2^24 colours with the rule's.
 */
#include "internal.h"

#include <vector>

namespace {

const double kSampleMax = 255.0;

/* The rule's saturation of samples already divided by 255. */
inline double SaturationOf(double r, double g, double b)
{
    return ((b - r) * (b - r) + (r - g) * (r - g) + (g - b) * (g - b)) / 3.0 * 1.5;
}

/* 255 * sat truncated, within 0 ... 255 (NaN in bin 0). */
inline BYTE SatBin(double sat)
{
    const double scaled = 255.0 * sat;
    return (BYTE)(scaled >= 255.0 ? 255 : (scaled > 0.0 ? (int)scaled : 0));
}

/* The rule a row at a time, samples through a table of v / 255.0. */
void SatBinRowPlain(const BYTE* r, const BYTE* g, const BYTE* b, const double* unit, int32_t W, BYTE* out)
{
    for (int32_t j = 0; j < W; ++j) out[j] = SatBin(SaturationOf(unit[r[j]], unit[g[j]], unit[b[j]]));
}

/* v / 255.0 for every sample. */
struct UnitSamples {
    double v[256];
    UnitSamples()
    {
        for (int k = 0; k < 256; ++k) v[k] = k / kSampleMax;
    }
};

#ifdef RA_AVX2_KERNELS
/* P / 255 for 0 <= P <= 65535 as (P x 32897) >> 23 (checked over every P
 * when the kernel was written; the tests check its bins over every colour). */
const int kDiv255Mul = 0x8081;
const int kDiv255Shift = 23 - 16;

/* The bins of 16 pixels in 16-bit lanes: a^2 + a b + b^2 wraps modulo 2^16
 * in the products and sums and ends in 0 ... 65025, so its low 16 bits are
 * P.  *whole gets the lanes where P / 255 is a whole number above 0. */
RA_AVX2 inline __m256i SatBin16(const BYTE* r, const BYTE* g, const BYTE* b, __m256i* whole)
{
    const __m256i R = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)r));
    const __m256i G = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)g));
    const __m256i B = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)b));
    const __m256i a = _mm256_sub_epi16(R, G), c = _mm256_sub_epi16(G, B);
    const __m256i p = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(a, a), _mm256_mullo_epi16(a, c)),
                                       _mm256_mullo_epi16(c, c));
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(p, _mm256_set1_epi16((short)kDiv255Mul)), kDiv255Shift);
    const __m256i exact = _mm256_cmpeq_epi16(_mm256_mullo_epi16(q, _mm256_set1_epi16(255)), p);
    *whole = _mm256_andnot_si256(_mm256_cmpeq_epi16(p, _mm256_setzero_si256()), exact);
    return q;
}

RA_AVX2 void SatBinRowAvx2(const BYTE* r, const BYTE* g, const BYTE* b, const double* unit, int32_t W, BYTE* out)
{
    int32_t j = 0;
    for (; j + 32 <= W; j += 32) {
        __m256i wholeLo, wholeHi;
        const __m256i lo = SatBin16(r + j, g + j, b + j, &wholeLo);
        const __m256i hi = SatBin16(r + j + 16, g + j + 16, b + j + 16, &wholeHi);
        /* packus works per 128-bit lane; the permutation restores the order. */
        _mm256_storeu_si256((__m256i*)(out + j), _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
        if (!_mm256_testz_si256(_mm256_or_si256(wholeLo, wholeHi), _mm256_or_si256(wholeLo, wholeHi)))
            for (int32_t k = j; k < j + 32; ++k)
                out[k] = SatBin(SaturationOf(unit[r[k]], unit[g[k]], unit[b[k]]));
    }
    for (; j < W; ++j) out[j] = SatBin(SaturationOf(unit[r[j]], unit[g[j]], unit[b[j]]));
}
#endif

} // namespace

void RegionAnalyzerStages::SatBinRow(const BYTE* r, const BYTE* g, const BYTE* b, int32_t W, BYTE* out)
{
    static const UnitSamples unit;
#ifdef RA_AVX2_KERNELS
    if (HasAvx2()) return SatBinRowAvx2(r, g, b, unit.v, W, out);
#endif
    SatBinRowPlain(r, g, b, unit.v, W, out);
}

int16_t RegionAnalyzer::MakeSatData()
{
    if (!ImageUsable()) return eParameterErr;
    Release(m_satBin);
    const DOCUMENT_DATA& d = m_dtImgData;
    m_satBin = AllocArray<BYTE>(PlaneSize(d));
    if (m_satBin == nullptr) return eMemFullErr;

    const int32_t W = d.ImageW;
    try {
        PlanarRow row(W);
        for (int32_t i = 0; i < d.ImageH; ++i) {
            UnpackRow(d.ImgDataType, d.pTargetImage + (size_t)i * d.ImgRowByte, W, &row);
            RegionAnalyzerStages::SatBinRow(row.r.data(), row.g.data(), row.b.data(), W, m_satBin + (size_t)i * W);
        }
    } catch (...) {
        Release(m_satBin);
        return eMemFullErr;
    }
    return eNoErr;
}
