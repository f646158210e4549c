/*
 * saturation.cpp
 *
 * The saturation plane the colour judgement reads: for every pixel, with
 * r = R / 255.0, g = G / 255.0, b = B / 255.0,
 *     m_lpvSat[i * W + j] = ((b - r)^2 + (r - g)^2 + (g - b)^2) / 3.0 * 1.5
 * in this order of double operations.  Reads the caller's image, writes
 * m_lpvSat.
 *
 * Reference: ref::Analyzer::MakeSatData.  The plain rows look the samples
 * up in a table of v / 255.0 and then take the rule's operations in its
 * order.  The AVX2 kernel takes the same operations in the same order four
 * lanes at a time (IEEE double operations round each lane as the scalar
 * operation does, and the library is built without contraction).  Its
 * samples / 255.0 are a multiply by the reciprocal corrected by the exact
 * remainder, which gives the correctly rounded quotient, the table's
 * value, for each of the 256 samples (the tests compare the plane of all
 * 2^24 colours bit for bit).
 */
#include "internal.h"

#include <vector>

namespace {

const double kSampleMax = 255.0;

/* out[j] = table[v[j]] */
void LookUpRow(const BYTE* v, const double* table, int32_t W, double* out)
{
    for (int32_t j = 0; j < W; ++j) out[j] = table[v[j]];
}

/* ((b - r)^2 + (r - g)^2 + (g - b)^2) / 3 * 1.5, in this order. */
void SaturationRow(const double* r, const double* g, const double* b, int32_t W, double* out)
{
    for (int32_t j = 0; j < W; ++j)
        out[j] = ((b[j] - r[j]) * (b[j] - r[j]) + (r[j] - g[j]) * (r[j] - g[j]) + (g[j] - b[j]) * (g[j] - b[j])) /
                 3.0 * 1.5;
}

#ifdef RA_AVX2_KERNELS
/* x / d correctly rounded without a division, for the x and d where it is
 * tested: q0 = x * RN(1/d), its remainder x - d q0 (exact in one fused
 * step), and q0 corrected by the remainder over d. */
RA_AVX2 inline __m256d Quotient(__m256d x, double d, double inverse)
{
    const __m256d inv = _mm256_set1_pd(inverse);
    const __m256d q0 = _mm256_mul_pd(x, inv);
    const __m256d rem = _mm256_fnmadd_pd(q0, _mm256_set1_pd(d), x);
    return _mm256_fmadd_pd(rem, inv, q0);
}

/* unit[v] = v / 255.0 of four samples, by Quotient: equal to the division
 * for each of the 256 samples (tested). */
RA_AVX2 inline __m256d Unit4(const BYTE* v)
{
    int32_t four;
    __builtin_memcpy(&four, v, sizeof four);
    const __m256d x = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
    return Quotient(x, kSampleMax, 1.0 / kSampleMax);
}

/* SaturationRow of LookUpRow's values, four pixels a step: the samples by
 * Unit4, then the rule's operations in its order; the rest of the row as
 * the rule states it. */
RA_AVX2 void SaturationRowAvx2(const PlanarRow& in, const double* unit, int32_t W, double* out)
{
    const __m256d three = _mm256_set1_pd(3.0), half3 = _mm256_set1_pd(1.5);
    int32_t j = 0;
    for (; j + 4 <= W; j += 4) {
        const __m256d r = Unit4(in.r.data() + j), g = Unit4(in.g.data() + j), b = Unit4(in.b.data() + j);
        const __m256d br = _mm256_sub_pd(b, r), rg = _mm256_sub_pd(r, g), gb = _mm256_sub_pd(g, b);
        const __m256d sum = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(br, br), _mm256_mul_pd(rg, rg)),
                                          _mm256_mul_pd(gb, gb));
        _mm256_storeu_pd(out + j, _mm256_mul_pd(_mm256_div_pd(sum, three), half3));
    }
    for (; j < W; ++j) {
        const double r = unit[in.r[(size_t)j]], g = unit[in.g[(size_t)j]], b = unit[in.b[(size_t)j]];
        out[j] = ((b - r) * (b - r) + (r - g) * (r - g) + (g - b) * (g - b)) / 3.0 * 1.5;
    }
}
#endif

/* The plane a row at a time: the AVX2 kernel where the processor has it,
 * else the plain rows (samples to doubles, then the rule). */
class SaturationRows {
public:
    explicit SaturationRows(int32_t W)
    {
        for (int v = 0; v < 256; ++v) unit_[v] = v / kSampleMax;
#ifdef RA_AVX2_KERNELS
        fast_ = HasAvx2();
#endif
        if (!fast_) {
            r_.resize((size_t)W);
            g_.resize((size_t)W);
            b_.resize((size_t)W);
        }
    }

    void Row(const PlanarRow& in, int32_t W, double* out)
    {
#ifdef RA_AVX2_KERNELS
        if (fast_) return SaturationRowAvx2(in, unit_, W, out);
#endif
        LookUpRow(in.r.data(), unit_, W, r_.data());
        LookUpRow(in.g.data(), unit_, W, g_.data());
        LookUpRow(in.b.data(), unit_, W, b_.data());
        SaturationRow(r_.data(), g_.data(), b_.data(), W, out);
    }

private:
    double unit_[256];
    bool fast_ = false;
    std::vector<double> r_, g_, b_;
};

} // namespace

int16_t RegionAnalyzer::MakeSatData()
{
    if (!ImageUsable()) return eParameterErr;
    Release(m_lpvSat);
    const DOCUMENT_DATA& d = m_dtImgData;
    m_lpvSat = AllocArray<double>(PlaneSize(d));
    if (m_lpvSat == nullptr) return eMemFullErr;

    const int32_t W = d.ImageW;
    try {
        PlanarRow row(W);
        SaturationRows rows(W);
        for (int32_t i = 0; i < d.ImageH; ++i) {
            UnpackRow(d.ImgDataType, d.pTargetImage + (size_t)i * d.ImgRowByte, W, &row);
            rows.Row(row, W, m_lpvSat + (size_t)i * W);
        }
    } catch (...) {
        Release(m_lpvSat);
        return eMemFullErr;
    }
    return eNoErr;
}
