// The resolution estimate: the glass's aspect through reductions, text
// choosing among glasses of one aspect, and what is kept or overruled.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pipeline/resolution.h"
#include "region_pipeline.h"

namespace {

using namespace ra::pipeline;

const ra::ResolutionTunables kT{};

double EstimateOf(int w, int h, double pitchPx = 0.0)
{
    LinePitch pitch;
    pitch.px = pitchPx;
    pitch.strength = pitchPx > 0.0 ? 0.6 : 0.0;
    return EstimateScale(GlassCandidates(w, h, kT), pitch, kT).dpi;
}

TEST(Resolution, GlassAspectGivesTheDpiAtEveryReduction)
{
    struct Case {
        double wMm, hMm, dpi, expect;
    } cases[] = {
        {215.9, 279.4, 300, 300}, {215.9, 279.4, 150, 150}, {279.4, 215.9, 200, 200},  // Letter, both ways
        {215.9, 355.6, 75, 75},                                                        // legal
        {210, 297, 300, 300},     {210, 297, 72, 72},       {297, 210, 200, 200},      // A4, no text: A4
        {210, 297, 1000 * 25.4 / 210, 1000 * 25.4 / 210},                                // a 1000 px copy
    };
    for (const Case& c : cases) {
        const int w = static_cast<int>(std::lround(c.wMm * c.dpi / 25.4));
        const int h = static_cast<int>(std::lround(c.hMm * c.dpi / 25.4));
        const double got = EstimateOf(w, h);
        EXPECT_NEAR(got, c.expect, 0.03 * c.expect) << w << " x " << h;
    }
}

TEST(Resolution, TextChoosesAmongGlassesOfOneAspect)
{
    // An A5 page at 200 dpi has the pixels of an A4 one at 141 dpi; lines 5 mm apart tell.
    const int w = 1165, h = 1654;
    EXPECT_NEAR(EstimateOf(w, h, 5.0 * 200 / 25.4), 200, 1);
    EXPECT_NEAR(EstimateOf(w, h, 5.0 * 141 / 25.4), 141, 1);
    EXPECT_NEAR(EstimateOf(w, h), 141, 1);
}

TEST(Resolution, KeptOverruledOrFilledIn)
{
    const int w = 2480, h = 3508;  // A4 at 300 dpi
    const auto glasses = GlassCandidates(w, h, kT);
    const ScaleEstimate e = EstimateScale(glasses, LinePitch{}, kT);
    struct Case {
        int stated, source, dpi, resultSource;
    } cases[] = {
        {300, RA_DPI_FILE, 300, RA_DPI_FILE},
        {1200, RA_DPI_FILE, 300, RA_DPI_ESTIMATED},   // 52 mm across: plausible, but 4x the glass's
        {150, RA_DPI_FILE, 150, RA_DPI_FILE},         // 2x: maybe a cut-out of the glass
        {2400, RA_DPI_FILE, 300, RA_DPI_ESTIMATED},   // 26 mm across
        {300, RA_DPI_DEFAULT, 300, RA_DPI_ESTIMATED},
        {2400, RA_DPI_OPTION, 2400, RA_DPI_OPTION},
    };
    for (const Case& c : cases) {
        const ResolutionChoice r = DecideResolution(w, c.stated, c.source, glasses, e, kT);
        EXPECT_EQ(r.dpi, c.dpi) << c.stated;
        EXPECT_EQ(r.source, c.resultSource) << c.stated;
        EXPECT_EQ(r.stated, c.stated);
    }
}

TEST(Resolution, NothingFitsKeepsTheDefaultWithLowConfidence)
{
    const int w = 640, h = 200;  // no glass's aspect, no text
    const auto glasses = GlassCandidates(w, h, kT);
    EXPECT_TRUE(glasses.empty());
    const ScaleEstimate e = EstimateScale(glasses, LinePitch{}, kT);
    EXPECT_EQ(e.dpi, 0.0);
    const ResolutionChoice r = DecideResolution(w, 300, RA_DPI_DEFAULT, glasses, e, kT);
    EXPECT_EQ(r.dpi, 300);
    EXPECT_EQ(r.source, RA_DPI_DEFAULT);
    EXPECT_LT(r.confidence, 0.2);
}

}  // namespace
