/*
 * orientation.h
 *
 * Which way up a page's text stands: the quarter turn (0, 90, 180, 270
 * degrees clockwise as displayed) that makes it upright, read from the
 * text itself.  The lines run across the axis whose ink profile peaks
 * sharply; in Latin text more ink rises above the x-height band
 * (ascenders, capitals) than falls below the baseline (descenders), which
 * tells up from down.
 *
 * Entry point: FindOrientationWith.  Tunables: OrientationTunables
 * ("orientation").  Trace stage and reasons:
 *
 *   orientation   OrientationReason   the turn found, or why it is uncertain
 */
#ifndef REGION_REFINE_ORIENTATION_H
#define REGION_REFINE_ORIENTATION_H

#include <cstdint>
#include <vector>

#include "common/trace.h"
#include "common/tunables.h"
#include "refine/refine.h"

namespace refine {

#define RA_ORIENTATION_TUNABLES(X)                                                                        \
    X(double, workDpi, 200.0, 50.0, 1200.0, "dpi", "ink is summed over blocks of dpi / work_dpi pixels (rounded down) square") \
    X(double, stripMm, 30.0, 5.0, 300.0, "mm", "profiles are taken over strips this wide along the lines")  \
    X(double, windowDeg, 12.0, 0.0, 30.0, "deg", "the line angle is searched within this of each axis ...") \
    X(double, coarseStepDeg, 0.5, 0.05, 5.0, "deg", "... in these steps ...")                               \
    X(double, fineStepDeg, 0.1, 0.01, 1.0, "deg",                                                        \
      "... then around the best in these, and fifths of them (lines down the glass take this angle as their "    \
      "skew: within 0.05 deg of the truth on 90 % of the turned tuning pages)")                                \
    X(double, smoothMm, 3.0, 0.5, 30.0, "mm", "the profile smoothed over this loses its line peaks ...")     \
    X(double, lineAxisMargin, 0.1, 0.0, 1.0, "", "... by this much more across the lines than along them")   \
    X(double, lineFloor, 0.04, 0.0, 1.0, "", "a line box: profile bins above this share of its strip's peak") \
    X(double, bandShare, 0.45, 0.05, 0.95, "", "the x-height band: bins of a line above this share of its peak") \
    X(double, minLineMm, 1.2, 0.1, 50.0, "mm", "a line box at least this high ...")                           \
    X(double, maxLineRatio, 1.8, 1.0, 10.0, "", "... and at most this times the median box")               \
    X(double, minBandRatio, 0.25, 0.0, 1.0, "", "its band this share of the box at least ...")              \
    X(double, maxBandRatio, 0.85, 0.0, 1.0, "", "... and at most")                                          \
    X(double, minPeakFill, 0.08, 0.0, 1.0, "", "the band's peak row inked over this share of the strip")    \
    X(double, voteFloor, 0.1, 0.0, 1.0, "", "a line votes when (above - below) / (above + below) passes this") \
    X(double, fullZ, 6.0, 0.1, 100.0, "", "agreement z of the votes that gives full confidence")            \
    X(double, minConfidence, 0.5, 0.0, 1.0, "",                                                         \
      "below this the turn is uncertain and not reported (no certain turn wrong on the turned tuning and "   \
      "held-out corpora, half-size copies included)")
RA_TUNABLES(OrientationTunables, "orientation", RA_ORIENTATION_TUNABLES)

#define RA_ORIENTATION_REASONS(X) X(found) X(too_little_ink) X(no_line_axis) X(too_few_lines) X(votes_split)
RA_TRACE_REASONS(OrientationReason, RA_ORIENTATION_REASONS)

struct Orientation {
    OrientationReason reason = OrientationReason::too_little_ink;
    int32_t deg = 0;          /* clockwise turn that makes the page upright */
    bool certain = false;     /* confidence reached minConfidence */
    double confidence = 0.0;  /* [0, 1]: line axis x vote agreement */
    double lineDeg = 0.0;     /* the lines' angle in the upright page, positive clockwise */
    double modulation[2] = {0.0, 0.0}; /* across rows, across columns */
    int32_t votes = 0, agree = 0;
};

/* The page's text ink: the label plane's text for a text or mixed
 * document, an own binarisation outside leaveOut and the large areas for
 * a photo document (as the page skew takes it) and a drawing; the skew tunables give the frame
 * and the binarisation.  rfParameterErr for tunables out of their ranges. */
int16_t FindOrientationWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                            const std::vector<RF_RECT>& leaveOut, const SkewTunables& skew,
                            const OrientationTunables& tun, ra::Trace trace, Orientation* out);

}  // namespace refine

#endif
