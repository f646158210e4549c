#include "analysis.h"

namespace ra_tool {

ra::PipelineResult analyse(const PixelView& image, int dpi, const AnalysisParams& params,
                           const AnalysisRequest& request) {
    ra_pipeline_options o = ra::PipelineDefaults();
    o.refine = request.refine ? 1 : 0;
    o.album = !request.refine                     ? RA_ALBUM_OFF
              : request.album == AlbumMode::On  ? RA_ALBUM_ON
              : request.album == AlbumMode::Off ? RA_ALBUM_OFF
                                                : RA_ALBUM_AUTO;
    o.crop_to = request.cropTo == CropTo::Picture ? RA_CROP_PICTURE : RA_CROP_PRINT;
    o.dpi_source = request.dpiSource;
    o.area_types = request.areaTypes ? 1 : 0;
    o.labels = request.labels ? 1 : 0;
    o.params = paramsOf(params);
    o.trace = request.trace;
    const ra_image described{image.width, image.height, image.rowBytes, image.dataType, dpi};
    return ra::RunPipeline(image.data, described, o, request.overrides);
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

}  // namespace ra_tool
