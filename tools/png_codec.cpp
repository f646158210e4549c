// PNG through libpng's classic interface: it keeps 16-bit samples as stored
// (the simplified interface would treat them as linear light and re-encode).
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <png.h>

#include "atomic_file.h"
#include "codecs.h"
#include "image_io.h"

namespace ra_tool {

namespace {

// Owns the file, the libpng structs and the pixel memory, so leaving decodePng by return or by
// exception frees them all. The entries of rows point into buffer, so buffer must not be resized
// once rows is filled.
struct PngReadState {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
    std::vector<uint8_t> buffer;
    std::vector<png_bytep> rows;
    int channels = 0;

    ~PngReadState() {
        // The info struct is missing if its creation failed after the png struct was made; the
        // destroy call then gets a null in its place.
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        if (file) std::fclose(file);
    }
};

// libpng does not allow an error handler to return, so this one jumps back to the setjmp in
// readPngPixels. The text is copied first because the jump abandons the libpng frames it may have
// been built in.
void onPngError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<PngReadState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}  // ancillary-chunk trouble; the pixels are fine

// All libpng calls live here, behind one setjmp; the state is reached only
// through the pointer, so nothing the jump skips needs cleaning up.
bool readPngPixels(PngReadState* s, DecodedImage* out) {
    s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, onPngError, onPngWarning);
    if (!s->png) throw ImageError("out of memory");
    s->info = png_create_info_struct(s->png);
    if (!s->info) throw ImageError("out of memory");
    if (setjmp(png_jmpbuf(s->png))) return false;

    png_init_io(s->png, s->file);
    png_read_info(s->png, s->info);
    png_uint_32 width = png_get_image_width(s->png, s->info);
    png_uint_32 height = png_get_image_height(s->png, s->info);
    // Runs before the size is used for the buffer, the row table and the casts to int.
    checkImageSize(width, height);

    png_uint_32 resX = 0, resY = 0;
    int unit = 0;
    // Only a density per metre can be turned into dpi; with an unknown unit the chunk gives just
    // the pixel shape. 11811 per metre becomes 11811 * 0.0254 = 299.9994, kept unrounded.
    if (png_get_pHYs(s->png, s->info, &resX, &resY, &unit) && unit == PNG_RESOLUTION_METER && resX > 0) {
        out->dpiX = resX * 0.0254;
        out->dpiY = resY * 0.0254;
    }

    int colorType = png_get_color_type(s->png, s->info);
    png_set_expand(s->png);  // palette and low-bit gray to 8 bits, tRNS to alpha
    // Scales the full 16-bit value to 8 bits instead of dropping the low byte.
    if (png_get_bit_depth(s->png, s->info) == 16) png_set_scale_16(s->png);
    // Palette images have the colour bit set too, so this widens only gray, with or without alpha.
    if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(s->png);
    // Has to come before png_read_update_info, so that png_read_image runs all passes of an
    // interlaced file itself.
    png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);

    // Asked for only after the update, because the transforms change both values: an opaque 8-bit
    // gray image 100 pixels wide now has 3 channels and 300 bytes per row.
    s->channels = png_get_channels(s->png, s->info);
    size_t rowBytes = png_get_rowbytes(s->png, s->info);
    s->buffer.resize(rowBytes * height);
    s->rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) s->rows[y] = &s->buffer[y * rowBytes];
    out->image = RgbImage(static_cast<int>(width), static_cast<int>(height));
    png_read_image(s->png, s->rows.data());
    return true;
}

void toRgb(const PngReadState& s, RgbImage* image) {
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* src = s.rows[static_cast<size_t>(y)];
        uint8_t* dst = image->at(0, y);
        for (int x = 0; x < image->width; ++x, src += s.channels, dst += 3) {
            // The transforms leave 3 or 4 channels. The fourth is alpha, which is blended into the
            // colours and then dropped, as RgbImage has no place for it.
            if (s.channels == 4) {
                for (int c = 0; c < 3; ++c) dst[c] = overWhite(src[c], src[3]);
            } else {
                dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
            }
        }
    }
}

// Unlike the read state it holds no FILE, since the stream belongs to the AtomicFile in
// writePngAtomic.
struct PngWriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
    std::vector<png_bytep> rows;

    ~PngWriteState() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void onPngWriteError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}

bool writePngPixels(PngWriteState* s, FILE* file, const RgbImage& image, int dpi) {
    s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, onPngWriteError, onPngWarning);
    if (!s->png) throw ImageError("out of memory");
    s->info = png_create_info_struct(s->png);
    if (!s->info) throw ImageError("out of memory");
    // The row table is built before setjmp, so no allocation of ours lies in the code a jump can
    // cut short.
    s->rows.resize(static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) s->rows[static_cast<size_t>(y)] = const_cast<png_bytep>(image.at(0, y));
    if (setjmp(png_jmpbuf(s->png))) return false;

    png_init_io(s->png, file);
    png_set_IHDR(s->png, s->info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (dpi > 0) {
        // libpng stores whole pixels per metre: 300 dpi is 11811.02 and is written as 11811, which
        // reads back as 299.9994. A dpi of 0 or less writes no resolution at all.
        auto perMetre = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
        png_set_pHYs(s->png, s->info, perMetre, perMetre, PNG_RESOLUTION_METER);
    }
    png_write_info(s->png, s->info);
    png_write_image(s->png, s->rows.data());
    png_write_end(s->png, nullptr);
    return true;
}

}  // namespace

void decodePng(const std::string& path, DecodedImage* out) {
    PngReadState state;
    state.file = std::fopen(path.c_str(), "rb");
    if (!state.file) throw ImageError("cannot open the file");
    out->format = "PNG";
    if (!readPngPixels(&state, out)) {
        // libpng reports a short read like other errors, so the stream's end-of-file flag is what
        // tells a cut-off file from a damaged one.
        if (std::feof(state.file)) throw ImageError("truncated PNG: the file ends inside the image data");
        throw ImageError(std::string("corrupt PNG: ") + state.message);
    }
    toRgb(state, &out->image);
}

void writePngAtomic(const std::string& path, const RgbImage& image, int dpi) {
    AtomicFile file(path);
    PngWriteState state;
    if (!writePngPixels(&state, file.stream(), image, dpi))
        throw ImageError("cannot write " + path + ": " + state.message);
    // Reached only when every libpng call succeeded; a failure throws before it.
    file.commit();
}

}  // namespace ra_tool
