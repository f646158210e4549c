// Decoding through libvips, with the sample conversions of the tool's
// earlier decoders kept bit for bit, so that a scan that decoded before
// gives the analyzer the same pixels:
// - samples of more than 8 bits (and PNM of any maximum M) become
//   (v * 255 + M / 2) / M, which for 16 bits is libpng's rounding;
// - gray is copied into all three channels, a palette is looked up;
// - alpha is flattened onto white (the colour of an empty glass) after the
//   scaling, (v * a + 255 * (255 - a) + 127) / 255;
// - CMYK ink is turned into RGB as (255 - c) * (255 - k) / 255, rounded.
// The pixels are pulled in strips from a sequential loader, so a scan is
// held once as RGB and once at full depth (once in all for 8-bit RGB).
#include "image_io.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include <vips/vips8>

#include "defaults.h"
#include "file_header.h"
#include "orientation.h"
#include "region_album.h"
#include "region_analyzer.h"
#include "units.h"

namespace ra_tool {

const char* const kNoReason = "the decoder gave no reason";

// The last line with words after its domain ("tiff2vips: "); a line of a
// domain and a code alone ("heif:  (6.1000)") keeps its code behind the
// generic reason.
std::string decoderReason(const std::string& text) {
    auto trim = [](std::string t) {
        size_t a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
        return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    std::string reason, code;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(": ");
        std::string after = trim(colon == std::string::npos ? line : line.substr(colon + 2));
        bool words = std::any_of(after.begin(), after.end(), [](unsigned char c) { return std::isalpha(c) != 0; });
        if (words) reason = trim(line);
        else if (!after.empty()) code = after;
    }
    if (!reason.empty()) return reason;
    return code.empty() ? kNoReason : std::string(kNoReason) + " " + code;
}

namespace {

// Rows are pulled a strip of about this many bytes at a time.
constexpr size_t kStripBytes = 1 << 20;
// libvips' resolution when a loader knows none: 1 pixel per millimetre.
constexpr double kUnknownResolution = 1.0;

// Several lines name the stages of one failure; the last is the cause.
std::string lastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    size_t cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// A reason from what libvips said at the failure, else from its error buffer.
std::string takeFailureReason(const char* said) {
    std::string reason = decoderReason(said ? said : "");
    if (reason.rfind(kNoReason, 0) == 0) {
        std::string buffered = decoderReason(vips_error_buffer());
        if (buffered.rfind(kNoReason, 0) != 0) reason = buffered;
    }
    vips_error_clear();
    return reason;
}

std::string takeVipsError() { return takeFailureReason(nullptr); }

// A PNG ends with its IEND chunk, a JPEG with its EOI marker.
bool endsEarly(const std::string& format, const uint8_t* data, size_t size) {
    static const uint8_t kIend[] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    if (format == "PNG") return size < sizeof kIend || std::memcmp(data + size - sizeof kIend, kIend, sizeof kIend) != 0;
    if (format == "JPEG") {
        while (size > 0 && data[size - 1] == 0) --size;  // some writers pad
        return size < 2 || data[size - 2] != 0xFF || data[size - 1] != 0xD9;
    }
    return false;
}

// "Truncated" when the file or the message says the data ended early, else "corrupt".
std::string failureText(const std::string& format, const std::string& message, const InputFile* in = nullptr) {
    static const char* kEnded[] = {"truncat", "premature end", "Premature end", "unexpected end", "Unexpected end",
                                   "end of file", "Read error", "past end", "not enough data", "out of data",
                                   "too small"};
    bool ended = in && endsEarly(format, in->data(), in->size());
    for (const char* m : kEnded) ended = ended || message.find(m) != std::string::npos;
    if (message.rfind("corrupt ", 0) == 0 || message.rfind("truncated ", 0) == 0) return message;
    return (ended ? "truncated " : "corrupt ") + format + ": " + message;
}

std::string formatFromLoader(const std::string& nickname, VipsImage* header) {
    static const std::map<std::string, std::string> kNames = {
        {"png", "PNG"},   {"jpeg", "JPEG"},      {"tiff", "TIFF"}, {"ppm", "PNM"},     {"webp", "WebP"},
        {"gif", "GIF"},   {"pdf", "PDF"},        {"heif", "HEIF"}, {"jp2k", "JPEG 2000"}, {"svg", "SVG"},
        {"jxl", "JPEG XL"}, {"rad", "Radiance"}, {"fits", "FITS"}, {"vips", "VIPS"},   {"matrix", "matrix"}};
    std::string base = nickname.substr(0, nickname.find("load"));
    if (base == "magick" && header) {
        const char* name = nullptr;
        if (vips_image_get_typeof(header, "magick-format") && !vips_image_get_string(header, "magick-format", &name)) {
            std::string f = name;
            while (!f.empty() && std::isdigit(static_cast<unsigned char>(f.back()))) f.pop_back();  // BMP3 -> BMP
            return f.empty() ? "image" : f;
        }
    }
    auto it = kNames.find(base);
    return it != kNames.end() ? it->second : base;
}

// Documents and image stacks are analysed page by page; the frames of an
// animation are not separate scans.
bool pagedFormat(const std::string& format) { return format == "TIFF" || format == "PDF" || format == "HEIF"; }
bool renderedFormat(const std::string& format) { return format == "PDF" || format == "SVG"; }

bool loaderTakes(const std::string& nickname, const char* argument) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(nickname, std::string(argument));
    auto it = known.find(key);
    if (it != known.end()) return it->second;
    bool takes = false;
    if (VipsOperation* op = vips_operation_new(nickname.c_str())) {
        GParamSpec* spec;
        VipsArgumentClass* argClass;
        VipsArgumentInstance* argInstance;
        takes = vips_object_get_argument(VIPS_OBJECT(op), argument, &spec, &argClass, &argInstance) == 0;
        g_object_unref(op);
    }
    vips_error_clear();
    return known[key] = takes;
}

int intField(VipsImage* image, const char* name, int fallback) {
    int value = fallback;
    if (vips_image_get_typeof(image, name) && vips_image_get_int(image, name, &value) != 0) value = fallback;
    return value;
}

std::string blobField(VipsImage* image, const char* name) {
    const void* data = nullptr;
    size_t length = 0;
    if (!vips_image_get_typeof(image, name) || vips_image_get_blob(image, name, &data, &length) != 0) return {};
    return std::string(static_cast<const char*>(data), length);
}

// How a page of a PDF or SVG is rendered: the resolution asked of the
// loader, per its units, and the one that gives per inch of the page.
struct Rendering {
    double loaderDpi;
    double dpi;
    const char* from;
};

void readResolution(const std::string& format, const InputFile& in, VipsImage* header, const Rendering& rendering,
                    ScanMetadata* meta) {
    double x = 0.0, y = 0.0;
    auto found = [&](const char* from) {
        meta->dpiX = x, meta->dpiY = y, meta->dpiFrom = from;
    };
    if (renderedFormat(format)) {
        x = y = rendering.dpi;
        return found(rendering.from);
    }
    if (format == "PNG" && pngPhysDpi(in.data(), in.size(), &x, &y)) return found("pHYs");
    if (format == "JPEG" && jfifDpi(in.data(), in.size(), &x, &y)) return found("JFIF");
    if (format == "TIFF" && vips_image_get_typeof(header, "resolution-unit")) {
        x = header->Xres * kMmPerInch, y = header->Yres * kMmPerInch;
        return found("TIFF");
    }
    std::string exif = blobField(header, "exif-data");
    if (exifDpi(reinterpret_cast<const uint8_t*>(exif.data()), exif.size(), &x, &y)) return found("EXIF");
    // Other loaders (BMP and the like through ImageMagick) fill in a real one or none.
    if (header->Xres > kUnknownResolution + 1e-6 && format != "PNG" && format != "JPEG" && format != "TIFF") {
        x = header->Xres * kMmPerInch, y = header->Yres * kMmPerInch;
        found("header");
    }
}

// How the bands of the decoded image are to be read.
enum class Layout { Gray, GrayAlpha, Rgb, RgbAlpha, Cmyk };

struct Decoding {
    Layout layout;
    bool wide;         // 16-bit samples
    unsigned maxValue; // largest sample value: 255, 65535 or a PNM maximum
};

// Brings whatever the loader gives to 8- or 16-bit samples in one of the
// layouts above, and says how to read it.
vips::VImage normalise(vips::VImage image, int pnmMax, Decoding* d) {
    if (image.coding() == VIPS_CODING_LABQ) image = image.LabQ2sRGB();
    if (image.coding() == VIPS_CODING_RAD) image = image.rad2float();
    VipsInterpretation interp = image.interpretation();
    int bands = image.bands();
    bool cmyk = interp == VIPS_INTERPRETATION_CMYK && bands >= 4;
    bool plain = cmyk || interp == VIPS_INTERPRETATION_B_W || interp == VIPS_INTERPRETATION_GREY16 ||
                 interp == VIPS_INTERPRETATION_sRGB || interp == VIPS_INTERPRETATION_RGB16 ||
                 interp == VIPS_INTERPRETATION_RGB || interp == VIPS_INTERPRETATION_MULTIBAND;
    if (!plain) {
        image = image.colourspace(image.format() == VIPS_FORMAT_USHORT ? VIPS_INTERPRETATION_RGB16
                                                                       : VIPS_INTERPRETATION_sRGB);
        bands = image.bands();
    }
    VipsBandFormat f = image.format();
    if (f == VIPS_FORMAT_FLOAT || f == VIPS_FORMAT_DOUBLE) {
        image = (image * 65535.0).cast(VIPS_FORMAT_USHORT);  // float samples are taken as 0 ... 1
    } else if (f != VIPS_FORMAT_UCHAR && f != VIPS_FORMAT_USHORT) {
        image = image.cast(VIPS_FORMAT_USHORT);
    }
    d->wide = image.format() == VIPS_FORMAT_USHORT;
    d->maxValue = d->wide ? 65535u : 255u;
    if (pnmMax > 0 && static_cast<unsigned>(pnmMax) < d->maxValue) d->maxValue = static_cast<unsigned>(pnmMax);
    if (cmyk) {
        d->layout = Layout::Cmyk;
        if (bands > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    } else if (bands >= 4) {
        d->layout = Layout::RgbAlpha;
        if (bands > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
    } else if (bands == 3) {
        d->layout = Layout::Rgb;
    } else if (bands == 2) {
        d->layout = Layout::GrayAlpha;
    } else {
        d->layout = Layout::Gray;
    }
    return image;
}

// One strip of rows converted into the analyzer's RGB and the full-depth copy.
template <typename T>
class StripConverter {
public:
    StripConverter(const Decoding& d, RgbImage* rgb, PixelImage* full) : d_(d), rgb_(rgb), full_(full) {}

    void row(const T* src, int y) {
        uint8_t* dst = rgb_->at(0, y);
        uint8_t* deep = full_->pixels.empty() ? nullptr : full_->mutableData() + static_cast<size_t>(y) * full_->rowBytes();
        if (plainEightBit() && fastRow(reinterpret_cast<const uint8_t*>(src), dst, deep)) return;
        for (int x = 0; x < rgb_->width; ++x, dst += 3) pixel(src, x, dst, deep);
    }

private:
    const Decoding& d_;
    RgbImage* rgb_;
    PixelImage* full_;

    // Only a PNM maximum below the container's range can be exceeded.
    unsigned clampToMax(unsigned v) const {
        if (v > d_.maxValue)
            throw ImageError("corrupt PNM: sample " + std::to_string(v) + " above the maximum " +
                             std::to_string(d_.maxValue));
        return v;
    }
    uint8_t to8(unsigned v) const {
        v = clampToMax(v);
        return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + d_.maxValue / 2) / d_.maxValue);
    }
    // The full-depth sample: the container's whole range (a PNM maximum is rescaled).
    unsigned toFull(unsigned v) const {
        v = clampToMax(v);
        unsigned top = full_->maxValue();
        if (d_.maxValue == top) return v;
        return static_cast<unsigned>((static_cast<uint64_t>(v) * top + d_.maxValue / 2) / d_.maxValue);
    }
    static uint8_t overWhite(unsigned value, unsigned alpha) {
        return static_cast<uint8_t>((value * alpha + 255u * (255u - alpha) + 127u) / 255u);
    }
    void putFull(uint8_t* deep, int x, int c, unsigned v) const {
        size_t at = (static_cast<size_t>(x) * static_cast<size_t>(full_->bands) + static_cast<size_t>(c));
        if (full_->bytes == 1) {
            deep[at] = static_cast<uint8_t>(v);
        } else {
            auto s = static_cast<uint16_t>(v);
            std::memcpy(deep + 2 * at, &s, 2);
        }
    }
    // 8-bit samples over the whole range need no scaling: gray and RGB rows
    // are copied (the general path gives the same bytes, only slower).
    bool plainEightBit() const { return sizeof(T) == 1 && d_.maxValue == 255; }
    bool fastRow(const uint8_t* src, uint8_t* dst, uint8_t* deep) const {
        size_t width = static_cast<size_t>(rgb_->width);
        if (d_.layout == Layout::Gray) {
            for (size_t x = 0; x < width; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
            if (deep) std::memcpy(deep, src, width);
            return true;
        }
        if (d_.layout == Layout::Rgb) {
            std::memcpy(dst, src, 3 * width);
            if (deep) std::memcpy(deep, src, 3 * width);
            return true;
        }
        return false;
    }
    unsigned flattenFull(unsigned v, unsigned a) const {
        uint64_t top = full_->maxValue();
        return static_cast<unsigned>((uint64_t{v} * a + top * (top - a) + top / 2) / top);
    }

    void pixel(const T* src, int x, uint8_t* dst, uint8_t* deep) const {
        switch (d_.layout) {
        case Layout::Gray: {
            const T* p = src + x;
            dst[0] = dst[1] = dst[2] = to8(p[0]);
            if (deep) putFull(deep, x, 0, toFull(p[0]));
            break;
        }
        case Layout::GrayAlpha: {
            const T* p = src + 2 * x;
            uint8_t a = to8(p[1]);
            dst[0] = dst[1] = dst[2] = overWhite(to8(p[0]), a);
            if (deep) putFull(deep, x, 0, flattenFull(toFull(p[0]), toFull(p[1])));
            break;
        }
        case Layout::Rgb: {
            const T* p = src + 3 * x;
            for (int c = 0; c < 3; ++c) {
                dst[c] = to8(p[c]);
                if (deep) putFull(deep, x, c, toFull(p[c]));
            }
            break;
        }
        case Layout::RgbAlpha: {
            const T* p = src + 4 * x;
            uint8_t a = to8(p[3]);
            for (int c = 0; c < 3; ++c) {
                dst[c] = overWhite(to8(p[c]), a);
                if (deep) putFull(deep, x, c, flattenFull(toFull(p[c]), toFull(p[3])));
            }
            break;
        }
        case Layout::Cmyk: {
            const T* p = src + 4 * x;
            unsigned k = 255u - to8(p[3]);
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(((255u - to8(p[c])) * k + 127u) / 255u);
            break;  // the full-depth copy is this RGB
        }
        }
    }
};

// The full-depth copy: gray stays one band, 16 bits stay 16 bits; 8-bit RGB
// (and CMYK, which is only ever shown as its RGB) shares the analyzer's pixels.
void shapeFull(const Decoding& d, int width, int height, ScanPage* page) {
    bool gray = d.layout == Layout::Gray || d.layout == Layout::GrayAlpha;
    int bytes = d.wide && d.layout != Layout::Cmyk ? 2 : 1;
    bool sameAsRgb = !gray && bytes == 1 && (d.layout == Layout::Cmyk || d.layout == Layout::Rgb) &&
                     (d.layout == Layout::Cmyk || d.maxValue == 255);
    if (sameAsRgb) {
        page->full = PixelImage();
        page->full.width = width, page->full.height = height, page->full.bands = 3, page->full.bytes = 1;
        page->full.shared = page->rgb.pixels.data();
    } else {
        page->full = PixelImage(width, height, gray ? 1 : 3, bytes);
    }
}

void pullPixels(vips::VImage image, const Decoding& d, const std::string& format, const InputFile* in,
                ScanPage* page) {
    int width = image.width(), height = image.height();
    page->rgb = RgbImage::uncleared(width, height);
    shapeFull(d, width, height, page);
    // The region holds the whole pipeline: a refusal thrown while a row is
    // converted must let it go, or every refused file stays in memory.
    std::unique_ptr<VipsRegion, void (*)(VipsRegion*)> held(vips_region_new(image.get_image()),
                                                           [](VipsRegion* r) { g_object_unref(r); });
    VipsRegion* region = held.get();
    if (!region) throw ImageError("out of memory");
    StripConverter<uint8_t> narrow(d, &page->rgb, &page->full);
    StripConverter<uint16_t> wide(d, &page->rgb, &page->full);
    size_t rowBytes = VIPS_IMAGE_SIZEOF_LINE(image.get_image());
    int stripRows = static_cast<int>(std::max<size_t>(1, kStripBytes / std::max<size_t>(1, rowBytes)));
    for (int top = 0; top < height; top += stripRows) {
        VipsRect strip{0, top, width, std::min(stripRows, height - top)};
        if (vips_region_prepare(region, &strip) != 0) throw ImageError(failureText(format, takeVipsError(), in));
        for (int y = top; y < top + strip.height; ++y) {
            const void* row = VIPS_REGION_ADDR(region, 0, y);
            if (d.wide) wide.row(static_cast<const uint16_t*>(row), y);
            else narrow.row(static_cast<const uint8_t*>(row), y);
        }
    }
}

void checkSize(int64_t width, int64_t height, int64_t maxPixels) {
    if (width < 1 || height < 1)
        throw ImageError("image has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
    if (width > RegionAnalyzer::kMaxSide || height > RegionAnalyzer::kMaxSide ||
        width * height > RegionAnalyzer::kMaxPixels)
        throw ImageError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels is larger than the analyzer takes (at most " +
                         std::to_string(RegionAnalyzer::kMaxSide) + " a side and " +
                         std::to_string(RegionAnalyzer::kMaxPixels) + " pixels)");
    if (maxPixels > 0 && width * height > maxPixels)
        throw ImageError("image of " + std::to_string(width) + " x " + std::to_string(height) + " = " +
                         std::to_string(width * height) + " pixels is above --max-pixels " + std::to_string(maxPixels));
}

// A scan has at most a few channels (CMYK with alpha and spot colours);
// a header that declares thousands makes the decoder allocate gigabytes
// for a file of a few hundred bytes, so it is refused before decoding.
constexpr int kMaxBands = 16;

void checkBands(const std::string& format, int bands) {
    if (bands > kMaxBands)
        throw ImageError("corrupt " + format + ": " + std::to_string(bands) + " channels per pixel (a scan has at most " +
                         std::to_string(kMaxBands) + ")");
}

// A tiny file that declares a huge image is cut short (or a bomb); either
// way it is refused before memory is spent on it.
void checkFileHolds(const std::string& format, const InputFile& in, int64_t width, int64_t height,
                    unsigned pnmPixelBytes) {
    uint64_t least = leastFileBytes(format, in.data(), in.size(), width, height, pnmPixelBytes);
    if (in.size() < least)
        throw ImageError("truncated " + format + ": " + std::to_string(in.size()) + " bytes cannot hold a " +
                         std::to_string(width) + " x " + std::to_string(height) + " image (at least " +
                         std::to_string(least) + " needed)");
}

uint64_t pageBytes(const Decoding& d, int64_t pixels, int orientation, const ReadOptions& options) {
    bool gray = d.layout == Layout::Gray || d.layout == Layout::GrayAlpha;
    unsigned fullBytes = gray ? (d.wide ? 2 : 1) : (d.wide && d.layout != Layout::Cmyk ? 6 : 0);
    if (!gray && !d.wide && d.maxValue != 255 && d.layout != Layout::Cmyk) fullBytes = 3;
    unsigned perPixel = 3 + fullBytes + kAnalyzerBytesPerPixel + options.outputBytesPerPixel;
    if (orientation >= 2 && orientation <= 8) perPixel += std::max(3u, fullBytes);  // the turned copy
    return static_cast<uint64_t>(pixels) * perPixel;
}

// libvips reports repaired damage (a JPEG with missing data, say) as a
// warning; the decoding thread collects the warnings of its own page.
thread_local std::vector<std::string>* pageWarnings = nullptr;

void collectVipsWarning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
    if (pageWarnings && message && pageWarnings->size() < 20) pageWarnings->push_back(message);
}

struct WarningCapture {
    std::vector<std::string> messages;
    WarningCapture() { pageWarnings = &messages; }
    ~WarningCapture() { pageWarnings = nullptr; }
};

// One note for all the warnings of a page: their first cause and their number.
void damageNote(const std::vector<std::string>& messages, std::vector<std::string>* notes) {
    std::string cause;
    int count = 0;
    for (const std::string& m : messages) {
        if (std::sscanf(m.c_str(), "read gave %d warnings", &count) == 1) continue;
        if (cause.empty()) cause = lastLine(m);
    }
    if (cause.empty() && count == 0) return;
    std::string note = "damaged data, decoded as far as it goes: " + (cause.empty() ? std::string("decoder warnings") : cause);
    if (count > 1) note += " (" + std::to_string(count) + " warnings)";
    notes->push_back(note);
}

}  // namespace

void initImageLibrary(const char* argv0) {
    static std::once_flag once;
    std::call_once(once, [argv0] {
        if (VIPS_INIT(argv0 ? argv0 : "region-analyze") != 0) throw ImageError("cannot start libvips: " + takeVipsError());
        // Decoding runs in the tool's own jobs; libvips adds no threads of its own there.
        vips_concurrency_set(1);
        vips_cache_set_max(0);
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                          collectVipsWarning, nullptr);
    });
}

namespace {

// libvips reads a custom source through these; the view goes with the source.
struct ViewReader {
    std::shared_ptr<const ByteView> view;
    uint64_t position = 0;
};

gint64 readView(VipsSourceCustom*, void* buffer, gint64 length, gpointer user) {
    auto* r = static_cast<ViewReader*>(user);
    size_t n = r->view->read(r->position, static_cast<uint8_t*>(buffer), static_cast<size_t>(std::max<gint64>(0, length)));
    r->position += n;
    return static_cast<gint64>(n);
}

gint64 seekView(VipsSourceCustom*, gint64 offset, int whence, gpointer user) {
    auto* r = static_cast<ViewReader*>(user);
    gint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<gint64>(r->position)
                                                                : static_cast<gint64>(r->view->size());
    if (base + offset < 0) return -1;
    r->position = static_cast<uint64_t>(base + offset);
    return base + offset;
}

vips::VSource viewSource(std::shared_ptr<const ByteView> view) {
    VipsSourceCustom* custom = vips_source_custom_new();
    auto* reader = new ViewReader{std::move(view), 0};
    g_object_set_data_full(G_OBJECT(custom), "ra-view", reader, [](gpointer p) { delete static_cast<ViewReader*>(p); });
    g_signal_connect(custom, "read", G_CALLBACK(readView), reader);
    g_signal_connect(custom, "seek", G_CALLBACK(seekView), reader);
    return vips::VSource(VIPS_SOURCE(custom));
}

// page: the loader's page number, 1-based; view: the TIFF directory or PDF page alone instead.
vips::VImage openPage(const InputFile& in, const std::string& loader, bool viaBuffer, int page, double renderDpi,
                      std::shared_ptr<const ByteView> view = nullptr) {
    vips::VOption* options = vips::VImage::option()
                                 ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                 ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    if (page > 1 && !view && loaderTakes(loader, "page")) options->set("page", page - 1);
    if (loaderTakes(loader, "dpi")) options->set("dpi", renderDpi);
    if (view) return vips::VImage::new_from_source(viewSource(std::move(view)), "", options);
    if (viaBuffer) return vips::VImage::new_from_buffer(in.data(), in.size(), "", options);
    vips::VSource source = vips::VSource::new_from_memory(in.data(), in.size());
    return vips::VImage::new_from_source(source, "", options);
}

}  // namespace

ScanFile::ScanFile(const std::string& path, const ReadOptions& options) : input_(path), options_(options) {
    initImageLibrary(nullptr);
    VipsSource* source = vips_source_new_from_memory(input_.data(), input_.size());
    const char* type = source ? vips_foreign_find_load_source(source) : nullptr;
    if (source) g_object_unref(source);
    if (!type) {
        type = vips_foreign_find_load_buffer(input_.data(), input_.size());
        viaBuffer_ = true;
    }
    vips_error_clear();
    if (!type) throw ImageError("unsupported file type (not an image)");
    loader_ = vips_nickname_find(g_type_from_name(type));
    try {
        vips::VImage header = openPage(input_, loader_, viaBuffer_, 1, options_.renderDpi);
        format_ = formatFromLoader(loader_, header.get_image());
        pagesInFile_ = std::max(1, intField(header.get_image(), "n-pages", 1));
        pages_ = pagedFormat(format_) ? pagesInFile_ : 1;
        if (format_ == "TIFF") findTiffPages();
        if (format_ == "PDF") findPdfPages();
    } catch (const vips::VError& e) {
        format_ = formatFromLoader(loader_, nullptr);
        throw ImageError(failureText(format_, takeFailureReason(e.what()), &input_));
    }
}

ScanFile::~ScanFile() = default;

void ScanFile::findTiffPages() {
    if (!readTiffLayout(input_.data(), input_.size(), &tiff_) || tiff_.directories.empty()) return;
    for (size_t i = 0; i < tiff_.directories.size(); ++i)
        if (!tiff_.directories[i].reduced) tiffPages_.push_back(i);
    // A file of reduced images alone still shows them.
    if (tiffPages_.empty())
        for (size_t i = 0; i < tiff_.directories.size(); ++i) tiffPages_.push_back(i);
    pagesInFile_ = static_cast<int>(tiff_.directories.size());
    pages_ = static_cast<int>(tiffPages_.size());
}

void ScanFile::findPdfPages() {
    pdfDocument_ = PdfDocument::read(input_.data(), input_.size(), &pdf_);
    if (!pdfDocument_ || static_cast<int>(pdf_.size()) != pagesInFile_) {
        pdf_.clear();
        pdfDocument_.reset();
    }
}

void ScanFile::decodeInto(int pageNumber, ScanPage* page) const {
    auto index = static_cast<size_t>(pageNumber - 1);
    std::shared_ptr<const ByteView> view;
    if (!tiffPages_.empty())
        view = std::make_shared<TiffSingleDirectory>(input_.data(), input_.size(), tiff_, tiffPages_.at(index));
    const PdfPage* pdf = pdf_.empty() ? nullptr : &pdf_.at(index);
    if (pdf) {
        std::string alone = pdfDocument_->pageAlone(index);
        if (!alone.empty()) view = std::make_shared<OwnedBytes>(std::move(alone));
    }
    // The renderer takes a PDF unit as 1/72 inch whatever the page's /UserUnit.
    double unit = pdf ? pdf->userUnit : 1.0;
    bool scan = pdf && pdf->scanDpi >= kDpiRange.lo && pdf->scanDpi <= kDpiRange.hi && !options_.renderDpiFixed;
    Rendering rendering{0.0, scan ? pdf->scanDpi : options_.renderDpi, scan ? "PDF image" : "render"};
    rendering.loaderDpi = rendering.dpi * unit;
    vips::VImage image = openPage(input_, loader_, viaBuffer_, pageNumber, rendering.loaderDpi, view);
    VipsImage* header = image.get_image();
    checkSize(image.width(), image.height(), options_.maxPixels);
    checkBands(format_, image.bands());
    readResolution(format_, input_, header, rendering, &page->meta);
    page->meta.orientation = intField(header, "orientation", 1);
    page->meta.iccProfile = blobField(header, "icc-profile-data");
    page->meta.exif = blobField(header, "exif-data");
    if (pages_ == 1 && pagesInFile_ > 1)
        page->notes.push_back(format_ + " with " + std::to_string(pagesInFile_) + " frames: only the first is read");
    Decoding d{};
    int pnmMax = format_ == "PNM" ? intField(header, "ppm-max-value", 0) : 0;
    unsigned pnmPixelBytes = static_cast<unsigned>(image.bands()) * (pnmMax > 255 ? 2u : 1u);
    checkFileHolds(format_, input_, image.width(), image.height(), pnmPixelBytes);
    vips::VImage pixels = normalise(image, pnmMax, &d);
    page->sourceBits = d.wide ? 16 : 8;
    int64_t count = int64_t{image.width()} * image.height();
    if (options_.budget) {
        uint64_t bytes = pageBytes(d, count, page->meta.orientation, options_);
        long dpi = options_.albumDpi > 0 ? options_.albumDpi : std::lround(page->meta.dpiX);
        dpi = dpi > 0 ? std::min(dpi, 1L << 20) : options_.fallbackDpi;
        if (options_.album) bytes += AlbumWorkBytes(image.width(), image.height(), static_cast<int32_t>(dpi));
        page->lease = options_.budget->reserve(bytes);
    }
    pullPixels(pixels, d, format_, &input_, page);
}

ScanPage ScanFile::readPage(int pageNumber) const {
    ScanPage page;
    page.format = format_;
    page.page = pageNumber;
    page.pages = pages_;
    // The loader tells of repaired damage while it reads and when it closes,
    // so the capture outlives every image of the page.
    WarningCapture capture;
    try {
        decodeInto(pageNumber, &page);
    } catch (const vips::VError& e) {
        throw ImageError(failureText(format_, takeFailureReason(e.what()), &input_));
    }
    vips_error_clear();  // the loader leaves its warnings there too
    // libjpeg warns only of damaged data; other loaders also of harmless
    // things (unknown TIFF tags, ancillary PNG chunks).
    if (format_ == "JPEG") damageNote(capture.messages, &page.notes);
    applyOrientation(&page);
    return page;
}

}  // namespace ra_tool
