// The angle search of an area.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "skew_rig.h"

namespace {

using namespace skew_rig;

const double kFiveDeg = 0.08726646259972222;

// ============================================================ DetectAreaAngle

TEST(DetectAreaAngle, WorkedExample)
{
    Rig g(70, 60);
    const double c = std::cos(0.2), s = std::sin(0.2);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 70; ++x) {
            const double u = c * (x - 35) + s * (y - 30), v = -s * (x - 35) + c * (y - 30);
            if (std::fabs(u) <= 25 && std::fabs(v) <= 15) g.at(y, x) = 5;
        }
    RegionAnalyzer& ra = g.Install();
    const PIXEL_RECT rct = Rect(11, 49, 8, 62);
    const double m = std::atan(1.0 / 10), f = std::atan(1.0 / 54);

    // The sizes the search walks through.
    ASSERT_EQ(A::MakeSmlData(ra, rct, 5, 6), eNoErr);
    ASSERT_EQ(A::m_ibWidth(ra), 10);
    ASSERT_EQ(A::m_ibHeight(ra), 7);
    int marked = 0;
    for (BOOL b : Cells(ra)) marked += b;
    EXPECT_EQ(marked, 45);
    double w, h;
    EXPECT_NEAR(A::CalcSmlRotatedSize(ra, -3 * m, &w, &h), 44.2, 0.05);
    EXPECT_NEAR(A::CalcSmlRotatedSize(ra, 3 * m, &w, &h), 64.0, 0.05);
    EXPECT_NEAR(A::CalcSmlRotatedSize(ra, -6 * m, &w, &h), 58.2, 0.05);
    EXPECT_NEAR(A::CalcRotatedSize(ra, rct, 5, -2 * m, &w, &h), 1490, 5);
    EXPECT_NEAR(A::CalcRotatedSize(ra, rct, 5, -3 * m, &w, &h), 1790, 5);
    EXPECT_NEAR(A::CalcRotatedSize(ra, rct, 5, -4 * m, &w, &h), 2080, 5);
    EXPECT_NEAR(A::CalcRotatedSize(ra, rct, 5, -(2 * m + f), &w, &h), 1550, 5);

    IMG_LOCATION l = fixture::Location(5, 0x5C);
    ASSERT_EQ(A::DetectAreaAngle(ra, &l, rct, 5), eNoErr);
    EXPECT_EQ(Of(l), (Loc{11, 8, 54, 38, 49, 28, 6, 0}));
    // Coarse range 3m ... 6m starts the medium stage at 3m; it stops at 4m
    // with ba = (3m + m) - 2m.
    const double pitch1 = 3 * m, ba = (pitch1 + 1 * m) - 2 * m;
    EXPECT_EQ(l.theta, ba);
    EXPECT_NEAR(l.theta, 2 * m, 1e-15);
    EXPECT_EQ(l.label, 5u);
    EXPECT_EQ(A::m_smlData(ra), nullptr);
}

// Equal sizes at -pitch1 and +pitch1 end the search at angle 0.
TEST(DetectAreaAngle, SymmetricReducedImageGivesAngleZero)
{
    {
        Rig g(100, 100);
        g.Fill(20, 55, 10, 81, 5);
        RegionAnalyzer& ra = g.Install();
        IMG_LOCATION l = fixture::Location(5, 0x5C);
        ASSERT_EQ(A::DetectAreaAngle(ra, &l, Rect(20, 55, 10, 81), 5), eNoErr);
        EXPECT_EQ(Of(l), (Loc{21, 11, 70, 34, 70, 34, 0, 0}));
        EXPECT_EQ(l.theta, 0.0);
        EXPECT_EQ(A::m_smlData(ra), nullptr);
    }
    {
        // No marked cell at all: the empty-object location at angle 0.
        Rig g(100, 100);
        g.Fill(10, 30, 10, 40, 4);
        RegionAnalyzer& ra = g.Install();
        IMG_LOCATION l = fixture::Location(5, 0x5C);
        ASSERT_EQ(A::DetectAreaAngle(ra, &l, Rect(10, 30, 10, 40), 5), eNoErr);
        EXPECT_EQ(Of(l), (Loc{111, 111, -102, -102, -102, -102, 0, 0}));
        EXPECT_EQ(l.theta, 0.0);
    }
}

// The coarse stage is made observable: a filled bar gives the reduced
// image its shape, and four single pixels at the corners of rct, invisible
// in the reduced image, hold the full-resolution box to that of rct.  That
// box grows with the turn, so the medium stage stops at its first step and
// the angle found is k * ((ba + m) - 2m), ba being where the coarse stage
// left off.
TEST(DetectAreaAngle, CoarseStepAndMagnitudesFollowTheReducedWidth)
{
    struct Case {
        int side;        // rct is side x side pixels
        int cells;       // m_ibWidth
        double phiDeg;   // bar turned counter-clockwise as displayed
        int stopN;       // coarse scan stops at n * pitch1; 0: ba = pitch1
        int back;        // ba = stopN * pitch1 - back * pitch1
        const char* why;
    };
    const Case cases[] = {
        {40, 7, 40, 0, 0, "2 x pitch1 beyond 45 degrees: nothing scanned"},
        {46, 8, 40, 0, 0, "one magnitude, 6 atan(1/8), still shrinking"},
        {118, 20, 40, 0, 0, "magnitudes 2..5 x pitch1 shrink, 6 x pitch1 is beyond 45 degrees"},
        {202, 34, 41, 0, 0, "pitch1 = 3 atan(1/34), magnitudes up to 8 x pitch1"},
        {208, 35, 39, 9, 2, "pitch1 5 degrees; 45 degrees is scanned and is larger than 35"},
        {208, 35, 27, 6, 1, "pitch1 5 degrees; 30 degrees not smaller, not above 20"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << " px: " << c.why);
        Rig g(c.side + 20, c.side + 20);
        const int top = 10, left = 10, bottom = 10 + c.side - 1, right = 10 + c.side - 1;
        const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
        const double phi = c.phiDeg * (M_PI / 180.0);
        const double halfL = c.side * 0.94 / 2, halfT = c.side * 0.24 / 2;
        for (int i = 0; i < g.h(); ++i)
            for (int j = 0; j < g.w(); ++j) {
                const double a = (j - cx) * std::cos(phi) - (i - cy) * std::sin(phi);
                const double b = (j - cx) * std::sin(phi) + (i - cy) * std::cos(phi);
                if (std::fabs(a) <= halfL && std::fabs(b) <= halfT) g.at(i, j) = 5;
            }
        g.at(top, left) = g.at(top, right) = g.at(bottom, left) = g.at(bottom, right) = 5;
        RegionAnalyzer& ra = g.Install();

        const double m = std::atan(1.0 / c.cells);
        double pitch1 = 3 * m;
        if (pitch1 < kFiveDeg) pitch1 = kFiveDeg;
        const double ba = c.stopN == 0 ? pitch1 : c.stopN * pitch1 - c.back * pitch1;
        const double angle = (ba + 1 * m) - 2 * m;  // k = +1: the bar is aligned by a positive turn

        IMG_LOCATION l = fixture::Location(5, 0x5C);
        const PIXEL_RECT rct = Rect(top, bottom, left, right);
        ASSERT_EQ(A::DetectAreaAngle(ra, &l, rct, 5), eNoErr);
        EXPECT_EQ(A::m_ibWidth(ra), c.cells);
        EXPECT_EQ(l.theta, -angle) << "theta / pitch1 = " << -l.theta / pitch1;
        EXPECT_EQ(Of(l), Of(ReferenceLocation(g, rct, 5, angle)));
    }
}

// The angle search written out step by step, with a reduced
// image and sizes of its own.
double ReferenceAreaAngle(Rig& g, PIXEL_RECT rct, int32_t label)
{
    const int block = 6;
    const int rw = rct.right - rct.left + 1, rh = rct.bottom - rct.top + 1;
    const int W = rw / block + (rw % block ? 1 : 0), H = rh / block + (rh % block ? 1 : 0);
    std::vector<int> cells((size_t)W * H);
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            int number = 0, count = 0;
            for (int s = 0; s < block; ++s)
                for (int t = 0; t < block; ++t) {
                    const int r = rct.top + i * block + s, c = rct.left + j * block + t;
                    if (r < rct.bottom && c < rct.right) {
                        ++number;
                        if (IsObject(g.at(r, c), label)) ++count;
                    }
                }
            cells[(size_t)i * W + j] = number == 0 || (double)count / number < 0.5 ? 0 : 1;
        }
    auto coarse = [&](double a) {
        if (a == 0) return (double)W * H;
        const double c = std::cos(a), s = std::sin(a);
        double minU = W, maxU = -1.0, minV = H, maxV = -1.0;
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j)
                if (cells[(size_t)i * W + j]) {
                    const double x = j, y = i, u = x * c - y * s, v = x * s + y * c;
                    minU = std::min(minU, u), maxU = std::max(maxU, u);
                    minV = std::min(minV, v), maxV = std::max(maxV, v);
                }
        return (maxU - minU) * (maxV - minV);
    };
    auto full = [&](double a) {
        if (a == 0) return (double)rw * rh;
        const Box b = TurnedBox(g, rct, label, a);
        return (b.maxU - b.minU) * (b.maxV - b.minV);
    };

    double pitch1 = 3 * std::atan(1.0 / W);
    if (pitch1 < kFiveDeg) pitch1 = kFiveDeg;
    double s0 = (double)W * H, s1 = coarse(-pitch1), s2 = coarse(pitch1);
    if (s1 == s2) return 0.0;
    const double k = s1 < s2 ? -1 : 1;
    double ba, ea;
    // Steps n, n + 1, ... of `step` from base (up to `last`) while the score
    // falls, then the bracket [ba, ea] around its minimum.
    auto descend = [&](double base, double step, int n, double last, auto score) {
        for (; base + n * step <= last; ++n) {
            const double i = base + n * step;
            ea = i, s2 = score(k * i);
            if (s2 < s1) {
                s0 = s1, s1 = s2;
                continue;
            }
            if (s2 > s0) ba = i - 2 * step, ea = i - step;
            else ba = i - step, ea = i;
            break;
        }
    };
    if (s1 > s0 && s2 > s0) {
        ba = 0, ea = pitch1;
    } else {
        s1 = std::min(s1, s2), ba = pitch1, ea = pitch1;
        descend(0.0, pitch1, 2, 0.7853981633975, coarse);
    }
    const double m = std::atan(1.0 / W);
    s0 = full(k * (ba - m)), s1 = full(k * ba);
    descend(ba, m, 1, std::numeric_limits<double>::infinity(), full);
    const double f = std::atan(1.0 / (rct.right - rct.left));
    double angle = k * ba;
    s0 = full(angle);
    for (int n = 1; ba + n * f <= ea + f; ++n) {
        s1 = full(k * (ba + n * f));
        if (!(s1 < s0)) break;
        s0 = s1, angle = k * (ba + n * f);
    }
    return angle;
}

// Turned photos located the way classification does it: rct is the
// area's bounding rectangle.
TEST(DetectAreaAngle, MatchesAStepByStepSearchOnTurnedRectangles)
{
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int trial = 0; trial < 64; ++trial) {
        Rig g(160, 130);
        const double phi = (unit(rng) * 2 - 1) * 0.8, cx = 80 + unit(rng) * 6, cy = 65 + unit(rng) * 6;
        const double hw = 15 + unit(rng) * 45, hh = 10 + unit(rng) * 35;
        PIXEL_RECT rct = Rect(1000, -1, 1000, -1);
        for (int i = 0; i < 130; ++i)
            for (int j = 0; j < 160; ++j) {
                const double a = (j - cx) * std::cos(phi) - (i - cy) * std::sin(phi);
                const double b = (j - cx) * std::sin(phi) + (i - cy) * std::cos(phi);
                if (std::fabs(a) > hw || std::fabs(b) > hh) continue;
                g.at(i, j) = trial % 4 == 3 && (i + j) % 7 == 0 ? 2 : 5;
                rct = Rect(std::min(rct.top, i), std::max(rct.bottom, i), std::min(rct.left, j),
                           std::max(rct.right, j));
            }
        const int32_t label = trial % 4 == 3 ? 0 : 5;
        SCOPED_TRACE(testing::Message() << "trial " << trial << " phi " << phi << " rct " << rct);
        RegionAnalyzer& ra = g.Install();
        const double angle = ReferenceAreaAngle(g, rct, label);
        IMG_LOCATION l = fixture::Location(5, 0x5C);
        ASSERT_EQ(A::DetectAreaAngle(ra, &l, rct, label), eNoErr);
        EXPECT_EQ(l.theta, -angle);
        EXPECT_EQ(Of(l), Of(ReferenceLocation(g, rct, label, angle)));
    }
}

}  // namespace
