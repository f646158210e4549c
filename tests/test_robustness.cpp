// Hostile call orders, parameters and sizes: faults found by fuzzing and
// fault injection, each kept as a regression case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fixtures.h"
#include "region_analyzer.h"
#include "scenes.h"
#include "test_access.h"

namespace {

using A = RegionAnalyzerTestAccess;
using scene::Glass;

// The plane and the area table as a labelling left them.
struct Labelling {
    std::vector<int32_t> plane;
    std::vector<AREA_RECT> areas;
};

Labelling Snapshot(RegionAnalyzer& ra)
{
    const DOCUMENT_DATA& d = A::m_dtImgData(ra);
    const int32_t* p = A::m_labData(ra);
    Labelling l;
    l.plane.assign(p, p + (size_t)d.ImageW * d.ImageH);
    l.areas.assign(A::m_AreaRct(ra), A::m_AreaRct(ra) + A::m_AreaNumber(ra));
    return l;
}

void ExpectSameLabelling(const Labelling& a, const Labelling& b)
{
    EXPECT_EQ(a.plane, b.plane);
    ASSERT_EQ(a.areas.size(), b.areas.size());
    for (size_t i = 0; i < a.areas.size(); ++i)
        EXPECT_EQ(0, std::memcmp(&a.areas[i], &b.areas[i], sizeof(AREA_RECT))) << "area " << i;
}

// Every label in the plane has an entry in the area table.
void ExpectLabelsWithinTable(RegionAnalyzer& ra)
{
    const Labelling l = Snapshot(ra);
    for (int32_t v : l.plane) {
        ASSERT_GE(v, 0);
        ASSERT_NE(v, 1);
        ASSERT_LT(v - 2, (int32_t)l.areas.size());
    }
}

// ----------------------------------------------- a second labelling

// One dark square, and isolated dots on every second row and column.
Glass SquareGlass()
{
    Glass g(64, 48, 250, 250, 250);
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x) g.set(x, y, 20, 20, 20);
    return g;
}

Glass DotGlass()
{
    Glass g(400, 400, 250, 250, 250);
    for (int y = 0; y < g.h; y += 2)
        for (int x = 0; x < g.w; x += 2) g.set(x, y, 20, 20, 20);
    return g;
}

TEST(SecondLabelling, StartsAfreshFromTheBinarisedPlane)
{
    for (Glass g : {SquareGlass(), DotGlass()}) {
        SCOPED_TRACE(g.w);
        DOCUMENT_DATA d = scene::Doc(g, 300);
        RegionAnalyzer ra(&d, scene::NoBands());
        ASSERT_EQ(ra.MakeGrayData(), eNoErr);
        ASSERT_EQ(ra.BinarizeByBlock(), eNoErr);
        ASSERT_EQ(ra.LabelAreas(), eNoErr);
        const Labelling first = Snapshot(ra);
        ASSERT_GT(first.areas.size(), 0u);
        ASSERT_EQ(ra.LabelAreas(), eNoErr);
        ExpectSameLabelling(first, Snapshot(ra));
    }
}

// After a classification or a whole analysis the plane holds text marks and
// labels; labelling again must neither read past the new table nor leave
// type codes of the old areas behind.
TEST(SecondLabelling, AfterClassificationOrAnalysis)
{
    Glass g(300, 300);
    scene::AddPhoto(g, 100, 110, 120, 90, 0.05, true, 3);
    scene::AddText(g, 20, 220, 3, 20, 10, 0.0, 4);
    for (int stage = 0; stage < 2; ++stage) {
        SCOPED_TRACE(stage);
        DOCUMENT_DATA d = scene::Doc(g, 100);
        RegionAnalyzer ra(&d, scene::NoBands());
        IMG_TYPE_DATA t = {};
        if (stage == 0) {
            ASSERT_EQ(ra.MakeGrayData(), eNoErr);
            ASSERT_EQ(ra.BinarizeByBlock(), eNoErr);
            ASSERT_EQ(ra.MakeSatData(), eNoErr);
            ASSERT_EQ(ra.LabelAreas(), eNoErr);
            ASSERT_EQ(ra.ClassifyAreas(), eNoErr);
        } else {
            ASSERT_EQ(ra.DetectImgType(&t), eNoErr);
            ASSERT_EQ(t.ImgType, itPhoto);
        }
        ASSERT_EQ(ra.LabelAreas(), eNoErr);
        ExpectLabelsWithinTable(ra);
        int32_t size = -1;
        EXPECT_EQ(ra.GetLabelInfo(&size), nullptr);
        // The type decision needs the codes of the current areas.
        int16_t type = -1;
        EXPECT_EQ(ra.DecideDocType(&type), eMemFullErr);
        ASSERT_EQ(ra.ClassifyAreas(), eNoErr);
        EXPECT_EQ(ra.DecideDocType(&type), eNoErr);
        EXPECT_EQ(type, itPhoto);
    }
}

// ------------------------------------- lengths that cannot be converted

// minFontSize and the band widths become pixels as res * mm / 25.4 + 0.5;
// beyond the 32-bit range (or NaN) every stage that reads the image refuses.
TEST(Lengths, UnconvertibleLengthsAreRefusedByTheStages)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
    struct Case {
        const char* what;
        double font, band;
        int32_t dpi;
        bool refused;
    };
    const Case cases[] = {
        {"font NaN", nan, 8, 300, true},
        {"font +inf", inf, 8, 300, true},
        {"font -inf", -inf, 8, 300, true},
        {"font 1e300", 1e300, 8, 300, true},
        {"font times a huge resolution", 1e3, 8, INT32_MAX, true},
        {"band NaN", 1, nan, 300, true},
        {"band +inf", 1, inf, 300, true},
        {"band -1e300", 1, -1e300, 300, true},
        {"font 2e9 px, within the range", 2e8, 8, 254, false},
        {"font 2.2e9 px, beyond it", 2.2e8, 8, 254, true},
        {"band -2e9 px, within the range", 1, -2e8, 254, false},
    };
    Glass g(120, 90);
    scene::AddText(g, 10, 10, 3, 10, 10, 0.0, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DOCUMENT_DATA d = scene::Doc(g, c.dpi);
        d.minFontSize = c.font;
        TIP_THRESHOLD bands = scene::NoBands();
        bands.left.W = c.band;
        RegionAnalyzer ra(&d, bands);
        IMG_TYPE_DATA t = {};
        if (c.refused) {
            EXPECT_EQ(ra.DetectImgType(&t), eParameterErr);
            EXPECT_EQ(ra.MakeGrayData(), eParameterErr);
            EXPECT_EQ(ra.LabelAreas(), eParameterErr);
            EXPECT_EQ(ra.MakeSatData(), eParameterErr);
        } else {
            EXPECT_NE(ra.DetectImgType(&t), eParameterErr);
        }
    }
}

// ------------------------------------------------------------ counters

// More photos than ImgLabel can number: a grid of one-pixel colour dots at
// one dot per inch (every area is photo sized), without edges.
TEST(Counters, PhotoLabelStopsAtTheLastQueryableEntry)
{
    const int dots = 182, W = 2 * dots;  // 33124 photos
    Glass g(W, W, 250, 250, 250);
    for (int y = 0; y < W; y += 2)
        for (int x = 0; x < W; x += 2) g.set(x, y, 200, 30, 60);
    DOCUMENT_DATA d = scene::Doc(g, 1);
    d.PhotoRate = -1;
    d.diff = INT32_MAX;
    RegionAnalyzer ra(&d, scene::NoBands());
    IMG_TYPE_DATA t = {};
    ASSERT_EQ(ra.DetectImgType(&t), eNoErr);
    EXPECT_EQ(t.ImgType, itPhoto);
    EXPECT_EQ(t.ImgLabel, RegionAnalyzer::kMaxPhotoLabel);
    EXPECT_EQ(ra.GetPhotoNum(), dots * dots);
    EXPECT_EQ(ra.GetTypeNum(itPhoto), dots * dots);
    // Photos are numbered in the order the rows meet them; the location of
    // a one-pixel object starts one past it (low sides are rounded up).
    IMG_LOCATION l;
    ASSERT_EQ(ra.GetLocation(t.ImgLabel, &l), eNoErr);
    EXPECT_EQ(l.topPoint, 1 + 2 * ((t.ImgLabel - 1) / dots));
    EXPECT_EQ(l.leftPoint, 1 + 2 * ((t.ImgLabel - 1) % dots));
    IMG_TYPE_DATA q = t;
    EXPECT_EQ(ra.DetectColorType(&q), eNoErr);
}

// The pixel sums add up over the analyses of one analyzer: past 2^31 they
// stay exact, and at the limit they stop.
TEST(Counters, PixelSumsDoNotOverflow)
{
    Glass g(200, 200, 250, 250, 250);
    for (int y = 2; y < 198; ++y)
        for (int x = 2; x < 198; ++x) g.set(x, y, 40, 40, 40);
    DOCUMENT_DATA d = scene::Doc(g, 75);
    IMG_TYPE_DATA fresh = {};
    int64_t added;
    {
        RegionAnalyzer ra(&d, scene::NoBands());
        ASSERT_EQ(ra.DetectImgType(&fresh), eNoErr);
        added = A::m_numDraw(ra);
        ASSERT_GT(added, 0);
    }
    const int64_t starts[] = {INT32_MAX - 5, RegionAnalyzer::kMaxPixelSum - 1};
    for (int64_t start : starts) {
        SCOPED_TRACE(start);
        RegionAnalyzer ra(&d, scene::NoBands());
        A::m_numDraw(ra) = start;
        IMG_TYPE_DATA t = {};
        ASSERT_EQ(ra.DetectImgType(&t), eNoErr);
        EXPECT_EQ(t.ImgType, fresh.ImgType);
        EXPECT_EQ(A::m_numDraw(ra), std::min(start + added, RegionAnalyzer::kMaxPixelSum));
    }
}

// ------------------------------------------------------- second pass

// Many first-pass photos (dark colour squares) inside and across frames
// that only the second plane sees (light lines, found by the edge test):
// every new area takes exactly the photos that the rule gives it, the
// first area in label order whose rectangle contains a photo's rectangle.
TEST(SecondPass, PhotosGoToTheFirstEnclosingArea)
{
    scene::Rng rng(77);
    Glass g(400, 400, 250, 250, 250);
    for (int f = 0; f < 25; ++f) {
        const int x0 = (int)(rng.next() % 360), y0 = (int)(rng.next() % 360);
        const int x1 = x0 + 10 + (int)(rng.next() % 150), y1 = y0 + 10 + (int)(rng.next() % 150);
        for (int x = x0; x <= x1; ++x) g.set(x, y0, 255, 200, 255), g.set(x, y1, 255, 200, 255);
        for (int y = y0; y <= y1; ++y) g.set(x0, y, 255, 200, 255), g.set(x1, y, 255, 200, 255);
    }
    for (int n = 0; n < 400; ++n) {
        const int x0 = (int)(rng.next() % 395), y0 = (int)(rng.next() % 395), side = 1 + (int)(rng.next() % 4);
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x) g.set(x, y, 200, 30 + 20 * (x - x0), 60 + 30 * (y - y0));
    }
    DOCUMENT_DATA d = scene::Doc(g, 1);
    d.PhotoRate = -1;
    d.LineRate = -1;
    d.diff = 60;
    RegionAnalyzer ra(&d, scene::NoBands());
    ASSERT_EQ(ra.MakeGrayData(), eNoErr);
    ASSERT_EQ(ra.BinarizeByThreshold(), eNoErr);
    ASSERT_EQ(ra.MakeSatData(), eNoErr);
    ASSERT_EQ(ra.LabelAreas(), eNoErr);
    ASSERT_EQ(ra.ClassifyAreas(), eNoErr);
    const std::vector<AREA_RECT> first(A::m_AreaRct(ra), A::m_AreaRct(ra) + A::m_AreaNumber(ra));
    const std::vector<int16_t> firstTypes(A::m_labInfo(ra), A::m_labInfo(ra) + first.size());
    int16_t type = -1;
    ASSERT_EQ(ra.DecideDocType(&type), eNoErr);
    ASSERT_EQ(type, itPhoto);

    // The rule, area by area over every first-pass photo.
    std::vector<bool> taken(first.size(), false);
    std::vector<int32_t> photoAreas;
    int multiple = 0;
    for (int32_t i = 0; i < A::m_AreaNumber(ra); ++i) {
        const PIXEL_RECT& a = A::m_AreaRct(ra)[i].cr;
        int got = 0;
        for (size_t j = 0; j < first.size(); ++j) {
            const PIXEL_RECT& p = first[j].cr;
            if (taken[j] || first[j].number == 0 || firstTypes[j] != itPhoto) continue;
            if (a.top <= p.top && a.bottom >= p.bottom && a.left <= p.left && a.right >= p.right) {
                taken[j] = true;
                ++got;
            }
        }
        EXPECT_EQ(A::m_labInfo(ra)[i], got > 0 ? itPhoto : itBackground) << "area " << i;
        if (got > 0) photoAreas.push_back(i + 2);
        multiple += got > 1;
    }
    ASSERT_EQ(A::m_iPhoto(ra), (int32_t)photoAreas.size());
    for (size_t k = 0; k < photoAreas.size(); ++k)
        EXPECT_EQ(A::m_LocData(ra)[k + 1].label, (uint32_t)photoAreas[k]);
    // The layout does exercise the rule: frames that take several photos.
    EXPECT_GT(photoAreas.size(), 100u);
    EXPECT_GT(multiple, 3);
}

}  // namespace
