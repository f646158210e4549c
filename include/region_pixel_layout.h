/*
 * region_pixel_layout.h
 *
 * The pixel layouts DOCUMENT_DATA.ImgDataType names, and where each
 * layout keeps its three colour bytes.  This table is the one owner of
 * that fact: the exact analysis, the refinement, the album mode, the tool
 * and the Python module all read it.
 *
 *   0  RGB    3 bytes: R G B
 *   1  BGR    3 bytes: B G R
 *   2  xRGB   4 bytes: x R G B (x never read)
 *
 * The analyzer reads any other value as RGB (its own rule, which its C
 * functions keep); the pipeline, which refines, refuses such values.
 * Plain C.
 */
#ifndef REGION_PIXEL_LAYOUT_H
#define REGION_PIXEL_LAYOUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum RA_LAYOUT { RA_LAYOUT_RGB = 0, RA_LAYOUT_BGR = 1, RA_LAYOUT_XRGB = 2, RA_LAYOUT_COUNT = 3 };

typedef struct RA_PIXEL_LAYOUT {
    int32_t bytes; /* per pixel */
    int32_t red;   /* offsets of the colour bytes within a pixel */
    int32_t green;
    int32_t blue;
} RA_PIXEL_LAYOUT;

/* bytes, red, green, blue per layout, in the order of RA_LAYOUT. */
#define RA_PIXEL_LAYOUTS {{3, 0, 1, 2}, {3, 2, 1, 0}, {4, 1, 2, 3}}

/* 1 for the layouts of the table above, else 0. */
static inline int ra_layout_known(int32_t type) { return type >= 0 && type < RA_LAYOUT_COUNT; }

/* The layout the analyzer reads for ImgDataType type: an unknown value is
 * read as RGB. */
static inline RA_PIXEL_LAYOUT ra_layout_of(int32_t type)
{
    static const RA_PIXEL_LAYOUT kLayouts[RA_LAYOUT_COUNT] = RA_PIXEL_LAYOUTS;
    return kLayouts[ra_layout_known(type) ? type : RA_LAYOUT_RGB];
}

#ifdef __cplusplus
}
#endif

#endif /* REGION_PIXEL_LAYOUT_H */
