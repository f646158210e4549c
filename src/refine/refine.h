/*
 * refine.h
 *
 * The refinement as the pipeline calls it: the print refinement and the
 * page skew with their tunables tables and a trace; the public functions
 * of region_refine.h call these with the defaults and no trace.
 *
 * Entry points, in the order they run: RefinePrintsWith, RefinePageSkewWith.
 * Tunables: PrintTunables ("prints"), SkewTunables ("skew"); bind them with
 * BindTunables(&t).  Trace stages and their reasons:
 *
 *   prints.join     JoinReason     two parts of one print joined, or kept apart
 *   prints.recover  RecoverReason  an area of another type added as a print, or not
 *   prints.side     SideReason     per side of each print: which edge it stopped at
 *   prints.result   ResultReason   a print put back, its turn refused, or left unsearched (read budget)
 *   skew            SkewReason     the page skew accepted or refused
 */
#ifndef REGION_REFINE_REFINE_H
#define REGION_REFINE_REFINE_H

#include <cstdint>

#include "common/trace.h"
#include "common/tunables.h"
#include "region_refine.h"

namespace refine {

/* ------------------------------------------------------------ prints */

/* Lengths in mm are converted with the image's resolution; px are image
 * pixels; levels are gray levels. */
#define RA_PRINT_TUNABLES(X)                                                                              \
    X(double, searchMm, 22.0, 2.0, 60.0, "mm", "farthest outward search (instant-film bottoms are 14-20 mm)") \
    X(double, innerMm, 1.5, 0.0, 10.0, "mm", "the profile starts this far inside the side")                 \
    X(double, stepPx, 0.5, 0.1, 2.0, "px", "sampling step along the normal")                                \
    X(double, smoothPx, 1.0, 0.0, 10.0, "px",                                                             \
      "Gaussian sigma before the fine derivative (edge position, shadow lines)")                           \
    X(double, smooth2Px, 2.5, 0.0, 20.0, "px", "Gaussian sigma before the coarse derivative (faint paper/glass steps)") \
    X(int, maxRows, 200, 20, 5000, "", "samples across a side, at most (one per px below)")                 \
    X(double, cornerFrac, 0.12, 0.0, 0.45, "", "part of each side left out at both ends")                   \
    X(double, cornerMm, 4.0, 0.0, 30.0, "mm", "... and at least this much (rounded corners up to 3.5 mm)")  \
    X(double, picInMm, 2.0, 0.0, 20.0, "mm", "the picture edge is searched from this far inside the side ...") \
    X(double, picMm, 1.2, 0.0, 20.0, "mm", "... to this far outside")                                       \
    X(double, picOutPx, 2.0, 0.0, 50.0, "px", "a strongest gradient this far out may be the print edge itself") \
    X(double, guardPx, 2.5, 0.0, 20.0, "px", "between a feature and the windows that measure levels")       \
    X(double, winMm, 1.2, 0.1, 20.0, "mm", "window for the level outside the edge")                         \
    X(double, minRunMm, 0.6, 0.0, 20.0, "mm", "shortest paper run accepted")                                \
    X(double, kNoise, 6.0, 0.0, 100.0, "", "gradient threshold in noise units")                             \
    X(double, dMin, 0.30, 0.0, 50.0, "levels/px", "... and at least this, fine derivative")                 \
    X(double, d2Min, 0.10, 0.0, 50.0, "levels/px", "... coarse derivative")                                 \
    X(double, stepMin, 0.6, 0.0, 100.0, "levels", "smallest paper/glass step")                              \
    X(double, stepSnr, 6.0, 0.0, 100.0, "", "... and in units of its standard error")                       \
    X(double, dipMin, 3.0, 0.0, 255.0, "levels", "smallest shadow line depth")                              \
    X(double, flatMax, 1.6, 0.0, 255.0, "levels", "largest robust spread of paper run and glass window")    \
    X(double, brightMin, 215.0, 0.0, 255.0, "levels", "paper and glass are brighter than this")             \
    X(double, paperAgree, 2.5, 0.0, 255.0, "levels", "the sides' paper levels agree within this")           \
    X(int, minSides, 2, 1, 4, "", "sides that must find a border edge")                                     \
    X(int, nSeg, 8, 1, 100, "", "segments per side for the line fit of a border edge")                      \
    X(int, nSegPic, 12, 1, 100, "", "... of a picture edge (no border seen)")                               \
    X(double, picDMin, 1.0, 0.0, 100.0, "levels/px", "a picture-edge segment needs this gradient")          \
    X(int, angleIter, 3, 1, 20, "", "searches with the turned rectangle ...")                               \
    X(double, angleDoneDeg, 0.05, 0.0, 5.0, "deg", "... until the angle changes less than this")            \
    X(double, maxDAngDeg, 5.0, 0.0, 45.0, "deg", "largest accepted angle change")                           \
    X(int, passes, 2, 1, 10, "", "from the second on, refined neighbours block growth")                     \
    X(double, mergeDAngDeg, 5.0, 0.0, 45.0, "deg",                                                        \
      "parts of a split print: angles within this (a small part's angle was 4.6 degrees off on the "       \
      "tuning corpora) ...")                                                                               \
    X(double, mergeAlignMm, 2.0, 0.0, 50.0, "mm", "... shared sides aligned within this ...")               \
    X(double, mergeGapMm, 20.0, 0.0, 200.0, "mm", "... overlapping or at most this far apart (a missed middle)") \
    X(double, absorbInside, 0.9, 0.0, 1.0, "", "a detection this much inside another is part of it (0: never)") \
    X(double, glassInMm, 3.0, 0.0, 10.0, "mm",                                                          \
      "no border seen: a side may come in this far, less the windows (a borderless print's edge lay up to " \
      "10 px inside at 150 dpi, 14 px at 300 on the tuning corpora; 1.5, 2.5, 3.0, 3.5 mm: F1 at IoU 0.95 " \
      "0.85, 0.95, 0.95, 0.95)")                                                                           \
    X(double, glassDev, 4.0, 0.0, 255.0, "levels",                                                      \
      "no border seen: going in from the glass outside a side, the glass ends where its level is left "    \
      "by this (or 4 of its spreads) ...")                                                                 \
    X(double, glassStepMin, 12.0, 0.0, 255.0, "levels", "... and the picture just inside is this much off the glass") \
    X(double, glassWinMm, 0.5, 0.1, 10.0, "mm", "... over this width")                                    \
    X(double, seamFlat, 2.0, 0.0, 255.0, "levels", "a straight seam line flatter than this is a glass gap ...") \
    X(double, seamGlassDiff, 8.0, 0.0, 255.0, "levels", "... when within this of the glass beyond its ends") \
    X(double, blockMarginPx, 1.0, 0.0, 50.0, "px", "keep this far from other photos and the image border") \
    X(double, touchPx, 1.5, 0.0, 20.0, "px", "two refined prints may overlap this deep (prints edge to edge met 1 px deep)") \
    X(double, blockErodeMm, 0.4, 0.0, 20.0, "mm", "unrefined photos block from this far inside their sides") \
    X(int, winMin, 3, 1, 1000, "", "fewest samples in the glass window")                                    \
    X(double, blockGuardPx, 4.0, 0.0, 50.0, "px", "a squeezed window ends this far before the neighbour")   \
    X(double, thickMm, 10.0, 0.0, 100.0, "mm", "at most one side has a border wider than this")             \
    X(double, pageRunMm, 2.0, 0.0, 100.0, "mm", "paper this long running into dark content: a page, not a print") \
    X(int, inferMinSides, 2, 1, 4, "",                                                                   \
      "a side not seen gets the smallest border when this many were found (a white border on white glass "  \
      "shows on two sides only; 3 -> 2: F1 at IoU 0.95 0.965 -> 0.975, 0.971 -> 0.981 on two tuning seeds, " \
      "no borderless side moved)")                                                                          \
    X(int, recover, 1, 0, 1, "",                                                                           \
      "add the prints the analysis typed otherwise (faded or flat pictures it took for background; 0: never)") \
    X(double, recoverMinMm, 20.0, 1.0, 1000.0, "mm", "such a print: both sides of the area's rectangle at least this") \
    X(double, recoverFill, 0.8, 0.0, 1.0, "",                                                             \
      "the area fills this share of its smallest rectangle (whole pictures filled 0.87-0.96 on the tuning " \
      "corpora, parts of prints at most 0.73)")                                                            \
    X(int, recoverSides, 3, 0, 4, "", "sides with bright glass or paper just outside")                      \
    X(int, joinParts, 1, 0, 1, "", "join an area of another type to the photo it continues (0: never)")     \
    X(double, partMinMm, 5.0, 0.5, 1000.0, "mm", "such a part: both sides at least this ...")              \
    X(double, partFill, 0.5, 0.0, 1.0, "", "... filling this share of its rectangle ...")                   \
    X(int, tightenJoined, 1, 0, 1, "", "a joined print starts from its picture's edges too")                \
    X(double, partOutside, 0.8, 0.0, 1.0, "",                                                             \
      "... and at most this share of it inside a located photo (a part 0.71 inside its photo on the "      \
      "tuning corpora)")                                                                                   \
    X(int, splitSeams, 1, 0, 1, "", "split a rectangle holding two prints that touch (0: never)")         \
    X(double, splitMinMm, 30.0, 1.0, 1000.0, "mm", "... each part at least this across the seam (the packed sets' prints: 40 mm and more)")          \
    X(double, splitStep, 10.0, 0.0, 255.0, "levels", "... the seam a step of more than this ...")           \
    X(double, splitShare, 0.8, 0.0, 1.0, "", "... along this share of its length (seams of the tuning sets: 0.93-1.0) ...")                      \
    X(double, splitClear, 0.8, 0.0, 1.0, "", "... and no line 3 mm or more away with this share of that (the shorter print's far edge: up to 0.72)")   \
    X(double, splitNotchMm, 2.0, 0.0, 100.0, "mm", "... and glass beside one part this much longer than beside the other (a horizon with share 0.985 had none)")
RA_TUNABLES(PrintTunables, "prints", RA_PRINT_TUNABLES)

#define RA_PRINT_JOIN_REASONS(X) \
    X(joined_split) X(joined_part) X(absorbed_inside) X(kept_apart_glass_seam) X(kept_apart_unread) \
    X(split_at_seam) X(kept_whole_no_seam)
RA_TRACE_REASONS(JoinReason, RA_PRINT_JOIN_REASONS)

#define RA_PRINT_RECOVER_REASONS(X) \
    X(recovered) X(kept_as_part) X(too_small) X(low_fill) X(overlaps_photo) X(dark_outside) X(part_not_joined)
RA_TRACE_REASONS(RecoverReason, RA_PRINT_RECOVER_REASONS)

/* border: the print's border edge; print_edge: the strongest gradient lay
 * outside the side and was the print's edge; second_look: found past a run
 * of the print's paper; inferred: the smallest border of the others;
 * glass_step: no border, the side moved in to the step from glass to the
 * picture (a borderless print's edge inside the analysis's halo); the
 * rest: why no edge was taken (disagrees: its edge did not agree with
 * the other sides'; no_border: too few sides found one). */
#define RA_PRINT_SIDE_REASONS(X)                                                                \
    X(border) X(print_edge) X(second_look) X(inferred) X(glass_step) X(no_room) X(no_feature) X(short_run)    \
    X(no_glass_window) X(dark) X(not_flat) X(weak) X(disagrees) X(no_border)
RA_TRACE_REASONS(SideReason, RA_PRINT_SIDE_REASONS)

#define RA_PRINT_RESULT_REASONS(X) X(put_back_overlap) X(turn_refused) X(left_unsearched)
RA_TRACE_REASONS(ResultReason, RA_PRINT_RESULT_REASONS)

/* RefinePrints with other numbers and a trace; rfParameterErr also for
 * tunables out of their ranges. */
int16_t RefinePrintsWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                         const PrintTunables& tun, ra::Trace trace, RF_PRINTS* out);

/* ------------------------------------------------------------ skew */

#define RA_SKEW_TUNABLES(X)                                                                           \
    X(double, frameMm, 8.0, 0.0, 50.0, "mm", "ignored along the glass edges (lid shadows) ...")       \
    X(int, frameExtraPx, 2, 0, 100, "px", "... and this much more")                                  \
    X(double, photoMarginMm, 2.0, 0.0, 50.0, "mm", "photos grow by this before they are left out")   \
    X(double, inkRatio, 0.72, 0.0, 1.0, "", "own ink: darker than min(ink_ratio x paper, ...")       \
    X(int, inkMaxDiff, 40, 0, 255, "levels", "... paper - ink_max_diff)")                            \
    X(int, paperReduce, 4, 1, 64, "", "paper level on a copy reduced this many times, ...")          \
    X(double, paperDpi, 75.0, 1.0, 1200.0, "dpi",                                                    \
      "... or to this resolution when that is coarser (the closing's cost grows with its kernel's area)") \
    X(double, paperKernelMm, 2.5, 0.1, 50.0, "mm", "closing and smoothing kernel of the paper level") \
    X(double, coarseDpi, 50.0, 1.0, 1200.0, "dpi", "coarse cells: dpi / coarse_dpi px square")        \
    X(double, fineDpi, 25.0, 1.0, 1200.0, "dpi", "fine cells: dpi / fine_dpi px wide, one row high")  \
    X(double, windowDeg, 12.0, 0.5, 12.5, "deg", "the search covers -window ... +window")            \
    X(double, coarseStepDeg, 0.5, 0.1, 5.0, "deg", "coarse search step")                            \
    X(double, mediumHalfDeg, 0.75, 0.01, 5.0, "deg", "medium search around the coarse peak ...")     \
    X(double, mediumStepDeg, 0.1, 0.02, 1.0, "deg", "... in these steps")                           \
    X(double, fineHalfDeg, 0.15, 0.005, 2.0, "deg", "fine search around the medium peak ...")        \
    X(double, fineStepDeg, 0.02, 0.005, 0.5, "deg", "... in these steps")                            \
    X(double, shearRoomDeg, 13.0, 1.0, 30.0, "deg",                                                  \
      "profiles hold every shear up to this angle (beyond the window and its searches)")             \
    X(double, uprightDeg, 0.5, 0.0, 5.0, "deg", "below this the score is averaged over two row offsets") \
    X(double, minInkMm2, 100.0, 0.0, 1e6, "mm2", "less ink: no search")                              \
    X(int, minCells, 50, 1, 1000000, "", "fewer inked coarse cells: no search")                      \
    X(double, columnGapMm, 3.0, 0.1, 100.0, "mm", "a page column gap is at least this wide, ...")    \
    X(double, columnGapShare, 0.15, 0.0, 1.0, "",                                                    \
      "... its ink below this share of the median (a heading may cross it) ...")                     \
    X(double, columnMinShare, 0.1, 0.0, 0.5, "", "... and this share of the ink lies on either side of it") \
    X(int, columnRowBlock, 4, 1, 64, "", "the column sweep sums this many coarse rows")              \
    X(int, maxColumns, 8, 2, 64, "", "more page columns than this are none (devkit pages: at most 4; a " \
      "sliver of noise thousands, each a profile per angle)")                                           \
    X(double, textPeakRatio, 2.0, 0.0, 1000.0, "",                                                   \
      "text documents: accepted when best / median coarse score reaches this, else the analysis's answer") \
    X(double, textInkMm2, 100.0, 0.0, 1e6, "mm2", "... and the ink covers this")                     \
    X(double, otherPeakRatio, 3.0, 0.0, 1000.0, "",                                                  \
      "other documents, else no skew: a photo document's ink holds no photo and no large area, so a " \
      "lower peak than a whole glass would need is enough; pages of three narrow columns peak "      \
      "broadly (about 4)")                                                                           \
    X(double, otherInkMm2, 300.0, 0.0, 1e6, "mm2", "... and the ink covers this")
RA_TUNABLES(SkewTunables, "skew", RA_SKEW_TUNABLES)

#define RA_SKEW_REASONS(X) X(accepted) X(too_little_ink) X(peak_at_window_end) X(peak_ratio_low) X(outside_window)
RA_TRACE_REASONS(SkewReason, RA_SKEW_REASONS)

/* RefinePageSkew with other numbers and a trace; rfParameterErr also for
 * tunables out of their ranges. */
int16_t RefinePageSkewWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                           const RF_PRINTS* prints, const SkewTunables& tun, ra::Trace trace, RF_SKEW* out);

}  // namespace refine

#endif
