// Orientation: bounding rectangle, location query, reduced image, turned
// sizes, angle search of an area, location record and document angle.
// Planes are installed by hand on an analyzer over a white image, so every
// case fixes exactly the pixels a stage looks at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "fixtures.h"
#include "region_analyzer.h"
#include "test_access.h"

// Found by argument lookup from inside the test framework.
static bool operator==(const PIXEL_RECT& a, const PIXEL_RECT& b)
{
    return a.top == b.top && a.bottom == b.bottom && a.left == b.left && a.right == b.right;
}
static std::ostream& operator<<(std::ostream& o, const PIXEL_RECT& r)
{
    return o << "{top " << r.top << ", bottom " << r.bottom << ", left " << r.left << ", right "
             << r.right << "}";
}

namespace {

using A = RegionAnalyzerTestAccess;

// The digits are those of 3.14159265359 / 36, which parts from M_PI / 36 in the fourteenth
// decimal. The coarse step can be exactly this value and the angles built from it are compared
// with EXPECT_EQ, so rewriting it in terms of M_PI could break those comparisons.
const double kFiveDeg = 0.08726646259972222;
const double kTenDeg = 0.17453292519944444;

// A white image, an analyzer over it and a label plane staged in the test.
struct Rig : fixture::Analyzer {
    // Row-major, one value per pixel, 0 for background. The reference functions read this vector,
    // while the analyzer sees a change only after the next Install(), so stage first, install,
    // then call the stage under test.
    std::vector<int32_t> lab;

    Rig(int w, int h, int limitEdge = 5) : Analyzer(w, h), lab((size_t)w * h, 0)
    {
        // The base constructor has already run here, so the changed LimitEdge is followed by
        // Rebuild(). That comes before any test takes a reference to the analyzer.
        doc.LimitEdge = limitEdge;
        Rebuild();
    }
    // The staged plane, not the installed one.
    int32_t& at(int row, int col) { return lab[(size_t)row * img.w + col]; }
    // Both ends are included, and a later fill overwrites an earlier one. at() checks no bounds,
    // so the caller keeps the range inside the image; a reversed range writes nothing.
    void Fill(int r0, int r1, int c0, int c1, int32_t v)
    {
        for (int i = r0; i <= r1; ++i)
            for (int j = c0; j <= c1; ++j) at(i, j) = v;
    }
    // Can be called again after more pixels are staged. The returned reference is the rig's own
    // analyzer, so it must not outlive the rig.
    RegionAnalyzer& Install()
    {
        labels(lab);
        return *ra;
    }
};

// The order is top, bottom, left, right, with rows before columns, and all four sides are
// inclusive. A full W x H image is therefore Rect(0, H - 1, 0, W - 1).
PIXEL_RECT Rect(int top, int bottom, int left, int right)
{
    PIXEL_RECT r;
    r.top = top;
    r.bottom = bottom;
    r.left = left;
    r.right = right;
    return r;
}

// The integer fields of a location, comparable in one expectation.
struct Loc {
    // The order of the expected values in the tables: top, left, W, H, actual W, actual H, x
    // tangent, y tangent. The label and theta are left out and checked on their own. The widths
    // and heights are differences of coordinates, not counts of pixels.
    int32_t top, left, w, h, aw, ah, xt, yt;
    bool operator==(const Loc& o) const
    {
        return top == o.top && left == o.left && w == o.w && h == o.h && aw == o.aw && ah == o.ah &&
               xt == o.xt && yt == o.yt;
    }
};
std::ostream& operator<<(std::ostream& o, const Loc& l)
{
    return o << "{top " << l.top << ", left " << l.left << ", W " << l.w << ", H " << l.h << ", actW "
             << l.aw << ", actH " << l.ah << ", xT " << l.xt << ", yT " << l.yt << "}";
}
Loc Of(const IMG_LOCATION& i)
{
    // This is positional aggregate initialisation, so the order here has to follow the members of
    // Loc.
    return {i.topPoint, i.leftPoint, i.locateW, i.locateH, i.actImgW, i.actImgH, i.xTangent, i.yTangent};
}

// Label 0 is a wildcard that accepts any non-zero value, negative ones included; any other label
// must match exactly.
bool IsObject(int32_t v, int32_t label) { return label != 0 ? v == label : v != 0; }

// ---- per-pixel references of the turned box, used as cross-checks ----

struct Box {
    double minU, maxU, minV, maxV;
};

// Turns each object pixel about the top left corner of r and keeps the extremes. The rectangle is
// not clipped, so it has to lie inside the image.
Box TurnedBox(Rig& g, PIXEL_RECT r, int32_t label, double theta)
{
    const double c = std::cos(theta), s = std::sin(theta);
    // The start values lie beyond what an upright box can reach, and they survive when no pixel
    // matches. On a 30 x 20 image an empty object then measures -1 - 30 = -31 by -1 - 20 = -21,
    // which the tests expect as such.
    Box b = {(double)g.w(), -1.0, (double)g.h(), -1.0};
    for (int i = r.top; i <= r.bottom; ++i)
        for (int j = r.left; j <= r.right; ++j) {
            if (!IsObject(g.at(i, j), label)) continue;
            const double x = j - r.left, y = i - r.top;
            // The results are compared for exact equality of doubles, so the form of these two
            // expressions matters down to the last bit.
            const double u = x * c - y * s, v = x * s + y * c;
            if (u < b.minU) b.minU = u;
            if (u > b.maxU) b.maxU = u;
            if (v < b.minV) b.minV = v;
            if (v > b.maxV) b.maxV = v;
        }
    return b;
}

// The cast truncates towards zero and does not floor. Low sides are passed as x + 1: 0 gives 1 and
// 1.2 gives 2, but -1.88 + 1 gives 0 and -2.88 + 1 gives -1.
int32_t tr(double x) { return (int32_t)x; }

// The untrimmed location of an object, pixel by pixel.
IMG_LOCATION ReferenceLocation(Rig& g, PIXEL_RECT r, int32_t label, double theta)
{
    const Box b = TurnedBox(g, r, label, theta);
    const double c = std::cos(theta), s = std::sin(theta);
    // X and Y undo the turn made in TurnedBox, taking a corner of the turned box back to image
    // axes, still relative to the top left of r.
    auto X = [&](double a, double bb) { return a * c + bb * s; };
    auto Y = [&](double a, double bb) { return bb * c - a * s; };
    int32_t l, rt, t, bt, xt = 0, yt = 0;
    // Upright, the box is used as it is. An object on rows 10 to 19 and columns 20 to 49 spans 0
    // to 29 and 0 to 9, so l = 1, rt = 29, t = 1, bt = 9, and the location becomes top 11, left
    // 21, W 28, H 8.
    if (theta == 0) {
        l = tr(b.minU + 1), rt = tr(b.maxU), t = tr(b.minV + 1), bt = tr(b.maxV);
    } else if (theta > 0) {
        // With a positive angle the leftmost corner is (minU, minV) and the topmost (maxU, minV).
        // For the same 30 x 10 object at 0.1, l = 0, rt = 29, t = -1 and bt = 11, giving top 9,
        // left 20, W 29, H 12.
        l = tr(X(b.minU, b.minV) + 1), rt = tr(X(b.maxU, b.maxV));
        t = tr(Y(b.maxU, b.minV) + 1), bt = tr(Y(b.minU, b.maxV));
        // The tangent is the drop from the topmost corner to the corner (minU, minV). In the 0.1
        // example that corner truncates to 1 and t is -1, so yTangent is 2.
        yt = tr(Y(b.minU, b.minV) + 1) - t;
    } else {
        // With a negative angle the sine changes sign and the roles of the corners move: (minU,
        // maxV) is leftmost and (minU, minV) topmost. The offset between those two now lies along
        // x, so xTangent is filled and yTangent stays 0.
        l = tr(X(b.minU, b.maxV) + 1), rt = tr(X(b.maxU, b.minV));
        t = tr(Y(b.minU, b.minV) + 1), bt = tr(Y(b.maxU, b.maxV));
        xt = tr(X(b.minU, b.minV) + 1) - l;
    }
    IMG_LOCATION o = fixture::Location(0, 0x5C);
    o.topPoint = r.top + t;
    o.leftPoint = r.left + l;
    o.locateW = rt - l;
    o.locateH = bt - t;
    o.xTangent = xt;
    o.yTangent = yt;
    const int W = g.w(), H = g.h();
    // The clipping works top, bottom, left, right, and each test sees the values the one before it
    // left. A box lying wholly inside skips all four.
    if (!(o.leftPoint >= 0 && o.topPoint >= 0 && o.topPoint + o.locateH < H && o.leftPoint + o.locateW < W)) {
        // The overhang is negative, so adding it shortens the height and shifts the tangent. The
        // 30 x 10 object at the image's top left corner, turned by -0.1, starts with top -1, H 12
        // and yTangent 0 and ends with top 0, H 11 and yTangent -1.
        if (o.topPoint < 0) o.yTangent += o.topPoint, o.locateH += o.topPoint, o.topPoint = 0;
        if (o.topPoint + o.locateH >= H) o.locateH = H - o.topPoint;
        if (o.leftPoint < 0) o.xTangent += o.leftPoint, o.locateW += o.leftPoint, o.leftPoint = 0;
        if (o.leftPoint + o.locateW >= W) o.locateW = W - o.leftPoint;
    }
    // The actual size comes from the sides of the turned box, so neither the clipping nor the
    // upright enclosing rectangle changes it.
    o.actImgW = tr(b.maxU) - tr(b.minU + 1);
    o.actImgH = tr(b.maxV) - tr(b.minV + 1);
    // The location stores the opposite sign of the angle used for the turn.
    o.theta = -theta;
    return o;
}

// ================================================================ GetBoundRect

TEST(GetBoundRect, RectangleWithoutMarksComesBackUnchangedAndEdgeTestIsOff)
{
    Rig g(20, 15);
    // A ring of marks hugging the rectangle rows 3..8, columns 4..10 from outside.
    for (int j = 3; j <= 11; ++j) g.at(2, j) = 1, g.at(9, j) = 6;
    // Together with the two rows above, this closes the ring one pixel outside the rectangle. A
    // scan that ran one row or column too far on any side would narrow the result to a mark.
    for (int i = 2; i <= 9; ++i) g.at(i, 3) = 2, g.at(i, 11) = 1;
    RegionAnalyzer& ra = g.Install();
    ASSERT_TRUE(A::m_bUseEdge(ra));

    // The second and third rectangles are reversed, top below bottom and left beyond right. They
    // hold no pixels and have to come back unchanged, not swapped into order.
    const PIXEL_RECT cases[] = {Rect(3, 8, 4, 10), Rect(8, 3, 4, 10), Rect(3, 8, 10, 4)};
    for (const PIXEL_RECT& in : cases) {
        SCOPED_TRACE(in);
        // Each call clears the flag, so it is set again here; otherwise the check after the second
        // and third calls would prove nothing.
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
        // Each layout runs once alone and once with marks just beyond the rectangle; the answer
        // has to be the same both times.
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
        // At most three marks are placed, with the values 1, -4 and 3 in that order, so a negative
        // value has to count as a mark like any other.
        for (int n = 0; n < marks; ++n) g.at(row(rng), col(rng)) = n % 2 ? -4 : 1 + n;
        RegionAnalyzer& ra = g.Install();
        int r0 = row(rng), r1 = row(rng), c0 = col(rng), c1 = col(rng);
        if (r0 > r1) std::swap(r0, r1);
        if (c0 > c1) std::swap(c0, c1);
        // Trials 0, 7, 14 and so on ask for Rect(-3, 23, -5, 87), which overhangs the 83 x 21
        // plane on all four sides.
        const PIXEL_RECT asked = trial % 7 == 0 ? Rect(-3, H + 2, -5, W + 4) : Rect(r0, r1, c0, c1);
        // Starting from the asked rectangle gives the expected answer for the empty case: the
        // sides come back as passed, unclipped even where they lie outside the image.
        PIXEL_RECT want = asked;
        bool any = false;
        for (int i = std::max(asked.top, 0); i <= std::min(asked.bottom, H - 1); ++i)
            for (int j = std::max(asked.left, 0); j <= std::min(asked.right, W - 1); ++j) {
                if (g.at(i, j) == 0) continue;
                // The first mark replaces the asked rectangle with a single pixel; the later ones
                // can only widen it.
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
    // With nothing marked, the sides outside the image are returned as they are. Once there are
    // marks, the result lies inside the image, here from corner to corner.
    const PIXEL_RECT huge = Rect(-5, 30, -3, 40);
    PIXEL_RECT r = huge;
    EXPECT_EQ(ra.GetBoundRect(&r), eNoErr);
    EXPECT_EQ(r, huge);  // nothing marked

    g.at(0, 0) = 1;
    g.at(14, 19) = 8;
    // The second Install() hands over the two new pixels; ra still refers to the same analyzer.
    g.Install();
    r = huge;
    EXPECT_EQ(ra.GetBoundRect(&r), eNoErr);
    EXPECT_EQ(r, Rect(0, 14, 0, 19));

    Rig one(20, 15);
    one.at(5, 6) = 1;
    RegionAnalyzer& rb = one.Install();
    // Three sides lie outside the image and the left one inside, so clipping has to treat each
    // side by itself.
    r = Rect(-100, 100, 4, 1000);
    EXPECT_EQ(rb.GetBoundRect(&r), eNoErr);
    EXPECT_EQ(r, Rect(5, 5, 6, 6));
}

TEST(GetBoundRect, WithoutLabelPlane)
{
    Rig g(20, 15);
    PIXEL_RECT r = Rect(1, 10, 2, 12);
    // Install() was not called, so there is no label plane. The call has to fail and leave the
    // rectangle alone.
    EXPECT_EQ((*g).GetBoundRect(&r), eMemFullErr);
    EXPECT_EQ(r, Rect(1, 10, 2, 12));
}

// ================================================================= GetLocation

TEST(GetLocation, WithoutTableWritesNothing)
{
    Rig g(10, 10);
    // The copy is compared byte by byte after the call, so a write to any field, theta and label
    // included, would show.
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
        // The eight values differ within an entry and between entries, and xTangent alone is
        // negative, so two fields swapped in the copy or a wrong index cannot go unnoticed.
        e.topPoint = 10 * n + 1, e.leftPoint = 10 * n + 2, e.locateW = 10 * n + 3, e.locateH = 10 * n + 4;
        e.actImgW = 10 * n + 5, e.actImgH = 10 * n + 6, e.xTangent = -(10 * n + 7), e.yTangent = 10 * n + 8;
        e.theta = -0.125 * (n + 1);
    }
    fixture::SetPlane(A::m_LocData(ra), table);
    // The count is kept apart from the table and is what bounds the index: with 3, entries 0 to 2
    // can be read and 3 is refused.
    A::m_LocNumber(ra) = 3;

    for (int16_t n = 0; n < 3; ++n) {
        IMG_LOCATION l = fixture::Location(0xDEADBEEF, 0x5C);
        EXPECT_EQ(ra.GetLocation(n, &l), eNoErr);
        const IMG_LOCATION& e = table[(size_t)n];
        // The caller's label has to survive the query; the table holds 100 to 102 there.
        EXPECT_EQ(l.label, 0xDEADBEEFu);
        EXPECT_EQ(Of(l), Of(e)) << "entry " << n;
        EXPECT_EQ(l.theta, e.theta);
    }
    // One past the end, further past it, negative, and the largest value of the index type.
    for (int16_t n : std::initializer_list<int16_t>{3, 4, -1, 32767}) {
        IMG_LOCATION l = fixture::Location(5, 0x5C), before = l;
        EXPECT_EQ(ra.GetLocation(n, &l), eInVaildImgLabel) << "index " << n;
        EXPECT_EQ(std::memcmp(&l, &before, sizeof l), 0) << "index " << n;
    }
}

// ================================================================ CalcLocation

struct Fill {
    // Rows r0 to r1 and columns c0 to c1, both ends included, as Rig::Fill takes them.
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
    // In the empty case the box starts at 100 and -1, so l = t = 101 and rt = bt = -1. That gives
    // top 10 + 101 = 111, left 20 + 101 = 121 and sizes of -1 - 101 = -102. Since 111 - 102 and
    // 121 - 102 lie inside the image, the clipping does not touch these numbers.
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
    // One row shorter than fall7. The fall of 7 exceeds the threshold of 6 and moves the left side
    // from 11 to 12; a fall of 6 only equals it, and the left side stays at 11.
    const Scene fall6 = {"fall of 6", {10, 49, 10, 59, 5}, {{0, 99, 0, 99, 1}, {10, 15, 10, 11, 0}}};

    struct Case {
        const Scene* scene;
        double theta;
        int limit;
        Loc want;        // fields checked when full is set
        bool full;
        int32_t aw, ah;  // always checked
    };
    // Untrimmed, the inner object is {11, 11, 48, 38} and the border one {11, 1, 48, 38}. The
    // two-pixel bands move the top and left of the inner one to 12. On the border object the
    // three-row band at the top moves it to 13, while the band on the image border leaves the left
    // side at 1.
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
        // The fills are applied in list order and later ones win: the scenes with a plane of ones
        // set it first and then cut the zero bands out of it.
        for (const Fill& f : c.scene->pluse)
            for (int i = f.r0; i <= f.r1; ++i)
                for (int j = f.c0; j <= f.c1; ++j) pl[(size_t)i * 100 + j] = f.value;
        fixture::SetPlane(A::m_labDataPluse(ra), pl);
        // The second plane is used for trimming only with this flag set; the loop further down
        // clears it and expects the untrimmed location.
        A::m_reLab(ra) = 1;
        IMG_LOCATION l = fixture::Location(5, 0x5C);
        const PIXEL_RECT rct = Rect(o.r0, o.r1, o.c0, o.c1);
        A::CalcLocation(ra, &l, rct, 5, c.theta);
        // The rows at 0.02 and -0.02 leave want empty, so only the actual width and height are
        // compared there.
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
                // Variant 0 sets LimitEdge to 1 and keeps m_reLab on; variant 1 keeps the limit of
                // 5 and turns m_reLab off. Each has to stop the trimming on its own.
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
                // These literals do not depend on ReferenceLocation. The inner object covers rows
                // 10 to 49 and columns 10 to 59, so top = left = 11, W = 49 - 1 = 48 and H = 39 -
                // 1 = 38; the border object starts at column 0 and gets left 1.
                if (theta == 0.0) {
                    const Loc untrimmed = s == &inner ? Loc{11, 11, 48, 38, 48, 38, 0, 0}
                                                      : Loc{11, 1, 48, 38, 48, 38, 0, 0};
                    EXPECT_EQ(Of(l), untrimmed);
                }
                // The untrimmed width at 0.02 is the same 48 that the table above expects with
                // trimming on, which shows that the left side was not trimmed at that angle.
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
            // In every third trial the blobs carry random values from 0 to 9, where 0 erases what
            // was drawn before; in the others they carry 5.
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
        // Angle 0 is evaluated by a branch of its own, so each plane is tried both at the random
        // angle and at exactly 0.
        for (double t : {theta, 0.0}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " theta " << t << " rct " << rct);
            const IMG_LOCATION want = ReferenceLocation(g, rct, label, t);
            IMG_LOCATION l = fixture::Location(label, 0x5C);
            A::m_reLab(ra) = 0;
            A::CalcLocation(ra, &l, rct, label, t);
            EXPECT_EQ(Of(l), Of(want));
            EXPECT_EQ(l.theta, want.theta);

            // The second plane holds 1 everywhere, so no object pixel is edge-only. The trimming
            // code runs, but has to end in the same location as without it.
            fixture::SetPlane(A::m_labDataPluse(ra), std::vector<int32_t>((size_t)90 * 70, 1));
            A::m_reLab(ra) = 1;
            // The record is filled afresh so that results left by the first call cannot pass for
            // those of the second.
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
    // Trace of the case with all four sides over: top -5 gives yTangent 6 - 5 = 1 and H 120 - 5 =
    // 115, then the bottom test cuts H to 80. Left -1 gives xTangent -1 and W 149, then the right
    // test cuts W to 100. Testing the bottom or right first would use a point that is still
    // negative.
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

// ================================================================= MakeSmlData

std::vector<BOOL> Cells(RegionAnalyzer& ra)
{
    // Reads the reduced image row by row, using the cell counts MakeSmlData stored. It has to run
    // while the image exists, so not after DetectAreaAngle or DetectDocAngle, which leave the
    // pointer null.
    const BOOL* p = A::m_smlData(ra);
    return std::vector<BOOL>(p, p + (size_t)A::m_ibWidth(ra) * A::m_ibHeight(ra));
}

TEST(MakeSmlData, CellIsMarkedWhenAtLeastHalfOfItsCountedPixelsAreObject)
{
    // rct rows 3..11, columns 5..17, cells of 4: 4 x 3 cells; counted
    // pixels are rows 3..10 and columns 5..16.
    Rig g(24, 16);
    // Numbers the 16 pixels of a cell in reading order and fills those from `from` up to but not
    // including `to`; 3 and 5 are the top and left of rct. put(0, 1, 0, 7, 5) fills the cell's
    // first row and three pixels of its second.
    auto put = [&](int cellRow, int cellCol, int from, int to, int32_t v) {
        for (int k = from; k < to; ++k) g.at(3 + cellRow * 4 + k / 4, 5 + cellCol * 4 + k % 4) = v;
    };
    // 8 / 16 = 0.5 marks the cell, while the 7 / 16 = 0.4375 of the next one does not.
    put(0, 0, 0, 8, 5);         // exactly half
    put(0, 1, 0, 7, 5);         // one less
    put(0, 2, 0, 16, 5);        // full
    put(1, 0, 0, 16, 6);        // another label
    // With label 5 the cell counts 9 of 16 and is marked; with label 0 the seven pixels of value 1
    // count as well.
    put(1, 1, 0, 9, 5);         // more than half, among other values
    put(1, 1, 9, 16, 1);
    // Columns 5 to 17 are 13, which round up to four cells, and the fourth holds column 17 alone.
    // That is the last column of rct and is not counted, so the cell exists but stays unmarked.
    // Row 11 does the same to the third row of cells.
    g.Fill(3, 11, 17, 17, 5);   // the last column never counts
    g.Fill(11, 11, 5, 17, 5);   // nor the last row
    g.Fill(3, 10, 18, 23, 5);   // outside rct
    g.Fill(12, 15, 0, 23, 5);
    RegionAnalyzer& ra = g.Install();
    // An old array of another size, filled with ones: neither its length nor its contents may show
    // in the new image.
    fixture::SetPlane(A::m_smlData(ra), std::vector<BOOL>(7, 1));  // replaced

    ASSERT_EQ(A::MakeSmlData(ra, Rect(3, 11, 5, 17), 5, 4), eNoErr);
    EXPECT_EQ(A::m_ibWidth(ra), 4);
    EXPECT_EQ(A::m_ibHeight(ra), 3);
    EXPECT_EQ(Cells(ra), (std::vector<BOOL>{1, 0, 1, 0,  //
                                            0, 1, 0, 0,  //
                                            0, 0, 0, 0}));

    // Label 0: every non-zero value is object.
    ASSERT_EQ(A::MakeSmlData(ra, Rect(3, 11, 5, 17), 0, 4), eNoErr);
    EXPECT_EQ(Cells(ra), (std::vector<BOOL>{1, 0, 1, 0,  //
                                            1, 1, 0, 0,  //
                                            0, 0, 0, 0}));
}

TEST(MakeSmlData, PartialCellsCountOnlyTheirPixelsInsideTheRectangle)
{
    // rct rows 0..8, columns 0..5, cells of 6: cell row 1 counts rows 6, 7
    // and columns 0..4, ten pixels.
    for (int hits : {5, 4}) {
        SCOPED_TRACE(testing::Message() << hits << " of 10");
        Rig g(12, 12);
        g.Fill(0, 2, 0, 4, 5);  // 15 of 30 in cell row 0
        // The hits lie on row 6, columns 0 to 4. 5 / 10 = 0.5 marks the cell and 4 / 10 does not.
        // Measured against a full cell of 36 pixels, even five would fall short, so the divisor
        // has to be the pixels counted.
        for (int k = 0; k < hits; ++k) g.at(6 + k / 5, k % 5) = 5;
        RegionAnalyzer& ra = g.Install();
        ASSERT_EQ(A::MakeSmlData(ra, Rect(0, 8, 0, 5), 5, 6), eNoErr);
        EXPECT_EQ(A::m_ibWidth(ra), 1);
        EXPECT_EQ(A::m_ibHeight(ra), 2);
        EXPECT_EQ(Cells(ra), (std::vector<BOOL>{1, hits == 5 ? 1 : 0}));
    }
}

TEST(MakeSmlData, FiftyFivePixelsWideGivesTenColumnsTheLastNeverMarked)
{
    Rig g(60, 14);
    g.Fill(0, 13, 0, 59, 5);
    RegionAnalyzer& ra = g.Install();
    ASSERT_EQ(A::MakeSmlData(ra, Rect(1, 12, 2, 56), 5, 6), eNoErr);
    ASSERT_EQ(A::m_ibWidth(ra), 10);
    ASSERT_EQ(A::m_ibHeight(ra), 2);
    std::vector<BOOL> want(20, 1);
    // Nine cells cover columns 2 to 55; the tenth holds only column 56, the last of rct, so it has
    // no counted pixel. Cells 9 and 19 are the tenth of each of the two rows.
    want[9] = want[19] = 0;
    EXPECT_EQ(Cells(ra), want);
}

// The reduced image is counted from one bit per object pixel, whole cells a
// row of cells at a time (cells of 4 sixteen at a time when they start on a
// nibble), the rest cell by cell: every cell size and place against the
// plain count, cells at the image's edges, rectangles narrower than a cell,
// rectangles and cells across 64-pixel words.
TEST(MakeSmlData, CountsAsThePlainRuleForEveryCellSizeAndPlace)
{
    const int W = 150, H = 70;
    Rig g(W, H);
    std::mt19937 rng(11);
    // Patches of 10 x 10 of different densities, so that cells of every
    // size come out both marked and unmarked.
    const double density[] = {0.0, 0.3, 0.5, 0.55, 0.7, 1.0};
    std::uniform_real_distribution<double> unit(0, 1);
    // One patch more than W / 10 and H / 10, so that a size that is no multiple of 10 would still
    // find its patch.
    std::vector<double> patch((size_t)(W / 10 + 1) * (H / 10 + 1));
    for (double& d : patch) d = density[rng() % 6];
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j)
            if (unit(rng) < patch[(size_t)(i / 10) * (W / 10 + 1) + j / 10]) g.at(i, j) = rng() % 4 == 0 ? 2 : 5;
    RegionAnalyzer& ra = g.Install();

    const PIXEL_RECT rects[] = {
        Rect(0, H - 1, 0, W - 1),  // the whole image
        Rect(1, H - 1, 1, W - 1),  // cells off the nibbles, ending at the edges
        Rect(2, 40, 3, 149),       //
        Rect(0, 69, 63, 128),      // across two word boundaries
        Rect(5, 5, 7, 90),         // one row: nothing counted
        Rect(5, 6, 7, 90),         // one counted row
        Rect(4, 60, 20, 20),       // one column: nothing counted
        Rect(4, 60, 20, 22),       // narrower than most cells
        Rect(69, 69, 149, 149),    // the last pixel alone
    };
    // The small sizes go through 4, the sizes around 64 test cells about as wide as a word, and
    // 200 is larger than the image, leaving a single cell.
    const int blocks[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 57, 58, 64, 65, 200};
    for (const PIXEL_RECT& rct : rects)
        for (int block : blocks)
            for (int32_t label : {0, 5, 2}) {
                SCOPED_TRACE(testing::Message() << rct << " block " << block << " label " << label);
                ASSERT_EQ(A::MakeSmlData(ra, rct, label, block), eNoErr);
                const int rw = rct.right - rct.left + 1, rh = rct.bottom - rct.top + 1;
                // Rounded up, so a partial cell at the right or bottom gets a place of its own.
                const int cw = (rw + block - 1) / block, ch = (rh + block - 1) / block;
                ASSERT_EQ(A::m_ibWidth(ra), cw);
                ASSERT_EQ(A::m_ibHeight(ra), ch);
                std::vector<BOOL> want((size_t)cw * ch, 0);
                for (int ci = 0; ci < ch; ++ci)
                    for (int cj = 0; cj < cw; ++cj) {
                        int number = 0, count = 0;
                        for (int r = rct.top + ci * block; r < rct.top + (ci + 1) * block; ++r)
                            for (int c = rct.left + cj * block; c < rct.left + (cj + 1) * block; ++c) {
                                // Leaves out the last row and column of rct as well as whatever
                                // part of the cell hangs over them. It also comes before the read,
                                // which keeps g.at() inside the image for large cells.
                                if (!(r < rct.bottom && c < rct.right)) continue;
                                ++number;
                                const int32_t v = g.at(r, c);
                                if (label != 0 ? v == label : v != 0) ++count;
                            }
                        // A cell without counted pixels is unmarked, and the test for zero keeps
                        // the division from being reached. Exactly half marks the cell.
                        want[(size_t)ci * cw + cj] = number != 0 && !((double)count / number < 0.5) ? 1 : 0;
                    }
                EXPECT_EQ(Cells(ra), want);
            }
}

// ===================================================== turned sizes of objects

TEST(RotatedSize, AtZeroTakenFromTheRectangle)
{
    Rig g(30, 20);
    g.at(4, 6) = 5;
    g.at(9, 25) = 5;  // outside rct
    RegionAnalyzer& ra = g.Install();
    // Negative start values show that both outputs are written.
    double w = -7, h = -7;
    // At angle 0 the size counts pixels: columns 3 to 9 are 7 and rows 2 to 5 are 4, so 28,
    // whatever is marked inside. At other angles it is the distance between the outermost pixels,
    // which would be one less on each side.
    EXPECT_EQ(A::CalcRotatedSize(ra, Rect(2, 5, 3, 9), 5, 0.0, &w, &h), 28.0);
    EXPECT_EQ(w, 7.0);
    EXPECT_EQ(h, 4.0);
    EXPECT_EQ(A::CalcRotatedSize(ra, Rect(2, 5, 3, 9), 8, 0.0, &w, &h), 28.0);  // no object pixel

    A::m_ibWidth(ra) = 9;
    A::m_ibHeight(ra) = 4;
    std::vector<BOOL> cells(36, 0);
    // Cell 13 is row 1, column 4. One marked cell is enough to tell the whole grid, 9 x 4 = 36,
    // from the box around the marks.
    cells[13] = 1;
    fixture::SetPlane(A::m_smlData(ra), cells);
    EXPECT_EQ(A::CalcSmlRotatedSize(ra, 0.0, &w, &h), 36.0);
    EXPECT_EQ(w, 9.0);
    EXPECT_EQ(h, 4.0);
}

TEST(RotatedSize, WithoutObjectTheStartValuesRemain)
{
    Rig g(30, 20);
    g.Fill(0, 19, 0, 29, 3);
    RegionAnalyzer& ra = g.Install();
    // 1e-9 is as good as upright but not 0, so it has to take the turned path and not the size of
    // the rectangle.
    for (double theta : {0.3, -0.2, 1e-9}) {
        SCOPED_TRACE(theta);
        double w = 0, h = 0;
        // The width is -1 - 30 and the height -1 - 20. Their product is positive, so an empty
        // object reports 651 and not a negative size.
        EXPECT_EQ(A::CalcRotatedSize(ra, Rect(2, 15, 3, 25), 5, theta, &w, &h), 31.0 * 21.0);
        EXPECT_EQ(w, -31.0);
        EXPECT_EQ(h, -21.0);

        A::m_ibWidth(ra) = 9;
        A::m_ibHeight(ra) = 4;
        fixture::SetPlane(A::m_smlData(ra), std::vector<BOOL>(36, 0));
        EXPECT_EQ(A::CalcSmlRotatedSize(ra, theta, &w, &h), 10.0 * 5.0);
        EXPECT_EQ(w, -10.0);
        EXPECT_EQ(h, -5.0);
    }
}

TEST(RotatedSize, MatchesPerPixelEvaluationOnRandomObjects)
{
    std::mt19937 rng(77);
    for (int trial = 0; trial < 80; ++trial) {
        Rig g(64, 48);
        std::uniform_int_distribution<int> row(0, 47), col(0, 63), val(0, 6);
        std::uniform_real_distribution<double> unit(0, 1);
        // Turned bars, blocks and loose pixels of mixed labels.
        const double phi = unit(rng) * 3.2 - 1.6, cx = col(rng), cy = row(rng);
        // Half the length and half the width of the bar: 4 to 34 and 1 to 11 pixels.
        const double hl = 4 + unit(rng) * 30, hw = 1 + unit(rng) * 10;
        for (int i = 0; i < 48; ++i)
            for (int j = 0; j < 64; ++j) {
                const double a = (j - cx) * std::cos(phi) - (i - cy) * std::sin(phi);
                const double b = (j - cx) * std::sin(phi) + (i - cy) * std::cos(phi);
                if (std::fabs(a) <= hl && std::fabs(b) <= hw) g.at(i, j) = 5;
            }
        // Between 0 and 60 loose pixels, none in every seventh trial. Their values run from 0 to
        // 6, so some punch holes and some carry another label.
        for (int n = 0; n < trial % 7 * 10; ++n) g.at(row(rng), col(rng)) = val(rng);
        RegionAnalyzer& ra = g.Install();
        int r0 = row(rng), r1 = row(rng), c0 = col(rng), c1 = col(rng);
        if (r0 > r1) std::swap(r0, r1);
        if (c0 > c1) std::swap(c0, c1);
        const PIXEL_RECT rct = trial % 4 == 0 ? Rect(0, 47, 0, 63) : Rect(r0, r1, c0, c1);
        const int32_t label = trial % 3 == 0 ? 0 : 5;
        // A turn of up to 0.8, one of up to 0.01, 45 degrees, and an angle close to zero that must
        // still be treated as a turn.
        double thetas[] = {unit(rng) * 1.6 - 0.8, unit(rng) * 0.02 - 0.01, 0.7853981633975, -1e-7};
        for (double theta : thetas) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " theta " << theta << " rct " << rct);
            const Box b = TurnedBox(g, rct, label, theta);
            double w = 0, h = 0;
            const double size = A::CalcRotatedSize(ra, rct, label, theta, &w, &h);
            // Equality without tolerance: however the extremes are gathered, they have to come
            // from the same pixels and the same arithmetic as the plain loop.
            EXPECT_EQ(w, b.maxU - b.minU);
            EXPECT_EQ(h, b.maxV - b.minV);
            EXPECT_EQ(size, (b.maxU - b.minU) * (b.maxV - b.minV));
        }
    }
}

// The row spans are found in blocks of 16 pixels, the last object
// backwards from the row's end, or forwards from the first when the row
// before ended 64 or more pixels short of it.  Rows of one to three objects
// placed around those block and distance limits, blank rows between.
TEST(RotatedSize, RowSpansAtBlockAndDistanceLimits)
{
    const int W = 300, H = 60;
    std::mt19937 rng(41);
    const int near[] = {0, 1, 15, 16, 17, 31, 32, 62, 63, 64, 65, 66, 80, 150, 299};
    for (int trial = 0; trial < 12; ++trial) {
        Rig g(W, H);
        for (int i = 0; i < H; ++i) {
            if (rng() % 5 == 0) continue;
            const int first = near[rng() % 15] % W;
            g.at(i, first) = 5;
            // Up to two more objects at a listed distance to the right of the first, held at the
            // last column when the distance runs over the end.
            for (int n = (int)(rng() % 3); n > 0; --n) g.at(i, std::min(W - 1, first + near[rng() % 15])) = 5;
            // Value 3 counts with label 0 only, so the last object of such a row can differ
            // between the two labels.
            if (rng() % 4 == 0) g.at(i, W - 1 - near[rng() % 15]) = 3;
        }
        RegionAnalyzer& ra = g.Install();
        const PIXEL_RECT rects[] = {Rect(0, H - 1, 0, W - 1), Rect(3, H - 2, 1, W - 2), Rect(5, 40, 17, 230)};
        for (const PIXEL_RECT& rct : rects)
            for (int32_t label : {0, 5}) {
                SCOPED_TRACE(testing::Message() << "trial " << trial << " rct " << rct << " label " << label);
                // The angles run from 0.3 down to -0.25. In trial 6, 0.05 * 6 rounds to slightly
                // more than 0.3, which leaves a tiny non-zero angle. A true 0 would take the size
                // from the rectangle and no longer match TurnedBox.
                const double theta = 0.3 - 0.05 * trial;
                const Box b = TurnedBox(g, rct, label, theta);
                double w = 0, h = 0;
                A::CalcRotatedSize(ra, rct, label, theta, &w, &h);
                EXPECT_EQ(w, b.maxU - b.minU);
                EXPECT_EQ(h, b.maxV - b.minV);
            }
    }
}

TEST(RotatedSize, CellsMatchPerCellEvaluation)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 40; ++trial) {
        Rig g(8, 8);
        RegionAnalyzer& ra = *g;
        // 3 to 19 cells wide and 2 to 12 high. 17 and 11 share no factor, so the 40 trials give 40
        // different shapes.
        const int W = 3 + trial % 17, H = 2 + trial % 11;
        std::vector<BOOL> cells((size_t)W * H, 0);
        std::bernoulli_distribution on(0.1 + 0.02 * (trial % 20));
        for (BOOL& c : cells) c = on(rng) ? 1 : 0;
        A::m_ibWidth(ra) = (int16_t)W;
        A::m_ibHeight(ra) = (int16_t)H;
        fixture::SetPlane(A::m_smlData(ra), cells);
        const double theta = std::uniform_real_distribution<double>(-0.8, 0.8)(rng);
        const double c = std::cos(theta), s = std::sin(theta);
        // The same start values as in TurnedBox, with the cell counts in place of the image size;
        // coordinates are cell indices.
        double minU = W, maxU = -1.0, minV = H, maxV = -1.0;
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j)
                if (cells[(size_t)i * W + j]) {
                    const double x = j, y = i;
                    minU = std::min(minU, x * c - y * s), maxU = std::max(maxU, x * c - y * s);
                    minV = std::min(minV, x * s + y * c), maxV = std::max(maxV, x * s + y * c);
                }
        double w = 0, h = 0;
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        EXPECT_EQ(A::CalcSmlRotatedSize(ra, theta, &w, &h), (maxU - minU) * (maxV - minV));
        EXPECT_EQ(w, maxU - minU);
        EXPECT_EQ(h, maxV - minV);
    }
}

// ============================================================ DetectAreaAngle

TEST(DetectAreaAngle, WorkedExample)
{
    Rig g(70, 60);
    const double c = std::cos(0.2), s = std::sin(0.2);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 70; ++x) {
            // A rectangle reaching 25 pixels along and 15 across from its centre at column 35, row
            // 30, its long side turned by 0.2 so that it runs down to the right.
            const double u = c * (x - 35) + s * (y - 30), v = -s * (x - 35) + c * (y - 30);
            if (std::fabs(u) <= 25 && std::fabs(v) <= 15) g.at(y, x) = 5;
        }
    RegionAnalyzer& ra = g.Install();
    const PIXEL_RECT rct = Rect(11, 49, 8, 62);
    // m is the angle at which a line across the 10 cells rises by one cell, about 0.0997. f is the
    // same for one pixel over the 54 pixels from left to right, about 0.0185. They are the medium
    // and the fine step.
    const double m = std::atan(1.0 / 10), f = std::atan(1.0 / 54);

    // The sizes the search walks through.
    ASSERT_EQ(A::MakeSmlData(ra, rct, 5, 6), eNoErr);
    ASSERT_EQ(A::m_ibWidth(ra), 10);
    ASSERT_EQ(A::m_ibHeight(ra), 7);
    int marked = 0;
    for (BOOL b : Cells(ra)) marked += b;
    EXPECT_EQ(marked, 45);
    double w, h;
    // 44.2 against 64.0 picks the negative side. The next step, 6m, gives 58.2: larger than 44.2
    // but below the 70 of angle 0, so the minimum is sought between 3m and 6m.
    EXPECT_NEAR(A::CalcSmlRotatedSize(ra, -3 * m, &w, &h), 44.2, 0.05);
    EXPECT_NEAR(A::CalcSmlRotatedSize(ra, 3 * m, &w, &h), 64.0, 0.05);
    EXPECT_NEAR(A::CalcSmlRotatedSize(ra, -6 * m, &w, &h), 58.2, 0.05);
    // From 3m to 4m the size grows from 1790 to 2080, and 2080 also exceeds the 1490 at 2m, so the
    // search goes back to 2m. The first fine step gives 1550, not smaller than 1490, and 2m stays:
    // 0.199 for a true turn of 0.2.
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
    // ba is added up in the order the search uses, so equality can be exact. The search turns by
    // -ba and the location stores the opposite, hence the positive sign.
    EXPECT_EQ(l.theta, ba);
    EXPECT_NEAR(l.theta, 2 * m, 1e-15);
    EXPECT_EQ(l.label, 5u);
    // The reduced image is gone once the angle is found.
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
        // The 36 rows and 72 columns give H 35 - 1 = 34 and W 71 - 1 = 70, the upright formula for
        // a filled object.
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
    // Widths 34 and 35 lie on either side of the lower limit for the step: 3 atan(1/34) = 0.0882
    // is above 5 degrees (0.0873), 3 atan(1/35) = 0.0857 is below and is raised to it.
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
        // When the scan runs past 45 degrees while still shrinking, the range stays at pitch1.
        // Otherwise it goes back one or two steps: 9 - 2 steps of 5 degrees give 35, 6 - 1 give
        // 25.
        const double ba = c.stopN == 0 ? pitch1 : c.stopN * pitch1 - c.back * pitch1;
        // Mathematically this is ba - m, but the sum keeps the order of the search, because theta
        // is compared exactly and a shorter form could differ in the last bit.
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
    // The cell size DetectAreaAngle is expected to use; the worked example builds its reduced
    // image with the same 6.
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
                    // Leaves out the last row and column of rct, as MakeSmlData does, and keeps
                    // overhanging cells from reading outside it.
                    if (r < rct.bottom && c < rct.right) {
                        ++number;
                        if (IsObject(g.at(r, c), label)) ++count;
                    }
                }
            cells[(size_t)i * W + j] = number == 0 || (double)count / number < 0.5 ? 0 : 1;
        }
    // Size of the box around the marked cells after a turn by a. At 0 it is the whole grid, and
    // with no cell marked it is (W + 1) * (H + 1), the same at every other angle.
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
    // The same measure on the label plane itself, in pixels. It costs a pass over rct for each
    // angle, which is why only the later stages use it.
    auto full = [&](double a) {
        if (a == 0) return (double)rw * rh;
        const Box b = TurnedBox(g, rct, label, a);
        return (b.maxU - b.minU) * (b.maxV - b.minV);
    };

    double pitch1 = 3 * std::atan(1.0 / W);
    if (pitch1 < kFiveDeg) pitch1 = kFiveDeg;
    // Sizes at 0, -pitch1 and +pitch1. Equal sizes on both sides give no direction to follow, so
    // the answer is 0.
    double s0 = (double)W * H, s1 = coarse(-pitch1), s2 = coarse(pitch1);
    if (s1 == s2) return 0.0;
    // From here on ba, ea and the steps are magnitudes, and k puts the sign back whenever an angle
    // is scored.
    const double k = s1 < s2 ? -1 : 1;
    double ba, ea;
    // Steps n, n + 1, ... of `step` from base (up to `last`) while the score
    // falls, then the bracket [ba, ea] around its minimum.
    auto descend = [&](double base, double step, int n, double last, auto score) {
        for (; base + n * step <= last; ++n) {
            const double i = base + n * step;
            ea = i, s2 = score(k * i);
            if (s2 < s1) {
                // While the size falls, the window moves on: s1 is the size one step back and s0
                // the size two steps back.
                s0 = s1, s1 = s2;
                continue;
            }
            // The size has stopped falling at i. If it is also above the size two steps back, the
            // minimum is taken to lie in the step before last, otherwise in the last one. Sizes
            // 1490, 1790, 2080 give the former; 70, 44.2, 58.2 give the latter.
            if (s2 > s0) ba = i - 2 * step, ea = i - step;
            else ba = i - step, ea = i;
            break;
        }
    };
    // Both turns enlarge the box, so the angle is smaller than one coarse step and the range is 0
    // to pitch1.
    if (s1 > s0 && s2 > s0) {
        ba = 0, ea = pitch1;
    } else {
        // s1 takes the better side and s0 is still the size at 0, so the scan can start at its
        // second step. ba and ea are set beforehand because the loop may run out at 45 degrees, or
        // not run at all, without setting them.
        s1 = std::min(s1, s2), ba = pitch1, ea = pitch1;
        descend(0.0, pitch1, 2, 0.7853981633975, coarse);
    }
    const double m = std::atan(1.0 / W);
    // The sizes just before and at ba, on the label plane. They replace the cell sizes, which are
    // on another scale and cannot be compared with them. The medium stage has no upper angle and
    // ends only when the size stops falling.
    s0 = full(k * (ba - m)), s1 = full(k * ba);
    descend(ba, m, 1, std::numeric_limits<double>::infinity(), full);
    const double f = std::atan(1.0 / (rct.right - rct.left));
    double angle = k * ba;
    s0 = full(angle);
    // Fine steps from ba to at most one step past ea. The first that does not shrink the box ends
    // the search, and the last one that did is the answer.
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
        // Starts reversed, so that the first object pixel sets all four sides.
        PIXEL_RECT rct = Rect(1000, -1, 1000, -1);
        for (int i = 0; i < 130; ++i)
            for (int j = 0; j < 160; ++j) {
                const double a = (j - cx) * std::cos(phi) - (i - cy) * std::sin(phi);
                const double b = (j - cx) * std::sin(phi) + (i - cy) * std::cos(phi);
                if (std::fabs(a) > hw || std::fabs(b) > hh) continue;
                // In every fourth trial each seventh diagonal carries value 2. The object is then
                // whole only under label 0, which is what these trials search with.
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

// ============================================================== CalcRectAngle

// Horizontal lines 40 pixels long in eight vertical bands of 40 columns
// (type 1), or the transpose (type 0): the lines of band k + 1 lie shift[k]
// pixels above (type 1) or to the left (type 0) of those of band k.
struct BandPage {
    Rig rig;
    BandPage(int type, const std::vector<int>& shift)
        : rig(type == 1 ? 360 : 300, type == 1 ? 300 : 360)
    {
        // The gaps 3, 8, 9, 16, 11 and 13 are all different, so only the true shift brings the
        // seven lines of two bands together.
        const int offs[] = {0, 3, 11, 20, 36, 47, 60};
        std::vector<int> pos(8, 0);
        int lowest = 0;
        // The shifts add up from band to band, and a positive one moves the next band to lower
        // coordinates. Seven shifts of 2 put the last band at -14.
        for (int k = 1; k < 8; ++k) lowest = std::min(lowest, pos[(size_t)k] = pos[(size_t)k - 1] - shift[(size_t)k - 1]);
        // Moves the page so that its lowest line lies at 20: with lowest = -14 the base is 34, and
        // the last band starts at 34 - 14 = 20.
        const int base = 20 - lowest;
        for (int k = 0; k < 8; ++k)
            for (int o : offs)
                for (int r = 0; r < 40; ++r) {
                    // The bands cover 20 to 339 along the lines, 320 pixels, and an eighth of that
                    // is the 40 of one band. Changing either number would move the bands
                    // CalcRectAngle cuts away from those drawn here.
                    const int across = base + o + pos[(size_t)k], a = 20 + k * 40 + r;
                    if (type == 1) rig.at(across, a) = 1;
                    else rig.at(a, across) = 1;
                }
    }
    PIXEL_RECT All() { return Rect(0, rig.h() - 1, 0, rig.w() - 1); }
};

// CalcRectAngle over r of the rig's plane, for orientation *type (which it may change).
double RectAngleIn(Rig& rig, const PIXEL_RECT& r, int16_t* type)
{
    RegionAnalyzer& ra = rig.Install();
    // No measured angle can be 99, so an output left unwritten would show.
    double angle = 99;
    EXPECT_EQ(A::CalcRectAngle(ra, r, &angle, type), eNoErr);
    return angle;
}

double RectAngle(BandPage& p, int16_t type, int16_t* typeAfter = nullptr)
{
    int16_t t = type;
    const double angle = RectAngleIn(p.rig, p.All(), &t);
    // The page is measured for the orientation it was given, and that value has to come back
    // unchanged, known or not.
    EXPECT_EQ(t, type);
    if (typeAfter) *typeAfter = t;
    return angle;
}

TEST(CalcRectAngle, AngleFromTheTypicalShiftBetweenBands)
{
    struct Case {
        const char* name;
        int type;
        std::vector<int> shift;
        double want;
    };
    // Seven shifts of 2 over seven bands of 40. It is written as sum over count times thickness,
    // not as 2 / 40, to match the division in the rule.
    const double rise = std::atan((double)14 / (7 * 40));
    // Three shifts of 2 among four of -30 sort with 2 in fifth place, but only three lie near it,
    // and four are needed. With four shifts of 1 and three of 7 the fifth is 7, the window 2 to 12
    // holds three, and the answer is 0. With four of 7 it is atan(28 / 160), 9.93 degrees.
    const Case cases[] = {
        {"all shifts 0", 1, {0, 0, 0, 0, 0, 0, 0}, 0.0},
        {"lines rising by 2 to the right", 1, {2, 2, 2, 2, 2, 2, 2}, rise},
        {"lines falling by 2 to the right", 1, {-2, -2, -2, -2, -2, -2, -2}, -rise},
        {"lines drifting right by 2 going down", 0, {-2, -2, -2, -2, -2, -2, -2}, rise},
        {"lines drifting left by 2 going down", 0, {2, 2, 2, 2, 2, 2, 2}, -rise},
        {"shifts of 10: beyond 10 degrees", 1, {10, 10, 10, 10, 10, 10, 10}, 0.0},
        {"shifts of 10, vertical lines", 0, {-10, -10, -10, -10, -10, -10, -10}, 0.0},
        {"three shifts near the reference", 1, {2, -30, 2, -30, 2, -30, -30}, 0.0},
        {"four shifts near the reference", 1, {2, -30, 2, -30, 2, -30, 2}, std::atan((double)8 / (4 * 40))},
        // beta 55, window 5 around the fifth smallest shift, ends included.
        {"shifts 5 above the reference count", 1, {2, 2, 7, 2, 7, 2, 2}, std::atan((double)24 / (7 * 40))},
        {"shifts 6 above the reference do not", 1, {2, 2, 8, 2, 8, 2, 2}, std::atan((double)10 / (5 * 40))},
        {"reference is the fifth smallest", 1, {1, 7, 1, 7, 1, 7, 1}, 0.0},
        {"just inside 10 degrees", 1, {1, 7, 1, 7, 1, 7, 7}, std::atan((double)28 / (4 * 40))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandPage p(c.type, c.shift);
        EXPECT_EQ(RectAngle(p, (int16_t)c.type), c.want);
    }
}

TEST(CalcRectAngle, NoAngleWithoutBandsOrTextOrKnownOrientation)
{
    {
        SCOPED_TRACE("orientation neither 0 nor 1");
        BandPage p(1, {2, 2, 2, 2, 2, 2, 2});
        for (int16_t t : std::initializer_list<int16_t>{2, -1, 7}) EXPECT_EQ(RectAngle(p, t), 0.0) << "type " << t;
    }
    {
        SCOPED_TRACE("text box 7 pixels wide, type 1: sl 0");
        Rig g(40, 60);
        // The columns 20 to 26 give 7 / 8 = 0 pixels per band, so there is nothing to compare,
        // although the text is clearly slanted.
        for (int j = 20; j <= 26; ++j)
            for (int i = 5; i < 55; i += 3) g.at(i - (j - 20) / 2, j) = 1;
        int16_t t = 1;
        EXPECT_EQ(RectAngleIn(g, Rect(0, 59, 0, 39), &t), 0.0);
    }
    {
        SCOPED_TRACE("text box 7 pixels high, type 0: sl 0");
        Rig g(60, 40);
        for (int i = 10; i <= 16; ++i)
            for (int j = 5; j < 55; j += 3) g.at(i, j + (i - 10) / 2) = 1;
        int16_t t = 0;
        EXPECT_EQ(RectAngleIn(g, Rect(0, 39, 0, 59), &t), 0.0);
    }
    {
        SCOPED_TRACE("no pixel of label 1");
        Rig g(60, 40);
        g.Fill(5, 30, 5, 50, 2);
        RegionAnalyzer& ra = g.Install();
        for (int16_t t : std::initializer_list<int16_t>{0, 1}) {
            double angle = 99;
            EXPECT_EQ(A::CalcRectAngle(ra, Rect(0, 39, 0, 59), &angle, &t), eNoErr);
            EXPECT_EQ(angle, 0.0);
        }
    }
}

// A text box far wider than high: shifts reach beyond the row profile.
TEST(CalcRectAngle, ShiftsBeyondTheProfileStayInside)
{
    Rig g(420, 30);
    // Rows 10 to 14 and columns 5 to 403 are marked. The shift limit comes from the width, 3.14159
    // * 399 / 18 = 69, while the row profile has 5 entries, so shifts wrap around it many times.
    for (int j = 5; j < 405; ++j)
        if (j % 11 < 8) g.at(10 + (j / 50) % 3, j) = g.at(14, j) = 1;
    RegionAnalyzer& ra = g.Install();
    for (int16_t t : std::initializer_list<int16_t>{0, 1}) {
        double angle = 99;
        EXPECT_EQ(A::CalcRectAngle(ra, Rect(0, 29, 0, 419), &angle, &t), eNoErr);
        EXPECT_LE(std::fabs(angle), kTenDeg);
    }
}

// The rule of CalcRectAngle pixel by pixel: the text box, eight band
// profiles, and for each pair of neighbouring bands the first shift of
// largest wrapped correlation.
double PlainRectAngle(Rig& g, PIXEL_RECT rct, int16_t type)
{
    // Positional, in the order top, bottom, left, right. The box starts reversed, and bottom is
    // still -1 if no pixel of label 1 is found.
    PIXEL_RECT box = {INT32_MAX, -1, INT32_MAX, -1};
    for (int i = rct.top; i <= rct.bottom; ++i)
        for (int j = rct.left; j <= rct.right; ++j)
            if (g.at(i, j) == 1) {
                box.top = std::min(box.top, i), box.bottom = std::max(box.bottom, i);
                box.left = std::min(box.left, j), box.right = std::max(box.right, j);
            }
    if (box.bottom < 0) return 0.0;
    const int bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
    // al is the length of a profile and sl the thickness of a band. The division drops up to seven
    // rows or columns at the far end, which belong to no band.
    const int al = type == 0 ? bw : bh, sl = type == 0 ? bh / 8 : bw / 8;
    std::vector<std::vector<int64_t>> p(8, std::vector<int64_t>((size_t)al, 0));
    for (int k = 0; k < 8; ++k)
        for (int r = 0; r < sl; ++r)
            for (int i = 0; i < al; ++i) {
                if (type == 0 && g.at(box.top + k * sl + r, box.left + i) == 1) ++p[(size_t)k][(size_t)i];
                if (type == 1 && g.at(box.top + i, box.left + k * sl + r) == 1) ++p[(size_t)k][(size_t)i];
            }
    // The largest shift tried, taken from the width of the text box for both orientations.
    const int beta = (int)(3.14159265359 * bw / 18);
    int alpha[7];
    for (int k = 0; k < 7; ++k) {
        // Below any possible sum, as the products are never negative, so the first shift is
        // accepted even when a band is blank and the sum is 0.
        int64_t max = -(int64_t)al * al;
        alpha[k] = 0;
        for (int s = -beta; s <= beta; ++s) {
            int64_t tmp = 0;
            for (int i = 0; i < al; ++i) {
                // Entry i of one band meets entry i - s of the next, so s is how far the next
                // band's lines lie above or to the left. In C++ the remainder of a negative number
                // is not positive, hence the correction.
                int64_t idx = ((int64_t)i - s) % al;
                if (idx < 0) idx += al;
                tmp += p[(size_t)k][(size_t)i] * p[(size_t)k + 1][(size_t)idx];
            }
            // Strictly greater, so among equal sums the most negative shift stays. Two blank bands
            // therefore give -beta and not 0.
            if (tmp > max) max = tmp, alpha[k] = s;
        }
    }
    std::sort(alpha, alpha + 7);
    int64_t sum = 0;
    int count = 0;
    // The reference is the fifth smallest of the seven shifts, not the median, and shifts at
    // exactly beta / 10 from it still count.
    for (int sft : alpha)
        if (sft >= alpha[4] - beta / 10 && sft <= alpha[4] + beta / 10) sum += sft, ++count;
    // For vertical lines a drift to the right going down has negative shifts but is a positive
    // angle.
    if (type == 0) sum = -sum;
    if (count < 4) return 0.0;
    const double a = std::atan((double)sum / (double)((int64_t)count * sl));
    // A band thickness of 0 divides by zero: the quotient is then infinite, giving 90 degrees, or
    // 0 / 0, which fails both comparisons. Either way the answer is 0.
    return a >= -kTenDeg && a <= kTenDeg ? a : 0.0;
}

// The profiles are counted from bits and correlated as 16-bit dot products
// while a band is at most 32767 pixels across, as 32-bit ones beyond: both
// against the plain rule, on pages of skewed lines of both orientations and
// on pages three pixels thin with bands at that limit.
TEST(CalcRectAngle, AnswersAsThePlainRuleAlsoBeyondSixteenBitCounts)
{
    std::mt19937 rng(23);
    for (int trial = 0; trial < 8; ++trial) {
        const bool vertical = trial % 2 == 1;
        const int along = 150 + 37 * trial, across = 90 + 11 * trial;
        Rig g(vertical ? across : along, vertical ? along : across);
        const double slope = (trial - 4) * 0.03;
        for (int line = 0; line * 9 + 6 < across; ++line)
            for (int a = 3; a < along - 3; ++a) {
                if (rng() % 5 == 0) continue;
                // The remainder keeps each line within 3 pixels of its place, so it runs as a
                // sawtooth and does not cross its neighbour 9 pixels away.
                const int at = line * 9 + 3 + (int)std::lround(a * slope) % 4;
                if (at < 0 || at >= across) continue;
                if (vertical) g.at(a, at) = 1;
                else g.at(at, a) = 1;
            }
        RegionAnalyzer& ra = g.Install();
        const PIXEL_RECT all = Rect(0, g.h() - 1, 0, g.w() - 1);
        // Both orientations are tried on each page, so half the comparisons run against the
        // direction of the lines.
        for (int16_t type : {int16_t(0), int16_t(1)}) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " type " << type);
            double angle = 99;
            int16_t t = type;
            ASSERT_EQ(A::CalcRectAngle(ra, all, &angle, &t), eNoErr);
            EXPECT_EQ(angle, PlainRectAngle(g, all, type));
        }
    }
    // Bands of 32767 pixels: 16-bit counts whose products are summed two at
    // a time; of 32775: 32-bit counts.  The pages are too thin for a
    // measurable angle, but every sum must stay in range (the sanitizer
    // build checks) and answer as the rule.
    for (int band : {32767, 32775})
        for (bool tall : {false, true}) {
            SCOPED_TRACE(testing::Message() << "bands of " << band << (tall ? ", tall page, type 0" : ", wide page, type 1"));
            // Eight bands fill the page exactly, so the thickness is the value under test. A fully
            // marked line then counts 32767, and two products make 2 * 32767 * 32767 = 2147352578,
            // just under the 32-bit limit of 2147483647.
            const int length = 8 * band;
            Rig g(tall ? 3 : length, tall ? length : 3);
            // One of the three lines is blank in each band, a different one in the next band,
            // apart from a mark every 101 pixels. The marks reach both ends of the page, so the
            // text box has its full length.
            for (int a = 0; a < length; ++a)
                for (int t = 0; t < 3; ++t)
                    if ((a / band + t) % 3 != 0 || a % 101 == 0) {
                        if (tall) g.at(a, t) = 1;
                        else g.at(t, a) = 1;
                    }
            RegionAnalyzer& ra = g.Install();
            const PIXEL_RECT all = Rect(0, g.h() - 1, 0, g.w() - 1);
            const int16_t type = tall ? 0 : 1;
            double angle = 99;
            int16_t t = type;
            ASSERT_EQ(A::CalcRectAngle(ra, all, &angle, &t), eNoErr);
            EXPECT_EQ(angle, PlainRectAngle(g, all, type));
        }
}

// ======================================================== DetectLineDirection

struct Cellular {
    // The rig only supplies an analyzer; its 8 x 8 image plays no part, as the cells are set
    // directly. It has to be declared before ra, which refers to it.
    Rig rig{8, 8};
    RegionAnalyzer& ra = *rig;
    Cellular(int W, int H, const std::function<bool(int, int)>& marked)
    {
        std::vector<BOOL> cells((size_t)W * H);
        for (int i = 0; i < H; ++i)
            for (int j = 0; j < W; ++j) cells[(size_t)i * W + j] = marked(i, j) ? 1 : 0;
        A::m_ibWidth(ra) = (int16_t)W;
        A::m_ibHeight(ra) = (int16_t)H;
        fixture::SetPlane(A::m_smlData(ra), cells);
    }
    // The start value goes in and comes back if the cells give no decision, so it tells an
    // untouched orientation from a decided one.
    int16_t Direction(int16_t start)
    {
        int16_t t = start;
        EXPECT_EQ(A::DetectLineDirection(ra, &t), eNoErr);
        return t;
    }
};

TEST(DetectLineDirection, StripesDecideTheOrientation)
{
    // Marked rows stand for horizontal lines, orientation 1, and marked columns for vertical ones,
    // orientation 0. Two of the calls start from the opposite value, which has to be overwritten.
    auto rows = [](int i, int) { return i % 3 == 0; };
    auto cols = [](int, int j) { return j % 3 == 0; };
    EXPECT_EQ(Cellular(24, 24, rows).Direction(-1), 1);
    EXPECT_EQ(Cellular(24, 24, cols).Direction(-1), 0);
    EXPECT_EQ(Cellular(30, 18, rows).Direction(0), 1);
    EXPECT_EQ(Cellular(18, 30, cols).Direction(1), 0);
    // Slanted stripes, as a skewed page reduces to.
    EXPECT_EQ(Cellular(40, 30, [](int i, int j) { return (i + j / 10) % 4 == 0; }).Direction(-1), 1);
    EXPECT_EQ(Cellular(30, 40, [](int i, int j) { return (j + i / 10) % 4 == 0; }).Direction(-1), 0);
}

TEST(DetectLineDirection, TieLeavesTheOrientation)
{
    // Without a marked cell neither direction wins. The start value has to come back as it is,
    // even 7, which is no orientation.
    for (int16_t start : std::initializer_list<int16_t>{-1, 0, 1, 7}) {
        EXPECT_EQ(Cellular(20, 12, [](int, int) { return false; }).Direction(start), start);
    }
}

// Beyond about 1.92 : 1 the outer projections leave the profiles.
TEST(DetectLineDirection, ElongatedReducedImagesStayInsideTheProfiles)
{
    std::mt19937 rng(3);
    std::bernoulli_distribution on(0.3);
    for (int trial = 0; trial < 4; ++trial) {
        // 20 : 1 in both directions, far beyond the ratio at which projections fall outside. On
        // random cells only the range of the answer is fixed, not its value.
        const int W = trial % 2 ? 120 : 6, H = trial % 2 ? 6 : 120;
        Cellular c(W, H, [&](int, int) { return on(rng); });
        const int16_t t = c.Direction(-1);
        EXPECT_TRUE(t == -1 || t == 0 || t == 1);
    }
    EXPECT_EQ(Cellular(80, 10, [](int i, int) { return i % 2 == 0; }).Direction(-1), 1);
    EXPECT_EQ(Cellular(10, 80, [](int, int j) { return j % 2 == 0; }).Direction(-1), 0);
}

// ============================================================= DetectDocAngle

// A page of text-like lines: dashes of 30 pixels with gaps of 10, five
// pixels thick, whose lines climb `rise` pixels every 40 pixels along them.
// Vertical text drifts right going down by the same amount.
Rig TextPage(bool vertical, int rise)
{
    const int along = 320, start = 40;
    Rig g(vertical ? 300 : 400, vertical ? 400 : 300);
    for (int line = 0; line < 11; ++line) {
        // The lines follow each other at 21, 21 and 15 pixels in turn, so a shift by one line does
        // not bring all of them together.
        const int base = 60 + 19 * line + (line % 3) * 2;
        // Moves the gaps between dashes by 13 pixels from line to line, so that they do not stand
        // above each other as white columns.
        const int phase = (line * 13) % 40;
        for (int a = 0; a < along; ++a) {
            // phase is at most 39, so adding 40 keeps the remainder non-negative at the start of a
            // line.
            if ((a - phase + 40) % 40 >= 30) continue;
            // Whole pixels: with rise 2 a line moves one pixel every 20, which is 2 per band of
            // 40. Horizontal lines climb to lower rows, vertical ones move to higher columns.
            const int across = base + (vertical ? 1 : -1) * (a * rise) / 40;
            for (int t = 0; t < 5; ++t) {
                if (vertical) g.at(start + a, across + t) = 1;
                else g.at(across + t, start + a) = 1;
            }
        }
    }
    return g;
}

TEST(DetectDocAngle, SkewedTextIsLocatedTurned)
{
    const double rise = std::atan((double)14 / (7 * 40));
    for (bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "vertical lines" : "horizontal lines");
        Rig g = TextPage(vertical, 2);
        g.at(5, 5) = 3;  // counts for the location, not for the angle
        RegionAnalyzer& ra = g.Install();
        const PIXEL_RECT all = Rect(0, g.h() - 1, 0, g.w() - 1);

        // DetectLineDirection reads the reduced image, so that has to be made first. This is a
        // check of the step by itself; DetectDocAngle is called with no orientation passed in.
        ASSERT_EQ(A::MakeSmlData(ra, all, 1, 4), eNoErr);
        int16_t type = -1;
        ASSERT_EQ(A::DetectLineDirection(ra, &type), eNoErr);
        EXPECT_EQ(type, vertical ? 0 : 1);

        IMG_LOCATION l = fixture::Location(0, 0x5C);
        ASSERT_EQ(A::DetectDocAngle(ra, &l, all), eNoErr);
        // Content turned counter-clockwise: positive angle, negated theta.
        EXPECT_EQ(l.theta, -rise);
        // The location is taken with label 0, so the single pixel of value 3 stretches the box,
        // while the angle rests on the pixels of label 1.
        EXPECT_EQ(Of(l), Of(ReferenceLocation(g, all, 0, rise)));
        EXPECT_EQ(l.label, 0u);
        EXPECT_EQ(A::m_smlData(ra), nullptr);
        EXPECT_TRUE(A::m_bUseEdge(ra));  // no bounding rectangle needed
    }
}

TEST(DetectDocAngle, WithoutAngleLocatedByTheBoundingRectangle)
{
    struct Case {
        const char* name;
        Rig rig;
        PIXEL_RECT bound;
    };
    Rig level = TextPage(false, 0);
    // The text alone ends at row 256 and column 359. This pixel of another label moves the
    // bounding rectangle to 280 and 390.
    level.at(280, 390) = 4;
    Rig noText(120, 90);
    noText.Fill(20, 60, 30, 100, 3);
    noText.at(70, 10) = 9;
    // The bounds cover any non-zero value. In the second rig the pixel at row 70, column 10 moves
    // the bottom from 60 to 70 and the left side from 30 to 10.
    Case cases[] = {
        {"level lines: all shifts 0", std::move(level), Rect(60, 280, 40, 390)},
        {"no pixel of label 1", std::move(noText), Rect(20, 70, 10, 100)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionAnalyzer& ra = c.rig.Install();
        const PIXEL_RECT all = Rect(0, c.rig.h() - 1, 0, c.rig.w() - 1);
        IMG_LOCATION l = fixture::Location(0, 0x5C);
        ASSERT_EQ(A::DetectDocAngle(ra, &l, all), eNoErr);
        EXPECT_EQ(Of(l), Of(ReferenceLocation(c.rig, c.bound, 0, 0.0)));
        // The upright location starts one past the bounding rectangle on its low sides, as for any
        // object at angle 0.
        EXPECT_EQ(l.topPoint, c.bound.top + 1);
        EXPECT_EQ(l.leftPoint, c.bound.left + 1);
        EXPECT_EQ(l.theta, 0.0);
        EXPECT_EQ(A::m_smlData(ra), nullptr);
        // GetBoundRect clears this flag, so finding it false shows that this path went through it;
        // on the skewed pages above it stays true.
        EXPECT_FALSE(A::m_bUseEdge(ra));
    }
}

TEST(DetectDocAngle, ElongatedPagesDoNotReadOutside)
{
    for (bool tall : {false, true}) {
        Rig g(tall ? 40 : 600, tall ? 600 : 40);
        // Dashes of 6 pixels with gaps of 3 along a page 15 times as long as it is wide.
        for (int a = 10; a < 590; ++a)
            if (a % 9 < 6)
                for (int t = 0; t < 4; ++t) {
                    // The first line moves over by one pixel every 100, the second runs straight,
                    // so the bands do not agree on one clear shift. What counts is that the call
                    // succeeds, stays within 10 degrees and releases the reduced image.
                    if (tall) g.at(a, 10 + t + (a / 100)) = 1, g.at(a, 24 + t) = 1;
                    else g.at(10 + t + (a / 100), a) = 1, g.at(24 + t, a) = 1;
                }
        RegionAnalyzer& ra = g.Install();
        IMG_LOCATION l = fixture::Location(0, 0x5C);
        EXPECT_EQ(A::DetectDocAngle(ra, &l, Rect(0, g.h() - 1, 0, g.w() - 1)), eNoErr);
        EXPECT_LE(std::fabs(l.theta), kTenDeg);
        EXPECT_EQ(A::m_smlData(ra), nullptr);
    }
}

}  // namespace
