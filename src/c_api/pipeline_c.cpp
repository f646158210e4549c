/*
 * pipeline_c.cpp
 *
 * The C functions of include/region_pipeline.h over the pipeline
 * (src/pipeline/).  Nothing is thrown out of them.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <exception>
#include <new>

#include "pipeline/pipeline_internal.h"
#include "region_pipeline.h"

namespace {

ra::pipeline::Store* StoreOf(ra_pipeline_result* r) { return static_cast<ra::pipeline::Store*>(r->internal); }

}  // namespace

extern "C" {

void ra_pipeline_defaults(ra_pipeline_options* options)
{
    if (options == nullptr) return;
    *options = ra_pipeline_options{};
    options->refine = 1;
    options->album = RA_ALBUM_AUTO;
    options->crop_to = RA_CROP_PRINT;
    options->dpi_source = RA_DPI_OPTION;
    ra_params_recommended(&options->params);
}

int ra_pipeline_run(const uint8_t* pixels, const ra_image* image, const ra_pipeline_options* options,
                    ra_pipeline_result** out)
{
    if (out == nullptr) return RA_PIPELINE_NULL_ARGUMENT;
    *out = nullptr;
    auto* store = new (std::nothrow) ra::pipeline::Store;
    if (store == nullptr) return RA_PIPELINE_MEMORY;
    store->result.internal = store;
    *out = &store->result;
    try {
        if (pixels == nullptr || image == nullptr || options == nullptr) {
            store->message = "pixels, image and options must not be null";
            store->result.status = RA_PIPELINE_NULL_ARGUMENT;
        } else {
            ra::pipeline::Run(pixels, *image, *options, store);
        }
    } catch (const std::bad_alloc&) {
        store->message = "out of memory";
        store->result.status = RA_PIPELINE_MEMORY;
    } catch (const std::exception& e) {
        store->message = e.what();
        store->result.status = RA_PIPELINE_INTERNAL;
    } catch (...) {
        store->message = "unknown failure";
        store->result.status = RA_PIPELINE_INTERNAL;
    }
    store->result.message = store->message.c_str();
    return store->result.status;
}

void ra_pipeline_release(ra_pipeline_result* result)
{
    if (result != nullptr) delete StoreOf(result);
}

void ra_pipeline_release_planes(ra_pipeline_result* result)
{
    if (result == nullptr) return;
    ra::pipeline::Store* store = StoreOf(result);
    std::vector<uint8_t>().swap(store->areaTypes);
    std::vector<int32_t>().swap(store->labelPlane);
    std::vector<int16_t>().swap(store->labelInfo);
    store->Publish();
}

int ra_pipeline_check_override(const char* text, char* why, size_t why_bytes)
{
    std::string reason = "a null override";
    try {
        ra::RunTunables scratch;
        if (text != nullptr &&
            ra::ApplyOverride(ra::TunableRegistry(&scratch), text, &reason) == ra::TunableStatus::ok)
            return RA_PIPELINE_OK;
    } catch (...) {
        reason = "out of memory";
    }
    if (why != nullptr && why_bytes > 0) {
        const size_t n = std::min(reason.size(), why_bytes - 1);
        std::memcpy(why, reason.data(), n);
        why[n] = '\0';
    }
    return RA_PIPELINE_BAD_OVERRIDE;
}

void ra_rect_corners(const ra_turned_rect* rect, double corners[4][2])
{
    if (rect == nullptr || corners == nullptr) return;
    const ra::pipeline::Quad q = ra::pipeline::CornersOf(*rect);
    for (size_t k = 0; k < 4; ++k) corners[k][0] = q[k].x, corners[k][1] = q[k].y;
}

void ra_location_frame(const ra_location* loc, double frame[4][2])
{
    if (loc == nullptr || frame == nullptr) return;
    const ra::pipeline::Quad q = ra::pipeline::LocationFrame(*loc);
    for (size_t k = 0; k < 4; ++k) frame[k][0] = q[k].x, frame[k][1] = q[k].y;
}

void ra_location_object(const ra_location* loc, ra_turned_rect* object)
{
    if (loc != nullptr && object != nullptr) *object = ra::pipeline::ObjectRect(*loc);
}

int ra_area_tint(int32_t type, uint8_t rgb[3])
{
    static const struct {
        int32_t type;
        uint8_t rgb[3];
    } kTints[] = {{RA_PHOTO, {40, 110, 255}}, {RA_DRAWING, {255, 140, 0}}, {RA_TEXT, {220, 20, 60}},
                  {RA_LINEART, {170, 0, 200}}, {RA_LONGLINE, {0, 170, 170}}};
    for (const auto& t : kTints)
        if (t.type == type) {
            if (rgb != nullptr) rgb[0] = t.rgb[0], rgb[1] = t.rgb[1], rgb[2] = t.rgb[2];
            return 1;
        }
    return 0;
}

const char* ra_warning_name(int32_t code)
{
    static const char* const kNames[RA_WARN_COUNT] = {"photo-at-edge",  "photo-overlap", "refinement-failed",
                                                      "album-failed",   "no-photo-kept", "skew-not-measured",
                                                      "resolution-estimated", "page-turn-uncertain"};
    return code >= 0 && code < RA_WARN_COUNT ? kNames[code] : "unknown";
}

const char* ra_review_name(int32_t code)
{
    static const char* const kNames[RA_REVIEW_COUNT] = {"print-edge-unsure", "print-unsure",   "class-unsure",
                                                        "prints-doubtful",   "cut-off",        "album-unsure"};
    return code >= 0 && code < RA_REVIEW_COUNT ? kNames[code] : "unknown";
}

const char* ra_class_name(int32_t docClass)
{
    static const char* const kNames[] = {"photo", "text", "drawing", "mixed", "empty"};
    return docClass >= RA_CLASS_PHOTO && docClass <= RA_CLASS_EMPTY ? kNames[docClass] : nullptr;
}

const char* ra_skew_source_name(int32_t source)
{
    switch (source) {
    case RA_SKEW_REFINED: return "refined";
    case RA_SKEW_EXACT: return "exact";
    default: return "none";
    }
}

const char* ra_orientation_source_name(int32_t source)
{
    switch (source) {
    case RA_ORIENTATION_TEXT: return "text";
    case RA_ORIENTATION_UNCERTAIN: return "uncertain";
    default: return "none";
    }
}

const char* ra_page_side_name(int32_t side)
{
    switch (side) {
    case RA_PAGE_SINGLE: return "single";
    case RA_PAGE_LEFT: return "left";
    case RA_PAGE_RIGHT: return "right";
    default: return "unknown";
    }
}

const char* ra_tone_name(int32_t tone)
{
    switch (tone) {
    case RA_TONE_GRAY: return "gray";
    case RA_TONE_TONED: return "toned";
    case RA_TONE_COLOUR: return "colour";
    default: return "unknown";
    }
}

const char* ra_pipeline_status_text(int32_t status)
{
    switch (status) {
    case RA_PIPELINE_OK: return "analysed";
    case RA_PIPELINE_ANALYSIS_FAILED: return "the exact analysis failed";
    case RA_PIPELINE_NULL_ARGUMENT: return "a null argument";
    case RA_PIPELINE_BAD_LAYOUT: return "an unknown pixel layout";
    case RA_PIPELINE_BAD_OPTION: return "an option out of its range";
    case RA_PIPELINE_BAD_OVERRIDE: return "a tunable override that does not fit";
    case RA_PIPELINE_MEMORY: return "out of memory";
    case RA_PIPELINE_BAD_IMAGE: return "a resolution below 1 dpi";
    default: return "an internal failure";
    }
}

}  // extern "C"
