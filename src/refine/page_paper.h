/*
 * page_paper.h
 *
 * Whether what the analysis took for a picture is the page's own paper: a
 * tinted, yellowed or aged sheet, or a book page's curvature shadow, that
 * its fixed threshold saw as one dark area.  Each area is measured on the
 * caller's pixels: its own ink against a local paper level, the line
 * periodicity of that ink (the page skew's projection-profile search), and
 * how far the paper level strays from a tone that changes across one axis
 * only (mottling and a gutter shadow do not stray; a picture's tones do).
 *
 * Entry point: LookAtPaperWith.  Tunables: PaperTunables ("paper").  Trace
 * stage paper.area, reason PaperReason, one event per area measured.
 */
#ifndef REGION_REFINE_PAGE_PAPER_H
#define REGION_REFINE_PAGE_PAPER_H

#include <cstdint>
#include <vector>

#include "common/trace.h"
#include "common/tunables.h"
#include "refine/refine.h"
#include "region_refine.h"

namespace refine {

#define RA_PAPER_TUNABLES(X)                                                                               \
    X(double, minSideMm, 15.0, 1.0, 1000.0, "mm", "an area of the label plane is measured when its longer " \
      "side reaches this (gutter shadows were 10-40 mm wide) ...")                                          \
    X(double, minAreaMm2, 300.0, 0.0, 1e6, "mm2", "... and its pixels cover this")                         \
    X(int, maxAreas, 24, 1, 1000, "", "only this many of the largest areas are measured, the rest taken for " \
      "pictures: each costs a skew search (devkit pages held at most 5; a noise page thousands)")          \
    X(double, insetMm, 3.0, 0.0, 50.0, "mm", "each area is measured this far inside its rectangle, off "   \
      "its outline and the glass beyond it")                                                               \
    X(double, inkRatio, 0.8, 0.0, 1.0, "", "own ink: darker than min(ink_ratio x paper, ...")              \
    X(int, inkMinDiff, 25, 0, 255, "levels", "... paper - ink_min_diff); faded ink on tan paper is 40-60 " \
      "levels below it")                                                                                   \
    X(double, glyphMm, 8.0, 0.1, 100.0, "mm", "a glyph or word of ink: its box's shorter side at most this ...") \
    X(double, wordMm, 40.0, 0.1, 1000.0, "mm", "... and its longer side at most this")                        \
    X(int, profileBins, 16, 2, 256, "", "bins of the one-axis tone profile across the area")               \
    X(double, strayLevels, 12.0, 0.0, 255.0, "levels", "a paper-level cell this far from that profile has " \
      "strayed (aged pages: at most 18 %)")                                                               \
    X(double, textPeakRatio, 4.0, 0.0, 1000.0, "", "page text: the area's ink lies in lines, its best / "  \
      "median projection score reaches this (aged pages 10-63; a photo's horizontal edges reach it too) ...") \
    X(double, minGlyphShare, 0.85, 0.0, 1.0, "", "... this share of its ink against the sheet's model lies " \
      "in glyph-sized pieces (aged pages 0.92-1; photos at most 0.59, drawings' long lines at most 0.45) ...") \
    X(double, maxInkShare, 0.25, 0.0, 1.0, "", "... that ink covers at most this share ...")               \
    X(double, maxStrayText, 0.3, 0.0, 1.0, "", "... and at most this share of its paper level has strayed " \
      "(aged pages at most 0.18; photos with lines from 0.1)")                                             \
    X(double, cleanGlyphShare, 0.95, 0.0, 1.0, "", "page text without lines (a gutter strip's short ones): " \
      "this share of glyphs ...")                                                                          \
    X(double, cleanStray, 0.06, 0.0, 1.0, "", "... at most this share strayed (no photo or drawing of the " \
      "devkit glass corpora passed both) ...")                                                             \
    X(int, minGlyphs, 50, 0, 1000000, "", "... at least this many glyphs, and ink between min_ink_share and " \
      "max_ink_share")                                                                                     \
    X(double, shadedPeakRatio, 3.0, 0.0, 1000.0, "", "page text on a shaded sheet (a gutter or stain the one-axis " \
      "profile misses): lines peaking this high ...")                                                      \
    X(double, levelGlyphShare, 0.8, 0.0, 1.0, "", "... this share of the ink against the paper level in glyphs " \
      "(aged pages the analysis called photo 0.81-1, a steep gutter's edge the rest; the devkit glass corpora's " \
      "photos with lines at most 0.875, their glyph share below 0.16) ...")                               \
    X(double, shadedGlyphShare, 0.4, 0.0, 1.0, "", "... this share against the sheet's model (those pages 0.43-1; " \
      "such a photo 0.15) ...")                                                                             \
    X(double, shadedExtraMass, 0.05, 0.0, 1.0, "", "... and the ink against that model exceeds the ink against " \
      "the paper level by at most this share, the shade's own mass (those pages 0.02-0.05; such photos 0.06 " \
      "and more)")                                                                                         \
    X(double, minInkShare, 0.01, 0.0, 1.0, "", "text in an area covers this share at least; page shade: "  \
      "less own ink than this ...")                                                                        \
    X(double, maxStrayShade, 0.05, 0.0, 1.0, "", "... at most this share strayed (flat pale photos 0.02-0.12) ...") \
    X(double, shadeResidual, 0.6, 0.0, 1.0, "", "... and a tone the one-axis profile explains: its residual " \
      "at most this share of the spread about the mean (a gutter 0.43; flat photos 0.85-0.9) ...")          \
    X(double, shadeAspect, 3.0, 1.0, 100.0, "", "... along a strip this many times longer than wide (a "   \
      "gutter's 6; smooth photos that passed the rest at most 1.6)")                                       \
    X(double, gutterAspect, 4.0, 1.0, 100.0, "", "a gutter strip with the ends of text lines: a strip this many " \
      "times longer than wide (aged pages 4.5-8.4; panoramic prints reach 3) whose tone that profile explains ...") \
    X(double, gutterStray, 0.3, 0.0, 1.0, "", "... strayed at most this share (its torn edge: 0.12-0.25) ...") \
    X(double, gutterMassShare, 0.1, 0.0, 1.0, "", "... and its ink against the model at most this share (those " \
      "strips 0.02-0.06; the devkit drawings that long 0.19)")
RA_TUNABLES(PaperTunables, "paper", RA_PAPER_TUNABLES)

#define RA_PAPER_REASONS(X) X(page_text) X(page_shade) X(picture) X(too_small)
RA_TRACE_REASONS(PaperReason, RA_PAPER_REASONS)

/* One area the analysis took for a picture, as measured. */
struct PaperArea {
    int16_t location = 0;    /* the photo's location entry (1 ... ImgLabel), 0 for an area of the plane */
    int32_t label = 0;       /* the plane's label of such an area, else 0 */
    RF_RECT rect{};          /* measured inside this, less the inset */
    double glassShare = 0;   /* rect over the glass */
    double inkShare = 0;     /* own ink inside */
    double peakRatio = 0;    /* of that ink's projection search; 0 when too little ink */
    double skewDeg = 0;      /* its best angle, when it peaked inside the window */
    bool peaked = false;     /* the peak lay inside the window */
    double residual = 0;     /* paper level's mean distance from the one-axis profile, levels */
    double spread = 0;       /* ... from its mean */
    double glyphShare = 0;   /* share of the ink in components of glyph or word size */
    int32_t glyphs = 0;      /* those components */
    double levelGlyphShare = 0; /* the same of the ink against the paper level */
    double massShare = 0;    /* ink against the sheet's model */
    double strayShare = 0;   /* paper-level cells far from that model */
    PaperReason verdict = PaperReason::too_small;
};

struct PaperLook {
    std::vector<PaperArea> areas;
};

/* Measures the photos of a photo document (location entries 1 ...
 * ImgLabel) or the large areas of other types than text of any other
 * document.  The analyzer has finished DetectImgType with result (eNoErr);
 * doc is the record it was built with.  rfNoErr with *out filled, or the
 * checks' codes of RefinePageSkew; throws nothing. */
int16_t LookAtPaperWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                        const PaperTunables& paper, const SkewTunables& skew, ra::Trace trace, PaperLook* out);

}  // namespace refine

#endif /* REGION_REFINE_PAGE_PAPER_H */
