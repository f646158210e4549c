// Bounding rectangle, location query, location record and its clipping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "skew_rig.h"

namespace {

using namespace skew_rig;

// ================================================================ GetBoundRect

TEST(GetBoundRect, RectangleWithoutMarksComesBackUnchangedAndEdgeTestIsOff)
{
    Rig g(20, 15);
    // A ring of marks hugging the rectangle rows 3..8, columns 4..10 from outside.
    for (int j = 3; j <= 11; ++j) g.at(2, j) = 1, g.at(9, j) = 6;
    for (int i = 2; i <= 9; ++i) g.at(i, 3) = 2, g.at(i, 11) = 1;
    RegionAnalyzer& ra = g.Install();
    ASSERT_TRUE(A::m_bUseEdge(ra));

    const PIXEL_RECT cases[] = {Rect(3, 8, 4, 10), Rect(8, 3, 4, 10), Rect(3, 8, 10, 4)};
    for (const PIXEL_RECT& in : cases) {
        SCOPED_TRACE(in);
        A::m_bUseEdge(ra) = true;
        PIXEL_RECT r = in;
        EXPECT_EQ(ra.GetBoundRect(&r), eNoErr);
        EXPECT_EQ(r, in);
        EXPECT_FALSE(A::m_bUseEdge(ra));
    }
}

TEST(GetBoundRect, NarrowsExactlyOnEverySide)
{
    struct Mark {
        int row, col;
        int32_t value;
    };
    struct Case {
        const char* name;
        std::vector<Mark> marks;
        PIXEL_RECT want;
    };
    // The rectangle searched is rows 2..12, columns 3..15 throughout; the
    // marks in row 1, row 13, column 2 and column 16 lie just outside it.
    const std::vector<Mark> outside = {{1, 8, 1}, {13, 4, 3}, {7, 2, 1}, {6, 16, 9}, {1, 2, 1}, {13, 16, 1}};
    const Case cases[] = {
        {"single pixel of value 1", {{5, 7, 1}}, Rect(5, 5, 7, 7)},
        {"single pixel of an area label", {{5, 7, 9}}, Rect(5, 5, 7, 7)},
        {"four extremes from four pixels", {{3, 8, 1}, {11, 9, 4}, {7, 4, 1}, {6, 14, 2}}, Rect(3, 11, 4, 14)},
        {"one pixel topmost and rightmost, another leftmost and lowest", {{4, 13, 1}, {10, 5, 7}, {7, 9, 1}},
         Rect(4, 10, 5, 13)},
        {"topmost at the rectangle's right end, leftmost at its bottom", {{3, 15, 1}, {12, 4, 5}, {7, 8, 1}},
         Rect(3, 12, 4, 15)},
        {"marks on the rectangle's own corners", {{2, 15, 3}, {12, 3, 1}}, Rect(2, 12, 3, 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool withOutside : {false, true}) {
            Rig g(20, 15);
            for (const Mark& m : c.marks) g.at(m.row, m.col) = m.value;
            if (withOutside)
                for (const Mark& m : outside) g.at(m.row, m.col) = m.value;
            RegionAnalyzer& ra = g.Install();
            PIXEL_RECT r = Rect(2, 12, 3, 15);
            EXPECT_EQ(ra.GetBoundRect(&r), eNoErr);
            EXPECT_EQ(r, c.want) << (withOutside ? "with marks outside" : "");
            EXPECT_FALSE(A::m_bUseEdge(ra));
        }
    }
}

// A few marks anywhere on a plane wider than several scan blocks, in
// rectangles of every width: the bounding rectangle of the marks inside,
// pixel by pixel, or the rectangle unchanged when none lies inside.
TEST(GetBoundRect, SparseMarksOnAWidePlane)
{
    std::mt19937 rng(20261224);
    const int W = 83, H = 21;
    std::uniform_int_distribution<int> row(0, H - 1), col(0, W - 1), count(0, 3);
    for (int trial = 0; trial < 300; ++trial) {
        Rig g(W, H);
        const int marks = count(rng);
        for (int n = 0; n < marks; ++n) g.at(row(rng), col(rng)) = n % 2 ? -4 : 1 + n;
        RegionAnalyzer& ra = g.Install();
        int r0 = row(rng), r1 = row(rng), c0 = col(rng), c1 = col(rng);
        if (r0 > r1) std::swap(r0, r1);
        if (c0 > c1) std::swap(c0, c1);
        const PIXEL_RECT asked = trial % 7 == 0 ? Rect(-3, H + 2, -5, W + 4) : Rect(r0, r1, c0, c1);
        PIXEL_RECT want = asked;
        bool any = false;
        for (int i = std::max(asked.top, 0); i <= std::min(asked.bottom, H - 1); ++i)
            for (int j = std::max(asked.left, 0); j <= std::min(asked.right, W - 1); ++j) {
                if (g.at(i, j) == 0) continue;
                if (!any) want = Rect(i, i, j, j);
                any = true;
                want.top = std::min(want.top, i);
                want.bottom = std::max(want.bottom, i);
                want.left = std::min(want.left, j);
                want.right = std::max(want.right, j);
            }
        PIXEL_RECT r = asked;
        ASSERT_EQ(eNoErr, ra.GetBoundRect(&r));
        EXPECT_EQ(want, r) << "trial " << trial << ", asked " << asked;
    }
}

TEST(GetBoundRect, RectangleReachingOutsideTheImageIsClipped)
{
    Rig g(20, 15);
    RegionAnalyzer& ra = g.Install();
    const PIXEL_RECT huge = Rect(-5, 30, -3, 40);
    PIXEL_RECT r = huge;
    EXPECT_EQ(ra.GetBoundRect(&r), eNoErr);
    EXPECT_EQ(r, huge);  // nothing marked

    g.at(0, 0) = 1;
    g.at(14, 19) = 8;
    g.Install();
    r = huge;
    EXPECT_EQ(ra.GetBoundRect(&r), eNoErr);
    EXPECT_EQ(r, Rect(0, 14, 0, 19));

    Rig one(20, 15);
    one.at(5, 6) = 1;
    RegionAnalyzer& rb = one.Install();
    r = Rect(-100, 100, 4, 1000);
    EXPECT_EQ(rb.GetBoundRect(&r), eNoErr);
    EXPECT_EQ(r, Rect(5, 5, 6, 6));
}

TEST(GetBoundRect, WithoutLabelPlane)
{
    Rig g(20, 15);
    PIXEL_RECT r = Rect(1, 10, 2, 12);
    EXPECT_EQ((*g).GetBoundRect(&r), eMemFullErr);
    EXPECT_EQ(r, Rect(1, 10, 2, 12));
}

// ================================================================= GetLocation

TEST(GetLocation, WithoutTableWritesNothing)
{
    Rig g(10, 10);
    IMG_LOCATION l = fixture::Location(77, 0x5C), before = l;
    EXPECT_EQ((*g).GetLocation(0, &l), eInVaildImgLabel);
    EXPECT_EQ(std::memcmp(&l, &before, sizeof l), 0);
}

TEST(GetLocation, CopiesEveryFieldButLabel)
{
    Rig g(10, 10);
    RegionAnalyzer& ra = *g;
    std::vector<IMG_LOCATION> table(3);
    for (int n = 0; n < 3; ++n) {
        IMG_LOCATION& e = table[(size_t)n];
        e.label = 100 + n;
        e.topPoint = 10 * n + 1, e.leftPoint = 10 * n + 2, e.locateW = 10 * n + 3, e.locateH = 10 * n + 4;
        e.actImgW = 10 * n + 5, e.actImgH = 10 * n + 6, e.xTangent = -(10 * n + 7), e.yTangent = 10 * n + 8;
        e.theta = -0.125 * (n + 1);
    }
    fixture::SetPlane(A::m_LocData(ra), table);
    A::m_LocNumber(ra) = 3;

    for (int16_t n = 0; n < 3; ++n) {
        IMG_LOCATION l = fixture::Location(0xDEADBEEF, 0x5C);
        EXPECT_EQ(ra.GetLocation(n, &l), eNoErr);
        const IMG_LOCATION& e = table[(size_t)n];
        EXPECT_EQ(l.label, 0xDEADBEEFu);
        EXPECT_EQ(Of(l), Of(e)) << "entry " << n;
        EXPECT_EQ(l.theta, e.theta);
    }
    for (int16_t n : std::initializer_list<int16_t>{3, 4, -1, 32767}) {
        IMG_LOCATION l = fixture::Location(5, 0x5C), before = l;
        EXPECT_EQ(ra.GetLocation(n, &l), eInVaildImgLabel) << "index " << n;
        EXPECT_EQ(std::memcmp(&l, &before, sizeof l), 0) << "index " << n;
    }
}

// ================================================================ CalcLocation

struct Fill {
    int r0, r1, c0, c1;
    int32_t value;
};

TEST(CalcLocation, ExamplesOnAHundredSquareImage)
{
    struct Case {
        const char* name;
        std::vector<Fill> fills;
        PIXEL_RECT rct;
        int32_t label;
        double theta;
        Loc want;
    };
    // Stray object pixels outside rct must not count.
    const std::vector<Fill> strays = {{60, 60, 60, 60, 5}, {9, 9, 20, 49, 5}, {10, 19, 50, 50, 5}};
    const Case cases[] = {
        {"upright", {{10, 19, 20, 49, 5}}, Rect(10, 19, 20, 49), 5, 0.0, {11, 21, 28, 8, 28, 8, 0, 0}},
        {"turned 0.1", {{10, 19, 20, 49, 5}}, Rect(10, 19, 20, 49), 5, 0.1, {9, 20, 29, 12, 28, 10, 0, 2}},
        {"turned -0.1", {{10, 19, 20, 49, 5}}, Rect(10, 19, 20, 49), 5, -0.1, {9, 20, 29, 12, 28, 9, 1, 0}},
        {"clipped at the top", {{0, 9, 0, 29, 5}}, Rect(0, 9, 0, 29), 5, -0.1, {0, 0, 29, 11, 28, 9, 1, -1}},
        {"label 0 takes every value",
         {{12, 12, 30, 30, 3}, {15, 15, 40, 40, 1}, {18, 18, 25, 25, 7}},
         Rect(10, 19, 20, 49), 0, 0.0, {13, 26, 14, 5, 14, 5, 0, 0}},
        // No object pixel: the turned box keeps its start values.
        {"empty object", {{10, 19, 20, 49, 6}}, Rect(10, 19, 20, 49), 5, 0.0, {111, 121, -102, -102, -102, -102, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig g(100, 100);
        for (const Fill& f : strays)
            if (c.label != 0) g.Fill(f.r0, f.r1, f.c0, f.c1, f.value);
        for (const Fill& f : c.fills) g.Fill(f.r0, f.r1, f.c0, f.c1, f.value);
        RegionAnalyzer& ra = g.Install();
        IMG_LOCATION l = fixture::Location(42, 0x5C);
        A::CalcLocation(ra, &l, c.rct, c.label, c.theta);
        EXPECT_EQ(Of(l), c.want);
        EXPECT_EQ(l.theta, -c.theta);
        EXPECT_EQ(l.label, 42u);
    }
}

// Two-pixel bands of edge-only pixels along the sides of a filled object.
TEST(CalcLocation, BorderTrimming)
{
    struct Scene {
        const char* name;
        Fill object;
        std::vector<Fill> pluse;  // second plane, over a zero background
    };
    // Band along the top and the left, away from the image border.
    const Scene inner = {"inner band", {10, 49, 10, 59, 5}, {{12, 49, 12, 59, 1}}};
    // Band along the top, and along the left on the image border.
    const Scene border = {"band on the border", {10, 49, 0, 49, 5},
                          {{0, 99, 0, 99, 1}, {10, 49, 0, 2, 0}, {10, 12, 0, 49, 0}}};
    // A short band along the left: its count falls by 7 or 6 to the next
    // bin, against a threshold of 51 / 8 = 6.
    const Scene fall7 = {"fall of 7", {10, 49, 10, 59, 5}, {{0, 99, 0, 99, 1}, {10, 16, 10, 11, 0}}};
    const Scene fall6 = {"fall of 6", {10, 49, 10, 59, 5}, {{0, 99, 0, 99, 1}, {10, 15, 10, 11, 0}}};

    struct Case {
        const Scene* scene;
        double theta;
        int limit;
        Loc want;        // fields checked when full is set
        bool full;
        int32_t aw, ah;  // always checked
    };
    const Case cases[] = {
        {&inner, 0.0, 5, {12, 12, 47, 37, 47, 37, 0, 0}, true, 47, 37},
        // Truncation folds both band columns into bin 0 at 0.02: only the top is trimmed.
        {&inner, 0.02, 5, {}, false, 48, 37},
        {&border, 0.0, 5, {13, 1, 48, 36, 48, 36, 0, 0}, true, 48, 36},
        {&border, 0.02, 5, {}, false, 47, 36},
        {&border, -0.02, 5, {}, false, 48, 37},
        {&fall7, 0.0, 5, {11, 12, 47, 38, 47, 38, 0, 0}, true, 47, 38},
        {&fall6, 0.0, 5, {11, 11, 48, 38, 48, 38, 0, 0}, true, 48, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scene->name << " at " << c.theta);
        Rig g(100, 100, c.limit);
        const Fill& o = c.scene->object;
        g.Fill(o.r0, o.r1, o.c0, o.c1, o.value);
        RegionAnalyzer& ra = g.Install();
        std::vector<int32_t> pl((size_t)100 * 100, 0);
        for (const Fill& f : c.scene->pluse)
            for (int i = f.r0; i <= f.r1; ++i)
                for (int j = f.c0; j <= f.c1; ++j) pl[(size_t)i * 100 + j] = f.value;
        fixture::SetPlane(A::m_labDataPluse(ra), pl);
        A::m_reLab(ra) = 1;
        IMG_LOCATION l = fixture::Location(5, 0x5C);
        const PIXEL_RECT rct = Rect(o.r0, o.r1, o.c0, o.c1);
        A::CalcLocation(ra, &l, rct, 5, c.theta);
        if (c.full) {
            EXPECT_EQ(Of(l), c.want);
        }
        EXPECT_EQ(l.actImgW, c.aw);
        EXPECT_EQ(l.actImgH, c.ah);
        EXPECT_EQ(l.theta, -c.theta);
    }

    // Nothing is trimmed with m_LimitEdge 1 (every band found is at least
    // one pixel wide) nor without m_reLab: the location is the untrimmed one.
    for (const Scene* s : {&inner, &border})
        for (double theta : {0.0, 0.02, -0.02})
            for (int variant = 0; variant < 2; ++variant) {
                SCOPED_TRACE(testing::Message() << s->name << " at " << theta
                                                << (variant ? ", m_reLab off" : ", m_LimitEdge 1"));
                Rig g(100, 100, variant ? 5 : 1);
                const Fill& o = s->object;
                g.Fill(o.r0, o.r1, o.c0, o.c1, o.value);
                RegionAnalyzer& ra = g.Install();
                std::vector<int32_t> pl((size_t)100 * 100, 0);
                for (const Fill& f : s->pluse)
                    for (int i = f.r0; i <= f.r1; ++i)
                        for (int j = f.c0; j <= f.c1; ++j) pl[(size_t)i * 100 + j] = f.value;
                fixture::SetPlane(A::m_labDataPluse(ra), pl);
                A::m_reLab(ra) = variant ? 0 : 1;
                const PIXEL_RECT rct = Rect(o.r0, o.r1, o.c0, o.c1);
                IMG_LOCATION l = fixture::Location(5, 0x5C);
                A::CalcLocation(ra, &l, rct, 5, theta);
                const IMG_LOCATION want = ReferenceLocation(g, rct, 5, theta);
                EXPECT_EQ(Of(l), Of(want));
                if (theta == 0.0) {
                    const Loc untrimmed = s == &inner ? Loc{11, 11, 48, 38, 48, 38, 0, 0}
                                                      : Loc{11, 1, 48, 38, 48, 38, 0, 0};
                    EXPECT_EQ(Of(l), untrimmed);
                }
                if (s == &inner && theta == 0.02) {
                    EXPECT_EQ(l.actImgW, 48);
                }
            }
}

// The location is the same whichever way the turned box is gathered: with
// m_reLab set but no edge-only pixel, nothing is trimmed either.
TEST(CalcLocation, MatchesPerPixelEvaluationOnRandomObjects)
{
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 60; ++trial) {
        Rig g(90, 70);
        std::uniform_int_distribution<int> row(0, 69), col(0, 89), val(0, 9);
        const int blobs = 1 + trial % 4;
        for (int b = 0; b < blobs; ++b) {
            int r0 = row(rng), r1 = row(rng), c0 = col(rng), c1 = col(rng);
            if (r0 > r1) std::swap(r0, r1);
            if (c0 > c1) std::swap(c0, c1);
            g.Fill(r0, r1, c0, c1, trial % 3 == 0 ? val(rng) : 5);
        }
        for (int n = 0; n < 40; ++n) g.at(row(rng), col(rng)) = val(rng);
        RegionAnalyzer& ra = g.Install();
        int r0 = row(rng), r1 = row(rng), c0 = col(rng), c1 = col(rng);
        if (r0 > r1) std::swap(r0, r1);
        if (c0 > c1) std::swap(c0, c1);
        const PIXEL_RECT rct = trial % 5 == 0 ? Rect(0, 69, 0, 89) : Rect(r0, r1, c0, c1);
        const int32_t label = trial % 2 ? 5 : 0;
        const double theta = std::uniform_real_distribution<double>(-0.75, 0.75)(rng);
        for (double t : {theta, 0.0}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " theta " << t << " rct " << rct);
            const IMG_LOCATION want = ReferenceLocation(g, rct, label, t);
            IMG_LOCATION l = fixture::Location(label, 0x5C);
            A::m_reLab(ra) = 0;
            A::CalcLocation(ra, &l, rct, label, t);
            EXPECT_EQ(Of(l), Of(want));
            EXPECT_EQ(l.theta, want.theta);

            fixture::SetPlane(A::m_labDataPluse(ra), std::vector<int32_t>((size_t)90 * 70, 1));
            A::m_reLab(ra) = 1;
            l = fixture::Location(label, 0x5C);
            A::CalcLocation(ra, &l, rct, label, t);
            EXPECT_EQ(Of(l), Of(want)) << "with m_reLab";
        }
    }
}

TEST(AdjustLocation, ClipsTopBottomLeftRightInOrder)
{
    struct Case {
        Loc in, want;
    };
    // ImageW = 100, ImageH = 80; actImgW/H are never touched.
    const Case cases[] = {
        {{5, 6, 90, 70, 11, 12, 3, 4}, {5, 6, 90, 70, 11, 12, 3, 4}},        // inside
        {{0, 0, 99, 79, 11, 12, 0, 0}, {0, 0, 99, 79, 11, 12, 0, 0}},        // touching the last row/column
        {{-3, -2, 40, 50, 11, 12, 5, 7}, {0, 0, 38, 47, 11, 12, 3, 4}},      // top and left
        {{70, 95, 10, 20, 11, 12, 0, 2}, {70, 95, 5, 10, 11, 12, 0, 2}},     // bottom and right
        {{-5, -1, 150, 120, 11, 12, 0, 6}, {0, 0, 100, 80, 11, 12, -1, 1}},  // all four
        {{10, 10, 90, 70, 11, 12, 0, 0}, {10, 10, 90, 70, 11, 12, 0, 0}},    // exactly at the border
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in);
        Rig g(100, 80);
        IMG_LOCATION l = fixture::Location(3, 0x5C);
        l.topPoint = c.in.top, l.leftPoint = c.in.left, l.locateW = c.in.w, l.locateH = c.in.h;
        l.actImgW = c.in.aw, l.actImgH = c.in.ah, l.xTangent = c.in.xt, l.yTangent = c.in.yt;
        l.theta = 0.25;
        A::AdjustLocation(*g, &l);
        EXPECT_EQ(Of(l), c.want);
        EXPECT_EQ(l.theta, 0.25);
        EXPECT_EQ(l.label, 3u);
    }
}

}  // namespace
