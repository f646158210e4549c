// JPEG through libjpeg-turbo. Resolution comes from the JFIF header.
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs.h"

namespace ra_tool {

namespace {

// libjpeg reports through callbacks that receive only its own structure; the fields after base
// carry the jump target and findings back to readJpegPixels.
struct JpegErrorManager {
    jpeg_error_mgr base;  // first, so libjpeg's pointer is ours too
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool endedEarly;
};

// libjpeg requires that error_exit does not return. The message is formatted first, while the
// decoder state still describes the error, then control jumps back to the setjmp in
// readJpegPixels.
void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    longjmp(err->jump, 1);
}

// libjpeg pads a file that ends early with gray and calls it a warning; for
// us a scan missing its lower part is a broken file.
void onJpegMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) err->endedEarly = true;
}

// Lives in decodeJpeg's frame, outside the function that longjmp returns to, so its destructor
// releases file and decoder on success, error and exception alike. created keeps an uninitialised
// decoder from being destroyed.
struct JpegState {
    FILE* file = nullptr;
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    bool created = false;
    std::vector<uint8_t> row;

    ~JpegState() {
        if (created) jpeg_destroy_decompress(&cinfo);
        if (file) std::fclose(file);
    }
};

// Per-centimetre values are converted: 118 becomes 299.72 dpi. With any other unit the numbers
// give only an aspect ratio, so the resolution stays untouched.
void readDensity(const jpeg_decompress_struct& cinfo, DecodedImage* out) {
    if (cinfo.density_unit == 1) {  // dots per inch
        out->dpiX = cinfo.X_density;
        out->dpiY = cinfo.Y_density;
    } else if (cinfo.density_unit == 2) {  // dots per centimetre
        out->dpiX = cinfo.X_density * 2.54;
        out->dpiY = cinfo.Y_density * 2.54;
    }
}

// Adobe writes CMYK inverted; either way white paper is C=M=Y=K=0 ink.
void cmykRow(const uint8_t* src, uint8_t* dst, int width, bool inverted) {
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        // Both branches give the share of light left, 255 meaning no ink. Adding 127 rounds to
        // nearest: v = 200 and k = 128 give 25727 / 255 = 100.
        unsigned k = inverted ? src[3] : 255u - src[3];
        for (int c = 0; c < 3; ++c) {
            unsigned v = inverted ? src[c] : 255u - src[c];
            dst[c] = static_cast<uint8_t>((v * k + 127u) / 255u);
        }
    }
}

bool readJpegPixels(JpegState* s, DecodedImage* out) {
    s->cinfo.err = jpeg_std_error(&s->err.base);
    s->err.base.error_exit = onJpegError;
    s->err.base.emit_message = onJpegMessage;
    s->err.endedEarly = false;
    // setjmp returns a second time, nonzero, when onJpegError jumps here.
    if (setjmp(s->err.jump)) return false;

    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    jpeg_stdio_src(&s->cinfo, s->file);
    jpeg_read_header(&s->cinfo, TRUE);
    // Runs before the pixel buffer is allocated from these dimensions.
    checkImageSize(s->cinfo.image_width, s->cinfo.image_height);
    readDensity(s->cinfo, out);

    bool cmyk = s->cinfo.jpeg_color_space == JCS_CMYK || s->cinfo.jpeg_color_space == JCS_YCCK;
    // libjpeg turns YCCK into CMYK but not into RGB, so cmykRow does the last step.
    s->cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&s->cinfo);
    int width = static_cast<int>(s->cinfo.output_width);
    out->image = RgbImage(width, static_cast<int>(s->cinfo.output_height));
    s->row.resize(static_cast<size_t>(width) * 4);
    while (s->cinfo.output_scanline < s->cinfo.output_height) {
        int y = static_cast<int>(s->cinfo.output_scanline);
        JSAMPROW target = cmyk ? s->row.data() : out->image.at(0, y);
        jpeg_read_scanlines(&s->cinfo, &target, 1);
        if (cmyk) cmykRow(s->row.data(), out->image.at(0, y), width, s->cinfo.saw_Adobe_marker);
        // The rest would be padding. The caller learns of it from endedEarly, not from the return
        // value.
        if (s->err.endedEarly) return true;
    }
    jpeg_finish_decompress(&s->cinfo);
    return true;
}

}  // namespace

void decodeJpeg(const std::string& path, DecodedImage* out) {
    JpegState state;
    state.file = std::fopen(path.c_str(), "rb");
    if (!state.file) throw ImageError("cannot open the file");
    out->format = "JPEG";
    bool complete = readJpegPixels(&state, out);
    // Tested before complete, so a file that ended early is called truncated even if an error
    // followed.
    if (state.err.endedEarly) throw ImageError("truncated JPEG: the file ends inside the image data");
    if (!complete) throw ImageError(std::string("corrupt JPEG: ") + state.err.message);
}

}  // namespace ra_tool
