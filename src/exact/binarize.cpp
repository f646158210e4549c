/*
 * binarize.cpp
 *
 * Binarisation: from the gray plane to the label plane (1 where the pixel is
 * darker than its threshold) and the second plane (1 where it is dark or an
 * edge).  The threshold is one fixed value after a dense background, else
 * one per block of a 7 x 5 grid of overlapping blocks, found by a two-class
 * search over the bright levels; the border bands lower it.  Reads
 * m_gryData, the caller's image (edge test), m_tipThreshold, m_twoThreshold,
 * m_diff and m_bUseEdge; writes m_labData and the second plane as bits,
 * m_plusBits (the second pass expands them, ExpandPlusBits): a bit where
 * the rule's plane of 32-bit 0 and 1 took 32, and is read only there.
 *
 * References: ref::Analyzer::BinarizeByThreshold, BinarizeByBlock,
 * BlockThresholdSearch, BlockOf, BandThreshold, DecidePixel, IsEdgePixel and
 * EdgeFilter.  The library's IsEdgePixel and EdgeFilter are the per-pixel
 * rule, kept as the reference of the row-wise edge test: its three filter
 * responses are exact integers, so EdgeRows computes them in 16-bit
 * integers a row at a time, and its AVX2 kernel the same integers 16
 * columns a step; DecideRow's kernel makes the same integer comparisons 8
 * pixels a step.  The block histograms are sums of elementary
 * cells, each pixel counted once; sums of counts are exact, so every block
 * sees the histogram the rule counts.
 */
#include "internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

/* Block binarisation: a 7 x 5 grid of overlapping blocks. */
const int kBlockRows = 7;
const int kBlockCols = 5;
const int kBrightLevel = 200; /* the threshold search looks at 200 ... 255 */
const int kFirstSplit = 210;
const int kLastSplit = 230;
const double kSplitAccept = 0.8;

/* Edge test: 3 x 3 Laplacian, centre weight 8. */
const int kEdgeCentre = 8;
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
void AddResponse(const BYTE* a, const BYTE* b, const BYTE* c, int32_t W, int16_t* col, int16_t* resp)
{
    for (int32_t j = 0; j < W; ++j) col[j] = (int16_t)(a[j] + b[j] + c[j]);
    for (int32_t j = 1; j + 1 < W; ++j) {
        const int16_t v = (int16_t)(9 * b[j] - (col[j - 1] + col[j] + col[j + 1]));
        resp[j] = (int16_t)(resp[j] + (v < 0 ? -v : v));
    }
}

/* AddResponse's term at one column. */
inline int ResponseAt(const BYTE* a, const BYTE* b, const BYTE* c, int32_t j)
{
    const int box = a[j - 1] + a[j] + a[j + 1] + b[j - 1] + b[j] + b[j + 1] + c[j - 1] + c[j] + c[j + 1];
    return std::abs(9 * b[j] - box);
}

/* The two planes of one row: dark below the threshold min(ct[j], rowLimit);
 * dark or edge, as a flag byte per pixel. */
void DecideRowPlain(const BYTE* gray, const int32_t* ct, int32_t rowLimit, const BYTE* edge, int32_t W,
                    int32_t* lab, BYTE* plus)
{
    for (int32_t j = 0; j < W; ++j) lab[j] = gray[j] < std::min(ct[j], rowLimit);
    if (edge != nullptr)
        for (int32_t j = 0; j < W; ++j) plus[j] = (BYTE)(lab[j] | edge[j]);
    else
        for (int32_t j = 0; j < W; ++j) plus[j] = (BYTE)lab[j];
}

/* Flags of 0 or 1 as bits, 64 to a word (flags past n read as 0; room
 * for a whole last word). */
void PackFlagRow(BYTE* flags, int32_t n, size_t words, uint64_t* out)
{
    std::fill(flags + n, flags + words * 64, (BYTE)0);
    for (size_t w = 0; w < words; ++w) out[w] = PackFlags64(flags + 64 * w);
}

#ifdef RA_AVX2_KERNELS
/* |9 x centre - 3 x 3 sum| of one channel for the 16 columns from j, in
 * 16-bit lanes as AddResponse: every sum stays within 9 x 255. */
RA_AVX2 inline __m256i Widen16(const BYTE* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i*)p)); }

RA_AVX2 inline __m256i ColumnSum16(const BYTE* a, const BYTE* b, const BYTE* c, int32_t k)
{
    return _mm256_add_epi16(_mm256_add_epi16(Widen16(a + k), Widen16(b + k)), Widen16(c + k));
}

RA_AVX2 inline __m256i Response16(const BYTE* a, const BYTE* b, const BYTE* c, int32_t j)
{
    const __m256i box = _mm256_add_epi16(_mm256_add_epi16(ColumnSum16(a, b, c, j - 1), ColumnSum16(a, b, c, j)),
                                           ColumnSum16(a, b, c, j + 1));
    const __m256i centre = Widen16(b + j);
    const __m256i nine = _mm256_add_epi16(_mm256_slli_epi16(centre, 3), centre);
    return _mm256_abs_epi16(_mm256_sub_epi16(nine, box));
}

/* The edge bytes of columns 1 ... W-2 as Row's plain loop sets them
 * (response sum above diff), 16 columns a step while the step's right
 * neighbours lie in the row; returns the first column left to do. */
RA_AVX2 int32_t EdgeBytesAvx2(const PlanarRow& up, const PlanarRow& mid, const PlanarRow& down, int32_t W,
                              int16_t diff, BYTE* edge)
{
    const __m256i limit = _mm256_set1_epi16(diff);
    int32_t j = 1;
    for (; j + 17 <= W; j += 16) {
        const __m256i sum = _mm256_add_epi16(
            _mm256_add_epi16(Response16(up.r.data(), mid.r.data(), down.r.data(), j),
                             Response16(up.g.data(), mid.g.data(), down.g.data(), j)),
            Response16(up.b.data(), mid.b.data(), down.b.data(), j));
        const __m256i one = _mm256_and_si256(_mm256_cmpgt_epi16(sum, limit), _mm256_set1_epi16(1));
        const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(one), _mm256_extracti128_si256(one, 1));
        _mm_storeu_si128((__m128i*)(edge + j), bytes);
    }
    return j;
}

/* DecideRowPlain and PackFlagRow, 8 pixels a step in 32-bit lanes: the
 * same signed comparison gray < min(ct, rowLimit), the mask's top bit as 0
 * or 1 in lab and as the pixel's bit (movemask), or'ed with the edge flags'
 * bits; the bits of pixels j ... j + 7 are byte j / 8 of the row's words
 * (little-endian).  The rest of the row runs the plain loop into flags. */
RA_AVX2 void DecideRowAvx2(const BYTE* gray, const int32_t* ct, int32_t rowLimit, const BYTE* edge, int32_t W,
                           int32_t* lab, BYTE* flags, uint64_t* bits, size_t words)
{
    const __m256i limit = _mm256_set1_epi32(rowLimit);
    BYTE* bytes = reinterpret_cast<BYTE*>(bits);
    int32_t j = 0;
    for (; j + 8 <= W; j += 8) {
        const __m256i g = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i*)(gray + j)));
        const __m256i t = _mm256_min_epi32(_mm256_loadu_si256((const __m256i*)(ct + j)), limit);
        const __m256i mask = _mm256_cmpgt_epi32(t, g);
        _mm256_storeu_si256((__m256i*)(lab + j), _mm256_srli_epi32(mask, 31));
        uint64_t edge8 = 0;
        if (edge != nullptr) std::memcpy(&edge8, edge + j, 8);
        bytes[j / 8] = (BYTE)((uint64_t)_mm256_movemask_ps(_mm256_castsi256_ps(mask)) | PackFlags8(edge8));
    }
    if (j < W) {
        DecideRowPlain(gray + j, ct + j, rowLimit, edge != nullptr ? edge + j : nullptr, W - j, lab + j, flags);
        std::fill(flags + (W - j), flags + 8, (BYTE)0);
        uint64_t tail = 0;
        std::memcpy(&tail, flags, 8);
        bytes[j / 8] = (BYTE)PackFlags8(tail);
        j += 8;
    }
    std::fill(bytes + j / 8, bytes + words * 8, (BYTE)0);
}
#endif

/* One row of both planes: lab as 0 and 1, the dark-or-edge pixels as the
 * row's words of bits; flags is room for words * 64 bytes. */
void DecideRow(const BYTE* gray, const int32_t* ct, int32_t rowLimit, const BYTE* edge, int32_t W, int32_t* lab,
               BYTE* flags, uint64_t* bits, size_t words)
{
#if defined(RA_AVX2_KERNELS) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (HasAvx2()) return DecideRowAvx2(gray, ct, rowLimit, edge, W, lab, flags, bits, words);
#endif
    DecideRowPlain(gray, ct, rowLimit, edge, W, lab, flags);
    PackFlagRow(flags, W, words, bits);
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
#ifdef RA_AVX2_KERNELS
        if (HasAvx2()) {
            for (int32_t j = EdgeBytesAvx2(up, mid, down, W, diff_, edge); j + 1 < W; ++j)
                edge[j] = ResponseAt(up.r.data(), mid.r.data(), down.r.data(), j) +
                              ResponseAt(up.g.data(), mid.g.data(), down.g.data(), j) +
                              ResponseAt(up.b.data(), mid.b.data(), down.b.data(), j) >
                          diff_;
        } else
#endif
        {
            std::fill(resp_.begin(), resp_.end(), 0);
            AddResponse(up.r.data(), mid.r.data(), down.r.data(), W, sum_.data(), resp_.data());
            AddResponse(up.g.data(), mid.g.data(), down.g.data(), W, sum_.data(), resp_.data());
            AddResponse(up.b.data(), mid.b.data(), down.b.data(), W, sum_.data(), resp_.data());
            const int16_t* r = resp_.data();
            for (int32_t j = 0; j < W; ++j) edge[j] = r[j] > diff_;
        }
        for (int32_t j = 0; j < std::min<int32_t>(2, W); ++j) edge[j] = 0;
        if (W >= 1) edge[W - 1] = 0;
    }

    /* Image row i unpacked; the ring holds it and the two before. */
    const PlanarRow& Fetch(int32_t i)
    {
        PlanarRow& slot = ring_[i % 3];
        if (held_[i % 3] != i) {
            UnpackRow(d_.ImgDataType, d_.pTargetImage + (size_t)i * d_.ImgRowByte, d_.ImageW, &slot);
            held_[i % 3] = i;
        }
        return slot;
    }

private:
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

    /* After the image pass the bits hold the edges; the dark pixels are
     * or'ed in. */
    const bool storedEdges = m_plusHasEdges && m_plusBits != nullptr;
    m_plusHasEdges = false;
    Release(m_labData);
    Release(m_labDataPluse);
    if (!storedEdges) Release(m_plusBits);
    const size_t words = PlusRowWords(W);
    m_labData = AllocArray<int32_t>(PlaneSize(d));
    if (!storedEdges) m_plusBits = AllocArray<uint64_t>(words * (size_t)H);
    if (m_labData == nullptr || m_plusBits == nullptr) return eMemFullErr;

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
        std::vector<BYTE> edge((size_t)W), flags(words * 64);
        std::vector<uint64_t> edgeWords(words);
        for (int32_t i = 0; i < H; ++i) {
            const int s = BlockIndex(i, hbsize, htrans, kBlockRows - 1);
            const int32_t rowLimit = rowBand[(size_t)i];
            const int32_t* ct = &colThre[(size_t)s * W];
            uint64_t* bits = m_plusBits + (size_t)i * words;

            /* Only rows 2 ... H-2 are ever edges. */
            const bool edgeRow = m_bUseEdge && i >= 2 && i <= H - 2;
            if (storedEdges) {
                std::copy(bits, bits + words, edgeWords.begin());
                DecideRow(m_gryData + (size_t)i * W, ct, rowLimit, nullptr, W, m_labData + (size_t)i * W,
                          flags.data(), bits, words);
                if (edgeRow)
                    for (size_t w = 0; w < words; ++w) bits[w] |= edgeWords[w];
                continue;
            }
            if (edgeRow) edges.Row(i, edge.data());

            DecideRow(m_gryData + (size_t)i * W, ct, rowLimit, edgeRow ? edge.data() : nullptr, W,
                      m_labData + (size_t)i * W, flags.data(), bits, words);
        }
    } catch (...) {
        return eMemFullErr;
    }
    return eNoErr;
}

/* Row i of the image is unpacked once: its gray and saturation rows are
 * made at once, and the edge row above it, whose three rows the ring then
 * holds.  The edge bits are BinarizeWithThresholds' (EdgeRows, rows 2 ...
 * H-2 when the edge test is on), every other row's bits 0. */
int16_t RegionAnalyzerStages::ImagePass(RegionAnalyzer& ra)
{
    if (!ra.ImageUsable()) return eParameterErr;
    const DOCUMENT_DATA& d = ra.m_dtImgData;
    const int32_t W = d.ImageW, H = d.ImageH;
    const size_t words = RegionAnalyzer::PlusRowWords(W);
    Release(ra.m_gryData);
    Release(ra.m_satBin);
    Release(ra.m_plusBits);
    ra.m_plusHasEdges = false;
    ra.m_gryData = AllocArray<BYTE>(PlaneSize(d));
    ra.m_satBin = AllocArray<BYTE>(PlaneSize(d));
    ra.m_plusBits = AllocArray<uint64_t>(words * (size_t)H);
    if (ra.m_gryData == nullptr || ra.m_satBin == nullptr || ra.m_plusBits == nullptr) return eMemFullErr;

    try {
        EdgeRows edges(d, ra.m_diff);
        std::vector<BYTE> edge(words * 64);
        auto edgeRow = [&](int32_t e) {
            uint64_t* bits = ra.m_plusBits + (size_t)e * words;
            if (!(ra.m_bUseEdge && e >= 2 && e <= H - 2)) return std::fill(bits, bits + words, uint64_t(0));
            edges.Row(e, edge.data());
            PackFlagRow(edge.data(), W, words, bits);
        };
        for (int32_t i = 0; i < H; ++i) {
            const PlanarRow& row = edges.Fetch(i);
            GrayRowOf(row.r.data(), row.g.data(), row.b.data(), W, ra.m_gryData + (size_t)i * W);
            SatBinRow(row.r.data(), row.g.data(), row.b.data(), W, ra.m_satBin + (size_t)i * W);
            if (i >= 1) edgeRow(i - 1);
        }
        if (H >= 1) edgeRow(H - 1);
    } catch (...) {
        Release(ra.m_gryData);
        Release(ra.m_satBin);
        Release(ra.m_plusBits);
        return eMemFullErr;
    }
    ra.m_plusHasEdges = true;
    return eNoErr;
}

namespace {

/* The eight pixels of every byte of bits, as 0 and 1. */
struct ByteExpansion {
    int32_t px[256][8];
    ByteExpansion()
    {
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k) px[v][k] = (v >> k) & 1;
    }
};

} // namespace

/* Pixel j is bit j % 64 of word j / 64; the plane is mostly background, so
 * a word of no bits (or all) is filled at once, the others a byte at a
 * time from the table, then the rest of the row pixel by pixel. */
void RegionAnalyzer::ExpandPlusBits(int32_t* plane) const
{
    static const ByteExpansion table;
    const int32_t W = m_dtImgData.ImageW, H = m_dtImgData.ImageH;
    const size_t words = PlusRowWords(W);
    for (int32_t i = 0; i < H; ++i) {
        const uint64_t* bits = m_plusBits + (size_t)i * words;
        int32_t* row = plane + (size_t)i * W;
        int32_t j = 0;
        for (; j + 64 <= W; j += 64) {
            const uint64_t w = bits[j >> 6];
            if (w == 0 || w == ~uint64_t(0)) {
                std::fill(row + j, row + j + 64, (int32_t)(w & 1));
                continue;
            }
            for (int k = 0; k < 8; ++k) std::memcpy(row + j + 8 * k, table.px[(w >> (8 * k)) & 255], 8 * sizeof(int32_t));
        }
        for (; j < W; ++j) row[j] = (int32_t)((bits[j >> 6] >> (j & 63)) & 1);
    }
}

/* -------------------------------------------------------------- edge test */

bool RegionAnalyzer::IsEdgePixel(int32_t h, int32_t w)
{
    if (!m_bUseEdge) return false;
    if (h <= 1 || w <= 1 || h > m_dtImgData.ImageH - 2 || w > m_dtImgData.ImageW - 2) return false;
    const int32_t size = GetPixelBytes();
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
