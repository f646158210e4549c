/*
 * work_image.cpp
 *
 * Reads the caller's pixels (through their layout) and makes the working
 * image: the scan reduced by a whole factor to about workDpi, box means
 * per cell.  The page model and the candidate search need shapes of a few
 * millimetres, and at that size an A4 page at 300 dpi costs one pass over
 * the caller's pixels plus work on a third of a million cells.  A scan
 * too large for that (a coarse scan has its full resolution as the working
 * image) is reduced further, to work_max_cells at most.
 *
 * Entry points: Source::Init, WorkFactor, WorkBytes (AlbumWorkBytes),
 * Reduce.
 */
#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "album_internal.h"
#include "region_pixel_layout.h"

namespace album {

bool Source::Init(const DOCUMENT_DATA& doc)
{
    if (doc.pTargetImage == nullptr || doc.ImageW < 1 || doc.ImageH < 1 || doc.ImgResolution < 1) return false;
    if (doc.ImageW > RegionAnalyzer::kMaxSide || doc.ImageH > RegionAnalyzer::kMaxSide) return false;
    if ((int64_t)doc.ImageW * doc.ImageH > RegionAnalyzer::kMaxPixels) return false;
    const RA_PIXEL_LAYOUT layout = ra_layout_of(doc.ImgDataType);
    bpp = layout.bytes;
    if ((uint64_t)doc.ImgRowByte < (uint64_t)doc.ImageW * (uint64_t)bpp) return false;
    ri = layout.red, gi = layout.green, bi = layout.blue;
    px = doc.pTargetImage;
    w = doc.ImageW;
    h = doc.ImageH;
    row = doc.ImgRowByte;
    dpi = doc.ImgResolution;
    return true;
}

int WorkFactor(int w, int h, double dpi, const AlbumTunables& t)
{
    int f = std::max(1, (int)std::lround(dpi / t.workDpi));
    while ((double)(w / f) * (double)(h / f) > t.workMaxCells) ++f;
    return f;
}

uint64_t WorkBytes(int w, int h, double dpi, const AlbumTunables& t)
{
    const int f = WorkFactor(w, h, dpi, t);
    const uint64_t cells = (uint64_t)std::max(1, w / f) * (uint64_t)std::max(1, h / f);
    /* the planes over the working image and the box-sized ones of a cut, and a copy
     * of a blob's cells at each level of the ladder: 56-64 bytes a cell measured on
     * noise and album pages (tests/test_alloc_failure.cpp) */
    return cells * (kWorkBytesPerCell + 8 * (uint64_t)t.maxCutDepth) + kWorkBytesFixed;
}

Work Reduce(const Source& src, const AlbumTunables& t)
{
    Work wk;
    wk.factor = WorkFactor(src.w, src.h, src.dpi, t);
    const int f = wk.factor;
    wk.w = std::max(1, src.w / f);
    wk.h = std::max(1, src.h / f);
    wk.mmPerPx = ra::PxToMm(f, src.dpi);
    wk.px.assign((size_t)wk.w * wk.h, Rgb{});
    std::vector<double> sr(wk.w), sg(wk.w), sb(wk.w);
    const int fx = std::min(f, src.w), fy = std::min(f, src.h);
    const double inv = 1.0 / (fx * fy);
    for (int y = 0; y < wk.h; ++y) {
        std::fill(sr.begin(), sr.end(), 0.0);
        std::fill(sg.begin(), sg.end(), 0.0);
        std::fill(sb.begin(), sb.end(), 0.0);
        for (int dy = 0; dy < fy; ++dy) {
            const uint8_t* p = src.At(0, y * f + dy);
            for (int x = 0; x < wk.w; ++x) {
                unsigned r = 0, g = 0, b = 0;
                for (int dx = 0; dx < fx; ++dx, p += src.bpp) {
                    r += p[src.ri];
                    g += p[src.gi];
                    b += p[src.bi];
                }
                sr[x] += r;
                sg[x] += g;
                sb[x] += b;
            }
        }
        Rgb* out = &wk.px[(size_t)y * wk.w];
        for (int x = 0; x < wk.w; ++x) out[x] = Rgb{sr[x] * inv, sg[x] * inv, sb[x] * inv};
    }
    return wk;
}

}  // namespace album

uint64_t AlbumWorkBytes(int32_t width, int32_t height, int32_t dpi)
{
    if (width < 1 || height < 1 || dpi < 1 || width > RegionAnalyzer::kMaxSide || height > RegionAnalyzer::kMaxSide ||
        (int64_t)width * height > RegionAnalyzer::kMaxPixels)
        return 0;
    return album::WorkBytes(width, height, dpi, album::AlbumTunables{});
}
