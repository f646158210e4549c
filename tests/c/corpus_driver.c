/*
 * ra_cdriver: the C interface over a list of binary PPM scans, one JSON
 * object per scan with the exact answers in the shape region-analyze
 * --json gives them (code, type, img_label, color_type, counts,
 * locations), so that scripts/c_exactcheck.sh can compare the two whole
 * corpora at a time.
 *
 *     ra_cdriver [--line-rate R ...] < list
 *
 * Each line of the list is "PATH DPI NAME"; NAME is the "file" of the
 * output.  The parameter options are the tool's, with its defaults.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "region_analyzer_c.h"

/* One option: a double or an int32_t field (or all four bands). */
struct Option {
    const char* name;
    double* real;
    int32_t* whole;
};

static int set_option(ra_params* p, const char* name, const char* value)
{
    const struct Option options[] = {
        {"--line-rate", &p->line_rate, NULL},     {"--photo-rate", &p->photo_rate, NULL},
        {"--gray-rate", &p->gray_rate, NULL},     {"--min-font-mm", &p->min_font_mm, NULL},
        {"--sat-threshold", &p->sat_threshold, NULL},
        {"--min-photo-w-mm", NULL, &p->min_photo_w_mm}, {"--min-photo-h-mm", NULL, &p->min_photo_h_mm},
        {"--photo-per", NULL, &p->photo_per},     {"--edge-diff", NULL, &p->edge_diff},
        {"--limit-edge", NULL, &p->limit_edge},   {"--two-threshold", NULL, &p->two_threshold},
        {"--draw-per", NULL, &p->draw_per},       {"--line-per", NULL, &p->line_per},
    };
    size_t i;
    if (strcmp(name, "--band-mm") == 0) {
        p->top.width_mm = p->bottom.width_mm = p->left.width_mm = p->right.width_mm = atof(value);
        return 1;
    }
    if (strcmp(name, "--band-threshold") == 0) {
        p->top.threshold = p->bottom.threshold = p->left.threshold = p->right.threshold = atoi(value);
        return 1;
    }
    for (i = 0; i < sizeof options / sizeof options[0]; ++i) {
        if (strcmp(name, options[i].name) != 0) continue;
        if (options[i].real != NULL) *options[i].real = atof(value);
        else *options[i].whole = (int32_t)atoi(value);
        return 1;
    }
    return 0;
}

/* Reads a binary PPM with maxval 255; NULL on anything else. */
static uint8_t* read_ppm(const char* path, int32_t* w, int32_t* h)
{
    FILE* f = fopen(path, "rb");
    uint8_t* px = NULL;
    int maxval = 0;
    size_t bytes;
    if (f == NULL) return NULL;
    if (fscanf(f, "P6 %d %d %d", w, h, &maxval) == 3 && maxval == 255 && *w > 0 && *h > 0 &&
        fgetc(f) != EOF) {
        bytes = (size_t)*w * (size_t)*h * 3;
        px = malloc(bytes);
        if (px != NULL && fread(px, 1, bytes, f) != bytes) {
            free(px);
            px = NULL;
        }
    }
    fclose(f);
    return px;
}

/* A double as JSON that reads back to the same bits, -0.0 included. */
static void print_real(double v)
{
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    printf("%s%s", text, strpbrk(text, ".e") != NULL ? "" : ".0");
}

static void print_location(ra_analyzer* h, int32_t n, int* first)
{
    ra_location l;
    int32_t colour;
    if (ra_get_location(h, n, &l) != RA_OK) return;
    printf("%s{\"index\": %d, \"leftPoint\": %d, \"topPoint\": %d, \"locateW\": %d, \"locateH\": %d, "
           "\"actImgW\": %d, \"actImgH\": %d, \"xTangent\": %d, \"yTangent\": %d, \"theta\": ",
           *first ? "" : ", ", (int)n, (int)l.left, (int)l.top, (int)l.width, (int)l.height,
           (int)l.own_width, (int)l.own_height, (int)l.x_tangent, (int)l.y_tangent);
    print_real(l.theta);
    printf(", ");
    if (ra_get_color(h, n, &colour) == RA_OK) printf("\"color_type\": %d}", (int)colour);
    else printf("\"color_type\": null}");
    *first = 0;
}

static void analyse(ra_analyzer* h, const ra_params* p, const char* path, int32_t dpi, const char* name)
{
    static const int32_t counted[4] = {RA_PHOTO, RA_DRAWING, RA_TEXT, RA_LINEART};
    int32_t counts[4] = {0, 0, 0, 0}, colour, n, first, last;
    ra_image im;
    ra_result r;
    int code, i, firstOut = 1;
    uint8_t* px = read_ppm(path, &im.width, &im.height);
    if (px == NULL) {
        fprintf(stderr, "ra_cdriver: cannot read %s\n", path);
        return;
    }
    im.row_bytes = (uint32_t)im.width * 3;
    im.layout = RA_RGB;
    im.dpi = dpi;
    code = ra_analyze(h, px, &im, p, &r);
    free(px);

    printf("{\"file\": \"%s\", \"code\": %d, ", name, code);
    if (code != RA_OK) {
        printf("\"type\": null, \"img_label\": 0, \"color_type\": null, ");
    } else {
        printf("\"type\": %d, \"img_label\": %d, ", (int)r.type, (int)r.label);
        if (ra_get_color(h, r.label, &colour) == RA_OK) printf("\"color_type\": %d, ", (int)colour);
        else printf("\"color_type\": null, ");
        for (i = 0; i < 4; ++i) ra_get_type_count(h, counted[i], &counts[i]);
    }
    printf("\"counts\": {\"photo\": %d, \"drawing\": %d, \"text\": %d, \"lineart\": %d}, \"locations\": [",
           (int)counts[0], (int)counts[1], (int)counts[2], (int)counts[3]);
    if (code == RA_OK) {
        first = r.type == RA_PHOTO ? 1 : 0;
        last = r.type == RA_PHOTO ? r.label : 0;
        for (n = first; n <= last; ++n) print_location(h, n, &firstOut);
    }
    printf("]}\n");
}

int main(int argc, char** argv)
{
    ra_params p;
    ra_analyzer* h;
    char path[4096], name[1024];
    int dpi, i;

    ra_params_recommended(&p);
    for (i = 1; i + 1 < argc; i += 2)
        if (!set_option(&p, argv[i], argv[i + 1])) {
            fprintf(stderr, "ra_cdriver: unknown option %s\n", argv[i]);
            return 2;
        }
    if (i != argc) {
        fprintf(stderr, "ra_cdriver: option %s needs a value\n", argv[i]);
        return 2;
    }
    h = ra_create();
    if (h == NULL) return 1;
    while (scanf("%4095s %d %1023s", path, &dpi, name) == 3) analyse(h, &p, path, (int32_t)dpi, name);
    ra_destroy(h);
    return 0;
}
