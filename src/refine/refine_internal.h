/*
 * refine_internal.h
 *
 * What every refinement checks first and starts from: that the caller's
 * image and the analyzer belong together, and the analyzer's location
 * records as turned rectangles.
 *
 * Entry points: CheckImage, CheckAnalysis, PhotoLabelOf, RectOfLocation.
 */
#ifndef REGION_REFINE_INTERNAL_H
#define REGION_REFINE_INTERNAL_H

#include <cstdint>

#include "region_refine.h"

namespace refine {

/* rfParameterErr when doc cannot be read as an image (no pixels, sides out
 * of range, rows shorter than the pixels, a resolution out of range), else rfNoErr. */
int16_t CheckImage(const DOCUMENT_DATA& doc);

/* rfNotAnalyzed when the analyzer holds no label plane, rfImageMismatch
 * when its label plane is not the size of doc's image, else rfNoErr. */
int16_t CheckAnalysis(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer);

/* The ImgLabel of a photo document the analyzer answered: its photo count,
 * at most RegionAnalyzer::kMaxPhotoLabel (the entries GetLocation names). */
int16_t PhotoLabelOf(RegionAnalyzer& analyzer);

/* The location record as a turned rectangle, as the tool reports it: the
 * record's frame lies one pixel inside the object's outermost pixels on
 * every side, so it is grown back by that pixel. */
RF_RECT RectOfLocation(const IMG_LOCATION& loc);

}  // namespace refine

#endif /* REGION_REFINE_INTERNAL_H */
