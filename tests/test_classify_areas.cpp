// Area type judgement and area classification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "classify_bench.h"

namespace {

using namespace classify_bench;

// -------------------------------------------------------------- JudgeAreaType

// Gray histogram from a gray plane of our own; each colour channel either
// copies the gray value ('g'), copies it plus one ('s'), is constant 50
// ('c') or lies above the histogram range ('e').
struct AreaType {
    Bench b{40, 30};
    static const int kTop = 5, kBottom = 24, kLeft = 5, kRight = 34;
    static int GrayAt(int x, int y) { return 10 + (x - kLeft) + (y - kTop); }
    static int Sample(char mode, int g)
    {
        switch (mode) {
        case 'g': return g;
        case 's': return g + 1;
        case 'c': return 50;
        default: return 250;
        }
    }
    explicit AreaType(const char* modes)
    {
        std::vector<BYTE> gray(1200, 254);
        std::vector<int32_t> lab(1200, 0);
        for (int y = kTop; y <= kBottom; ++y)
            for (int x = kLeft; x <= kRight; ++x) {
                const int g = GrayAt(x, y);
                gray[(size_t)y * 40 + x] = (BYTE)g;
                lab[(size_t)y * 40 + x] = 2;
                b.img.set(x, y, Sample(modes[0], g), Sample(modes[1], g), Sample(modes[2], g));
            }
        fixture::SetPlane(A::m_gryData(*b), gray);
        b.labels(lab);
        AREA_RECT e = {{kTop, kBottom, kLeft, kRight}, 30, 20, 600};
        fixture::SetPlane(A::m_AreaRct(*b), std::vector<AREA_RECT>{e});
        A::m_AreaNumber(*b) = 1;
        EXPECT_EQ(eNoErr, (*b).MakeSatData());
    }
    int16_t type(double photoRate, int16_t* color = nullptr)
    {
        A::m_PhotoRate(*b) = photoRate;
        int16_t t = -1, c = -1;
        EXPECT_EQ(eNoErr, A::JudgeAreaType(*b, 2, &t, &c));
        if (color) *color = c;
        return t;
    }
};

TEST(JudgeAreaType, TwoOfThreeCorrelations)
{
    struct Case {
        const char* modes;
        int16_t want;
    } cases[] = {
        {"ggg", itDraw},  // identical histograms: all three 1.0
        {"sss", itPhoto}, // close but not identical
        {"ggc", itPhoto}, {"gcg", itPhoto}, {"cgg", itPhoto}, {"scs", itPhoto},
        {"gcc", itDraw},  {"ccs", itDraw},  {"ccc", itDraw},
        {"egg", itPhoto}, // empty red histogram: not a number, two remain
        {"egc", itDraw},  {"ees", itDraw},  {"eee", itDraw},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes);
        AreaType a(c.modes);
        EXPECT_EQ(c.want, a.type(0.6));
    }
    AreaType same("ggg");
    EXPECT_EQ(itDraw, same.type(0.1)) << "identical histograms, whatever the threshold";
    EXPECT_EQ(itDraw, same.type(-5.0));
}

// The correlation by the stated formula: means are sums over N, and the
// subtracted terms are products of means.
double Correlation(const std::vector<int64_t>& x, const std::vector<int64_t>& y)
{
    const double N = (double)x.size();
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += (double)x[i];
        sy += (double)y[i];
        sxx += (double)(x[i] * x[i]);
        syy += (double)(y[i] * y[i]);
        sxy += (double)(x[i] * y[i]);
    }
    const double m = sx / N, my = sy / N;
    const double v = std::sqrt(N * sxx - m * m), vy = std::sqrt(N * syy - my * my);
    return (N * sxy - my * m) / (vy * v);
}

// Thresholds above 255 have bins that no value reaches; they still count in
// N, exactly.
TEST(JudgeAreaType, PhotoRateIsStrict)
{
    for (int top : {120, 255, 256, 300, 32767}) {
        SCOPED_TRACE(top);
        AreaType a("ssc");
        A::m_twoThreshold(*a.b) = (int16_t)top;
        std::vector<int64_t> x(top + 1, 0), y(top + 1, 0);
        for (int yy = AreaType::kTop; yy <= AreaType::kBottom; ++yy)
            for (int xx = AreaType::kLeft; xx <= AreaType::kRight; ++xx) {
                const int g = AreaType::GrayAt(xx, yy);
                ++x[(size_t)g];
                ++y[(size_t)g + 1];
            }
        const double d = Correlation(x, y);
        ASSERT_GT(d, 0.5);
        ASSERT_LT(d, 1.0);
        EXPECT_EQ(itDraw, a.type(d));
        EXPECT_EQ(itPhoto, a.type(std::nextafter(d, -1.0)));
    }
}

TEST(JudgeAreaType, ColourOfTheArea)
{
    int16_t color = -1;
    AreaType gray("ggg");
    gray.type(0.6, &color);
    EXPECT_EQ(itGray, color);
    AreaType red("egg");
    red.type(0.6, &color);
    EXPECT_EQ(itColor, color);
}

TEST(JudgeAreaType, NegativeThresholdHasNoBins)
{
    AreaType a("sss");
    A::m_twoThreshold(*a.b) = -5;
    EXPECT_EQ(itDraw, a.type(0.6));
}

// ------------------------------------------------------------- ClassifyAreas

void ExpectCounts(RegionAnalyzer& ra, int text, int photo, int draw, int line)
{
    EXPECT_EQ(text, A::m_iText(ra));
    EXPECT_EQ(photo, A::m_iPhoto(ra));
    EXPECT_EQ(draw, A::m_iDraw(ra));
    EXPECT_EQ(line, A::m_iLineart(ra));
}

void ExpectSums(RegionAnalyzer& ra, int text, int photo, int draw, int line)
{
    EXPECT_EQ(text, A::m_numText(ra));
    EXPECT_EQ(photo, A::m_numPhoto(ra));
    EXPECT_EQ(draw, A::m_numDraw(ra));
    EXPECT_EQ(line, A::m_numLineart(ra));
}

// One uniform dark block of w x h at (5, 5).
std::unique_ptr<Bench> Block(int w, int h, int16_t photoW, int16_t photoH, int16_t font)
{
    std::unique_ptr<Bench> b(new Bench(w + 20, h + 20));
    b->img.fillRect(5, 5, 5 + w - 1, 5 + h - 1, 60, 60, 60);
    b->sizes(photoW, photoH, font);
    b->stages();
    return b;
}

TEST(ClassifyAreas, NoAreas)
{
    Bench b(30, 30);
    b.sizes(20, 20, 5);
    b.stages();
    ASSERT_EQ(0, A::m_AreaNumber(*b));
    EXPECT_EQ(eNoErr, (*b).ClassifyAreas());
    EXPECT_NE(nullptr, A::m_labInfo(*b));
    EXPECT_NE(nullptr, A::m_LocData(*b));
    EXPECT_EQ(1, A::m_LocNumber(*b));
    ExpectCounts(*b, 0, 0, 0, 0);
    ExpectSums(*b, 0, 0, 0, 0);
}

// Text pixels become 1 and keep their entry; long lines and background are
// erased.
TEST(ClassifyAreas, SizeDecidesTheRoute)
{
    struct Case {
        int w, h;
        int16_t photoW, photoH;
        int16_t want;
    } cases[] = {
        {20, 15, 20, 15, itDraw},      {19, 15, 20, 15, itText},      {20, 14, 20, 15, itText},
        {19, 14, 20, 15, itText},      {310, 10, 20, 20, itLongline}, {300, 10, 20, 20, itText},
        {10, 310, 20, 20, itLongline}, {10, 300, 20, 20, itText},     {6, 3, 20, 20, itText},
        {3, 6, 20, 20, itText},        {5, 5, 20, 20, itBackground},  {1, 1, 20, 20, itBackground},
        {5, 4, 20, 20, itBackground},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        std::unique_ptr<Bench> b = Block(c.w, c.h, c.photoW, c.photoH, 5);
        ASSERT_EQ(1, A::m_AreaNumber(**b));
        ASSERT_EQ(eNoErr, (**b).ClassifyAreas());
        const int n = c.w * c.h;
        EXPECT_EQ(c.want, A::m_labInfo(**b)[0]);
        const AREA_RECT& e = A::m_AreaRct(**b)[0];
        EXPECT_EQ(c.w, e.width);
        EXPECT_EQ(c.h, e.height);
        const int32_t pixel = b->at(5, 5);
        switch (c.want) {
        case itDraw:
            ExpectCounts(**b, 0, 0, 1, 0);
            ExpectSums(**b, 0, 0, n, 0);
            EXPECT_EQ(2, pixel);
            break;
        case itText:
            ExpectCounts(**b, 1, 0, 0, 0);
            ExpectSums(**b, n, 0, 0, 0);
            EXPECT_EQ(1, pixel);
            EXPECT_EQ(n, e.number);
            EXPECT_EQ(5, e.cr.top);
            EXPECT_EQ(5 + c.w - 1, e.cr.right);
            break;
        default:
            ExpectCounts(**b, 0, 0, 0, 0);
            ExpectSums(**b, 0, 0, 0, 0);
            EXPECT_EQ(0, pixel);
            EXPECT_EQ(0, e.number);
            EXPECT_EQ(-1, e.cr.bottom);
            break;
        }
    }
}

TEST(ClassifyAreas, LineArtRateIsStrict)
{
    const double rate = 76.0 / (20.0 * 20.0);
    struct Case {
        double lineRate;
        BOOL reLab;
        int16_t want;
    } cases[] = {
        {rate, 0, itDraw},
        {std::nextafter(rate, 1.0), 0, itLineart},
        {std::nextafter(rate, 1.0), 1, itDraw}, // re-labelling makes no line art
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lineRate << " reLab " << c.reLab);
        Bench b(40, 40);
        for (int k = 5; k <= 24; ++k) {
            b.img.set(k, 5, 60, 60, 60);
            b.img.set(k, 24, 60, 60, 60);
            b.img.set(5, k, 60, 60, 60);
            b.img.set(24, k, 60, 60, 60);
        }
        b.sizes(20, 20, 5);
        b.stages();
        ASSERT_EQ(1, A::m_AreaNumber(*b));
        ASSERT_EQ(76, A::m_AreaRct(*b)[0].number);
        A::m_LineRate(*b) = c.lineRate;
        A::m_reLab(*b) = c.reLab;
        ASSERT_EQ(eNoErr, (*b).ClassifyAreas());
        EXPECT_EQ(c.want, A::m_labInfo(*b)[0]);
        if (c.want == itLineart) {
            ExpectCounts(*b, 0, 0, 0, 1);
            ExpectSums(*b, 0, 0, 0, 76);
        } else {
            ExpectCounts(*b, 0, 0, 1, 0);
            ExpectSums(*b, 0, 0, 76, 0);
        }
        EXPECT_EQ(2, b.at(5, 5));
    }
}

// A 40 x 30 block whose levels rise across its columns: a photo candidate.
// Neutral pixels make it gray; extra red makes it colour.
std::unique_ptr<Bench> Gradient(bool colour, double grayRate, BOOL reLab)
{
    std::unique_ptr<Bench> b(new Bench(60, 50));
    for (int y = 10; y <= 39; ++y)
        for (int x = 10; x <= 49; ++x) {
            const int v = 20 + (x - 10);
            b->img.set(x, y, colour ? v + 26 : v, v, v);
        }
    b->sizes(20, 20, 5);
    b->stages();
    A::m_GrayRate(**b) = grayRate;
    A::m_reLab(**b) = reLab;
    return b;
}

TEST(ClassifyAreas, GrayPhotoCandidateNeedsDensity)
{
    double rate = 0;
    {
        std::unique_ptr<Bench> b = Gradient(false, 0.5, 0);
        ASSERT_EQ(1, A::m_AreaNumber(**b));
        ASSERT_EQ(eNoErr, (**b).ClassifyAreas());
        ASSERT_EQ(itPhoto, A::m_labInfo(**b)[0]);
        ASSERT_EQ(2, A::m_LocNumber(**b));
        const IMG_LOCATION& loc = A::m_LocData(**b)[1];
        EXPECT_EQ(2u, loc.label);
        rate = A::m_AreaRct(**b)[0].number / (double)(loc.actImgW * loc.actImgH);
        ExpectSums(**b, 0, 1200, 0, 0);
    }
    // The density of the located rectangle, not of the bounding one (1.0).
    ASSERT_GT(rate, 1.0);
    {
        SCOPED_TRACE("rate equal to GrayRate: a drawing that keeps its entry");
        std::unique_ptr<Bench> b = Gradient(false, rate, 0);
        ASSERT_EQ(eNoErr, (**b).ClassifyAreas());
        EXPECT_EQ(itDraw, A::m_labInfo(**b)[0]);
        ExpectCounts(**b, 0, 0, 1, 0);
        ExpectSums(**b, 0, 0, 1200, 0);
        ASSERT_EQ(2, A::m_LocNumber(**b));
        EXPECT_EQ(2u, A::m_LocData(**b)[1].label);
    }
    {
        SCOPED_TRACE("rate just above GrayRate");
        std::unique_ptr<Bench> b = Gradient(false, std::nextafter(rate, 0.0), 0);
        ASSERT_EQ(eNoErr, (**b).ClassifyAreas());
        EXPECT_EQ(itPhoto, A::m_labInfo(**b)[0]);
        ExpectCounts(**b, 0, 1, 0, 0);
    }
    // Re-labelling: no location entry, and the bounding density decides.
    for (double grayRate : {1.0, std::nextafter(1.0, 0.0)}) {
        SCOPED_TRACE(testing::Message() << "re-labelling, GrayRate " << grayRate);
        std::unique_ptr<Bench> b = Gradient(false, grayRate, 1);
        ASSERT_EQ(eNoErr, (**b).ClassifyAreas());
        EXPECT_EQ(grayRate < 1.0 ? itPhoto : itDraw, A::m_labInfo(**b)[0]);
        EXPECT_EQ(1, A::m_LocNumber(**b));
    }
}

TEST(ClassifyAreas, ColourPhotoWhateverItsDensity)
{
    std::unique_ptr<Bench> b = Gradient(true, 1e9, 0);
    ASSERT_EQ(eNoErr, (**b).ClassifyAreas());
    EXPECT_EQ(itPhoto, A::m_labInfo(**b)[0]);
    ExpectCounts(**b, 0, 1, 0, 0);
    ExpectSums(**b, 0, 1200, 0, 0);
    ASSERT_EQ(2, A::m_LocNumber(**b));
    EXPECT_EQ(2u, A::m_LocData(**b)[1].label);
}

TEST(ClassifyAreas, DrawingAbsorbsWhatLiesInside)
{
    // A thick frame with a mark inside that would be text on its own.
    Bench b(40, 40);
    b.img.fillRect(5, 5, 34, 34, 60, 60, 60);
    b.img.fillRect(8, 8, 31, 31, 255, 255, 255);
    b.img.fillRect(16, 16, 23, 23, 60, 60, 60);
    b.sizes(20, 20, 5);
    b.stages();
    ASSERT_EQ(2, A::m_AreaNumber(*b));
    ASSERT_EQ(eNoErr, (*b).ClassifyAreas());
    EXPECT_EQ(itDraw, A::m_labInfo(*b)[0]);
    EXPECT_EQ(itBackground, A::m_labInfo(*b)[1]);
    ExpectCounts(*b, 0, 0, 1, 0);
    ExpectSums(*b, 0, 0, 324 + 64, 0);
    EXPECT_EQ(2, b.at(20, 20));
    EXPECT_EQ(0, A::m_AreaRct(*b)[1].number);
}

// An area classified early and absorbed later keeps its code and its count.
TEST(ClassifyAreas, AbsorbedAreaStaysCounted)
{
    Bench b(60, 60);
    b.img.fillRect(8, 5, 19, 16, 60, 60, 60);  // drawing, label 2
    b.img.fillRect(30, 5, 55, 5, 60, 60, 60);  // sparse line art, label 3,
    b.img.fillRect(55, 5, 55, 55, 60, 60, 60); // whose rectangle encloses it
    b.img.fillRect(5, 55, 55, 55, 60, 60, 60);
    b.sizes(10, 10, 3);
    b.stages();
    ASSERT_EQ(2, A::m_AreaNumber(*b));
    ASSERT_EQ(126, A::m_AreaRct(*b)[1].number);
    ASSERT_EQ(eNoErr, (*b).ClassifyAreas());
    EXPECT_EQ(itDraw, A::m_labInfo(*b)[0]);
    EXPECT_EQ(itLineart, A::m_labInfo(*b)[1]);
    ExpectCounts(*b, 0, 0, 1, 1);
    ExpectSums(*b, 0, 0, 144, 126 + 144);
    EXPECT_EQ(3, b.at(10, 10));
    EXPECT_EQ(0, A::m_AreaRct(*b)[0].number);
}

TEST(ClassifyAreas, RefusesMissingInputs)
{
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        Bench b(20, 20);
        b.img.fillRect(2, 2, 5, 5, 0, 0, 0);
        b.stages();
        switch (missing) {
        case 0: std::free(A::m_labData(*b)); A::m_labData(*b) = nullptr; break;
        case 1: std::free(A::m_gryData(*b)); A::m_gryData(*b) = nullptr; break;
        case 2: std::free(A::m_lpvSat(*b)); A::m_lpvSat(*b) = nullptr; break;
        default: std::free(A::m_AreaRct(*b)); A::m_AreaRct(*b) = nullptr; break;
        }
        EXPECT_EQ(eMemFullErr, (*b).ClassifyAreas());
    }
}

}  // namespace
