/*
 * Takes dots per inch straight from the raw bytes of a PNG or JPEG; both readers check bounds
 * before they read and set the outputs only when they return true, so a caller can then try
 * another source.
 */
#include "header_resolution.h"

#include <cstring>

namespace ra_tool {

namespace {

// Multiplies dots per metre to give dots per inch: 11811 becomes 299.9994.
constexpr double kInchesPerMetre = 0.0254;
constexpr double kCmPerInch = 2.54;

uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
unsigned be16(const uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

}  // namespace

bool pngPhysDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY) {
    constexpr size_t kSignature = 8, kChunkOverhead = 12;
    size_t pos = kSignature;
    while (pos + kChunkOverhead <= size) {
        uint32_t length = be32(data + pos);
        const uint8_t* type = data + pos + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
        // The loop condition keeps this subtraction from wrapping; past this check, the body and
        // the next pos stay within size.
        if (length > size - pos - kChunkOverhead) return false;
        if (std::memcmp(type, "pHYs", 4) == 0 && length == 9) {
            const uint8_t* body = type + 4;
            uint32_t x = be32(body), y = be32(body + 4);
            if (body[8] != 1 || x == 0) return false;  // unit 1: metre; 0 gives only the aspect
            *dpiX = x * kInchesPerMetre;
            *dpiY = (y ? y : x) * kInchesPerMetre;
            return true;
        }
        pos += kChunkOverhead + length;
    }
    return false;
}

bool jfifDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY) {
    // SOI, then APP0 "JFIF\0" version(2) unit(1) Xdensity(2) Ydensity(2).
    constexpr size_t kApp0 = 2, kIdent = kApp0 + 4, kUnit = kIdent + 7;
    // The last field ends at byte 17, so 18 bytes are enough.
    if (size < kUnit + 5 || data[kApp0] != 0xFF || data[kApp0 + 1] != 0xE0) return false;
    if (std::memcmp(data + kIdent, "JFIF\0", 5) != 0) return false;
    unsigned unit = data[kUnit], x = be16(data + kUnit + 1), y = be16(data + kUnit + 3);
    if ((unit != 1 && unit != 2) || x == 0) return false;
    // With unit 2, 118 dots per centimetre become 299.72 per inch; a zero Y density takes X's
    // value.
    double scale = unit == 1 ? 1.0 : kCmPerInch;
    *dpiX = x * scale;
    *dpiY = (y ? y : x) * scale;
    return true;
}

}  // namespace ra_tool
