// Resolution as the file's own header records it. libvips reports a
// resolution for every image, made up (72 dpi) when the file has none, so
// the tool reads the few bytes that say whether there is one and where it
// comes from.
#ifndef REGION_ANALYZE_HEADER_RESOLUTION_H
#define REGION_ANALYZE_HEADER_RESOLUTION_H

#include <cstddef>
#include <cstdint>

namespace ra_tool {

// The pHYs chunk of a PNG (pixels per metre), if it comes before the image data.
bool pngPhysDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY);

// The JFIF density of a JPEG, when its unit is inch or centimetre.
bool jfifDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY);

}  // namespace ra_tool

#endif
