/*
 * region_pipeline.h
 *
 * The whole analysis of one scan in one call: the exact analysis, the
 * album stage, the refinement of prints and page skew, and the answers
 * made from them (document class, colour, page skew and its source, each
 * print's colour, warnings, confidences).  The region-analyze tool and
 * the Python module report what this returns.
 *
 * Entry points, in data-flow order:
 *   ra_pipeline_defaults   options as the tool's defaults
 *   ra_pipeline_run        pixels + options -> a result
 *   ra_pipeline_release    frees a result
 *   ra_pipeline_check_override   an override's text, before any run
 *   ra_rect_corners, ra_location_frame, ra_location_object, ra_area_tint, ra_warning_name, ra_review_name, ra_class_name, ra_skew_source_name, ra_orientation_source_name
 *   ra::RunPipeline, ra::PipelineResult   (C++: the same, RAII)
 *
 * Plain C (C11) with a C++ section at the end.  Nothing is thrown across
 * the C functions.  The records below are the only definition of what a
 * pipeline answer holds.
 *
 * Confidences are scores in [0, 1] built from figures the pipeline has;
 * they are NOT calibrated (a 0.8 is not right 80 % of the time); they
 * order answers from doubtful to sure and nothing more.  How each is made:
 *   skew    refined: 1 - 1 / peak ratio of the search (the best coarse
 *           score over the median); the analyzer's own angle of a text
 *           page: 0.5, or 0.1 when it is exactly 0 (not measured); none: 0.
 *   class   empty glass 1; album page 0.5 + 0.5 x (1 - glass share) x
 *           (1 - stray ink); a photo document with page text: the share of
 *           the dominant area type x the skew confidence; otherwise the
 *           share of the area type behind the class among the four counts
 *           (a drawing's: drawing and line-art areas together, as the
 *           analyzer counts a drawing's strokes as line art; 0.5 when
 *           nothing was counted).
 *   orientation   the line axis's margin (how much more of the ink
 *           profile is line peaks across the lines than along them, over
 *           twice the margin asked) x the agreement of the lines' up/down
 *           votes (z of the majority over a fair split, over full_z), each
 *           capped at 1; below orientation.min_confidence: uncertain.
 *   print   1, halved when it touches the glass edge or a border band,
 *           halved when it overlaps another print; a refined located
 *           print x (0.5 + 0.5 x the overlap of its exact and refined
 *           rectangles over the larger), x 0.9 when no border was seen;
 *           a recovered print x 0.6; an album print x (0.6 + 0.4 x solid /
 *           candidates of the page model).
 */
#ifndef REGION_PIPELINE_H
#define REGION_PIPELINE_H

#include <stddef.h>
#include <stdint.h>

#include "region_analyzer_api.h"
#include "region_analyzer_c.h"
#include "region_pixel_layout.h"
#include "region_trace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What ra_pipeline_run returns (and result->status holds). */
enum ra_pipeline_status {
    RA_PIPELINE_OK = 0,              /* analysed; result->code is eNoErr or eNoPaper */
    RA_PIPELINE_ANALYSIS_FAILED = 1, /* the exact analysis refused or failed: result->code */
    RA_PIPELINE_NULL_ARGUMENT = 2,   /* pixels, image, options or out null */
    RA_PIPELINE_BAD_LAYOUT = 3,      /* image->layout not in region_pixel_layout.h */
    RA_PIPELINE_BAD_OPTION = 4,      /* an enum option out of range, or parameters the analysis refuses */
    RA_PIPELINE_BAD_OVERRIDE = 5,    /* an override not "module.name=value" of a known tunable in range */
    RA_PIPELINE_MEMORY = 6,          /* an allocation failed */
    RA_PIPELINE_INTERNAL = 7,        /* anything else; message says what */
    RA_PIPELINE_BAD_IMAGE = 8        /* image->dpi below 1: no length of the refinement could be measured */
};

enum ra_album_mode { RA_ALBUM_AUTO = 0, RA_ALBUM_ON = 1, RA_ALBUM_OFF = 2 };
enum ra_crop_to { RA_CROP_PRINT = 0, RA_CROP_PICTURE = 1 };
/* How the resolution was given (options) and where the one used came from
 * (result): a stated one (file, default) the content contradicts is
 * replaced by the estimate; an option is always used. */
enum ra_dpi_source { RA_DPI_FILE = 0, RA_DPI_OPTION = 1, RA_DPI_DEFAULT = 2, RA_DPI_ESTIMATED = 3 };
enum ra_skew_source { RA_SKEW_NONE = 0, RA_SKEW_REFINED = 1, RA_SKEW_EXACT = 2 };
/* Where the page's quarter turn comes from: none (not a text, mixed or
 * drawing page, or the exact analysis alone), its text (certain), or its
 * text below the confidence that reports a turn (then orientation_deg 0). */
enum ra_orientation_source { RA_ORIENTATION_NONE = 0, RA_ORIENTATION_TEXT = 1, RA_ORIENTATION_UNCERTAIN = 2 };
enum ra_doc_class {
    RA_CLASS_NONE = -1, /* no type decided */
    RA_CLASS_PHOTO = 0,
    RA_CLASS_TEXT = 1,
    RA_CLASS_DRAWING = 2,
    RA_CLASS_MIXED = 3,
    RA_CLASS_EMPTY = 4
};
/* Doubts a person should check; ra_warning_name gives the stable
 * identifier ("photo-at-edge", ...). */
enum ra_warning_code {
    RA_WARN_PHOTO_AT_EDGE = 0,
    RA_WARN_PHOTO_OVERLAP = 1,
    RA_WARN_REFINEMENT_FAILED = 2,
    RA_WARN_ALBUM_FAILED = 3,
    RA_WARN_NO_PHOTO_KEPT = 4,
    RA_WARN_SKEW_NOT_MEASURED = 5,
    RA_WARN_DPI_ESTIMATED = 6,       /* the resolution used is the content's, not the one stated */
    RA_WARN_PAGE_TURN_UNCERTAIN = 7, /* an album page may lie turned; its crops are left as they lie */
    RA_WARN_COUNT = 8
};
/* Why a scan needs a person before its crops are taken as they are;
 * ra_review_name gives the stable identifier.  The decision is made from
 * what the pipeline measured (review.cpp, tunables "review"). */
enum ra_review_code {
    RA_REVIEW_PRINT_EDGE_UNSURE = 0, /* "print-edge-unsure": a side of a print was not found again */
    RA_REVIEW_PRINT_UNSURE = 1,      /* "print-unsure": a print's confidence is low */
    RA_REVIEW_CLASS_UNSURE = 2,      /* "class-unsure": the page's class is doubtful */
    RA_REVIEW_PRINTS_DOUBTFUL = 3,   /* "prints-doubtful": overlap, a failed stage, nothing kept */
    RA_REVIEW_CUT_OFF = 4,           /* "cut-off": a print is cut by the glass edge */
    RA_REVIEW_ALBUM_UNSURE = 5,      /* "album-unsure": the album page model saw little */
    RA_REVIEW_COUNT = 6
};
typedef struct ra_review_reason {
    int32_t code;         /* enum ra_review_code */
    int32_t photo_count;  /* photos[0 .. photo_count): print indexes concerned */
    const int32_t* photos;
    const char* message;  /* one English sentence */
} ra_review_reason;
RA_API const char* ra_review_name(int32_t code); /* "print-unsure", ...; "unknown" */

/* What a print's crop shows, read from its own pixels at full resolution:
 * gray only when writing it gray loses nothing (no tint, no colour);
 * toned when one hue runs through it (sepia, a cast); else colour.  A
 * crop is written gray only when gray. */
enum ra_print_tone { RA_TONE_GRAY = 0, RA_TONE_TONED = 1, RA_TONE_COLOUR = 2 };
RA_API const char* ra_tone_name(int32_t tone); /* "gray", "toned", "colour"; "unknown" */

/* Where a print comes from. */
enum ra_print_origin {
    RA_PRINT_LOCATED = 0,  /* a location entry of the exact analysis (maybe refined) */
    RA_PRINT_RECOVERED = 1,/* found by the refinement where the analysis located none */
    RA_PRINT_ALBUM = 2     /* one of the album search's prints */
};

/* A turned rectangle: centre (column, row; pixel-corner coordinates),
 * own width and height, theta radians, positive clockwise as displayed. */
typedef struct ra_turned_rect {
    double cx, cy, w, h, theta;
} ra_turned_rect;

typedef struct ra_pipeline_options {
    int32_t refine;     /* 1: refined answers (default); 0: the exact analysis alone */
    int32_t album;      /* enum ra_album_mode (with refine only; RA_ALBUM_ON needs refine) */
    int32_t crop_to;    /* enum ra_crop_to: which rectangle each print's `crop` is */
    int32_t dpi_source; /* enum ra_dpi_source but not estimated: how image->dpi was given */
    int32_t area_types; /* 1: a per-pixel area-type plane for an overlay */
    int32_t labels;     /* 1: copies of the analyzer's label plane and area types */
    ra_params params;   /* ra_params_recommended by default */
    const RA_TRACE_SINK* trace;     /* null: no trace */
    const char* const* overrides;   /* "module.name=value", override_count of them */
    int32_t override_count;
    int32_t reserved;
} ra_pipeline_options;

typedef struct ra_pipeline_location {
    int32_t index;        /* 0 the document, 1 ... the photos */
    int32_t color_type;   /* enum ra_color, -1 when the analyzer did not answer */
    ra_location loc;      /* the record as the analyzer gives it */
    double frame[4][2];   /* the record's frame: top-left, top-right, bottom-right, bottom-left */
    ra_turned_rect object;/* the object: the frame grown by the pixel it lies inside */
} ra_pipeline_location;

typedef struct ra_pipeline_print {
    int32_t index;        /* location entry, or the next free number (its crop's N) */
    int32_t origin;       /* enum ra_print_origin */
    ra_turned_rect print; /* the whole print, border included */
    ra_turned_rect picture; /* inside the border; = print when none was seen */
    ra_turned_rect exact; /* the location entry's rectangle (located prints) */
    ra_turned_rect crop;  /* print or picture, as options.crop_to says */
    int32_t color_type;   /* enum ra_color, or -1 */
    int32_t from_count;   /* location entries it stands for: from[0 .. from_count) */
    int32_t from[2];
    int32_t joined;       /* the entry joined into it, or 0 */
    int32_t refined;      /* joined, or a side or the angle moved */
    int32_t bordered;     /* a border between picture and print edge was seen */
    int32_t tone;         /* enum ra_print_tone: what the crop shows, read from it */
    double moved[4];      /* outward move, px: left, top, right, bottom of its own frame */
    double angle_change;  /* radians, refined minus exact */
    double confidence;    /* see the top of this file */
} ra_pipeline_print;

typedef struct ra_pipeline_warning {
    int32_t code;         /* enum ra_warning_code */
    int32_t photo_count;  /* photos[0 .. photo_count) concerned */
    int32_t photos[2];
    const char* message;  /* one English sentence */
} ra_pipeline_warning;

typedef struct ra_pipeline_refinement {
    int32_t ran;          /* 0 for the exact analysis alone, an empty glass, an album page */
    int32_t prints_code;  /* RefinePrints (photo documents only), RefineError */
    int32_t skew_code;    /* RefinePageSkew */
    int32_t skew_found;   /* the page-skew search was accepted */
    double skew;          /* radians, when found */
    double peak_ratio;    /* of the search */
    int32_t columns;      /* page columns scored apart */
    int32_t reserved;
    double seconds;
} ra_pipeline_refinement;

/* What the page model saw (RF_ALBUM_PAGE, region_album.h). */
typedef struct ra_album_page {
    double glass_share, page_rgb[3], noise, stray_ink;
    int32_t outside[4];   /* left, top, right, bottom */
    int32_t candidates, solid, modelled, reserved;
} ra_album_page;

/* An album page or one page of a spread, as it lies in the image and
 * clipped to it; orientation_deg turns it clockwise upright (0 until a
 * turn is judged), orientation_confidence how sure that is. */
enum ra_page_side { RA_PAGE_SINGLE = 0, RA_PAGE_LEFT = 1, RA_PAGE_RIGHT = 2 };
RA_API const char* ra_page_side_name(int32_t side); /* "single", "left", "right"; "unknown" */
typedef struct ra_album_leaf {
    double polygon[4][2]; /* x, y: clockwise from the top-left as it lies */
    int32_t side;         /* enum ra_page_side: a spread's left (or top) and right page */
    int32_t orientation_deg;
    double orientation_confidence;
} ra_album_leaf;

typedef struct ra_pipeline_album {
    int32_t checked;      /* the automatic choice ran */
    int32_t used;         /* the prints are the album's (no refinement then) */
    int32_t forced;       /* RA_ALBUM_ON */
    int32_t choice_code;  /* IsAlbumPage, RefineError */
    int32_t prints_code;  /* AlbumPrints */
    int32_t reserved;
    ra_album_page page;
    double seconds;
} ra_pipeline_album;

typedef struct ra_pipeline_result {
    int32_t status;       /* enum ra_pipeline_status */
    int32_t code;         /* the exact analysis's RegionAnalyzerError */
    const char* message;  /* why, when status is not RA_PIPELINE_OK; else "" */
    int32_t doc_type;     /* ImgFilmType, -1 when none was decided */
    int32_t img_label;
    int32_t color_type;   /* the analyzer's colour of the document, -1 unknown */
    int32_t doc_class;    /* enum ra_doc_class */
    int32_t in_colour;    /* the document shows colour (an empty glass does not) */
    int32_t holds_photos; /* a photo document or an album page */
    int32_t page_text;    /* a photo document with page text beside its photos */
    int32_t counts[4];    /* areas: photo, drawing, text, line art */
    /* The resolution the analysis used and its source (enum ra_dpi_source);
     * dpi_stated is image->dpi as given; dpi_confidence how well the
     * content bears the one used out (an option: 1; nothing measured: 0.1). */
    int32_t dpi, dpi_source, dpi_stated, reserved_dpi;
    double dpi_confidence;
    const ra_pipeline_location* locations;
    int32_t location_count;
    int32_t print_count;
    const ra_pipeline_print* prints;
    /* The page skew reported (radians) and its source; exact_skew is the
     * analyzer's own angle of a text page, refined_skew the accepted search
     * of any document. */
    int32_t skew_source;  /* enum ra_skew_source; RA_SKEW_NONE: no skew */
    int32_t has_exact_skew, has_refined_skew, reserved;
    double skew, exact_skew, refined_skew;
    double skew_confidence, class_confidence;
    /* The clockwise turn as displayed, 0, 90, 180 or 270 degrees, that
     * stands the page's text upright, on top of the (small) skew: a page
     * turned so is upright once turned by orientation_deg clockwise and
     * then by -skew.  orientation_confidence: how sure the text is, also
     * when uncertain. */
    int32_t orientation_deg;
    int32_t orientation_source; /* enum ra_orientation_source */
    double orientation_confidence;
    ra_pipeline_refinement refinement;
    ra_pipeline_album album;
    const ra_pipeline_warning* warnings;
    int32_t warning_count;
    int32_t label_info_count;
    const uint8_t* area_types;   /* width x height, 255 where no area (options.area_types) */
    const int32_t* label_plane;  /* width x height (options.labels) */
    const int16_t* label_info;   /* area types of the labels (options.labels) */
    size_t plane_values;         /* width x height when a plane is there, else 0 */
    double seconds;              /* the exact analysis alone */
    void* internal;              /* owns the arrays; do not touch */
    /* The review queue: review_needed when a person should look before the
     * crops are taken, for the reasons given (none when not needed). */
    int32_t review_needed;
    int32_t review_reason_count;
    const ra_review_reason* review_reasons;
    const ra_album_leaf* pages;  /* the album's pages (album.used): one, or a spread's two */
    int32_t page_count;
    int32_t reserved_pages;
} ra_pipeline_result;

RA_API void ra_pipeline_defaults(ra_pipeline_options* options);

/* Analyses pixels (the first byte of the top row) as image describes them.
 * *out is set whenever out is not null and memory allows, also on failure
 * (then with status and message); release it with ra_pipeline_release. */
RA_API int ra_pipeline_run(const uint8_t* pixels, const ra_image* image, const ra_pipeline_options* options,
                           ra_pipeline_result** out);
RA_API void ra_pipeline_release(ra_pipeline_result* result);
/* Frees the per-pixel planes (area types, label copies) and keeps every
 * answer: for a caller done with its overlay; null is allowed. */
RA_API void ra_pipeline_release_planes(ra_pipeline_result* result);
/* RA_PIPELINE_OK when text is an override ra_pipeline_run takes, else
 * RA_PIPELINE_BAD_OVERRIDE with why (NUL-terminated, cut to why_bytes). */
RA_API int ra_pipeline_check_override(const char* text, char* why, size_t why_bytes);

RA_API void ra_rect_corners(const ra_turned_rect* rect, double corners[4][2]);
/* A location record's frame exactly as it gives it (from column left +
 * x_tangent, row top + y_tangent, own_width x own_height), and the object,
 * whose outermost pixels lie one pixel outside that frame on every side. */
RA_API void ra_location_frame(const ra_location* loc, double frame[4][2]);
RA_API void ra_location_object(const ra_location* loc, ra_turned_rect* object);
RA_API const char* ra_warning_name(int32_t code);     /* "photo-at-edge", ...; "unknown" */
RA_API const char* ra_class_name(int32_t docClass);   /* "photo", ...; NULL for RA_CLASS_NONE */
RA_API const char* ra_skew_source_name(int32_t source); /* "none", "refined", "exact" */
RA_API const char* ra_orientation_source_name(int32_t source); /* "none", "text", "uncertain" */
RA_API const char* ra_pipeline_status_text(int32_t status);
/* The colour an area type (enum ra_type) is tinted with in overlays and the
 * trace's label image: 1 and rgb filled, or 0 for a type left untinted. */
RA_API int ra_area_tint(int32_t type, uint8_t rgb[3]);

#ifdef __cplusplus
}

#include <memory>
#include <string>
#include <vector>

namespace ra {

/* A pipeline result that frees itself. */
class PipelineResult {
public:
    PipelineResult() = default;
    explicit PipelineResult(ra_pipeline_result* r) : r_(r) {}
    bool valid() const { return r_ != nullptr; }
    int status() const { return r_ ? r_->status : RA_PIPELINE_MEMORY; }
    bool ok() const { return status() == RA_PIPELINE_OK; }
    const ra_pipeline_result& operator*() const { return *r_; }
    const ra_pipeline_result* operator->() const { return r_.get(); }
    const ra_pipeline_result* get() const { return r_.get(); }
    void releasePlanes() { ra_pipeline_release_planes(r_.get()); }

private:
    struct Release {
        void operator()(ra_pipeline_result* r) const { ra_pipeline_release(r); }
    };
    std::unique_ptr<ra_pipeline_result, Release> r_;
};

inline ra_pipeline_options PipelineDefaults()
{
    ra_pipeline_options o;
    ra_pipeline_defaults(&o);
    return o;
}

/* options.overrides is filled from overrides for the call. */
inline PipelineResult RunPipeline(const uint8_t* pixels, const ra_image& image, ra_pipeline_options options,
                                  const std::vector<std::string>& overrides = {})
{
    std::vector<const char*> texts;
    for (const std::string& s : overrides) texts.push_back(s.c_str());
    if (!texts.empty()) {
        options.overrides = texts.data();
        options.override_count = static_cast<int32_t>(texts.size());
    }
    ra_pipeline_result* out = nullptr;
    ra_pipeline_run(pixels, &image, &options, &out);
    return PipelineResult(out);
}

}  // namespace ra
#endif

#endif /* REGION_PIPELINE_H */
