// Cutting turned rectangles out of a scan and standing them upright, from
// the full-depth pixels.
#ifndef REGION_ANALYZE_CROP_H
#define REGION_ANALYZE_CROP_H

#include "geometry.h"
#include "image.h"

namespace ra_tool {

enum class Interpolation { Nearest, Bilinear, Bicubic, Lanczos };

// What of a print a photo crop holds: all of it, or the picture inside its border.
enum class CropTo { Print, Picture };

struct CutSettings {
    Interpolation interpolation = Interpolation::Lanczos;
    bool gray = false;  // one band: the luma of the scan's colour
    int bytes = 1;      // per output sample: 2 keeps 16 bits (from a 16-bit scan only)
    int threads = 1;    // rows cut at once; every pixel comes out the same
};

// The content of r, turned so that its own axes run along the result's,
// round(w) x round(h) pixels; what lies outside the scan comes out white.
PixelImage cutOut(const PixelImage& scan, const TurnedRect& r, const CutSettings& settings);

// The whole scan turned clockwise by quarterDeg (0, 90, 180, 270) and by
// -angle about its centre; the sides swap with a quarter turn.
PixelImage deskew(const PixelImage& scan, double angle, int quarterDeg, const CutSettings& settings);

}  // namespace ra_tool

#endif
