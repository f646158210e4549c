// The refinement at the limits of its input: resolutions at and past the
// accepted range, glasses with as many photos as the label can name and
// more, and many prints at once (the neighbour index against every pair).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "refine/print_internal.h"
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

// Every colour dot of a 1-dpi glass a photo.
DOCUMENT_DATA DotsDoc(Glass& g)
{
    DOCUMENT_DATA doc = scene::Doc(g, 1);
    doc.PhotoRate = -1;
    doc.diff = INT32_MAX;
    return doc;
}

// A glass of 2 x 2 px colour dots 3 px apart at 1 dpi, each a photo: one
// more than the label names (its location loop ran into the wrap of a
// 16-bit counter, and the count past the label was taken for another
// analysis).
TEST(RefineLimits, PhotosPastTheLabelLimitRefinedUpToIt)
{
    const int n = RegionAnalyzer::kMaxPhotoLabel + 1, cols = 182, rows = (n + cols - 1) / cols;
    Glass g(3 * cols + 1, 3 * rows + 1, 250, 250, 250);
    for (int k = 0; k < n; ++k)
        for (int d = 0; d < 4; ++d) g.set(1 + 3 * (k % cols) + d % 2, 1 + 3 * (k / cols) + d / 2, 200, 30, 60);
    DOCUMENT_DATA doc = DotsDoc(g);
    RegionAnalyzer ra(&doc, scene::NoBands());
    IMG_TYPE_DATA result{};
    ASSERT_EQ(ra.DetectImgType(&result), eNoErr);
    ASSERT_EQ(result.ImgType, itPhoto);
    ASSERT_EQ(ra.GetPhotoNum(), n);
    ASSERT_EQ(result.ImgLabel, RegionAnalyzer::kMaxPhotoLabel);

    RF_PRINTS prints{0, nullptr};
    ASSERT_EQ(RefinePrints(doc, ra, result, &prints), rfNoErr);
    ASSERT_EQ(prints.count, RegionAnalyzer::kMaxPhotoLabel);
    EXPECT_EQ(prints.print[prints.count - 1].location, RegionAnalyzer::kMaxPhotoLabel);
    RF_SKEW skew{};
    EXPECT_EQ(RefinePageSkew(doc, ra, result, nullptr, &skew), rfNoErr);
    EXPECT_EQ(RefinePageSkew(doc, ra, result, &prints, &skew), rfNoErr);
    ReleasePrints(&prints);

    // the count the label names, and no other, is the analyzer's answer
    IMG_TYPE_DATA full = result;
    full.ImgLabel = RegionAnalyzer::kMaxPhotoLabel - 1;
    EXPECT_EQ(RefinePrints(doc, ra, full, &prints), rfImageMismatch);
    EXPECT_EQ(RefinePageSkew(doc, ra, full, nullptr, &skew), rfParameterErr);
}

// One-pixel photos (their records' sides are -1): the skew search takes
// them as the print refinement does, instead of calling them another
// image's.
TEST(RefineLimits, OnePixelPhotosAreThisImagesPhotos)
{
    Glass g(61, 31, 250, 250, 250);
    for (int k = 0; k < 40; ++k) g.set(1 + 3 * (k % 20), 1 + 3 * (k / 20) * 10, 200, 30, 60);
    DOCUMENT_DATA doc = DotsDoc(g);
    RegionAnalyzer ra(&doc, scene::NoBands());
    IMG_TYPE_DATA result{};
    ASSERT_EQ(ra.DetectImgType(&result), eNoErr);
    ASSERT_EQ(result.ImgType, itPhoto);
    ASSERT_GT(result.ImgLabel, 0);
    IMG_LOCATION loc{};
    ASSERT_EQ(ra.GetLocation(1, &loc), eNoErr);
    ASSERT_EQ(loc.locateW, -1);
    RF_PRINTS prints{0, nullptr};
    ASSERT_EQ(RefinePrints(doc, ra, result, &prints), rfNoErr);
    RF_SKEW skew{};
    EXPECT_EQ(RefinePageSkew(doc, ra, result, nullptr, &skew), rfNoErr);
    EXPECT_EQ(RefinePageSkew(doc, ra, result, &prints, &skew), rfNoErr);
    ReleasePrints(&prints);
}

// A bound that is not finite makes nothing ready: no tile index from a NaN.
TEST(GrayImage, PrepareRefusesBoundsNotFinite)
{
    Glass g(70, 40, 200, 200, 200);
    const DOCUMENT_DATA doc = scene::Doc(g, 100);
    ra::GrayImage gray(doc);
    EXPECT_FALSE(gray.Prepare(std::nan(""), 0, 10, 10));
    EXPECT_FALSE(gray.Prepare(0, 0, 10, -INFINITY));
    EXPECT_TRUE(gray.Prepare(0, 0, 70, 40));
    EXPECT_FLOAT_EQ(gray.At(20.5, 20.5), 200);
}

// Two photos of no area end to end join at a finite angle (the union's
// angle was weighed by their areas, 0 / 0).
TEST(JoinParts, PhotosOfNoAreaJoinAtAFiniteAngle)
{
    Glass g(80, 80, 120, 120, 120);
    const DOCUMENT_DATA doc = scene::Doc(g, 100);
    ra::GrayImage gray(doc);
    const refine::PrintTunables t;
    const refine::print::SideSearch ss(gray, 100, t);
    std::vector<RF_RECT> rects{{40, 20, 0, 20, 0}, {40, 35, 0, 10, 0.01}};
    std::vector<std::vector<int>> groups{{0}, {1}};
    refine::print::JoinParts(gray, 100, t, ss, {}, ra::Trace(), &rects, &groups);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_TRUE(std::isfinite(rects[0].theta));
}

// Rectangles a few pixels across on a thin dark bar, at the image's edge
// too: moving in to the picture's edge or the glass step, opposite sides
// never cross, and each keeps a pixel between them.
TEST(RefineOne, OppositeSidesNeverCross)
{
    Glass g(64, 48, 250, 250, 250);
    for (int y = 4; y < 44; ++y)
        for (int x = 0; x < 64; ++x)
            if (x < 3 || (x >= 30 && x < 33)) g.set(x, y, 40, 40, 40);
    const DOCUMENT_DATA doc = scene::Doc(g, 100);
    ra::GrayImage gray(doc);
    const refine::PrintTunables t;
    const refine::print::SideSearch ss(gray, 100, t);
    const refine::print::Blocks none{{}, (double)g.w, (double)g.h};
    int cases = 0;
    for (double cx : {0.5, 1.5, 31.5})
        for (double w = 0; w <= 6; w += 0.5)
            for (double h : {4.0, 10.0, 30.0}) {
                const RF_RECT r{cx, 24, w, h, 0};
                const RF_RECT in = refine::print::TightenToPicture(ss, none, r);
                refine::print::SideCache cache;
                const RF_RECT out = refine::print::RefineOne(ss, none, r, t, true, true, &cache).rect;
                for (const RF_RECT& q : {in, out}) {
                    EXPECT_GE(q.w, std::min(1.0, w)) << cx << " " << w << " x " << h;
                    EXPECT_GE(q.h, std::min(1.0, h)) << cx << " " << w << " x " << h;
                }
                ++cases;
            }
    EXPECT_EQ(cases, 3 * 13 * 3);
}

// The neighbour index answers what a test of every box gives, in index
// order, through growth, removal, additions, queries past the glass and
// boxes that are not finite.
TEST(BoxIndex, NearIsEveryBoxThatMeets)
{
    using refine::print::Box;
    scene::Rng rng(3);
    auto coord = [&](double span) { return (double)(rng.next() % 100000) / 100000 * span; };
    std::vector<Box> boxes;
    for (int i = 0; i < 400; ++i) {
        const double x = coord(2000), y = coord(1500), w = i % 50 == 0 ? coord(900) : coord(40), h = coord(40);
        boxes.push_back(Box{x, y, x + w, y + h});
    }
    boxes[7].x0 = std::nan("");
    refine::print::BoxIndex index(boxes);
    std::vector<char> alive(boxes.size(), 1);
    for (size_t i = 0; i < boxes.size(); i += 9) index.Remove(i), alive[i] = 0;
    for (size_t i = 5; i < boxes.size(); i += 31) {
        boxes[i].x1 += 300, boxes[i].y0 -= 2500; /* grown off the grid */
        index.Update(i, boxes[i]);
    }
    for (int i = 0; i < 20; ++i) {
        boxes.push_back(Box{coord(3000) - 500, coord(2000) - 250, 0, 0});
        boxes.back().x1 = boxes.back().x0 + coord(60), boxes.back().y1 = boxes.back().y0 + coord(60);
        alive.push_back(1);
        EXPECT_EQ(index.Add(boxes.back()), boxes.size() - 1);
    }
    auto meet = [](const Box& a, const Box& b) {
        return !std::isfinite(a.x0 + a.y0 + a.x1 + a.y1) || !std::isfinite(b.x0 + b.y0 + b.x1 + b.y1) ||
               (a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1);
    };
    std::vector<Box> queries;
    for (int q = 0; q < 300; ++q) {
        const double x = coord(3000) - 500, y = coord(2500) - 500, d = q % 10 == 0 ? coord(1500) : coord(80);
        queries.push_back(Box{x, y, x + d, y + d});
    }
    queries.push_back(boxes[3]); /* touching edges meet */
    queries.back().x0 = queries.back().x1;
    queries.push_back(refine::print::kEverywhere);
    std::vector<size_t> near;
    for (const Box& q : queries) {
        std::vector<size_t> want;
        for (size_t i = 0; i < boxes.size(); ++i)
            if (alive[i] && meet(boxes[i], q)) want.push_back(i);
        index.Near(q, &near);
        EXPECT_EQ(near, want) << q.x0 << " " << q.y0 << " " << q.x1 << " " << q.y1;
    }
}

}  // namespace
