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
RA_CLONES void GrayRow(const PlanarRow& in, int32_t n, BYTE* out)
{
    const BYTE* r = in.r.data();
    const BYTE* g = in.g.data();
    const BYTE* b = in.b.data();
    for (int32_t j = 0; j < n; ++j) {
        const uint16_t sum = (uint16_t)(kGrayWeightR * r[j] + kGrayWeightG * g[j] + kGrayWeightB * b[j]);
        const int16_t t = (int16_t)(b[j] - 20 * r[j] - 56 * g[j]);
        const uint16_t q = (uint16_t)(sum / 100);
        const uint16_t whole = (uint16_t)(sum - q * 100) == 0;
        out[j] = (BYTE)(q - (whole & (uint16_t)(t < 0)));
    }
}

} // namespace

int16_t RegionAnalyzer::GetGray(size_t k)
{
    return (int16_t)GrayOf(GetRed(k), GetGreen(k), GetBlue(k));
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
            GrayRow(row, d.ImageW, m_gryData + (size_t)i * d.ImageW);
        }
    } catch (...) {
        Release(m_gryData);
        return eMemFullErr;
    }
    return eNoErr;
}
