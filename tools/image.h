// Images as the tool handles them: 8-bit RGB, rows packed, the layout the
// analyzer reads as ImgDataType 0.
#ifndef REGION_ANALYZE_IMAGE_H
#define REGION_ANALYZE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ra_tool {

struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height * 3 bytes, R G B

    RgbImage() = default;
    RgbImage(int w, int h, uint8_t fill = 255)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, fill) {}

    size_t rowBytes() const { return static_cast<size_t>(width) * 3; }
    uint8_t* at(int x, int y) { return &pixels[static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * 3]; }
    const uint8_t* at(int x, int y) const {
        return &pixels[static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * 3];
    }
};

// A decoded file: the pixels and what the file says about its resolution.
struct DecodedImage {
    RgbImage image;
    std::string format;         // "PNG", "JPEG", "TIFF", "PNM"
    double dpiX = 0.0;          // 0 when the file records no resolution
    double dpiY = 0.0;
    std::vector<std::string> notes;  // things the decoder had to assume or drop
};

// Any failure to read or write an image file; the message names the reason,
// not the file (callers add the file name).
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ra_tool

#endif
