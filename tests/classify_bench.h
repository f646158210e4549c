// Classification tests' bench: an analyzer over an image built in code.
#ifndef REGION_ANALYZER_TEST_CLASSIFY_BENCH_H
#define REGION_ANALYZER_TEST_CLASSIFY_BENCH_H

#include <gtest/gtest.h>

#include "fixtures.h"
#include "test_access.h"

namespace classify_bench {

using A = RegionAnalyzerTestAccess;

// An analyzer over an image built in code; the image outlives the analyzer.
struct Bench : fixture::Analyzer {
    using Analyzer::Analyzer;
    void sizes(int16_t photoW, int16_t photoH, int16_t font)
    {
        A::m_minPhotoW(*ra) = photoW;
        A::m_minPhotoH(*ra) = photoH;
        A::m_minFontSize(*ra) = font;
    }
    // The stages that lead up to classification.
    void stages()
    {
        ASSERT_EQ(eNoErr, (*ra).MakeGrayData());
        ASSERT_EQ(eNoErr, (*ra).BinarizeByThreshold());
        ASSERT_EQ(eNoErr, (*ra).MakeSatData());
        ASSERT_EQ(eNoErr, (*ra).LabelAreas());
    }
};

}  // namespace classify_bench

#endif
