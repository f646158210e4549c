// The tool's default analysis parameters, in one table so that a tuning pass
// can change them in one place. docs/cli.md gives the reason for each value;
// keep the two in step.
#ifndef REGION_ANALYZE_DEFAULTS_H
#define REGION_ANALYZE_DEFAULTS_H

#include <cstdint>

namespace ra_tool {

struct BandDefaults {
    double widthMm;    // border band width; 0 = no band
    int threshold;     // gray threshold inside the band (255 = no change)
};

struct ParameterDefaults {
    // DOCUMENT_DATA
    double lineRate;      // a large area sparser than this is line art
    double photoRate;     // histogram correlation above which an area looks like a photo
    double grayRate;      // density a gray photo candidate needs to stay a photo
    double minFontMm;     // smaller marks are dust, not characters
    int32_t minPhotoWMm;  // smallest print the analysis calls a photo
    int32_t minPhotoHMm;
    int32_t photoPer;     // photo share (percent) that makes a photo document
    int32_t edgeDiff;     // edge test threshold (sum of three Laplacian responses)
    int32_t limitEdge;    // widest light frame trimmed off a photo, pixels
    // TIP_THRESHOLD, one per side: top, bottom, left, right
    BandDefaults top, bottom, left, right;
    // setters
    int twoThreshold;     // gray threshold of binarisation
    double satThreshold;  // colour threshold, fraction of full scale
    int32_t drawPer;      // text share (percent) below which text+drawing is a drawing
    int32_t linePer;      // text share (percent) below which text+line art is a drawing
    // resolution used when the file has none and --dpi is not given
    int32_t fallbackDpi;
};

inline constexpr ParameterDefaults kDefaults = {
    /*lineRate*/ 0.3,
    /*photoRate*/ 0.0,
    /*grayRate*/ 0.5,
    /*minFontMm*/ 1.0,
    /*minPhotoWMm*/ 20,
    /*minPhotoHMm*/ 20,
    /*photoPer*/ 30,
    /*edgeDiff*/ 60,
    /*limitEdge*/ 0,
    /*top*/ {8.0, 0},
    /*bottom*/ {8.0, 0},
    /*left*/ {8.0, 0},
    /*right*/ {8.0, 0},
    /*twoThreshold*/ 200,
    /*satThreshold*/ 0.04,
    /*drawPer*/ 5,
    /*linePer*/ 50,
    /*fallbackDpi*/ 300,
};

// What --dpi and --fallback-dpi accept, and --pdf-dpi (PDF and SVG rendering).
struct DpiRange {
    int lo, hi;
};
inline constexpr DpiRange kDpiRange{1, 100000};
inline constexpr DpiRange kRenderDpiRange{10, 2400};

}  // namespace ra_tool

#endif
