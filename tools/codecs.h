// The per-format decoders behind readImage. Each fills *out or throws
// ImageError; none of them keeps state between calls, so they may run on
// several threads at once.
#ifndef REGION_ANALYZE_CODECS_H
#define REGION_ANALYZE_CODECS_H

#include <cstdint>
#include <string>

#include "image.h"

namespace ra_tool {

void decodePng(const std::string& path, DecodedImage* out);
void decodeJpeg(const std::string& path, DecodedImage* out);
void decodeTiff(const std::string& path, DecodedImage* out);
void decodePnm(const std::string& path, DecodedImage* out);

// Refuses sizes the analyzer cannot take before any pixel memory is spent.
void checkImageSize(int64_t width, int64_t height);

// Alpha is flattened onto white, the colour of an empty scanner glass.
inline uint8_t overWhite(unsigned value, unsigned alpha) {
    return static_cast<uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
}

}  // namespace ra_tool

#endif
