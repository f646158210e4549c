/*
 * region_analyzer_setup.h
 *
 * The analyzer built from the C record of parameters (ra_params,
 * region_analyzer_c.h) exactly as the C interface and the pipeline build
 * it, for C++ callers that want the exact analyzer itself beside the
 * pipeline (drivers, benchmarks).
 *
 *   AnalyzerParamsFit  whether every parameter fits the analyzer's fields
 *                      (band thresholds 0 ... 255, two_threshold an int16);
 *                      the rest is the analyzer's own to judge
 *   AnalyzerDocument   the image and parameters as DOCUMENT_DATA (a layout
 *                      the table does not know is read as RGB, as the
 *                      analyzer reads it)
 *   AnalyzerBands      the border bands as TIP_THRESHOLD
 *   SetUpAnalyzer      the setters, in the order the analysis expects
 */
#ifndef REGION_ANALYZER_SETUP_H
#define REGION_ANALYZER_SETUP_H

#include "region_analyzer.h"
#include "region_analyzer_c.h"

namespace ra {

RA_API bool AnalyzerParamsFit(const ra_params& params);
RA_API DOCUMENT_DATA AnalyzerDocument(const uint8_t* pixels, const ra_image& image, const ra_params& params);
RA_API TIP_THRESHOLD AnalyzerBands(const ra_params& params);
RA_API void SetUpAnalyzer(RegionAnalyzer& analyzer, const ra_params& params);

}  // namespace ra

#endif /* REGION_ANALYZER_SETUP_H */
