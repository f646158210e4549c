/*
 * The C interface as a C program sees it (built as C11 with -pedantic
 * -Werror): recommended parameters, an analysis and its queries,
 * arguments at the edges of their ranges, progress and cancellation at
 * every stage, and the version.  Cancelled analyses leave nothing
 * behind; the sanitizer build checks that with its leak detector.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "region_analyzer_c.h"

/* What <X11/Xmd.h> declares: the C header must leave these names free. */
typedef unsigned char BOOL;
/* The check happens at build time: a conflicting declaration of either name in the header would
   stop this file from compiling. */
typedef unsigned char BYTE;

/* Raised by both macros below; main turns any nonzero value into exit status 1. */
static int failures = 0;

/* A failed check is counted and the test goes on, so code that would use a null handle or pointer
   afterwards needs its own guard. The do/while (0) makes the macro a single statement, usable
   under an if without braces. */
#define CHECK(cond)                                                            \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

/* Both arguments are copied into locals first, so a call passed as got runs once although its
   value is used several times. The trailing underscores keep the locals from shadowing names used
   in the arguments. */
#define CHECK_CODE(got, want)                                                  \
    do {                                                                       \
        int got_ = (got), want_ = (want);                                      \
        if (got_ != want_) {                                                   \
            fprintf(stderr, "%s:%d: %s gave %d (%s), want %d (%s)\n", __FILE__, __LINE__, #got, \
                    got_, ra_strerror(got_), want_, ra_strerror(want_));       \
            ++failures;                                                        \
        }                                                                      \
    } while (0)

/* A 100 dpi glass, off-white, with one upright colour print of textured
 * hues on it. */
enum { kW = 600, kH = 500, kDpi = 100, kPrintX = 120, kPrintY = 100, kPrintW = 260, kPrintH = 190 };

/* sin within 0.002 (Bhaskara's rule): the program then needs no libm and
 * links with exactly what the library's package asks for. */
static double wave(double x)
{
    const double pi = 3.14159265358979323846;
    double t = x - 2 * pi * (double)(long)(x / (2 * pi)), sign = 1;
    if (t < 0) t += 2 * pi;
    if (t > pi) t -= pi, sign = -1;
    return sign * 16 * t * (pi - t) / (5 * pi * pi - 4 * t * (pi - t));
}
#define COS(x) wave((x) + 1.57079632679489661923)

static uint8_t* make_glass(void)
{
    uint8_t* px = malloc((size_t)kW * kH * 3);
    int x, y;
    if (px == NULL) return NULL;
    for (y = 0; y < kH; ++y)
        for (x = 0; x < kW; ++x) {
            uint8_t* p = px + ((size_t)y * kW + x) * 3;
            p[0] = 248, p[1] = 248, p[2] = 246;
            if (x >= kPrintX && x < kPrintX + kPrintW && y >= kPrintY && y < kPrintY + kPrintH) {
                const double u = (x - kPrintX) / (double)kPrintW, v = (y - kPrintY) / (double)kPrintH;
                const double lum = 110 + 40 * wave(9 * u) * COS(7 * v) + (double)((x * 7 + y * 13) % 21 - 10);
                p[0] = (uint8_t)(lum + 60 * wave(5 * u + 3 * v));
                p[1] = (uint8_t)(lum + 40 * COS(4 * u - 2 * v));
                p[2] = (uint8_t)(lum - 50 * wave(3 * u + 5 * v));
            }
        }
    return px;
}

/* Describes the buffer of make_glass: 1800 bytes a row, no padding. It is returned by value, so a
   test can alter its copy without touching the others. */
static ra_image glass_image(void)
{
    ra_image im;
    im.width = kW;
    im.height = kH;
    im.row_bytes = kW * 3;
    im.layout = RA_RGB;
    im.dpi = kDpi;
    return im;
}

static void test_version(void)
{
    char want[32];
    /* The expected text is built from the numeric macros, then held against both the library's
       run-time string and the header's string macro. */
    snprintf(want, sizeof want, "%d.%d.%d", RA_VERSION_MAJOR, RA_VERSION_MINOR, RA_VERSION_PATCH);
    CHECK(strcmp(ra_version(), want) == 0);
    CHECK(strcmp(RA_VERSION_STRING, want) == 0);
}

static void test_recommended_parameters(void)
{
    ra_params p;
    memset(&p, 0xFF, sizeof p);
    ra_params_recommended(&p);
    /* The region-analyze defaults, field by field. */
    CHECK(p.line_rate == 0.3 && p.photo_rate == 0.0 && p.gray_rate == 0.5 && p.min_font_mm == 1.0);
    CHECK(p.min_photo_w_mm == 20 && p.min_photo_h_mm == 20 && p.photo_per == 30);
    CHECK(p.edge_diff == 60 && p.limit_edge == 0);
    CHECK(p.two_threshold == 200 && p.sat_threshold == 0.04 && p.draw_per == 5 && p.line_per == 50);
    CHECK(p.top.width_mm == 8.0 && p.bottom.width_mm == 8.0 && p.left.width_mm == 8.0 && p.right.width_mm == 8.0);
    CHECK(p.top.threshold == 0 && p.bottom.threshold == 0 && p.left.threshold == 0 && p.right.threshold == 0);
    CHECK(p.top.reserved == 0 && p.right.reserved == 0);
}

/* The print is found where it lies, in colour, and the planes match. */
static void test_analysis_and_queries(const uint8_t* px)
{
    ra_analyzer* h = ra_create();
    ra_params p;
    ra_image im = glass_image();
    ra_result r;
    ra_location loc;
    int32_t colour = -1, photos = -1, count = 0, n;
    const int32_t* plane = NULL;
    const int16_t* types = NULL;
    size_t values = 0, k;
    int photoPixels = 0;

    CHECK(h != NULL);
    if (h == NULL) return;
    ra_params_recommended(&p);
    CHECK_CODE(ra_analyze(h, px, &im, &p, &r), RA_OK);
    CHECK(r.type == RA_PHOTO);
    CHECK(r.label == 1);
    CHECK_CODE(ra_get_type_count(h, RA_PHOTO, &photos), RA_OK);
    CHECK(photos == r.label);
    CHECK_CODE(ra_get_type_count(h, RA_BACKGROUND, &count), RA_OK);
    CHECK(count == 0);

    CHECK_CODE(ra_get_location(h, 1, &loc), RA_OK);
    CHECK(abs(loc.left - kPrintX) <= 3 && abs(loc.top - kPrintY) <= 3);
    CHECK(abs(loc.own_width - kPrintW) <= 6 && abs(loc.own_height - kPrintH) <= 6);
    CHECK(loc.theta > -0.01 && loc.theta < 0.01);
    CHECK_CODE(ra_get_color(h, 1, &colour), RA_OK);
    CHECK(colour == RA_COLOR);
    CHECK_CODE(ra_get_location(h, r.label + 1, &loc), RA_ERR_NO_ENTRY);
    CHECK_CODE(ra_get_location(h, -1, &loc), RA_ERR_NO_ENTRY);
    CHECK_CODE(ra_get_color(h, 40000, &colour), RA_ERR_NO_ENTRY);

    CHECK_CODE(ra_get_label_plane(h, &plane, &values), RA_OK);
    CHECK_CODE(ra_get_area_types(h, &types, &count), RA_OK);
    CHECK(plane != NULL && values == (size_t)kW * kH);
    CHECK(types != NULL && count > 0);
    if (plane != NULL && types != NULL)
        for (k = 0; k < values; ++k)
            if (plane[k] >= 2 && plane[k] - 2 < count && types[plane[k] - 2] == RA_PHOTO) ++photoPixels;
    CHECK(photoPixels > kPrintW * kPrintH * 9 / 10);

    /* A second analysis of the same image on the same handle answers alike. */
    {
        ra_result again;
        ra_location loc2;
        CHECK_CODE(ra_analyze(h, px, &im, &p, &again), RA_OK);
        CHECK(again.type == r.type && again.label == r.label);
        for (n = 0; n <= r.label; ++n) {
            CHECK_CODE(ra_get_location(h, n, &loc2), RA_OK);
        }
        CHECK(memcmp(&loc2, &loc, sizeof loc) == 0);
    }
    ra_destroy(h);
}

/* Arguments at and past their ranges: what this interface refuses itself,
 * what the analyzer refuses, and what it takes by its own rules (layouts
 * other than BGR and xRGB read as RGB; the resolution only scales the
 * millimetre lengths, so 0 or a negative one analyses with no size limits
 * and no bands).  Then queries without a finished analysis. */
static void test_argument_edges(const uint8_t* px)
{
    struct Case {
        const char* name;
        int32_t width, height, row_bytes, layout, dpi, band_threshold, two_threshold;
        int null_pixels;
        int want;
    };
    static const struct Case cases[] = {
        {"no pixels", kW, kH, kW * 3, RA_RGB, kDpi, 0, 200, 1, RA_ERR_PARAMETER},
        {"zero width", 0, kH, kW * 3, RA_RGB, kDpi, 0, 200, 0, RA_ERR_PARAMETER},
        {"rows shorter than the width", kW, kH, kW * 3 - 1, RA_RGB, kDpi, 0, 200, 0, RA_ERR_PARAMETER},
        {"rows too short for xRGB", kW, kH, kW * 3, RA_XRGB, kDpi, 0, 200, 0, RA_ERR_PARAMETER},
        {"band threshold above 255", kW, kH, kW * 3, RA_RGB, kDpi, 256, 200, 0, RA_ERR_PARAMETER},
        {"band threshold negative", kW, kH, kW * 3, RA_RGB, kDpi, -1, 200, 0, RA_ERR_PARAMETER},
        {"binarisation threshold beyond 16 bits", kW, kH, kW * 3, RA_RGB, kDpi, 0, 40000, 0, RA_ERR_PARAMETER},
        {"blank corner of the glass", 20, 20, kW * 3, RA_RGB, kDpi, 0, 200, 0, RA_NO_PAPER},
        {"layout 7 reads as RGB", kW, kH, kW * 3, 7, kDpi, 0, 200, 0, RA_OK},
        {"negative layout reads as RGB", kW, kH, kW * 3, -1, kDpi, 0, 200, 0, RA_OK},
        {"layout past 16 bits reads as RGB", kW, kH, kW * 3, 65536 + RA_BGR, kDpi, 0, 200, 0, RA_OK},
        {"resolution 0", kW, kH, kW * 3, RA_RGB, 0, 0, 200, 0, RA_OK},
        {"negative resolution", kW, kH, kW * 3, RA_RGB, -300, 0, 200, 0, RA_OK},
        {"least resolution", kW, kH, kW * 3, RA_RGB, INT32_MIN, 0, 200, 0, RA_OK},
    };
    ra_analyzer* h = ra_create();
    ra_params p;
    ra_image im = glass_image();
    ra_result r, rgb;
    ra_location loc;
    int32_t v = 0;
    const int32_t* plane = NULL;
    size_t values = 0;
    size_t i;

    CHECK(h != NULL);
    if (h == NULL) return;
    ra_params_recommended(&p);
    CHECK_CODE(ra_get_location(h, 0, &loc), RA_ERR_NOT_ANALYZED);
    CHECK_CODE(ra_get_color(h, 0, &v), RA_ERR_NOT_ANALYZED);
    CHECK_CODE(ra_get_type_count(h, RA_PHOTO, &v), RA_ERR_NOT_ANALYZED);
    CHECK_CODE(ra_get_label_plane(h, &plane, &values), RA_ERR_NOT_ANALYZED);

    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const struct Case* c = &cases[i];
        ra_params q = p;
        ra_image edge = im;
        int got;
        /* Each case follows a good analysis, which it must replace. */
        CHECK_CODE(ra_analyze(h, px, &im, &p, &rgb), RA_OK);
        edge.width = c->width;
        edge.height = c->height;
        edge.row_bytes = (uint32_t)c->row_bytes;
        edge.layout = c->layout;
        edge.dpi = c->dpi;
        q.left.threshold = c->band_threshold;
        q.two_threshold = c->two_threshold;
        r.type = 99;
        r.label = 99;
        got = ra_analyze(h, c->null_pixels ? NULL : px, &edge, &q, &r);
        if (got != c->want)
            fprintf(stderr, "case: %s gave %d, want %d\n", c->name, got, c->want), ++failures;
        if (c->want != RA_OK) {
            CHECK(r.type == RA_NONE && r.label == 0);
            CHECK_CODE(ra_get_location(h, 0, &loc), RA_ERR_NOT_ANALYZED);
        } else if (c->dpi == kDpi) {
            /* The same pixels read the same way: the same answer. */
            CHECK(r.type == rgb.type && r.label == rgb.label);
        } else {
            CHECK(r.type != RA_NONE);
            CHECK_CODE(ra_get_location(h, 0, &loc), RA_OK);
        }
    }

    CHECK_CODE(ra_analyze(NULL, px, &im, &p, &r), RA_ERR_PARAMETER);
    CHECK_CODE(ra_analyze(h, px, NULL, &p, &r), RA_ERR_PARAMETER);
    CHECK_CODE(ra_analyze(h, px, &im, NULL, &r), RA_ERR_PARAMETER);
    CHECK_CODE(ra_analyze(h, px, &im, &p, NULL), RA_ERR_PARAMETER);
    CHECK_CODE(ra_get_location(NULL, 0, &loc), RA_ERR_PARAMETER);
    CHECK_CODE(ra_get_location(h, 0, NULL), RA_ERR_PARAMETER);
    ra_params_recommended(NULL);
    ra_set_progress(NULL, NULL, NULL);
    ra_destroy(h);
    ra_destroy(NULL);
}

/* Records every progress call; cancels at call number `cancel_at`. */
struct Progress {
    /* Counts the calls so far and doubles as the index into stages. */
    int calls;
    /* Compared with the call number counted from 0; -1 never matches and lets the analysis finish. */
    int cancel_at;
    /* Has to be set to 1 before the run, since the callback only ever clears it. */
    int ordered;
    double last;
    /* Keeps the first 16 names, cut to 23 characters; later calls are counted but not named. */
    char stages[16][24];
};

/* A nonzero return asks the analysis to stop. */
static int on_progress(void* user, double done, const char* stage)
{
    struct Progress* pr = user;
    /* The first call must report exactly 0.0; after that a value may repeat but not fall. */
    if (pr->calls == 0 ? done != 0.0 : done < pr->last) pr->ordered = 0;
    pr->last = done;
    if (pr->calls < 16) snprintf(pr->stages[pr->calls], sizeof pr->stages[0], "%s", stage);
    /* The old count is compared before it is raised, so cancel_at 0 stops at the first call and
       leaves calls at 1. */
    return pr->calls++ == pr->cancel_at;
}

static void test_progress_and_cancel(const uint8_t* px)
{
    ra_analyzer* h = ra_create();
    ra_params p;
    ra_image im = glass_image();
    ra_result r, full;
    ra_location loc;
    struct Progress pr;
    int stages, k;

    CHECK(h != NULL);
    if (h == NULL) return;
    ra_params_recommended(&p);

    memset(&pr, 0, sizeof pr);
    /* The zero left by memset would cancel at the very first call. */
    pr.cancel_at = -1;
    pr.ordered = 1;
    /* Registered once for all the runs below: pr is reset in place, so the pointer held by the
       handle stays good. */
    ra_set_progress(h, on_progress, &pr);
    CHECK_CODE(ra_analyze(h, px, &im, &p, &full), RA_OK);
    stages = pr.calls;
    CHECK(stages == 8); /* before each of seven stages, and once after */
    CHECK(pr.ordered && pr.last == 1.0);
    CHECK(strcmp(pr.stages[0], "gray") == 0 && strcmp(pr.stages[stages - 1], "finished") == 0);

    /* Stopping at any call gives RA_CANCELLED and an empty handle. */
    for (k = 0; k < stages; ++k) {
        memset(&pr, 0, sizeof pr);
        pr.cancel_at = k;
        pr.ordered = 1;
        CHECK_CODE(ra_analyze(h, px, &im, &p, &r), RA_CANCELLED);
        CHECK(pr.calls == k + 1);
        CHECK(r.type == RA_NONE);
        CHECK_CODE(ra_get_location(h, 0, &loc), RA_ERR_NOT_ANALYZED);
    }

    /* Without the callback the handle analyses again, as before. */
    ra_set_progress(h, NULL, NULL);
    CHECK_CODE(ra_analyze(h, px, &im, &p, &r), RA_OK);
    CHECK(r.type == full.type && r.label == full.label);
    ra_destroy(h);
}

static void test_strerror(void)
{
    static const int codes[] = {RA_OK, RA_ERR_NO_ENTRY, RA_ERR_MEMORY, RA_NO_PAPER,
                                RA_ERR_PARAMETER, RA_CANCELLED, RA_ERR_NOT_ANALYZED};
    size_t i, j;
    const size_t n = sizeof codes / sizeof codes[0];
    for (i = 0; i < n; ++i) {
        CHECK(ra_strerror(codes[i]) != NULL && ra_strerror(codes[i])[0] != '\0');
        /* Each text is compared with all earlier ones, so no two codes may share a message; the
           next check also keeps them apart from the text for an unknown code. */
        for (j = 0; j < i; ++j) CHECK(strcmp(ra_strerror(codes[i]), ra_strerror(codes[j])) != 0);
        CHECK(strcmp(ra_strerror(codes[i]), ra_strerror(-12345)) != 0);
    }
    CHECK(ra_strerror(-12345) != NULL);
}

int main(void)
{
    uint8_t* px = make_glass();
    if (px == NULL) return 2;
    test_version();
    test_recommended_parameters();
    test_analysis_and_queries(px);
    test_argument_edges(px);
    test_progress_and_cancel(px);
    test_strerror();
    free(px);
    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    else printf("C interface: all checks passed\n");
    return failures != 0;
}
