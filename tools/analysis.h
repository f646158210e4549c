// One run of the analyzer over one decoded scan, followed by the library's
// refinement (unless the exact answers alone are asked for), and everything
// the outputs need from both, copied out so the analyzer can go before the
// files are drawn. The refined prints (or, on an album page, the album's
// prints) take the place of the exact photos in `photos`, which every output
// reads; the exact records stay in `locations`.
#ifndef REGION_ANALYZE_ANALYSIS_H
#define REGION_ANALYZE_ANALYSIS_H

#include <cstdint>
#include <string>
#include <vector>

#include "analyzer_setup.h"
#include "geometry.h"
#include "image.h"
#include "region_album.h"
#include "region_analyzer.h"

namespace ra_tool {

struct LocatedObject;
struct PhotoRect;

// Per-pixel area type for the overlay; kNoArea where nothing was found.
constexpr uint8_t kNoArea = 255;

struct LocatedObject {
    int index;        // location entry: 0 the document, 1.. the photos
    IMG_LOCATION loc; // label not filled (GetLocation does not copy it)
    int colorType;    // ImgColorType, or -1 when the analyzer did not answer
};

// The record's own fields, by the names the outputs give them, in their order.
template <class Field>
void forEachLocationField(const IMG_LOCATION& l, Field&& field) {
    field("topPoint", l.topPoint);
    field("leftPoint", l.leftPoint);
    field("locateW", l.locateW);
    field("locateH", l.locateH);
    field("actImgW", l.actImgW);
    field("actImgH", l.actImgH);
    field("xTangent", l.xTangent);
    field("yTangent", l.yTangent);
    field("theta", l.theta);
}

// A photo as the outputs use it: the whole print (refined, or the location
// record's rectangle with --exact), the picture inside its border, and its
// colour.
struct PhotoRect {
    int index;           // the photo's location index, also the N of its crop
    TurnedRect rect;     // the whole print, border included
    TurnedRect picture;  // inside the border; = rect when no border was seen
    int colorType;       // ImgColorType, or -1
    std::vector<int> from;  // location entries it stands for: index, and a part joined into it
    bool located = true;    // stands for a location entry (a recovered or an album print does not)
    TurnedRect exact{};     // the location entry's rectangle, when located
    int joined = 0;         // the entry joined into it, or 0
    bool refined = false;   // joined, or a side or the angle moved
    bool bordered = false;  // a border between picture and print edge was seen
    double moved[4] = {0.0, 0.0, 0.0, 0.0};  // outward move, px: left, top, right, bottom of its own frame
    double angleChange = 0.0;                // radians, refined minus exact
};

// What the refinement adds beyond the photos. Its codes are RefineError.
struct Refinement {
    bool ran = false;        // false with --exact and for an empty glass
    int printsCode = 0;      // RefinePrints (photo documents only)
    int skewCode = 0;        // RefinePageSkew
    bool skewFound = false;  // the page-skew search was accepted
    double skew = 0.0;       // radians, when found
    double confidence = 0.0; // peak ratio of the search
    int columns = 0;         // page columns scored apart
    double seconds = 0.0;
};

// Whether the prints of an album page replace the exact photos: Auto when
// the library judges the glass covered by an album page, On always, Off never.
enum class AlbumMode { Auto, On, Off };

struct AlbumStage {
    bool checked = false;  // the automatic choice ran
    bool used = false;     // the photos are the album's prints (the refinement then does not run)
    bool forced = false;   // --album on
    int choiceCode = 0;    // IsAlbumPage (RefineError)
    int printsCode = 0;    // AlbumPrints (RefineError)
    RF_ALBUM_PAGE page{};  // what the page model saw
    double seconds = 0.0;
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
    std::vector<int32_t> labelPlane;   // the analyzer's label plane and label info, on request
    std::vector<int16_t> labelInfo;
    Refinement refinement;
    AlbumStage album;
    double seconds = 0.0;              // the exact analysis alone
};

struct AnalysisRequest {
    bool refine = true;      // false: the library's exact answers alone, no refinement run
    bool areaTypes = false;  // the per-pixel area types, for the overlay
    bool labels = false;     // copies of the analyzer's label plane and label info
    AlbumMode album = AlbumMode::Auto;  // only with refine
};

// Runs DetectImgType, reads back the locations and colours, then looks for
// an album page and, when none is taken, refines the prints and the page
// skew. dpi is the resolution the analysis is told. A code other than eNoErr
// and eNoPaper means the analysis failed; the result then holds only the
// code. The pixels are read in place, in any of the analyzer's layouts.
AnalysisResult analyse(const PixelView& image, int dpi, const AnalysisParams& params, const AnalysisRequest& request);
inline PixelView viewOf(const RgbImage& image) {
    return PixelView{image.pixels.data(), image.width, image.height, static_cast<uint32_t>(image.rowBytes()), 0};
}
inline AnalysisResult analyse(const RgbImage& image, int dpi, const AnalysisParams& params,
                              const AnalysisRequest& request) {
    return analyse(viewOf(image), dpi, params, request);
}

// The image description analyse() builds the analyzer from, for drivers
// that need the analyzer itself (with makeBands and applySetters).
inline DOCUMENT_DATA makeDocument(const RgbImage& image, int dpi, const AnalysisParams& params) {
    return makeDocument(viewOf(image), dpi, params);
}

// The photos among location entries (index > 0), as turned rectangles.
std::vector<PhotoRect> photosOf(const std::vector<LocatedObject>& locations);

const char* codeName(int code);
const char* typeName(int type);
// A photo document, or an album page: the results with photos to report.
bool holdsPhotos(const AnalysisResult& result);

// photo, text, drawing, mixed or empty; nullptr when the result has no type.
// A photo document whose accepted page text lies outside its photos is mixed;
// an album page is a photo document.
const char* className(const AnalysisResult& result);

// A photo document with page text beside its photos (the refinement's page
// skew accepted on the ink outside them).
bool isMixed(const AnalysisResult& result);

}  // namespace ra_tool

#endif
