// Cutting a turned rectangle out of a scan and standing it upright.
#ifndef REGION_ANALYZE_CROP_H
#define REGION_ANALYZE_CROP_H

#include "geometry.h"
#include "image.h"

namespace ra_tool {

// The content of r, turned so that its own axes run along the result's,
// sampled bilinearly; what lies outside the scan comes out white.
RgbImage cutOut(const RgbImage& scan, const TurnedRect& r);

// The whole scan turned by -angle about its centre, same size.
RgbImage deskew(const RgbImage& scan, double angle);

}  // namespace ra_tool

#endif
