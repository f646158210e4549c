// The orientation tag (EXIF, TIFF) applied to the pixels, so that the
// analysis and every output see the scan upright as a viewer shows it.
#ifndef REGION_ANALYZE_ORIENTATION_H
#define REGION_ANALYZE_ORIENTATION_H

#include "image.h"

namespace ra_tool {

// Turns and mirrors page->rgb and page->full as page->meta.orientation
// (1 ... 8) says; tags 5 to 8 swap width and height and the resolutions.
void applyOrientation(ScanPage* page);

}  // namespace ra_tool

#endif
