/*
 * pipeline_tunables.h
 *
 * The pipeline's own numbers (module "pipeline") and the registry of every
 * module's tunables of one run.
 *
 * Entry points: PipelineTunables, RunTunables, TunableRegistry.
 */
#ifndef RA_PIPELINE_TUNABLES_H
#define RA_PIPELINE_TUNABLES_H

#include <vector>

#include "album/album_tunables.h"
#include "common/tunables.h"
#include "pipeline/resolution.h"
#include "pipeline/review.h"
#include "refine/orientation.h"
#include "refine/page_paper.h"
#include "refine/refine.h"

namespace ra {

#define PIPELINE_TUNABLES(X)                                                                               \
    X(int, colourChroma, 14, 0, 255, "", "chroma (max - min of R, G, B) of a coloured album picture sample; "  \
      "picked on album corpora of tuning seeds (truth pictures: 97.5 % right)")                             \
    X(double, colourPercentile, 0.95, 0.5, 1.0, "", "percentile of the samples' chroma that must reach it: "  \
      "a sepia tone counts as colour, the grain of a gray print does not")                                 \
    X(double, colourInset, 0.05, 0.0, 0.45, "", "share of each side of the picture left unsampled, to miss "  \
      "its border and a fit's last pixel")                                                                  \
    X(int, colourGrid, 160, 1, 2000, "", "samples along each side of the picture")                          \
    X(double, edgeMarginPx, 2.0, 0.0, 1000.0, "px", "a photo whose outline comes this close to the glass "    \
      "edge or a border band (which hides all but the darkest pixels) may be cut off")                       \
    X(double, cutMarginPx, 2.5, 0.0, 100.0, "px", "a photo whose outline reaches past the image edge by "   \
      "more than this, or lies along it (two corners within it), is cut off by the glass edge "            \
      "(photo-at-edge): a cut print's located side lies 2 px inside the edge; a print merely near the "   \
      "edge or a border band is not cut")                             \
    X(double, overlapFraction, 0.01, 0.0, 1.0, "", "share of the smaller photo two photos must share to be " \
      "reported as overlapping")                                                                            \
    X(int, toneBoxPx, 2, 0, 10, "px", "a crop's tone is read from means over (2n+1)^2 pixels, which JPEG "  \
      "colour noise does not survive: the largest chroma of gray prints' samples fell from 24 to 16")       \
    X(int, toneGrayMedian, 3, 0, 255, "", "a gray crop's median sample chroma is at most this (gray prints "  \
      "of devkit glass and album corpora: at most 3; faded colour and toned ones from 4)")                   \
    X(int, toneGrayTop, 12, 0, 255, "", "... and its 99th percentile at most this: no colour print of those " \
      "corpora (430) passed both bars, the first did at 16; 72 % of the gray ones pass")                     \
    X(int, toneHueChroma, 10, 0, 255, "", "samples of at least this chroma vote for the crop's hue")         \
    X(double, toneHueAgreement, 0.9, 0.0, 1.0, "", "length of the mean hue vector of those votes that makes " \
      "a crop toned (all sepia prints of the album corpora; a colour print's hues point many ways)")         \
    X(int, toneTopMax, 60, 0, 255, "", "... when its 95th percentile chroma stays below this")

RA_TUNABLES(PipelineTunables, "pipeline", PIPELINE_TUNABLES)

/* Every module's numbers of one pipeline run, the defaults until an
 * override changes them. */
struct RunTunables {
    PipelineTunables pipeline;
    refine::PrintTunables prints;
    refine::SkewTunables skew;
    refine::OrientationTunables orientation;
    refine::PaperTunables paper;
    album::AlbumTunables album;
    ResolutionTunables resolution;
    ReviewTunables review;
};

/* Every module's tunables of one run, bound to the object given, in the
 * order docs/tunables.md lists them. */
std::vector<TunableBinding> TunableRegistry(RunTunables* run);

}  // namespace ra

#endif
