// The tool's side of the library's pipeline (include/region_pipeline.h):
// the tool's parameters and choices handed over, the pipeline's result
// read back. Every answer is the pipeline's.
#ifndef REGION_ANALYZE_ANALYSIS_H
#define REGION_ANALYZE_ANALYSIS_H

#include <string>
#include <vector>

#include "analyzer_setup.h"
#include "crop.h"
#include "geometry.h"
#include "image.h"
#include "region_analyzer.h"
#include "region_pipeline.h"

namespace ra_tool {

// Whether the prints of an album page replace the exact photos: Auto when
// the library judges the glass covered by an album page, On always, Off never.
enum class AlbumMode { Auto, On, Off };

struct AnalysisRequest {
    bool refine = true;      // false: the library's exact answers alone
    bool areaTypes = false;  // the per-pixel area types, for the overlay
    bool labels = false;     // copies of the analyzer's label plane and label info
    AlbumMode album = AlbumMode::Auto;  // only with refine
    CropTo cropTo = CropTo::Print;
    int dpiSource = RA_DPI_OPTION;      // ra_dpi_source
    const RA_TRACE_SINK* trace = nullptr;
    std::vector<std::string> overrides; // "module.name=value"
};

// One pipeline run over pixels in any of the analyzer's layouts.
ra::PipelineResult analyse(const PixelView& image, int dpi, const AnalysisParams& params,
                           const AnalysisRequest& request);
inline PixelView viewOf(const RgbImage& image) {
    return PixelView{image.pixels.data(), image.width, image.height, static_cast<uint32_t>(image.rowBytes()), 0};
}
inline ra::PipelineResult analyse(const RgbImage& image, int dpi, const AnalysisParams& params,
                                  const AnalysisRequest& request) {
    return analyse(viewOf(image), dpi, params, request);
}

// The image description the pipeline builds the analyzer from, for
// drivers that need the analyzer itself (with makeBands and applySetters).
inline DOCUMENT_DATA makeDocument(const RgbImage& image, int dpi, const AnalysisParams& params) {
    return makeDocument(viewOf(image), dpi, params);
}

// The location record's own fields, by the names the outputs give them, in their order.
template <class Field>
void forEachLocationField(const ra_location& l, Field&& field) {
    field("topPoint", l.top);
    field("leftPoint", l.left);
    field("locateW", l.width);
    field("locateH", l.height);
    field("actImgW", l.own_width);
    field("actImgH", l.own_height);
    field("xTangent", l.x_tangent);
    field("yTangent", l.y_tangent);
    field("theta", l.theta);
}

inline TurnedRect turned(const ra_turned_rect& r) { return TurnedRect{r.cx, r.cy, r.w, r.h, r.theta}; }

const char* codeName(int code);
const char* typeName(int type);

}  // namespace ra_tool

#endif
