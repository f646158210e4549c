/*
 * classify.cpp
 *
 * Classification, merging and colour: the type of every area (background,
 * line art, photo, drawing, text, long line), the absorption of the small
 * areas inside a drawing or photo, and the colour judgement.  Reads
 * m_labData, m_gryData, m_lpvSat (saturation.cpp), the caller's image and
 * m_AreaRct; writes m_labInfo, m_LocData (one entry per photo, through the
 * area angle search), the type counts and pixel sums, and relabels
 * m_labData and m_AreaRct when areas merge.
 *
 * References: ref::Analyzer::ClassifyAreas (ClassifyLargeArea,
 * ClassifySmallArea), JudgeAreaType, RelabelArea, EraseSmallArea,
 * AbsorbNeighbors, AbsorbRotatedNeighbors (RotatedSample) and JudgeColor.
 * The correlation histograms keep only the bins a gray level or sample can
 * reach: the others hold 0 and add exactly nothing.
 */
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

/* Colour judgement. */
const int kSatBinMinCount = 10; /* a bin counts with more pixels than this */

/* Classification. */
const double kLongLineRatio = 30.0;
/* Pixel sums saturate, so that repeated analyses on one analyzer cannot
 * overflow them; below the limit the sum is exact. */
inline void AddPixels(int64_t* sum, int32_t n)
{
    *sum = std::min<int64_t>(*sum + n, RegionAnalyzer::kMaxPixelSum);
}
/* Sample positions of one pixel layout. */
struct Layout {
    int bpp, r, g, b;
};

inline Layout LayoutOf(int16_t dataType)
{
    switch (dataType) {
    case 1: return {3, 2, 1, 0};
    case 2: return {4, 1, 2, 3};
    default: return {3, 0, 1, 2};
    }
}
} // namespace

/* ----------------------------------------------------- area classification */

/* The table grows one entry per photo.  Room for half as many again keeps
 * that linear where realloc has to move the block (sanitizers, other
 * allocators): a glass of 15k photos took 20 s under ASan. */
IMG_LOCATION* RegionAnalyzer::GrowLocData(int32_t entries)
{
    if (m_LocData == nullptr) m_LocCapacity = 0;
    if (entries > m_LocCapacity) {
        const int64_t room = std::max<int64_t>(entries, (int64_t)m_LocCapacity + m_LocCapacity / 2);
        IMG_LOCATION* grown =
            static_cast<IMG_LOCATION*>(std::realloc(m_LocData, (size_t)room * sizeof(IMG_LOCATION)));
        if (grown == nullptr) {
            Release(m_LocData);
            m_LocNumber = 0;
            m_LocCapacity = 0;
            return nullptr;
        }
        m_LocData = grown;
        m_LocCapacity = (int32_t)room;
    }
    for (int32_t n = m_LocNumber; n < entries; ++n) std::memset(&m_LocData[n], 0, sizeof(IMG_LOCATION));
    m_LocNumber = entries;
    return m_LocData;
}

int16_t RegionAnalyzer::ClassifyAreas()
{
    if (!ImageUsable()) return eParameterErr;
    if (m_labData == nullptr || m_gryData == nullptr || m_lpvSat == nullptr) return eMemFullErr;
    if (m_AreaRct == nullptr && m_AreaNumber > 0) return eMemFullErr;

    Release(m_LocData);
    m_LocNumber = 0;
    if (GrowLocData(1) == nullptr) return eMemFullErr;

    Release(m_labInfo);
    m_labInfo = AllocArray<int16_t>((size_t)m_AreaNumber);
    if (m_labInfo == nullptr) return eMemFullErr;

    for (int32_t i = 0; i < m_AreaNumber; ++i) {
        const int32_t label = i + 2;
        AREA_RECT& e = m_AreaRct[i];
        e.width = e.cr.right - e.cr.left + 1;
        e.height = e.cr.bottom - e.cr.top + 1;
        m_labInfo[i] = itBackground;
        if (e.number == 0 || e.width < m_minPhotoW || e.height < m_minPhotoH) continue;

        double rate = e.number / ((double)e.width * e.height);
        if (rate < m_LineRate && m_reLab == 0) {
            AbsorbNeighbors(label);
            m_labInfo[i] = itLineart;
            ++m_iLineart;
            AddPixels(&m_numLineart, e.number);
            continue;
        }

        int16_t type = itDraw, color = itGray;
        int16_t err = JudgeAreaType(label, &type, &color);
        if (err != eNoErr) return err;

        if (type == itPhoto && m_reLab == 0) {
            if (GrowLocData(m_LocNumber + 1) == nullptr) return eMemFullErr;
            IMG_LOCATION* loc = &m_LocData[m_LocNumber - 1];
            loc->label = (uint32_t)label;
            err = AllocGuarded([&] { return DetectAreaAngle(loc, e.cr, label); });
            if (err != eNoErr) return err;
            AbsorbRotatedNeighbors(*loc, label);
            rate = e.number / ((double)((int64_t)loc->actImgW * loc->actImgH));
        }
        if (type == itDraw) AbsorbNeighbors(label);

        const bool photo = type == itPhoto && (color == itColor || rate > m_GrayRate);
        if (photo) {
            m_labInfo[i] = itPhoto;
            ++m_iPhoto;
            AddPixels(&m_numPhoto, e.number);
        } else {
            m_labInfo[i] = itDraw;
            ++m_iDraw;
            AddPixels(&m_numDraw, e.number);
        }
    }

    for (int32_t i = 0; i < m_AreaNumber; ++i) {
        const int32_t label = i + 2;
        AREA_RECT& e = m_AreaRct[i];
        const bool narrow = e.width < m_minPhotoW, low = e.height < m_minPhotoH;
        if (e.number == 0 || (!narrow && !low)) continue;
        bool text;
        if (narrow && low) {
            text = e.width > m_minFontSize || e.height > m_minFontSize;
            if (!text) {
                RelabelArea(label, 0);
                m_labInfo[i] = itBackground;
            }
        } else {
            const bool longLine = (double)e.width / e.height > kLongLineRatio ||
                                  (double)e.height / e.width > kLongLineRatio;
            text = !longLine;
            if (longLine) {
                RelabelArea(label, 0);
                m_labInfo[i] = itLongline;
            }
        }
        if (text) {
            AddPixels(&m_numText, e.number);
            RelabelArea(label, 1);
            m_labInfo[i] = itText;
            ++m_iText;
        }
    }
    return eNoErr;
}

int16_t RegionAnalyzer::JudgeAreaType(int32_t label, int16_t* type, int16_t* color)
{
    const DOCUMENT_DATA& d = m_dtImgData;
    const PIXEL_RECT cr = m_AreaRct[label - 2].cr;

    /* A threshold below -1 would mean a negative number of bins. */
    const int32_t top = std::max<int32_t>(m_twoThreshold, -1);
    const size_t N = (size_t)(top + 1);
    /* No gray level or sample exceeds 255: the bins above would hold 0 and
     * add exactly nothing to the sums, so only these are kept, while N stays
     * the bin count of the statistics.  A threshold of 32767 thus costs no
     * more than 255 per area. */
    const size_t kept = std::min<size_t>(N, 256);
    std::vector<int32_t> list, rlist, glist, blist;
    try {
        list.assign(kept, 0);
        rlist.assign(kept, 0);
        glist.assign(kept, 0);
        blist.assign(kept, 0);
    } catch (...) {
        return eMemFullErr;
    }

    const Layout lay = LayoutOf(d.ImgDataType);
    for (int32_t i = std::max(cr.top, 0); i <= cr.bottom && i < d.ImageH; ++i) {
        const int32_t* lab = m_labData + (size_t)i * d.ImageW;
        const BYTE* gray = m_gryData + (size_t)i * d.ImageW;
        const BYTE* px = d.pTargetImage + (size_t)i * d.ImgRowByte;
        for (int32_t j = std::max(cr.left, 0); j <= cr.right && j < d.ImageW; ++j) {
            if (lab[j] != label) continue;
            const BYTE* p = px + (size_t)j * lay.bpp;
            const int32_t g = gray[j], r = p[lay.r], gr = p[lay.g], b = p[lay.b];
            if (g <= top) ++list[(size_t)g];
            if (r <= top) ++rlist[(size_t)r];
            if (gr <= top) ++glist[(size_t)gr];
            if (b <= top) ++blist[(size_t)b];
        }
    }

    /* Sums in double, each product of two counts exact in 64 bits. */
    double sx = 0, sxx = 0;
    double sy[3] = {0, 0, 0}, syy[3] = {0, 0, 0}, sxy[3] = {0, 0, 0};
    const std::vector<int32_t>* ch[3] = {&rlist, &glist, &blist};
    for (size_t b = 0; b < kept; ++b) {
        const int64_t x = list[b];
        sx += (double)x;
        sxx += (double)(x * x);
        for (int c = 0; c < 3; ++c) {
            const int64_t y = (*ch[c])[b];
            sy[c] += (double)y;
            syy[c] += (double)(y * y);
            sxy[c] += (double)(x * y);
        }
    }
    const double n = (double)N;
    const double m = sx / n;
    const double v = std::sqrt(n * sxx - m * m);
    double corr[3];
    for (int c = 0; c < 3; ++c) {
        const double mc = sy[c] / n;
        const double vc = std::sqrt(n * syy[c] - mc * mc);
        corr[c] = (n * sxy[c] - mc * m) / (vc * v);
    }
    int above = 0;
    for (double c : corr)
        if (c > m_PhotoRate) ++above;
    *type = above >= 2 ? itPhoto : itDraw;
    if ((float)corr[0] == 1.0f && (float)corr[1] == 1.0f && (float)corr[2] == 1.0f) *type = itDraw;

    IMG_LOCATION loc;
    std::memset(&loc, 0, sizeof loc);
    loc.label = (uint32_t)label;
    loc.topPoint = cr.top;
    loc.leftPoint = cr.left;
    loc.locateW = cr.right - cr.left + 1;
    loc.locateH = cr.bottom - cr.top + 1;
    return JudgeColor(loc, color, 1);
}

/* ------------------------------------------------------------ area merging */

void RegionAnalyzer::RelabelArea(int32_t label, int32_t number)
{
    if (label < 2 || label - 2 >= m_AreaNumber || m_AreaRct == nullptr) return;
    const bool toArea = number >= 2;
    if (number < 0 || number == label || (toArea && number - 2 >= m_AreaNumber)) return;

    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    AREA_RECT& src = m_AreaRct[label - 2];
    const PIXEL_RECT cr = src.cr;
    int32_t moved = 0;
    for (int32_t i = std::max(cr.top, 0); i <= cr.bottom && i < H; ++i) {
        int32_t* row = m_labData + (size_t)i * W;
        for (int32_t j = std::max(cr.left, 0); j <= cr.right && j < W; ++j) {
            if (row[j] == label) {
                row[j] = number;
                ++moved;
            }
        }
    }
    if (toArea) {
        AREA_RECT& dst = m_AreaRct[number - 2];
        dst.number += moved;
        dst.cr.left = std::min(dst.cr.left, cr.left);
        dst.cr.top = std::min(dst.cr.top, cr.top);
        dst.cr.right = std::max(dst.cr.right, cr.right);
        dst.cr.bottom = std::max(dst.cr.bottom, cr.bottom);
    }
    if (number != 1) {
        src.number = 0;
        src.cr.top = H;
        src.cr.bottom = -1;
        src.cr.left = W;
        src.cr.right = -1;
    }
}

BOOL RegionAnalyzer::EraseSmallArea(int32_t label)
{
    if (label < 2 || label - 2 >= m_AreaNumber || m_AreaRct == nullptr) return 0;
    const PIXEL_RECT& cr = m_AreaRct[label - 2].cr;
    const int32_t width = cr.right - cr.left + 1;
    const int32_t height = cr.bottom - cr.top + 1;
    if (width < m_minFontSize && height < m_minFontSize) {
        RelabelArea(label, 0);
        return 1;
    }
    return 0;
}

void RegionAnalyzer::AbsorbNeighbors(int32_t label)
{
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const PIXEL_RECT cr = m_AreaRct[label - 2].cr;
    const int32_t top = cr.top, bottom = cr.bottom, left = cr.left, right = cr.right;
    auto at = [&](int32_t i, int32_t j) { return m_labData[(size_t)i * W + j]; };

    /* The ring two pixels outside the rectangle: small debris is erased, and
     * anything larger means the area is not isolated, so nothing merges. */
    auto ringPixel = [&](int32_t i, int32_t j) {
        const int32_t v = at(i, j);
        return v == 0 || v == label || EraseSmallArea(v) != 0;
    };
    const int32_t c0 = std::max(left, 0), c1 = std::min(right, W - 1);
    const int32_t r0 = std::max(top, 0), r1 = std::min(bottom, H - 1);
    if (top - 2 >= 0)
        for (int32_t j = c0; j <= c1; ++j)
            if (!ringPixel(top - 2, j)) return;
    if (bottom + 2 < H)
        for (int32_t j = c0; j <= c1; ++j)
            if (!ringPixel(bottom + 2, j)) return;
    if (left - 2 >= 0)
        for (int32_t i = r0; i <= r1; ++i)
            if (!ringPixel(i, left - 2)) return;
    if (right + 2 < W)
        for (int32_t i = r0; i <= r1; ++i)
            if (!ringPixel(i, right + 2)) return;

    for (int32_t i = r0; i <= r1; ++i)
        for (int32_t j = c0; j <= c1; ++j) {
            const int32_t v = at(i, j);
            if (v > 0 && v != label) RelabelArea(v, label);
        }
}

void RegionAnalyzer::AbsorbRotatedNeighbors(IMG_LOCATION info, int32_t label)
{
    if (info.theta == 0.0) {
        AbsorbNeighbors(label);
        return;
    }
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const double gx = info.leftPoint + info.xTangent;
    const double gy = info.topPoint + info.yTangent;
    const double c = std::cos(info.theta), s = std::sin(info.theta);

    /* Value of the pixel under sample (u, v), or -1 outside the image. */
    auto sample = [&](int32_t u, int32_t v, double o) -> int32_t {
        const double x = gx + (u * c - v * s) + o;
        const double y = gy + (u * s + v * c) + o;
        /* trunc toward zero lands inside 0 ... n-1 exactly for (-1, n). */
        if (!(x > -1.0 && x < W && y > -1.0 && y < H)) return -1;
        return m_labData[(size_t)(int32_t)y * W + (int32_t)x];
    };
    auto ringSample = [&](int32_t u, int32_t v, double o) {
        const int32_t val = sample(u, v, o);
        return val <= 0 || val == label || EraseSmallArea(val) != 0;
    };

    for (int32_t u = 0; u < info.actImgW; ++u)
        if (!ringSample(u, -2, 0.0)) return;
    for (int32_t u = 0; u < info.actImgW; ++u)
        if (!ringSample(u, info.actImgH + 1, 1.0)) return;
    for (int32_t v = 0; v < info.actImgH; ++v)
        if (!ringSample(-2, v, 0.0)) return;
    for (int32_t v = 0; v < info.actImgH; ++v)
        if (!ringSample(info.actImgW + 1, v, 1.0)) return;

    for (int32_t v = -2; v <= info.actImgH + 1; ++v)
        for (int32_t u = -2; u <= info.actImgW + 1; ++u) {
            const int32_t val = sample(u, v, 0.5);
            if (val > 0 && val != label) RelabelArea(val, label);
        }
}

/* -------------------------------------------------------- colour judgement */

int16_t RegionAnalyzer::JudgeColor(IMG_LOCATION info, int16_t* color, int16_t img)
{
    if (m_lpvSat == nullptr || m_labData == nullptr) return eMemFullErr;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    int32_t list[256] = {0};

    if (img == 0 || img == 1) {
        const int64_t r0 = std::max<int64_t>(info.topPoint, 0);
        const int64_t r1 = std::min<int64_t>((int64_t)info.topPoint + info.locateH, H);
        const int64_t c0 = std::max<int64_t>(info.leftPoint, 0);
        const int64_t c1 = std::min<int64_t>((int64_t)info.leftPoint + info.locateW, W);
        const int32_t want = (int32_t)info.label;
        for (int64_t i = r0; i < r1; ++i) {
            const int32_t* lab = m_labData + (size_t)i * W;
            const double* sat = m_lpvSat + (size_t)i * W;
            for (int64_t j = c0; j < c1; ++j) {
                if (img == 0 ? lab[j] == 0 : lab[j] != want) continue;
                const double scaled = 255.0 * sat[j];
                int bin = scaled >= 255.0 ? 255 : (scaled > 0.0 ? (int)scaled : 0);
                ++list[bin];
            }
        }
    }
    int max = 0;
    for (int b = 255; b >= 0; --b)
        if (list[b] > kSatBinMinCount) { max = b; break; }
    const double threshold = std::trunc(255.0 * m_satThreshold);
    *color = (double)max >= threshold ? itColor : itGray;
    return eNoErr;
}

int16_t RegionAnalyzer::DetectColorType(IMG_TYPE_DATA* pImgTypeData)
{
    if (pImgTypeData == nullptr) return eParameterErr;
    const int16_t n = pImgTypeData->ImgLabel;
    if (m_LocData == nullptr || n < 0 || n >= m_LocNumber) return eInVaildImgLabel;
    return JudgeColor(m_LocData[n], &pImgTypeData->ColorType, n == 0 ? 0 : 1);
}
