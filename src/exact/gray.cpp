/*
 * gray.cpp
 *
 * The gray plane: m_gryData[i * W + j] = trunc(0.3 R + 0.59 G + 0.11 B)
 * of every pixel of m_dtImgData.  Reads the caller's image, writes
 * m_gryData.
 *
 * GetGray is the per-pixel rule (reference: ref::Analyzer::GrayLevel);
 * MakeGrayData computes it a row at a time in 16-bit integer lanes.  The
 * integer form equals the double rule: the three double weights sum to
 * slightly less than one, which only changes the truncation when the
 * weighted sum is a whole number, and GrayOf corrects exactly that case.
 * The AVX2 kernel computes the same integers, dividing by 100 with a
 * multiply and shift that is exact over the sums that occur.  The stage
 * chain's image pass (binarize.cpp) takes its rows through GrayRowOf.
 */
#include "internal.h"

#include <vector>

namespace {

/* Gray weights, as hundredths. */
const int kGrayWeightR = 30;
const int kGrayWeightG = 59;
const int kGrayWeightB = 11;
/* Gray level by the exact integer form of 0.3 R + 0.59 G + 0.11 B
 * truncated: the three double weights sum to slightly less than one, which
 * only matters when the weighted sum is a whole number. */
inline int GrayOf(int r, int g, int b)
{
    const int s = kGrayWeightR * r + kGrayWeightG * g + kGrayWeightB * b;
    const int t = b - 20 * r - 56 * g;
    int gray = s / 100;
    if (s % 100 == 0 && t < 0) --gray;
    return gray;
}
/* GrayOf over a row, in 16-bit lanes: S <= 25500 and |T| <= 19380 fit. */
void GrayRowPlain(const BYTE* r, const BYTE* g, const BYTE* b, int32_t n, BYTE* out)
{
    for (int32_t j = 0; j < n; ++j) {
        const uint16_t sum = (uint16_t)(kGrayWeightR * r[j] + kGrayWeightG * g[j] + kGrayWeightB * b[j]);
        const int16_t t = (int16_t)(b[j] - 20 * r[j] - 56 * g[j]);
        const uint16_t q = (uint16_t)(sum / 100);
        const uint16_t whole = (uint16_t)(sum - q * 100) == 0;
        out[j] = (BYTE)(q - (whole & (uint16_t)(t < 0)));
    }
}

#ifdef RA_AVX2_KERNELS
/* s / 100 for 0 <= s <= 25500 as (s x M) >> 22 with M = ceil(2^22 / 100) =
 * 41944: s x M / 2^22 exceeds s / 100 by s x 0.96 / 2^22 < 0.006, less
 * than the distance 0.01 from any s / 100 to the next whole number above. */
const int kDiv100Mul = 41944;
const int kDiv100Shift = 22 - 16;

/* GrayOf of 16 pixels in 16-bit lanes, as GrayRowPlain. */
RA_AVX2 inline __m256i Gray16(const BYTE* r, const BYTE* g, const BYTE* b)
{
    const __m256i R = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)r));
    const __m256i G = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)g));
    const __m256i B = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)b));
    const __m256i s = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(R, _mm256_set1_epi16(kGrayWeightR)),
                                                        _mm256_mullo_epi16(G, _mm256_set1_epi16(kGrayWeightG))),
                                       _mm256_mullo_epi16(B, _mm256_set1_epi16(kGrayWeightB)));
    const __m256i t = _mm256_sub_epi16(_mm256_sub_epi16(B, _mm256_mullo_epi16(R, _mm256_set1_epi16(20))),
                                       _mm256_mullo_epi16(G, _mm256_set1_epi16(56)));
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(s, _mm256_set1_epi16((short)kDiv100Mul)), kDiv100Shift);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i whole = _mm256_cmpeq_epi16(_mm256_sub_epi16(s, _mm256_mullo_epi16(q, _mm256_set1_epi16(100))), zero);
    /* The masks are -1 where true: adding one where both hold subtracts 1. */
    return _mm256_add_epi16(q, _mm256_and_si256(whole, _mm256_cmpgt_epi16(zero, t)));
}

RA_AVX2 void GrayRowAvx2(const BYTE* r, const BYTE* g, const BYTE* b, int32_t n, BYTE* out)
{
    int32_t j = 0;
    for (; j + 32 <= n; j += 32) {
        const __m256i lo = Gray16(r + j, g + j, b + j), hi = Gray16(r + j + 16, g + j + 16, b + j + 16);
        /* packus works per 128-bit lane; the permutation restores the order. */
        _mm256_storeu_si256((__m256i*)(out + j), _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8));
    }
    for (; j < n; ++j) out[j] = (BYTE)GrayOf(r[j], g[j], b[j]);
}
#endif

} // namespace

int16_t RegionAnalyzer::GetGray(size_t k)
{
    return (int16_t)GrayOf(GetRed(k), GetGreen(k), GetBlue(k));
}

void RegionAnalyzerStages::GrayRowOf(const BYTE* r, const BYTE* g, const BYTE* b, int32_t n, BYTE* out)
{
#ifdef RA_AVX2_KERNELS
    if (HasAvx2()) return GrayRowAvx2(r, g, b, n, out);
#endif
    GrayRowPlain(r, g, b, n, out);
}

int16_t RegionAnalyzer::MakeGrayData()
{
    if (!ImageUsable()) return eParameterErr;
    Release(m_gryData);
    const DOCUMENT_DATA& d = m_dtImgData;
    m_gryData = AllocArray<BYTE>(PlaneSize(d));
    if (m_gryData == nullptr) return eMemFullErr;

    try {
        PlanarRow row(d.ImageW);
        for (int32_t i = 0; i < d.ImageH; ++i) {
            UnpackRow(d.ImgDataType, d.pTargetImage + (size_t)i * d.ImgRowByte, d.ImageW, &row);
            RegionAnalyzerStages::GrayRowOf(row.r.data(), row.g.data(), row.b.data(), d.ImageW,
                                            m_gryData + (size_t)i * d.ImageW);
        }
    } catch (...) {
        Release(m_gryData);
        return eMemFullErr;
    }
    return eNoErr;
}
