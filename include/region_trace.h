/*
 * region_trace.h
 *
 * The pipeline's trace: why each answer is what it is.  A caller that
 * wants it hands the pipeline a sink; every decision worth explaining (a
 * candidate cut in two, two prints joined, a print recovered or dropped,
 * the album mode chosen or not, the page skew accepted or refused) then
 * arrives as one event with its reason and the figures it compared, and
 * the stage images worth seeing (the label plane: ink and areas; the areas
 * tinted by type; the album mode's reduced page, ink mask and candidates)
 * as images.
 *
 * Without a sink nothing is recorded and nothing is drawn: each place
 * that traces tests one pointer first.
 *
 * Plain C, so that the C interface and the Python module take the same
 * sink.  Strings and arrays handed to a callback live only for the call.
 */
#ifndef REGION_TRACE_H
#define REGION_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One number a decision compared, by name ("gap_mm", "score", ...). */
typedef struct RA_TRACE_FIGURE {
    const char* name;
    double value;
} RA_TRACE_FIGURE;

/* One decision.  stage names the module ("album.cut", "prints.join", ...);
 * reason is the name of the outcome's enum value ("split_at_gap"), code
 * its number, stable within the stage.  subject is the print or
 * candidate the decision is about (-1: the whole scan); rect, when
 * hasRect, the rectangle concerned (centre, own width and height, angle in
 * radians, as RF_RECT). */
typedef struct RA_TRACE_EVENT {
    const char* stage;
    const char* reason;
    int32_t code;
    int32_t subject;
    int32_t hasRect;
    double rect[5];
    const RA_TRACE_FIGURE* figures;
    int32_t figureCount;
} RA_TRACE_EVENT;

/* One stage image: 1 channel (gray or a mask, 0/255) or 3 (RGB), top row
 * first.  scale is the image's pixels per scan pixel (a working image of
 * the album mode is reduced). */
typedef struct RA_TRACE_IMAGE {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t channels;
    uint32_t rowBytes;
    const uint8_t* pixels;
    double scale;
} RA_TRACE_IMAGE;

typedef void (*RA_TRACE_EVENT_FN)(void* user, const RA_TRACE_EVENT* event);
typedef void (*RA_TRACE_IMAGE_FN)(void* user, const RA_TRACE_IMAGE* image);

/* Either callback may be null: no events, or no images (the images are
 * then not even drawn). */
typedef struct RA_TRACE_SINK {
    void* user;
    RA_TRACE_EVENT_FN event;
    RA_TRACE_IMAGE_FN image;
} RA_TRACE_SINK;

#ifdef __cplusplus
}
#endif

#endif /* REGION_TRACE_H */
