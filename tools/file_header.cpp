#include "file_header.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace ra_tool {

namespace {

// Factor from pixels per metre to pixels per inch: 11811 per metre gives 299.9994 dpi.
constexpr double kInchesPerMetre = 0.0254;
constexpr double kCmPerInch = 2.54;

// Widened before shifting: a byte of 0x80 or more, promoted to int, would overflow into the sign
// bit at 24.
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
unsigned be16(const uint8_t* p) { return (unsigned{p[0]} << 8) | p[1]; }

}  // namespace

bool pngPhysDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY) {
    // The overhead of a chunk is its length, type and CRC, four bytes each.
    constexpr size_t kSignature = 8, kChunkOverhead = 12;
    size_t pos = kSignature;
    while (pos + kChunkOverhead <= size) {
        uint32_t length = be32(data + pos);
        const uint8_t* type = data + pos + 4;
        if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) return false;
        // The loop condition keeps this subtraction from wrapping, and a chunk that passes leaves
        // pos at most at size.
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
    if (size < kUnit + 5 || data[kApp0] != 0xFF || data[kApp0 + 1] != 0xE0) return false;
    if (std::memcmp(data + kIdent, "JFIF\0", 5) != 0) return false;
    unsigned unit = data[kUnit], x = be16(data + kUnit + 1), y = be16(data + kUnit + 3);
    if ((unit != 1 && unit != 2) || x == 0) return false;
    // A density of 118 per centimetre becomes 299.72 dpi.
    double scale = unit == 1 ? 1.0 : kCmPerInch;
    *dpiX = x * scale;
    *dpiY = (y ? y : x) * scale;
    return true;
}

namespace {

// A TIFF-structured block (EXIF) read in its own byte order.
class TiffBlock {
public:
    TiffBlock(const uint8_t* data, size_t size) : d_(data), n_(size) {}
    bool valid() const { return n_ >= 8 && (std::memcmp(d_, "II*\0", 4) == 0 || std::memcmp(d_, "MM\0*", 4) == 0); }
    bool little() const { return d_[0] == 'I'; }
    bool has(size_t at, size_t len) const { return at <= n_ && len <= n_ - at; }
    unsigned u16(size_t at) const { return little() ? d_[at] | (unsigned{d_[at + 1]} << 8) : be16(d_ + at); }
    uint32_t u32(size_t at) const {
        return little() ? d_[at] | (uint32_t{d_[at + 1]} << 8) | (uint32_t{d_[at + 2]} << 16) | (uint32_t{d_[at + 3]} << 24)
                        : be32(d_ + at);
    }
    uint64_t u64(size_t at) const {
        uint64_t lo = u32(at + (little() ? 0 : 4)), hi = u32(at + (little() ? 4 : 0));
        return (hi << 32) | lo;
    }

private:
    const uint8_t* d_;
    size_t n_;
};

constexpr unsigned kTagXResolution = 0x011A, kTagYResolution = 0x011B, kTagResolutionUnit = 0x0128;
constexpr unsigned kTypeShort = 3, kTypeLong = 4, kTypeRational = 5, kTypeLong8 = 16;
constexpr unsigned kTagNewSubfileType = 0x00FE, kTagSubfileType = 0x00FF;
constexpr uint64_t kReducedImage = 1, kTransparencyMask = 4, kOldReducedImage = 2;
// libtiff gives up on a chain longer than this.
constexpr size_t kMaxTiffDirectories = size_t{1} << 20;

// zlib's deflate cannot shrink data by more than about 1032 : 1.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kJpegBlockPixels = 64;

// An 8-bit RGB image of 1000 x 1000 has rows of 3001 bytes, so the bound is 3001000 / 1032 = 2907
// bytes.
uint64_t pngLeast(const uint8_t* data, size_t size) {
    constexpr size_t kIhdr = 8 + 8;  // signature, then length and type of the first chunk
    if (size < kIhdr + 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return 0;
    const uint8_t* h = data + kIhdr;
    uint64_t width = be32(h), height = be32(h + 4), depth = h[8];
    // Samples per pixel, indexed by PNG colour type; 0 marks a type that does not exist, which
    // yields no bound.
    static const unsigned kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
    unsigned type = h[9], channels = type < 7 ? kChannels[type] : 0;
    if (channels == 0) return 0;
    uint64_t rowBytes = 1 + (width * channels * depth + 7) / 8;  // the filter byte, then the samples
    return rowBytes * height / kDeflateMaxRatio;
}

// Arithmetic coding can go below a bit per block; only Huffman-coded frames are bounded.
bool huffmanJpeg(const uint8_t* data, size_t size) {
    size_t pos = 2;
    while (pos + 4 <= size && data[pos] == 0xFF) {
        unsigned marker = data[pos + 1];
        // Extra 0xFF bytes may pad the space before a marker.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // C4, C8 and CC lie in the range of the frame markers but do not start a frame. The first
        // real frame header decides: C0 to C3 count as Huffman-coded, and later ones get no bound.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return marker <= 0xC3;
        if (marker == 0xDA) return false;
        // The segment length counts its own two bytes but not the two of the marker.
        pos += 2 + be16(data + pos + 2);
    }
    return false;
}

uint64_t pnmLeast(const uint8_t* data, size_t size, uint64_t pixels) {
    if (size < 2 || data[0] != 'P') return 0;
    switch (data[1]) {
    case '1': return pixels;         // "0" or "1" per pixel
    case '2': return pixels;         // a digit per sample at least
    case '3': return 3 * pixels;
    default: return 0;               // binary kinds: see below, they need the maximum
    }
}

// The sizes of a directory's parts in classic TIFF and in BigTIFF.
struct TiffSizes {
    unsigned header, count, entry, offset;
};
constexpr TiffSizes kClassic{8, 2, 12, 4}, kBig{16, 8, 20, 8};

// An entry's first value, as far as a directory's type tags need it.
uint64_t entryValue(const TiffBlock& t, size_t entry, const TiffSizes& z) {
    unsigned type = t.u16(entry + 2);
    size_t value = entry + 4 + z.offset;
    if (type == kTypeShort) return t.u16(value);
    if (type == kTypeLong) return t.u32(value);
    if (type == kTypeLong8 && z.offset == 8) return t.u64(value);
    return 0;
}

}  // namespace

bool readTiffLayout(const uint8_t* data, size_t size, TiffLayout* layout) {
    if (size < 8 || (std::memcmp(data, "II", 2) != 0 && std::memcmp(data, "MM", 2) != 0)) return false;
    TiffBlock t(data, size);
    unsigned version = t.u16(2);
    if (version != 42 && (version != 43 || size < kBig.header || t.u16(4) != 8)) return false;
    const TiffSizes& z = version == 43 ? kBig : kClassic;
    layout->little = t.little();
    layout->big = version == 43;
    layout->directories.clear();
    std::unordered_set<uint64_t> seen;
    uint64_t at = z.offset == 8 ? t.u64(8) : t.u32(4);
    while (at >= z.header && t.has(at, z.count) && layout->directories.size() < kMaxTiffDirectories) {
        if (!seen.insert(at).second) break;
        uint64_t count = z.count == 8 ? t.u64(at) : t.u16(at);
        uint64_t entries = at + z.count;
        if (count > (size - entries) / z.entry || !t.has(entries + count * z.entry, z.offset)) break;
        TiffDirectory dir;
        dir.offset = at;
        dir.nextAt = entries + count * z.entry;
        for (uint64_t i = 0; i < count; ++i) {
            size_t e = entries + i * z.entry;
            unsigned tag = t.u16(e);
            if (tag == kTagNewSubfileType) dir.reduced = dir.reduced || (entryValue(t, e, z) & (kReducedImage | kTransparencyMask));
            if (tag == kTagSubfileType) dir.reduced = dir.reduced || entryValue(t, e, z) == kOldReducedImage;
        }
        layout->directories.push_back(dir);
        at = z.offset == 8 ? t.u64(dir.nextAt) : t.u32(dir.nextAt);
    }
    return true;
}

TiffSingleDirectory::TiffSingleDirectory(const uint8_t* data, size_t size, const TiffLayout& layout,
                                         size_t directory)
    : data_(data), size_(size) {
    unsigned width = layout.big ? 8 : 4;
    auto encode = [&](Link* link, uint64_t at, uint64_t value) {
        link->at = at;
        link->length = width;
        for (unsigned i = 0; i < width; ++i) {
            unsigned shift = 8 * (layout.little ? i : width - 1 - i);
            link->bytes[i] = static_cast<uint8_t>(value >> shift);
        }
    };
    const TiffDirectory& dir = layout.directories.at(directory);
    encode(&links_[0], layout.big ? 8 : 4, dir.offset);
    encode(&links_[1], dir.nextAt, 0);
}

size_t TiffSingleDirectory::read(uint64_t at, uint8_t* out, size_t n) const {
    if (at >= size_) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, size_ - at));
    std::memcpy(out, data_ + at, n);
    for (const Link& link : links_) {
        uint64_t from = std::max(at, link.at), to = std::min(at + n, link.at + link.length);
        for (uint64_t p = from; p < to; ++p) out[p - at] = link.bytes[p - link.at];
    }
    return n;
}

bool exifDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY) {
    // Offsets inside the block count from the byte order mark, so the prefix has to go first.
    if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) data += 6, size -= 6;
    TiffBlock t(data, size);
    if (!t.valid()) return false;
    size_t ifd = t.u32(4);
    if (!t.has(ifd, 2)) return false;
    unsigned count = t.u16(ifd);
    double x = 0.0, y = 0.0;
    unsigned unit = 2;  // EXIF's default unit is the inch
    for (unsigned i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 1 starts
        // at 22.
        size_t e = ifd + 2 + 12 * static_cast<size_t>(i);
        if (!t.has(e, 12)) return false;
        unsigned tag = t.u16(e), type = t.u16(e + 2);
        // A SHORT fits in the entry's value field; a RATIONAL takes eight bytes, so its field
        // holds an offset instead.
        if (tag == kTagResolutionUnit && type == kTypeShort) unit = t.u16(e + 8);
        if ((tag == kTagXResolution || tag == kTagYResolution) && type == kTypeRational) {
            size_t at = t.u32(e + 8);
            if (!t.has(at, 8)) continue;
            uint32_t num = t.u32(at), den = t.u32(at + 4);
            (tag == kTagXResolution ? x : y) = den ? static_cast<double>(num) / den : 0.0;
        }
    }
    // A missing XResolution or a zero denominator leaves x at 0 and ends here; a missing y takes
    // the value of x below.
    if (!(x > 0.0) || (unit != 2 && unit != 3)) return false;
    double scale = unit == 3 ? kCmPerInch : 1.0;
    *dpiX = x * scale;
    *dpiY = (y > 0.0 ? y : x) * scale;
    return true;
}

std::string exifWithoutThumbnail(const std::string& exif) {
    size_t start = exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
    TiffBlock t(reinterpret_cast<const uint8_t*>(exif.data()) + start, exif.size() - start);
    if (!t.valid()) return exif;
    size_t ifd = t.u32(4);
    if (!t.has(ifd, 2)) return exif;
    size_t link = ifd + 2 + 12 * size_t{t.u16(ifd)};
    if (!t.has(link, 4)) return exif;
    std::string out = exif;
    std::memset(&out[start + link], 0, 4);
    return out;
}

uint64_t leastFileBytes(const std::string& format, const uint8_t* data, size_t size, int64_t width, int64_t height,
                        unsigned pnmPixelBytes) {
    auto pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (format == "PNG") return pngLeast(data, size);
    // One bit per block: 4000 x 3000 pixels make 187500 blocks, so at least 23437 bytes.
    if (format == "JPEG") return huffmanJpeg(data, size) ? pixels / kJpegBlockPixels / 8 : 0;
    if (format == "PNM") {
        // P4 pads each row to a whole byte: 10 x 4 pixels take 2 * 4 = 8 bytes, not 5.
        if (size >= 2 && data[1] == '4') return (static_cast<uint64_t>(width) + 7) / 8 * static_cast<uint64_t>(height);
        if (size >= 2 && (data[1] == '5' || data[1] == '6')) return pixels * pnmPixelBytes;
        return pnmLeast(data, size, pixels);
    }
    return 0;
}

}  // namespace ra_tool
