/*
 * picture_colour.h
 *
 * The colour of an album print, read from its picture.  The analyzer's
 * colour test answers per location entry and album prints are none.
 *
 * Entry point: PictureInColour.
 */
#ifndef RA_ALBUM_PICTURE_COLOUR_H
#define RA_ALBUM_PICTURE_COLOUR_H

#include <cstdint>

#include "region_pipeline.h"

namespace ra {

/* The pixels as the analyzer reads them (layout: region_pixel_layout.h). */
struct PixelPlane {
    const uint8_t* data;
    int32_t width, height;
    uint32_t rowBytes;
    int32_t layout;
};

/* How the picture is sampled and judged; the values are the pipeline's
 * tunables (src/pipeline/pipeline_tunables.h). */
struct PictureColourSettings {
    int chroma;         /* max - min of R, G, B a coloured sample reaches */
    double percentile;  /* of the samples' chroma that must reach it */
    double inset;       /* share of each side left out along the picture's edges */
    int grid;           /* samples along each side */
};

/* True when more than (1 - percentile) of a grid of samples inside the
 * picture reach the chroma. */
bool PictureInColour(const PixelPlane& image, const ra_turned_rect& picture, const PictureColourSettings& s);

}  // namespace ra

#endif
