/*
 * refine_common.cpp
 *
 * The shared pieces of the refinements (see refine_internal.h): input
 * checks, location records as rectangles, quadrilateral geometry, rank
 * sums for trimmed means and the lazily made gray view of the caller's image.
 */
#include "refine_internal.h"

#include <algorithm>
#include <limits>
#include <new>

#include "common/convex_quad.h"

namespace refine {

namespace {

constexpr int32_t kTile = 32; /* gray sums are made in tiles of this side */

int32_t PixelBytes(const DOCUMENT_DATA& doc) { return doc.ImgDataType == 2 ? 4 : 3; }

}  // namespace

int16_t CheckImage(const DOCUMENT_DATA& doc)
{
    if (doc.pTargetImage == nullptr || doc.ImgResolution < 1) return rfParameterErr;
    if (doc.ImageW < 1 || doc.ImageW > RegionAnalyzer::kMaxSide || doc.ImageH < 1 ||
        doc.ImageH > RegionAnalyzer::kMaxSide)
        return rfParameterErr;
    if ((int64_t)doc.ImageW * doc.ImageH > RegionAnalyzer::kMaxPixels) return rfParameterErr;
    if ((uint64_t)doc.ImgRowByte < (uint64_t)doc.ImageW * (uint64_t)PixelBytes(doc)) return rfParameterErr;
    return rfNoErr;
}

int16_t CheckAnalysis(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer)
{
    int32_t bytes = 0;
    if (analyzer.GetLabelData(&bytes) == nullptr) return rfNotAnalyzed;
    /* The analyzer's own image gives exactly this byte count (see the limits). */
    const int64_t expected = 4 * (int64_t)doc.ImageW * doc.ImageH;
    return (int64_t)bytes == expected ? rfNoErr : rfImageMismatch;
}

RF_RECT RectOfLocation(const IMG_LOCATION& loc)
{
    const double c = std::cos(loc.theta), s = std::sin(loc.theta);
    const double ox = double(loc.leftPoint) + loc.xTangent, oy = double(loc.topPoint) + loc.yTangent;
    const double w = loc.actImgW, h = loc.actImgH;
    /* centre = midpoint of the frame's top-left and bottom-right corners */
    const double cx = (ox + (ox + w * c - h * s)) / 2.0, cy = (oy + (oy + w * s + h * c)) / 2.0;
    return RF_RECT{cx, cy, w + 2.0, h + 2.0, loc.theta};
}

Quad Corners(const RF_RECT& r)
{
    const Vec u = AxisU(r), v = AxisV(r), c{r.cx, r.cy};
    const double hw = r.w / 2, hh = r.h / 2;
    return Quad{c - hw * u - hh * v, c + hw * u - hh * v, c + hw * u + hh * v, c - hw * u + hh * v};
}

double OverlapArea(const Quad& a, const Quad& b) { return convex_quad::OverlapArea(a, b); }

bool RayInQuad(Vec o, Vec d, const Quad& q, double* enter, double* exit)
{
    const std::vector<Vec> p = convex_quad::Oriented(q);
    double lo = -std::numeric_limits<double>::infinity(), hi = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < p.size(); ++i) {
        const Vec a = p[i], b = p[(i + 1) % p.size()];
        /* inside: cross(b - a, x - a) >= 0 for a counter-clockwise (in x, y) polygon */
        const Vec e = b - a;
        const double f0 = e.x * (o.y - a.y) - e.y * (o.x - a.x);
        const double fd = e.x * d.y - e.y * d.x;
        if (fd == 0.0) {
            if (f0 < 0) return false;
            continue;
        }
        const double s = -f0 / fd;
        if (fd > 0) lo = std::max(lo, s);
        else hi = std::min(hi, s);
        if (lo > hi) return false;
    }
    *enter = lo;
    *exit = hi;
    return true;
}

double RankSum::Sum(float* v, int n, int a, int b)
{
    float lo = v[0], hi = v[0];
    for (int i = 1; i < n; ++i) lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
    if (!(hi > lo)) return (double)lo * (b - a);
    const double scale = kBins / ((double)hi - lo) * (1 - 1e-9);
    std::fill(count_, count_ + kBins, 0);
    std::fill(sum_, sum_ + kBins, 0.0);
    bin_.resize((size_t)n);
    for (int i = 0; i < n; ++i) {
        const int k = std::min(kBins - 1, (int)((v[i] - lo) * scale));
        bin_[(size_t)i] = (uint8_t)k;
        ++count_[k];
        sum_[k] += v[i];
    }
    /* bins ba and bb hold ranks a and b - 1; before*: values in the bins below */
    int ba = 0, bb = 0, cum = 0, beforeA = 0, beforeB = 0;
    for (int k = 0; k < kBins; ++k) {
        if (cum <= a && a < cum + count_[k]) ba = k, beforeA = cum;
        if (cum <= b - 1 && b - 1 < cum + count_[k]) bb = k, beforeB = cum;
        cum += count_[k];
    }
    double total = 0;
    for (int k = ba + 1; k < bb; ++k) total += sum_[k];
    if (ba == bb) return total + Between(v, n, ba, a - beforeA, b - beforeA);
    return total + Between(v, n, ba, a - beforeA, count_[ba]) + Between(v, n, bb, 0, b - beforeB);
}

/* Sum of the values of in-bin ranks [from, to) of bin k. */
double RankSum::Between(const float* v, int n, int k, int from, int to)
{
    sel_.clear();
    for (int i = 0; i < n; ++i)
        if (bin_[(size_t)i] == k) sel_.push_back(v[i]);
    /* after the first step [from, end) holds exactly the ranks from `from` on */
    if (from > 0) std::nth_element(sel_.begin(), sel_.begin() + from, sel_.end());
    if (to < (int)sel_.size()) std::nth_element(sel_.begin() + from, sel_.begin() + (to - 1), sel_.end());
    double s = 0;
    for (int i = from; i < to; ++i) s += sel_[(size_t)i];
    return s;
}

GrayImage::GrayImage(const DOCUMENT_DATA& doc)
    : doc_(doc), w_(doc.ImageW), h_(doc.ImageH), tilesX_((doc.ImageW + kTile - 1) / kTile),
      tilesY_((doc.ImageH + kTile - 1) / kTile),
      sum_(new uint16_t[(size_t)doc.ImageW * (size_t)doc.ImageH]),
      ready_((size_t)tilesX_ * (size_t)tilesY_, 0)
{
}

void GrayImage::FillTile(int32_t tx, int32_t ty)
{
    const int32_t bpp = PixelBytes(doc_);
    /* byte offsets of R, G, B within a pixel for the three layouts */
    const int32_t r = doc_.ImgDataType == 1 ? 2 : doc_.ImgDataType == 2 ? 1 : 0;
    const int32_t g = doc_.ImgDataType == 2 ? 2 : 1;
    const int32_t b = doc_.ImgDataType == 1 ? 0 : doc_.ImgDataType == 2 ? 3 : 2;
    const int32_t x0 = tx * kTile, x1 = std::min(w_, x0 + kTile);
    const int32_t y0 = ty * kTile, y1 = std::min(h_, y0 + kTile);
    for (int32_t y = y0; y < y1; ++y) {
        const BYTE* row = doc_.pTargetImage + (size_t)y * doc_.ImgRowByte;
        uint16_t* out = sum_.get() + (size_t)y * w_;
        for (int32_t x = x0; x < x1; ++x) {
            const BYTE* p = row + (size_t)x * bpp;
            out[x] = (uint16_t)(p[r] + p[g] + p[b]);
        }
    }
    ready_[(size_t)ty * tilesX_ + tx] = 1;
}

void GrayImage::Prepare(double x0, double y0, double x1, double y1)
{
    auto tile = [](double v, int32_t n) {
        const double t = std::floor(v / kTile);
        return (int32_t)std::min<double>(std::max<double>(t, 0.0), n - 1);
    };
    /* one pixel of slack: At() reads the pixel after the one below a point */
    const int32_t tx0 = tile(std::min(x0, x1) - 2, tilesX_), tx1 = tile(std::max(x0, x1) + 2, tilesX_);
    const int32_t ty0 = tile(std::min(y0, y1) - 2, tilesY_), ty1 = tile(std::max(y0, y1) + 2, tilesY_);
    for (int32_t ty = ty0; ty <= ty1; ++ty)
        for (int32_t tx = tx0; tx <= tx1; ++tx)
            if (!ready_[(size_t)ty * tilesX_ + tx]) FillTile(tx, ty);
}

}  // namespace refine
