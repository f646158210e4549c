/*
 * album_tunables.h
 *
 * The numbers the album mode was tuned with, one table (module "album",
 * override as album.ink_min=12).  Where a value was measured, its reason
 * says on what: "right pages of 900 on 15 tuning seeds" and "box quality
 * on 711" are the devkit's album evaluation sets.
 */
#ifndef ALBUM_TUNABLES_H
#define ALBUM_TUNABLES_H

#include "common/tunables.h"

namespace album {

/* clang-format off */
#define ALBUM_TUNABLES(X)                                                                                             \
    /* working image and page model */                                                                                \
    X(double, workDpi, 60, 10, 600, "dpi", "resolution of the working image")                                         \
    X(double, workMaxCells, 10e6, 1e5, 1e8, "", "most cells of the working image, which bounds the album mode's time and memory: a larger scan is reduced further (the devkit's largest working image, 2550 x 3300 at 72 dpi, has 8.4 million)") \
    X(double, ringShare, 0.25, 0.05, 0.5, "", "depth of the ring the page colour is read from, share of the short side") \
    X(int, histBits, 4, 2, 6, "bits", "bits per channel of the page-colour histogram")                                \
    X(double, modeRadius, 12, 1, 100, "", "colour distance the page colour's estimate settles within (8: 817, 12: 818 right pages of 900 on 15 tuning seeds, none: 817)") \
    X(int, modeRounds, 6, 0, 50, "", "rounds of that settling")                                                       \
    X(double, pageTol, 26, 1, 200, "", "colour distance still taken as page when fitting the surface")                \
    X(double, pageTolNoise, 3.5, 0.5, 20, "", "... narrowed to this many multiples of the page noise ...")            \
    X(double, pageTolMin, 8, 0, 100, "", "... but not below this")                                                    \
    X(int, surfaceRounds, 4, 1, 20, "", "rounds of the surface fit")                                                  \
    /* ink */                                                                                                          \
    X(double, inkMin, 11, 1, 200, "", "least colour distance that is ink (13: 0.901, 11 with edge_noise 3: 0.908 mean exact count on 711-726)") \
    X(double, inkNoise, 4.0, 0.5, 20, "", "... and in multiples of the page noise")                                   \
    X(double, edgeMin, 14, 1, 200, "", "least gradient that is an edge")                                              \
    X(double, edgeNoise, 3.0, 0.5, 20, "", "... and in multiples of the page's median gradient")                      \
    X(double, denseMm, 4, 0.5, 30, "mm", "window of the edge-density cue")                                            \
    X(double, denseShare, 0.35, 0.01, 1, "", "share of edge cells that makes a window dense")                         \
    X(double, openMm, 0.7, 0.1, 5, "mm", "opening radius: strokes and streaks thinner than twice this go; a thin white border must stay closed (1.0: 0.937, 0.7: 0.936, 0.5: 0.929 box quality on 711; 0.955, 0.963, 0.967 on 712)") \
    /* cover, table and spanning bands */                                                                              \
    X(double, runMm, 3, 0.5, 30, "mm", "page run that ends a cover or table band")                                    \
    X(double, outsideMinMm, 2.5, 0.5, 50, "mm", "a thinner band is no cover")                                         \
    X(double, outsideSeenShare, 0.3, 0, 1, "", "least share of the edge where the page's start is seen")              \
    X(double, maxDepthShare, 0.35, 0.05, 0.5, "", "deepest cover band, share of the image side")                      \
    X(double, bandShare, 0.96, 0.5, 1, "", "inked share of a row or column that spans the page")                      \
    X(double, bandGrowMm, 1.5, 0.1, 20, "mm", "widening of a spanning band for its blurred fringe")                   \
    X(double, bandEvenTol, 30, 1, 200, "", "such a band is mostly of one colour ...")                                 \
    X(double, bandEvenShare, 0.6, 0, 1, "", "... over this share of its length")                                      \
    /* h22b: the prints */                                                                                             \
    X(double, mottleEdgeQuantile, 0.95, 0, 1, "", "... or the gradient this share of the page cells stay under, if more: a coarse grain passes a fixed level everywhere and leaves no page (mean box quality with album on, resolution given, wide seeds 2201-2204: 0.8: 0.892, 0.9: 0.896, 0.95: 0.909, 0.98: 0.899)") \
    X(double, mottleEdgeRoom, 0.1, 0, 1, "", "... but at most this share of the page colour's distance from white") \
    X(double, mottleSpeckMm, 1, 0, 50, "mm", "outline cells in a smaller piece are grain, not a print's outline (1, 2 and 4: the same mean box quality on 2201-2204 within 0.002; without it a fine-grained black page has no page left)") \
    X(double, sheenAlign, 0.97, 0, 1, "", "page unlike its surface only towards white (the cosine of the two) is glare or sheen, read into the mottle (with the quantile above, glare pages lost 0.27 IoU a print against 0.13 over all; mean box quality on 2201-2204 0.894 without, 0.909 with) ...") \
    X(double, sheenMost, 0.45, 0, 1, "", "... up to this share of the way to white ...") \
    X(double, sheenRoom, 60, 0, 442, "", "... on a page at least this far from white") \
    X(double, coverShallowShare, 0.1, 0, 1, "", "a cover band is none when more of its edge meets the page well short of it: prints lined up near the image edge (box quality on 2203 0.895 to 0.907, on 2204 0.897 to 0.903)") \
    /* page mottle (right pages of 900 on 15 tuning seeds, no mottle grid: 818; 824 with the later gap and step cuts, 837 with the grid) */ \
    X(double, mottleCellMm, 8, 1, 100, "mm", "grid cell of the page's mottle (6: 827, 8: 828, 10: 826)")              \
    X(double, mottleEdge, 8, 1, 200, "", "gradient that outlines a print for the grid (7: 825, 8: 828, 10: 825, 14: 825, none: 824: a white border on ivory is absorbed)") \
    X(double, mottleGuardMm, 2, 0, 50, "mm", "page cells this near ink are left out of it (1: 830 with 9 pages lost, 2: 828 with 4 lost, 3: 825)") \
    X(double, mottleShare, 0.1, 0, 1, "", "least page share of a grid cell that reads it (0.05: 827, 0.1: 828, 0.2: 828, 0.3: 824 before the edge outline)") \
    X(int, mottleSmooth, 1, 0, 10, "", "binomial passes over the grid (0: 819, 1: 824, 2: 822 before the edge outline)") \
    /* candidates: frames and judging */                                                                               \
    X(double, frameFill, 0.5, 0, 1, "", "a frame's own cells are less than this share of what it encloses")          \
    X(double, frameInnerFill, 0.5, 0, 1, "", "least fill of a print inside a frame")                                  \
    X(int, candidateTurnDeg, 15, 0, 45, "deg", "largest turn of a candidate's rectangle: prints lie within 10 degrees of square to the page, the page itself a little turned") \
    X(double, fillKeep, 0.80, 0.1, 1, "", "a candidate at least this rectangular is kept as it is ...")               \
    X(double, fillSolid, 0.95, 0.1, 1, "", "... unless below this a straight cut leaves two solid halves (overlapping prints: their union is nearly a rectangle)") \
    X(double, cutSolid, 0.93, 0.1, 1, "", "least fill of both halves of such a cut")                                  \
    X(double, fillMinWhole, 0.60, 0.1, 1, "", "least fill of a whole component that cannot be split: a part of the picture as dark or pale as the page bites into it (mean exact count on 711-719, 0.70: 0.896, 0.65: 0.902, 0.60: 0.906)") \
    X(double, fillMin, 0.70, 0.1, 1, "", "below this, a piece of a cut that cannot be split goes")                   \
    X(double, maxAspect, 3.0, 1, 10, "", "longest side of a print for its shortest: panoramas are 254 x 89, 203 x 76 and 178 x 64 mm (2.3: 0.908, 2.9 and 3.1: 0.915 mean box quality on wide seeds 2201-2204 with album on; default seeds 2211, 2212 the same)")                                  \
    X(double, maxAreaShare, 0.7, 0.01, 1, "", "of the image: larger is the page, not a print")                        \
    X(double, touchShare, 0.25, 0, 1, "", "image-edge contact, share of the short side, that marks the cover, the binding or the page edge") \
    X(double, trimMm, 11, 1, 50, "mm", "tabs narrower than twice this are trimmed off a print (5: 0.915, 8: 0.921, 11: 0.921, 15: 0.923 box quality on 711; 11 for small prints)") \
    X(double, trimKeep, 0.75, 0, 1, "", "least share of the area trimming may keep")                                  \
    /* cuts */                                                                                                         \
    X(int, maxBlobs, 64, 1, 100000, "", "most candidate blobs a page may have: an album page holds a handful of prints (21 blobs at most on the devkit's glass and album pages), a page with more is noise and has no candidates (noise pages at 60 dpi: 96-230)") \
    X(int, maxCutDepth, 3, 0, 8, "", "levels of cuts below a whole component; a piece this deep is judged as it is") \
    X(double, ladderWork, 40, 1, 1000, "", "most work of the ladder on a page: the bounding boxes of the pieces it judges, once per judgement and per cut tried, in multiples of the working image (the devkit's pages 11 at most, but 28 on a scan at 72 dpi whose prints all look too large; a noise page's page-sized blobs many thousands); past it pieces are judged as they are") \
    X(int, ladderJudged, 60, 1, 1000000, "", "most pieces the ladder judges on a page (the devkit's pages 27 at most, a noise page at 5 dpi 234 thousand)") \
    X(double, maxNeckShare, 0.4, 0.05, 1, "", "widest neck cut, share of the shortest print side")                    \
    X(double, cutGain, 0.06, 0, 1, "", "a straight cut must make both halves this much fuller")                       \
    X(double, gapPage, 0.6, 0, 1, "", "page share of a line across a candidate that makes it a gap ...")              \
    X(double, gapFlank, 0.35, 0, 1, "", "... when the lines beside it are this much page at most (a thin white border may pass for page; 0.25 and 0.45 worse over 711-719)") \
    X(double, gapMaxMm, 25, 1, 100, "mm", "widest gap, its two prints' white borders included")                       \
    X(double, gapFlankMm, 3, 0.5, 30, "mm", "depth of the flanks read beside a gap or band")                          \
    X(double, gapTurnDeg, 3, 0, 15, "deg", "a gap may lie this much askew of the candidate's rectangle")              \
    X(double, stepMin, 30, 1, 200, "", "colour step across a line that marks one print's edge over another")          \
    X(double, stepShare, 0.9, 0, 1, "", "share of such a line's cells that must show the step: up to 0.86 inside one print, 0.9-1 for most overlaps") \
    X(double, longStepShare, 0.5, 0, 1, "", "the same for a candidate too long to be one print")                      \
    X(double, stepTurnDeg, 6, 0, 15, "deg", "an overlapping print may lie this much askew of the union")              \
    X(double, unionAspect, 1.6, 1, 5, "", "prints are at most 1.5 long for 1 wide: a longer candidate is two lying side by side, cut across its length at a weaker step") \
    X(double, outlineBandMm, 8, 1, 50, "mm", "reach of the outline on each side of such a line ...")                  \
    X(double, outlineStepMm, 1.5, 0, 20, "mm", "... and its least step there: at most 1.1 for a horizon through one print, mostly more for two prints") \
    X(double, edgeStepShare, 0.6, 0, 1, "", "a weaker step is still an edge when the outline of the candidate without its tabs steps there too ... (0.3-0.45: 840, 0.6: 839 right pages of 900 on 15 tuning seeds; the lower ones try more lines, about a tenth more time)") \
    X(double, coreOutlineMm, 1.5, 0, 20, "mm", "... by this much (tape and corners hide the step of the whole outline; 1: 833, 1.2: 836, 1.5: 839, 2: 836, 3: 830; 818 before) ...") \
    X(double, straightShare, 0.6, 0, 1, "", "... and this share of its points lie on one straight line at full resolution (0.5: a page worse, 0.6: 839, 0.65: 838; a horizon may pass, but rarely where the outline steps)") \
    X(double, peakMm, 3, 0.5, 30, "mm", "a step peak is the strongest line this near on its axis and turn (only fewer lines to test: the same 839)") \
    X(int, edgeProbe, 16, 1, 1000, "", "positions along a line read first at full resolution ...")                    \
    X(double, edgeProbeShare, 0.3, 0, 1, "", "... and the share of them on one line that has all read (the same 839; reading only 64 positions of each line lost 1)") \
    X(double, besideFromMm, 1.3, 0, 20, "mm", "the strip beside a step read for a print's white border, from ...")    \
    X(double, besideToMm, 2.2, 0, 20, "mm", "... to")                                                                 \
    X(double, besideLuma, 140, 0, 255, "", "border paper is light ...")                                               \
    X(double, besideTol, 18, 1, 200, "", "... and even along the line")                                               \
    X(double, besideShare, 0.80, 0, 1, "", "share of the line the light strip runs along (0.85: 0.929 box quality on 711, 0.80: 0.937, 0.75: 0.935)") \
    X(double, borderDeepestMm, 13, 1, 100, "mm", "the widest border: a light strip ending deeper is picture ...")     \
    X(double, stripReachMm, 25, 1, 200, "mm", "... unless it reaches this far (25-29: 821, unbounded: 819, no depth test: 818 right pages of 900 on 15 tuning seeds)") \
    X(double, ringBorderMm, 1.0, 0.1, 20, "mm", "depth of a candidate's outer ring read for a border colour ...")     \
    X(double, ringEven, 0.55, 0, 1, "", "... most of it within band_tol of its median")                               \
    X(double, bandTol, 22, 1, 200, "", "colour distance still border paper")                                          \
    X(double, bandMinMm, 2.5, 0, 100, "mm", "two borders meeting: at least two thin ones ...")                        \
    X(double, bandMaxMm, 26, 1, 200, "mm", "... at most two wide ones")                                               \
    X(double, bandLineShare, 0.8, 0, 1, "", "share of border paper on each line of the band ...")                     \
    X(double, bandEndMm, 10, 0, 100, "mm", "... its ends left out")                                                   \
    X(double, bandFlank, 0.5, 0, 1, "", "most border paper beside it: picture on both sides")                         \
    /* the choice of the album mode and the page's figures */                                                          \
    X(double, glassLuma, 222, 0, 255, "", "empty glass: bright ...")                                                  \
    X(double, glassChroma, 12, 0, 255, "", "... and neutral")                                                         \
    X(double, glassRingInMm, 3, 0, 100, "mm", "border ring the glass test reads, from ...")                           \
    X(double, glassRingOutMm, 15, 0, 200, "mm", "... to")                                                             \
    X(double, glassShareMax, 0.15, 0, 1, "", "an album page leaves less of the border glass-like")                    \
    X(double, solidShare, 0.5, 0, 1, "", "ink share of a print's rectangle that makes it solid ...")                  \
    X(double, solidPageMax, 0.3, 0, 1, "", "... little of it page-coloured (on 711 and 715 every page has a print at 0.09 at most; text blocks 0.60-0.68) ...") \
    X(double, pageLinesMax, 0.05, 0, 1, "", "... with fewer lines of page across its middle than this share (album prints 0 on 711 and 715; text blocks 0.09-0.42, a few 0)") \
    X(double, linePage, 0.9, 0, 1, "", "page share of a line of page")                                                \
    X(double, lineSkipShare, 0.15, 0, 0.5, "", "each end of a candidate left out of the count")                       \
    X(double, strayInkMax, 0.2, 0, 1, "", "more ink outside the prints is a printed page ...")                        \
    X(double, smoothNoise, 1.0, 0, 50, "", "... and on paper as smooth as a printer's sheet (printed pages on the glass corpora 0.33-0.76, album pages on 15 tuning seeds 1.3 and up) ...") \
    X(double, strayInkSmooth, 0.1, 0, 1, "", "... more than this (those printed pages 0.17-0.31)")                    \
    X(double, strayMarginMm, 3, 0, 50, "mm", "photo corners and tape around a print are its own")                     \
    X(double, duplicateShare, 0.6, 0, 1, "", "overlap (of the smaller) that makes two boxes one")                     \
    /* the full-resolution fit */                                                                                      \
    X(int, fitStrips, 24, 4, 200, "", "strips along each side")                                                       \
    X(double, fitSideSkip, 0.18, 0, 0.45, "", "share of each side's ends left out (corners, tape)")                   \
    X(double, fitStripMm, 2.0, 0.1, 20, "mm", "strip length along the side")                                          \
    X(double, fitReachMm, 4.5, 0.5, 50, "mm", "search half-width across the edge, first pass")                        \
    X(double, fitRefineReachMm, 2.0, 0.5, 50, "mm", "the same, second pass")                                          \
    X(double, fitMinContrast, 10, 0, 200, "", "colour distance an edge must climb")                                   \
    X(double, fitTurnDeg, 3, 0, 15, "deg", "largest correction of the coarse angle")                                  \
    X(int, fitMinPoints, 5, 2, 100, "", "strips a side needs to be placed")                                           \
    X(double, minBorderMm, 1.3, 0, 20, "mm", "shallowest white border")                                               \
    X(double, borderProbeFromMm, 0.5, 0, 10, "mm", "depth range the border colour is read at, from ...")              \
    X(double, borderProbeToMm, 1.1, 0, 10, "mm", "... to")                                                            \
    X(double, maxBorderMm, 24, 1, 100, "mm", "deepest white border")                                                  \
    X(double, borderTol, 14, 1, 200, "", "colour step within step_lag_mm that ends a border")                         \
    X(double, stepLagMm, 1.0, 0.1, 10, "mm", "reach of that step")                                                    \
    X(double, borderDrift, 40, 1, 400, "", "colour distance from the border's outer colour that ends it")             \
    X(double, borderLuma, 140, 0, 255, "", "border paper is light")                                                   \
    X(double, outerContrast, 10, 0, 200, "", "a border found outwards stands out this much from the page")            \
    X(double, borderAgree, 28, 1, 200, "", "border colours of one print differ less")                                 \
    X(double, clusterMm, 0.6, 0.05, 10, "mm", "window of the densest depth cluster")                                  \
    X(double, depthAgree, 0.4, 0, 1, "", "share of the strips a border depth needs: a pale picture gives scattered depths") \
    X(double, edgeReachMm, 2.5, 0.5, 20, "mm", "search half-width across a cut line for its step: the coarse line is a cell off and up to half a degree askew") \
    X(double, edgeStripMm, 1.0, 0.1, 10, "mm", "strip length along the line each step point is read over")            \
    X(double, edgeTolMm, 0.12, 0.01, 5, "mm", "a print's edge stays this close to one straight line") \
    /* the page outline and the binding of a spread */                                                                 \
    X(double, gutterDepth, 0.25, 0, 1, "", "a spread's binding darkens the page by this share at least against the page beside it (spreads split on 2201, 2202, 2211, 2212 at 0.3: 67 of 72, at 0.25 and 0.2: 68; single pages split: 1 at 0.3 and 0.25 (a black page's row between prints, 0.35), 2 at 0.2)") \
    X(double, gutterFlankMm, 30, 1, 200, "mm", "the page beside the binding is read from half this far to this far on each side") \
    X(double, gutterMiddleShare, 0.4, 0, 1, "", "the binding lies within this share of the page's middle") \
    X(double, gutterSeenShare, 0.15, 0, 1, "", "least page share of a line across the page that reads its colour") \
    X(double, paperTint, 3.3, 0, 255, "", "a border ring as bright as glass is white album paper when its mean chroma ... (glass and printed pages on the glass corpora 2221-2222: 3.0 at most; white album pages on 2201-2202: 3.7-6.1) ...") \
    X(double, paperMottle, 3.5, 0, 255, "", "... and its luma's spread reach this (glass 0.2-6.4, white album pages 4.2-7.1)") \
    X(double, leafMinShare, 0.25, 0, 1, "", "a leaf lying on the glass covers this share of it at least (loose prints: a 10 x 8 in. print 0.8 of an A4 glass, but its edge is picture)") \
    X(double, leafLineShare, 0.9, 0, 1, "", "the leaf's box keeps the rows and columns this much of the fullest one is leaf") \
    X(double, leafFill, 0.85, 0, 1, "", "least leaf share of that box (an aged leaf on the glass: 0.90, its pale stains reading as glass)") \
    X(double, leafRingMm, 5, 0.5, 50, "mm", "depth of the leaf's edge read for its page colour ...") \
    X(double, leafEven, 0.6, 0, 1, "", "... most of it within band_tol of its median")
/* clang-format on */

RA_TUNABLES(AlbumTunables, "album", ALBUM_TUNABLES)

}  // namespace album

#endif /* ALBUM_TUNABLES_H */
