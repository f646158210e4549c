/*
 * region_analyzer_c.h
 *
 * The C interface of the region analyzer, for scanner backends written in
 * C.  Valid C11 and C++; every name starts with ra_ or RA_, and nothing
 * here depends on the C++ header, so both may be included together.
 *
 * A handle (ra_analyzer) holds one finished analysis at a time: ra_analyze
 * reads the caller's pixels while it runs and never afterwards, and the
 * queries then read the handle until the next ra_analyze or ra_destroy.
 * The answers are those of RegionAnalyzer::DetectImgType and its getters
 * with the same parameters, bit for bit.
 *
 * The records are plain structs of fixed-width fields laid out alike on
 * 32- and 64-bit targets (checked below).  There are no globals: use one
 * handle per thread.
 */
#ifndef REGION_ANALYZER_C_H
#define REGION_ANALYZER_C_H

#include <stddef.h>
#include <stdint.h>

#include "region_analyzer_api.h"
#include "region_analyzer_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes.  1 to 5 are the analyzer's own codes under the same
 * values; the others belong to this interface. */
enum ra_status {
    RA_OK = 0,
    RA_ERR_NO_ENTRY = 1,     /* no such location entry */
    RA_ERR_MEMORY = 2,       /* an allocation failed */
    RA_NO_PAPER = 3,         /* nothing lies on the glass */
    RA_ERR_PARAMETER = 5,    /* null pointer, unusable image or parameter out of range */
    RA_CANCELLED = 16,        /* the progress callback asked to stop */
    RA_ERR_NOT_ANALYZED = 17, /* a query without a finished analysis */
    RA_ERR_CALLBACK = 18      /* the progress callback threw (C++): the analysis stopped */
};

/* Type of the document or of one labelled area. */
enum ra_type {
    RA_NONE = -1, /* no type decided */
    RA_MIXED = 0,
    RA_PHOTO = 1,
    RA_DRAWING = 2,
    RA_TEXT_LINE = 3, /* text, with or without line art */
    RA_TEXT = 4,
    RA_LINEART = 5,
    RA_LONGLINE = 6,
    RA_BACKGROUND = 7
};

enum ra_color { RA_GRAY = 0, RA_COLOR = 1 };

/* Layout of one pixel. */
enum ra_layout {
    RA_RGB = 0, /* 3 bytes: red, green, blue */
    RA_BGR = 1, /* 3 bytes: blue, green, red */
    RA_XRGB = 2 /* 4 bytes: ignored, red, green, blue */
};

/* The caller's image; the pixels themselves are passed to ra_analyze. */
typedef struct ra_image {
    int32_t width;      /* pixels, 1 ... 65535 */
    int32_t height;     /* pixels, 1 ... 65535; width x height below 2^29 */
    uint32_t row_bytes; /* bytes from one row to the next, at least width x pixel bytes */
    int32_t layout;     /* enum ra_layout; any other value reads as RA_RGB */
    int32_t dpi;        /* dots per inch; ra_analyze refuses none, 0 and below
                         * included; ra_pipeline_run refuses below 1 */
} ra_image;

/* Border band of one side of the glass. */
typedef struct ra_band {
    double width_mm;   /* 0 = no band */
    int32_t threshold; /* gray threshold inside the band, 0 ... 255 */
    int32_t reserved;  /* ignored */
} ra_band;

/* Every parameter of an analysis.  ra_params_recommended fills the
 * defaults of the region-analyze tool. */
typedef struct ra_params {
    double line_rate;       /* a large area sparser than this is line art */
    double photo_rate;      /* histogram correlation above which an area is a photo */
    double gray_rate;       /* density above which a gray photo candidate is a photo */
    double min_font_mm;     /* smaller marks are dust */
    int32_t min_photo_w_mm; /* smallest photo */
    int32_t min_photo_h_mm;
    int32_t photo_per;      /* photo share (percent) that makes a photo document */
    int32_t edge_diff;      /* edge test threshold */
    int32_t limit_edge;     /* widest light frame trimmed off a photo, pixels */
    int32_t two_threshold;  /* gray threshold of binarisation, -32768 ... 32767 */
    int32_t draw_per;       /* text share (percent) below which text + drawing is a drawing */
    int32_t line_per;       /* text share (percent) below which text + line art is a drawing */
    double sat_threshold;   /* colour threshold, fraction of full scale */
    ra_band top;
    ra_band bottom;
    ra_band left;
    ra_band right;
} ra_params;

/* The document's answer. */
typedef struct ra_result {
    int32_t type;  /* enum ra_type of the document */
    int32_t label; /* for a photo document the number of photos, whose location
                    * entries are 1 ... label; otherwise 0, the document's entry */
} ra_result;

/* Where an object lies, as a possibly turned rectangle.  The upright
 * rectangle left, top, width x height encloses it; its own frame starts at
 * column left + x_tangent, row top + y_tangent, and runs own_width along
 * (cos theta, sin theta) and own_height along (-sin theta, cos theta). */
typedef struct ra_location {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
    int32_t own_width;
    int32_t own_height;
    int32_t x_tangent;
    int32_t y_tangent;
    double theta; /* radians, positive when turned clockwise as displayed */
} ra_location;

/* Progress and cancellation, called by ra_analyze before its first stage
 * (done = 0) and after every stage (done rising to 1 after the last);
 * stage names the stage about to run, "finished" after the last.  A
 * non-zero return stops the analysis: ra_analyze releases everything it
 * built and returns RA_CANCELLED.  A C++ callback that throws stops it the
 * same way, with RA_ERR_CALLBACK; the exception goes no further.  The
 * callback must not use the handle. */
typedef int (*ra_progress_fn)(void* user, double done, const char* stage);

typedef struct ra_analyzer ra_analyzer; /* opaque */

/* Fills every field with the tool's defaults (reserved fields 0). */
RA_API void ra_params_recommended(ra_params* params);

/* A new handle, or NULL when memory is short.  Allocates no planes. */
RA_API ra_analyzer* ra_create(void);
/* Releases the handle and its analysis; NULL is allowed. */
RA_API void ra_destroy(ra_analyzer* analyzer);
/* Sets the callback of later analyses; fn NULL removes it. */
RA_API void ra_set_progress(ra_analyzer* analyzer, ra_progress_fn fn, void* user);

/* Analyses the image: pixels is the first byte of its top row.  Replaces
 * the handle's previous analysis.  On RA_OK result holds the answer and
 * the queries below read the analysis; on any other code result->type is
 * RA_NONE, result->label 0 and nothing of the analysis is kept.
 *
 * RA_ERR_PARAMETER refuses a null handle, image, params or result, and
 * values that do not fit the analyzer's own fields: a band threshold
 * outside 0 ... 255, two_threshold outside -32768 ... 32767.  Everything
 * else goes to the analyzer as given, under its own checks: it refuses
 * (RA_ERR_PARAMETER) null pixels, a side outside 1 ... 65535, width x
 * height of 2^29 or more, rows shorter than width x pixel bytes, and a
 * length (min_font_mm, a band's width_mm) whose pixel count
 * dpi x mm / 25.4 + 0.5 is no 32-bit number.  It takes any other values:
 * the resolution only turns millimetres into pixels, so a dpi of 0 or
 * below gives no smallest mark or photo and no border bands, and a layout
 * other than RA_BGR and RA_XRGB reads as RA_RGB (3 bytes a pixel).
 *
 * So ra_analyze refuses no resolution: dpi 0 or below returns RA_OK with
 * DetectImgType's answer for it, as this interface promises equal answers.
 * A caller that wants such values refused checks them itself, or calls
 * ra_pipeline_run (<region_pipeline.h>), which refuses dpi below 1 with
 * RA_PIPELINE_BAD_IMAGE. */
RA_API int ra_analyze(ra_analyzer* analyzer, const uint8_t* pixels, const ra_image* image,
                      const ra_params* params, ra_result* result);

/* Location entry `entry` (0 the document, 1 ... label the photos). */
RA_API int ra_get_location(const ra_analyzer* analyzer, int32_t entry, ra_location* out);
/* Colour (enum ra_color) of location entry `entry`. */
RA_API int ra_get_color(const ra_analyzer* analyzer, int32_t entry, int32_t* color);
/* Number of areas of type RA_PHOTO, RA_DRAWING, RA_TEXT or RA_LINEART
 * (0 for any other type). */
RA_API int ra_get_type_count(const ra_analyzer* analyzer, int32_t type, int32_t* count);
/* The label plane, width x height values row by row: 0 background, 1 text
 * marks, n >= 2 the area with area type n - 2.  Valid until the next
 * ra_analyze or ra_destroy. */
RA_API int ra_get_label_plane(const ra_analyzer* analyzer, const int32_t** plane, size_t* values);
/* The type (enum ra_type) of every labelled area, `count` entries. */
RA_API int ra_get_area_types(const ra_analyzer* analyzer, const int16_t** types, int32_t* count);

/* A short English text for a result code; never NULL. */
RA_API const char* ra_strerror(int code);

/* The records' layout is part of the interface: the same on every target. */
#ifdef __cplusplus
#define RA_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#else
#define RA_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif
RA_LAYOUT_CHECK(sizeof(ra_image) == 20 && offsetof(ra_image, dpi) == 16, "ra_image layout");
RA_LAYOUT_CHECK(sizeof(ra_band) == 16 && offsetof(ra_band, threshold) == 8, "ra_band layout");
RA_LAYOUT_CHECK(sizeof(ra_params) == 136 && offsetof(ra_params, min_photo_w_mm) == 32 &&
                    offsetof(ra_params, line_per) == 60 && offsetof(ra_params, sat_threshold) == 64 &&
                    offsetof(ra_params, top) == 72 && offsetof(ra_params, right) == 120,
                "ra_params layout");
RA_LAYOUT_CHECK(sizeof(ra_result) == 8, "ra_result layout");
RA_LAYOUT_CHECK(sizeof(ra_location) == 40 && offsetof(ra_location, theta) == 32, "ra_location layout");
#undef RA_LAYOUT_CHECK

#ifdef __cplusplus
}
#endif

#endif /* REGION_ANALYZER_C_H */
