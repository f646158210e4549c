// The caller's pixels as R + G + B sums, tile by tile as they are asked for.
#include "common/gray_image.h"

#include <algorithm>
#include <cmath>

#include "region_pixel_layout.h"

namespace ra {

namespace {
constexpr int32_t kTile = 32; /* gray sums are made in tiles of this side */
}  // namespace

GrayImage::GrayImage(const DOCUMENT_DATA& doc)
    : doc_(doc), w_(doc.ImageW), h_(doc.ImageH), tilesX_((doc.ImageW + kTile - 1) / kTile),
      tilesY_((doc.ImageH + kTile - 1) / kTile),
      sum_(new uint16_t[(size_t)doc.ImageW * (size_t)doc.ImageH]),
      ready_((size_t)tilesX_ * (size_t)tilesY_, 0)
{
}

void GrayImage::FillTile(int32_t tx, int32_t ty)
{
    const RA_PIXEL_LAYOUT layout = ra_layout_of(doc_.ImgDataType);
    const int32_t bpp = layout.bytes, r = layout.red, g = layout.green, b = layout.blue;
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

bool GrayImage::Prepare(double x0, double y0, double x1, double y1)
{
    if (!(std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1))) return false;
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
    return true;
}

}  // namespace ra
