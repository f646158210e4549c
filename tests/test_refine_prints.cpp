// RefinePrints on glasses built in code at 150 dpi: prints with white
// borders (faint edge, shadow line only, instant-film bottom, rounded
// corners), borderless prints, prints close together or at the image
// border, a print the analysis splits; and the refusals of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "region_analyzer.h"
#include "common/robust_stats.h"
#include "refine/refine.h"
#include "region_refine.h"
#include "scenes.h"
#include "test_access.h"
#include "print_rig.h"
#include "trace_recorder.h"

namespace {

using namespace print_rig;
using scene::Glass;
// A white-bordered print with a faint edge.
const PrintOnGlass kOnePrint = {400, 450, 90, 65, 3.0, {4, 4, 4, 4}, 0, kGlass + 6, 0};

// Every print is found to its physical edge, its angle to a few hundredths.
struct EdgeCase {
    const char* name;
    PrintOnGlass print;
    bool bordered;
};

class PrintEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(PrintEdges, SidesAtThePhysicalEdge)
{
    const EdgeCase& k = GetParam();
    Glass g = MakeGlass(800, 900, kGlass);
    AddPrint(g, k.print, 11);
    Refinement run(g);
    ASSERT_EQ(run.analysed, eNoErr);
    ASSERT_EQ(run.result.ImgType, itPhoto);
    ASSERT_EQ(run.refined, rfNoErr);
    ASSERT_EQ(run.prints.count, 1);
    const RF_PRINT& q = run.prints.print[0];
    SCOPED_TRACE(Describe(q));
    EXPECT_NEAR(q.print.theta / kDeg, k.print.angleDeg, 0.03);
    EXPECT_EQ(q.bordered, k.bordered ? 1 : 0);
    const std::vector<double> off = SideOffsets(k.print, q.print);
    for (int side = 0; side < 4; ++side) EXPECT_NEAR(off[side], 0.0, 1.5) << "side " << side;
    if (!k.bordered) {
        // the analysis's sides hold a little glass: they come in to the print, never grow
        for (int side = 0; side < 4; ++side) EXPECT_LE(q.moved[side], 0.0) << "side " << side;
    } else {
        for (int side = 0; side < 4; ++side) EXPECT_GE(q.moved[side], 0.0);
        EXPECT_EQ(q.refined, 1);
        // the picture lies inside the print, at the border's inner edge
        const std::vector<double> pic = SideOffsets(k.print, q.picture);
        for (int side = 0; side < 4; ++side) EXPECT_NEAR(pic[side], -Px(k.print.border[side]), 2.5) << "side " << side;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Prints, PrintEdges,
    ::testing::Values(
        EdgeCase{"FaintEdge", {400, 450, 90, 65, 3.0, {4, 4, 4, 4}, 0, kGlass + 6, 0}, true},
        EdgeCase{"ShadowLineOnly", {400, 450, 90, 65, -2.5, {4, 4, 4, 4}, 0, kGlass, 8}, true},
        EdgeCase{"InstantFilmBottom", {400, 450, 79, 96, 1.5, {5, 5, 5, 18}, 0, kGlass + 7, 0}, true},
        EdgeCase{"RoundedCorners", {400, 450, 90, 65, -4.0, {4, 4, 4, 4}, 3.0, kGlass + 6, 0}, true},
        EdgeCase{"Borderless", {400, 450, 90, 65, 2.0, {0, 0, 0, 0}, 0, kGlass, 0}, false}),
    [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

// The side of q nearest to p's frame, as the outward offset beyond p's own side k.

// Two bordered prints 2 mm apart: each reaches its own edge, neither grows
// over the gap into the other.
TEST(RefinePrints, PrintsCloseTogetherKeepToThemselves)
{
    Glass g = MakeGlass(900, 800, kGlass);
    const PrintOnGlass a = {250, 400, 60, 85, 0.0, {4, 4, 4, 4}, 0, kGlass + 6, 0};
    const PrintOnGlass b = {250 + Px(60 + 2), 400, 60, 85, 0.0, {4, 4, 4, 4}, 0, kGlass + 6, 0};
    AddPrint(g, a, 3);
    AddPrint(g, b, 4);
    Refinement run(g);
    ASSERT_EQ(run.result.ImgType, itPhoto);
    ASSERT_EQ(run.refined, rfNoErr);
    ASSERT_EQ(run.prints.count, 2);
    const RF_PRINT* qa = Nearest(run.prints, a.cx, a.cy);
    const RF_PRINT* qb = Nearest(run.prints, b.cx, b.cy);
    ASSERT_NE(qa, qb);
    SCOPED_TRACE(Describe(*qa) + " / " + Describe(*qb));
    // the facing sides stay on their own side of the gap
    EXPECT_LE(Beyond(a, qa->print, 2), 1.5);
    EXPECT_LE(Beyond(b, qb->print, 0), 1.5);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(Beyond(a, qa->print, k), 0.0, 1.5) << "a side " << k;
        EXPECT_NEAR(Beyond(b, qb->print, k), 0.0, 1.5) << "b side " << k;
    }
}

// How far the rectangle's corners lie outside the w x h image, at most.
double PastBorder(const RF_RECT& r, int w, int h)
{
    const double c = std::cos(r.theta), s = std::sin(r.theta);
    double worst = 0;
    for (int i = 0; i < 4; ++i) {
        const double lu = (i == 1 || i == 2 ? 0.5 : -0.5) * r.w, lv = (i >= 2 ? 0.5 : -0.5) * r.h;
        const double x = r.cx + c * lu - s * lv, y = r.cy + s * lu + c * lv;
        worst = std::max({worst, -x, x - w, -y, y - h});
    }
    return worst;
}

// A print running off the glass: no side grows past the image border (a
// turned print cut by the border pokes out at a corner already; a side
// starting there stays), the others reach the print's edge.
TEST(RefinePrints, PrintAtTheImageBorderStaysInside)
{
    struct Case {
        double angleDeg;
        bool topReaches;
    };
    for (const Case c : {Case{0.0, true}, Case{1.0, false}}) {
        SCOPED_TRACE(c.angleDeg);
        Glass g = MakeGlass(700, 800, kGlass);
        const PrintOnGlass p = {700 - Px(30), 400, 90, 65, c.angleDeg, {4, 4, 4, 4}, 0, kGlass + 6, 0};
        AddPrint(g, p, 5);
        Refinement run(g);
        ASSERT_NO_FATAL_FAILURE(ExpectOneRefinedPrint(run));
        const RF_PRINT& q = run.prints.print[0];
        SCOPED_TRACE(Describe(q));
        EXPECT_LE(PastBorder(q.print, g.w, g.h), std::max(0.0, PastBorder(q.exact, g.w, g.h)) + 0.5);
        EXPECT_NEAR(Beyond(p, q.print, 0), 0.0, 1.5);
        EXPECT_NEAR(Beyond(p, q.print, 3), 0.0, 1.5);
        if (c.topReaches) EXPECT_NEAR(Beyond(p, q.print, 1), 0.0, 1.5);
        else EXPECT_EQ(q.moved[1], 0.0);
    }
}

using A = RegionAnalyzerTestAccess;

// The location record of the piece of frame f from column u0 to u1 and row
// v0 to v1 of its own frame.
IMG_LOCATION PieceOf(const IMG_LOCATION& f, double u0, double u1, double v0, double v1)
{
    const double c = std::cos(f.theta), s = std::sin(f.theta);
    const double ox = f.leftPoint + f.xTangent + c * u0 - s * v0, oy = f.topPoint + f.yTangent + s * u0 + c * v0;
    const double x0 = std::round(ox), y0 = std::round(oy), w = std::round(u1 - u0), h = std::round(v1 - v0);
    const double xs[4] = {x0, x0 + w * c, x0 + w * c - h * s, x0 - h * s};
    const double ys[4] = {y0, y0 + w * s, y0 + w * s + h * c, y0 + h * c};
    IMG_LOCATION l = f;
    l.leftPoint = (int32_t)std::floor(*std::min_element(xs, xs + 4));
    l.topPoint = (int32_t)std::floor(*std::min_element(ys, ys + 4));
    l.locateW = (int32_t)std::ceil(*std::max_element(xs, xs + 4)) - l.leftPoint;
    l.locateH = (int32_t)std::ceil(*std::max_element(ys, ys + 4)) - l.topPoint;
    l.xTangent = (int32_t)x0 - l.leftPoint;
    l.yTangent = (int32_t)y0 - l.topPoint;
    l.actImgW = (int32_t)w;
    l.actImgH = (int32_t)h;
    return l;
}

IMG_LOCATION PartOf(const IMG_LOCATION& f, double v0, double v1) { return PieceOf(f, 0, f.actImgW, v0, v1); }

// The print the location-table cases rework: bordered, upright but for 2 degrees.
const PrintOnGlass kTallPrint = {400, 450, 70, 95, 2.0, {4, 4, 4, 4}, 0, kGlass + 6, 0};

Glass GlassWith(const PrintOnGlass& p, uint64_t seed)
{
    Glass g = MakeGlass(800, 900, kGlass);
    AddPrint(g, p, seed);
    return g;
}

// A photo document's location entries 0 (the document) and 1.
void DocumentAndFirstPhoto(const Refinement& run, IMG_LOCATION* doc0, IMG_LOCATION* first)
{
    ASSERT_EQ(run.result.ImgType, itPhoto);
    ASSERT_EQ(run.ra->GetLocation(0, doc0), eNoErr);
    ASSERT_EQ(run.ra->GetLocation(1, first), eNoErr);
}

// The location table as another analysis would have left it: entry 0 the
// document, the rest photos.
void SetEntries(Refinement& run, const std::vector<IMG_LOCATION>& entries)
{
    fixture::SetPlane(A::m_LocData(*run.ra), entries);
    A::m_LocNumber(*run.ra) = (int16_t)entries.size();
    A::m_iPhoto(*run.ra) = (int16_t)(entries.size() - 1);
    run.result.ImgLabel = (int16_t)(entries.size() - 1);
}

void RefineToOnePrint(Refinement& run)
{
    ASSERT_EQ(RefinePrints(run.doc, *run.ra, run.result, &run.prints), rfNoErr);
    ASSERT_EQ(run.prints.count, 1);
}

void ExpectAtItsEdges(const PrintOnGlass& p, const RF_RECT& found)
{
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(Beyond(p, found, k), 0.0, 1.5) << "side " << k;
}

// RefinePrints makes one print of p out of entry `location` with `joined`
// joined into it (0: none), out to p's edges.
void ExpectOnePrint(Refinement& run, const PrintOnGlass& p, int location, int joined)
{
    ASSERT_NO_FATAL_FAILURE(RefineToOnePrint(run));
    const RF_PRINT& q = run.prints.print[0];
    SCOPED_TRACE(Describe(q));
    EXPECT_EQ(q.location, location);
    EXPECT_EQ(q.joined, joined);
    ExpectAtItsEdges(p, q.print);
}

// kTallPrint alone on a glass, analysed but not refined, its entries at hand.
struct TallPrintRun {
    Glass g = GlassWith(kTallPrint, 6);
    Refinement run{g, false};
    IMG_LOCATION doc0{}, whole{};
    void located()
    {
        ASSERT_EQ(run.result.ImgLabel, 1);
        ASSERT_NO_FATAL_FAILURE(DocumentAndFirstPhoto(run, &doc0, &whole));
    }
};

// A print the analysis located in two parts, overlapping or with the
// middle of the picture missed, is joined into one, out to the print's edge.
TEST(RefinePrints, SplitPrintJoined)
{
    struct Case {
        const char* name;
        double overlap;  /* px the parts share; negative: rows between them missed */
        double offDeg;   /* both parts turned by this much too far */
    };
    for (const Case c : {Case{"overlapping halves", 6, 0}, Case{"middle missed", -60, 0},
                         Case{"parts turned too far", 6, 1.5}, Case{"parts turned too little", 6, -1.5}}) {
        SCOPED_TRACE(c.name);
        TallPrintRun t;
        ASSERT_NO_FATAL_FAILURE(t.located());
        // the location table as an analysis that split the picture across would leave it
        IMG_LOCATION whole = t.whole;
        const double mid = whole.actImgH / 2.0;
        whole.theta += c.offDeg * kDeg;
        SetEntries(t.run, {t.doc0, PartOf(whole, 0, mid + c.overlap / 2), PartOf(whole, mid - c.overlap / 2, whole.actImgH)});

        ASSERT_NO_FATAL_FAILURE(ExpectOnePrint(t.run, kTallPrint, 1, 2));
        const RF_PRINT& q = t.run.prints.print[0];
        SCOPED_TRACE(Describe(q));
        EXPECT_EQ(q.refined, 1);
        EXPECT_NEAR(q.print.theta / kDeg, kTallPrint.angleDeg, 0.03);
        ReleasePrints(&t.run.prints);
    }
}

// A borderless print whose picture has a flat light band across it, the
// analysis locating the two parts on either side: the band is not glass (it
// is lighter than the glass beyond the print's sides), so the parts join.
TEST(RefinePrints, SplitAcrossALightBandJoined)
{
    const PrintOnGlass p = {400, 450, 70, 95, 2.0, {0, 0, 0, 0}, 0, kGlass, 0};
    Glass g = GlassWith(p, 6);
    const double a = p.angleDeg * kDeg, c = std::cos(a), s = std::sin(a), band = Px(6);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const double dx = x + 0.5 - p.cx, dy = y + 0.5 - p.cy, u = c * dx + s * dy, v = -s * dx + c * dy;
            if (std::fabs(u) < Px(p.wMm) / 2 - 1 && std::fabs(v) < band / 2) g.set(x, y, 252, 252, 251);
        }
    Refinement run(g, false);
    ASSERT_GE(run.result.ImgLabel, 1);
    IMG_LOCATION whole, doc0;
    ASSERT_NO_FATAL_FAILURE(DocumentAndFirstPhoto(run, &doc0, &whole));
    const double h = Px(p.hMm) - 2;
    SetEntries(run, {doc0, PartOf(whole, 0, (h - band) / 2), PartOf(whole, (h + band) / 2, h)});
    ExpectOnePrint(run, p, 1, 2);
}

// An analysis angle well off (as a part of a split print may carry it) is
// re-fitted from the print's edges.
TEST(RefinePrints, AngleWellOffIsRefitted)
{
    for (const double offDeg : {0.5, 1.5, -1.5}) {
        SCOPED_TRACE(offDeg);
        const PrintOnGlass p = {400, 450, 90, 65, 2.0, {4, 4, 4, 4}, 0, kGlass + 6, 0};
        Glass g = GlassWith(p, 6);
        Refinement run(g, false);
        ASSERT_EQ(run.result.ImgType, itPhoto);
        ASSERT_EQ(run.result.ImgLabel, 1);
        A::m_LocData(*run.ra)[1].theta += offDeg * kDeg;
        ASSERT_NO_FATAL_FAILURE(RefineToOnePrint(run));
        const RF_PRINT& q = run.prints.print[0];
        SCOPED_TRACE(Describe(q));
        EXPECT_NEAR(q.print.theta / kDeg, p.angleDeg, 0.05);
        ReleasePrints(&run.prints);
    }
}

// A piece of a print the analysis located on its own inside the print is
// part of it, not a print of its own.
TEST(RefinePrints, PieceInsideAPrintAbsorbed)
{
    TallPrintRun t;
    ASSERT_NO_FATAL_FAILURE(t.located());
    SetEntries(t.run, {t.doc0, PieceOf(t.whole, 40, t.whole.actImgW - 90, 100, 220), t.whole});
    ExpectOnePrint(t.run, kTallPrint, 2, 1);
}

// A print the analysis typed as background (a faded picture failing its
// photo test) and so never located: the refinement adds it at its physical
// edge; an area that still overlaps a located photo, or a strip too narrow
// for a print, adds nothing.
TEST(RefinePrints, PrintTypedAsBackgroundRecovered)
{
    struct Case {
        const char* name;
        PrintOnGlass lost;
        bool unlocate;   /* drop its location entry, as the analysis would have */
        double keepMm;   /* keep only this much of its area's rows (0: all) */
        int expected;    /* recovered prints */
    };
    const PrintOnGlass bordered = {650, 450, 60, 85, 3.0, {4, 4, 4, 4}, 0, kGlass + 6, 0};
    const PrintOnGlass borderless = {650, 450, 60, 85, -2.0, {0, 0, 0, 0}, 0, kGlass, 0};
    for (const Case& c : {Case{"bordered", bordered, true, 0, 1}, Case{"borderless", borderless, true, 0, 1},
                         Case{"still located", bordered, false, 0, 0}, Case{"narrow strip", bordered, true, 8, 0}}) {
        SCOPED_TRACE(c.name);
        Glass g = MakeGlass(1000, 900, kGlass);
        const PrintOnGlass kept = {220, 450, 60, 85, 0.0, {4, 4, 4, 4}, 0, kGlass + 6, 0};
        AddPrint(g, kept, 3);
        AddPrint(g, c.lost, 4);
        Refinement run(g, false);
        ASSERT_EQ(run.result.ImgType, itPhoto);
        ASSERT_EQ(run.result.ImgLabel, 2);
        int32_t planeBytes = 0, infoBytes = 0;
        int32_t* plane = run.ra->GetLabelData(&planeBytes);
        int16_t* info = run.ra->GetLabelInfo(&infoBytes);
        double px, py;
        PictureCentre(c.lost, &px, &py);
        const int32_t label = plane[(size_t)py * g.w + (size_t)px];
        ASSERT_GE(label, 2);
        info[label - 2] = itBackground;
        if (c.keepMm > 0) /* only a band of rows across the middle stays in the area */
            for (int y = 0; y < g.h; ++y)
                if (std::fabs(y + 0.5 - py) > Px(c.keepMm) / 2)
                    for (int x = 0; x < g.w; ++x)
                        if (plane[(size_t)y * g.w + x] == label) plane[(size_t)y * g.w + x] = 0;
        if (c.unlocate) {
            IMG_LOCATION doc0, a, b;
            ASSERT_NO_FATAL_FAILURE(DocumentAndFirstPhoto(run, &doc0, &a));
            ASSERT_EQ(run.ra->GetLocation(2, &b), eNoErr);
            SetEntries(run, {doc0, a.leftPoint < b.leftPoint ? a : b});
        }
        ASSERT_EQ(RefinePrints(run.doc, *run.ra, run.result, &run.prints), rfNoErr);
        const int located = c.unlocate ? 1 : 2;
        ASSERT_EQ(run.prints.count, located + c.expected);
        for (int32_t i = 0; i < located; ++i) EXPECT_GT(run.prints.print[i].location, 0);
        if (c.expected) {
            const RF_PRINT& q = run.prints.print[located];
            SCOPED_TRACE(Describe(q));
            EXPECT_EQ(q.location, 0);
            EXPECT_EQ(q.refined, 1);
            ExpectAtItsEdges(c.lost, q.print);
            EXPECT_NEAR(q.print.theta / kDeg, c.lost.angleDeg, 0.05);
        }
        ReleasePrints(&run.prints);
    }
}

// A print the analysis located by the top of its picture only, the rest of
// the picture typed as background: the two are one print, out to its edge.
TEST(RefinePrints, PartTypedAsBackgroundJoined)
{
    TallPrintRun t;
    ASSERT_NO_FATAL_FAILURE(t.located());
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = t.run.ra->GetLabelData(&planeBytes);
    int16_t* info = t.run.ra->GetLabelInfo(&infoBytes);
    const int32_t label = plane[(size_t)450 * t.g.w + 400];
    ASSERT_GE(label, 2);
    info[label - 2] = itBackground;
    fixture::SetPlane(A::m_LocData(*t.run.ra), std::vector<IMG_LOCATION>{t.doc0, PartOf(t.whole, 0, 0.4 * t.whole.actImgH)});
    ASSERT_NO_FATAL_FAILURE(ExpectOnePrint(t.run, kTallPrint, 1, 0));
    EXPECT_NEAR(t.run.prints.print[0].print.theta / kDeg, kTallPrint.angleDeg, 0.05);
}

// Two prints of the same size side by side with glass between them stay
// two, however narrow the gap.
TEST(RefinePrints, PrintsWithAGlassGapStaySeparate)
{
    for (const double gapMm : {0.8, 10.0}) {
        SCOPED_TRACE(gapMm);
        Glass g = MakeGlass(1000, 800, kGlass);
        const PrintOnGlass a = {250, 400, 60, 85, 0.0, {0, 0, 0, 0}, 0, kGlass, 0};
        const PrintOnGlass b = {250 + Px(60 + gapMm), 400, 60, 85, 0.0, {0, 0, 0, 0}, 0, kGlass, 0};
        AddPrint(g, a, 8);
        AddPrint(g, b, 9);
        Refinement run(g);
        ASSERT_EQ(run.result.ImgType, itPhoto);
        ASSERT_EQ(run.result.ImgLabel, 2);
        ASSERT_EQ(run.refined, rfNoErr);
        EXPECT_EQ(run.prints.count, 2);
        for (int32_t i = 0; i < run.prints.count; ++i) EXPECT_EQ(run.prints.print[i].joined, 0);
    }
}

// Borderless prints whose rectangles hold a halo of glass (blur and JPEG
// leave 5 to 12 px) that reaches across a narrow gap into the neighbour's,
// or to the image's edge: each side still comes in to its own print's edge.
TEST(RefinePrints, HaloByANeighbourOrTheImageEdgeTrimmed)
{
    const PrintOnGlass a = {250, 400, 60, 85, 0.0, {0, 0, 0, 0}, 0, kGlass, 0};
    const PrintOnGlass b = {250 + Px(60 + 1.5), 400, 60, 85, 0.0, {0, 0, 0, 0}, 0, kGlass, 0};
    Glass g = MakeGlass((int)std::lround(b.cx + Px(b.wMm) / 2 + 10), 800, kGlass);
    AddPrint(g, a, 8);
    AddPrint(g, b, 9);
    Refinement run(g, false);
    IMG_LOCATION doc0, first, second;
    ASSERT_NO_FATAL_FAILURE(DocumentAndFirstPhoto(run, &doc0, &first));
    ASSERT_EQ(run.ra->GetLocation(2, &second), eNoErr);
    const double halo = 5;
    auto grown = [&](const IMG_LOCATION& l) {
        return PieceOf(l, -halo, l.actImgW + halo, -halo, l.actImgH + halo);
    };
    SetEntries(run, {doc0, grown(first), grown(second)});
    ASSERT_EQ(RefinePrints(run.doc, *run.ra, run.result, &run.prints), rfNoErr);
    ASSERT_EQ(run.prints.count, 2);
    for (const PrintOnGlass* p : {&a, &b}) {
        const RF_PRINT* q = Nearest(run.prints, p->cx, p->cy);
        SCOPED_TRACE(Describe(*q));
        ExpectAtItsEdges(*p, q->print);
    }
}

// A white border as bright as the glass beyond two of its sides shows on
// the other two only: the hidden sides take the border of the seen ones.
TEST(RefinePrints, BorderSeenOnTwoSidesOnly)
{
    const PrintOnGlass p = {400, 450, 90, 65, 0.0, {4, 4, 4, 4}, 0, kGlass + 6, 0};
    Glass g = MakeGlass(800, 900, kGlass);
    const double right = p.cx + Px(p.wMm) / 2, top = p.cy - Px(p.hMm) / 2;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
            if (x > right - 20 || y < top + 20) g.set(x, y, p.paper, p.paper, p.paper - 1);
    AddPrint(g, p, 12);
    Refinement run(g);
    ASSERT_NO_FATAL_FAILURE(ExpectOneRefinedPrint(run));
    const RF_PRINT& q = run.prints.print[0];
    SCOPED_TRACE(Describe(q));
    EXPECT_EQ(q.bordered, 1);
    ExpectAtItsEdges(p, q.print);
}

// The same glass in the three pixel layouts, rows padded: the same prints.
TEST(RefinePrints, PixelLayoutsGiveTheSamePrints)
{
    Glass g = MakeGlass(800, 900, kGlass);
    AddPrint(g, kOnePrint, 11);
    Refinement rgb(g);
    ASSERT_EQ(rgb.refined, rfNoErr);
    ASSERT_EQ(rgb.prints.count, 1);
    for (const int16_t layout : std::initializer_list<int16_t>{1, 2}) {
        SCOPED_TRACE(layout);
        fixture::Image img(g.w, g.h, layout, 5);
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const BYTE* p = &g.rgb[((size_t)y * g.w + x) * 3];
                img.set(x, y, p[0], p[1], p[2]);
            }
        DOCUMENT_DATA doc = rgb.doc;
        doc.pTargetImage = img.bytes.data();
        doc.ImgRowByte = img.rowBytes;
        doc.ImgDataType = layout;
        RegionAnalyzer ra(&doc, scene::NoBands());
        ra.SetSatThreshold(0.04);
        ra.SetLinePer(50);
        IMG_TYPE_DATA result{};
        ASSERT_EQ(ra.DetectImgType(&result), eNoErr);
        RF_PRINTS out{0, nullptr};
        ASSERT_EQ(RefinePrints(doc, ra, result, &out), rfNoErr);
        ASSERT_EQ(out.count, 1);
        const RF_RECT& a = rgb.prints.print[0].print;
        const RF_RECT& b = out.print[0].print;
        EXPECT_DOUBLE_EQ(a.cx, b.cx);
        EXPECT_DOUBLE_EQ(a.cy, b.cy);
        EXPECT_DOUBLE_EQ(a.w, b.w);
        EXPECT_DOUBLE_EQ(a.h, b.h);
        EXPECT_DOUBLE_EQ(a.theta, b.theta);
        ReleasePrints(&out);
    }
}

// ------------------------------------------------------------ tunables and trace

// A split print's join reaches the trace with the figures it compared,
// every side reports the edge it stopped at, and tracing changes nothing.
TEST(RefinePrints, TraceExplainsAJoin)
{
    TallPrintRun t;
    ASSERT_NO_FATAL_FAILURE(t.located());
    const double mid = t.whole.actImgH / 2.0;
    SetEntries(t.run, {t.doc0, PartOf(t.whole, 0, mid + 3), PartOf(t.whole, mid - 3, t.whole.actImgH)});
    ASSERT_NO_FATAL_FAILURE(RefineToOnePrint(t.run));
    TraceRecorder rec;
    RF_PRINTS traced{0, nullptr};
    ASSERT_EQ(refine::RefinePrintsWith(t.run.doc, *t.run.ra, t.run.result, refine::PrintTunables(),
                                       ra::Trace(&rec.sink), &traced),
              rfNoErr);
    ASSERT_EQ(traced.count, 1);
    EXPECT_EQ(std::memcmp(&traced.print[0], &t.run.prints.print[0], sizeof(RF_PRINT)), 0);
    ReleasePrints(&traced);

    const auto joins = rec.Of("prints.join");
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].reason, "joined_split");
    EXPECT_EQ(joins[0].subject, 1);
    EXPECT_EQ(joins[0].figures.at("other"), 2);
    /* the 6 px the parts share, and the pixel each location frame lies inside its object */
    EXPECT_NEAR(joins[0].figures.at("gap_mm"), -8 * 25.4 / kDpi, 0.2);
    EXPECT_NEAR(joins[0].figures.at("angle_diff_deg"), 0.0, 1e-9);
    const auto sides = rec.Of("prints.side");
    ASSERT_EQ(sides.size(), 4u);
    for (const auto& e : sides) {
        EXPECT_EQ(e.subject, 1);
        EXPECT_EQ(e.reason, "border") << "side " << e.figures.at("side");
    }
}

// A tunable set by name through the table reaches the refinement: a search
// that ends short of the border leaves the print at its picture.
TEST(RefinePrints, OverrideByNameChangesTheResult)
{
    TallPrintRun t;
    ASSERT_NO_FATAL_FAILURE(t.located());
    refine::PrintTunables tun;
    std::string why;
    ASSERT_EQ(ra::ApplyOverride({BindTunables(&tun)}, "prints.search_mm=2", &why), ra::TunableStatus::ok) << why;
    RF_PRINTS wide{0, nullptr}, narrow{0, nullptr};
    ASSERT_EQ(RefinePrints(t.run.doc, *t.run.ra, t.run.result, &wide), rfNoErr);
    ASSERT_EQ(refine::RefinePrintsWith(t.run.doc, *t.run.ra, t.run.result, tun, ra::Trace(), &narrow), rfNoErr);
    ASSERT_EQ(wide.count, 1);
    ASSERT_EQ(narrow.count, 1);
    ExpectAtItsEdges(kTallPrint, wide.print[0].print);
    EXPECT_LT(narrow.print[0].print.w, wide.print[0].print.w - Px(6));
    ReleasePrints(&wide);
    ReleasePrints(&narrow);
}

// Numbers outside their ranges are refused before anything is read.
TEST(RefinePrints, TunablesOutOfRangeRefused)
{
    TallPrintRun t;
    ASSERT_NO_FATAL_FAILURE(t.located());
    refine::PrintTunables zeroStep, noSides, notAFlag;
    zeroStep.stepPx = 0;
    noSides.minSides = 0;
    notAFlag.recover = 2;
    for (const refine::PrintTunables& tun : {zeroStep, noSides, notAFlag}) {
        RF_PRINTS out{7, nullptr};
        EXPECT_EQ(refine::RefinePrintsWith(t.run.doc, *t.run.ra, t.run.result, tun, ra::Trace(), &out),
                  rfParameterErr);
        EXPECT_EQ(out.count, 7);
    }
}

// The trimmed means of the side profiles: the sum of a rank range equals
// the sum over the sorted values, for flat, noisy, two-level and tied data.
TEST(RankSum, EqualsTheSortedSum)
{
    scene::Rng rng(3);
    ra::RankSum ranks;
    for (int trial = 0; trial < 4000; ++trial) {
        const int n = 3 + (int)(rng.next() % 300), kind = trial % 4;
        std::vector<float> v((size_t)n);
        for (float& x : v) {
            const double u = rng.uniform();
            x = kind == 0   ? 240.0f                                  // flat
                : kind == 1 ? (float)(240 + 2 * (u - 0.5))            // glass noise
                : kind == 2 ? (u < 0.1 ? 20.0f : 245.0f)              // dark content on paper
                            : (float)(rng.next() % 6);                // many ties
        }
        const int a = (int)(rng.next() % (unsigned)n), b = a + 1 + (int)(rng.next() % (unsigned)(n - a));
        std::vector<float> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        double expected = 0;
        for (int i = a; i < b; ++i) expected += sorted[(size_t)i];
        ASSERT_NEAR(ranks.Sum(v.data(), n, a, b), expected, 1e-9 * (b - a) * 255) << "n " << n << " a " << a << " b " << b;
    }
}

// Edge positions between samples: a true peak is placed by its parabola;
// the best sample at a window's end, on a rising or nearly straight run,
// stays within half a sample (its vertex would lie far outside).
TEST(PeakAt, StaysWithinHalfASample)
{
    struct Case {
        std::vector<double> a;
        int i;
        double lo, hi;
    };
    const Case cases[] = {{{1, 3, 2}, 1, 0.99, 1.01 + 0.5},   // peak leaning right
                          {{1, 2, 2}, 1, 1.49, 1.51},         // flat top: halfway
                          {{1, 2, 3.001}, 1, 0.5, 1.5},       // rising: window end inside the run
                          {{5, 4, 3.0001}, 1, 0.5, 1.5},      // falling, nearly straight
                          {{2, 2, 2}, 1, 1, 1}};              // flat
    for (const Case& c : cases) {
        const double p = ra::PeakAt([&](int k) { return c.a[(size_t)k]; }, c.i, (int)c.a.size());
        EXPECT_GE(p, c.lo);
        EXPECT_LE(p, c.hi);
    }
}

// ------------------------------------------------------------ bad input

TEST(RefinePrints, BeforeAnAnalysisNotAnalyzed)
{
    Glass g = MakeGlass(800, 900, kGlass);
    AddPrint(g, kOnePrint, 11);
    DOCUMENT_DATA doc = fixture::DocFor(g.rgb.data(), g.w, g.h, (uint32_t)g.w * 3, 0, kDpi);
    RegionAnalyzer ra(&doc, scene::NoBands());
    IMG_TYPE_DATA result = {1, itPhoto, itColor, 0};
    RF_PRINT* const sentinel = reinterpret_cast<RF_PRINT*>(&result);
    RF_PRINTS out{7, sentinel};
    EXPECT_EQ(RefinePrints(doc, ra, result, &out), rfNotAnalyzed);
    EXPECT_EQ(out.count, 7);
    EXPECT_EQ(out.print, sentinel);
}

TEST(RefinePrints, BadInputRefusedAndNothingChanged)
{
    Glass g = MakeGlass(800, 900, kGlass);
    AddPrint(g, kOnePrint, 11);
    Refinement run(g, false);
    ASSERT_EQ(run.result.ImgType, itPhoto);
    const std::vector<BYTE> pixels = g.rgb;
    IMG_LOCATION before;
    ASSERT_EQ(run.ra->GetLocation(1, &before), eNoErr);

    Glass other = MakeGlass(801, 900, kGlass);
    DOCUMENT_DATA wrongSize = fixture::DocFor(other.rgb.data(), other.w, other.h, (uint32_t)other.w * 3, 0, kDpi);
    DOCUMENT_DATA noPixels = run.doc;
    noPixels.pTargetImage = nullptr;
    DOCUMENT_DATA shortRows = run.doc;
    shortRows.ImgRowByte = (uint32_t)g.w * 3 - 1;
    IMG_TYPE_DATA otherResult = run.result;
    otherResult.ImgLabel = 4; // not the count this analyzer found

    struct Case {
        const char* name;
        const DOCUMENT_DATA* doc;
        const IMG_TYPE_DATA* result;
        int16_t expected;
    };
    const Case cases[] = {{"image of another size", &wrongSize, &run.result, rfImageMismatch},
                          {"result of another analysis", &run.doc, &otherResult, rfImageMismatch},
                          {"no pixels", &noPixels, &run.result, rfParameterErr},
                          {"rows shorter than the pixels", &shortRows, &run.result, rfParameterErr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RF_PRINTS out{7, nullptr};
        EXPECT_EQ(RefinePrints(*c.doc, *run.ra, *c.result, &out), c.expected);
        EXPECT_EQ(out.count, 7);
    }
    EXPECT_EQ(RefinePrints(run.doc, *run.ra, run.result, nullptr), rfParameterErr);

    // a refinement that works changes neither the analyzer's answers nor the image
    ASSERT_EQ(RefinePrints(run.doc, *run.ra, run.result, &run.prints), rfNoErr);
    IMG_LOCATION after;
    ASSERT_EQ(run.ra->GetLocation(1, &after), eNoErr);
    EXPECT_TRUE(fixture::SameLocation(before, after));
    EXPECT_TRUE(pixels == g.rgb);
}

TEST(RefinePrints, NotAPhotoDocumentGivesNoPrints)
{
    Glass g = MakeGlass(800, 900, kGlass);
    scene::AddText(g, 80, 100, 20, 40, 12, 0.5 * kDeg, 3);
    Refinement run(g);
    ASSERT_EQ(run.analysed, eNoErr);
    ASSERT_NE(run.result.ImgType, itPhoto);
    EXPECT_EQ(run.refined, rfNoErr);
    EXPECT_EQ(run.prints.count, 0);
    EXPECT_EQ(run.prints.print, nullptr);
}

}  // namespace
