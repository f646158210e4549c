// One run of the analyzer over one decoded scan, and everything the outputs
// need from it, copied out so the analyzer can go before the files are drawn.
#ifndef REGION_ANALYZE_ANALYSIS_H
#define REGION_ANALYZE_ANALYSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "geometry.h"
#include "image.h"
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

AnalysisParams defaultParams();

struct LocatedObject;
struct PhotoRect;

// Per-pixel area type for the overlay; kNoArea where nothing was found.
constexpr uint8_t kNoArea = 255;

struct LocatedObject {
    int index;        // location entry: 0 the document, 1.. the photos
    IMG_LOCATION loc; // label not filled (GetLocation does not copy it)
    int colorType;    // ImgColorType, or -1 when the analyzer did not answer
};

// A photo as the outputs use it: its turned rectangle (from the location
// record; a later stage may put a better one in its place) and its colour.
struct PhotoRect {
    int index;        // the photo's location index, also the N of its crop
    TurnedRect rect;
    int colorType;    // ImgColorType, or -1
};

struct AnalysisResult {
    int code = 0;          // RegionAnalyzerError of DetectImgType
    int docType = -1;      // ImgFilmType, -1 when no type was decided
    int imgLabel = 0;
    int colorType = -1;    // document colour (ImgColorType), -1 unknown
    int32_t counts[4] = {0, 0, 0, 0};  // photo, drawing, text, line art (GetTypeNum)
    std::vector<LocatedObject> locations;
    std::vector<PhotoRect> photos;     // the photos of a photo document, from `locations`
    std::vector<uint8_t> areaTypes;    // filled only on request: ImageW * ImageH
    double seconds = 0.0;
};

// Runs DetectImgType and reads back the locations and colours. dpi is the
// resolution the analysis is told. A code other than eNoErr and eNoPaper
// means the analysis failed; the result then holds only the code.
AnalysisResult analyse(const RgbImage& image, int dpi, const AnalysisParams& params, bool wantAreaTypes);

// The photos among location entries (index > 0), as turned rectangles.
std::vector<PhotoRect> photosOf(const std::vector<LocatedObject>& locations);

const char* codeName(int code);
const char* typeName(int type);
// photo, text, drawing, mixed or empty; nullptr when the result has no type.
const char* className(const AnalysisResult& result);

}  // namespace ra_tool

#endif
