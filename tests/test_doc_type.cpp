// The document type decision, its first and second passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "classify_bench.h"

namespace {

using namespace classify_bench;

// ------------------------------------------------------------- DecideDocType

TEST(RectContains, BordersIncluded)
{
    Bench b(4, 4);
    const PIXEL_RECT l = {10, 20, 30, 40};
    struct Case {
        PIXEL_RECT s;
        BOOL want;
    } cases[] = {
        {{10, 20, 30, 40}, 1}, {{12, 18, 31, 39}, 1}, {{9, 20, 30, 40}, 0},  {{10, 21, 30, 40}, 0},
        {{10, 20, 29, 40}, 0}, {{10, 20, 30, 41}, 0}, {{15, 15, 35, 35}, 1}, {{0, 50, 0, 50}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.want, A::RectContains(*b, l, c.s))
            << c.s.top << " " << c.s.bottom << " " << c.s.left << " " << c.s.right;
}

// An analyzer with the state a first pass leaves, counts and sums set by
// hand.  The label plane holds text pixels (1) in rows 10-19, columns 20-49
// unless a test draws its own.
struct Decide {
    Bench b;
    explicit Decide(int w = 100, int h = 100) : b(w, h)
    {
        EXPECT_EQ(eNoErr, (*b).MakeGrayData());
        EXPECT_EQ(eNoErr, (*b).MakeSatData());
        std::vector<int32_t> lab((size_t)w * h, 0);
        for (int y = 10; y <= 19; ++y)
            for (int x = 20; x <= 49; ++x) lab[(size_t)y * w + x] = 1;
        b.labels(lab);
        fixture::SetPlane(A::m_labDataPluse(*b), std::vector<int32_t>((size_t)w * h, 0));
        fixture::SetPlane(A::m_labInfo(*b), std::vector<int16_t>());
        A::m_AreaNumber(*b) = 0;
        IMG_LOCATION e0;
        std::memset(&e0, 0, sizeof e0);
        e0.label = 77;
        fixture::SetPlane(A::m_LocData(*b), std::vector<IMG_LOCATION>{e0});
        A::m_LocNumber(*b) = 1;
    }
    RegionAnalyzer& operator*() { return *b; }
    void counts(int t, int p, int d, int l, int nt, int np, int nd, int nl)
    {
        A::m_iText(*b) = t;
        A::m_iPhoto(*b) = p;
        A::m_iDraw(*b) = d;
        A::m_iLineart(*b) = l;
        A::m_numText(*b) = nt;
        A::m_numPhoto(*b) = np;
        A::m_numDraw(*b) = nd;
        A::m_numLineart(*b) = nl;
    }
    int16_t decide(int16_t start = 99)
    {
        int16_t type = start;
        EXPECT_EQ(eNoErr, (*b).DecideDocType(&type));
        return type;
    }
    const IMG_LOCATION& entry(int n) { return A::m_LocData(*b)[n]; }
};

TEST(DecideDocType, NothingCountedIsNoPaper)
{
    Decide d;
    d.counts(0, 0, 0, 0, 5, 5, 5, 5);
    int16_t type = 99;
    int32_t* plus = A::m_labDataPluse(*d);
    EXPECT_EQ(eNoPaper, (*d).DecideDocType(&type));
    EXPECT_EQ(99, type);
    EXPECT_EQ(77u, d.entry(0).label);
    EXPECT_EQ(0, A::m_reLab(*d));
    EXPECT_EQ(plus, A::m_labDataPluse(*d));
}

TEST(DecideDocType, DecisionByTheCounts)
{
    struct Case {
        int t, p, d, l;
        int nt, np, nd, nl;
        int16_t want;
    } cases[] = {
        {1, 0, 0, 0, 50, 0, 0, 0, itTextLine}, {1, 0, 0, 1, 50, 0, 0, 50, itTextLine},
        {0, 1, 0, 0, 0, 50, 0, 0, itPhoto},    {0, 0, 1, 0, 0, 0, 50, 0, itDraw},
        {0, 0, 1, 1, 0, 0, 50, 50, itDraw},    {0, 0, 0, 1, 0, 0, 0, 50, itDraw},
        {1, 0, 1, 0, 50, 0, 50, 0, itMixedDoc}, {1, 0, 1, 1, 50, 0, 25, 25, itMixedDoc},
        {1, 1, 0, 0, 99, 1, 0, 0, itPhoto},    {0, 1, 1, 0, 0, 1, 99, 0, itPhoto},
        {1, 1, 1, 1, 30, 1, 30, 39, itPhoto},  {0, 1, 0, 1, 0, 1, 0, 99, itPhoto},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << c.p << c.d << c.l);
        Decide d;
        d.counts(c.t, c.p, c.d, c.l, c.nt, c.np, c.nd, c.nl);
        EXPECT_EQ(c.want, d.decide());
    }
}

TEST(DecideDocType, ShareOfTheText)
{
    struct Case {
        int t, d, l;
        int nt, nd, nl;
        int drawPer, linePer, photoPer;
        int16_t want;
    } cases[] = {
        {1, 1, 0, 5, 95, 0, 5, 15, 30, itMixedDoc},  // exactly 5 %
        {1, 1, 0, 4, 96, 0, 5, 15, 30, itDraw},
        {1, 1, 0, 49, 951, 0, 5, 15, 30, itDraw},    // 4.9 % truncates to 4
        {1, 1, 1, 5, 45, 50, 5, 15, 30, itMixedDoc}, // line art counts in the whole
        {1, 1, 1, 4, 46, 50, 5, 15, 30, itDraw},
        {1, 1, 0, 5, 95, 0, 6, 15, 30, itDraw},
        {1, 0, 1, 14, 0, 86, 5, 15, 30, itDraw},
        {1, 0, 1, 15, 0, 85, 5, 15, 30, itTextLine},
        {1, 0, 1, 15, 0, 85, 5, 16, 30, itDraw},
        {1, 0, 0, 50, 0, 0, 5, 15, -1, itPhoto},     // a share of 0 beats -1
        {0, 1, 0, 0, 50, 0, 5, 15, -1, itPhoto},
        {1, 0, 0, 50, 0, 0, 5, 15, 0, itTextLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nt << "/" << c.nd << "/" << c.nl << " per " << c.drawPer << " "
                                        << c.linePer << " " << c.photoPer);
        Decide d;
        d.counts(c.t, 0, c.d, c.l, c.nt, 0, c.nd, c.nl);
        (*d).SetDrawPer(c.drawPer);
        (*d).SetLinePer(c.linePer);
        A::m_PhotoPer(*d) = c.photoPer;
        EXPECT_EQ(c.want, d.decide());
    }
}

void ExpectLocation(const IMG_LOCATION& l, int top, int left, int w, int h, int aw, int ah, int xt, int yt,
                    double theta)
{
    EXPECT_EQ(top, l.topPoint);
    EXPECT_EQ(left, l.leftPoint);
    EXPECT_EQ(w, l.locateW);
    EXPECT_EQ(h, l.locateH);
    EXPECT_EQ(aw, l.actImgW);
    EXPECT_EQ(ah, l.actImgH);
    EXPECT_EQ(xt, l.xTangent);
    EXPECT_EQ(yt, l.yTangent);
    EXPECT_EQ(theta, l.theta);
}

// Other documents are located by the bounding rectangle of the marked
// pixels with angle 0, unless the text share calls for a skew.
TEST(DecideDocType, DocumentLocatedByItsBoundingRectangle)
{
    struct Case {
        int t, d, l, nt, nd, nl;
        int16_t want;
    } cases[] = {
        {0, 1, 0, 0, 50, 0, itDraw},
        {1, 1, 0, 50, 50, 0, itMixedDoc},
        {1, 0, 1, 400, 0, 400, itTextLine}, // text exactly 4 % of the image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        Decide d;
        d.counts(c.t, 0, c.d, c.l, c.nt, 0, c.nd, c.nl);
        EXPECT_EQ(c.want, d.decide());
        EXPECT_EQ(0u, d.entry(0).label);
        ExpectLocation(d.entry(0), 11, 21, 28, 8, 28, 8, 0, 0, 0.0);
    }
}

// Text lines of short dashes rising to the right.
std::vector<int32_t> SkewedText(int w, int h)
{
    std::vector<int32_t> lab((size_t)w * h, 0);
    for (int line = 0; line < 12; ++line)
        for (int x = 20; x < 340; ++x) {
            if (x % 18 >= 14) continue;
            const int y0 = 60 + line * 24 - (int)std::lround(x * std::tan(0.05));
            for (int t = 0; t < 6; ++t) lab[(size_t)(y0 + t) * w + x] = 1;
        }
    return lab;
}

TEST(DecideDocType, SkewMeasuredAboveFourPercentText)
{
    const int W = 400, H = 400;
    const PIXEL_RECT whole = {0, H - 1, 0, W - 1};
    // The two routes on a twin: skew measurement and angle 0.
    IMG_LOCATION measured, flat;
    {
        Decide twin(W, H);
        twin.b.labels(SkewedText(W, H));
        std::memset(&measured, 0, sizeof measured);
        ASSERT_EQ(eNoErr, A::DetectDocAngle(*twin, &measured, whole));
        PIXEL_RECT r = whole;
        ASSERT_EQ(eNoErr, (*twin).GetBoundRect(&r));
        std::memset(&flat, 0, sizeof flat);
        A::CalcLocation(*twin, &flat, r, 0, 0.0);
    }
    ASSERT_NE(0.0, measured.theta) << "the pattern must show a skew";
    struct Case {
        int t, l, nt, nl;
        bool skew;
    } cases[] = {
        {1, 1, W * H / 25, W * H / 25, false},
        {1, 1, W * H / 25 + 1, W * H / 25, true},
        {1, 0, 1, 0, true}, // text alone: always measured
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text " << c.nt << " line art " << c.nl);
        Decide d(W, H);
        d.b.labels(SkewedText(W, H));
        d.counts(c.t, 0, 0, c.l, c.nt, 0, 0, c.nl);
        EXPECT_EQ(itTextLine, d.decide());
        EXPECT_EQ(0u, d.entry(0).label);
        EXPECT_TRUE(fixture::SameLocation(c.skew ? measured : flat, d.entry(0)))
            << "theta " << d.entry(0).theta << " top " << d.entry(0).topPoint << " left "
            << d.entry(0).leftPoint;
    }
}

TEST(DecideDocType, RefusesMissingPlanes)
{
    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        Decide d;
        d.counts(1, 0, 1, 0, 50, 0, 50, 0);
        switch (missing) {
        case 0: std::free(A::m_labData(*d)); A::m_labData(*d) = nullptr; break;
        case 1: std::free(A::m_labDataPluse(*d)); A::m_labDataPluse(*d) = nullptr; break;
        default: std::free(A::m_LocData(*d)); A::m_LocData(*d) = nullptr; A::m_LocNumber(*d) = 0; break;
        }
        int16_t type = 99;
        EXPECT_EQ(eMemFullErr, (*d).DecideDocType(&type));
    }
}

// Second pass of a photo document.  First-pass photos are given as
// rectangles filled with their label; the second plane is drawn separately.
struct SecondPass {
    Decide d{40, 40};
    std::vector<int32_t> first = std::vector<int32_t>(1600, 0);
    std::vector<int32_t> second = std::vector<int32_t>(1600, 0);
    std::vector<AREA_RECT> photos;
    int32_t limitEdge = 5;

    void photo(int top, int bottom, int left, int right)
    {
        const int32_t label = (int32_t)photos.size() + 2;
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) first[(size_t)y * 40 + x] = label;
        const int n = (bottom - top + 1) * (right - left + 1);
        photos.push_back({{top, bottom, left, right}, right - left + 1, bottom - top + 1, n});
    }
    void mark(int top, int bottom, int left, int right)
    {
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) second[(size_t)y * 40 + x] = 1;
    }
    int16_t run()
    {
        RegionAnalyzer& ra = *d;
        d.b.labels(first);
        fixture::SetPlane(A::m_labDataPluse(ra), second);
        fixture::SetPlane(A::m_AreaRct(ra), photos);
        A::m_AreaNumber(ra) = (int32_t)photos.size();
        fixture::SetPlane(A::m_labInfo(ra), std::vector<int16_t>(photos.size(), itPhoto));
        IMG_LOCATION z;
        std::memset(&z, 0, sizeof z);
        fixture::SetPlane(A::m_LocData(ra), std::vector<IMG_LOCATION>(photos.size() + 1, z));
        A::m_LocNumber(ra) = (int32_t)photos.size() + 1;
        int sum = 0;
        for (const AREA_RECT& p : photos) sum += p.number;
        d.counts(0, (int)photos.size(), 0, 0, 0, sum, 0, 0);
        d.b.sizes(5, 5, 2);
        A::m_LimitEdge(ra) = limitEdge;
        const int16_t type = d.decide();
        EXPECT_EQ(1, A::m_reLab(ra));
        EXPECT_EQ(nullptr, A::m_labDataPluse(ra));
        EXPECT_EQ(0, A::m_iText(ra));
        EXPECT_EQ(0, A::m_iDraw(ra));
        EXPECT_EQ(0, A::m_iLineart(ra));
        return type;
    }
    RegionAnalyzer& ra() { return *d; }
    int32_t at(int r, int c) { return A::m_labData(*d)[(size_t)r * 40 + c]; }
};

TEST(DecideDocTypeSecondPass, OneAreaTakesTwoPhotos)
{
    SecondPass s;
    s.mark(5, 6, 5, 34); // a two-pixel frame, rows and columns 5 ... 34
    s.mark(33, 34, 5, 34);
    s.mark(5, 34, 5, 6);
    s.mark(5, 34, 33, 34);
    s.photo(5, 12, 5, 12);   // overlaps the frame's corner
    s.photo(20, 30, 20, 30); // in the hole
    EXPECT_EQ(itPhoto, s.run());
    ASSERT_EQ(1, A::m_AreaNumber(s.ra()));
    EXPECT_EQ(1, A::m_iPhoto(s.ra()));
    EXPECT_EQ(itPhoto, A::m_labInfo(s.ra())[0]);
    ASSERT_GE(A::m_LocNumber(s.ra()), 2);
    EXPECT_EQ(2u, A::m_LocData(s.ra())[1].label);
    // Frame 224 pixels; the photos add what the frame did not already hold.
    EXPECT_EQ(224 + (64 - 28) + 121, A::m_AreaRct(s.ra())[0].number);
    EXPECT_EQ(2, s.at(10, 10));
    EXPECT_EQ(2, s.at(25, 25));
    EXPECT_EQ(0, s.at(15, 15));
    const PIXEL_RECT cr = A::m_AreaRct(s.ra())[0].cr;
    EXPECT_EQ(5, cr.top);
    EXPECT_EQ(34, cr.bottom);
}

// Two L-shaped areas whose rectangles overlap: X (label 2) rows/cols 5-30,
// Y (label 3) rows/cols 7-32.
void TwoLs(SecondPass& s)
{
    s.mark(5, 5, 5, 30);
    s.mark(5, 30, 5, 5);
    s.mark(32, 32, 7, 32);
    s.mark(7, 32, 32, 32);
}

TEST(DecideDocTypeSecondPass, LowerLabelTakesAPhotoBothEnclose)
{
    SecondPass s;
    TwoLs(s);
    s.photo(12, 20, 12, 20);
    EXPECT_EQ(itPhoto, s.run());
    ASSERT_EQ(2, A::m_AreaNumber(s.ra()));
    EXPECT_EQ(1, A::m_iPhoto(s.ra()));
    EXPECT_EQ(itPhoto, A::m_labInfo(s.ra())[0]);
    EXPECT_EQ(itBackground, A::m_labInfo(s.ra())[1]);
    EXPECT_EQ(2u, A::m_LocData(s.ra())[1].label);
    EXPECT_EQ(51 + 81, A::m_AreaRct(s.ra())[0].number);
    EXPECT_EQ(51, A::m_AreaRct(s.ra())[1].number);
    EXPECT_EQ(2, s.at(16, 16));
}

TEST(DecideDocTypeSecondPass, EachAreaTakesThePhotoOnlyItEncloses)
{
    SecondPass s;
    TwoLs(s);
    s.photo(12, 20, 12, 20);
    s.photo(25, 31, 25, 31); // inside Y's rectangle only
    EXPECT_EQ(itPhoto, s.run());
    EXPECT_EQ(2, A::m_iPhoto(s.ra()));
    EXPECT_EQ(itPhoto, A::m_labInfo(s.ra())[0]);
    EXPECT_EQ(itPhoto, A::m_labInfo(s.ra())[1]);
    ASSERT_GE(A::m_LocNumber(s.ra()), 3);
    EXPECT_EQ(2u, A::m_LocData(s.ra())[1].label);
    EXPECT_EQ(3u, A::m_LocData(s.ra())[2].label);
    EXPECT_EQ(51 + 49, A::m_AreaRct(s.ra())[1].number);
    EXPECT_EQ(3, s.at(28, 28));
}

// A LimitEdge that cannot trim lets the hand-back read masks of the photos
// instead of the first-pass plane: the same planes, areas and photo
// entries (the trimming itself is CalcLocation's test), with photos whose
// rectangles overlap and hold each other's pixels.
TEST(DecideDocTypeSecondPass, SameAnswersWhateverLimitEdge)
{
    auto scene = [](SecondPass& s, int which) {
        if (which == 0) {
            s.mark(5, 6, 5, 34);
            s.mark(33, 34, 5, 34);
            s.mark(5, 34, 5, 6);
            s.mark(5, 34, 33, 34);
            s.photo(8, 20, 8, 20);
            s.photo(15, 30, 15, 30); // overwrites the first's corner
            s.photo(9, 12, 25, 27);
        } else {
            TwoLs(s);
            s.photo(12, 20, 12, 20);
            s.photo(25, 31, 25, 31);
            s.photo(30, 31, 8, 9); // enclosed by no area
        }
    };
    for (int which = 0; which < 2; ++which) {
        SecondPass plain;
        scene(plain, which);
        ASSERT_EQ(itPhoto, plain.run());
        const int32_t* lab = A::m_labData(plain.ra());
        const std::vector<int32_t> wantPlane(lab, lab + 1600);
        const std::vector<AREA_RECT> wantAreas = plain.d.b.table();
        for (int32_t limit : {0, 1, -3}) {
            SCOPED_TRACE(testing::Message() << "scene " << which << ", LimitEdge " << limit);
            SecondPass s;
            s.limitEdge = limit;
            scene(s, which);
            ASSERT_EQ(itPhoto, s.run());
            const int32_t* got = A::m_labData(s.ra());
            EXPECT_EQ(wantPlane, std::vector<int32_t>(got, got + 1600));
            const std::vector<AREA_RECT> areas = s.d.b.table();
            ASSERT_EQ(wantAreas.size(), areas.size());
            for (size_t k = 0; k < areas.size(); ++k)
                EXPECT_EQ(0, std::memcmp(&wantAreas[k], &areas[k], sizeof(AREA_RECT))) << "area " << k;
            ASSERT_EQ(A::m_LocNumber(plain.ra()), A::m_LocNumber(s.ra()));
            for (int32_t k = 0; k < A::m_LocNumber(s.ra()); ++k)
                EXPECT_EQ(A::m_LocData(plain.ra())[k].label, A::m_LocData(s.ra())[k].label) << "location " << k;
        }
    }
}

TEST(DecideDocTypeSecondPass, NoEnclosingArea)
{
    SecondPass s;
    s.mark(2, 6, 2, 6);
    s.photo(20, 30, 20, 30);
    EXPECT_EQ(itPhoto, s.run());
    ASSERT_EQ(1, A::m_AreaNumber(s.ra()));
    EXPECT_EQ(0, A::m_iPhoto(s.ra()));
    EXPECT_EQ(itBackground, A::m_labInfo(s.ra())[0]);
    EXPECT_EQ(0, s.at(25, 25));
}

}  // namespace
