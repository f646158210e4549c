/*
 * gray_image.h
 *
 * Gray (mean of R, G, B) of the caller's image, bilinear between pixel
 * centres, in the coordinates of IMG_LOCATION.  Sums are made per tile on
 * first use, so a stage pays only for the parts of the glass it looks at.
 * The pixel layout is read from include/region_pixel_layout.h.
 *
 * Entry points: GrayImage (constructor, Prepare, At).
 */
#ifndef RA_COMMON_GRAY_IMAGE_H
#define RA_COMMON_GRAY_IMAGE_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "region_analyzer.h"

namespace ra {

class GrayImage {
public:
    explicit GrayImage(const DOCUMENT_DATA& doc); /* throws std::bad_alloc */

    int32_t width() const { return w_; }
    int32_t height() const { return h_; }
    /* Makes every pixel of the upright box around the given points readable
     * by At(); call before sampling there.  False, and nothing made ready,
     * when a bound is not finite: sample nothing then. */
    bool Prepare(double x0, double y0, double x1, double y1);
    /* Gray at (x, y); NaN where the four neighbours are not all pixels. */
    float At(double x, double y) const
    {
        const double X = x - 0.5, Y = y - 0.5; /* pixel-centre coordinates */
        if (!(X >= 0.0 && Y >= 0.0 && X <= w_ - 1 && Y <= h_ - 1)) return std::nanf("");
        int32_t ix = (int32_t)X, iy = (int32_t)Y;
        if (ix > w_ - 2) ix = w_ > 1 ? w_ - 2 : 0;
        if (iy > h_ - 2) iy = h_ > 1 ? h_ - 2 : 0;
        const double fx = X - ix, fy = Y - iy;
        const uint16_t* p = sum_.get() + (size_t)iy * w_ + ix;
        const size_t dx = w_ > 1 ? 1 : 0, dy = h_ > 1 ? (size_t)w_ : 0;
        const double top = p[0] + fx * (p[dx] - p[0]);
        const double bottom = p[dy] + fx * (p[dy + dx] - p[dy]);
        return (float)((top + fy * (bottom - top)) * (1.0 / 3.0));
    }

private:
    void FillTile(int32_t tx, int32_t ty);

    const DOCUMENT_DATA doc_;
    int32_t w_, h_, tilesX_, tilesY_;
    std::unique_ptr<uint16_t[]> sum_;   /* R + G + B */
    std::vector<uint8_t> ready_;        /* per tile */
};

}  // namespace ra

#endif
