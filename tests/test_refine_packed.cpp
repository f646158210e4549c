// RefinePrints on prints packed together: borderless prints touching along
// a side are split at their seam, a single print with a straight horizon is
// not, and bordered prints edge to edge each keep their own border.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "print_rig.h"
#include "scenes.h"

namespace {

using namespace print_rig;
using scene::Glass;

// The refinement made one print for each of ps, within 1.5 px of its edges.
void ExpectEachAtItsEdges(const Refinement& run, const std::vector<PrintOnGlass>& ps)
{
    ASSERT_EQ(run.result.ImgType, itPhoto);
    ASSERT_EQ(run.refined, rfNoErr);
    ASSERT_EQ(run.prints.count, (int32_t)ps.size());
    for (const PrintOnGlass& p : ps) {
        const RF_PRINT* q = Nearest(run.prints, p.cx, p.cy);
        SCOPED_TRACE(Describe(*q));
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(Beyond(p, q->print, k), 0.0, 1.5) << "side " << k;
    }
}

// Two borderless prints of different sizes laid edge to edge, side by side
// or one above the other, and turned a little: the analysis locates one
// photo; the refinement gives the two prints, the second as one it did not
// locate.
TEST(RefinePacked, TouchingPrintsSplitAtTheirSeam)
{
    struct Case {
        const char* name;
        bool sideBySide;
        double angleDeg;
    };
    for (const Case c : {Case{"side by side", true, 1.5}, Case{"one above the other", false, -2.0}}) {
        SCOPED_TRACE(c.name);
        Glass g = MakeGlass(1000, 1000, kGlass);
        const double a = c.angleDeg * kDeg;
        const double big = 80, small = 55, len = 60; /* mm: across the seam, and along it */
        const double shift = Px(big + small) / 2;
        const double ux = c.sideBySide ? std::cos(a) : -std::sin(a), uy = c.sideBySide ? std::sin(a) : std::cos(a);
        const double w0 = c.sideBySide ? big : len + 25, h0 = c.sideBySide ? len + 25 : big;
        const double w1 = c.sideBySide ? small : len, h1 = c.sideBySide ? len : small;
        const PrintOnGlass p0 = {500 - ux * Px(small) / 2, 500 - uy * Px(small) / 2, w0, h0, c.angleDeg,
                                 {0, 0, 0, 0}, 0, kGlass, 0};
        const PrintOnGlass p1 = {p0.cx + ux * shift, p0.cy + uy * shift, w1, h1, c.angleDeg, {0, 0, 0, 0}, 0,
                                 kGlass, 0};
        AddPrint(g, p0, 11);
        AddPrint(g, p1, 12);
        Refinement run(g);
        ASSERT_EQ(run.result.ImgLabel, 1) << "the analysis no longer sees one photo: the fixture shows nothing";
        ASSERT_NO_FATAL_FAILURE(ExpectEachAtItsEdges(run, {p0, p1}));
        EXPECT_EQ(run.prints.print[0].location, 1);
        EXPECT_EQ(run.prints.print[1].location, 0);
    }
}

// One borderless print whose picture steps at a dead straight horizon from
// side to side (its sky lifted): it stays one print.
TEST(RefinePacked, HorizonInOnePrintNotSplit)
{
    Glass g = MakeGlass(900, 900, kGlass);
    const PrintOnGlass p = {450, 450, 120, 80, 1.0, {0, 0, 0, 0}, 0, kGlass, 0};
    AddPrint(g, p, 13);
    const double a = p.angleDeg * kDeg, c = std::cos(a), s = std::sin(a);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const double dx = x + 0.5 - p.cx, dy = y + 0.5 - p.cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            if (std::fabs(u) > Px(p.wMm) / 2 - 1 || v > -Px(10) || v < -Px(p.hMm) / 2 + 1) continue;
            const uint8_t* q = &g.rgb[((size_t)y * g.w + x) * 3];
            g.set(x, y, std::min(255, q[0] + 70), std::min(255, q[1] + 70), std::min(255, q[2] + 70));
        }
    Refinement run(g);
    ASSERT_NO_FATAL_FAILURE(ExpectEachAtItsEdges(run, {p}));
}

// Three white-bordered prints in a column, edge to edge, the column 1 mm
// from the image's right edge: where two borders meet, a faint step between
// their papers and no glass beyond; the middle print sees glass only on its
// left.  Each print still reaches its own edges.
TEST(RefinePacked, BorderedPrintsEdgeToEdgeKeepTheirBorders)
{
    const int w = 700;
    Glass g = MakeGlass(w, 1150, kGlass);
    const double hMm[3] = {50, 60, 55}, bMm[3] = {4, 5, 3};
    const int paper[3] = {kGlass + 6, kGlass + 12, kGlass + 6};
    std::vector<PrintOnGlass> ps;
    double y = 60;
    for (int i = 0; i < 3; ++i) {
        const double b = bMm[i];
        ps.push_back({w - Px(1 + 40), y + Px(hMm[i]) / 2, 80, hMm[i], 0.0, {b, b, b, b}, 0, paper[i], 0});
        y += Px(hMm[i]);
        AddPrint(g, ps.back(), 20 + (uint64_t)i);
    }
    Refinement run(g);
    ASSERT_EQ(run.result.ImgLabel, 3);
    ASSERT_NO_FATAL_FAILURE(ExpectEachAtItsEdges(run, ps));
}

}  // namespace
