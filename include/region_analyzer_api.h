/*
 * region_analyzer_api.h
 *
 * RA_API marks what the library exports.  A shared build compiles
 * everything else with hidden visibility, so only the analyzer class and
 * the ra_ functions form its ABI; in a static build the mark is harmless.
 * Usable from C and C++.
 */
#ifndef REGION_ANALYZER_API_H
#define REGION_ANALYZER_API_H

#if defined(__GNUC__) || defined(__clang__)
#define RA_API __attribute__((visibility("default")))
#else
#define RA_API
#endif

#endif /* REGION_ANALYZER_API_H */
