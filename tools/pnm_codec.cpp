// PNM (P1-P6) is read here rather than through libnetpbm, whose error
// handling ends the process; the format is a short header and raw samples.
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs.h"

namespace ra_tool {

namespace {

// Keeps the whole file in memory and walks it with one cursor, pos_, which the header and sample
// readers share. Each of them starts where the last one stopped, so the calls must follow the
// order of the file.
class PnmReader {
public:
    explicit PnmReader(std::vector<uint8_t> data) : data_(std::move(data)) {}

    void decode(DecodedImage* out);

private:
    std::vector<uint8_t> data_;
    size_t pos_ = 0;

    void skipSpaceAndComments();
    uint32_t number(const char* what);
    uint32_t asciiSample();
    uint32_t binarySample(int bytes);
    void readSamples(char kind, uint32_t maxval, RgbImage* image);
    void readBitmap(char kind, RgbImage* image);
};

// A comment runs up to its newline, which the next turn of the loop skips as space. Stops at the
// first other byte or at the end of the data, so callers test pos_ before reading.
void PnmReader::skipSpaceAndComments() {
    while (pos_ < data_.size()) {
        if (data_[pos_] == '#') {
            while (pos_ < data_.size() && data_[pos_] != '\n') ++pos_;
        } else if (std::isspace(data_[pos_])) {
            ++pos_;
        } else {
            break;
        }
    }
}

uint32_t PnmReader::number(const char* what) {
    skipSpaceAndComments();
    if (pos_ >= data_.size()) throw ImageError(std::string("truncated PNM: the file ends before the ") + what);
    if (!std::isdigit(data_[pos_])) throw ImageError(std::string("corrupt PNM: no number for the ") + what);
    uint64_t value = 0;
    while (pos_ < data_.size() && std::isdigit(data_[pos_])) {
        value = value * 10 + (data_[pos_++] - '0');
        // Tested after each digit, so value is at most 4294967295 before the next multiplication
        // and cannot overflow 64 bits. 4294967295 passes and 4294967296 throws.
        if (value > 0xffffffffu) throw ImageError(std::string("corrupt PNM: the ") + what + " is too large");
    }
    return static_cast<uint32_t>(value);
}

uint32_t PnmReader::asciiSample() {
    skipSpaceAndComments();
    // Looks for the end before number() does, to report a file cut off inside the samples and not
    // one that ends before them.
    if (pos_ >= data_.size()) throw ImageError("truncated PNM: the file ends inside the pixel data");
    return number("pixel data");
}

// Two-byte samples have the high byte first: 01 02 gives 258. There is no bounds check here
// because readSamples has compared the whole sample size with the remaining data beforehand.
uint32_t PnmReader::binarySample(int bytes) {
    uint32_t v = data_[pos_++];
    if (bytes == 2) v = (v << 8) | data_[pos_++];
    return v;
}

void PnmReader::readSamples(char kind, uint32_t maxval, RgbImage* image) {
    bool ascii = kind == '2' || kind == '3';
    int channels = (kind == '3' || kind == '6') ? 3 : 1;
    int bytes = maxval > 255 ? 2 : 1;
    size_t count = static_cast<size_t>(image->width) * static_cast<size_t>(image->height) * channels;
    // Text samples have no fixed length, so their end is found one by one in asciiSample. The
    // subtraction cannot wrap, as decode leaves pos_ at or before the end.
    if (!ascii && data_.size() - pos_ < count * bytes)
        throw ImageError("truncated PNM: " + std::to_string(data_.size() - pos_) + " of " +
                         std::to_string(count * bytes) + " bytes of pixel data");
    uint8_t* dst = image->pixels.data();
    for (size_t i = 0; i < count; ++i) {
        uint32_t v = ascii ? asciiSample() : binarySample(bytes);
        // Keeps level within 0 to 255; a larger sample would be cut off by the cast to eight bits.
        if (v > maxval)
            throw ImageError("corrupt PNM: sample " + std::to_string(v) + " above the maximum " + std::to_string(maxval));
        // Adding maxval / 2 rounds to the nearest level: 50 of 100 gives (12750 + 50) / 100 = 128.
        // decode has ruled out a maxval of 0 for these kinds.
        auto level = static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + maxval / 2) / maxval);
        if (channels == 3) {
            *dst++ = level;
        } else {
            dst[0] = dst[1] = dst[2] = level;
            dst += 3;
        }
    }
}

// In a bitmap 1 is ink.
void PnmReader::readBitmap(char kind, RgbImage* image) {
    // Packed rows are padded to whole bytes: a width of 10 takes 2 bytes and the last 6 bits are
    // unused.
    size_t rowBytes = (static_cast<size_t>(image->width) + 7) / 8;
    if (kind == '4' && data_.size() - pos_ < rowBytes * image->height)
        throw ImageError("truncated PNM: " + std::to_string(data_.size() - pos_) + " of " +
                         std::to_string(rowBytes * image->height) + " bytes of pixel data");
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            bool ink;
            if (kind == '4') {
                // The leftmost pixel is the highest bit, so x = 9 is bit 6 of the row's second
                // byte. pos_ stays at the start of the bitmap throughout.
                ink = (data_[pos_ + static_cast<size_t>(y) * rowBytes + x / 8] >> (7 - x % 8)) & 1;
            } else {
                // Text bitmaps may run their digits together, as in 0110, so each pixel is read as
                // one character; number() would take them as a single value.
                skipSpaceAndComments();
                if (pos_ >= data_.size()) throw ImageError("truncated PNM: the file ends inside the pixel data");
                if (data_[pos_] != '0' && data_[pos_] != '1') throw ImageError("corrupt PNM: bitmap sample not 0 or 1");
                ink = data_[pos_++] == '1';
            }
            uint8_t* p = image->at(x, y);
            p[0] = p[1] = p[2] = ink ? 0 : 255;
        }
    }
}

void PnmReader::decode(DecodedImage* out) {
    // The digit after the P picks the layout: 1 to 3 are text and 4 to 6 binary, each in the order
    // bitmap, gray, colour.
    char kind = static_cast<char>(data_[1]);
    pos_ = 2;
    uint32_t width = number("width");
    uint32_t height = number("height");
    bool bitmap = kind == '1' || kind == '4';
    // Bitmaps have no maximum in their header, so reading one would swallow pixel data.
    uint32_t maxval = bitmap ? 1 : number("maximum value");
    if (!bitmap && (maxval < 1 || maxval > 65535))
        throw ImageError("corrupt PNM: maximum value " + std::to_string(maxval) + " outside 1 ... 65535");
    // Comes before the casts to int and the allocation of the image.
    checkImageSize(width, height);
    if (pos_ >= data_.size()) throw ImageError("truncated PNM: no pixel data");
    // Exactly one byte is skipped, since in binary data the next one may be a sample that happens
    // to look like a space.
    ++pos_;  // the single whitespace byte before the samples
    out->image = RgbImage(static_cast<int>(width), static_cast<int>(height));
    if (bitmap) readBitmap(kind, &out->image);
    else readSamples(kind, maxval, &out->image);
}

}  // namespace

void decodePnm(const std::string& path, DecodedImage* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError("cannot open the file");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw ImageError("cannot read the file");
    out->format = "PNM";
    // Bytes after the first image are left unread.
    PnmReader(std::move(data)).decode(out);
}

}  // namespace ra_tool
