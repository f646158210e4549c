// The trace's stage images from the analyzer's public getters, drawn only
// when the sink takes images.
#include <vector>

#include "pipeline/pipeline_internal.h"

namespace ra {
namespace pipeline {

void TraceStageImages(RegionAnalyzer& analyzer, int32_t width, int32_t height, Trace trace)
{
    if (!trace.images()) return;
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = analyzer.GetLabelData(&planeBytes);
    const int16_t* info = analyzer.GetLabelInfo(&infoBytes);
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (!plane || static_cast<size_t>(planeBytes / 4) < pixels) return;
    const int32_t areas = info ? infoBytes / 2 : 0;
    // Ink black, areas gray, background white; tinted: each area by its type.
    std::vector<uint8_t> labels(pixels), tinted(pixels * 3, 255);
    for (size_t k = 0; k < pixels; ++k) {
        const int32_t v = plane[k];
        labels[k] = v == 0 ? 255 : v == 1 ? 0 : 128;
        const int32_t type = v == 1 ? itText : v >= 2 && v - 2 < areas ? info[v - 2] : -1;
        uint8_t rgb[3];
        if (type >= 0 && ra_area_tint(type, rgb))
            for (int c = 0; c < 3; ++c) tinted[k * 3 + c] = rgb[c];
    }
    trace.Image("label_plane", width, height, 1, static_cast<uint32_t>(width), labels.data());
    trace.Image("labels_by_type", width, height, 3, static_cast<uint32_t>(width) * 3, tinted.data());
}

}  // namespace pipeline
}  // namespace ra
