/*
 * Runs the analyzer once over a scan and gathers its answers into one AnalysisResult that no
 * longer depends on it. The document type decides which location entries are read; those become
 * the photo list, which the album stage or the print refinement may then replace. An album that is
 * taken ends the run early, so refinement and area types are reached only without one. The naming
 * and classifying functions at the end work from codes or the finished result alone.
 */
#include "analysis.h"

#include <algorithm>
#include <chrono>

#include "album_mode.h"
#include "region_refine.h"

namespace ra_tool {

namespace {

// The query carries the entry in through ImgLabel and the colour back through ColorType. A refused
// query gives -1, whatever the analyzer left in the field.
int colourOf(RegionAnalyzer& ra, int16_t entry) {
    IMG_TYPE_DATA query{};
    query.ImgLabel = entry;
    query.ColorType = -1;
    return ra.DetectColorType(&query) == eNoErr ? query.ColorType : -1;
}

void readLocations(RegionAnalyzer& ra, const IMG_TYPE_DATA& info, AnalysisResult* result) {
    // A photo document is read from entry 1 to ImgLabel, other types from entry 0 alone: ImgLabel
    // 3 reads 1, 2 and 3, while a text page reads just 0.
    int first = info.ImgType == itPhoto ? 1 : 0;
    int last = info.ImgType == itPhoto ? info.ImgLabel : 0;
    for (int n = first; n <= last; ++n) {
        LocatedObject obj{n, IMG_LOCATION{}, -1};
        // A refused entry is skipped, so the list can have gaps. Match entries by their index, not
        // by their position in the vector.
        if (ra.GetLocation(static_cast<int16_t>(n), &obj.loc) != eNoErr) continue;
        obj.colorType = colourOf(ra, static_cast<int16_t>(n));
        result->locations.push_back(obj);
    }
}

// Turns label values into types: 1 is text, and v from 2 up looks up info[v - 2], so label 5 takes
// info[3]. Without a plane every pixel stays kNoArea.
std::vector<uint8_t> areaTypes(RegionAnalyzer& ra, size_t pixels) {
    std::vector<uint8_t> types(pixels, kNoArea);
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = ra.GetLabelData(&planeBytes);
    const int16_t* info = ra.GetLabelInfo(&infoBytes);
    if (!plane) return types;
    // The size comes in bytes and the entries are 16 bits wide. With no info table this is 0, so
    // only text pixels get a type.
    int32_t areas = info ? infoBytes / 2 : 0;
    for (size_t k = 0; k < pixels; ++k) {
        int32_t v = plane[k];
        if (v == 1) {
            types[k] = itText;  // classification leaves text pixels as 1
        } else if (v >= 2 && v - 2 < areas && info[v - 2] != itBackground) {
            // Background areas and labels past the end of the table fail the test above and keep
            // kNoArea.
            types[k] = static_cast<uint8_t>(info[v - 2]);
        }
    }
    return types;
}

// The sizes are in bytes, hence the division by 4 and by 2. A null pointer leaves its vector
// empty.
void copyLabels(RegionAnalyzer& ra, AnalysisResult* result) {
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = ra.GetLabelData(&planeBytes);
    const int16_t* info = ra.GetLabelInfo(&infoBytes);
    if (plane) result->labelPlane.assign(plane, plane + planeBytes / 4);
    if (info) result->labelInfo.assign(info, info + infoBytes / 2);
}

TurnedRect turned(const RF_RECT& r) { return TurnedRect{r.cx, r.cy, r.w, r.h, r.theta}; }

// A joined print is in colour when either part is.
int colourOfParts(const std::vector<LocatedObject>& locations, const std::vector<int>& parts) {
    // The first match sets the colour; after that only itColor can override a known one. Gray with
    // colour gives colour, -1 with gray gives gray, and no parts give -1.
    int colour = -1;
    for (const LocatedObject& obj : locations)
        for (int part : parts)
            if (obj.index == part && (colour < 0 || obj.colorType == itColor)) colour = obj.colorType;
    return colour;
}

// A print the analysis did not locate (location 0) stands for no entry and
// takes the next number after the located photos, for its crop's name.
std::vector<PhotoRect> refinedPhotos(const RF_PRINTS& prints, const std::vector<LocatedObject>& locations) {
    std::vector<PhotoRect> photos;
    int next = 0;
    // Starts from the highest index rather than the count, because entries may be missing: with 1
    // and 3 located, the first recovered print becomes 4.
    for (const LocatedObject& obj : locations) next = std::max(next, obj.index);
    for (int32_t i = 0; i < prints.count; ++i) {
        const RF_PRINT& p = prints.print[i];
        const bool recovered = p.location == 0;
        PhotoRect photo{recovered ? ++next : p.location, turned(p.print), turned(p.picture), -1, {}};
        // The parts must be in place before colourOfParts reads them below. A recovered print with
        // nothing joined has none, so its colour stays -1.
        if (!recovered) photo.from.push_back(p.location);
        if (p.joined > 0) photo.from.push_back(p.joined);
        photo.located = !recovered;
        photo.exact = turned(p.exact);
        photo.joined = p.joined;
        photo.colorType = colourOfParts(locations, photo.from);
        photo.refined = p.refined != 0;
        photo.bordered = p.bordered != 0;
        std::copy(p.moved, p.moved + 4, photo.moved);
        photo.angleChange = p.dtheta;
        photos.push_back(photo);
    }
    return photos;
}

// Frees the refined prints on every way out.
struct PrintsHolder {
    // Starts empty because the destructor also runs when the document is no photo and RefinePrints
    // was never called.
    RF_PRINTS prints{0, nullptr};
    ~PrintsHolder() { ReleasePrints(&prints); }
};

// The refined prints replace the exact photos; the page skew is searched
// outside those prints. A failed print refinement leaves the exact photos
// and lets the skew search use the analyzer's own rectangles.
void refine(const DOCUMENT_DATA& doc, RegionAnalyzer& ra, const IMG_TYPE_DATA& info, AnalysisResult* result) {
    auto start = std::chrono::steady_clock::now();
    Refinement& r = result->refinement;
    r.ran = true;
    // Must live until RefinePageSkew returns, since leaveOut points into it.
    PrintsHolder held;
    const RF_PRINTS* leaveOut = nullptr;
    if (info.ImgType == itPhoto) {
        r.printsCode = RefinePrints(doc, ra, info, &held.prints);
        if (r.printsCode == rfNoErr) {
            result->photos = refinedPhotos(held.prints, result->locations);
            leaveOut = &held.prints;
        }
    }
    RF_SKEW skew{};
    // Runs for every typed document, not just photos; leaveOut is null unless the prints were
    // refined.
    r.skewCode = RefinePageSkew(doc, ra, info, leaveOut, &skew);
    if (r.skewCode == rfNoErr) {
        r.skewFound = skew.found != 0;
        // An angle that was not accepted is stored as 0, while its confidence and column count are
        // still kept.
        r.skew = r.skewFound ? skew.theta : 0.0;
        r.confidence = skew.confidence;
        r.columns = skew.columns;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Entry 0 is the whole document and is left out. With no border known yet, picture and print share
// one rectangle, and each photo stands for its own entry.
std::vector<PhotoRect> photosOf(const std::vector<LocatedObject>& locations) {
    std::vector<PhotoRect> photos;
    for (const LocatedObject& obj : locations) {
        if (obj.index <= 0) continue;
        TurnedRect rect = objectRect(obj.loc);
        PhotoRect photo{obj.index, rect, rect, obj.colorType, {obj.index}};
        photo.exact = rect;
        photos.push_back(photo);
    }
    return photos;
}

AnalysisResult analyse(const PixelView& image, int dpi, const AnalysisParams& params, const AnalysisRequest& request) {
    auto start = std::chrono::steady_clock::now();
    // The analyzer is given the address of doc, so doc is declared first and thereby outlives it.
    DOCUMENT_DATA doc = makeDocument(image, dpi, params);
    RegionAnalyzer ra(&doc, makeBands(params));
    applySetters(ra, params);

    AnalysisResult result;
    IMG_TYPE_DATA info{};
    info.ImgType = -1;
    result.code = ra.DetectImgType(&info);
    if (result.code == eNoErr) {
        result.docType = info.ImgType;
        result.imgLabel = info.ImgLabel;
        readLocations(ra, info, &result);
        result.photos = photosOf(result.locations);
        result.colorType = colourOf(ra, info.ImgLabel);
    }
    if (result.code == eNoErr || result.code == eNoPaper) {
        const int16_t types[4] = {itPhoto, itDraw, itText, itLineart};
        for (int i = 0; i < 4; ++i) result.counts[i] = ra.GetTypeNum(types[i]);
    }
    // Taken before the label copy and the later stages, which keeps their time out of the figure.
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Copied ahead of the album's early return, so an album result still carries the labels,
    // though no area types.
    if (request.labels && result.code == eNoErr) copyLabels(ra, &result);
    // A black album page may leave the analysis nothing to see; a failed
    // analysis stays a failure.
    bool typed = result.code == eNoErr;
    // Without refine the album stage is skipped even for AlbumMode::On.
    if (request.refine && request.album != AlbumMode::Off && (typed || result.code == eNoPaper))
        runAlbumStage(image, doc, typed ? &info : nullptr, request.album, &result);
    if (result.album.used) return result;  // album prints need no refinement and no area tint
    if (request.refine && typed) refine(doc, ra, info, &result);
    if (request.areaTypes && typed)
        result.areaTypes = areaTypes(ra, static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    return result;
}

// Knows the analyzer's own codes only; the refinement and album codes are RefineError values and
// would be misnamed here.
const char* codeName(int code) {
    switch (code) {
    case eNoErr: return "eNoErr";
    case eInVaildImgLabel: return "eInVaildImgLabel";
    case eMemFullErr: return "eMemFullErr";
    case eNoPaper: return "eNoPaper";
    case eNeedLess: return "eNeedLess";
    case eParameterErr: return "eParameterErr";
    case eHolderErr: return "eHolderErr";
    default: return "unknown";
    }
}

const char* typeName(int type) {
    switch (type) {
    case itMixedDoc: return "itMixedDoc";
    case itPhoto: return "itPhoto";
    case itDraw: return "itDraw";
    case itTextLine: return "itTextLine";
    case itText: return "itText";
    case itLineart: return "itLineart";
    case itLongline: return "itLongline";
    case itBackground: return "itBackground";
    default: return "unknown";
    }
}

// The album test comes first because a taken album counts even when the analysis itself ended in
// eNoPaper.
bool holdsPhotos(const AnalysisResult& result) {
    return result.album.used || (result.code == eNoErr && result.docType == itPhoto);
}

// skewFound stays false when the refinement did not run, so a photo document with exact answers
// alone is never mixed.
bool isMixed(const AnalysisResult& result) {
    return !result.album.used && result.code == eNoErr && result.docType == itPhoto && result.refinement.skewFound;
}

// The album is tested before eNoPaper, or an album page the analysis saw as empty glass would be
// called empty. Callers must handle nullptr, which also comes back for types without a class, such
// as itLineart.
const char* className(const AnalysisResult& result) {
    if (result.album.used) return "photo";
    if (result.code == eNoPaper) return "empty";
    if (result.code != eNoErr) return nullptr;
    switch (result.docType) {
    case itPhoto: return isMixed(result) ? "mixed" : "photo";
    case itTextLine:
    case itText: return "text";
    case itDraw: return "drawing";
    case itMixedDoc: return "mixed";
    default: return nullptr;
    }
}

}  // namespace ra_tool
