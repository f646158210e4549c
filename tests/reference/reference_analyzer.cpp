// Reference: the analyzer object, the stage driver and the stages up to
// labelling (gray plane, background check, binarisation, edge test,
// labelling), each written as the rule reads, pixel by pixel.
#include "reference_analyzer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace ref {

namespace {

const double kMmPerInch = 25.4;

// Background check.
const int kMidGrayLow = 160;
const int kMidGrayEnd = 225;    // first level above mid-gray
const int kFieldStartAbove = 4; // a row or column with more starts the field
const int kSparseAtMost = 9;
const int kFixedOffset = 30;

// Block binarisation.
const int kBlockRows = 7;
const int kBlockCols = 5;
const int kBright = 200;
const int kFirstSplit = 210;
const int kLastSplit = 230;
const double kSplitAccept = 0.8;

int32_t MmToPixel(double mm, int32_t res) { return (int32_t)(res * mm / kMmPerInch + 0.5); }

// Millimetres times resolution, the product in 32-bit integers (wrapping
// as two's complement, which the small values of the tests never reach).
int16_t MmProductToPixel(int32_t mm, int32_t res)
{
    const int32_t product = (int32_t)(uint32_t)((int64_t)res * mm);
    return (int16_t)(int32_t)(product / kMmPerInch + 0.5);
}

TIP_SET BandInPixels(const TIP_SET& band, int32_t res)
{
    TIP_SET out;
    std::memset(&out, 0, sizeof out);
    out.W = MmToPixel(band.W, res);
    out.Thre = band.Thre;
    return out;
}

}  // namespace

// ------------------------------------------------------------ the object

Analyzer::Analyzer(const DOCUMENT_DATA* doc, TIP_THRESHOLD bands) : doc_(*doc)
{
    W_ = doc_.ImageW;
    H_ = doc_.ImageH;
    const int32_t res = doc_.ImgResolution;
    minFontSize_ = (int16_t)(int32_t)(doc_.minFontSize * res / kMmPerInch + 0.5);
    minPhotoW_ = MmProductToPixel(doc_.minPhotoW, res);
    minPhotoH_ = MmProductToPixel(doc_.minPhotoH, res);
    bands_.top = BandInPixels(bands.top, res);
    bands_.bottom = BandInPixels(bands.bottom, res);
    bands_.left = BandInPixels(bands.left, res);
    bands_.right = BandInPixels(bands.right, res);
}

int32_t Analyzer::PixelBytes() const { return doc_.ImgDataType == 2 ? 4 : 3; }

size_t Analyzer::PixelOffset(int32_t row, int32_t col) const
{
    return (size_t)row * doc_.ImgRowByte + (size_t)col * PixelBytes();
}

int32_t Analyzer::Red(size_t k) const
{
    const BYTE* p = doc_.pTargetImage;
    if (doc_.ImgDataType == 1) return p[k + 2];
    if (doc_.ImgDataType == 2) return p[k + 1];
    return p[k];
}

int32_t Analyzer::Green(size_t k) const
{
    const BYTE* p = doc_.pTargetImage;
    if (doc_.ImgDataType == 2) return p[k + 2];
    return p[k + 1];
}

int32_t Analyzer::Blue(size_t k) const
{
    const BYTE* p = doc_.pTargetImage;
    if (doc_.ImgDataType == 1) return p[k];
    if (doc_.ImgDataType == 2) return p[k + 3];
    return p[k + 2];
}

const int32_t* Analyzer::GetLabelData(int32_t* bytes) const
{
    *bytes = (int32_t)(4u * (uint32_t)W_ * (uint32_t)H_);
    return lab_.empty() ? nullptr : lab_.data();
}

const int16_t* Analyzer::GetLabelInfo(int32_t* bytes) const
{
    // Classification leaves a block even for no areas.
    static const int16_t kNoAreas[1] = {0};
    *bytes = 2 * (int32_t)areas_.size();
    if (!haveLabInfo_) return nullptr;
    return labInfo_.empty() ? kNoAreas : labInfo_.data();
}

int32_t Analyzer::GetTypeNum(int16_t type) const
{
    if (type == itPhoto) return iPhoto_;
    if (type == itDraw) return iDraw_;
    if (type == itText) return iText_;
    if (type == itLineart) return iLineart_;
    return 0;
}

// ------------------------------------------------------------ the driver

int16_t Analyzer::DetectImgType(IMG_TYPE_DATA* result)
{
    iText_ = iPhoto_ = iDraw_ = iLineart_ = 0;
    useEdge_ = true;
    int16_t err = MakeGrayData();
    if (err != eNoErr) return err;
    err = CheckBackground();
    if (err != eNoErr) return err;
    err = reThresh_ == 1 ? BinarizeByThreshold() : BinarizeByBlock();
    if (err != eNoErr) return err;
    err = MakeSatData();
    if (err != eNoErr) return err;
    err = LabelAreas();
    if (err != eNoErr) return err;
    err = ClassifyAreas();
    if (err != eNoErr) return err;
    err = DecideDocType(&result->ImgType);
    if (err != eNoErr) return err;
    result->ImgLabel = result->ImgType == itPhoto ? (int16_t)iPhoto_ : 0;
    return eNoErr;
}

// ------------------------------------------------------------ gray plane

// 0.3 R + 0.59 G + 0.11 B truncated, in its exact integer form: the three
// double weights sum to just under one, which decides whole sums.
int Analyzer::GrayLevel(int32_t r, int32_t g, int32_t b)
{
    const int32_t S = 30 * r + 59 * g + 11 * b;
    const int32_t T = b - 20 * r - 56 * g;
    int gray = S / 100;
    if (S % 100 == 0 && T < 0) gray -= 1;
    return gray;
}

int16_t Analyzer::MakeGrayData()
{
    gray_.assign((size_t)W_ * H_, 0);
    for (int32_t i = 0; i < H_; ++i)
        for (int32_t j = 0; j < W_; ++j) {
            const size_t k = PixelOffset(i, j);
            gray_[Index(i, j)] = (BYTE)GrayLevel(Red(k), Green(k), Blue(k));
        }
    return eNoErr;
}

// ------------------------------------------------------ background check

bool Analyzer::IsInnerPixel(int32_t row, int32_t col) const
{
    return bands_.top.W <= row && row < H_ - bands_.bottom.W && bands_.left.W <= col &&
           col < W_ - bands_.right.W;
}

// A dense mid-gray field inside the bands switches the analysis to one
// fixed threshold 30 levels below its most frequent level.
int16_t Analyzer::CheckBackground()
{
    std::vector<int64_t> list(256, 0);
    int64_t count[2] = {0, 0};
    for (int32_t i = 0; i < H_; ++i)
        for (int32_t j = 0; j < W_; ++j) {
            if (!IsInnerPixel(i, j)) continue;
            const int g = gray_[Index(i, j)];
            list[g] += 1;
            if (g < kMidGrayLow) count[0] += 1;
            else if (g < kMidGrayEnd) count[1] += 1;
        }
    if (count[1] == 0) return eNoErr;
    // Share above the double 0.3, which lies below three tenths.
    if (!(10 * count[1] >= 3 * (count[0] + count[1]))) return eNoErr;
    if (!MidGrayFieldIsDense()) return eNoErr;
    reThresh_ = 1;
    twoThreshold_ = (int16_t)(MostFrequentMidGray(list) - kFixedOffset);
    return eNoErr;
}

// The extent of the mid-gray pixels per row and column, and whether at most
// a tenth of its rows and of its columns are sparse.
bool Analyzer::MidGrayFieldIsDense() const
{
    std::vector<int64_t> hlist((size_t)H_, 0), wlist((size_t)W_, 0);
    for (int32_t i = 0; i < H_; ++i)
        for (int32_t j = 0; j < W_; ++j) {
            if (!IsInnerPixel(i, j)) continue;
            const int g = gray_[Index(i, j)];
            if (kMidGrayLow <= g && g < kMidGrayEnd) {
                hlist[(size_t)i] += 1;
                wlist[(size_t)j] += 1;
            }
        }

    PIXEL_RECT field = {0, H_ - 1, 0, W_ - 1};
    for (int32_t i = 0; i < H_; ++i)
        if (hlist[(size_t)i] > kFieldStartAbove) { field.top = i; break; }
    for (int32_t i = H_ - 1; i >= 0; --i)
        if (hlist[(size_t)i] > kFieldStartAbove) { field.bottom = i; break; }
    for (int32_t j = 0; j < W_; ++j)
        if (wlist[(size_t)j] > kFieldStartAbove) { field.left = j; break; }
    for (int32_t j = W_ - 1; j >= 0; --j)
        if (wlist[(size_t)j] > kFieldStartAbove) { field.right = j; break; }

    int64_t hcount = 0, wcount = 0;
    for (int32_t i = field.top; i <= field.bottom; ++i)
        if (hlist[(size_t)i] <= kSparseAtMost) hcount += 1;
    for (int32_t j = field.left; j <= field.right; ++j)
        if (wlist[(size_t)j] <= kSparseAtMost) wcount += 1;
    // Below the double 0.1, which lies above one tenth.
    return 10 * hcount <= (int64_t)field.bottom - field.top + 1 &&
           10 * wcount <= (int64_t)field.right - field.left + 1;
}

// The most frequent level of 160 ... 224; the lowest of equal counts.
int Analyzer::MostFrequentMidGray(const std::vector<int64_t>& list)
{
    int best = kMidGrayLow;
    for (int v = kMidGrayLow + 1; v < kMidGrayEnd; ++v)
        if (list[(size_t)v] > list[(size_t)best]) best = v;
    return best;
}

// ---------------------------------------------------------- binarisation

// The border bands only ever lower a pixel's threshold.
int32_t Analyzer::BandThreshold(int32_t row, int32_t col, int32_t threshold) const
{
    int32_t t = threshold;
    if (row < bands_.top.W && bands_.top.Thre < t) t = bands_.top.Thre;
    if (row >= H_ - bands_.bottom.W && bands_.bottom.Thre < t) t = bands_.bottom.Thre;
    if (col < bands_.left.W && bands_.left.Thre < t) t = bands_.left.Thre;
    if (col >= W_ - bands_.right.W && bands_.right.Thre < t) t = bands_.right.Thre;
    return t;
}

// Dark below the threshold, in both planes; otherwise an edge pixel is
// marked in the second plane only.
void Analyzer::DecidePixel(int32_t row, int32_t col, int32_t threshold)
{
    const size_t k = Index(row, col);
    if (gray_[k] < threshold) {
        lab_[k] = 1;
        plus_[k] = 1;
    } else {
        lab_[k] = 0;
        plus_[k] = IsEdgePixel(row, col) ? 1 : 0;
    }
}

int16_t Analyzer::BinarizeByThreshold()
{
    lab_.assign((size_t)W_ * H_, 0);
    plus_.assign((size_t)W_ * H_, 0);
    for (int32_t i = 0; i < H_; ++i)
        for (int32_t j = 0; j < W_; ++j) DecidePixel(i, j, BandThreshold(i, j, twoThreshold_));
    return eNoErr;
}

// Block of a row (column): the one whose centre is nearest, halves up.
int Analyzer::BlockOf(int32_t pos, int bsize, int trans, int last)
{
    if (trans == 0) return 0;
    int s = (int)((double)(pos - bsize / 2) / trans + 0.5);
    if (s < 0) s = 0;
    if (s > last) s = last;
    return s;
}

int16_t Analyzer::BinarizeByBlock()
{
    lab_.assign((size_t)W_ * H_, 0);
    plus_.assign((size_t)W_ * H_, 0);
    // ImageH / (2/3) / 7 and (2/3) x hbsize truncated, exactly.
    const int hbsize = 3 * H_ / 14;
    const int htrans = hbsize == 0 ? 0 : (2 * hbsize - 1) / 3;
    const int wbsize = 3 * W_ / 10;
    const int wtrans = wbsize == 0 ? 0 : (2 * wbsize - 1) / 3;

    int32_t areaThre[kBlockRows * kBlockCols];
    for (int s = 0; s < kBlockRows; ++s)
        for (int t = 0; t < kBlockCols; ++t) {
            int32_t list[256] = {0};
            int32_t all = 0;
            for (int a = 0; a < hbsize; ++a)
                for (int b = 0; b < wbsize; ++b) {
                    const int32_t row = s * htrans + a, col = t * wtrans + b;
                    if (row >= H_ || col >= W_) continue;
                    const int g = gray_[Index(row, col)];
                    list[g] += 1;
                    if (g >= kBright) all += 1;
                }
            areaThre[s * kBlockCols + t] = BlockThresholdSearch(list, all);
        }

    for (int32_t i = 0; i < H_; ++i)
        for (int32_t j = 0; j < W_; ++j) {
            const int s = BlockOf(i, hbsize, htrans, kBlockRows - 1);
            const int t = BlockOf(j, wbsize, wtrans, kBlockCols - 1);
            DecidePixel(i, j, BandThreshold(i, j, areaThre[s * kBlockCols + t]));
        }
    return eNoErr;
}

// Two-class variance search over the bright levels 200 ... 255 of one block.
int32_t Analyzer::BlockThresholdSearch(const int32_t* h, int32_t all) const
{
    if (all == 0) return twoThreshold_;
    const double N = all;

    double m = 0.0;
    for (int v = kBright; v <= 255; ++v) m += (double)(v - kBright) * h[v];
    m = m / N;
    double all_v = 0.0;
    for (int v = kBright; v <= 255; ++v) all_v += ((v - kBright) - m) * ((v - kBright) - m) * h[v];
    all_v = all_v / N;

    double w0 = 0.0, w1 = 0.0;
    for (int v = kBright; v < kFirstSplit; ++v) w0 += h[v] / N;
    for (int v = kFirstSplit; v <= 255; ++v) w1 += h[v] / N;
    if (w0 == 0.0 || w1 == 0.0) return twoThreshold_;

    double ut = 0.0;
    for (int v = kBright; v <= 255; ++v) ut += (double)(v - kBright) * h[v] / N;

    double u0 = 0.0, u1 = 0.0;
    for (int v = kBright; v < kFirstSplit; ++v) u0 += (double)(v - kBright) * h[v] / (N * w0);
    for (int v = kFirstSplit; v <= 255; ++v) u1 += (double)(v - kBright) * h[v] / (N * w1);
    double max_v = w0 * (u0 - ut) * (u0 - ut) + w1 * (u1 - ut) * (u1 - ut);
    int max_l = kFirstSplit;

    for (int x = kFirstSplit + 1; x <= kLastSplit; ++x) {
        w0 = w0 + h[x - 1] / N;
        w1 = w1 - h[x - 1] / N;
        u0 = 0.0;
        u1 = 0.0;
        for (int v = kBright; v <= x - 1; ++v) u0 += (double)(v - kBright) * h[v] / (N * w0);
        for (int v = x; v <= 255; ++v) u1 += (double)(v - kBright) * h[v] / (N * w1);
        const double tmp_v = w0 * (u0 - ut) * (u0 - ut) + w1 * (u1 - ut) * (u1 - ut);

        int64_t class1 = 0;
        for (int v = x; v <= 255; ++v) class1 += h[v];
        // tmp_v / all_v >= 0.8 for the exact quotient: the sign of
        // tmp_v - 0.8 all_v, which one fused operation gets right.
        const bool enough = std::fma(-kSplitAccept, all_v, tmp_v) >= 0.0;
        if (class1 > 0 && tmp_v > max_v && enough) {
            max_v = tmp_v;
            max_l = x;
        }
    }
    return max_l == kFirstSplit ? twoThreshold_ : max_l;
}

// ------------------------------------------------------------- edge test

bool Analyzer::IsEdgePixel(int32_t row, int32_t col) const
{
    if (!useEdge_) return false;
    if (row <= 1 || col <= 1 || row > H_ - 2 || col > W_ - 2) return false;
    const int32_t size = doc_.ImgDataType == 2 ? 4 : 3;
    const size_t k = (size_t)row * doc_.ImgRowByte + (size_t)col * size;
    return EdgeFilter(k, size);
}

// 3 x 3 Laplacian per colour channel, in single precision as the filter is
// held; the responses are whole numbers and therefore exact.
bool Analyzer::EdgeFilter(size_t k, int32_t size) const
{
    static const float filter[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
    float r1 = 0, g1 = 0, b1 = 0;
    for (int i = 0; i < 9; ++i) {
        const int dx = (i % 3) - 1, dy = (i / 3) - 1;
        const size_t n = (size_t)((int64_t)k + dx * size + dy * (int64_t)doc_.ImgRowByte);
        r1 += filter[i] * (float)Red(n);
        g1 += filter[i] * (float)Green(n);
        b1 += filter[i] * (float)Blue(n);
    }
    const int64_t sum = std::abs((int32_t)r1) + std::abs((int32_t)g1) + std::abs((int32_t)b1);
    return sum > doc_.diff;
}

// ------------------------------------------------------------- labelling

int16_t Analyzer::LabelAreas()
{
    const std::vector<int32_t> table = ProvisionalLabels();
    int32_t areas = 0;
    const std::vector<int32_t> finalLabel = ResolveLabels(table, &areas);
    BuildAreaTable(finalLabel, areas);
    return eNoErr;
}

// The scan: every marked pixel takes a fresh label or one from its four
// visited neighbours.  The equivalence handling is deliberately not
// union-find: the first neighbour enters with its own label, later ones
// with their table entries, and only the neighbours' own entries are
// lowered.  The table grows with the labels handed out, so it is never too
// small.  Returns the table, indexed by provisional label.
std::vector<int32_t> Analyzer::ProvisionalLabels()
{
    std::vector<int32_t> table = {0, 1};
    for (int32_t i = 0; i < H_; ++i)
        for (int32_t j = 0; j < W_; ++j) {
            if (lab_[Index(i, j)] != 1) continue;
            int32_t nb[4];
            int n = 0;
            if (j > 0 && lab_[Index(i, j - 1)] != 0) nb[n++] = lab_[Index(i, j - 1)];
            if (i > 0 && lab_[Index(i - 1, j)] != 0) nb[n++] = lab_[Index(i - 1, j)];
            if (i > 0 && j > 0 && lab_[Index(i - 1, j - 1)] != 0) nb[n++] = lab_[Index(i - 1, j - 1)];
            if (i > 0 && j < W_ - 1 && lab_[Index(i - 1, j + 1)] != 0) nb[n++] = lab_[Index(i - 1, j + 1)];
            if (n == 0) {
                const int32_t fresh = (int32_t)table.size();
                lab_[Index(i, j)] = fresh;
                table.push_back(fresh);
                continue;
            }
            int32_t m = nb[0];
            for (int q = 1; q < n; ++q)
                if (table[(size_t)nb[q]] < m) m = table[(size_t)nb[q]];
            for (int q = 0; q < n; ++q)
                if (table[(size_t)nb[q]] > table[(size_t)m]) table[(size_t)nb[q]] = table[(size_t)m];
            lab_[Index(i, j)] = m;
        }
    return table;
}

// The final label of every provisional label: the root at the end of its
// chain, the roots numbered 2, 3, ... in increasing order.  0 stays 0.
std::vector<int32_t> Analyzer::ResolveLabels(const std::vector<int32_t>& table, int32_t* areas)
{
    std::vector<int32_t> finalLabel(table.size(), 0);
    *areas = 0;
    for (size_t t = 2; t < table.size(); ++t) {
        if (table[t] == (int32_t)t) {
            finalLabel[t] = 2 + *areas;
            *areas += 1;
        } else {
            size_t root = t;
            while (table[root] != (int32_t)root) root = (size_t)table[root];
            finalLabel[t] = finalLabel[root];
        }
    }
    return finalLabel;
}

// The plane rewritten with final labels, and each area's bounding
// rectangle and pixel count.
void Analyzer::BuildAreaTable(const std::vector<int32_t>& finalLabel, int32_t areas)
{
    AREA_RECT fresh;
    std::memset(&fresh, 0, sizeof fresh);
    fresh.cr = {H_, -1, W_, -1};
    areas_.assign((size_t)areas, fresh);
    for (int32_t i = 0; i < H_; ++i)
        for (int32_t j = 0; j < W_; ++j) {
            const int32_t v = finalLabel[(size_t)lab_[Index(i, j)]];
            if (v <= 1) continue;
            lab_[Index(i, j)] = v;
            AREA_RECT& e = areas_[(size_t)(v - 2)];
            if (j < e.cr.left) e.cr.left = j;
            if (j > e.cr.right) e.cr.right = j;
            if (i < e.cr.top) e.cr.top = i;
            if (i > e.cr.bottom) e.cr.bottom = i;
            e.number += 1;
        }
}

}  // namespace ref
