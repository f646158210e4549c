// The gray plane, and how far the row kernels read the caller's image.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

#include "recognizer_rig.h"

namespace {

using namespace recognizer_rig;

// Gray level by the exact integer form of the weighted sum.
int IntegerGray(int r, int g, int b)
{
    const int s = 30 * r + 59 * g + 11 * b;
    const int t = b - 20 * r - 56 * g;
    return s / 100 - (s % 100 == 0 && t < 0 ? 1 : 0);
}

// ============================================================= gray plane

struct Rgb {
    int r, g, b, gray;
};

const Rgb kListedGrays[] = {
    {255, 255, 255, 254}, {0, 0, 0, 0},       {10, 10, 10, 9},   {200, 200, 200, 199},
    {255, 0, 0, 76},      {0, 255, 0, 150},   {0, 0, 255, 28},   {0, 0, 100, 11},
    {1, 0, 70, 8},        {100, 50, 25, 62},  {1, 1, 1, 0},      {160, 160, 160, 159},
    {225, 225, 225, 224}, {201, 201, 201, 200}, {0, 129, 0, 76},
};

TEST(GrayPlane, ListedLevelsAreTheSameInEveryLayout)
{
    const int n = (int)(sizeof kListedGrays / sizeof kListedGrays[0]);
    for (int16_t layout : std::initializer_list<int16_t>{0, 1, 2, 3, -1}) {
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        // Row 1 holds the list backwards so the row stride matters.
        fixture::Image img(n, 2, layout, 5);
        for (int x = 0; x < n; ++x) {
            const Rgb& a = kListedGrays[x];
            const Rgb& b = kListedGrays[n - 1 - x];
            img.set(x, 0, a.r, a.g, a.b);
            img.set(x, 1, b.r, b.g, b.b);
        }
        Poison(img, 0);
        Rig rig(std::move(img));
        rig.setGray(std::vector<BYTE>(rig.pixels(), 1));  // replaced, not reused

        ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
        const std::vector<BYTE> g = rig.gray();
        for (int x = 0; x < n; ++x) {
            const Rgb& a = kListedGrays[x];
            EXPECT_EQ(g[x], a.gray) << a.r << "," << a.g << "," << a.b;
            EXPECT_EQ(A::GetGray(*rig, (size_t)x * rig.img.bpp), a.gray) << a.r << "," << a.g << "," << a.b;
            EXPECT_EQ(g[n + x], kListedGrays[n - 1 - x].gray) << "row 1, column " << x;
        }
    }
}

TEST(GrayPlane, MatchesTheIntegerRuleAtEveryRoundingBoundary)
{
    // Every sample triple whose weighted sum lands on or just beside a whole
    // level, plus a random sample of the rest.
    std::vector<Rgb> px;
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const int m = (30 * r + 59 * g + 11 * b) % 100;
                if (m == 0 || m == 1 || m == 99) px.push_back({r, g, b, IntegerGray(r, g, b)});
            }
    std::mt19937 rnd(7);
    for (int i = 0; i < 50000; ++i) {
        const int r = (int)(rnd() & 255), g = (int)(rnd() & 255), b = (int)(rnd() & 255);
        px.push_back({r, g, b, IntegerGray(r, g, b)});
    }
    const int w = 1024, h = (int)((px.size() + w - 1) / w);
    fixture::Image img(w, h);
    for (size_t i = 0; i < px.size(); ++i) img.set((int)(i % w), (int)(i / w), px[i].r, px[i].g, px[i].b);
    Rig rig(std::move(img));

    ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
    const BYTE* g = A::m_gryData(*rig);
    int wrong = 0;
    for (size_t i = 0; i < px.size() && wrong < 10; ++i) {
        // The per-pixel routine the later stages use must agree as well.
        const size_t k = (i / w) * rig.img.rowBytes + (i % w) * 3;
        const int single = A::GetGray(*rig, k);
        if (g[i] != px[i].gray || single != px[i].gray) {
            ++wrong;
            ADD_FAILURE() << px[i].r << "," << px[i].g << "," << px[i].b << ": plane " << (int)g[i]
                          << ", pixel " << single << ", want " << px[i].gray;
        }
    }
}

// Random samples with many extremes, so that 0 and 255 meet every weight.
int RandomSample(std::mt19937& rnd)
{
    const unsigned k = rnd() % 8;
    return k == 0 ? 0 : k == 1 ? 255 : (int)(rnd() & 255);
}

TEST(GrayPlane, EveryWidthLayoutAndPadding)
{
    // Widths around the 32-pixel steps of the vector loops, so that every
    // length of the rest of a row occurs.
    for (int16_t layout : std::initializer_list<int16_t>{0, 1, 2})
        for (int w : {1, 2, 31, 32, 33, 63, 64, 65, 97, 130})
            for (int padding : {0, 5}) {
                SCOPED_TRACE(testing::Message() << "layout " << layout << ", width " << w << ", padding " << padding);
                std::mt19937 rnd((unsigned)(w * 7 + layout * 3 + padding));
                fixture::Image img(w, 3, layout, padding);
                std::vector<int> want;
                for (int y = 0; y < img.h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const int r = RandomSample(rnd), g = RandomSample(rnd), b = RandomSample(rnd);
                        img.set(x, y, r, g, b);
                        want.push_back(IntegerGray(r, g, b));
                    }
                Poison(img, 0xFF);
                Rig rig(std::move(img));
                ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
                const std::vector<BYTE> gray = rig.gray();
                EXPECT_EQ(std::vector<int>(gray.begin(), gray.end()), want);
            }
}

TEST(GrayPlane, ReadsNothingPastTheLastPixelOfARow)
{
    for (int16_t layout : std::initializer_list<int16_t>{0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "layout " << layout);
        fixture::Image img(5, 3, layout, 6);
        img.set(4, 0, 255, 0, 0);
        img.set(0, 1, 0, 0, 255);
        img.set(4, 2, 10, 10, 10);
        Poison(img, 0);
        // The last row's padding lies on an unreadable page.
        GuardedPages pages(img.bytes.size());
        ASSERT_TRUE(pages.ok());
        Rig rig(std::move(img));
        rig.moveOnto(pages);

        EXPECT_EXIT(std::exit(rig.ra->MakeGrayData()), testing::ExitedWithCode(0), "");
        if (HasFailure()) return;
        ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
        std::vector<BYTE> want(15, 254);
        want[4] = 76;
        want[5] = 28;
        want[14] = 9;
        EXPECT_EQ(rig.gray(), want);
    }
}

TEST(GrayPlane, IgnoredByteOfFourBytePixelsIsNeverRead)
{
    // The first pixel's ignored byte lies on an unreadable page.
    fixture::Image img(3, 2, 2, 3);
    img.set(0, 0, 100, 50, 25);
    img.set(2, 1, 0, 255, 0);
    GuardedPages pages(img.bytes.size());
    ASSERT_TRUE(pages.ok());
    std::memcpy(pages.dataStart(), img.bytes.data() + 1, img.bytes.size() - 1);
    Rig rig(std::move(img));
    rig.doc.pTargetImage = pages.dataStart() - 1;
    rig.ra.reset(new RegionAnalyzer(&rig.doc, fixture::NoBands()));

    EXPECT_EXIT(std::exit(rig.ra->MakeGrayData()), testing::ExitedWithCode(0), "");
    if (HasFailure()) return;
    ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
    EXPECT_EQ(rig.gray(), (std::vector<BYTE>{62, 254, 254, 254, 254, 150}));
}

// The row kernels read the image in steps of 16 and 32 pixels: at widths
// beside the steps, none reads past the last pixel of the last row or the
// ignored byte before the first pixel.
TEST(ImageReading, RowKernelsStayWithinThePixels)
{
    for (int16_t layout : std::initializer_list<int16_t>{0, 1, 2})
        for (int w : {17, 32, 33, 34, 64, 65}) {
            SCOPED_TRACE(testing::Message() << "layout " << layout << ", width " << w);
            fixture::Image img(w, 5, layout, 0);
            for (int y = 0; y < img.h; ++y)
                for (int x = 0; x < w; ++x) img.set(x, y, (x * 53 + y) % 256, (x * 29) % 256, (y * 80 + x) % 256);
            GuardedPages end(img.bytes.size()), start(img.bytes.size());
            ASSERT_TRUE(end.ok() && start.ok());
            const size_t used = UsedBytes(img);
            Rig rig(std::move(img));
            for (int at = 0; at < (layout == 2 ? 2 : 1); ++at) {
                if (at == 0) {
                    rig.moveOnto(end);
                } else {
                    // The first pixel's ignored byte on the unreadable page.
                    std::memcpy(start.dataStart(), rig.img.bytes.data() + 1, used - 1);
                    rig.doc.pTargetImage = start.dataStart() - 1;
                    rig.Rebuild();
                }
                A::m_bUseEdge(*rig) = true;
                const auto stages = [&] {
                    if (rig.ra->MakeGrayData() != eNoErr || rig.ra->BinarizeByThreshold() != eNoErr) return 1;
                    return rig.ra->MakeSatData() != eNoErr ? 1 : 0;
                };
                EXPECT_EXIT(std::exit(stages()), testing::ExitedWithCode(0), "");
            }
        }
}

}  // namespace
