/*
 * refine_common.cpp
 *
 * The checks every refinement makes of its input, and location records as
 * rectangles (see refine_internal.h).
 */
#include "refine/refine_internal.h"

#include <algorithm>
#include <cmath>

#include "region_pixel_layout.h"

namespace refine {

int16_t CheckImage(const DOCUMENT_DATA& doc)
{
    if (doc.pTargetImage == nullptr || doc.ImgResolution < rfMinResolution || doc.ImgResolution > rfMaxResolution)
        return rfParameterErr;
    if (doc.ImageW < 1 || doc.ImageW > RegionAnalyzer::kMaxSide || doc.ImageH < 1 ||
        doc.ImageH > RegionAnalyzer::kMaxSide)
        return rfParameterErr;
    if ((int64_t)doc.ImageW * doc.ImageH > RegionAnalyzer::kMaxPixels) return rfParameterErr;
    const uint64_t bytes = (uint64_t)ra_layout_of(doc.ImgDataType).bytes;
    if ((uint64_t)doc.ImgRowByte < (uint64_t)doc.ImageW * bytes) return rfParameterErr;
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

int16_t PhotoLabelOf(RegionAnalyzer& analyzer)
{
    return (int16_t)std::clamp<int32_t>(analyzer.GetPhotoNum(), 0, RegionAnalyzer::kMaxPhotoLabel);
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

}  // namespace refine
