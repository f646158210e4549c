/*
 * skew_ink.cpp
 *
 * The ink the page skew is measured on, as counts over cells.
 *
 * A text document's ink is the text of the analyzer's label plane (value
 * 1: classification leaves every text pixel so).  A photo document's plane
 * holds no page text worth the name, so its ink is an own binarisation of
 * the luma against a local paper level, without the photos (grown by a
 * margin) and without any pixel of a large area of the plane (a print the
 * analysis did not locate is one): what remains is the text around the
 * photos of a mixed page.  A frame along the glass edges is ignored in
 * both (lid-shadow bands).  Reads the label plane and the caller's pixels
 * (in the layout region_pixel_layout.h gives); makes the coarse and fine
 * cells of CellBuilder.
 *
 * Entry points: InnerFrame, HoleOf, LabelInk or OwnInk (each row through
 * CellBuilder::AddRow), CellBuilder::Finish.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/units.h"
#include "refine/skew_internal.h"
#include "region_pixel_layout.h"

namespace refine {
namespace skew {

namespace {

/* Whole pixels of a length, rounded, as the frame was tuned with. */
int32_t WholePx(double mm, int32_t dpi) { return (int32_t)std::lround(mm / ra::kMmPerInch * dpi); }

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

}  // namespace

CellBuilder::CellBuilder(int32_t imageW, int32_t imageH, int32_t dpi, const SkewTunables& tun)
{
    const int32_t coarse = std::max(1, (int32_t)std::lround(dpi / tun.coarseDpi));
    const int32_t fine = std::max(1, (int32_t)std::lround(dpi / tun.fineDpi));
    m_coarse.Init(imageW, imageH, coarse, coarse);
    m_fine.Init(imageW, imageH, fine, 1);
}

/* Adds row y, ink[x] 0 or 1 for from <= x < to and 0 elsewhere, with
 * kRowPad readable bytes past the row.  Rows may be skipped (no ink) but
 * come in increasing order. */
void CellBuilder::AddRow(int32_t y, const uint8_t* ink, int32_t from, int32_t to)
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

Frame InnerFrame(int32_t w, int32_t h, int32_t dpi, const SkewTunables& tun)
{
    const int32_t b = WholePx(tun.frameMm, dpi) + tun.frameExtraPx;
    return Frame{b, std::max(b, w - b), b, std::max(b, h - b)};
}

void LabelInk(const int32_t* labels, int32_t w, const Frame& f, InkRows* cells)
{
    std::vector<uint8_t> row((size_t)w + CellBuilder::kRowPad, 0);
    for (int32_t y = f.y0; y < f.y1; ++y) {
        const int32_t* lab = labels + (size_t)y * (size_t)w;
        for (int32_t x = f.x0; x < f.x1; ++x) row[(size_t)x] = lab[x] == 1;
        cells->AddRow(y, row.data(), f.x0, f.x1);
    }
}

Hole HoleOf(double cx, double cy, double w, double h, double theta, double margin)
{
    return Hole{cx, cy, w / 2 + margin, h / 2 + margin, std::cos(theta), std::sin(theta)};
}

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

namespace {

/* Luma as 8-bit video weights in 14-bit fixed point. */
template <int Bpp, int R, int G, int B>
void LumaRowAs(const BYTE* p, int32_t n, uint8_t* out)
{
    for (int32_t x = 0; x < n; ++x)
        out[x] = (uint8_t)((p[Bpp * x + R] * 4899 + p[Bpp * x + G] * 9617 + p[Bpp * x + B] * 1868 + 8192) >> 14);
}

/* Any layout, its offsets read at run time. */
void LumaRowAny(const BYTE* p, int32_t n, const RA_PIXEL_LAYOUT& l, uint8_t* out)
{
    for (int32_t x = 0; x < n; ++x) {
        const BYTE* q = p + (size_t)x * (size_t)l.bytes;
        out[x] = (uint8_t)((q[l.red] * 4899 + q[l.green] * 9617 + q[l.blue] * 1868 + 8192) >> 14);
    }
}

template <int Bpp, int R, int G, int B>
bool LayoutIs(const RA_PIXEL_LAYOUT& l)
{
    return l.bytes == Bpp && l.red == R && l.green == G && l.blue == B;
}

}  // namespace

std::vector<uint8_t> LumaPlane(const DOCUMENT_DATA& doc)
{
    /* the layouts of the table with their offsets fixed, so that the loop vectorises */
    const RA_PIXEL_LAYOUT layout = ra_layout_of(doc.ImgDataType);
    void (*row)(const BYTE*, int32_t, uint8_t*) = LayoutIs<3, 0, 1, 2>(layout)   ? LumaRowAs<3, 0, 1, 2>
                                                  : LayoutIs<3, 2, 1, 0>(layout) ? LumaRowAs<3, 2, 1, 0>
                                                  : LayoutIs<4, 1, 2, 3>(layout) ? LumaRowAs<4, 1, 2, 3>
                                                                                 : nullptr;
    const int32_t w = doc.ImageW, h = doc.ImageH;
    std::vector<uint8_t> luma((size_t)w * (size_t)h);
    for (int32_t y = 0; y < h; ++y) {
        const BYTE* in = doc.pTargetImage + (size_t)y * doc.ImgRowByte;
        if (row) row(in, w, &luma[(size_t)y * (size_t)w]);
        else LumaRowAny(in, w, layout, &luma[(size_t)y * (size_t)w]);
    }
    return luma;
}

namespace {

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

}  // namespace

int32_t PaperReduce(int32_t dpi, const SkewTunables& tun)
{
    return std::max(tun.paperReduce, (int32_t)std::lround(dpi / tun.paperDpi));
}

std::vector<uint8_t> PaperLevel(const std::vector<uint8_t>& luma, int32_t w, int32_t h, int32_t dpi,
                                const SkewTunables& tun, int32_t* sw, int32_t* sh)
{
    const int32_t r = PaperReduce(dpi, tun);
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
    const int32_t k = std::max(3, (int32_t)std::lround(tun.paperKernelMm / ra::kMmPerInch * dpi / r) | 1);
    const std::vector<int32_t> half = EllipseRows(k);
    std::vector<uint8_t> closed = Morph(Morph(small, *sw, *sh, half, true), *sw, *sh, half, false);
    return BoxMean(closed, *sw, *sh, k);
}

/* The threshold is taken per reduced cell: the paper level is smooth at
 * that scale. */
void OwnInk(const DOCUMENT_DATA& doc, const int32_t* labels, const Frame& f, const std::vector<Hole>& holes,
            const SkewTunables& tun, InkRows* cells)
{
    if (f.x0 >= f.x1 || f.y0 >= f.y1) return; /* all frame */
    const int32_t w = doc.ImageW, h = doc.ImageH;
    const std::vector<uint8_t> luma = LumaPlane(doc);
    int32_t sw = 0, sh = 0;
    const std::vector<uint8_t> paper = PaperLevel(luma, w, h, doc.ImgResolution, tun, &sw, &sh);

    uint8_t threshold[256];
    for (int32_t v = 0; v < 256; ++v)
        threshold[v] = (uint8_t)std::max(0, std::min((int32_t)(v * tun.inkRatio), v - tun.inkMaxDiff));

    const int32_t reduce = PaperReduce(doc.ImgResolution, tun);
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

}  // namespace skew
}  // namespace refine
