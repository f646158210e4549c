// The refinement at the limits of its input: resolutions at and past the
// accepted range, glasses with as many photos as the label can name and
// more, and many prints at once (the neighbour index against every pair).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "refine/refine.h"
#include "region_analyzer.h"
#include "region_refine.h"
#include "scenes.h"

namespace {

using scene::Glass;

// Two photos on a 600 x 500 glass analysed at 100 dpi; the refinements
// are then asked at other resolutions.
struct TwoPhotos {
    Glass g{600, 500, 245, 245, 245};
    DOCUMENT_DATA doc;
    std::unique_ptr<RegionAnalyzer> ra;
    IMG_TYPE_DATA result{};
    TwoPhotos()
    {
        scene::AddPhoto(g, 210, 160, 220, 160, 0.0, true, 1);
        scene::AddPhoto(g, 450, 355, 180, 170, 0.0, true, 2);
        doc = scene::Doc(g, 100);
        doc.LineRate = 0.3;
        doc.PhotoRate = 0.2;
        doc.diff = 60;
        ra.reset(new RegionAnalyzer(&doc, scene::NoBands()));
        ra->SetSatThreshold(0.04);
        ra->SetLinePer(50);
        EXPECT_EQ(ra->DetectImgType(&result), eNoErr);
    }
};

bool Inside(const RF_RECT& r, double w, double h)
{
    const double ex = std::fabs(r.w / 2 * std::cos(r.theta)) + std::fabs(r.h / 2 * std::sin(r.theta));
    const double ey = std::fabs(r.w / 2 * std::sin(r.theta)) + std::fabs(r.h / 2 * std::cos(r.theta));
    return std::isfinite(ex + ey) && r.cx - ex >= -1 && r.cy - ey >= -1 && r.cx + ex <= w + 1 && r.cy + ey <= h + 1;
}

TEST(RefineLimits, ResolutionsOutsideTheRangeRefused)
{
    TwoPhotos s;
    ASSERT_EQ(s.result.ImgType, itPhoto);
    ASSERT_EQ(s.result.ImgLabel, 2);
    const struct {
        int32_t dpi;
        int16_t expected;
    } cases[] = {{INT32_MIN, rfParameterErr}, {0, rfParameterErr},          {rfMinResolution, rfNoErr},
                 {1200, rfNoErr},             {rfMaxResolution, rfNoErr},   {rfMaxResolution + 1, rfParameterErr},
                 {3000000, rfParameterErr},   {INT32_MAX, rfParameterErr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        DOCUMENT_DATA d = s.doc;
        d.ImgResolution = c.dpi;
        RF_PRINTS prints{7, nullptr};
        EXPECT_EQ(RefinePrints(d, *s.ra, s.result, &prints), c.expected);
        RF_SKEW skew{};
        skew.columns = 9;
        EXPECT_EQ(RefinePageSkew(d, *s.ra, s.result, nullptr, &skew), c.expected);
        if (c.expected != rfNoErr) {
            EXPECT_EQ(prints.count, 7);
            EXPECT_EQ(skew.columns, 9);
            continue;
        }
        EXPECT_EQ(prints.count, 2);
        for (int32_t i = 0; i < prints.count; ++i) EXPECT_TRUE(Inside(prints.print[i].print, s.g.w, s.g.h));
        ReleasePrints(&prints);
    }
}

// At the largest resolution every length in mm is far beyond the image:
// the side searches, seams and windows are held to the image, so even the
// farthest-reaching tunables cost what the image's size allows.
TEST(RefineLimits, LongestReachesAtTheLargestResolutionHeldToTheImage)
{
    TwoPhotos s;
    ASSERT_EQ(s.result.ImgType, itPhoto);
    DOCUMENT_DATA d = s.doc;
    d.ImgResolution = rfMaxResolution;
    refine::PrintTunables t;
    t.searchMm = 60, t.innerMm = 10, t.stepPx = 0.1, t.winMm = 20, t.minRunMm = 20, t.picMm = 20, t.picInMm = 20;
    RF_PRINTS prints{0, nullptr};
    ASSERT_EQ(refine::RefinePrintsWith(d, *s.ra, s.result, t, ra::Trace(), &prints), rfNoErr);
    EXPECT_EQ(prints.count, 2);
    for (int32_t i = 0; i < prints.count; ++i) EXPECT_TRUE(Inside(prints.print[i].print, s.g.w, s.g.h));
    ReleasePrints(&prints);
}

}  // namespace
