/*
 * classify.cpp
 *
 * Classification, merging and colour: the type of every area (background,
 * line art, photo, drawing, text, long line), the absorption of the small
 * areas inside a drawing or photo, and the colour judgement.  Reads
 * m_labData, m_gryData, m_satBin (saturation.cpp), the caller's image and
 * m_AreaRct; writes m_labInfo, m_LocData (one entry per photo, through the
 * area angle search), the type counts and pixel sums, and relabels
 * m_labData and m_AreaRct when areas merge.
 *
 * References: ref::Analyzer::ClassifyAreas (ClassifyLargeArea,
 * ClassifySmallArea), JudgeAreaType, RelabelArea, EraseSmallArea,
 * AbsorbNeighbors, AbsorbRotatedNeighbors (RotatedSample) and JudgeColor.
 * The correlation histograms keep only the bins a gray level or sample can
 * reach: the others hold 0 and add exactly nothing.  The photo test and
 * the colour judgement of an area share one pass over its pixels, and the
 * merging around a turned photo asks only the foreign pixels of its frame
 * whether a sample lands on them; each place says why the result is the
 * rule's.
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
/* Entries ahead whose pixels the relabelling of small areas fetches early. */
const int32_t kPrefetchAhead = 64;
inline void PrefetchForWrite(const int32_t* p)
{
#if defined(__GNUC__)
    __builtin_prefetch(p, 1);
#else
    (void)p;
#endif
}

/* Pixel sums saturate, so that repeated analyses on one analyzer cannot
 * overflow them; below the limit the sum is exact. */
inline void AddPixels(int64_t* sum, int32_t n)
{
    *sum = std::min<int64_t>(*sum + n, RegionAnalyzer::kMaxPixelSum);
}

/* Colour when the highest saturation bin with more than kSatBinMinCount
 * pixels is at or above the threshold. */
int16_t ColourOf(const int32_t list[256], double satThreshold)
{
    int max = 0;
    for (int b = 255; b >= 0; --b)
        if (list[b] > kSatBinMinCount) {
            max = b;
            break;
        }
    const double threshold = std::trunc(255.0 * satThreshold);
    return (double)max >= threshold ? itColor : itGray;
}

/* The colour bins JudgeColor compares with: bins at or above the
 * threshold.  Colour is decided once one of them holds more than
 * kSatBinMinCount pixels (the highest such bin is then at least that high);
 * until then, and always when the threshold is not in 1 ... 255 (0 or
 * less: every area is colour; NaN or more: only a full count can tell),
 * every pixel's bin is counted and ColourOf decides. */
struct ColourTest {
    int32_t fromBin = 256; /* first bin that decides colour early; 256: none */
    bool colour = false;   /* decided early */
    int32_t list[256] = {0};

    explicit ColourTest(double satThreshold)
    {
        const double threshold = std::trunc(255.0 * satThreshold);
        if (threshold >= 1.0 && threshold <= 255.0) fromBin = (int32_t)threshold;
    }
    void Count(int bin)
    {
        if (++list[bin] > kSatBinMinCount && bin >= fromBin) colour = true;
    }
    int16_t Colour(double satThreshold) const { return colour ? (int16_t)itColor : ColourOf(list, satThreshold); }
};

/* Histograms over one area's own pixels, every bin 0 ... 255 counted. */
struct AreaHistograms {
    int32_t gray[256], r[256], g[256], b[256];
};

/* The area's pixels, lab == label in its rectangle, row by row; the
 * saturation plane is read only until the colour is decided.  Even and odd
 * columns count into two sets of histograms, added up at the end: counts
 * are sums, whatever their order, and neighbours in a smooth picture share
 * bins, whose increments would otherwise wait on each other. */
template <int BPP, int RO, int GO, int BO>
void CountAreaRows(const DOCUMENT_DATA& d, const int32_t* labPlane, const BYTE* grayPlane, const BYTE* satPlane,
                   PIXEL_RECT cr, int32_t label, AreaHistograms* h, ColourTest* colour)
{
    AreaHistograms odd;
    std::memset(&odd, 0, sizeof odd);
    AreaHistograms* const sets[2] = {h, &odd};
    const int32_t W = d.ImageW;
    const int32_t c0 = std::max(cr.left, 0), c1 = std::min(cr.right, W - 1);
    for (int32_t i = std::max(cr.top, 0); i <= cr.bottom && i < d.ImageH; ++i) {
        const int32_t* lab = labPlane + (size_t)i * W;
        const BYTE* gray = grayPlane + (size_t)i * W;
        const BYTE* sat = satPlane + (size_t)i * W;
        const BYTE* px = d.pTargetImage + (size_t)i * d.ImgRowByte;
        auto count = [&](int32_t j) {
            const BYTE* p = px + (size_t)j * BPP;
            AreaHistograms* s = sets[j & 1];
            ++s->gray[gray[j]];
            ++s->r[p[RO]];
            ++s->g[p[GO]];
            ++s->b[p[BO]];
        };
        int32_t j = c0;
        for (; j <= c1 && !colour->colour; ++j) {
            if (lab[j] != label) continue;
            count(j);
            colour->Count(sat[j]);
        }
        for (; j <= c1; ++j)
            if (lab[j] == label) count(j);
    }
    for (int v = 0; v < 256; ++v) {
        h->gray[v] += odd.gray[v];
        h->r[v] += odd.r[v];
        h->g[v] += odd.g[v];
        h->b[v] += odd.b[v];
    }
}

void CountArea(const DOCUMENT_DATA& d, const int32_t* lab, const BYTE* gray, const BYTE* sat, PIXEL_RECT cr,
               int32_t label, AreaHistograms* h, ColourTest* colour)
{
    std::memset(h, 0, sizeof *h);
    ra::WithLayout(d.ImgDataType, [&](auto L) {
        CountAreaRows<L.bytes, L.red, L.green, L.blue>(d, lab, gray, sat, cr, label, h, colour);
    });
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
    if (m_labData == nullptr || m_gryData == nullptr || m_satBin == nullptr) return eMemFullErr;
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

    /* Small areas lie all over the plane, most of them a single pixel, so
     * relabelling them waits on memory: the corner of the area some entries
     * ahead is fetched early (a hint, which changes no value). */
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    for (int32_t i = 0; i < m_AreaNumber; ++i) {
        const int32_t label = i + 2;
        AREA_RECT& e = m_AreaRct[i];
        if (i + kPrefetchAhead < m_AreaNumber) {
            const PIXEL_RECT& ahead = m_AreaRct[i + kPrefetchAhead].cr;
            if (ahead.top >= 0 && ahead.top < H && ahead.left >= 0 && ahead.left < W)
                PrefetchForWrite(m_labData + (size_t)ahead.top * W + ahead.left);
        }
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
    if (m_satBin == nullptr || m_labData == nullptr) return eMemFullErr; /* as JudgeColor answers */
    const PIXEL_RECT cr = m_AreaRct[label - 2].cr;

    /* A threshold below -1 would mean a negative number of bins. */
    const int32_t top = std::max<int32_t>(m_twoThreshold, -1);
    const size_t N = (size_t)(top + 1);
    /* No gray level or sample exceeds 255: the bins above would hold 0 and
     * add exactly nothing to the sums, so only these are kept, while N stays
     * the bin count of the statistics.  A threshold of 32767 thus costs no
     * more than 255 per area. */
    const size_t kept = std::min<size_t>(N, 256);

    /* One pass gives the histograms of the rule's two passes
     * (ref::Analyzer::JudgeAreaType and its JudgeColor over the same
     * rectangle, img 1, same selection lab == label); bins below kept hold the rule's counts exactly, and the
     * colour is JudgeColor's (ColourTest). */
    AreaHistograms h;
    ColourTest colourTest(m_satThreshold);
    CountArea(d, m_labData, m_gryData, m_satBin, cr, label, &h, &colourTest);

    /* Sums in double, each product of two counts exact in 64 bits. */
    double sx = 0, sxx = 0;
    double sy[3] = {0, 0, 0}, syy[3] = {0, 0, 0}, sxy[3] = {0, 0, 0};
    const int32_t* ch[3] = {h.r, h.g, h.b};
    for (size_t b = 0; b < kept; ++b) {
        const int64_t x = h.gray[b];
        sx += (double)x;
        sxx += (double)(x * x);
        for (int c = 0; c < 3; ++c) {
            const int64_t y = ch[c][b];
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

    *color = colourTest.Colour(m_satThreshold);
    return eNoErr;
}

/* ------------------------------------------------------------ area merging */

namespace {

/* The samples of AbsorbRotatedNeighbors' inner loop: (u, v) for u in
 * -2 ... w + 1 and v in -2 ... h + 1 land on the pixel (trunc x, trunc y)
 * of x = gx + (u c - v s) + 0.5, y = gy + (u s + v c) + 0.5, when
 * -1 < x < W and -1 < y < H. */
class FrameSampler {
public:
    FrameSampler(double gx, double gy, double c, double s, int32_t w, int32_t h, int32_t W, int32_t H)
        : gx_(gx), gy_(gy), c_(c), s_(s), w_(w), h_(h), W_(W), H_(H)
    {
    }

    /* The pixels the samples can reach, with a margin of two, clipped to
     * the image; false when no sample lands in the image.  The positions
     * are an affine map of (u, v) up to rounding far below a pixel, so the
     * four corners bound them. */
    bool Bounds(PIXEL_RECT* box) const
    {
        if (w_ + 1 < -2 || h_ + 1 < -2) return false;
        if (!std::isfinite(c_) || !std::isfinite(s_)) return false; /* every sample is NaN */
        double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
        for (int32_t u : {-2, w_ + 1})
            for (int32_t v : {-2, h_ + 1}) {
                const double x = X(u, v), y = Y(u, v);
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        const double left = std::max(x0 - kMargin, 0.0), right = std::min(x1 + kMargin, W_ - 1.0);
        const double top = std::max(y0 - kMargin, 0.0), bottom = std::min(y1 + kMargin, H_ - 1.0);
        if (!(left <= right && top <= bottom)) return false;
        *box = {(int32_t)top, (int32_t)bottom, (int32_t)left, (int32_t)right};
        return true;
    }

    /* Whether a sample lands on pixel (px, py).  A sample in the pixel's
     * cell lies within the cell's half diagonal of the cell's centre, and
     * the frame is the image turned (c^2 + s^2 = 1 to rounding), so its
     * (u, v) lies as near the centre carried back; each candidate is then
     * evaluated exactly as the rule does.  Truncation gives pixel 0 the
     * cell (-1, 1) rather than [0, 1). */
    bool Samples(int32_t px, int32_t py) const
    {
        const double hx = px == 0 ? 1.0 : 0.5, hy = py == 0 ? 1.0 : 0.5;
        const double cx = (px == 0 ? 0.0 : px + 0.5) - gx_ - 0.5;
        const double cy = (py == 0 ? 0.0 : py + 0.5) - gy_ - 0.5;
        const double u0 = cx * c_ + cy * s_, v0 = cy * c_ - cx * s_;
        const double r = std::sqrt(hx * hx + hy * hy) + kSlack;
        const int32_t ua = std::max<int32_t>(-2, (int32_t)std::ceil(u0 - r));
        const int32_t ub = std::min<int32_t>(w_ + 1, (int32_t)std::floor(u0 + r));
        const int32_t va = std::max<int32_t>(-2, (int32_t)std::ceil(v0 - r));
        const int32_t vb = std::min<int32_t>(h_ + 1, (int32_t)std::floor(v0 + r));
        for (int32_t v = va; v <= vb; ++v)
            for (int32_t u = ua; u <= ub; ++u) {
                const double x = X(u, v), y = Y(u, v);
                if (!(x > -1.0 && x < W_ && y > -1.0 && y < H_)) continue;
                if ((int32_t)x == px && (int32_t)y == py) return true;
            }
        return false;
    }

private:
    static constexpr double kMargin = 2.0;  /* pixels around the corners' box */
    static constexpr double kSlack = 0.05;  /* beyond the half diagonal, for rounding */

    double X(int32_t u, int32_t v) const { return gx_ + (u * c_ - v * s_) + 0.5; }
    double Y(int32_t u, int32_t v) const { return gy_ + (u * s_ + v * c_) + 0.5; }

    double gx_, gy_, c_, s_;
    int32_t w_, h_, W_, H_;
};

/* The first column from j on, up to last, of a label above 0 other than
 * label, or last + 1.  Blocks without one are passed in a single test. */
int32_t NextForeign(const int32_t* row, int32_t j, int32_t last, int32_t label)
{
    const int32_t kBlock = 16;
    for (; j + kBlock - 1 <= last; j += kBlock) {
        int32_t any = 0;
        for (int32_t k = 0; k < kBlock; ++k) any |= (row[j + k] > 0) & (row[j + k] != label);
        if (any != 0) break;
    }
    for (; j <= last; ++j)
        if (row[j] > 0 && row[j] != label) return j;
    return j;
}

} // namespace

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

    /* The rule (ref::Analyzer::AbsorbRotatedNeighbors) samples every (u, v)
     * of the frame widened by two and merges each area it meets.  Merges commute (a merge moves all of an area's
     * pixels, adds its count and widens the rectangle by union), so what
     * counts is the set of areas met, and an area is met when one of its
     * pixels is sampled.  So the foreign pixels of the frame's bounding box
     * are visited instead, and each asks the few samples that can land in
     * it (FrameSampler::Samples) whether one does; a merge turns the rest of that
     * area's pixels into label, so each area is asked about until met. */
    const FrameSampler frame(gx, gy, c, s, info.actImgW, info.actImgH, W, H);
    PIXEL_RECT box;
    if (!frame.Bounds(&box)) return;
    for (int32_t i = box.top; i <= box.bottom; ++i) {
        int32_t* row = m_labData + (size_t)i * W;
        for (int32_t j = box.left; j <= box.right; ++j) {
            j = NextForeign(row, j, box.right, label);
            if (j > box.right) break;
            if (frame.Samples(j, i)) RelabelArea(row[j], label);
        }
    }
}

/* -------------------------------------------------------- colour judgement */

int16_t RegionAnalyzer::JudgeColor(IMG_LOCATION info, int16_t* color, int16_t img)
{
    if (m_satBin == nullptr || m_labData == nullptr) return eMemFullErr;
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
            const BYTE* sat = m_satBin + (size_t)i * W;
            for (int64_t j = c0; j < c1; ++j) {
                if (img == 0 ? lab[j] == 0 : lab[j] != want) continue;
                ++list[sat[j]];
            }
        }
    }
    *color = ColourOf(list, m_satThreshold);
    return eNoErr;
}

int16_t RegionAnalyzer::DetectColorType(IMG_TYPE_DATA* pImgTypeData)
{
    if (pImgTypeData == nullptr) return eParameterErr;
    const int16_t n = pImgTypeData->ImgLabel;
    if (m_LocData == nullptr || n < 0 || n >= m_LocNumber) return eInVaildImgLabel;
    return JudgeColor(m_LocData[n], &pImgTypeData->ColorType, n == 0 ? 0 : 1);
}
