/*
 * recognizer.cpp
 *
 * Type recognition: from the caller's colour image to labelled, classified
 * areas and one type for the whole document.
 *
 *   DetectImgType     runs the stages below in their fixed order
 *   MakeGrayData      gray plane, exact integer gray rule
 *   CheckBackground   dense mid-gray field -> one fixed threshold
 *   BinarizeBy*       label plane (dark) and second plane (dark or edge)
 *   MakeSatData       saturation plane
 *   LabelAreas        8-connected areas, area table
 *   ClassifyAreas     type per area, counts and pixel sums by type
 *   DecideDocType     document type, second pass of photo documents
 *
 * The rules are integer or double arithmetic in a fixed order, and every
 * result must be bit-identical to them; faster formulations are used only
 * where they provably give the same values (the edge test, for instance,
 * is pure integer arithmetic on exact filter responses).
 *
 * Every stage checks its inputs first: an unusable image description is
 * refused with eParameterErr before anything is read, a missing input
 * plane with eMemFullErr.
 */
#include "region_analyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

/* Gray weights, as hundredths. */
const int kGrayWeightR = 30;
const int kGrayWeightG = 59;
const int kGrayWeightB = 11;

/* Background check. */
const int kMidGrayLow = 160;  /* first mid-gray level */
const int kMidGrayEnd = 225;  /* first level above mid-gray */
const int kFieldRowMin = 4;   /* a row or column starts the field above this */
const int kSparseMax = 9;     /* a row or column with at most this is sparse */
const int kFixedThreshOffset = 30;

/* Block binarisation: a 7 x 5 grid of overlapping blocks. */
const int kBlockRows = 7;
const int kBlockCols = 5;
const int kBrightLevel = 200; /* the threshold search looks at 200 ... 255 */
const int kFirstSplit = 210;
const int kLastSplit = 230;
const double kSplitAccept = 0.8;

/* Edge test: 3 x 3 Laplacian, centre weight 8. */
const int kEdgeCentre = 8;

/* Colour judgement. */
const int kSatBinMinCount = 10; /* a bin counts with more pixels than this */

/* Classification. */
const double kLongLineRatio = 30.0;

/* Text share of the image that measures the document skew: 1/25 = 4 %. */
const int64_t kTextShareDivisor = 25;

const size_t kHugePage = size_t(2) << 20;

template <class T>
T* AllocArray(size_t n)
{
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    const size_t bytes = n == 0 ? 1 : n * sizeof(T);
    void* p = std::malloc(bytes);
#ifdef MADV_HUGEPAGE
    if (p != nullptr && bytes >= 4 * kHugePage) {
        const uintptr_t from = ((uintptr_t)p + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
        const uintptr_t to = ((uintptr_t)p + bytes) & ~(uintptr_t)(kHugePage - 1);
        if (to > from) madvise((void*)from, to - from, MADV_HUGEPAGE);
    }
#endif
    return static_cast<T*>(p);
}

template <class T>
void Release(T*& p)
{
    std::free(p);
    p = nullptr;
}

/* The stages answer codes and let no exception out: the location and angle
 * code builds its working vectors freely, and a failed allocation anywhere
 * in it is eMemFullErr for the stage that called it. */
template <class F>
int16_t AllocGuarded(F&& step)
{
    try {
        return step();
    } catch (...) {
        return eMemFullErr;
    }
}

/* Pixel sums saturate, so that repeated analyses on one analyzer cannot
 * overflow them; below the limit the sum is exact. */
inline void AddPixels(int64_t* sum, int32_t n)
{
    *sum = std::min<int64_t>(*sum + n, RegionAnalyzer::kMaxPixelSum);
}

inline size_t PlaneSize(const DOCUMENT_DATA& d) { return (size_t)d.ImageW * (size_t)d.ImageH; }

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

/* One image row as three planar sample rows, so that the per-pixel work
 * runs over plain arrays. */
struct PlanarRow {
    std::vector<BYTE> r, g, b;
    explicit PlanarRow(int32_t n) : r((size_t)n), g((size_t)n), b((size_t)n) {}
};

/* Deinterleaving vectorises well only with byte shuffles, which the base
 * x86-64 instruction set lacks; an AVX2 clone is picked at load time where
 * the processor has it.  Integer work only, so results are the same. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__GLIBC__)
#define RA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RA_CLONES
#endif

template <int BPP, int RO, int GO, int BO>
RA_CLONES void UnpackRowAs(const BYTE* px, int32_t n, PlanarRow* out)
{
    BYTE* r = out->r.data();
    BYTE* g = out->g.data();
    BYTE* b = out->b.data();
    for (int32_t j = 0; j < n; ++j, px += BPP) {
        r[j] = px[RO];
        g[j] = px[GO];
        b[j] = px[BO];
    }
}

void UnpackRow(int16_t dataType, const BYTE* px, int32_t n, PlanarRow* out)
{
    switch (dataType) {
    case 1: UnpackRowAs<3, 2, 1, 0>(px, n, out); break;
    case 2: UnpackRowAs<4, 1, 2, 3>(px, n, out); break;
    default: UnpackRowAs<3, 0, 1, 2>(px, n, out); break;
    }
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

/* Lowest border-band threshold that applies along one axis, or INT32_MAX. */
void BandLimits(const TIP_SET& lowBand, const TIP_SET& highBand, int32_t n, std::vector<int32_t>* out)
{
    out->assign((size_t)n, INT32_MAX);
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = INT32_MAX;
        if (i < lowBand.W) v = std::min<int32_t>(v, lowBand.Thre);
        if (i >= n - highBand.W) v = std::min<int32_t>(v, highBand.Thre);
        (*out)[(size_t)i] = v;
    }
}

/* Block index of a row (column): the block whose centre is nearest. */
int BlockIndex(int32_t pos, int bsize, int trans, int last)
{
    if (trans == 0) return 0;
    int s = (int)((double)(pos - bsize / 2) / trans + 0.5);
    if (s < 0) s = 0;
    if (s > last) s = last;
    return s;
}

/* Gray histograms of the 7 x 5 overlapping blocks.  The block edges cut
 * the image into elementary cells; each cell is counted once and a block's
 * histogram is the sum of the cells it covers, so every pixel is read once
 * however much the blocks overlap. */
class BlockHistograms {
public:
    BlockHistograms(const BYTE* gray, int32_t W, int32_t H, int hbsize, int htrans, int wbsize, int wtrans)
        : rows_(Cuts(H, hbsize, htrans, kBlockRows)), cols_(Cuts(W, wbsize, wtrans, kBlockCols)),
          hbsize_(hbsize), htrans_(htrans), wbsize_(wbsize), wtrans_(wtrans)
    {
        const size_t nr = rows_.size() - 1, nc = cols_.size() - 1;
        cells_.assign(nr * nc * 256, 0);
        /* Four interleaved counters per cell keep runs of one level (a
         * white page) from waiting on the same counter. */
        std::vector<int32_t> part(nc * 4 * 256);
        for (size_t ri = 0; ri < nr; ++ri) {
            std::fill(part.begin(), part.end(), 0);
            for (int32_t i = rows_[ri]; i < rows_[ri + 1]; ++i) {
                const BYTE* row = gray + (size_t)i * W;
                for (size_t ci = 0; ci < nc; ++ci) {
                    int32_t* p = &part[ci * 4 * 256];
                    int32_t j = cols_[ci];
                    const int32_t end = cols_[ci + 1];
                    for (; j + 4 <= end; j += 4) {
                        ++p[row[j]];
                        ++p[256 + row[j + 1]];
                        ++p[512 + row[j + 2]];
                        ++p[768 + row[j + 3]];
                    }
                    for (; j < end; ++j) ++p[row[j]];
                }
            }
            for (size_t ci = 0; ci < nc; ++ci) {
                int32_t* cell = &cells_[(ri * nc + ci) * 256];
                const int32_t* p = &part[ci * 4 * 256];
                for (int v = 0; v < 256; ++v) cell[v] = p[v] + p[256 + v] + p[512 + v] + p[768 + v];
            }
        }
    }

    void Block(int s, int t, int32_t* list) const
    {
        std::fill(list, list + 256, 0);
        const size_t nc = cols_.size() - 1;
        const int32_t r0 = s * htrans_, r1 = r0 + hbsize_;
        const int32_t c0 = t * wtrans_, c1 = c0 + wbsize_;
        for (size_t ri = 0; ri + 1 < rows_.size(); ++ri) {
            if (rows_[ri] < r0 || rows_[ri + 1] > r1) continue;
            for (size_t ci = 0; ci < nc; ++ci) {
                if (cols_[ci] < c0 || cols_[ci + 1] > c1) continue;
                const int32_t* cell = &cells_[(ri * nc + ci) * 256];
                for (int v = 0; v < 256; ++v) list[v] += cell[v];
            }
        }
    }

private:
    /* Every block start and end, clipped to the image, sorted. */
    static std::vector<int32_t> Cuts(int32_t n, int bsize, int trans, int blocks)
    {
        std::vector<int32_t> c = {0};
        for (int k = 0; k < blocks; ++k) {
            c.push_back(std::min<int32_t>(k * trans, n));
            c.push_back(std::min<int32_t>(k * trans + bsize, n));
        }
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
        if (c.size() < 2) c.push_back(0);
        return c;
    }

    std::vector<int32_t> rows_, cols_;
    std::vector<int32_t> cells_;
    int hbsize_, htrans_, wbsize_, wtrans_;
};

/* Adds |9 x centre - 3 x 3 sum| of one channel, rows a, b, c, to resp for
 * 1 <= j <= W-2; col is scratch. */
RA_CLONES void AddResponse(const BYTE* a, const BYTE* b, const BYTE* c, int32_t W, int16_t* col,
                           int16_t* resp)
{
    for (int32_t j = 0; j < W; ++j) col[j] = (int16_t)(a[j] + b[j] + c[j]);
    for (int32_t j = 1; j + 1 < W; ++j) {
        const int16_t v = (int16_t)(9 * b[j] - (col[j - 1] + col[j] + col[j + 1]));
        resp[j] = (int16_t)(resp[j] + (v < 0 ? -v : v));
    }
}

/* The two planes of one row: dark below the threshold; dark or edge. */
RA_CLONES void DecideRow(const BYTE* gray, const int32_t* thr, const BYTE* edge, int32_t W, int32_t* lab,
                         int32_t* plus)
{
    for (int32_t j = 0; j < W; ++j) lab[j] = gray[j] < thr[j];
    if (edge != nullptr)
        for (int32_t j = 0; j < W; ++j) plus[j] = lab[j] | edge[j];
    else
        for (int32_t j = 0; j < W; ++j) plus[j] = lab[j];
}

/* out[j] = table[v[j]] */
RA_CLONES void LookUpRow(const BYTE* v, const double* table, int32_t W, double* out)
{
    for (int32_t j = 0; j < W; ++j) out[j] = table[v[j]];
}

/* ((b - r)^2 + (r - g)^2 + (g - b)^2) / 3 * 1.5, in this order. */
RA_CLONES void SaturationRow(const double* r, const double* g, const double* b, int32_t W, double* out)
{
    for (int32_t j = 0; j < W; ++j)
        out[j] = ((b[j] - r[j]) * (b[j] - r[j]) + (r[j] - g[j]) * (r[j] - g[j]) + (g[j] - b[j]) * (g[j] - b[j])) /
                 3.0 * 1.5;
}

/* The edge test of one row for every column at once, from planar copies of
 * the three rows around it; columns 0, 1 and W-1 are never edges.  Rows
 * are asked for in increasing order, so each image row is unpacked once
 * into a ring of three. */
class EdgeRows {
public:
    EdgeRows(const DOCUMENT_DATA& d, int32_t diff)
        : d_(d), ring_{PlanarRow(d.ImageW), PlanarRow(d.ImageW), PlanarRow(d.ImageW)},
          sum_((size_t)d.ImageW), resp_((size_t)d.ImageW)
    {
        /* The sum of three responses lies in 0 ... 6120. */
        diff_ = (int16_t)std::clamp<int32_t>(diff, -1, INT16_MAX);
    }

    void Row(int32_t i, BYTE* edge)
    {
        const int32_t W = d_.ImageW;
        const PlanarRow& up = Fetch(i - 1);
        const PlanarRow& mid = Fetch(i);
        const PlanarRow& down = Fetch(i + 1);
        std::fill(resp_.begin(), resp_.end(), 0);
        AddResponse(up.r.data(), mid.r.data(), down.r.data(), W, sum_.data(), resp_.data());
        AddResponse(up.g.data(), mid.g.data(), down.g.data(), W, sum_.data(), resp_.data());
        AddResponse(up.b.data(), mid.b.data(), down.b.data(), W, sum_.data(), resp_.data());
        const int16_t* r = resp_.data();
        for (int32_t j = 0; j < W; ++j) edge[j] = r[j] > diff_;
        for (int32_t j = 0; j < std::min<int32_t>(2, W); ++j) edge[j] = 0;
        if (W >= 1) edge[W - 1] = 0;
    }

private:
    const PlanarRow& Fetch(int32_t i)
    {
        PlanarRow& slot = ring_[i % 3];
        if (held_[i % 3] != i) {
            UnpackRow(d_.ImgDataType, d_.pTargetImage + (size_t)i * d_.ImgRowByte, d_.ImageW, &slot);
            held_[i % 3] = i;
        }
        return slot;
    }

    const DOCUMENT_DATA& d_;
    PlanarRow ring_[3];
    int32_t held_[3] = {-1, -1, -1};
    std::vector<int16_t> sum_, resp_;
    int16_t diff_;
};

/* Two-class search over the bright levels of one block histogram. */
int32_t BlockThreshold(const int32_t* h, int32_t all, int16_t fallback)
{
    if (all == 0) return fallback;
    const double N = all;

    double m = 0.0;
    for (int v = kBrightLevel; v <= 255; ++v) m += (double)(v - kBrightLevel) * h[v];
    m /= N;
    double all_v = 0.0;
    for (int v = kBrightLevel; v <= 255; ++v) {
        const double d = (v - kBrightLevel) - m;
        all_v += d * d * h[v];
    }
    all_v /= N;

    double w0 = 0.0, w1 = 0.0;
    for (int v = kBrightLevel; v < kFirstSplit; ++v) w0 += h[v] / N;
    for (int v = kFirstSplit; v <= 255; ++v) w1 += h[v] / N;
    if (w0 == 0.0 || w1 == 0.0) return fallback;

    double ut = 0.0;
    for (int v = kBrightLevel; v <= 255; ++v) ut += (double)(v - kBrightLevel) * h[v] / N;

    auto classMean = [&](int from, int to, double w) {
        double u = 0.0;
        for (int v = from; v <= to; ++v) u += (double)(v - kBrightLevel) * h[v] / (N * w);
        return u;
    };
    double u0 = classMean(kBrightLevel, kFirstSplit - 1, w0);
    double u1 = classMean(kFirstSplit, 255, w1);
    double max_v = w0 * (u0 - ut) * (u0 - ut) + w1 * (u1 - ut) * (u1 - ut);
    int max_l = kFirstSplit;

    /* Class 1 is tracked in counts: its rounded weight need not reach 0. */
    int64_t class1 = 0;
    for (int v = kFirstSplit; v <= 255; ++v) class1 += h[v];

    /* 0.8 * all_v exactly, as p + e, so that tmp_v / all_v >= 0.8 is decided
     * without rounding the quotient. */
    const double p = kSplitAccept * all_v;
    const double e = std::fma(kSplitAccept, all_v, -p);

    for (int x = kFirstSplit + 1; x <= kLastSplit; ++x) {
        w0 = w0 + h[x - 1] / N;
        w1 = w1 - h[x - 1] / N;
        class1 -= h[x - 1];
        u0 = classMean(kBrightLevel, x - 1, w0);
        u1 = classMean(x, 255, w1);
        const double tmp_v = w0 * (u0 - ut) * (u0 - ut) + w1 * (u1 - ut) * (u1 - ut);
        if (class1 > 0 && tmp_v > max_v && tmp_v - p >= e) {
            max_v = tmp_v;
            max_l = x;
        }
    }
    return max_l == kFirstSplit ? fallback : max_l;
}

} // namespace

/* ---------------------------------------------------------------- driver */

int16_t RegionAnalyzer::DetectImgType(IMG_TYPE_DATA* pImgTypeData)
{
    if (pImgTypeData == nullptr || !ImageUsable()) return eParameterErr;

    m_iText = m_iPhoto = m_iDraw = m_iLineart = 0;
    m_bUseEdge = true;

    int16_t err = MakeGrayData();
    if (err != eNoErr) return err;
    err = CheckBackground();
    if (err != eNoErr) return err;
    err = (m_reThresh == 1) ? BinarizeByThreshold() : BinarizeByBlock();
    if (err != eNoErr) return err;
    err = MakeSatData();
    if (err != eNoErr) return err;
    err = LabelAreas();
    if (err != eNoErr) return err;
    err = ClassifyAreas();
    if (err != eNoErr) return err;
    err = DecideDocType(&pImgTypeData->ImgType);
    if (err != eNoErr) return err;

    /* The label of the last photo must be one GetLocation can be asked for. */
    pImgTypeData->ImgLabel =
        (pImgTypeData->ImgType == itPhoto) ? (int16_t)std::min<int32_t>(m_iPhoto, kMaxPhotoLabel) : 0;
    return eNoErr;
}

/* ------------------------------------------------------------ gray plane */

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

/* ------------------------------------------------------ background check */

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

    for (int32_t i = 0; i < H; ++i) {
        if (!innerRow(i)) continue;
        const BYTE* row = m_gryData + (size_t)i * W;
        for (int32_t j = 0; j < W; ++j) {
            if (!innerCol[(size_t)j]) continue;
            const int g = row[j];
            ++list[(size_t)g];
            if (g < kMidGrayLow) ++count[0];
            else if (g < kMidGrayEnd) ++count[1];
        }
    }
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
    for (int32_t i = 0; i < H; ++i) {
        if (!innerRow(i)) continue;
        const BYTE* row = m_gryData + (size_t)i * W;
        for (int32_t j = 0; j < W; ++j) {
            if (!innerCol[(size_t)j]) continue;
            const int g = row[j];
            if (g >= kMidGrayLow && g < kMidGrayEnd) {
                ++hlist[(size_t)i];
                ++wlist[(size_t)j];
            }
        }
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
    if (dense) {
        m_reThresh = 1;
        int best = kMidGrayLow;
        for (int v = kMidGrayLow + 1; v < kMidGrayEnd; ++v)
            if (list[(size_t)v] > list[(size_t)best]) best = v;
        m_twoThreshold = (int16_t)(best - kFixedThreshOffset);
    }
    return eNoErr;
}

/* ---------------------------------------------------------- binarisation */

int16_t RegionAnalyzer::BinarizeByThreshold()
{
    if (!ImageUsable()) return eParameterErr;
    if (m_gryData == nullptr) return eMemFullErr;
    int32_t areaThre[kBlockRows * kBlockCols];
    std::fill(areaThre, areaThre + kBlockRows * kBlockCols, (int32_t)m_twoThreshold);
    return BinarizeWithThresholds(areaThre, 0, 0, 0, 0);
}

int16_t RegionAnalyzer::BinarizeByBlock()
{
    if (!ImageUsable()) return eParameterErr;
    if (m_gryData == nullptr) return eMemFullErr;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;

    /* ImageH / (2/3) / 7 and (2/3) * hbsize, truncated, in exact integers. */
    const int hbsize = 3 * H / 14;
    const int htrans = hbsize > 0 ? (2 * hbsize - 1) / 3 : 0;
    const int wbsize = 3 * W / 10;
    const int wtrans = wbsize > 0 ? (2 * wbsize - 1) / 3 : 0;

    int32_t area_thre[kBlockRows * kBlockCols];
    try {
        BlockHistograms hist(m_gryData, W, H, hbsize, htrans, wbsize, wtrans);
        int32_t list[256];
        for (int s = 0; s < kBlockRows; ++s)
            for (int t = 0; t < kBlockCols; ++t) {
                hist.Block(s, t, list);
                int32_t all = 0;
                for (int v = kBrightLevel; v <= 255; ++v) all += list[v];
                area_thre[s * kBlockCols + t] = BlockThreshold(list, all, m_twoThreshold);
            }
    } catch (...) {
        return eMemFullErr;
    }
    return BinarizeWithThresholds(area_thre, hbsize, htrans, wbsize, wtrans);
}

/* Pixel pass shared by both binarisations; the single threshold is a table of
 * equal blocks.
 *
 * The edge test runs for every pixel that is not dark.  Its three filter
 * responses are exact integers, so it is evaluated here a row at a time in
 * integers: 9 x centre - (3 x 3 sum) equals 8 x centre - (sum of the eight
 * neighbours), as EdgeFilter computes it, and |response| <= 2040 keeps
 * every sum within 16 bits. */
int16_t RegionAnalyzer::BinarizeWithThresholds(const int32_t* areaThre, int hbsize, int htrans,
                                               int wbsize, int wtrans)
{
    const DOCUMENT_DATA& d = m_dtImgData;
    const int32_t W = d.ImageW, H = d.ImageH;

    Release(m_labData);
    Release(m_labDataPluse);
    m_labData = AllocArray<int32_t>(PlaneSize(d));
    m_labDataPluse = AllocArray<int32_t>(PlaneSize(d));
    if (m_labData == nullptr || m_labDataPluse == nullptr) return eMemFullErr;

    try {
        std::vector<int32_t> rowBand, colBand;
        BandLimits(m_tipThreshold.top, m_tipThreshold.bottom, H, &rowBand);
        BandLimits(m_tipThreshold.left, m_tipThreshold.right, W, &colBand);
        /* Per block row, the threshold of every column after the column bands. */
        std::vector<int32_t> colThre((size_t)kBlockRows * W);
        for (int s = 0; s < kBlockRows; ++s)
            for (int32_t j = 0; j < W; ++j)
                colThre[(size_t)s * W + j] = std::min(
                    areaThre[s * kBlockCols + BlockIndex(j, wbsize, wtrans, kBlockCols - 1)],
                    colBand[(size_t)j]);

        EdgeRows edges(d, m_diff);
        std::vector<int32_t> thr((size_t)W);
        std::vector<BYTE> edge((size_t)W);
        for (int32_t i = 0; i < H; ++i) {
            const int s = BlockIndex(i, hbsize, htrans, kBlockRows - 1);
            const int32_t rowLimit = rowBand[(size_t)i];
            const int32_t* ct = &colThre[(size_t)s * W];
            for (int32_t j = 0; j < W; ++j) thr[(size_t)j] = std::min(ct[j], rowLimit);

            /* Only rows 2 ... H-2 are ever edges. */
            const bool edgeRow = m_bUseEdge && i >= 2 && i <= H - 2;
            if (edgeRow) edges.Row(i, edge.data());

            DecideRow(m_gryData + (size_t)i * W, thr.data(), edgeRow ? edge.data() : nullptr, W,
                      m_labData + (size_t)i * W, m_labDataPluse + (size_t)i * W);
        }
    } catch (...) {
        return eMemFullErr;
    }
    return eNoErr;
}

/* -------------------------------------------------------------- edge test */

bool RegionAnalyzer::IsEdgePixel(int32_t h, int32_t w)
{
    if (!m_bUseEdge) return false;
    if (h <= 1 || w <= 1 || h > m_dtImgData.ImageH - 2 || w > m_dtImgData.ImageW - 2) return false;
    const int32_t size = m_dtImgData.ImgDataType == 2 ? 4 : 3;
    const size_t k = (size_t)h * m_dtImgData.ImgRowByte + (size_t)w * size;
    return EdgeFilter(k, size);
}

bool RegionAnalyzer::EdgeFilter(size_t k, int32_t size)
{
    static const float filter[9] = {-1, -1, -1, -1, (float)kEdgeCentre, -1, -1, -1, -1};
    float r1 = 0, g1 = 0, b1 = 0;
    const size_t row = m_dtImgData.ImgRowByte;
    for (int i = 0; i < 9; ++i) {
        const int dx = (i % 3) - 1, dy = (i / 3) - 1;
        /* k is at least one row and one pixel in, so this never wraps. */
        const size_t n = k + (ptrdiff_t)dx * size + (ptrdiff_t)dy * (ptrdiff_t)row;
        r1 += filter[i] * (float)GetRed(n);
        g1 += filter[i] * (float)GetGreen(n);
        b1 += filter[i] * (float)GetBlue(n);
    }
    const int64_t sum = (int64_t)std::abs((int32_t)r1) + std::abs((int32_t)g1) + std::abs((int32_t)b1);
    return sum > m_diff;
}

/* ---------------------------------------------------------- area labelling */

namespace {

/* True when every value of the plane is 0 or 1: the state binarisation
 * leaves, and the only one the labelling scan can read. */
bool IsBinarised(const int32_t* plane, size_t n)
{
    uint32_t other = 0;
    for (size_t k = 0; k < n; ++k) other |= (uint32_t)plane[k] & ~1u;
    return other == 0;
}

} // namespace

/* A plane that an earlier labelling or classification has already written
 * is produced afresh, as when there is none: labels of the old areas would
 * otherwise pass through the new table and index past the new area table. */
int16_t RegionAnalyzer::LabelAreas()
{
    if (m_labData == nullptr || !IsBinarised(m_labData, PlaneSize(m_dtImgData))) {
        int16_t err = MakeGrayData();
        if (err != eNoErr) return err;
        err = CheckBackground();
        if (err != eNoErr) return err;
        err = (m_reThresh == 1) ? BinarizeByThreshold() : BinarizeByBlock();
        if (err != eNoErr) return err;
    }
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    int32_t* plane = m_labData;

    /* Room for the worst case: an isolated mark on every second row and
     * column, plus the two reserved values 0 and 1. */
    const size_t tableSize = (size_t)((H + 1) / 2) * (size_t)((W + 1) / 2) + 2;
    int32_t* table = AllocArray<int32_t>(tableSize);
    if (table == nullptr) return eMemFullErr;
    for (size_t t = 0; t < tableSize; ++t) table[t] = (int32_t)t;

    int32_t label = 2;
    for (int32_t i = 0; i < H; ++i) {
        int32_t* row = plane + (size_t)i * W;
        const int32_t* up = i > 0 ? row - W : nullptr;
        for (int32_t j = 0; j < W; ++j) {
            if (row[j] != 1) continue;
            int32_t nb[4];
            int n = 0;
            if (j > 0 && row[j - 1] != 0) nb[n++] = row[j - 1];
            if (up != nullptr) {
                if (up[j] != 0) nb[n++] = up[j];
                if (j > 0 && up[j - 1] != 0) nb[n++] = up[j - 1];
                if (j < W - 1 && up[j + 1] != 0) nb[n++] = up[j + 1];
            }
            if (n == 0) {
                row[j] = label++;
                continue;
            }
            /* Inside a blob all neighbours usually carry one root label:
             * then both rules below leave the table alone and give it. */
            const int32_t first = nb[0];
            if (table[first] == first) {
                bool same = true;
                for (int q = 1; q < n; ++q) same &= nb[q] == first;
                if (same) {
                    row[j] = first;
                    continue;
                }
            }
            /* Deliberately not union-find: the first neighbour enters with
             * its own label, the others with their table entries, and only
             * the neighbours' own entries are lowered. */
            int32_t m = nb[0];
            for (int q = 1; q < n; ++q)
                if (table[nb[q]] < m) m = table[nb[q]];
            for (int q = 0; q < n; ++q)
                if (table[nb[q]] > table[m]) table[nb[q]] = table[m];
            row[j] = m;
        }
    }

    /* Resolve every chain to its root and renumber the roots 2, 3, ... in
     * increasing order in one pass: entries below t are already final. */
    int32_t areas = 0;
    for (int32_t t = 2; t < label; ++t) {
        if (table[t] == t) table[t] = 2 + areas++;
        else table[t] = table[table[t]];
    }

    /* The type codes described the previous areas; their count is no longer
     * m_AreaNumber. */
    Release(m_labInfo);
    Release(m_AreaRct);
    m_AreaNumber = 0;
    m_AreaRct = AllocArray<AREA_RECT>((size_t)areas);
    if (m_AreaRct == nullptr) {
        std::free(table);
        return eMemFullErr;
    }
    m_AreaNumber = areas;
    for (int32_t a = 0; a < areas; ++a) {
        AREA_RECT& e = m_AreaRct[a];
        e.cr.top = H;
        e.cr.bottom = -1;
        e.cr.left = W;
        e.cr.right = -1;
        e.width = 0;
        e.height = 0;
        e.number = 0;
    }

    /* Final labels, a run of equal provisional labels at a time. */
    for (int32_t i = 0; i < H; ++i) {
        int32_t* row = plane + (size_t)i * W;
        for (int32_t j = 0; j < W;) {
            const int32_t p = row[j];
            int32_t end = j + 1;
            while (end < W && row[end] == p) ++end;
            const int32_t v = (p >= 0 && (size_t)p < tableSize) ? table[p] : 0;
            if (v > 1) {
                for (int32_t k = j; k < end; ++k) row[k] = v;
                AREA_RECT& e = m_AreaRct[v - 2];
                if (j < e.cr.left) e.cr.left = j;
                if (end - 1 > e.cr.right) e.cr.right = end - 1;
                if (i < e.cr.top) e.cr.top = i;
                if (i > e.cr.bottom) e.cr.bottom = i;
                e.number += end - j;
            }
            j = end;
        }
    }
    std::free(table);
    return eNoErr;
}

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

int16_t RegionAnalyzer::MakeSatData()
{
    if (!ImageUsable()) return eParameterErr;
    Release(m_lpvSat);
    const DOCUMENT_DATA& d = m_dtImgData;
    m_lpvSat = AllocArray<double>(PlaneSize(d));
    if (m_lpvSat == nullptr) return eMemFullErr;

    double unit[256];
    for (int v = 0; v < 256; ++v) unit[v] = v / 255.0;
    const int32_t W = d.ImageW;
    try {
        PlanarRow row(W);
        std::vector<double> rd((size_t)W), gd((size_t)W), bd((size_t)W);
        for (int32_t i = 0; i < d.ImageH; ++i) {
            UnpackRow(d.ImgDataType, d.pTargetImage + (size_t)i * d.ImgRowByte, W, &row);
            LookUpRow(row.r.data(), unit, W, rd.data());
            LookUpRow(row.g.data(), unit, W, gd.data());
            LookUpRow(row.b.data(), unit, W, bd.data());
            SaturationRow(rd.data(), gd.data(), bd.data(), W, m_lpvSat + (size_t)i * W);
        }
    } catch (...) {
        Release(m_lpvSat);
        return eMemFullErr;
    }
    return eNoErr;
}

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

/* ------------------------------------------------- document type decision */

namespace {

/* Grid cells per first-pass photo, at most; the grid is never finer. */
const int64_t kMaxPhotoCells = int64_t(1) << 16;

/* The first-pass photos that the second pass hands out, bucketed by the
 * grid cell of their top-left corner.  A photo goes to the first new area,
 * in label order, whose rectangle contains its own, so a new area only has
 * to test the photos whose corner lies inside its rectangle, and a photo
 * handed out leaves the index.  The cost is linear in the new areas rather
 * than the product of both counts. */
class FirstPassPhotos {
public:
    FirstPassPhotos(const AREA_RECT* areas, const int16_t* types, int32_t count, int32_t W, int32_t H)
        : areas_(areas), W_(W), H_(H)
    {
        std::vector<int32_t> photos;
        for (int32_t j = 0; j < count; ++j)
            if (areas[j].number != 0 && types[j] == itPhoto) photos.push_back(j);
        left_ = (int64_t)photos.size();
        if (left_ == 0) return;

        const int64_t cells = std::min<int64_t>(left_, kMaxPhotoCells);
        const int64_t across = std::clamp<int64_t>(
            (int64_t)std::sqrt((double)cells * W / H), 1, W);
        cellW_ = (int32_t)((W + across - 1) / across);
        const int64_t down = std::clamp<int64_t>((cells + across - 1) / across, 1, H);
        cellH_ = (int32_t)((H + down - 1) / down);
        cols_ = (W + cellW_ - 1) / cellW_;
        rows_ = (H + cellH_ - 1) / cellH_;
        cells_.resize((size_t)cols_ * rows_);

        minW_ = minH_ = INT32_MAX;
        for (int32_t j : photos) {
            const PIXEL_RECT& cr = areas[j].cr;
            minW_ = std::min(minW_, cr.right - cr.left + 1);
            minH_ = std::min(minH_, cr.bottom - cr.top + 1);
            cells_[Cell(cr.top, cr.left)].push_back(j);
        }
    }

    /* Moves the photos whose rectangle `inside` accepts, among those with
     * their corner in rct, to *taken in increasing order. */
    template <class Inside>
    void Take(const PIXEL_RECT& rct, Inside inside, std::vector<int32_t>* taken)
    {
        taken->clear();
        if (left_ == 0) return;
        /* A rectangle smaller than every photo contains none. */
        if ((int64_t)rct.right - rct.left + 1 < minW_ || (int64_t)rct.bottom - rct.top + 1 < minH_) return;
        const int32_t c0 = std::max(rct.left, 0), c1 = std::min(rct.right, W_ - 1);
        const int32_t r0 = std::max(rct.top, 0), r1 = std::min(rct.bottom, H_ - 1);
        if (c0 > c1 || r0 > r1) return;
        for (int32_t cy = r0 / cellH_; cy <= r1 / cellH_; ++cy)
            for (int32_t cx = c0 / cellW_; cx <= c1 / cellW_; ++cx) {
                std::vector<int32_t>& cell = cells_[(size_t)cy * cols_ + cx];
                for (size_t k = 0; k < cell.size();) {
                    if (!inside(areas_[cell[k]].cr)) {
                        ++k;
                        continue;
                    }
                    taken->push_back(cell[k]);
                    cell[k] = cell.back();
                    cell.pop_back();
                    --left_;
                }
            }
        std::sort(taken->begin(), taken->end());
    }

private:
    /* Corners are clamped to the image, as the rectangles that take them
     * are clipped to it. */
    size_t Cell(int32_t top, int32_t left) const
    {
        const int32_t y = std::clamp(top, 0, H_ - 1), x = std::clamp(left, 0, W_ - 1);
        return (size_t)(y / cellH_) * cols_ + x / cellW_;
    }

    const AREA_RECT* areas_;
    int32_t W_, H_;
    int64_t left_ = 0; /* photos not handed out yet */
    int32_t cellW_ = 1, cellH_ = 1, cols_ = 0, rows_ = 0;
    int32_t minW_ = 0, minH_ = 0;
    std::vector<std::vector<int32_t>> cells_;
};

} // namespace

BOOL RegionAnalyzer::RectContains(PIXEL_RECT rect_l, PIXEL_RECT rect_s)
{
    return rect_l.top <= rect_s.top && rect_l.bottom >= rect_s.bottom &&
           rect_l.left <= rect_s.left && rect_l.right >= rect_s.right;
}

int16_t RegionAnalyzer::DecideDocType(int16_t* type)
{
    if (type == nullptr) return eParameterErr;
    if (m_iText == 0 && m_iPhoto == 0 && m_iDraw == 0 && m_iLineart == 0) return eNoPaper;
    if (m_labData == nullptr || m_labDataPluse == nullptr || m_LocData == nullptr ||
        m_labInfo == nullptr || (m_AreaRct == nullptr && m_AreaNumber > 0))
        return eMemFullErr;

    const bool text = m_iText != 0, photo = m_iPhoto != 0, draw = m_iDraw != 0, line = m_iLineart != 0;
    if (text && !photo && !draw && !line) *type = itText;
    else if (text && !photo && !draw && line) *type = itTextLine;
    else if (!text && photo && !draw && !line) *type = itPhoto;
    else if (!text && !photo && (draw || line)) *type = itDraw;
    else *type = itMixedDoc;

    /* Shares in 64 bits: the pixel sums of a large scan exceed 2^31 / 100. */
    auto textShare = [&]() -> int64_t {
        const int64_t allpix = m_numText + m_numDraw + m_numLineart;
        return allpix == 0 ? -1 : m_numText * 100 / allpix;
    };
    if (*type == itMixedDoc && m_iPhoto == 0) {
        if (textShare() < m_DrawPer) *type = itDraw;
    } else if (*type == itTextLine && m_iPhoto == 0) {
        if (textShare() < m_LinePer) *type = itDraw;
    }
    const int64_t all = m_numText + m_numPhoto + m_numDraw + m_numLineart;
    if (all > 0 && m_numPhoto * 100 / all > m_PhotoPer) *type = itPhoto;
    if (m_iPhoto != 0) *type = itPhoto;

    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    if (*type != itPhoto) {
        PIXEL_RECT tmprct = {0, H - 1, 0, W - 1};
        int16_t err = GetBoundRect(&tmprct);
        if (err != eNoErr) return err;
        const PIXEL_RECT rct = {0, H - 1, 0, W - 1};
        m_LocData[0].label = 0;
        const bool measure = *type == itText ||
                             (*type == itTextLine && kTextShareDivisor * m_numText > (int64_t)W * H);
        if (measure) {
            *type = itTextLine;
            return AllocGuarded([&] { return DetectDocAngle(&m_LocData[0], rct); });
        }
        return AllocGuarded([&] {
            CalcLocation(&m_LocData[0], tmprct, 0, 0.0);
            return (int16_t)eNoErr;
        });
    }

    /* Second pass: label the dark-or-edge plane, keep the areas that enclose
     * a first-pass photo.  The first pass is set aside; the members are
     * cleared so that labelling and classification do not release it. */
    m_reLab = 1;
    const int32_t AreaNumber = m_AreaNumber;
    int16_t* temp_labInfo = m_labInfo;
    AREA_RECT* temp_AreaRct = m_AreaRct;
    IMG_LOCATION* temp_LocData = m_LocData;
    m_labInfo = nullptr;
    m_AreaRct = nullptr;
    m_LocData = nullptr;
    m_LocNumber = 0;
    std::swap(m_labData, m_labDataPluse);
    int32_t* const temp_labData = m_labDataPluse;

    auto releaseSetAside = [&]() {
        std::free(temp_labInfo);
        std::free(temp_AreaRct);
        std::free(temp_LocData);
    };

    int16_t err = LabelAreas();
    if (err == eNoErr) err = ClassifyAreas();
    if (err != eNoErr) {
        releaseSetAside();
        return err;
    }

    m_iLineart = m_iDraw = m_iText = m_iPhoto = 0;
    err = AllocGuarded([&]() -> int16_t {
        FirstPassPhotos photos(temp_AreaRct, temp_labInfo, AreaNumber, W, H);
        std::vector<int32_t> taken;
        for (int32_t i = 0; i < m_AreaNumber; ++i) {
            const PIXEL_RECT area = m_AreaRct[i].cr;
            photos.Take(area, [&](const PIXEL_RECT& cr) { return RectContains(area, cr) != 0; }, &taken);
            if (taken.empty()) {
                m_labInfo[i] = itBackground;
                continue;
            }
            /* The photos' own pixels join the new area. */
            for (int32_t j : taken) {
                const PIXEL_RECT& first = temp_AreaRct[j].cr;
                for (int32_t y = first.top; y <= first.bottom; ++y)
                    for (int32_t x = first.left; x <= first.right; ++x) {
                        const size_t pos = (size_t)y * W + x;
                        if (temp_labData[pos] == j + 2 && m_labData[pos] != i + 2) {
                            m_labData[pos] = i + 2;
                            ++m_AreaRct[i].number;
                        }
                    }
            }
            m_labInfo[i] = itPhoto;
            if (GrowLocData(m_iPhoto + 2) == nullptr) return eMemFullErr;
            ++m_iPhoto;
            m_LocData[m_iPhoto].label = (uint32_t)(i + 2);
            const int16_t located = DetectAreaAngle(&m_LocData[m_iPhoto], area, i + 2);
            if (located != eNoErr) return located;
        }
        return eNoErr;
    });
    if (err != eNoErr) {
        releaseSetAside();
        return err;
    }

    releaseSetAside();
    std::free(temp_labData);
    m_labDataPluse = nullptr;
    return eNoErr;
}
