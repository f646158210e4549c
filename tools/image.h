// Images as the tool handles them. The analyzer reads 8-bit RGB (RgbImage,
// its ImgDataType 0); the outputs are cut from the scan at its own depth and
// band count (PixelImage), so a 16-bit or gray scan gives 16-bit or gray
// crops. Both are upright: the file's orientation tag is applied on reading.
#ifndef REGION_ANALYZE_IMAGE_H
#define REGION_ANALYZE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory_budget.h"

namespace ra_tool {

// Pixel memory that is not cleared when it is allocated: a large buffer is
// then only address space until rows are written into it, so a file that
// declares a huge image and fails on its first rows costs next to nothing.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <typename U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using PixelBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

struct RgbImage {
    int width = 0;
    int height = 0;
    PixelBuffer pixels;  // width * height * 3 bytes, R G B

    RgbImage() = default;
    RgbImage(int w, int h, uint8_t fill = 255)
        : width(w), height(h), pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 3, fill) {}
    // Rows to be written by the caller; nothing is cleared.
    static RgbImage uncleared(int w, int h) {
        RgbImage image;
        image.width = w, image.height = h;
        image.pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        return image;
    }

    size_t rowBytes() const { return static_cast<size_t>(width) * 3; }
    uint8_t* at(int x, int y) { return &pixels[static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * 3]; }
    const uint8_t* at(int x, int y) const {
        return &pixels[static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * 3];
    }
};

// Samples of 8 or 16 bits (native byte order), 1 (gray) or 3 (RGB) bands,
// rows packed; transparency already flattened onto white.
struct PixelImage {
    int width = 0;
    int height = 0;
    int bands = 3;
    int bytes = 1;                // per sample: 1 or 2
    PixelBuffer pixels;  // not cleared; empty when `shared` points at the analyzer's RGB copy
    const uint8_t* shared = nullptr;

    PixelImage() = default;
    PixelImage(int w, int h, int nBands, int nBytes)
        : width(w), height(h), bands(nBands), bytes(nBytes),
          pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(nBands * nBytes)) {}

    const uint8_t* data() const { return shared ? shared : pixels.data(); }
    uint8_t* mutableData() { return pixels.data(); }
    size_t pixelBytes() const { return static_cast<size_t>(bands * bytes); }
    size_t rowBytes() const { return static_cast<size_t>(width) * pixelBytes(); }
    size_t totalBytes() const { return rowBytes() * static_cast<size_t>(height); }
    unsigned maxValue() const { return bytes == 2 ? 65535u : 255u; }
    // Sample c of pixel (x, y); the caller keeps x, y inside.
    unsigned sample(int x, int y, int c) const {
        const uint8_t* p = data() + static_cast<size_t>(y) * rowBytes() + static_cast<size_t>(x) * pixelBytes();
        if (bytes == 1) return p[c];
        uint16_t v;
        std::memcpy(&v, p + 2 * c, 2);
        return v;
    }
};

// What the file says besides its pixels. Resolution is in dots per inch;
// 0 when the file records none.
struct ScanMetadata {
    double dpiX = 0.0;
    double dpiY = 0.0;
    std::string dpiFrom;      // where the resolution was found: pHYs, JFIF, EXIF, TIFF, header, render
    int orientation = 1;      // EXIF/TIFF orientation tag as found (1 = upright); applied on reading
    std::string iccProfile;   // raw profile bytes, empty when none
    std::string exif;         // raw EXIF block as the loader gives it, empty when none
};

// One page of a file, decoded and stood upright.
struct ScanPage {
    RgbImage rgb;       // what the analyzer reads
    PixelImage full;    // what the outputs are cut from; may share rgb's pixels
    std::string format; // PNG, JPEG, TIFF, PNM, WebP, GIF, BMP, PDF, HEIF, ...
    int page = 1;       // 1-based
    int pages = 1;      // pages in the file
    int sourceBits = 8; // bits per sample in the file as decoded
    ScanMetadata meta;
    std::vector<std::string> notes;  // what the decoder had to assume, drop or repair
    MemoryBudget::Lease lease;       // the memory this page may use, until it is dropped

    ScanPage() = default;
    ScanPage(ScanPage&&) = default;  // moving keeps rgb's buffer, so `full.shared` stays valid
    ScanPage& operator=(ScanPage&&) = default;
    ScanPage(const ScanPage&) = delete;
    ScanPage& operator=(const ScanPage&) = delete;
};

// Any failure to read or write an image file; the message names the reason,
// not the file (callers add the file name).
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ra_tool

#endif
