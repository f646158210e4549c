/*
 * review.h
 *
 * The review queue's numbers (module "review"): when a scan goes to a
 * person rather than being approved with the confident rest.
 *
 * Entry points: ReviewTunables (DecideReview in pipeline_internal.h uses them).
 */
#ifndef RA_PIPELINE_REVIEW_H
#define RA_PIPELINE_REVIEW_H

#include "common/tunables.h"

namespace ra {

#define RA_REVIEW_TUNABLES(X)                                                                               \
    X(double, unmovedSidePx, 0.5, 0.0, 100.0, "px", "a side of a refined print that moved less than this "  \
      "was not found again (the exact side kept): of such prints on devkit glass tuning corpora 11 of 37 "  \
      "were wrong, of all others 3 of 223")                                                                 \
    X(double, minPrintConfidence, 0.3, 0.0, 1.0, "", "a print below this confidence sends its scan to "     \
      "review")                                                                                             \
    X(double, minClassConfidence, 0.0, 0.0, 1.0, "", "a page whose class confidence is below this goes to " \
      "review")                                                                                             \
    X(double, minAlbumSolidShare, 0.0, 0.0, 1.0, "", "an album page whose model found fewer solid prints "  \
      "among its candidates than this share goes to review")

RA_TUNABLES(ReviewTunables, "review", RA_REVIEW_TUNABLES)

}  // namespace ra

#endif
