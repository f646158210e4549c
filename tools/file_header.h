// What a file's own header says that libvips does not pass on:
// - the resolution, and where it comes from (libvips reports one for every
//   image, made up as 72 dpi when the file has none);
// - the least number of bytes the declared image can take, so that a tiny
//   file declaring a huge image is refused before any pixel memory is spent.
#ifndef REGION_ANALYZE_FILE_HEADER_H
#define REGION_ANALYZE_FILE_HEADER_H

#include <cstddef>
#include <cstdint>
#include <string>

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

// The fewest bytes a file of this format can hold for a width x height
// image, from its own header; 0 when no bound is known. PNG: the raw rows
// over deflate's largest ratio; Huffman-coded JPEG: one bit per 8 x 8 block;
// binary PNM: the raw samples (pnmPixelBytes per pixel for P5 and P6);
// ASCII PNM: one character per sample.
uint64_t leastFileBytes(const std::string& format, const uint8_t* data, size_t size, int64_t width, int64_t height,
                        unsigned pnmPixelBytes);

}  // namespace ra_tool

#endif
