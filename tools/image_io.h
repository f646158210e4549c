// Reading scans in the common formats and writing PNG results.
#ifndef REGION_ANALYZE_IMAGE_IO_H
#define REGION_ANALYZE_IMAGE_IO_H

#include <string>

#include "image.h"

namespace ra_tool {

// Decodes a PNG, JPEG, TIFF or PNM file (chosen by its first bytes, not its
// name) into 8-bit RGB. Throws ImageError with the reason on failure.
DecodedImage readImage(const std::string& path);

// Writes an RGB PNG that records dpi in its pHYs chunk (dpi <= 0: none).
// The file appears under its name only when complete. Throws ImageError.
void writePngAtomic(const std::string& path, const RgbImage& image, int dpi);

}  // namespace ra_tool

#endif
