// The analyzer as the tool sets it up: its parameters, the image it is
// given and how both become DOCUMENT_DATA, TIP_THRESHOLD and the setters.
// Header-only, so that the benchmarks, which link the library alone, and
// the Python module build the analyzer exactly as the tool does.
#ifndef REGION_ANALYZE_ANALYZER_SETUP_H
#define REGION_ANALYZE_ANALYZER_SETUP_H

#include <cstdint>

#include "defaults.h"
#include "region_analyzer.h"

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
    int16_t dataType;     // the analyzer's ImgDataType: 0 RGB, 1 BGR, 2 xRGB

    int pixelBytes() const { return dataType == 2 ? 4 : 3; }
    // The three colour bytes of a pixel, in the layout's order.
    const uint8_t* colour(int32_t x, int32_t y) const {
        return data + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * static_cast<size_t>(pixelBytes()) +
               (dataType == 2 ? 1 : 0);
    }
};

inline DOCUMENT_DATA makeDocument(const PixelView& image, int dpi, const AnalysisParams& p) {
    DOCUMENT_DATA doc{};
    doc.LineRate = p.lineRate;
    doc.PhotoRate = p.photoRate;
    doc.GrayRate = p.grayRate;
    doc.minFontSize = p.minFontMm;
    // The analyzer only reads through this pointer.
    doc.pTargetImage = const_cast<BYTE*>(image.data);
    doc.ImageW = image.width;
    doc.ImageH = image.height;
    doc.ImgRowByte = image.rowBytes;
    doc.ImgResolution = dpi;
    doc.minPhotoW = p.minPhotoWMm;
    doc.minPhotoH = p.minPhotoHMm;
    doc.PhotoPer = p.photoPer;
    doc.diff = p.edgeDiff;
    doc.LimitEdge = p.limitEdge;
    doc.ImgDataType = image.dataType;
    return doc;
}

inline TIP_THRESHOLD makeBands(const AnalysisParams& p) {
    auto tipSet = [](const Band& b) {
        TIP_SET set{};
        set.W = b.widthMm;
        set.Thre = static_cast<uint8_t>(b.threshold);
        return set;
    };
    return TIP_THRESHOLD{tipSet(p.top), tipSet(p.bottom), tipSet(p.left), tipSet(p.right)};
}

inline void applySetters(RegionAnalyzer& ra, const AnalysisParams& p) {
    ra.SetTwoThreshold(static_cast<int16_t>(p.twoThreshold));
    ra.SetSatThreshold(p.satThreshold);
    ra.SetDrawPer(p.drawPer);
    ra.SetLinePer(p.linePer);
}

}  // namespace ra_tool

#endif
