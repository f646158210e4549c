// TIFF through libtiff's RGBA interface, which already handles every
// photometric interpretation, bit depth and palette the library knows.
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <tiffio.h>

#include "codecs.h"

namespace ra_tool {

namespace {

// libtiff reports through process-wide handlers; each thread keeps its own
// last message so that parallel jobs do not mix them up.
thread_local std::string tiffMessage;

// Keeps only the latest error of this thread, cut to 511 characters, for failure() to pick up.
void onTiffError(const char* module, const char* fmt, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    tiffMessage = module ? std::string(module) + ": " + text : std::string(text);
}

void onTiffWarning(const char*, const char*, va_list) {}  // unknown tags and the like

// The handlers belong to the whole process, so call_once lets parallel decodes all call this while
// only the first sets them.
void installTiffHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(onTiffError);
        TIFFSetWarningHandler(onTiffWarning);
    });
}

// Closes the file on every way out of decodeTiff, exceptions included. It owns the handle, so a
// copy would close it twice.
struct TiffHandle {
    TIFF* tif = nullptr;
    ~TiffHandle() {
        if (tif) TIFFClose(tif);
    }
};

// Without a positive X resolution the output stays untouched; a missing Y takes the value of X. A
// value of 100 per centimetre becomes 254 dpi, and a unit that is neither inch nor centimetre sets
// both to 0.
void readResolution(TIFF* tif, DecodedImage* out) {
    float resX = 0.0f, resY = 0.0f;
    uint16_t unit = RESUNIT_INCH;
    if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resX) || resX <= 0.0f) return;
    if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &resY) || resY <= 0.0f) resY = resX;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    double scale = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    out->dpiX = resX * scale;
    out->dpiY = resY * scale;
}

// Sorts errors by words in the libtiff message, so it must be called before another libtiff error
// on this thread replaces that message.
std::string failure(const char* what) {
    std::string reason = tiffMessage.empty() ? std::string(what) : std::string(what) + ": " + tiffMessage;
    if (reason.find("Read error") != std::string::npos || reason.find("Unexpected end") != std::string::npos ||
        reason.find("past end") != std::string::npos)
        return "truncated TIFF: " + reason;
    return "corrupt TIFF: " + reason;
}

}  // namespace

void decodeTiff(const std::string& path, DecodedImage* out) {
    installTiffHandlers();
    tiffMessage.clear();
    out->format = "TIFF";
    TiffHandle handle;
    handle.tif = TIFFOpen(path.c_str(), "r");
    if (!handle.tif) throw ImageError(failure("cannot open"));
    uint32_t width = 0, height = 0;
    TIFFGetField(handle.tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(handle.tif, TIFFTAG_IMAGELENGTH, &height);
    // Comes before the raster is allocated and the sizes are cast to int. A missing size tag
    // arrives here as 0.
    checkImageSize(width, height);
    readResolution(handle.tif, out);
    if (TIFFNumberOfDirectories(handle.tif) > 1) out->notes.push_back("multi-page TIFF: only the first page is read");

    char why[1024] = "";
    if (!TIFFRGBAImageOK(handle.tif, why)) throw ImageError(std::string("unsupported TIFF: ") + why);
    std::vector<uint32_t> raster(static_cast<size_t>(width) * height);
    // Top-left orientation gives the rows in the order the copy loop below writes them; the final
    // 1 makes libtiff stop at the first error.
    if (!TIFFReadRGBAImageOriented(handle.tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
        throw ImageError(failure("cannot decode"));

    // The raster is premultiplied by alpha, so white shows through as 255 - A.
    out->image = RgbImage(static_cast<int>(width), static_cast<int>(height));
    uint8_t* dst = out->image.pixels.data();
    for (uint32_t px : raster) {
        // Opaque pixels have a back of 0 and stay as they are; black at alpha 128 becomes 0 + 127
        // = 127. The clamp keeps a sum above 255 from wrapping in uint8_t.
        unsigned back = 255u - TIFFGetA(px);
        unsigned rgb[3] = {TIFFGetR(px), TIFFGetG(px), TIFFGetB(px)};
        for (unsigned v : rgb) *dst++ = static_cast<uint8_t>(v + back > 255u ? 255u : v + back);
    }
}

}  // namespace ra_tool
