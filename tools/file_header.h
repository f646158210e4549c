// What a file's own header says that libvips does not pass on:
// - the resolution, and where it comes from (libvips reports one for every
//   image, made up as 72 dpi when the file has none);
// - the directories of a TIFF: which are pages, and a view of the file in
//   which one directory stands alone (libtiff reads every directory before
//   the one asked for, and libvips counts them all at each open);
// - the least number of bytes the declared image can take, so that a tiny
//   file declaring a huge image is refused before any pixel memory is spent.
#ifndef REGION_ANALYZE_FILE_HEADER_H
#define REGION_ANALYZE_FILE_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_view.h"

namespace ra_tool {

// The pHYs chunk of a PNG (pixels per metre), if it comes before the image data.
bool pngPhysDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY);

// The JFIF density of a JPEG, when its unit is inch or centimetre.
bool jfifDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY);

// XResolution, YResolution and ResolutionUnit of an EXIF block's first IFD
// (with or without its "Exif\0\0" prefix), when the unit is inch or
// centimetre. Read here because libvips' parser fills in a default of
// 72 dpi that the file never stated.
bool exifDpi(const uint8_t* data, size_t size, double* dpiX, double* dpiY);

// The EXIF block (with or without its "Exif\0\0" prefix) without its
// thumbnail: the first IFD's link to the second, which holds it, is cut.
// A block that cannot be read is returned as it is.
std::string exifWithoutThumbnail(const std::string& exif);

// The fewest bytes a file of this format can hold for a width x height
// image, from its own header; 0 when no bound is known. PNG: the raw rows
// over deflate's largest ratio; Huffman-coded JPEG: one bit per 8 x 8 block;
// binary PNM: the raw samples (pnmPixelBytes per pixel for P5 and P6);
// ASCII PNM: one character per sample.
uint64_t leastFileBytes(const std::string& format, const uint8_t* data, size_t size, int64_t width, int64_t height,
                        unsigned pnmPixelBytes);

// One image file directory of a TIFF.
struct TiffDirectory {
    uint64_t offset = 0;  // where it starts
    uint64_t nextAt = 0;  // where its link to the next directory sits
    // A reduced-resolution level of another image (NewSubfileType bit 0,
    // or the old SubfileType 2) or a transparency mask (bit 2): not a page.
    bool reduced = false;
};

struct TiffLayout {
    bool little = true;
    bool big = false;  // BigTIFF: 8-byte offsets and counts
    std::vector<TiffDirectory> directories;  // in the order of the chain
};

// Walks the chain of directories once. It ends at a link of 0, at one that
// points outside the file or back into the chain, or after libtiff's own
// limit of directories. False when data is no TIFF.
bool readTiffLayout(const uint8_t* data, size_t size, TiffLayout* layout);

// The bytes of a TIFF as they read with one of its directories alone: the
// header's link points at it and its own link ends the chain. Two links are
// patched as the bytes are read; nothing is copied.
class TiffSingleDirectory : public ByteView {
public:
    TiffSingleDirectory(const uint8_t* data, size_t size, const TiffLayout& layout, size_t directory);
    size_t size() const override { return size_; }
    size_t read(uint64_t at, uint8_t* out, size_t n) const override;

private:
    struct Link {
        uint64_t at;
        unsigned length;
        uint8_t bytes[8];
    };
    const uint8_t* data_;
    size_t size_;
    Link links_[2];
};

}  // namespace ra_tool

#endif
