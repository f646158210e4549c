#include "image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "codecs.h"
#include "region_analyzer.h"

namespace ra_tool {

namespace {

enum class Format { Png, Jpeg, Tiff, Pnm, Unknown };

// The first bytes decide: scans often carry the wrong extension.
Format sniff(const unsigned char* b, size_t n, std::string* what) {
    auto starts = [&](const char* magic, size_t len) { return n >= len && std::memcmp(b, magic, len) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
    if (starts("\xff\xd8\xff", 3)) return Format::Jpeg;
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4)) return Format::Tiff;
    if (n >= 2 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6') return Format::Pnm;
    if (starts("GIF8", 4)) *what = "a GIF image";
    else if (starts("BM", 2)) *what = "a BMP image";
    else if (n >= 12 && starts("RIFF", 4) && std::memcmp(b + 8, "WEBP", 4) == 0) *what = "a WebP image";
    else if (starts("%PDF", 4)) *what = "a PDF document";
    else if (n >= 2 && b[0] == 'P' && b[1] == '7') *what = "a PAM image";
    else *what = "not an image";
    return Format::Unknown;
}

Format probeFile(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) throw ImageError(std::string("cannot open: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw ImageError("is a directory");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw ImageError(std::string("cannot open: ") + std::strerror(errno));
    unsigned char head[16];
    size_t n = std::fread(head, 1, sizeof head, f);
    bool readFailed = std::ferror(f) != 0;
    std::fclose(f);
    if (readFailed) throw ImageError("cannot read the file");
    if (n == 0) throw ImageError("empty file");
    std::string what;
    Format format = sniff(head, n, &what);
    if (format == Format::Unknown)
        throw ImageError("unsupported file type (" + what + "); PNG, JPEG, TIFF and PNM are read");
    return format;
}

}  // namespace

void checkImageSize(int64_t width, int64_t height) {
    if (width < 1 || height < 1)
        throw ImageError("image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    if (width > RegionAnalyzer::kMaxSide || height > RegionAnalyzer::kMaxSide ||
        width * height > RegionAnalyzer::kMaxPixels)
        throw ImageError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels is larger than the analyzer takes (at most " +
                         std::to_string(RegionAnalyzer::kMaxSide) + " a side and " +
                         std::to_string(RegionAnalyzer::kMaxPixels) + " pixels)");
}

DecodedImage readImage(const std::string& path) {
    DecodedImage out;
    switch (probeFile(path)) {
    case Format::Png: decodePng(path, &out); break;
    case Format::Jpeg: decodeJpeg(path, &out); break;
    case Format::Tiff: decodeTiff(path, &out); break;
    case Format::Pnm: decodePnm(path, &out); break;
    case Format::Unknown: break;  // probeFile has thrown
    }
    return out;
}

}  // namespace ra_tool
