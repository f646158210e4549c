// The angle of a text box, the line direction and the document angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "skew_rig.h"

namespace {

using namespace skew_rig;

const double kTenDeg = 0.17453292519944444;

// ============================================================== CalcRectAngle

// Horizontal lines 40 pixels long in eight vertical bands of 40 columns
// (type 1), or the transpose (type 0): the lines of band k + 1 lie shift[k]
// pixels above (type 1) or to the left (type 0) of those of band k.
struct BandPage {
    Rig rig;
    BandPage(int type, const std::vector<int>& shift)
        : rig(type == 1 ? 360 : 300, type == 1 ? 300 : 360)
    {
        const int offs[] = {0, 3, 11, 20, 36, 47, 60};
        std::vector<int> pos(8, 0);
        int lowest = 0;
        for (int k = 1; k < 8; ++k) lowest = std::min(lowest, pos[(size_t)k] = pos[(size_t)k - 1] - shift[(size_t)k - 1]);
        const int base = 20 - lowest;
        for (int k = 0; k < 8; ++k)
            for (int o : offs)
                for (int r = 0; r < 40; ++r) {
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
    double angle = 99;
    EXPECT_EQ(A::CalcRectAngle(ra, r, &angle, type), eNoErr);
    return angle;
}

double RectAngle(BandPage& p, int16_t type, int16_t* typeAfter = nullptr)
{
    int16_t t = type;
    const double angle = RectAngleIn(p.rig, p.All(), &t);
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
    const double rise = std::atan((double)14 / (7 * 40));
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
    PIXEL_RECT box = {INT32_MAX, -1, INT32_MAX, -1};
    for (int i = rct.top; i <= rct.bottom; ++i)
        for (int j = rct.left; j <= rct.right; ++j)
            if (g.at(i, j) == 1) {
                box.top = std::min(box.top, i), box.bottom = std::max(box.bottom, i);
                box.left = std::min(box.left, j), box.right = std::max(box.right, j);
            }
    if (box.bottom < 0) return 0.0;
    const int bw = box.right - box.left + 1, bh = box.bottom - box.top + 1;
    const int al = type == 0 ? bw : bh, sl = type == 0 ? bh / 8 : bw / 8;
    std::vector<std::vector<int64_t>> p(8, std::vector<int64_t>((size_t)al, 0));
    for (int k = 0; k < 8; ++k)
        for (int r = 0; r < sl; ++r)
            for (int i = 0; i < al; ++i) {
                if (type == 0 && g.at(box.top + k * sl + r, box.left + i) == 1) ++p[(size_t)k][(size_t)i];
                if (type == 1 && g.at(box.top + i, box.left + k * sl + r) == 1) ++p[(size_t)k][(size_t)i];
            }
    const int beta = (int)(3.14159265359 * bw / 18);
    int alpha[7];
    for (int k = 0; k < 7; ++k) {
        int64_t max = -(int64_t)al * al;
        alpha[k] = 0;
        for (int s = -beta; s <= beta; ++s) {
            int64_t tmp = 0;
            for (int i = 0; i < al; ++i) {
                int64_t idx = ((int64_t)i - s) % al;
                if (idx < 0) idx += al;
                tmp += p[(size_t)k][(size_t)i] * p[(size_t)k + 1][(size_t)idx];
            }
            if (tmp > max) max = tmp, alpha[k] = s;
        }
    }
    std::sort(alpha, alpha + 7);
    int64_t sum = 0;
    int count = 0;
    for (int sft : alpha)
        if (sft >= alpha[4] - beta / 10 && sft <= alpha[4] + beta / 10) sum += sft, ++count;
    if (type == 0) sum = -sum;
    if (count < 4) return 0.0;
    const double a = std::atan((double)sum / (double)((int64_t)count * sl));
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
                const int at = line * 9 + 3 + (int)std::lround(a * slope) % 4;
                if (at < 0 || at >= across) continue;
                if (vertical) g.at(a, at) = 1;
                else g.at(at, a) = 1;
            }
        RegionAnalyzer& ra = g.Install();
        const PIXEL_RECT all = Rect(0, g.h() - 1, 0, g.w() - 1);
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
            const int length = 8 * band;
            Rig g(tall ? 3 : length, tall ? length : 3);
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
    int16_t Direction(int16_t start)
    {
        int16_t t = start;
        EXPECT_EQ(A::DetectLineDirection(ra, &t), eNoErr);
        return t;
    }
};

TEST(DetectLineDirection, StripesDecideTheOrientation)
{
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
        const int base = 60 + 19 * line + (line % 3) * 2;
        const int phase = (line * 13) % 40;
        for (int a = 0; a < along; ++a) {
            if ((a - phase + 40) % 40 >= 30) continue;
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

        ASSERT_EQ(A::MakeSmlData(ra, all, 1, 4), eNoErr);
        int16_t type = -1;
        ASSERT_EQ(A::DetectLineDirection(ra, &type), eNoErr);
        EXPECT_EQ(type, vertical ? 0 : 1);

        IMG_LOCATION l = fixture::Location(0, 0x5C);
        ASSERT_EQ(A::DetectDocAngle(ra, &l, all), eNoErr);
        // Content turned counter-clockwise: positive angle, negated theta.
        EXPECT_EQ(l.theta, -rise);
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
    level.at(280, 390) = 4;
    Rig noText(120, 90);
    noText.Fill(20, 60, 30, 100, 3);
    noText.at(70, 10) = 9;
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
        EXPECT_EQ(l.topPoint, c.bound.top + 1);
        EXPECT_EQ(l.leftPoint, c.bound.left + 1);
        EXPECT_EQ(l.theta, 0.0);
        EXPECT_EQ(A::m_smlData(ra), nullptr);
        EXPECT_FALSE(A::m_bUseEdge(ra));
    }
}

TEST(DetectDocAngle, ElongatedPagesDoNotReadOutside)
{
    for (bool tall : {false, true}) {
        Rig g(tall ? 40 : 600, tall ? 600 : 40);
        for (int a = 10; a < 590; ++a)
            if (a % 9 < 6)
                for (int t = 0; t < 4; ++t) {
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
