/*
 * resolution.h
 *
 * The resolution a scan is analysed at, from what its pixels show: every
 * length of the analysis is in millimetres, so a file that states none, or
 * a wrong one (a reduced copy still saying 600 dpi), finds nothing.
 *
 * Entry points, in data-flow order:
 *   GlassCandidates   the glasses whose aspect the image has, each with the dpi it implies
 *   TextLinePitch     the period of body-text lines, in pixels
 *   EstimateScale     both cues -> one estimate with a confidence
 *   ChooseResolution  stated dpi and its source + the estimate -> the dpi used
 *   AlbumGlassDpi     the dpi of a page that covers the glass (the album stage's)
 * Tunables: ResolutionTunables ("resolution").  Trace stage "pipeline.resolution"
 * with ResolutionReason.
 */
#ifndef RA_PIPELINE_RESOLUTION_H
#define RA_PIPELINE_RESOLUTION_H

#include <vector>

#include "album/picture_colour.h"
#include "common/trace.h"
#include "common/tunables.h"

namespace ra {

#define RESOLUTION_TUNABLES(X)                                                                               \
    X(double, aspectTolerance, 0.012, 0.0, 0.2, "", "relative aspect difference within which the image is "    \
      "taken for a whole glass (a 1000 px copy rounds by 0.1 %; A4 and Letter differ by 9 %, A4 and a "      \
      "216 x 297 mm flatbed by 2.8 %)")                                                                      \
    X(double, textPitchMm, 5.0, 2.0, 12.0, "mm", "line pitch of body text (9-12.5 pt at 1.2-1.5 leading: "   \
      "3.8-6.6 mm)")                                                                                         \
    X(double, textPeakMin, 0.25, 0.0, 1.0, "", "normalised autocorrelation the line-pitch peak must reach")  \
    X(double, rareGlassCost, 0.15, 0.0, 10.0, "", "|log| of the pitch's distance from text_pitch_mm a glass "  \
      "other than A4 or Letter must win by (a mixed A4 page read 6.05 mm, 4.3 mm as A3)")                  \
    X(double, textVetoRatio, 1.8, 1.0, 10.0, "", "a stated resolution agrees with no glass when the line pitch " \
      "it gives is this far from text_pitch_mm (a drawing's hatching read 8.6 mm)")                        \
    X(double, glassOverruleRatio, 3.0, 1.0, 100.0, "", "the glass alone overrules a stated resolution this far " \
      "from it (cut-outs of test glasses at 150 dpi have a Letter glass's aspect at 56-72 dpi)")               \
    X(double, glassAgree, 0.04, 0.0, 1.0, "", "|log| of stated over a glass's dpi within which they agree") \
    X(double, disagreeRatio, 1.5, 1.0, 10.0, "", "a stated resolution this far from every estimate is "     \
      "overruled")                                                                                           \
    X(double, glassMinMm, 50.0, 1.0, 1000.0, "mm", "a stated resolution that makes the image narrower ...") \
    X(double, glassMaxMm, 500.0, 1.0, 5000.0, "mm", "... or wider than this is overruled")                  \
    X(double, snapShare, 0.03, 0.0, 0.2, "", "an estimate this close to a usual scanner resolution "       \
      "(75, 100, 150, 200, 300, 400, 600 ...) takes it")

RA_TUNABLES(ResolutionTunables, "resolution", RESOLUTION_TUNABLES)

namespace pipeline {

#define PIPELINE_RESOLUTION_REASONS(X) \
    X(option) X(kept) X(kept_unchecked) X(overruled_size) X(overruled_content) X(filled_in) X(none_found) X(album_glass)
RA_TRACE_REASONS(ResolutionReason, PIPELINE_RESOLUTION_REASONS)

struct GlassCandidate {
    const char* name;  /* "A4", "Letter", ... */
    double widthMm;    /* across the image as it lies */
    double dpi;
    bool common;
};

/* Candidates in order of how common the glass is; empty when no glass has
 * the image's aspect (a cut-out, a receipt). */
std::vector<GlassCandidate> GlassCandidates(int width, int height, const ResolutionTunables& t);

/* The resolution of an image that shows a whole glass covered by an album
 * page or spread: upright, that of the most common glass of its aspect;
 * lying wide, of the widest (a spread wider than tall lies on an A3 glass,
 * not on an A4 one turned); a file's stated one when it agrees; 0 when no
 * glass has the image's aspect. */
double AlbumGlassDpi(int width, int height, int stated, bool fromFile, const ResolutionTunables& t);

struct LinePitch {
    double px = 0.0;       /* 0: no period found */
    double strength = 0.0; /* the peak's normalised autocorrelation */
};
/* From the ink's row profiles in narrow column strips (text skewed by 10
 * degrees still shows its lines there). */
LinePitch TextLinePitch(const PixelPlane& image, const ResolutionTunables& t);

enum class ScaleCue { none, glass, glass_and_text, text };
struct ScaleEstimate {
    double dpi = 0.0;         /* 0: nothing fitted */
    double confidence = 0.0;  /* [0, 1], not calibrated */
    ScaleCue cue = ScaleCue::none;
    int glasses = 0;          /* candidates the aspect allowed */
    const char* glass = "";   /* the one taken */
    double pitchMm = 0.0;     /* the text's line pitch at dpi, when text was seen */
};
ScaleEstimate EstimateScale(const std::vector<GlassCandidate>& glasses, const LinePitch& pitch,
                            const ResolutionTunables& t);

struct ResolutionChoice {
    int dpi;
    int source;        /* enum ra_dpi_source */
    int stated;
    double confidence;
    ResolutionReason why;
};
/* source is how stated was given (ra_dpi_source); RA_DPI_OPTION always wins. */
ResolutionChoice ChooseResolution(const PixelPlane& image, int stated, int source, const ResolutionTunables& t,
                                  Trace trace);
/* The decision alone, from cues already measured. */
ResolutionChoice DecideResolution(int width, int stated, int source, const std::vector<GlassCandidate>& glasses,
                                  const ScaleEstimate& estimate, const ResolutionTunables& t);

}  // namespace pipeline
}  // namespace ra

#endif
