/* The pipeline through its C functions: what it refuses, with which
 * status and a message, and that a refused or accepted run is released
 * the same way. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "region_pipeline.h"

enum { W = 64, H = 48 };

static int failures = 0;

static void expect(int ok, const char* what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    static uint8_t pixels[W * H * 4];
    memset(pixels, 230, sizeof pixels); /* an empty light glass */
    const ra_image good = {W, H, W * 3, RA_LAYOUT_RGB, 300};
    const char* badOverride[] = {"album.no_such=1"};
    const char* goodOverride[] = {"album.max_cut_depth=2"};

    struct Case {
        const char* what;
        int nullPixels;
        ra_image image;
        int album, cropTo;
        const char** overrides;
        int overrideCount;
        int status;
    } cases[] = {
        {"empty glass", 0, good, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 0, RA_PIPELINE_OK},
        {"xRGB rows", 0, {W, H, W * 4, RA_LAYOUT_XRGB, 300}, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 0, RA_PIPELINE_OK},
        {"an override that fits", 0, good, RA_ALBUM_ON, RA_CROP_PICTURE, goodOverride, 1, RA_PIPELINE_OK},
        {"null pixels", 1, good, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 0, RA_PIPELINE_NULL_ARGUMENT},
        {"layout 7", 0, {W, H, W * 3, 7, 300}, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 0, RA_PIPELINE_BAD_LAYOUT},
        {"layout -1", 0, {W, H, W * 3, -1, 300}, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 0, RA_PIPELINE_BAD_LAYOUT},
        {"dpi 0", 0, {W, H, W * 3, RA_LAYOUT_RGB, 0}, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 0, RA_PIPELINE_BAD_IMAGE},
        {"dpi -300", 0, {W, H, W * 3, RA_LAYOUT_RGB, -300}, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 0, RA_PIPELINE_BAD_IMAGE},
        {"album mode 9", 0, good, 9, RA_CROP_PRINT, NULL, 0, RA_PIPELINE_BAD_OPTION},
        {"crop to 5", 0, good, RA_ALBUM_AUTO, 5, NULL, 0, RA_PIPELINE_BAD_OPTION},
        {"overrides counted but absent", 0, good, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 1, RA_PIPELINE_BAD_OPTION},
        {"an unknown tunable", 0, good, RA_ALBUM_AUTO, RA_CROP_PRINT, badOverride, 1, RA_PIPELINE_BAD_OVERRIDE},
        {"rows shorter than the pixels", 0, {W, H, W, RA_LAYOUT_RGB, 300}, RA_ALBUM_AUTO, RA_CROP_PRINT, NULL, 0,
         RA_PIPELINE_ANALYSIS_FAILED},
    };
    for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
        const struct Case* c = &cases[k];
        ra_pipeline_options o;
        ra_pipeline_defaults(&o);
        o.album = c->album;
        o.crop_to = c->cropTo;
        o.overrides = c->overrides;
        o.override_count = c->overrideCount;
        ra_pipeline_result* r = NULL;
        const int status = ra_pipeline_run(c->nullPixels ? NULL : pixels, &c->image, &o, &r);
        char what[160];
        snprintf(what, sizeof what, "%s: status %d, want %d", c->what, status, c->status);
        expect(status == c->status && r != NULL && r->status == status, what);
        if (r != NULL && status != RA_PIPELINE_OK) {
            snprintf(what, sizeof what, "%s: a message", c->what);
            expect(r->message != NULL && r->message[0] != '\0', what);
        }
        ra_pipeline_release_planes(r);
        ra_pipeline_release(r);
    }
    expect(ra_pipeline_run(pixels, &good, NULL, NULL) == RA_PIPELINE_NULL_ARGUMENT, "null out");
    ra_pipeline_release(NULL);
    ra_pipeline_release_planes(NULL);
    if (failures == 0) puts("pipeline C checks passed");
    return failures == 0 ? 0 : 1;
}
