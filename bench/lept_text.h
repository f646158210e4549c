// The text pixels of an analysed page as Leptonica's 1 bpp image, so that
// its skew search reads exactly what the analysis and the refinement read.
// For the benchmarks built with Leptonica only.
#ifndef BENCH_LEPT_TEXT_H
#define BENCH_LEPT_TEXT_H

#include <cstddef>
#include <cstdint>

#include <leptonica/allheaders.h>

#include "region_analyzer.h"

// Label 1 of the label plane (classification leaves every text pixel 1).
inline PIX* TextPix(RegionAnalyzer& ra, int w, int h)
{
    int32_t bytes = 0;
    const int32_t* labels = ra.GetLabelData(&bytes);
    PIX* pix = pixCreate(w, h, 1);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (labels[(size_t)y * w + x] == 1) SET_DATA_BIT(data + (size_t)y * wpl, x);
    return pix;
}

#endif
