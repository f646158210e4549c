/*
 * region_refine.h
 *
 * The refinement layer: answers beyond the rules of the exact analysis.
 *
 * The analyzer's answers follow fixed integer rules and stay exactly as
 * they are.  The functions here run after a finished DetectImgType, read
 * the caller's image and the analyzer through its public getters only
 * (locations, label plane, area types, counts), and return records of
 * their own:
 *
 *   RefinePrints     every photo moved out to the print's physical edge
 *                    (white border, instant-film bottom, shadow line), a
 *                    print the analysis split in two joined, the angle
 *                    re-fitted from the found edges
 *   RefinePageSkew   the page skew from a projection-profile search over
 *                    the text of the page (text documents) or the ink
 *                    outside the photos (photo documents)
 *
 * Neither changes the analyzer or the image.  Both are single-threaded,
 * keep no global state and throw nothing: every failure is a RefineError.
 */
#ifndef REGION_REFINE_H
#define REGION_REFINE_H

#include <cstdint>

#include "region_analyzer.h"

/* Result codes of the refinement.  0 is success. */
enum RefineError {
    rfNoErr = 0,
    rfNotAnalyzed = 1,     /* the analyzer has no finished analysis */
    rfImageMismatch = 2,   /* the image (or the result) is not the one the analyzer analysed */
    rfParameterErr = 3,    /* a null pointer or an unusable image description */
    rfMemFullErr = 4       /* an allocation failed */
};

/* The resolutions both functions accept, dpi.  1000 px per mm (1 um
 * pixels) is past what any scanner optics resolve, and at it the longest
 * search reach (60 mm) still fits within the largest image side; every
 * length in mm that sizes working storage or a loop is, besides, held to
 * the image's width plus height.  Outside: rfParameterErr. */
constexpr int32_t rfMinResolution = 1;
constexpr int32_t rfMaxResolution = 25400;

/* ---------------------------------------------------------------- prints */

/* A rectangle in the conventions of IMG_LOCATION: centre (column, row, in
 * pixel-corner coordinates), own width along (cos theta, sin theta), own
 * height along (-sin theta, cos theta), theta in radians, positive when
 * turned clockwise as displayed. */
struct RF_RECT {
    double cx;
    double cy;
    double w;
    double h;
    double theta;
};

/* One refined photo.  The parts of a print the analysis split, and a piece
 * of a print it located on its own inside the print, are one entry
 * (location and joined). */
struct RF_PRINT {
    int16_t location;     /* location entry (1 ... ImgLabel) it starts from; 0 for a
                           * print the analysis did not locate: an area it typed
                           * otherwise (background, drawing) that is a whole
                           * picture lying on the glass, or the second of two
                           * prints touching along a side that it located as
                           * one; these follow the others */
    int16_t joined;       /* the entry joined into it (the first, if several), or 0 */
    int16_t refined;      /* 1 when joined, or any side or the angle moved */
    int16_t bordered;     /* 1 when a border between picture and print edge was seen */
    RF_RECT exact;        /* the analysis's rectangle of the location entry, as the
                           * tool reports it: the entry's frame grown by the one
                           * pixel it lies inside the object on every side; for
                           * location 0 the picture's rectangle */
    RF_RECT print;        /* the whole print, border included */
    RF_RECT picture;      /* the picture inside the border (= print when none seen) */
    double moved[4];      /* outward move of each side, px (negative: in to a
                           * borderless print's edge): left,
                           * top, right, bottom of the print's own frame, from the
                           * rectangle it started from (exact, or the union of the
                           * parts of a joined print); 0 when put back */
    double dtheta;        /* print.theta - exact.theta, radians */
};

struct RF_PRINTS {
    int32_t count;        /* entries in print */
    RF_PRINT* print;      /* owned; release with ReleasePrints */
};

/* Refines every photo of a photo document: joins a print the analysis split
 * in two, moves each side out to the print's physical edge (a faint step or
 * a shadow line between paper and glass), re-fits the angle from the edges
 * found.  A side moves inward only where no border is seen, from the glass
 * the analysis's rectangle holds around a borderless print to the step
 * down to its picture; never into another photo or past the
 * image border; two prints that would overlap are both put back.  A large
 * area of another type that fills its rectangle, lies clear of the photos
 * and has glass or paper outside is added as a print (its picture's edge
 * first, then the same outward search). 
 *
 * Inputs:  doc, the record the analyzer was built with, its pixels still
 *          valid; analyzer, after DetectImgType answered result.  Only the
 *          pixels and the analyzer's public getters are read.
 * Output:  *out, on success only: one entry per print, in the order of the
 *          location entries, then the prints the analysis did not locate
 *          (location 0); empty (count 0, print null) for a document that is
 *          not a photo document.  A previous *out is not released.
 * Codes:   rfNoErr; rfParameterErr for a null out or a doc that cannot be
 *          read as an image (no pixels, sides out of range, rows shorter
 *          than the pixels, a resolution outside rfMinResolution ...
 *          rfMaxResolution); rfNotAnalyzed when the analyzer
 *          has no finished analysis; rfImageMismatch when doc's image is not
 *          the size of the analyzer's, a location lies outside it, or result
 *          does not hold the analyzer's ImgLabel (its photo count, at most
 *          RegionAnalyzer::kMaxPhotoLabel: of a glass with more photos the
 *          entries 1 ... kMaxPhotoLabel are refined, as DetectImgType
 *          reports them, the others neither refined nor blocking);
 *          rfMemFullErr when an allocation failed.  On every failure *out, the analyzer and the
 *          image are left as they were. */
RA_API int16_t RefinePrints(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer,
                            const IMG_TYPE_DATA& result, RF_PRINTS* out);

/* Frees the entries of prints and leaves it empty; null is allowed. */
RA_API void ReleasePrints(RF_PRINTS* prints);

/* ---------------------------------------------------------------- skew */

struct RF_SKEW {
    int16_t found;        /* 1 when the search was accepted, else 0 */
    int16_t columns;      /* page columns scored apart; 0 when no search ran */
    double theta;         /* page skew, radians, the analyzer's sign convention
                           * (positive when the lines descend to the right as
                           * displayed); for a text page whose search failed,
                           * the analyzer's own answer (found 0); otherwise 0
                           * when not found */
    double confidence;    /* best coarse score / median coarse score; 0 when
                           * no search ran */
    double inkMm2;        /* ink area the search used, mm^2 */
};

/* Measures the page skew with a projection-profile search over -12 ... +12
 * degrees, every page column scored on its own.
 *
 * Inputs: doc is the record the analyzer was built with, its pixels still
 * valid; analyzer has finished DetectImgType with result (eNoErr).  The ink
 * searched: for a photo document, an own binarisation of the image outside
 * the photos (each grown by 2 mm) and outside every large area of the
 * label plane; for every other document, the label plane's text (value 1).
 * An 8 mm frame along the glass edges is ignored.  prints, for a photo
 * document, gives the photos to leave out (the refined whole prints); when
 * null, the analyzer's own photo rectangles are used.  Ignored otherwise.
 *
 * Output: *out on rfNoErr.  The search is accepted when its coarse peak is
 * not at either end of the window, the peak ratio reaches 2 (text pages,
 * itTextLine) or 3 (other documents), and the ink covers at least 100 mm^2
 * (text pages) or 300 mm^2.  A text page whose search is not accepted keeps
 * the analyzer's own angle (location entry 0); any other page then has no
 * page skew (found 0, theta 0).  A photo glass without page text has none.
 *
 * Failure codes, each leaving *out as it was:
 *   rfParameterErr   out null; doc without pixels, or with a size or row
 *                    stride the analyzer could not analyse, or a
 *                    resolution outside rfMinResolution ... rfMaxResolution;
 *                    result not the analyzer's answer (type out of range,
 *                    ImgLabel other than its photo count, or than
 *                    RegionAnalyzer::kMaxPhotoLabel past it); prints with
 *                    entries but no array, or a rectangle that is not finite
 *   rfNotAnalyzed    no finished analysis: no label plane or location table,
 *                    or an analysis that found nothing on the glass
 *   rfImageMismatch  the label plane does not have doc's size, or a location
 *                    of the analysis lies outside doc's image
 *   rfMemFullErr     working storage could not be allocated
 * Neither the analyzer nor the image is changed; single-threaded; throws
 * nothing. */
RA_API int16_t RefinePageSkew(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer,
                       const IMG_TYPE_DATA& result, const RF_PRINTS* prints,
                       RF_SKEW* out);

#endif /* REGION_REFINE_H */
