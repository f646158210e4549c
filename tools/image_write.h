// Writing results through libvips, with the scan's resolution, ICC profile
// and EXIF block carried over (the orientation reset, since the pixels are
// upright), under a temporary name until complete.
#ifndef REGION_ANALYZE_IMAGE_WRITE_H
#define REGION_ANALYZE_IMAGE_WRITE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"

#include "image.h"

namespace ra_tool {

enum class OutputFormat { Png, Jpeg, Tiff, Webp };

struct WriteSettings {
    OutputFormat format = OutputFormat::Png;
    int quality = 0;  // JPEG and WebP 1 ... 100; 0: the tool's default
};

// What a written file says about itself besides its pixels.
struct OutputMetadata {
    double dpiX = 0.0, dpiY = 0.0;  // <= 0: none
    std::string iccProfile;         // dropped when its colour space does not fit the bands
    std::string exif;
    std::string xmp;  // an XMP packet; empty: none
    // EXIF fields by libvips' names (exif-ifd0-ImageDescription), set over the block's own
    std::vector<std::pair<std::string, std::string>> exifFields;
};

const char* extensionOf(OutputFormat format);
// The format a name gives (png, jpg, jpeg, tif, tiff, webp; any case, a leading
// dot allowed); false for any other name.
bool formatNamed(std::string name, OutputFormat* format);
// 16-bit samples are kept where the format holds them, else scaled to 8.
bool holdsSixteenBits(OutputFormat format);

// Throws ImageError naming the path and the cause.
// The file written under its temporary name, for the caller to commit
// (a scan's crops go in place together).
// Rewritten: the review server writes a scan's crops again at each approval.
std::unique_ptr<AtomicFile> writeImagePending(const std::string& path, const PixelImage& image,
                                              const OutputMetadata& meta, const WriteSettings& settings,
                                              AtomicFile::Claim claim = AtomicFile::Claim::Once);
void writeImageAtomic(const std::string& path, const PixelImage& image, const OutputMetadata& meta,
                      const WriteSettings& settings);
void writeImageAtomic(const std::string& path, const RgbImage& image, const OutputMetadata& meta,
                      const WriteSettings& settings);

}  // namespace ra_tool

#endif
