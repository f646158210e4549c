/*
 * pipeline_internal.h
 *
 * The pipeline inside: a Store owns every array a result points to; Run
 * fills it stage by stage (pipeline.cpp), then the answers (answers.cpp),
 * the warnings (warnings.cpp) and the confidences (confidence.cpp) are
 * made from what the stages recorded.
 *
 * Entry points, in data-flow order: Run, DecideAnswers, AddWarnings,
 * ScoreConfidences, DecideReview, PrintTone, TraceStageImages, and the geometry they share.
 */
#ifndef RA_PIPELINE_INTERNAL_H
#define RA_PIPELINE_INTERNAL_H

#include <array>
#include <string>
#include <vector>

#include "album/picture_colour.h"
#include "common/trace.h"
#include "pipeline/pipeline_tunables.h"
#include "region_analyzer.h"
#include "region_pipeline.h"

namespace ra {
namespace pipeline {

struct Store {
    ra_pipeline_result result{};
    std::string message;
    std::vector<ra_pipeline_location> locations;
    std::vector<ra_pipeline_print> prints;
    std::vector<ra_album_leaf> pages;
    bool pageTurnDoubt = false;    // an album page may lie turned, its turn not judged
    std::vector<ra_pipeline_warning> warnings;
    std::vector<std::string> warningTexts;
    std::vector<ra_review_reason> reviewReasons;
    std::vector<std::vector<int32_t>> reviewPhotos;
    std::vector<std::string> reviewTexts;
    std::vector<uint8_t> areaTypes;
    std::vector<int32_t> labelPlane;
    std::vector<int16_t> labelInfo;
    int bandPx[4] = {0, 0, 0, 0};  // border bands: top, bottom, left, right
    bool orientationRan = false;   // the text's turn was looked for
    refine::Orientation orientation;
    refine::PaperLook paper;       // the analysis's pictures that may be the page's paper

    // Points the result at the arrays; after every change to them.
    void Publish();
};

/* Checks the options and the overrides, then runs every stage. */
ra_pipeline_status Run(const uint8_t* pixels, const ra_image& image, const ra_pipeline_options& options,
                       Store* store);

/* Whole quarter turns until print's angle lies in [-45, 45) degrees, the
 * sides swapped with each turn; with (the picture) takes the same turns. */
void NearUpright(ra_turned_rect* print, ra_turned_rect* with);
/* The located photos (index > 0) as prints, as the exact analysis gives them. */
void ExactPrints(Store* store);

void DecideAnswers(Store* store, Trace trace);
/* image: the scan's pixels, for the cut-off check; null judges by the outline alone. */
void AddWarnings(Store* store, int width, int height, const PipelineTunables& t, const PixelPlane* image);
void ScoreConfidences(Store* store, int width, int height, const PipelineTunables& t, const ReviewTunables& rt,
                      Trace trace);
/* Whether the scan goes to a person, and why (review.cpp). */
void DecideReview(Store* store, const ReviewTunables& t, Trace trace);
/* Sides of a refined print not found again (review.cpp). */
int UnmovedSides(const ra_pipeline_print& p, const ReviewTunables& t);

/* enum ra_print_tone of a crop, from its own pixels (print_tone.cpp). */
int PrintTone(const PixelPlane& image, const ra_turned_rect& crop, const PipelineTunables& t);
/* The label plane tinted by area type, and the label plane itself. */
void TraceStageImages(RegionAnalyzer& analyzer, int32_t width, int32_t height, Trace trace);

struct Pt {
    double x, y;
};
using Quad = std::array<Pt, 4>;  // top-left, top-right, bottom-right, bottom-left
Quad CornersOf(const ra_turned_rect& r);
double QuadArea(const Quad& q);
double QuadOverlap(const Quad& a, const Quad& b);
/* The record's frame and the object it lies one pixel inside of. */
Quad LocationFrame(const ra_location& loc);
ra_turned_rect ObjectRect(const ra_location& loc);
/* Pairs (i < j) whose bounding boxes meet, in (i, j) order. */
std::vector<std::pair<size_t, size_t>> TouchingPairs(const std::vector<Quad>& quads);
/* Sides of the glass (less its bands) a quad comes within margin of, 0 when none;
 * bit 0 top, 1 bottom, 2 left, 3 right. */
int SidesReached(const Quad& q, int width, int height, const int band[4], double margin);
/* Sides of the image a quad reaches past by more than margin: a print cut by the glass edge. */
int SidesCut(const Quad& q, int width, int height, double margin);

}  // namespace pipeline
}  // namespace ra

#endif
