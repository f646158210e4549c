// The refined answers for one binary PPM (P6) scan: pipeline_example_cpp scan.ppm dpi
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "region_pipeline.h"

int main(int argc, char** argv) {
    std::ifstream in(argc == 3 ? argv[1] : "", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    if (!(in >> magic >> w >> h >> maxval) || magic != "P6" || maxval != 255) return 2;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    in.get();
    if (!in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()))) return 2;
    const ra_image image{w, h, static_cast<uint32_t>(w) * 3, RA_RGB, std::stoi(argv[2])};
    const ra::PipelineResult r = ra::RunPipeline(pixels.data(), image, ra::PipelineDefaults());
    if (!r.ok()) return std::fprintf(stderr, "%s\n", r.valid() ? r->message : "out of memory"), 1;
    const char* cls = ra_class_name(r->doc_class);
    std::printf("class %s %.2f\n", cls ? cls : "none", r->class_confidence);
    if (r->skew_source != RA_SKEW_NONE) std::printf("skew %.3f %s\n", r->skew * 57.29577951308232, ra_skew_source_name(r->skew_source));
    for (const ra_pipeline_print* p = r->prints; p != r->prints + r->print_count; ++p)
        std::printf("print %d %.3f %.3f %.3f %.3f %.3f\n", p->index, p->print.cx, p->print.cy, p->print.w, p->print.h,
                    p->print.theta * 57.29577951308232);
    for (int32_t k = 0; k < r->warning_count; ++k) std::printf("warning %s\n", ra_warning_name(r->warnings[k].code));
    return 0;
}
