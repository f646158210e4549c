// Colour judgement, area classification and the document type decision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "fixtures.h"
#include "test_access.h"

namespace {

using A = RegionAnalyzerTestAccess;

// An analyzer over an image built in code; the image outlives the analyzer.
struct Bench : fixture::Analyzer {
    using Analyzer::Analyzer;
    // Writes the size limits straight into the analyzer, in pixels, so the tests below do not
    // depend on how resolution and document settings are turned into limits.
    void sizes(int16_t photoW, int16_t photoH, int16_t font)
    {
        A::m_minPhotoW(*ra) = photoW;
        A::m_minPhotoH(*ra) = photoH;
        A::m_minFontSize(*ra) = font;
    }
    // The stages that lead up to classification.
    void stages()
    {
        // The order matters to the classification tests, which need the gray plane, the saturation
        // plane and the labelled areas together. A failing ASSERT leaves only this helper, and the
        // calling test carries on, which is why the tests check m_AreaNumber themselves.
        ASSERT_EQ(eNoErr, (*ra).MakeGrayData());
        ASSERT_EQ(eNoErr, (*ra).BinarizeByThreshold());
        ASSERT_EQ(eNoErr, (*ra).MakeSatData());
        ASSERT_EQ(eNoErr, (*ra).LabelAreas());
    }
};

double Saturation(int R, int G, int B)
{
    // With two equal channels and the third d levels away, this is (d / 255) squared. For (200,
    // 100, 100) that is about 0.154, and 255 times it is 39.2, hence bin 39. A pure red pixel
    // reaches exactly 1.0.
    const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
    return ((b - r) * (b - r) + (r - g) * (r - g) + (g - b) * (g - b)) / 3.0 * 1.5;
}

int Bin(int R, int G, int B)
{
    // Truncated, not rounded: a value has to reach a bin's full number to land in it. The clamp
    // keeps the result a valid index into 256 bins.
    const int v = (int)(255.0 * Saturation(R, G, B));
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Threshold 255 * t truncated equals n.
double ThresholdFor(int n) { return (n + 0.5) / 255.0; }

int16_t Judge(Bench& b, IMG_LOCATION loc, int16_t img)
{
    // img chooses the pixels that count: 0 takes each marked pixel in the rectangle, 1 only those
    // that carry loc.label. The other values tried here, -1 and 2, select nothing.
    int16_t color = -1;
    EXPECT_EQ(eNoErr, A::JudgeColor(*b, loc, &color, img));
    return color;
}

// Paint the first n pixels (row-major) of an image with one colour, from
// position *next on.
void Paint(Bench& b, int* next, int n, int R, int G, int B)
{
    // *next is a running pixel number, so successive calls lay their colours end to end without
    // overlap. The caller has to keep the total within the image, since there is no check here.
    for (int k = 0; k < n; ++k, ++*next) b.img.set(*next % b.img.w, *next / b.img.w, R, G, B);
}

// ----------------------------------------------------------- colour judgement

TEST(SaturationPlane, BinsOfKnownColours)
{
    struct Case {
        int r, g, b, bin;
    } cases[] = {{0, 0, 0, 0},       {90, 90, 90, 0},      {255, 255, 255, 0},  {255, 0, 0, 255},
                 {255, 255, 0, 255}, {0, 255, 255, 255},   {255, 128, 0, 191},  {200, 100, 100, 39},
                 {123, 100, 100, 2}, {122, 100, 100, 1},   {100, 123, 100, 2},  {100, 100, 122, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.r << ", " << c.g << ", " << c.b << ")");
        ASSERT_EQ(c.bin, Bin(c.r, c.g, c.b));
        for (int16_t layout : std::initializer_list<int16_t>{0, 1, 2}) {
            Bench b(4, 3, layout);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) b.img.set(x, y, c.r, c.g, c.b);
            ASSERT_EQ(eNoErr, (*b).MakeSatData());
            EXPECT_EQ(c.bin, A::m_satBin(*b)[11]) << "layout " << layout;
            EXPECT_EQ(c.bin, A::m_satBin(*b)[0]) << "layout " << layout;
            b.labels(std::vector<int32_t>(12, 1));
            // 12 pixels in one bin: colour exactly up to a threshold equal to the bin.
            A::m_satThreshold(*b) = ThresholdFor(c.bin);
            EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(0, 0, 4, 3), 0)) << "layout " << layout;
            A::m_satThreshold(*b) = ThresholdFor(c.bin + 1);
            EXPECT_EQ(itGray, Judge(b, fixture::Location().Upright(0, 0, 4, 3), 0)) << "layout " << layout;
        }
    }
}

// The bin of the rule's double: the sum of squares divided by 3.0, then
// multiplied by 1.5.
TEST(SaturationPlane, ExactInEveryLayout)
{
    for (int16_t layout : std::initializer_list<int16_t>{0, 1, 2, 7}) {
        SCOPED_TRACE(layout);
        Bench b(64, 64, layout);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) b.img.set(x, y, x * 4 + 3, y * 4, (x * 7 + y * 13) % 256);
        ASSERT_EQ(eNoErr, (*b).MakeSatData());
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (A::m_satBin(*b)[y * 64 + x] != Bin(x * 4 + 3, y * 4, (x * 7 + y * 13) % 256)) ++wrong;
        EXPECT_EQ(0, wrong);
    }
}

// The row kernels against the rule at every width beside their steps, in
// every layout, with row padding.
TEST(SaturationPlane, EveryWidthLayoutAndPadding)
{
    for (int16_t layout : std::initializer_list<int16_t>{0, 1, 2})
        for (int w : {1, 3, 4, 5, 31, 33, 66})
            for (int padding : {0, 3}) {
                SCOPED_TRACE(testing::Message() << "layout " << layout << ", width " << w << ", padding " << padding);
                Bench b(fixture::Image(w, 3, layout, padding));
                std::vector<BYTE> want;
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < w; ++x) {
                        // 0 and 255 in every channel somewhere, the rest spread.
                        const int r = (x * 37 + y * 255) % 256, g = (x * 255 + 11) % 256, bl = (x * 91 + y * 7) % 256;
                        b.img.set(x, y, r, g, bl);
                        want.push_back((BYTE)Bin(r, g, bl));
                    }
                ASSERT_EQ(eNoErr, (*b).MakeSatData());
                const BYTE* sat = A::m_satBin(*b);
                EXPECT_EQ(std::vector<BYTE>(sat, sat + want.size()), want);
            }
}

// Every colour: the bin is the rule's, whatever way the row kernels
// compute it.
TEST(SaturationPlane, EveryColourInTheRulesBin)
{
    // Sixteen images of 2^20 colours each, 1021 pixels wide.
    const int w = 1021, perImage = 1 << 20, h = (perImage + w - 1) / w;
    for (int part = 0; part < 16; ++part) {
        SCOPED_TRACE(testing::Message() << "red " << part * 16 << " ...");
        Bench b(w, h);
        for (int k = 0; k < perImage; ++k) {
            const int c = part * perImage + k;
            b.img.set(k % w, k / w, c >> 16, (c >> 8) & 255, c & 255);
        }
        ASSERT_EQ(eNoErr, (*b).MakeSatData());
        const BYTE* sat = A::m_satBin(*b);
        int wrong = 0;
        for (int k = 0; k < perImage && wrong < 5; ++k) {
            const int c = part * perImage + k;
            const int want = Bin(c >> 16, (c >> 8) & 255, c & 255);
            if (sat[k] != want) {
                ++wrong;
                ADD_FAILURE() << "colour " << (c >> 16) << "," << ((c >> 8) & 255) << "," << (c & 255) << ": "
                              << (int)sat[k] << ", want " << want;
            }
        }
    }
}

// Only the highest bin holding more than ten pixels counts.
TEST(JudgeColor, HighestBinWithMoreThanTenPixels)
{
    struct Part {
        int n, r, g, b;
    };
    // A bin needs eleven pixels to count, and the highest such bin must be at least the threshold.
    // In the case with 11 pixels in bin 1 and 10 red ones, red's bin 255 is one pixel short, so
    // bin 1 decides; it lies under the threshold 2 and the answer is gray.
    struct Case {
        const char* what;
        std::vector<Part> parts;
        int threshold;
        int16_t want;
    } cases[] = {
        {"10 red", {{10, 255, 0, 0}}, 2, itGray},
        {"11 red", {{11, 255, 0, 0}}, 2, itColor},
        {"11 in bin 1, 10 red", {{11, 122, 100, 100}, {10, 255, 0, 0}}, 2, itGray},
        {"11 in bin 2, 10 red", {{11, 123, 100, 100}, {10, 255, 0, 0}}, 2, itColor},
        {"11 in bin 2, 10 red, threshold 3", {{11, 123, 100, 100}, {10, 255, 0, 0}}, 3, itGray},
        {"11 in bin 39", {{11, 200, 100, 100}}, 39, itColor},
        {"11 in bin 39, threshold 40", {{11, 200, 100, 100}}, 40, itGray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b(10, 10);
        int next = 0;
        for (const Part& p : c.parts) Paint(b, &next, p.n, p.r, p.g, p.b);
        ASSERT_EQ(eNoErr, (*b).MakeSatData());
        b.labels(std::vector<int32_t>(100, 1));
        A::m_satThreshold(*b) = ThresholdFor(c.threshold);
        EXPECT_EQ(c.want, Judge(b, fixture::Location().Upright(0, 0, 10, 10), 0));
    }
}

TEST(JudgeColor, DefaultThresholdIsBinTwo)
{
    // The threshold is left as constructed. Eleven pixels of bin 2 are colour, while a whole image
    // of bin 1 is gray, which pins the default to exactly 2.
    Bench b(10, 10);
    int next = 0;
    Paint(b, &next, 11, 123, 100, 100);
    ASSERT_EQ(eNoErr, (*b).MakeSatData());
    b.labels(std::vector<int32_t>(100, 1));
    EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(0, 0, 10, 10), 0));
    Bench c(10, 10);
    next = 0;
    Paint(c, &next, 100, 122, 100, 100);
    ASSERT_EQ(eNoErr, (*c).MakeSatData());
    c.labels(std::vector<int32_t>(100, 1));
    EXPECT_EQ(itGray, Judge(c, fixture::Location().Upright(0, 0, 10, 10), 0));
}

TEST(JudgeColor, ThinlySpreadColourIsGray)
{
    // Ten pixels in each of as many distinct bins of 2 and up as we can reach.
    std::vector<int> reds;
    // Bins grow with the red level here, so remembering the last one is enough to keep a single
    // red per bin. The largest difference, 155, reaches bin 94, so there are at most 93 reds and
    // their 930 pixels fit the 40 x 40 image.
    int last = -1;
    for (int d = 23; d <= 155; ++d) {
        const int bin = Bin(100 + d, 100, 100);
        if (bin >= 2 && bin != last) {
            reds.push_back(100 + d);
            last = bin;
        }
    }
    ASSERT_GT(reds.size(), 40u);
    for (bool oneMore : {false, true}) {
        Bench b(40, 40);
        int next = 0;
        for (int r : reds) Paint(b, &next, 10, r, 100, 100);
        // The eleventh pixel goes to the last and highest bin. That single pixel lifts one bin
        // over the limit and turns hundreds of thinly spread coloured pixels from gray to colour.
        if (oneMore) Paint(b, &next, 1, reds.back(), 100, 100);
        ASSERT_EQ(eNoErr, (*b).MakeSatData());
        b.labels(std::vector<int32_t>(1600, 1));
        EXPECT_EQ(oneMore ? itColor : itGray, Judge(b, fixture::Location().Upright(0, 0, 40, 40), 0)) << oneMore;
    }
}

// Nothing selected: bin 0 is the maximum, which only a threshold of 0 reaches.
TEST(JudgeColor, EmptySelection)
{
    // Label and img together decide whether any of the red pixels, all labelled 2, are counted.
    // The threshold is truncated to a bin: 0.003 * 255 = 0.765 becomes 0, which the empty
    // selection's bin 0 reaches, whereas 0.01 becomes 2, which it does not.
    struct Case {
        uint32_t label;
        int16_t img;
        double sat;
        int16_t want;
    } cases[] = {
        {5, 1, 0.01, itGray}, {5, 1, 0.0, itColor}, {5, 1, 0.003, itColor}, {2, 2, 0.01, itGray},
        {2, 2, 0.0, itColor}, {2, -1, 0.01, itGray}, {2, 1, 0.01, itColor}, {0, 0, 0.01, itColor},
    };
    Bench b(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) b.img.set(x, y, 255, 0, 0);
    ASSERT_EQ(eNoErr, (*b).MakeSatData());
    b.labels(std::vector<int32_t>(36, 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "label " << c.label << " img " << c.img << " sat " << c.sat);
        A::m_satThreshold(*b) = c.sat;
        EXPECT_EQ(c.want, Judge(b, fixture::Location(c.label).Upright(0, 0, 6, 6), c.img));
    }
}

TEST(JudgeColor, HalfScaleThresholdIs127)
{
    // The colours are searched for instead of written down, so they follow Bin if its rule
    // changes. The -1 marks a bin for which nothing was found, and the ASSERTs below stop the test
    // in that case.
    int rgb[2][3] = {{-1, 0, 0}, {-1, 0, 0}}; // bins 126 and 127
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g) {
            const int bin = Bin(r, g, 0);
            if (bin == 126 || bin == 127) {
                int* c = rgb[bin - 126];
                c[0] = r;
                c[1] = g;
            }
        }
    ASSERT_GE(rgb[0][0], 0);
    ASSERT_GE(rgb[1][0], 0);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(126 + k);
        Bench b(4, 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) b.img.set(x, y, rgb[k][0], rgb[k][1], rgb[k][2]);
        ASSERT_EQ(eNoErr, (*b).MakeSatData());
        b.labels(std::vector<int32_t>(12, 1));
        (*b).SetSatThreshold(0.5);
        // 0.5 * 255 = 127.5 is truncated to 127, so bin 127 is already colour and bin 126 is still
        // gray.
        EXPECT_EQ(k == 1 ? itColor : itGray, Judge(b, fixture::Location().Upright(0, 0, 4, 3), 0));
    }
}

// A 12 x 4 bench whose row 0 is red and labelled 3, the rest labelled
// `rest`; the labels to install once the saturation plane is made.
std::vector<int32_t> RedTopRow(Bench& b, int32_t rest)
{
    std::vector<int32_t> v(48, rest);
    // Twelve red pixels are two more than the minimum that counts, so the row is judged as colour
    // whenever label 3 is selected.
    for (int x = 0; x < 12; ++x) {
        b.img.set(x, 0, 255, 0, 0);
        v[(size_t)x] = 3;
    }
    return v;
}

TEST(JudgeColor, SelectsByLabel)
{
    // Red pixels labelled 3 in row 0, gray ones labelled 2 in rows 1-2,
    // red pixels of label 0 in row 3.
    Bench b(12, 4);
    std::vector<int32_t> v = RedTopRow(b, 2);
    for (int x = 0; x < 12; ++x) {
        v[(size_t)36 + x] = 0;
        b.img.set(x, 3, 255, 0, 0);
    }
    ASSERT_EQ(eNoErr, (*b).MakeSatData());
    b.labels(v);
    // The same rectangle is asked about three times and only the selection changes: label 2 finds
    // gray pixels, label 3 finds the red row, and img 0 counts both.
    EXPECT_EQ(itGray, Judge(b, fixture::Location(2).Upright(0, 0, 12, 4), 1));
    EXPECT_EQ(itColor, Judge(b, fixture::Location(3).Upright(0, 0, 12, 4), 1));
    EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(0, 0, 12, 4), 0));
    // Upright takes top, left, width and height, so this is rows 1 to 3. Row 3 is red but
    // unmarked, and img 0 skips pixels of label 0.
    EXPECT_EQ(itGray, Judge(b, fixture::Location().Upright(1, 0, 12, 3), 0)) << "red pixels of label 0 do not count";
}

TEST(JudgeColor, RectangleBeyondTheBorder)
{
    Bench b(10, 10);
    // Red fills columns 0 to 5 of rows 0 and 1, blue fills columns 4 to 9 of rows 8 and 9: twelve
    // pixels each, so a rectangle that clips a few of them falls under the count that makes
    // colour.
    for (int x = 0; x < 6; ++x) {
        b.img.set(x, 0, 255, 0, 0);
        b.img.set(x, 1, 255, 0, 0);
        b.img.set(x + 4, 8, 0, 0, 255);
        b.img.set(x + 4, 9, 0, 0, 255);
    }
    ASSERT_EQ(eNoErr, (*b).MakeSatData());
    b.labels(std::vector<int32_t>(100, 1));
    EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(-5, -5, 30, 30), 0));
    // Top and left are -5, so a width of 11 ends at column 5 and a height of 7 at row 1, which
    // takes in all twelve red pixels. The next call ends at column 2 and keeps 3 * 2 = 6.
    EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(-5, -5, 11, 7), 0)) << "12 red pixels inside";
    EXPECT_EQ(itGray, Judge(b, fixture::Location().Upright(-5, -5, 8, 7), 0)) << "only 6 red pixels inside";
    EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(5, 3, 20, 20), 0));
    EXPECT_EQ(itGray, Judge(b, fixture::Location().Upright(5, 7, 20, 20), 0)) << "only 6 blue pixels inside";
    EXPECT_EQ(itGray, Judge(b, fixture::Location().Upright(-40, -40, 30, 30), 0)) << "wholly outside";
}

TEST(DetectColorType, DocumentAndPhotoEntries)
{
    Bench b(12, 4);
    const std::vector<int32_t> v = RedTopRow(b, 2);
    ASSERT_EQ(eNoErr, (*b).MakeSatData());
    b.labels(v);
    IMG_TYPE_DATA t = {0, 0, 77, 0};
    EXPECT_EQ(eInVaildImgLabel, (*b).DetectColorType(&t)) << "no location table";
    EXPECT_EQ(77, t.ColorType);

    fixture::SetPlane(A::m_LocData(*b), std::vector<IMG_LOCATION>{fixture::Location(0).Upright(0, 0, 12, 4), fixture::Location(2).Upright(0, 0, 12, 4)});
    A::m_LocNumber(*b) = 2;
    t.ImgLabel = 0;
    EXPECT_EQ(eNoErr, (*b).DetectColorType(&t));
    EXPECT_EQ(itColor, t.ColorType) << "entry 0 counts every marked pixel";
    t.ImgLabel = 1;
    EXPECT_EQ(eNoErr, (*b).DetectColorType(&t));
    EXPECT_EQ(itGray, t.ColorType) << "entry 1 counts only label 2";

    for (int16_t bad : std::initializer_list<int16_t>{-1, 2, 300}) {
        t.ImgLabel = bad;
        t.ColorType = 77;
        EXPECT_EQ(eInVaildImgLabel, (*b).DetectColorType(&t)) << bad;
        EXPECT_EQ(77, t.ColorType);
    }
    std::free(A::m_satBin(*b));
    A::m_satBin(*b) = nullptr;
    t.ImgLabel = 0;
    EXPECT_EQ(eMemFullErr, (*b).DetectColorType(&t)) << "no saturation plane";
    EXPECT_EQ(77, t.ColorType);
}

// -------------------------------------------------------------- JudgeAreaType

// Gray histogram from a gray plane of our own; each colour channel either
// copies the gray value ('g'), copies it plus one ('s'), is constant 50
// ('c') or lies above the histogram range ('e').
struct AreaType {
    Bench b{40, 30};
    static const int kTop = 5, kBottom = 24, kLeft = 5, kRight = 34;
    // Levels run from 10 to 58. Counting pixels per level gives 1, 2, 3 and so on up to 20, stays
    // at 20 from level 29 to 39 and falls back to 1, which adds up to 600. A constant channel puts
    // those 600 into one bin and so correlates poorly with this shape.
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
        // The gray plane is written by hand instead of made from the image, so each channel's
        // histogram can be made to match the gray one or differ from it independently.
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
        // Rows first, then columns, then width 30, height 20 and 600 pixels. Label 2 belongs to
        // the first entry of the area table, as labels of areas start at 2.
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
    // Two channels have to correlate above PhotoRate for a photo, and three identical histograms
    // make a drawing instead. One shifted channel beside two constant ones is not enough, but two
    // matching channels beside an empty histogram are.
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
    // A correlation of 1.0 exceeds both thresholds, so only the rule for identical histograms can
    // give a drawing here.
    EXPECT_EQ(itDraw, same.type(0.1)) << "identical histograms, whatever the threshold";
    EXPECT_EQ(itDraw, same.type(-5.0));
}

// The correlation by the stated formula: means are sums over N, and the
// subtracted terms are products of means.
double Correlation(const std::vector<int64_t>& x, const std::vector<int64_t>& y)
{
    // N is the number of bins, not of pixels, so empty bins weigh in too. The order of operations
    // matters as well, because the caller compares this result with the analyzer's to the last
    // bit.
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
        // Red and green are shifted by the same single level, so they share one correlation, and
        // the constant blue is no help. The answer then turns on that one value against PhotoRate.
        AreaType a("ssc");
        A::m_twoThreshold(*a.b) = (int16_t)top;
        // The histogram runs from 0 up to and including the threshold, hence top + 1 bins. A
        // threshold of 300 gives 301 bins, of which those above 255 stay empty.
        std::vector<int64_t> x(top + 1, 0), y(top + 1, 0);
        for (int yy = AreaType::kTop; yy <= AreaType::kBottom; ++yy)
            for (int xx = AreaType::kLeft; xx <= AreaType::kRight; ++xx) {
                const int g = AreaType::GrayAt(xx, yy);
                ++x[(size_t)g];
                ++y[(size_t)g + 1];
            }
        const double d = Correlation(x, y);
        // These bounds keep the case meaningful: d has to stay clear of 1.0, where the rule for
        // identical histograms would take over.
        ASSERT_GT(d, 0.5);
        ASSERT_LT(d, 1.0);
        // Equal to PhotoRate is not enough. The next smaller double as a limit lets the same
        // correlation pass, so together the two checks leave no room for a rounding difference.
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
    // Red is constantly 250 while green and blue run from 10 to 58, which puts the pixels into
    // bins between 144 and 225, far above the colour threshold.
    AreaType red("egg");
    red.type(0.6, &color);
    EXPECT_EQ(itColor, color);
}

TEST(JudgeAreaType, NegativeThresholdHasNoBins)
{
    // The same channels make a photo in TwoOfThreeCorrelations. With a threshold below 0 there is
    // nothing to correlate, and the area falls back to a drawing.
    AreaType a("sss");
    A::m_twoThreshold(*a.b) = -5;
    EXPECT_EQ(itDraw, a.type(0.6));
}

// ------------------------------------------------------------- ClassifyAreas

void ExpectCounts(RegionAnalyzer& ra, int text, int photo, int draw, int line)
{
    // These are numbers of areas of each kind; ExpectSums checks the pixels they hold. The two can
    // move apart, as when an area is absorbed and its pixels are added to another one.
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
    // The limits go in before the stages run, and the tests call ClassifyAreas themselves, so they
    // can still change rates or flags in between.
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
    // Both tables must exist even when there is nothing to classify. The location table then holds
    // just entry 0, the one for the whole document.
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
    // Both sides must reach the photo limits, equality included, to leave the text route: 20 x 15
    // does and 19 x 15 does not. A block 10 wide is still text at a length of 300 and a long line
    // at 310. With a font limit of 5 one side has to exceed it, so 6 x 3 is text and 5 x 5 is
    // background.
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
        // Width and height survive whatever the route. An erased area shows itself by a pixel
        // count of 0 and a bottom of -1, so those are the fields to test before using an entry.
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
    // The figure is an outline one pixel thick, 4 * 20 - 4 = 76 pixels in a 20 x 20 rectangle, so
    // its density is 0.19. Only a density strictly below LineRate makes line art.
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
        // Draws the four sides of the square at once; the corners are set twice, which does not
        // change the count of 76.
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
            // Each column has its own level, from 20 to 59. The 26 extra levels of red give 26 *
            // 26 / 255 = 2.65, so the coloured version lands in bin 2, just enough for the default
            // threshold.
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
        // Taken from a first run instead of being written down, so the strict comparison below is
        // made with the very double the analyzer computes.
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
        // A GrayRate one step below the measured density lets the same area pass as a photo, so
        // the comparison is strict.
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
        // The bounding density is 1200 / (40 * 30), exactly 1.0. It has to be greater than
        // GrayRate, so a rate of 1.0 gives a drawing and the next smaller double a photo.
        EXPECT_EQ(grayRate < 1.0 ? itPhoto : itDraw, A::m_labInfo(**b)[0]);
        EXPECT_EQ(1, A::m_LocNumber(**b));
    }
}

TEST(ClassifyAreas, ColourPhotoWhateverItsDensity)
{
    // No density comes near a GrayRate of 1e9, so the photo can only come from the area having
    // been judged as colour.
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
    // The frame is 30 * 30 - 24 * 24 = 324 pixels and the mark 8 * 8 = 64. Absorption moves the
    // mark's pixels to the drawing's label and sum, and the mark is not counted as text.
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
    // 26 + 51 + 51 pixels in the three strokes, less the two corners they share. In a rectangle of
    // 51 x 51 that is a density of about 0.05.
    ASSERT_EQ(126, A::m_AreaRct(*b)[1].number);
    ASSERT_EQ(eNoErr, (*b).ClassifyAreas());
    EXPECT_EQ(itDraw, A::m_labInfo(*b)[0]);
    EXPECT_EQ(itLineart, A::m_labInfo(*b)[1]);
    ExpectCounts(*b, 0, 0, 1, 1);
    // The 144 pixels of the drawing appear in both sums, because it had been counted before the
    // line art took it over. The sums may therefore exceed the marked pixels of the image.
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
        case 2: std::free(A::m_satBin(*b)); A::m_satBin(*b) = nullptr; break;
        default: std::free(A::m_AreaRct(*b)); A::m_AreaRct(*b) = nullptr; break;
        }
        EXPECT_EQ(eMemFullErr, (*b).ClassifyAreas());
    }
}

// ------------------------------------------------------------- DecideDocType

TEST(RectContains, BordersIncluded)
{
    Bench b(4, 4);
    // The order is top, bottom, left, right: rows 10 to 20 and columns 30 to 40. The rejected
    // rectangles include one for each side that sticks out by a single pixel, and the accepted
    // ones include a rectangle of one pixel.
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
        fixture::SetPlane(A::m_plusBits(*b), fixture::PlusBits(std::vector<int32_t>((size_t)w * h, 0), w, h));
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
    uint64_t* plus = A::m_plusBits(*d);
    EXPECT_EQ(eNoPaper, (*d).DecideDocType(&type));
    EXPECT_EQ(99, type);
    EXPECT_EQ(77u, d.entry(0).label);
    EXPECT_EQ(0, A::m_reLab(*d));
    EXPECT_EQ(plus, A::m_plusBits(*d));
}

TEST(DecideDocType, DecisionByTheCounts)
{
    // The columns are the counts of text, photo, drawing and line art, then their pixels in the
    // same order. A single photo area makes a photo document even with one pixel in a hundred.
    // Line art alone counts as a drawing, but next to an equal amount of text it leaves a text
    // document.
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
    // Text shares are whole percentages, truncated. Beside a drawing the share must reach drawPer,
    // beside line art alone linePer: 15 of 100 passes a linePer of 15 and fails 16. Reaching those
    // limits is enough, whereas the photo share has to exceed photoPer, so a share of 0 passes -1
    // but not 0.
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
    // The sums are set by hand and need not match the 300 text pixels of the plane. The last case
    // has 400 of 10000 pixels, exactly 4 percent, which is not yet enough for a skew measurement.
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
        // The marked block covers rows 10 to 19 and columns 20 to 49. One pixel comes off each
        // side, so the location starts at row 11 and column 21 and measures 28 x 8.
        ExpectLocation(d.entry(0), 11, 21, 28, 8, 28, 8, 0, 0, 0.0);
    }
}

// Text lines of short dashes rising to the right.
std::vector<int32_t> SkewedText(int w, int h)
{
    std::vector<int32_t> lab((size_t)w * h, 0);
    for (int line = 0; line < 12; ++line)
        for (int x = 20; x < 340; ++x) {
            // Dashes 14 columns long with gaps of 4 between them.
            if (x % 18 >= 14) continue;
            // The slope is tan(0.05), so a line climbs from an offset of 1 row at column 20 to 17
            // at its right end. The writes have no bounds check: twelve lines fill rows 43 to 328,
            // so the plane must be at least that tall.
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
        // The twin calls the two routes directly on the same pattern, which gives the expected
        // entry for either outcome without fixing numbers in the test.
        Decide twin(W, H);
        twin.b.labels(SkewedText(W, H));
        std::memset(&measured, 0, sizeof measured);
        ASSERT_EQ(eNoErr, A::DetectDocAngle(*twin, &measured, whole));
        // A copy, because GetBoundRect shrinks the rectangle it is given to the marked pixels.
        PIXEL_RECT r = whole;
        ASSERT_EQ(eNoErr, (*twin).GetBoundRect(&r));
        std::memset(&flat, 0, sizeof flat);
        A::CalcLocation(*twin, &flat, r, 0, 0.0);
    }
    // Without a visible skew both routes could give the same entry, and the cases below would
    // prove nothing.
    ASSERT_NE(0.0, measured.theta) << "the pattern must show a skew";
    // W * H / 25 is 6400, exactly 4 percent of the image: that still takes angle 0, and 6401 takes
    // the measurement. A document of nothing but text is measured even with a single counted
    // pixel.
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
        case 1: std::free(A::m_plusBits(*d)); A::m_plusBits(*d) = nullptr; break;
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
        fixture::SetPlane(A::m_plusBits(ra), fixture::PlusBits(second, 40, 40));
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
        EXPECT_EQ(nullptr, A::m_plusBits(ra));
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
    // Inside the frame but under neither photo. Only the photos' own pixels are handed over, the
    // rest of the hole stays background.
    EXPECT_EQ(0, s.at(15, 15));
    const PIXEL_RECT cr = A::m_AreaRct(s.ra())[0].cr;
    EXPECT_EQ(5, cr.top);
    EXPECT_EQ(34, cr.bottom);
}

// Two L-shaped areas whose rectangles overlap: X (label 2) rows/cols 5-30,
// Y (label 3) rows/cols 7-32.
void TwoLs(SecondPass& s)
{
    // Each L has two strokes of 26 pixels that share a corner, 51 in all. The shapes do not touch,
    // but their rectangles have rows and columns 7 to 30 in common, and a photo placed there is
    // enclosed by both.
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
    // The area that gets no photo becomes background, yet its entry keeps its 51 pixels. The other
    // gains the 9 x 9 photo.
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
    // X's rectangle ends at row and column 30, so one row and one column too many keep this photo
    // out of it. Y receives its 7 x 7 = 49 pixels.
    s.photo(25, 31, 25, 31); // inside Y's rectangle only
    EXPECT_EQ(itPhoto, s.run());
    EXPECT_EQ(2, A::m_iPhoto(s.ra()));
    EXPECT_EQ(itPhoto, A::m_labInfo(s.ra())[0]);
    EXPECT_EQ(itPhoto, A::m_labInfo(s.ra())[1]);
    ASSERT_GE(A::m_LocNumber(s.ra()), 3);
    // Location entries follow the order of the areas, so entry 1 carries label 2 and entry 2 label
    // 3.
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
        // The reference runs with the default LimitEdge of 5; the values in the loop below are
        // compared with it.
        SecondPass plain;
        scene(plain, which);
        ASSERT_EQ(itPhoto, plain.run());
        const int32_t* lab = A::m_labData(plain.ra());
        // Plane and areas are copied out before the other runs, so the comparison does not lean on
        // the analyzer's own buffers.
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
            // Areas are compared as whole entries: rectangle, size and pixel count must all agree.
            for (size_t k = 0; k < areas.size(); ++k)
                EXPECT_EQ(0, std::memcmp(&wantAreas[k], &areas[k], sizeof(AREA_RECT))) << "area " << k;
            ASSERT_EQ(A::m_LocNumber(plain.ra()), A::m_LocNumber(s.ra()));
            // Only the labels are compared. LimitEdge governs the trimming of a location, so its
            // measurements may rightly differ between the runs.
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
    // The first pass had a photo, and that settles the type; it stands even though the second pass
    // finds no area to carry the photo.
    EXPECT_EQ(itPhoto, s.run());
    ASSERT_EQ(1, A::m_AreaNumber(s.ra()));
    EXPECT_EQ(0, A::m_iPhoto(s.ra()));
    EXPECT_EQ(itBackground, A::m_labInfo(s.ra())[0]);
    // With nobody to take it, the photo is not copied into the new plane, so its pixels end up as
    // background.
    EXPECT_EQ(0, s.at(25, 25));
}

}  // namespace
