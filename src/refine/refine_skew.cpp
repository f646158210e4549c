/*
 * refine_skew.cpp
 *
 * Page skew by a projection-profile search, after the exact analysis.
 *
 * Ink.  A text document's ink is the text of the analyzer's label plane
 * (value 1: classification leaves every text pixel so).  A photo
 * document's plane holds no page text worth the name, so its ink is an own
 * binarisation of the luma against a local paper level, without the photos
 * (grown by a margin) and without any pixel of a large area of the plane
 * (a print the analysis did not locate is one): what remains is the text
 * around the photos of a mixed page.  A frame along the glass edges is
 * ignored in both (lid-shadow bands).
 *
 * Score.  S(a) = sum over page columns and rows of the squared difference
 * of neighbouring row sums after the shear y' = y - x tan(a).  Each ink
 * cell is spread over its nearest rows, so S is smooth in a and a parabola
 * through the best three angles finds the peak between them.  Text columns
 * are scored apart: lines of neighbouring columns rarely share a baseline,
 * and summed together they blur each other (and make false peaks whole
 * degrees away).  The gaps between columns only open up near the page's
 * own vertical, so the column split comes from a sweep over the window.
 *
 * Search.  Coarse over the whole window of +-12 degrees on square cells
 * (a narrow window around the analysis's answer was measured worse: that
 * answer is off by whole degrees often enough), then two finer steps on
 * cells one pixel row high.  The coarse peak over the median of the coarse
 * scores tells a page of text lines from ink without lines; a peak at the
 * window's end means the true angle lies outside it.
 *
 * Cells are kept column by column: every cell of one column moves by the
 * same shear, so a column adds to the profile as one shifted run, which
 * keeps the inner loop free of scattered writes.
 */
#include "region_refine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

/* ------------------------------------------------------------ tunables */

const double kMmPerInch = 25.4;
const double kPi = 3.14159265358979323846;

const double kFrameMm = 8.0;       /* ignored along the glass edges (lid shadows) */
const int32_t kFrameExtraPx = 2;
const double kPhotoMarginMm = 2.0; /* photos grow by this before they are left out */

/* own ink: darker than min(kInkRatio x paper, paper - kInkMaxDiff) */
const double kInkRatio = 0.72;
const int32_t kInkMaxDiff = 40;
const int32_t kPaperReduce = 4;       /* paper level on a copy reduced this many times, */
const double kPaperDpi = 75.0;        /* or to this resolution when that is coarser (the
                                       * closing's cost grows with its kernel's area) */
const double kPaperKernelMm = 2.5;    /* closing and smoothing kernel of the paper level */

const double kCoarseDpi = 50.0;       /* coarse cells: dpi / 50 px square */
const double kFineDpi = 25.0;         /* fine cells: dpi / 25 px wide, one row high */
const double kWindowDeg = 12.0;       /* the search covers -12 ... +12 degrees */
const double kCoarseStepDeg = 0.5;
const double kMediumHalfDeg = 0.75, kMediumStepDeg = 0.1;
const double kFineHalfDeg = 0.15, kFineStepDeg = 0.02;
const double kShearRoomDeg = 13.0;    /* profiles hold every shear up to this angle */
const double kUprightDeg = 0.5;       /* below this the score is averaged over two row offsets */

const double kMinInkMm2 = 100.0;      /* less ink: no search */
const int64_t kMinCells = 50;         /* fewer inked coarse cells: no search */
const double kColumnGapMm = 3.0;      /* a page column gap is at least this wide, */
const double kColumnGapShare = 0.15;  /* its ink below this share of the median (a heading may cross it) */
const double kColumnMinShare = 0.1;   /* and this share of the ink lies on either side of it */
const int32_t kColumnRowBlock = 4;    /* the column sweep sums this many coarse rows */

struct Acceptance {
    double peakRatio; /* best coarse score / median coarse score */
    double inkMm2;
};
const Acceptance kAcceptText = {2.0, 100.0};   /* text documents: else the analysis's answer */
/* Other documents: else no skew.  A photo document's ink holds no photo
 * and no large area, so a lower peak than a whole glass would need is
 * enough; pages of three narrow columns peak broadly (about 4). */
const Acceptance kAcceptOther = {3.0, 300.0};

double Radians(double deg) { return deg * kPi / 180.0; }

int32_t MmToPx(double mm, int32_t dpi) { return (int32_t)std::lround(mm / kMmPerInch * dpi); }

/* ------------------------------------------------------------ cells */

/* Ink counts over cells of cellW x cellH pixels, column by column, each
 * column with a zero cell above its first row and below its last. */
struct Cells {
    int32_t cellW = 1, cellH = 1;
    int32_t cols = 0, rows = 0;
    std::vector<float> w;
    std::vector<int32_t> first, last; /* inked rows of each column; first > last: none */
    int64_t inked = 0;                /* cells with ink */

    void Init(int32_t imageW, int32_t imageH, int32_t cw, int32_t ch)
    {
        cellW = cw;
        cellH = ch;
        cols = imageW / cw;
        rows = imageH / ch;
        w.assign((size_t)cols * (size_t)(rows + 2), 0.0f);
    }
    float* Column(int32_t c) { return &w[(size_t)c * (size_t)(rows + 2) + 1]; }
    const float* Column(int32_t c) const { return &w[(size_t)c * (size_t)(rows + 2) + 1]; }

    void FindExtents()
    {
        first.assign((size_t)cols, rows);
        last.assign((size_t)cols, -1);
        inked = 0;
        for (int32_t c = 0; c < cols; ++c) {
            const float* col = Column(c);
            for (int32_t r = 0; r < rows; ++r) {
                if (col[r] == 0.0f) continue;
                ++inked;
                if (first[(size_t)c] > r) first[(size_t)c] = r;
                last[(size_t)c] = r;
            }
        }
    }
};

/* Cells of k rows of the given ones each (the last partial block dropped). */
Cells RowBlocks(const Cells& in, int32_t k)
{
    Cells out;
    out.cellW = in.cellW;
    out.cellH = in.cellH * k;
    out.cols = in.cols;
    out.rows = in.rows / k;
    out.w.assign((size_t)out.cols * (size_t)(out.rows + 2), 0.0f);
    for (int32_t c = 0; c < in.cols; ++c) {
        const float* src = in.Column(c);
        float* dst = out.Column(c);
        for (int32_t r = 0; r < out.rows * k; ++r) dst[r / k] += src[r];
    }
    out.FindExtents();
    return out;
}

/* The sum of 8 bytes of 0 or 1 each, gathered in the top byte. */
int32_t ByteSum(uint64_t v) { return (int32_t)((v * 0x0101010101010101ull) >> 56); }

/* The number of ones among n bytes that are each 0 or 1; reads up to 7
 * bytes past the end. */
int32_t Ones(const uint8_t* p, int32_t n)
{
    int32_t count = 0;
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t v;
        std::memcpy(&v, p, 8);
        count += ByteSum(v);
    }
    if (n > 0) {
        static const uint8_t kHead[16] = {255, 255, 255, 255, 255, 255, 255, 255};
        uint64_t v, keep;
        std::memcpy(&v, p, 8);
        std::memcpy(&keep, kHead + 8 - n, 8); /* the first n bytes */
        count += ByteSum(v & keep);
    }
    return count;
}

/* Gathers rows of ink (one byte 0/1 per pixel) into the coarse and the
 * fine cells, and counts the ink. */
class CellBuilder {
public:
    CellBuilder(int32_t imageW, int32_t imageH, int32_t dpi)
    {
        const int32_t coarse = std::max(1, (int32_t)std::lround(dpi / kCoarseDpi));
        const int32_t fine = std::max(1, (int32_t)std::lround(dpi / kFineDpi));
        m_coarse.Init(imageW, imageH, coarse, coarse);
        m_fine.Init(imageW, imageH, fine, 1);
    }

    /* Adds row y, ink[x] 0 or 1 for from <= x < to and 0 elsewhere, with
     * kRowPad readable bytes past the row.  Rows may be skipped (no ink)
     * but come in increasing order. */
    void AddRow(int32_t y, const uint8_t* ink, int32_t from, int32_t to)
    {
        if (y < m_fine.rows) {
            for (int32_t c = from / m_fine.cellW; c < m_fine.cols && c * m_fine.cellW < to; ++c) {
                const int32_t sum = Ones(ink + c * m_fine.cellW, m_fine.cellW);
                if (sum) m_fine.Column(c)[y] = (float)sum;
            }
        }
        const int32_t r = y / m_coarse.cellH;
        if (r < m_coarse.rows) {
            for (int32_t c = from / m_coarse.cellW; c < m_coarse.cols && c * m_coarse.cellW < to; ++c) {
                const int32_t sum = Ones(ink + c * m_coarse.cellW, m_coarse.cellW);
                if (sum) m_coarse.Column(c)[r] += (float)sum;
            }
        }
        m_inkPixels += Ones(ink + from, to - from);
    }

    static const int32_t kRowPad = 8;

    void Finish()
    {
        m_coarse.FindExtents();
        m_fine.FindExtents();
    }

    const Cells& Coarse() const { return m_coarse; }
    const Cells& Fine() const { return m_fine; }
    int64_t InkPixels() const { return m_inkPixels; }

private:
    Cells m_coarse, m_fine;
    int64_t m_inkPixels = 0;
};

/* ------------------------------------------------------------ ink sources */

struct Frame {
    int32_t x0, x1, y0, y1; /* the pixels that count: x0 <= x < x1, y0 <= y < y1 */
};

Frame InnerFrame(int32_t w, int32_t h, int32_t dpi)
{
    const int32_t b = MmToPx(kFrameMm, dpi) + kFrameExtraPx;
    return Frame{b, std::max(b, w - b), b, std::max(b, h - b)};
}

/* The text of the label plane. */
void LabelInk(const int32_t* labels, int32_t w, const Frame& f, CellBuilder* cells)
{
    std::vector<uint8_t> row((size_t)w + CellBuilder::kRowPad, 0);
    for (int32_t y = f.y0; y < f.y1; ++y) {
        const int32_t* lab = labels + (size_t)y * (size_t)w;
        for (int32_t x = f.x0; x < f.x1; ++x) row[(size_t)x] = lab[x] == 1;
        cells->AddRow(y, row.data(), f.x0, f.x1);
    }
}

/* A turned rectangle to leave out: centre, half sizes, angle. */
struct Hole {
    double cx, cy, hw, hh, c, s;
};

Hole HoleOf(double cx, double cy, double w, double h, double theta, double margin)
{
    return Hole{cx, cy, w / 2 + margin, h / 2 + margin, std::cos(theta), std::sin(theta)};
}

/* The columns [*from, *to) whose pixel centres in row y lie in the hole;
 * false when none. */
bool HoleSpan(const Hole& hole, int32_t y, int32_t w, int32_t* from, int32_t* to)
{
    const double dy = y + 0.5 - hole.cy;
    /* |c dx + s dy| <= hw and |-s dx + c dy| <= hh, solved for dx */
    double lo = -1e300, hi = 1e300;
    auto clip = [&](double a, double b, double half) { /* |a dx + b| <= half */
        if (std::fabs(a) < 1e-12) {
            if (std::fabs(b) > half) hi = lo - 1;
            return;
        }
        double t0 = (-half - b) / a, t1 = (half - b) / a;
        if (t0 > t1) std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
    };
    clip(hole.c, hole.s * dy, hole.hw);
    clip(-hole.s, hole.c * dy, hole.hh);
    if (lo > hi) return false;
    const double xa = std::ceil(hole.cx + lo - 0.5), xb = std::floor(hole.cx + hi - 0.5);
    if (xb < 0 || xa >= w || xa > xb) return false;
    *from = (int32_t)std::max(0.0, xa);
    *to = (int32_t)std::min((double)w, xb + 1);
    return true;
}

/* Samples of the caller's image in its layout. */
struct Layout {
    int32_t bpp, r, g, b;
};

Layout LayoutOf(int16_t type)
{
    if (type == 1) return Layout{3, 2, 1, 0};
    if (type == 2) return Layout{4, 1, 2, 3};
    return Layout{3, 0, 1, 2};
}

/* Luma as 8-bit video weights in 14-bit fixed point. */
template <int Bpp, int R, int G, int B>
void LumaRowAs(const BYTE* p, int32_t n, uint8_t* out)
{
    for (int32_t x = 0; x < n; ++x)
        out[x] = (uint8_t)((p[Bpp * x + R] * 4899 + p[Bpp * x + G] * 9617 + p[Bpp * x + B] * 1868 + 8192) >> 14);
}

std::vector<uint8_t> LumaPlane(const DOCUMENT_DATA& doc)
{
    void (*row)(const BYTE*, int32_t, uint8_t*) =
        doc.ImgDataType == 1 ? LumaRowAs<3, 2, 1, 0> : doc.ImgDataType == 2 ? LumaRowAs<4, 1, 2, 3> : LumaRowAs<3, 0, 1, 2>;
    const int32_t w = doc.ImageW, h = doc.ImageH;
    std::vector<uint8_t> luma((size_t)w * (size_t)h);
    for (int32_t y = 0; y < h; ++y) row(doc.pTargetImage + (size_t)y * doc.ImgRowByte, w, &luma[(size_t)y * (size_t)w]);
    return luma;
}

/* Row half-widths of an elliptic k x k kernel. */
std::vector<int32_t> EllipseRows(int32_t k)
{
    const int32_t r = k / 2;
    std::vector<int32_t> half((size_t)k);
    for (int32_t i = 0; i < k; ++i) {
        const int32_t dy = i - r;
        half[(size_t)i] = (int32_t)std::lround(r * std::sqrt((double)(r * r - dy * dy) / (r * r)));
    }
    return half;
}

/* Grey dilation (takeMax) or erosion with an elliptic kernel; pixels
 * outside the plane do not take part.  Shift by shift, so that the inner
 * loops run along a row. */
std::vector<uint8_t> Morph(const std::vector<uint8_t>& in, int32_t w, int32_t h,
                           const std::vector<int32_t>& half, bool takeMax)
{
    const int32_t r = (int32_t)half.size() / 2;
    std::vector<uint8_t> out(in.size(), takeMax ? 0 : 255);
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* o = &out[(size_t)y * (size_t)w];
        for (int32_t i = 0; i < (int32_t)half.size(); ++i) {
            const int32_t sy = y + i - r;
            if (sy < 0 || sy >= h) continue;
            const uint8_t* s = &in[(size_t)sy * (size_t)w];
            for (int32_t t = -half[(size_t)i]; t <= half[(size_t)i]; ++t) {
                const int32_t x0 = std::max(0, -t), x1 = std::min(w, w - t);
                if (takeMax)
                    for (int32_t x = x0; x < x1; ++x) o[x] = std::max(o[x], s[x + t]);
                else
                    for (int32_t x = x0; x < x1; ++x) o[x] = std::min(o[x], s[x + t]);
            }
        }
    }
    return out;
}

int32_t Reflect101(int32_t i, int32_t n)
{
    if (n == 1) return 0;
    while (i < 0 || i >= n) i = i < 0 ? -i : 2 * n - 2 - i;
    return i;
}

/* Mean over a k x k box, edges mirrored, rounded. */
std::vector<uint8_t> BoxMean(const std::vector<uint8_t>& in, int32_t w, int32_t h, int32_t k)
{
    const int32_t r = k / 2, area = k * k;
    std::vector<uint8_t> out(in.size());
    std::vector<int32_t> sum((size_t)(w + 2 * r)), acc((size_t)w);
    for (int32_t y = 0; y < h; ++y) {
        /* column sums of the k rows around y, the row mirrored at both ends */
        int32_t* col = &sum[(size_t)r];
        std::fill(sum.begin(), sum.end(), 0);
        for (int32_t i = -r; i <= r; ++i) {
            const uint8_t* s = &in[(size_t)Reflect101(y + i, h) * (size_t)w];
            for (int32_t x = 0; x < w; ++x) col[x] += s[x];
        }
        for (int32_t i = 1; i <= r; ++i) {
            col[-i] = col[Reflect101(-i, w)];
            col[w - 1 + i] = col[Reflect101(w - 1 + i, w)];
        }
        std::fill(acc.begin(), acc.end(), 0);
        for (int32_t t = -r; t <= r; ++t)
            for (int32_t x = 0; x < w; ++x) acc[(size_t)x] += col[x + t];
        uint8_t* o = &out[(size_t)y * (size_t)w];
        for (int32_t x = 0; x < w; ++x) o[x] = (uint8_t)((acc[(size_t)x] + area / 2) / area);
    }
    return out;
}

/* The paper level at reduced size: block means, grey closing (text and
 * thin lines vanish), smoothed. */
int32_t PaperReduce(int32_t dpi) { return std::max(kPaperReduce, (int32_t)std::lround(dpi / kPaperDpi)); }

std::vector<uint8_t> PaperLevel(const std::vector<uint8_t>& luma, int32_t w, int32_t h, int32_t dpi,
                                int32_t* sw, int32_t* sh)
{
    const int32_t r = PaperReduce(dpi);
    *sw = std::max(1, w / r);
    *sh = std::max(1, h / r);
    const int32_t bw = std::min(r, w), bh = std::min(r, h);
    std::vector<int32_t> sums((size_t)*sw);
    std::vector<uint8_t> small((size_t)*sw * (size_t)*sh);
    for (int32_t y = 0; y < *sh; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int32_t i = 0; i < bh; ++i) {
            const uint8_t* s = &luma[(size_t)(y * bh + i) * (size_t)w];
            for (int32_t x = 0; x < *sw; ++x)
                for (int32_t j = 0; j < bw; ++j) sums[(size_t)x] += s[x * bw + j];
        }
        for (int32_t x = 0; x < *sw; ++x)
            small[(size_t)y * (size_t)*sw + (size_t)x] = (uint8_t)((sums[(size_t)x] + bw * bh / 2) / (bw * bh));
    }
    const int32_t k = std::max(3, (int32_t)std::lround(kPaperKernelMm / kMmPerInch * dpi / r) | 1);
    const std::vector<int32_t> half = EllipseRows(k);
    std::vector<uint8_t> closed = Morph(Morph(small, *sw, *sh, half, true), *sw, *sh, half, false);
    return BoxMean(closed, *sw, *sh, k);
}

/* Own binarisation of the luma with the holes left out.  The threshold
 * is taken per reduced cell: the paper level is smooth at that scale. */
void OwnInk(const DOCUMENT_DATA& doc, const int32_t* labels, const Frame& f, const std::vector<Hole>& holes, CellBuilder* cells)
{
    if (f.x0 >= f.x1 || f.y0 >= f.y1) return; /* all frame */
    const int32_t w = doc.ImageW, h = doc.ImageH;
    const std::vector<uint8_t> luma = LumaPlane(doc);
    int32_t sw = 0, sh = 0;
    const std::vector<uint8_t> paper = PaperLevel(luma, w, h, doc.ImgResolution, &sw, &sh);

    uint8_t threshold[256];
    for (int32_t v = 0; v < 256; ++v)
        threshold[v] = (uint8_t)std::max(0, std::min((int32_t)(v * kInkRatio), v - kInkMaxDiff));

    const int32_t reduce = PaperReduce(doc.ImgResolution);
    std::vector<uint8_t> limit((size_t)w), row((size_t)w + CellBuilder::kRowPad, 0);
    int32_t limitRow = -1;
    for (int32_t y = f.y0; y < f.y1; ++y) {
        const int32_t by = std::min(y / reduce, sh - 1);
        if (by != limitRow) {
            const uint8_t* p = &paper[(size_t)by * (size_t)sw];
            for (int32_t bx = 0; bx < sw; ++bx) {
                const int32_t x0 = bx * reduce, x1 = bx + 1 < sw ? x0 + reduce : w;
                std::fill(limit.begin() + x0, limit.begin() + x1, threshold[p[bx]]);
            }
            limitRow = by;
        }
        const uint8_t* lum = &luma[(size_t)y * (size_t)w];
        for (int32_t x = f.x0; x < f.x1; ++x) row[(size_t)x] = lum[x] < limit[(size_t)x];
        /* ink is sparse: the plane is read only under it */
        const int32_t* lab = labels + (size_t)y * (size_t)w;
        for (int32_t x = f.x0; x < f.x1; x += 8) {
            uint64_t word;
            std::memcpy(&word, &row[(size_t)x], 8); /* the row's padding covers the last */
            if (word == 0) continue;
            for (int32_t i = x; i < std::min(x + 8, f.x1); ++i)
                if (row[(size_t)i] && lab[i] >= 2) row[(size_t)i] = 0;
        }
        for (const Hole& hole : holes) {
            int32_t from = 0, to = 0;
            if (HoleSpan(hole, y, w, &from, &to)) std::fill(row.begin() + from, row.begin() + to, (uint8_t)0);
        }
        cells->AddRow(y, row.data(), f.x0, f.x1);
    }
}

/* ------------------------------------------------------------ score */

/* A run of cells of one column that belongs to one page column. */
struct Run {
    int32_t col, group, r0, r1;
};

class Profile {
public:
    Profile(const Cells& cells, int32_t imageW, int32_t imageH) : m_cells(cells)
    {
        m_halfW = imageW / 2.0;
        m_off = m_halfW * std::tan(Radians(kShearRoomDeg)) + 2.0 * cells.cellH;
        m_n = (int32_t)std::ceil((imageH + 2 * m_off) / cells.cellH) + 2;
        SetColumns(0.0, {});
    }

    double X(int32_t c) const { return (c + 0.5) * m_cells.cellW - m_halfW; }
    double Y(int32_t r) const { return (r + 0.5) * m_cells.cellH; }

    /* Page columns split at x' = x + y tan(deg) = each of splits. */
    void SetColumns(double deg, const std::vector<double>& splits)
    {
        m_groups = (int32_t)splits.size() + 1;
        m_runs.clear();
        const double t = std::tan(Radians(deg));
        for (int32_t c = 0; c < m_cells.cols; ++c) {
            const int32_t first = m_cells.first[(size_t)c], last = m_cells.last[(size_t)c];
            if (first > last) continue;
            int32_t start = first, group = GroupOf(X(c) + Y(first) * t, splits);
            for (int32_t r = first + 1; r <= last; ++r) {
                const int32_t g = splits.empty() ? 0 : GroupOf(X(c) + Y(r) * t, splits);
                if (g == group) continue;
                m_runs.push_back(Run{c, group, start, r - 1});
                start = r;
                group = g;
            }
            m_runs.push_back(Run{c, group, start, last});
        }
    }

    int32_t Groups() const { return m_groups; }

    /* The sum of squared differences of neighbouring row pairs, per page
     * column, after the shear y' = y - x tan(deg), |deg| <= kShearRoomDeg.
     * Each cell goes to its three nearest rows with the weights of a
     * quadratic B-spline, whose spread is the same at every sub-row offset.
     * Row pairs, not rows, because the split still passes the highest row
     * frequencies differently at each offset.  Near angle 0 all columns
     * share nearly one offset, and what is left of that still pulled an
     * upright page a few hundredths of a degree off: there the score is the
     * mean over two offsets half a row apart. */
    double Score(double deg)
    {
        if (std::fabs(deg) >= kUprightDeg) return ScoreAt(deg, 0.0);
        return 0.5 * (ScoreAt(deg, 0.0) + ScoreAt(deg, 0.5));
    }

private:
    double ScoreAt(double deg, double phase)
    {
        const double t = std::tan(Radians(deg));
        m_p.assign((size_t)m_groups * (size_t)m_n, 0.0f);
        for (const Run& run : m_runs) {
            /* the cell centre, in rows of the profile, relative to row r */
            const double s = 0.5 + phase + (m_off - X(run.col) * t) / m_cells.cellH;
            const double k = std::floor(s + 0.5);
            const float d = (float)(s - k);
            const float above = 0.5f * (0.5f - d) * (0.5f - d), at = 0.75f - d * d,
                        below = 0.5f * (0.5f + d) * (0.5f + d);
            float* p = &m_p[(size_t)run.group * (size_t)m_n + (size_t)k];
            const float* w = m_cells.Column(run.col);
            const int32_t r0 = run.r0, r1 = run.r1;
            if (r1 - r0 < 2) {
                for (int32_t r = r0; r <= r1; ++r) {
                    p[r - 1] += above * w[r];
                    p[r] += at * w[r];
                    p[r + 1] += below * w[r];
                }
                continue;
            }
            /* row by row of the profile, so the loop has no carried store */
            p[r0 - 1] += above * w[r0];
            p[r0] += at * w[r0] + above * w[r0 + 1];
            for (int32_t j = r0 + 1; j < r1; ++j) p[j] += above * w[j + 1] + at * w[j] + below * w[j - 1];
            p[r1] += at * w[r1] + below * w[r1 - 1];
            p[r1 + 1] += below * w[r1];
        }
        double sum = 0.0;
        for (int32_t g = 0; g < m_groups; ++g) {
            const float* p = &m_p[(size_t)g * (size_t)m_n];
            for (int32_t i = 1; i + 2 < m_n; ++i) {
                const double d = ((double)p[i + 2] + p[i + 1]) - ((double)p[i] + p[i - 1]);
                sum += d * d;
            }
        }
        return sum;
    }

    static int32_t GroupOf(double xp, const std::vector<double>& splits)
    {
        int32_t g = 0;
        while (g < (int32_t)splits.size() && splits[(size_t)g] < xp) ++g;
        return g;
    }

    const Cells& m_cells;
    double m_halfW = 0, m_off = 0;
    int32_t m_n = 0, m_groups = 1;
    std::vector<Run> m_runs;
    std::vector<float> m_p;
};

/* Gaps between page columns at angle deg, from the coarse cells: runs at
 * least kColumnGapMm wide where the ink summed along the page's vertical
 * (x' = x + y tan deg) stays at most kColumnGapShare of its median, inside
 * the ink's extent.  *gapBins: their total width, in cells. */
std::vector<double> ColumnSplits(const Cells& cells, double halfW, double deg, int32_t dpi, int64_t* gapBins)
{
    std::vector<double> splits;
    *gapBins = 0;
    const double t = std::tan(Radians(deg));
    const double cell = cells.cellW;
    /* bins of x' / cell, from the lowest a cell can reach */
    const double reach = std::fabs(t) * cells.rows * cells.cellH / cell;
    const double base = std::floor(-halfW / cell - reach) - 1;
    std::vector<double> prof((size_t)(cells.cols + 2 * reach + 4), 0.0);
    const double drift = cells.cellH * t / cell; /* bins per row */
    for (int32_t c = 0; c < cells.cols; ++c) {
        const float* col = cells.Column(c);
        const double x = ((c + 0.5) * cell - halfW) / cell - base + 0.5 * drift; /* >= 0 */
        for (int32_t r = cells.first[(size_t)c]; r <= cells.last[(size_t)c]; ++r)
            prof[(size_t)(x + r * drift)] += col[r];
    }
    size_t lo = 0, hi = prof.size();
    while (lo < hi && prof[lo] == 0) ++lo;
    while (hi > lo && prof[hi - 1] == 0) --hi;
    if (lo == hi) return splits;
    std::vector<double> inked;
    for (size_t i = lo; i < hi; ++i)
        if (prof[i] > 0) inked.push_back(prof[i]);
    const size_t m = inked.size();
    std::nth_element(inked.begin(), inked.begin() + (ptrdiff_t)(m / 2), inked.end());
    double median = inked[m / 2];
    if (m % 2 == 0) median = 0.5 * (median + *std::max_element(inked.begin(), inked.begin() + (ptrdiff_t)(m / 2)));
    const double low = kColumnGapShare * median;
    /* ink left of each bin: a column has a share of the page's ink on either side */
    std::vector<double> cum(prof.size() + 1, 0.0);
    for (size_t i = 0; i < prof.size(); ++i) cum[i + 1] = cum[i] + prof[i];
    const double total = cum.back();
    auto Between = [](double left, double all) { return left >= kColumnMinShare * all && all - left >= kColumnMinShare * all; };
    const size_t minGap = (size_t)std::max<int64_t>(2, std::lround(kColumnGapMm / kMmPerInch * dpi / cell));
    for (size_t i = lo; i < hi;) {
        if (prof[i] > low) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < hi && prof[j] <= low) ++j;
        if (j - i >= minGap && j < hi && Between(cum[i], total) && Between(cum[j], total)) {
            splits.push_back(((double)(i + j) / 2.0 + base) * cell);
            *gapBins += (int64_t)(j - i);
        }
        i = j;
    }
    return splits;
}

/* The page columns: gaps only open up near the page's own vertical, so the
 * angle of the coarse window whose gaps are widest gives them (the middle
 * one of equals).  *deg: that angle; no splits for a page of one column. */
std::vector<double> PageColumns(const Cells& cells, double halfW, int32_t dpi, double* deg)
{
    const int32_t n = (int32_t)std::lround(2 * kWindowDeg / kCoarseStepDeg) + 1;
    std::vector<int64_t> widths((size_t)n);
    int64_t widest = 0;
    for (int32_t i = 0; i < n; ++i) {
        ColumnSplits(cells, halfW, -kWindowDeg + i * kCoarseStepDeg, dpi, &widths[(size_t)i]);
        widest = std::max(widest, widths[(size_t)i]);
    }
    *deg = 0.0;
    if (widest == 0) return {};
    std::vector<int32_t> best;
    for (int32_t i = 0; i < n; ++i)
        if (widths[(size_t)i] == widest) best.push_back(i);
    *deg = -kWindowDeg + best[best.size() / 2] * kCoarseStepDeg;
    int64_t unused = 0;
    return ColumnSplits(cells, halfW, *deg, dpi, &unused);
}

/* ------------------------------------------------------------ search */

struct Found {
    bool ran = false;      /* enough ink to search */
    bool interior = false; /* the coarse peak is not at the window's end */
    double deg = 0.0;
    double peakRatio = 0.0;
    int16_t columns = 0;
};

/* The best of count angles lo + i step; scores are returned. */
int32_t BestOf(Profile& prof, double lo, double step, int32_t count, std::vector<double>* scores)
{
    scores->resize((size_t)count);
    int32_t best = 0;
    for (int32_t i = 0; i < count; ++i) {
        (*scores)[(size_t)i] = prof.Score(lo + i * step);
        if ((*scores)[(size_t)i] > (*scores)[(size_t)best]) best = i;
    }
    return best;
}

int32_t StepsOver(double span, double step) { return (int32_t)std::lround(span / step) + 1; }

Found Search(const CellBuilder& cells, int32_t w, int32_t h, int32_t dpi)
{
    Found found;
    const Cells& coarse = cells.Coarse();
    if (coarse.inked < kMinCells) return found;
    found.ran = true;

    double columnDeg = 0.0;
    const std::vector<double> splits = PageColumns(RowBlocks(coarse, kColumnRowBlock), w / 2.0, dpi, &columnDeg);
    Profile coarseProf(coarse, w, h);
    coarseProf.SetColumns(columnDeg, splits);
    found.columns = (int16_t)coarseProf.Groups();
    std::vector<double> scores;
    const int32_t n = StepsOver(2 * kWindowDeg, kCoarseStepDeg);
    const int32_t j = BestOf(coarseProf, -kWindowDeg, kCoarseStepDeg, n, &scores);
    const double peak = scores[(size_t)j];
    std::vector<double> sorted = scores;
    std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
    const double median = sorted[(size_t)(n / 2)];
    found.peakRatio = median > 0 ? peak / median : 0.0;
    found.interior = j > 0 && j < n - 1;
    const double a0 = -kWindowDeg + j * kCoarseStepDeg;
    found.deg = a0;
    if (!found.interior) return found; /* refused whatever the fine steps give */

    Profile fine(cells.Fine(), w, h);
    fine.SetColumns(columnDeg, splits);

    const int32_t nm = StepsOver(2 * kMediumHalfDeg, kMediumStepDeg);
    const double a1 = a0 - kMediumHalfDeg + BestOf(fine, a0 - kMediumHalfDeg, kMediumStepDeg, nm, &scores) * kMediumStepDeg;
    const int32_t nf = StepsOver(2 * kFineHalfDeg, kFineStepDeg);
    const double lo = a1 - kFineHalfDeg;
    const int32_t k = BestOf(fine, lo, kFineStepDeg, nf, &scores);
    found.deg = lo + k * kFineStepDeg;
    if (k > 0 && k < nf - 1) {
        const double y0 = scores[(size_t)k - 1], y1 = scores[(size_t)k], y2 = scores[(size_t)k + 1];
        const double den = y0 - 2 * y1 + y2;
        if (den < 0) found.deg += 0.5 * kFineStepDeg * (y0 - y2) / den;
    }
    return found;
}

/* ------------------------------------------------------------ checks */

bool DocUsable(const DOCUMENT_DATA& doc)
{
    if (doc.pTargetImage == nullptr || doc.ImageW <= 0 || doc.ImageH <= 0 || doc.ImgResolution <= 0) return false;
    if (doc.ImageW > RegionAnalyzer::kMaxSide || doc.ImageH > RegionAnalyzer::kMaxSide) return false;
    if ((int64_t)doc.ImageW * doc.ImageH > RegionAnalyzer::kMaxPixels) return false;
    return (int64_t)doc.ImgRowByte >= (int64_t)doc.ImageW * LayoutOf(doc.ImgDataType).bpp;
}

bool InsideImage(const IMG_LOCATION& loc, const DOCUMENT_DATA& doc)
{
    return loc.leftPoint >= 0 && loc.topPoint >= 0 && loc.locateW >= 0 && loc.locateH >= 0 &&
           (int64_t)loc.leftPoint + loc.locateW <= doc.ImageW && (int64_t)loc.topPoint + loc.locateH <= doc.ImageH;
}

bool RectUsable(const RF_RECT& r)
{
    return std::isfinite(r.cx) && std::isfinite(r.cy) && std::isfinite(r.w) && std::isfinite(r.h) &&
           std::isfinite(r.theta) && r.w >= 0 && r.h >= 0;
}

/* The photos to leave out: the refined prints when given, else the
 * analysis's rectangles.  False when a record is unusable. */
bool PhotoHoles(RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result, const RF_PRINTS* prints,
                double margin, std::vector<Hole>* holes)
{
    if (prints != nullptr) {
        if (prints->count < 0 || (prints->count > 0 && prints->print == nullptr)) return false;
        for (int32_t i = 0; i < prints->count; ++i) {
            const RF_RECT& r = prints->print[i].print;
            if (!RectUsable(r)) return false;
            holes->push_back(HoleOf(r.cx, r.cy, r.w, r.h, r.theta, margin));
        }
        return true;
    }
    for (int16_t i = 1; i <= result.ImgLabel; ++i) {
        IMG_LOCATION loc{};
        if (analyzer.GetLocation(i, &loc) != eNoErr) return false;
        /* the record's frame: corner at (left + xTangent, top + yTangent), sides actImgW, actImgH */
        const double c = std::cos(loc.theta), s = std::sin(loc.theta);
        const double ox = (double)loc.leftPoint + loc.xTangent, oy = (double)loc.topPoint + loc.yTangent;
        const double w = loc.actImgW, h = loc.actImgH;
        holes->push_back(HoleOf(ox + (w * c - h * s) / 2, oy + (w * s + h * c) / 2, w, h, loc.theta, margin));
    }
    return true;
}

bool IsPhotoDoc(const IMG_TYPE_DATA& result) { return result.ImgType == itPhoto; }

int16_t Refine(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
               const RF_PRINTS* prints, RF_SKEW* out)
{
    if (out == nullptr || !DocUsable(doc)) return rfParameterErr;

    int32_t labelBytes = 0;
    const int32_t* labels = analyzer.GetLabelData(&labelBytes);
    IMG_LOCATION page{};
    if (labels == nullptr || analyzer.GetLocation(0, &page) != eNoErr) return rfNotAnalyzed;
    const int16_t kinds[4] = {itPhoto, itDraw, itText, itLineart};
    int64_t areas = 0;
    for (int16_t kind : kinds) areas += analyzer.GetTypeNum(kind);
    if (areas == 0 && !IsPhotoDoc(result)) return rfNotAnalyzed; /* nothing on the glass */

    if ((uint32_t)labelBytes != 4u * (uint32_t)doc.ImageW * (uint32_t)doc.ImageH) return rfImageMismatch;
    if (result.ImgType < itMixedDoc || result.ImgType > itTextLine) return rfParameterErr;
    if (IsPhotoDoc(result) ? result.ImgLabel != analyzer.GetTypeNum(itPhoto) : result.ImgLabel != 0)
        return rfParameterErr;
    if (!IsPhotoDoc(result) && !InsideImage(page, doc)) return rfImageMismatch;
    for (int16_t i = 1; IsPhotoDoc(result) && i <= result.ImgLabel; ++i) {
        IMG_LOCATION loc{};
        if (analyzer.GetLocation(i, &loc) != eNoErr) return rfParameterErr;
        if (!InsideImage(loc, doc)) return rfImageMismatch;
    }

    const int32_t w = doc.ImageW, h = doc.ImageH, dpi = doc.ImgResolution;
    const Frame frame = InnerFrame(w, h, dpi);
    CellBuilder cells(w, h, dpi);
    if (IsPhotoDoc(result)) {
        std::vector<Hole> holes;
        if (!PhotoHoles(analyzer, result, prints, (int32_t)(kPhotoMarginMm / kMmPerInch * dpi), &holes))
            return rfParameterErr;
        OwnInk(doc, labels, frame, holes, &cells);
    } else {
        LabelInk(labels, w, frame, &cells);
    }
    cells.Finish();

    const double mmPerPx = kMmPerInch / dpi;
    const double inkMm2 = (double)cells.InkPixels() * mmPerPx * mmPerPx;
    Found found;
    if (inkMm2 >= kMinInkMm2) found = Search(cells, w, h, dpi);

    const bool text = result.ImgType == itTextLine;
    const Acceptance& need = text ? kAcceptText : kAcceptOther;
    const bool accepted = found.ran && found.interior && found.peakRatio >= need.peakRatio &&
                          inkMm2 >= need.inkMm2 && std::fabs(found.deg) <= kWindowDeg;

    RF_SKEW skew{};
    skew.found = accepted ? 1 : 0;
    skew.columns = found.columns;
    skew.theta = accepted ? Radians(found.deg) : (text ? page.theta : 0.0);
    skew.confidence = found.peakRatio;
    skew.inkMm2 = inkMm2;
    *out = skew;
    return rfNoErr;
}

} // namespace

int16_t RefinePageSkew(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                       const RF_PRINTS* prints, RF_SKEW* out)
{
    try {
        return Refine(doc, analyzer, result, prints, out);
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    } catch (...) {
        return rfMemFullErr;
    }
}
