#include "analysis.h"

#include <chrono>

#include "defaults.h"

namespace ra_tool {

namespace {

Band band(const BandDefaults& d) { return Band{d.widthMm, d.threshold}; }

DOCUMENT_DATA makeDocument(const RgbImage& image, int dpi, const AnalysisParams& p) {
    DOCUMENT_DATA doc{};
    doc.LineRate = p.lineRate;
    doc.PhotoRate = p.photoRate;
    doc.GrayRate = p.grayRate;
    doc.minFontSize = p.minFontMm;
    // The analyzer only reads through this pointer.
    doc.pTargetImage = const_cast<BYTE*>(image.pixels.data());
    doc.ImageW = image.width;
    doc.ImageH = image.height;
    doc.ImgRowByte = static_cast<uint32_t>(image.rowBytes());
    doc.ImgResolution = dpi;
    doc.minPhotoW = p.minPhotoWMm;
    doc.minPhotoH = p.minPhotoHMm;
    doc.PhotoPer = p.photoPer;
    doc.diff = p.edgeDiff;
    doc.LimitEdge = p.limitEdge;
    doc.ImgDataType = 0;  // R G B, three bytes
    return doc;
}

TIP_SET tipSet(const Band& b) {
    TIP_SET set{};
    set.W = b.widthMm;
    set.Thre = static_cast<uint8_t>(b.threshold);
    return set;
}

TIP_THRESHOLD makeBands(const AnalysisParams& p) {
    return TIP_THRESHOLD{tipSet(p.top), tipSet(p.bottom), tipSet(p.left), tipSet(p.right)};
}

void applySetters(RegionAnalyzer& ra, const AnalysisParams& p) {
    ra.SetTwoThreshold(static_cast<int16_t>(p.twoThreshold));
    ra.SetSatThreshold(p.satThreshold);
    ra.SetDrawPer(p.drawPer);
    ra.SetLinePer(p.linePer);
}

int colourOf(RegionAnalyzer& ra, int16_t entry) {
    IMG_TYPE_DATA query{};
    query.ImgLabel = entry;
    query.ColorType = -1;
    return ra.DetectColorType(&query) == eNoErr ? query.ColorType : -1;
}

void readLocations(RegionAnalyzer& ra, const IMG_TYPE_DATA& info, AnalysisResult* result) {
    int first = info.ImgType == itPhoto ? 1 : 0;
    int last = info.ImgType == itPhoto ? info.ImgLabel : 0;
    for (int n = first; n <= last; ++n) {
        LocatedObject obj{n, IMG_LOCATION{}, -1};
        if (ra.GetLocation(static_cast<int16_t>(n), &obj.loc) != eNoErr) continue;
        obj.colorType = colourOf(ra, static_cast<int16_t>(n));
        result->locations.push_back(obj);
    }
}

std::vector<uint8_t> areaTypes(RegionAnalyzer& ra, size_t pixels) {
    std::vector<uint8_t> types(pixels, kNoArea);
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = ra.GetLabelData(&planeBytes);
    const int16_t* info = ra.GetLabelInfo(&infoBytes);
    if (!plane) return types;
    int32_t areas = info ? infoBytes / 2 : 0;
    for (size_t k = 0; k < pixels; ++k) {
        int32_t v = plane[k];
        if (v == 1) {
            types[k] = itText;  // classification leaves text pixels as 1
        } else if (v >= 2 && v - 2 < areas && info[v - 2] != itBackground) {
            types[k] = static_cast<uint8_t>(info[v - 2]);
        }
    }
    return types;
}

}  // namespace

AnalysisParams defaultParams() {
    const ParameterDefaults& d = kDefaults;
    return AnalysisParams{d.lineRate,   d.photoRate,     d.grayRate,   d.minFontMm,   d.minPhotoWMm,
                          d.minPhotoHMm, d.photoPer,     d.edgeDiff,   d.limitEdge,   band(d.top),
                          band(d.bottom), band(d.left),  band(d.right), d.twoThreshold, d.satThreshold,
                          d.drawPer,     d.linePer};
}

std::vector<PhotoRect> photosOf(const std::vector<LocatedObject>& locations) {
    std::vector<PhotoRect> photos;
    for (const LocatedObject& obj : locations)
        if (obj.index > 0) photos.push_back(PhotoRect{obj.index, objectRect(obj.loc), obj.colorType});
    return photos;
}

AnalysisResult analyse(const RgbImage& image, int dpi, const AnalysisParams& params, bool wantAreaTypes) {
    auto start = std::chrono::steady_clock::now();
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
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (wantAreaTypes && result.code == eNoErr)
        result.areaTypes = areaTypes(ra, static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    return result;
}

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

const char* className(const AnalysisResult& result) {
    if (result.code == eNoPaper) return "empty";
    if (result.code != eNoErr) return nullptr;
    switch (result.docType) {
    case itPhoto: return "photo";
    case itTextLine:
    case itText: return "text";
    case itDraw: return "drawing";
    case itMixedDoc: return "mixed";
    default: return nullptr;
    }
}

}  // namespace ra_tool
