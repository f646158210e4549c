// The analyzer as the tool sets it up: its parameters, the image it is
// given and how both become DOCUMENT_DATA, TIP_THRESHOLD and the setters.
// Header-only, so that the benchmarks, which link the library alone, and
// the Python module build the analyzer exactly as the tool does; the
// translation itself is the library's (region_analyzer_setup.h).
#ifndef REGION_ANALYZE_ANALYZER_SETUP_H
#define REGION_ANALYZE_ANALYZER_SETUP_H

#include <cstdint>

#include "defaults.h"
#include "region_analyzer.h"
#include "region_analyzer_setup.h"
#include "region_pixel_layout.h"

namespace ra_tool {

struct Band {
    double widthMm;
    int threshold;
};

// Every parameter of the analysis, as the options give them.
struct AnalysisParams {
    double lineRate;
    double photoRate;
    double grayRate;
    double minFontMm;
    int32_t minPhotoWMm;
    int32_t minPhotoHMm;
    int32_t photoPer;
    int32_t edgeDiff;
    int32_t limitEdge;
    Band top, bottom, left, right;
    int twoThreshold;
    double satThreshold;
    int32_t drawPer;
    int32_t linePer;
};

inline AnalysisParams defaultParams() {
    const ParameterDefaults& d = kDefaults;
    auto band = [](const BandDefaults& b) { return Band{b.widthMm, b.threshold}; };
    return AnalysisParams{d.lineRate,   d.photoRate,     d.grayRate,   d.minFontMm,   d.minPhotoWMm,
                          d.minPhotoHMm, d.photoPer,     d.edgeDiff,   d.limitEdge,   band(d.top),
                          band(d.bottom), band(d.left),  band(d.right), d.twoThreshold, d.satThreshold,
                          d.drawPer,     d.linePer};
}

// Pixels the analyzer reads where they lie, in one of its layouts.
struct PixelView {
    const uint8_t* data;  // the first byte the analyzer reads (for xRGB the unread x byte)
    int32_t width, height;
    uint32_t rowBytes;
    int16_t dataType;     // the analyzer's ImgDataType (region_pixel_layout.h)

    int pixelBytes() const { return ra_layout_of(dataType).bytes; }
};

// The tool's parameters as the library's record.
inline ra_params paramsOf(const AnalysisParams& p) {
    ra_params out{};
    out.line_rate = p.lineRate;
    out.photo_rate = p.photoRate;
    out.gray_rate = p.grayRate;
    out.min_font_mm = p.minFontMm;
    out.min_photo_w_mm = p.minPhotoWMm;
    out.min_photo_h_mm = p.minPhotoHMm;
    out.photo_per = p.photoPer;
    out.edge_diff = p.edgeDiff;
    out.limit_edge = p.limitEdge;
    out.two_threshold = p.twoThreshold;
    out.draw_per = p.drawPer;
    out.line_per = p.linePer;
    out.sat_threshold = p.satThreshold;
    auto band = [](const Band& b) { return ra_band{b.widthMm, b.threshold, 0}; };
    out.top = band(p.top);
    out.bottom = band(p.bottom);
    out.left = band(p.left);
    out.right = band(p.right);
    return out;
}

// The analyzer as the pipeline builds it, for drivers that need the
// analyzer itself.
inline DOCUMENT_DATA makeDocument(const PixelView& image, int dpi, const AnalysisParams& p) {
    return ra::AnalyzerDocument(image.data, ra_image{image.width, image.height, image.rowBytes, image.dataType, dpi},
                                paramsOf(p));
}
inline TIP_THRESHOLD makeBands(const AnalysisParams& p) { return ra::AnalyzerBands(paramsOf(p)); }
inline void applySetters(RegionAnalyzer& ra, const AnalysisParams& p) { ra::SetUpAnalyzer(ra, paramsOf(p)); }

}  // namespace ra_tool

#endif
