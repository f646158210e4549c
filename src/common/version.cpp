/*
 * version.cpp
 *
 * The library's version at run time, from the same generated header whose
 * macros the caller compiled against, so the two can be compared.
 */
#include "region_analyzer_version.h"

extern "C" const char* ra_version(void) { return RA_VERSION_STRING; }
