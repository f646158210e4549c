// Colour judgement: the saturation plane, the colour of a selection and the colour type.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "classify_bench.h"

namespace {

using namespace classify_bench;

double Saturation(int R, int G, int B)
{
    const double r = R / 255.0, g = G / 255.0, b = B / 255.0;
    return ((b - r) * (b - r) + (r - g) * (r - g) + (g - b) * (g - b)) / 3.0 * 1.5;
}

int Bin(int R, int G, int B)
{
    const int v = (int)(255.0 * Saturation(R, G, B));
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Threshold 255 * t truncated equals n.
double ThresholdFor(int n) { return (n + 0.5) / 255.0; }

int16_t Judge(Bench& b, IMG_LOCATION loc, int16_t img)
{
    int16_t color = -1;
    EXPECT_EQ(eNoErr, A::JudgeColor(*b, loc, &color, img));
    return color;
}

// Paint the first n pixels (row-major) of an image with one colour, from
// position *next on.
void Paint(Bench& b, int* next, int n, int R, int G, int B)
{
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
            EXPECT_EQ(Saturation(c.r, c.g, c.b), A::m_lpvSat(*b)[11]) << "layout " << layout;
            if (c.bin == 255) {
                EXPECT_EQ(1.0, A::m_lpvSat(*b)[0]);
            }
            b.labels(std::vector<int32_t>(12, 1));
            // 12 pixels in one bin: colour exactly up to a threshold equal to the bin.
            A::m_satThreshold(*b) = ThresholdFor(c.bin);
            EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(0, 0, 4, 3), 0)) << "layout " << layout;
            A::m_satThreshold(*b) = ThresholdFor(c.bin + 1);
            EXPECT_EQ(itGray, Judge(b, fixture::Location().Upright(0, 0, 4, 3), 0)) << "layout " << layout;
        }
    }
}

// Bit-exact: the sum of squares divided by 3.0, then multiplied by 1.5.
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
                if (A::m_lpvSat(*b)[y * 64 + x] != Saturation(x * 4 + 3, y * 4, (x * 7 + y * 13) % 256)) ++wrong;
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
                std::vector<double> want;
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < w; ++x) {
                        // 0 and 255 in every channel somewhere, the rest spread.
                        const int r = (x * 37 + y * 255) % 256, g = (x * 255 + 11) % 256, bl = (x * 91 + y * 7) % 256;
                        b.img.set(x, y, r, g, bl);
                        want.push_back(Saturation(r, g, bl));
                    }
                ASSERT_EQ(eNoErr, (*b).MakeSatData());
                const double* sat = A::m_lpvSat(*b);
                EXPECT_EQ(std::vector<double>(sat, sat + want.size()), want);
            }
}

// Every colour: the plane is the rule's double bit for bit, whatever way
// the row kernels divide.
TEST(SaturationPlane, EveryColourBitForBit)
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
        const double* sat = A::m_lpvSat(*b);
        int wrong = 0;
        for (int k = 0; k < perImage && wrong < 5; ++k) {
            const int c = part * perImage + k;
            const double want = Saturation(c >> 16, (c >> 8) & 255, c & 255);
            if (std::memcmp(&sat[k], &want, sizeof want) != 0) {
                ++wrong;
                ADD_FAILURE() << "colour " << (c >> 16) << "," << ((c >> 8) & 255) << "," << (c & 255) << ": "
                              << sat[k] << ", want " << want;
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
        if (oneMore) Paint(b, &next, 1, reds.back(), 100, 100);
        ASSERT_EQ(eNoErr, (*b).MakeSatData());
        b.labels(std::vector<int32_t>(1600, 1));
        EXPECT_EQ(oneMore ? itColor : itGray, Judge(b, fixture::Location().Upright(0, 0, 40, 40), 0)) << oneMore;
    }
}

// Nothing selected: bin 0 is the maximum, which only a threshold of 0 reaches.
TEST(JudgeColor, EmptySelection)
{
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
        EXPECT_EQ(k == 1 ? itColor : itGray, Judge(b, fixture::Location().Upright(0, 0, 4, 3), 0));
    }
}

// A 12 x 4 bench whose row 0 is red and labelled 3, the rest labelled
// `rest`; the labels to install once the saturation plane is made.
std::vector<int32_t> RedTopRow(Bench& b, int32_t rest)
{
    std::vector<int32_t> v(48, rest);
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
    EXPECT_EQ(itGray, Judge(b, fixture::Location(2).Upright(0, 0, 12, 4), 1));
    EXPECT_EQ(itColor, Judge(b, fixture::Location(3).Upright(0, 0, 12, 4), 1));
    EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(0, 0, 12, 4), 0));
    EXPECT_EQ(itGray, Judge(b, fixture::Location().Upright(1, 0, 12, 3), 0)) << "red pixels of label 0 do not count";
}

TEST(JudgeColor, RectangleBeyondTheBorder)
{
    Bench b(10, 10);
    for (int x = 0; x < 6; ++x) {
        b.img.set(x, 0, 255, 0, 0);
        b.img.set(x, 1, 255, 0, 0);
        b.img.set(x + 4, 8, 0, 0, 255);
        b.img.set(x + 4, 9, 0, 0, 255);
    }
    ASSERT_EQ(eNoErr, (*b).MakeSatData());
    b.labels(std::vector<int32_t>(100, 1));
    EXPECT_EQ(itColor, Judge(b, fixture::Location().Upright(-5, -5, 30, 30), 0));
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
    std::free(A::m_lpvSat(*b));
    A::m_lpvSat(*b) = nullptr;
    t.ImgLabel = 0;
    EXPECT_EQ(eMemFullErr, (*b).DetectColorType(&t)) << "no saturation plane";
    EXPECT_EQ(77, t.ColorType);
}

}  // namespace
