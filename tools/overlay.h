// The scan with the analysis drawn on it: areas tinted by type, each located
// rectangle outlined as its turned polygon and numbered like the crops.
#ifndef REGION_ANALYZE_OVERLAY_H
#define REGION_ANALYZE_OVERLAY_H

#include "analysis.h"
#include "image.h"

namespace ra_tool {

// result.areaTypes may be empty (then nothing is tinted).
RgbImage drawOverlay(const RgbImage& scan, const ra_pipeline_result& result);

}  // namespace ra_tool

#endif
