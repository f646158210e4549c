#include "image_write.h"

#include <cctype>
#include <cstring>

#include <vips/vips8>

#include "atomic_file.h"
#include "file_header.h"
#include "image_io.h"
#include "units.h"

namespace ra_tool {

namespace {

constexpr int kDefaultQuality = 92;  // archives: well above libvips' 75, far below the size of lossless
constexpr int kPngCompression = 6;
constexpr size_t kIccColourSpaceAt = 16;

// libvips logs a failed write as a stack of lines; the first system error
// among them ("unix error: No space left on device") is the cause, the last
// line what was being written.
std::string takeWriteCause() {
    // Read and cleared together, so that a later failure does not report this one's lines.
    std::string text = vips_error_buffer();
    vips_error_clear();
    const std::string kSystem = "unix error: ";
    std::string last;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        // rfind at position 0 tests for a prefix. A system error without a known name says nothing
        // useful, so such a line does not end the search and only counts as a possible last line.
        if (line.rfind(kSystem, 0) == 0 && line.find("Unknown error") == std::string::npos)
            return line.substr(kSystem.size());
        if (!line.empty()) last = line;
    }
    return last;
}

// An RGB profile on a gray image (or the reverse) makes a file that readers reject.
bool profileFits(const std::string& icc, int bands) {
    // The four-letter colour space starts at byte 16, so a profile shorter than 20 bytes cannot be
    // examined and counts as not fitting.
    if (icc.size() < kIccColourSpaceAt + 4) return false;
    const char* space = icc.data() + kIccColourSpaceAt;
    return bands == 1 ? std::memcmp(space, "GRAY", 4) == 0 : std::memcmp(space, "RGB ", 4) == 0;
}

void attachBlob(vips::VImage& image, const char* name, const std::string& bytes) {
    vips_image_set_blob_copy(image.get_image(), name, bytes.data(), bytes.size());
}

vips::VImage describe(const uint8_t* data, int width, int height, int bands, int bytes, const OutputMetadata& meta) {
    size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(bands * bytes);
    vips::VImage image = vips::VImage::new_from_memory(const_cast<uint8_t*>(data), size, width, height, bands,
                                                       bytes == 2 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    VipsInterpretation interp = bands == 1 ? (bytes == 2 ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W)
                                           : (bytes == 2 ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    vips::VOption* options = vips::VImage::option()->set("interpretation", interp);
    if (meta.dpiX > 0.0 && meta.dpiY > 0.0)
        options->set("xres", meta.dpiX / kMmPerInch)->set("yres", meta.dpiY / kMmPerInch);
    image = image.copy(options);
    if (meta.dpiX > 0.0) vips_image_set_string(image.get_image(), "resolution-unit", "in");
    if (!meta.iccProfile.empty() && profileFits(meta.iccProfile, bands))
        attachBlob(image, "icc-profile-data", meta.iccProfile);
    // The thumbnail is the whole scan's, not this image's: viewers would show it instead.
    if (!meta.exif.empty()) attachBlob(image, "exif-data", exifWithoutThumbnail(meta.exif));
    // libvips sets the named fields into a block it parses: with none from
    // the scan, an empty one (header, one IFD of no entries).
    else if (!meta.exifFields.empty()) attachBlob(image, "exif-data", std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20));
    // The pixels are upright now; libvips writes this into the EXIF block.
    vips_image_set_int(image.get_image(), "orientation", 1);
    if (!meta.xmp.empty()) attachBlob(image, "xmp-data", meta.xmp);
    for (const auto& [name, value] : meta.exifFields) vips_image_set_string(image.get_image(), name.c_str(), value.c_str());
    return image;
}

// Encodes the image into an open descriptor. The quality matters only to JPEG and WebP, where 0
// selects 92; PNG and TIFF are compressed without loss. The horizontal predictor stores
// differences between neighbouring samples, which deflate packs better.
void save(vips::VImage image, int fd, const WriteSettings& s) {
    vips::VTarget target = vips::VTarget::new_to_descriptor(fd);
    int q = s.quality > 0 ? s.quality : kDefaultQuality;
    switch (s.format) {
    case OutputFormat::Png:
        image.pngsave_target(target, vips::VImage::option()->set("compression", kPngCompression));
        break;
    case OutputFormat::Jpeg:
        image.jpegsave_target(target, vips::VImage::option()->set("Q", q)->set("optimize_coding", true));
        break;
    case OutputFormat::Tiff:
        image.tiffsave_target(target, vips::VImage::option()
                                          ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_DEFLATE)
                                          ->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_HORIZONTAL));
        break;
    case OutputFormat::Webp:
        image.webpsave_target(target, vips::VImage::option()->set("Q", q));
        break;
    }
}

std::unique_ptr<AtomicFile> written(const std::string& path, vips::VImage image, const WriteSettings& settings,
                                    AtomicFile::Claim claim = AtomicFile::Claim::Once) {
    auto file = std::make_unique<AtomicFile>(path, claim);
    try {
        save(image, file->descriptor(), settings);
    } catch (const vips::VError& e) {
        std::string cause = takeWriteCause();
        throw ImageError("cannot write " + path + ": " + (cause.empty() ? std::string(e.what()) : cause));
    }
    return file;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches points here when a format is
// added.
const char* extensionOf(OutputFormat format) {
    switch (format) {
    case OutputFormat::Png: return ".png";
    case OutputFormat::Jpeg: return ".jpg";
    case OutputFormat::Tiff: return ".tif";
    case OutputFormat::Webp: return ".webp";
    }
    return ".png";
}

bool formatNamed(std::string name, OutputFormat* format) {
    if (!name.empty() && name.front() == '.') name.erase(0, 1);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "png") *format = OutputFormat::Png;
    else if (name == "jpg" || name == "jpeg") *format = OutputFormat::Jpeg;
    else if (name == "tif" || name == "tiff") *format = OutputFormat::Tiff;
    else if (name == "webp") *format = OutputFormat::Webp;
    else return false;
    return true;
}

bool holdsSixteenBits(OutputFormat format) { return format == OutputFormat::Png || format == OutputFormat::Tiff; }

std::unique_ptr<AtomicFile> writeImagePending(const std::string& path, const PixelImage& image,
                                              const OutputMetadata& meta, const WriteSettings& settings,
                                              AtomicFile::Claim claim) {
    initImageLibrary(nullptr);
    return written(path, describe(image.data(), image.width, image.height, image.bands, image.bytes, meta), settings,
                   claim);
}

void writeImageAtomic(const std::string& path, const PixelImage& image, const OutputMetadata& meta,
                      const WriteSettings& settings) {
    writeImagePending(path, image, meta, settings)->commit();
}

void writeImageAtomic(const std::string& path, const RgbImage& image, const OutputMetadata& meta,
                      const WriteSettings& settings) {
    initImageLibrary(nullptr);
    written(path, describe(image.pixels.data(), image.width, image.height, 3, 1, meta), settings)->commit();
}

}  // namespace ra_tool
