/* The refined answers for one binary PPM (P6) scan: pipeline_example scan.ppm dpi */
#include <stdio.h>
#include <stdlib.h>

#include "region_pipeline.h"

int main(int argc, char** argv)
{
    int w, h, maxval;
    FILE* f = argc == 3 ? fopen(argv[1], "rb") : NULL;
    if (!f || fscanf(f, "P6 %d %d %d", &w, &h, &maxval) != 3 || maxval != 255 || fgetc(f) == EOF) return 2;
    uint8_t* pixels = malloc((size_t)w * h * 3);
    if (!pixels || fread(pixels, 3, (size_t)w * h, f) != (size_t)w * h) return 2;
    ra_image image = {w, h, (uint32_t)w * 3, RA_RGB, atoi(argv[2])};
    ra_pipeline_options options;
    ra_pipeline_defaults(&options);
    ra_pipeline_result* r = NULL;
    int status = ra_pipeline_run(pixels, &image, &options, &r);
    if (status == RA_PIPELINE_OK) {
        printf("class %s %.2f\n", r->doc_class >= 0 ? ra_class_name(r->doc_class) : "none", r->class_confidence);
        if (r->skew_source != RA_SKEW_NONE) printf("skew %.3f %s\n", r->skew * 57.29577951308232, ra_skew_source_name(r->skew_source));
        for (int32_t k = 0; k < r->print_count; ++k) {
            const ra_turned_rect* p = &r->prints[k].print;
            printf("print %d %.3f %.3f %.3f %.3f %.3f\n", r->prints[k].index, p->cx, p->cy, p->w, p->h, p->theta * 57.29577951308232);
        }
        for (int32_t k = 0; k < r->warning_count; ++k) printf("warning %s\n", ra_warning_name(r->warnings[k].code));
    } else {
        fprintf(stderr, "%s\n", r ? r->message : ra_pipeline_status_text(status));
    }
    ra_pipeline_release(r);
    free(pixels);
    fclose(f);
    return status == RA_PIPELINE_OK ? 0 : 1;
}
