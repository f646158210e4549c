/*
 * region_analyzer_c.cpp
 *
 * The C interface over RegionAnalyzer.
 *
 * ra_analyze builds a fresh analyzer for every image and runs the stage
 * chain of DetectImgType itself (RegionAnalyzerStages, src/exact/internal.h),
 * asking the progress callback between the stages.  A fresh analyzer is in
 * the state DetectImgType sets up before its first stage (counts cleared,
 * edge test on); the tests compare the two answer for answer.  A fresh analyzer per image also spares C callers the
 * C++ object's carry-over from one analysis to the next.
 *
 * Nothing here throws: every entry point catches what the C++ side might.
 */
#include "region_analyzer_c.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "exact/internal.h"
#include "region_analyzer_setup.h"

/* Tool defaults (tools/defaults.h, the README's recommended parameters). */
namespace {

const ra_params kRecommended = {
    /*line_rate*/ 0.3,
    /*photo_rate*/ 0.0,
    /*gray_rate*/ 0.5,
    /*min_font_mm*/ 1.0,
    /*min_photo_w_mm*/ 20,
    /*min_photo_h_mm*/ 20,
    /*photo_per*/ 30,
    /*edge_diff*/ 60,
    /*limit_edge*/ 0,
    /*two_threshold*/ 200,
    /*draw_per*/ 5,
    /*line_per*/ 50,
    /*sat_threshold*/ 0.04,
    /*top*/ {8.0, 0, 0},
    /*bottom*/ {8.0, 0, 0},
    /*left*/ {8.0, 0, 0},
    /*right*/ {8.0, 0, 0},
};

/* The name of each stage of the chain, in its order, and its share of a
 * typical run's time (measured on generated whole glasses at 150 and 300
 * dpi), so that the reported fraction moves about evenly with time. */
struct Stage {
    const char* name;
    double share;
};

const Stage kStages[] = {
    {"gray", 0.11},         {"background", 0.05},     {"binarisation", 0.27}, {"saturation", 0.15},
    {"labelling", 0.08},    {"classification", 0.05}, {"decision", 0.29},
};
static_assert(sizeof kStages / sizeof kStages[0] == RegionAnalyzerStages::kStages, "one entry per stage");
const char* const kFinished = "finished";

} // namespace

struct ra_analyzer {
    std::unique_ptr<RegionAnalyzer> analysis; /* the last finished analysis, or null */
    ra_progress_fn progress = nullptr;
    void* user = nullptr;

    mutable bool callbackThrew = false;

    /* A C++ callback may throw: that stops the analysis and is told apart
     * from a failed allocation. */
    bool Cancelled(double done, const char* stage) const
    {
        if (progress == nullptr) return false;
        try {
            return progress(user, done, stage) != 0;
        } catch (...) {
            callbackThrew = true;
            return true;
        }
    }
    int StopCode() const { return callbackThrew ? RA_ERR_CALLBACK : RA_CANCELLED; }
};

extern "C" {

void ra_params_recommended(ra_params* params)
{
    if (params != nullptr) *params = kRecommended;
}

ra_analyzer* ra_create(void) { return new (std::nothrow) ra_analyzer; }

void ra_destroy(ra_analyzer* analyzer) { delete analyzer; }

void ra_set_progress(ra_analyzer* analyzer, ra_progress_fn fn, void* user)
{
    if (analyzer == nullptr) return;
    analyzer->progress = fn;
    analyzer->user = fn != nullptr ? user : nullptr;
}

int ra_analyze(ra_analyzer* analyzer, const uint8_t* pixels, const ra_image* image,
               const ra_params* params, ra_result* result)
{
    if (result != nullptr) *result = ra_result{RA_NONE, 0};
    if (analyzer == nullptr) return RA_ERR_PARAMETER;
    analyzer->analysis.reset(); /* the old planes go before the new ones are built */
    analyzer->callbackThrew = false;
    if (image == nullptr || params == nullptr || result == nullptr || !ra::AnalyzerParamsFit(*params))
        return RA_ERR_PARAMETER;

    try {
        DOCUMENT_DATA doc = ra::AnalyzerDocument(pixels, *image, *params);
        const TIP_THRESHOLD bands = ra::AnalyzerBands(*params);
        std::unique_ptr<RegionAnalyzer> ra(new (std::nothrow) RegionAnalyzer(&doc, bands));
        if (!ra) return RA_ERR_MEMORY;
        ra::SetUpAnalyzer(*ra, *params);

        IMG_TYPE_DATA info{};
        info.ImgType = RA_NONE;
        struct Progress {
            ra_analyzer* analyzer;
            double done;
        } progress{analyzer, 0.0};
        auto before = [](void* user, int stage) {
            Progress& p = *static_cast<Progress*>(user);
            if (p.analyzer->Cancelled(p.done, kStages[stage].name)) return false;
            p.done += kStages[stage].share;
            return true;
        };
        bool stopped = false;
        const int16_t err =
            RegionAnalyzerStages::Run(*ra, RegionAnalyzerStages::kStages, &info, before, &progress, &stopped);
        if (stopped) return analyzer->StopCode();
        if (err != eNoErr) return err;
        if (analyzer->Cancelled(1.0, kFinished)) return analyzer->StopCode();

        // As DetectImgType: the label stops at the last entry a query can name.
        info.ImgLabel = info.ImgType == itPhoto
                            ? (int16_t)std::min<int32_t>(ra->GetPhotoNum(), RegionAnalyzer::kMaxPhotoLabel)
                            : 0;
        *result = ra_result{info.ImgType, info.ImgLabel};
        analyzer->analysis = std::move(ra);
        return RA_OK;
    } catch (...) {
        return RA_ERR_MEMORY;
    }
}

int ra_get_location(const ra_analyzer* analyzer, int32_t entry, ra_location* out)
{
    if (analyzer == nullptr || out == nullptr) return RA_ERR_PARAMETER;
    if (!analyzer->analysis) return RA_ERR_NOT_ANALYZED;
    if (entry < 0 || entry > std::numeric_limits<int16_t>::max()) return RA_ERR_NO_ENTRY;
    IMG_LOCATION loc{};
    const int16_t err = analyzer->analysis->GetLocation((int16_t)entry, &loc);
    if (err != eNoErr) return err;
    *out = ra_location{loc.leftPoint, loc.topPoint, loc.locateW, loc.locateH, loc.actImgW,
                       loc.actImgH,   loc.xTangent, loc.yTangent, loc.theta};
    return RA_OK;
}

int ra_get_color(const ra_analyzer* analyzer, int32_t entry, int32_t* color)
{
    if (analyzer == nullptr || color == nullptr) return RA_ERR_PARAMETER;
    if (!analyzer->analysis) return RA_ERR_NOT_ANALYZED;
    if (entry < 0 || entry > std::numeric_limits<int16_t>::max()) return RA_ERR_NO_ENTRY;
    IMG_TYPE_DATA query{};
    query.ImgLabel = (int16_t)entry;
    const int16_t err = analyzer->analysis->DetectColorType(&query);
    if (err != eNoErr) return err;
    *color = query.ColorType;
    return RA_OK;
}

int ra_get_type_count(const ra_analyzer* analyzer, int32_t type, int32_t* count)
{
    if (analyzer == nullptr || count == nullptr) return RA_ERR_PARAMETER;
    if (!analyzer->analysis) return RA_ERR_NOT_ANALYZED;
    const bool counted = type == RA_PHOTO || type == RA_DRAWING || type == RA_TEXT || type == RA_LINEART;
    *count = counted ? analyzer->analysis->GetTypeNum((int16_t)type) : 0;
    return RA_OK;
}

int ra_get_label_plane(const ra_analyzer* analyzer, const int32_t** plane, size_t* values)
{
    if (analyzer == nullptr || plane == nullptr || values == nullptr) return RA_ERR_PARAMETER;
    if (!analyzer->analysis) return RA_ERR_NOT_ANALYZED;
    int32_t bytes = 0;
    *plane = analyzer->analysis->GetLabelData(&bytes);
    /* Every analysed image is below 2^29 pixels, so the byte count fits. */
    *values = *plane != nullptr ? (size_t)(uint32_t)bytes / sizeof(int32_t) : 0;
    return RA_OK;
}

int ra_get_area_types(const ra_analyzer* analyzer, const int16_t** types, int32_t* count)
{
    if (analyzer == nullptr || types == nullptr || count == nullptr) return RA_ERR_PARAMETER;
    if (!analyzer->analysis) return RA_ERR_NOT_ANALYZED;
    int32_t bytes = 0;
    *types = analyzer->analysis->GetLabelInfo(&bytes);
    *count = *types != nullptr ? bytes / 2 : 0;
    return RA_OK;
}

const char* ra_strerror(int code)
{
    switch (code) {
    case RA_OK: return "success";
    case RA_ERR_NO_ENTRY: return "no such location entry";
    case RA_ERR_MEMORY: return "out of memory";
    case RA_NO_PAPER: return "nothing lies on the glass";
    case RA_ERR_PARAMETER: return "invalid argument or unusable image";
    case RA_CANCELLED: return "analysis cancelled";
    case RA_ERR_NOT_ANALYZED: return "no finished analysis";
    case RA_ERR_CALLBACK: return "the progress callback threw an exception";
    default: return "unknown result code";
    }
}

} // extern "C"
