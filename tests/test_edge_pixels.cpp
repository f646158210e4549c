// The edge test, in every pixel layout.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "recognizer_rig.h"

namespace {

using namespace recognizer_rig;

// ============================================================== edge test

class EdgeTest : public testing::TestWithParam<int16_t> {
protected:
    // Image in the layout under test; RigOf poisons padding and ignored bytes.
    fixture::Image Make(int w, int h, int v = 100) { return fixture::Image(w, h, GetParam(), 5, (BYTE)v); }
    static std::unique_ptr<Rig> RigOf(fixture::Image img, int32_t diff)
    {
        Poison(img, 0xFF);
        std::unique_ptr<Rig> rig(new Rig(std::move(img)));
        A::m_diff(**rig) = diff;
        return rig;
    }
    static bool Edge(Rig& rig, int row, int col) { return A::IsEdgePixel(*rig, row, col); }
    // Binarisation asks the edge test of every pixel that is not dark; with
    // threshold 0 nothing is, so its second plane is the edge map.
    static std::vector<int32_t> EdgePlane(Rig& rig)
    {
        rig.setGray(std::vector<BYTE>(rig.pixels(), 128));
        const int16_t saved = A::m_twoThreshold(*rig);
        rig.ra->SetTwoThreshold(0);
        EXPECT_EQ(rig.ra->BinarizeByThreshold(), eNoErr);
        A::m_twoThreshold(*rig) = saved;
        std::vector<int32_t> plane = rig.pluse();
        plane.resize(rig.pixels());
        return plane;
    }
    // Both the edge test and the binarisation agree with the expectation.
    static void ExpectEdge(Rig& rig, const std::vector<int32_t>& plane, int row, int col, bool want)
    {
        EXPECT_EQ(Edge(rig, row, col), want) << "edge test at " << row << "," << col;
        EXPECT_EQ(plane[(size_t)row * rig.img.w + col], want ? 1 : 0) << "second plane at " << row << "," << col;
    }
};

TEST_P(EdgeTest, OneChannelOfTheCentreDiffers)
{
    // Sum 8|d| against the threshold; equal is no edge.
    const struct { int channel, d; int32_t diff; bool edge; } cases[] = {
        {0, 13, 100, true},  {0, 12, 100, false}, {1, -13, 100, true}, {1, -12, 100, false},
        {2, 13, 100, true},  {2, -12, 100, false}, {0, 13, 104, false}, {0, 13, 103, true},
        {1, -13, 104, false}, {2, 100, 799, true}, {2, 100, 800, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", d " << c.d << ", diff " << c.diff);
        fixture::Image img = Make(7, 7);
        int rgb[3] = {100, 100, 100};
        rgb[c.channel] += c.d;
        img.set(3, 3, rgb[0], rgb[1], rgb[2]);
        auto rig = RigOf(std::move(img), c.diff);
        ExpectEdge(*rig, EdgePlane(*rig), 3, 3, c.edge);
    }
}

TEST_P(EdgeTest, PixelsBesideAStep)
{
    // Beside a step from a to b the sum is 9|a - b|; one pixel further it is 0.
    const struct { bool vertical; int a, b; int32_t diff; bool edge; } cases[] = {
        {true, 100, 112, 100, true},  {true, 100, 111, 100, false}, {true, 200, 50, 1349, true},
        {true, 200, 50, 1350, false}, {false, 100, 112, 100, true}, {false, 100, 111, 100, false},
        {false, 30, 0, 269, true},    {false, 30, 0, 270, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.vertical ? "vertical" : "horizontal") << " step "
                                        << c.a << "|" << c.b << ", diff " << c.diff);
        fixture::Image img = Make(8, 8, c.a);
        if (c.vertical) img.fillRect(4, 0, 7, 7, c.b, c.b, c.b);
        else img.fillRect(0, 4, 7, 7, c.b, c.b, c.b);
        auto rig = RigOf(std::move(img), c.diff);
        const std::vector<int32_t> plane = EdgePlane(*rig);
        if (c.vertical) {
            ExpectEdge(*rig, plane, 3, 3, c.edge);
            ExpectEdge(*rig, plane, 3, 4, c.edge);
            ExpectEdge(*rig, plane, 3, 2, false);
            ExpectEdge(*rig, plane, 3, 5, false);
        } else {
            ExpectEdge(*rig, plane, 3, 3, c.edge);
            ExpectEdge(*rig, plane, 4, 3, c.edge);
            ExpectEdge(*rig, plane, 2, 3, false);
            ExpectEdge(*rig, plane, 5, 3, false);
        }
    }
}

TEST_P(EdgeTest, ColoursOfTheSameGrayStillMeetAtAnEdge)
{
    // Red and green of gray 76: responses 765, -387 and 0.
    for (int32_t diff : {1151, 1152}) {
        SCOPED_TRACE(testing::Message() << "diff " << diff);
        fixture::Image img = Make(8, 7);
        img.fillRect(0, 0, 3, 6, 255, 0, 0);
        img.fillRect(4, 0, 7, 6, 0, 129, 0);
        auto rig = RigOf(std::move(img), diff);
        const size_t bpp = (size_t)A::GetPixelBytes(*rig->ra);
        EXPECT_EQ(A::GetGray(*rig->ra, 3 * bpp), A::GetGray(*rig->ra, 4 * bpp));
        const std::vector<int32_t> plane = EdgePlane(*rig);
        ExpectEdge(*rig, plane, 3, 3, diff < 1152);
        ExpectEdge(*rig, plane, 3, 4, diff < 1152);
    }
}

TEST_P(EdgeTest, StrongestPossibleResponse)
{
    // White centre among black neighbours in all three channels: 3 x 2040.
    for (int32_t diff : {6119, 6120}) {
        fixture::Image img = Make(5, 5, 0);
        img.set(2, 2, 255, 255, 255);
        auto rig = RigOf(std::move(img), diff);
        ExpectEdge(*rig, EdgePlane(*rig), 2, 2, diff < 6120);
    }
}

TEST_P(EdgeTest, OnlyInnerPixelsAreTested)
{
    // With a negative threshold every tested pixel is an edge, also in a
    // uniform image; rows 0, 1, H-1 and columns 0, 1, W-1 never are. The
    // image ends at an unreadable page so the window cannot overrun it.
    const int w = 9, h = 8;
    std::mt19937 rnd(3);
    for (bool uniform : {true, false}) {
        SCOPED_TRACE(uniform ? "uniform" : "random");
        fixture::Image img = Make(w, h);
        if (!uniform)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) img.set(x, y, (int)(rnd() & 255), (int)(rnd() & 255), (int)(rnd() & 255));
        Poison(img, 0xFF);
        GuardedPages pages(img.bytes.size());
        ASSERT_TRUE(pages.ok());
        Rig rig(std::move(img));
        rig.moveOnto(pages);

        A::m_diff(*rig) = -1;
        EXPECT_EXIT(
            {
                for (int y = -1; y <= h; ++y)
                    for (int x = -1; x <= w; ++x) (void)Edge(rig, y, x);
                (void)EdgePlane(rig);
                std::exit(0);
            },
            testing::ExitedWithCode(0), "");
        if (HasFailure()) return;
        std::vector<int32_t> plane = EdgePlane(rig);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ExpectEdge(rig, plane, y, x, y >= 2 && y <= h - 2 && x >= 2 && x <= w - 2);

        if (uniform) {
            A::m_diff(*rig) = 0;
            plane = EdgePlane(rig);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ExpectEdge(rig, plane, y, x, false);
        }

        SCOPED_TRACE("edge test off");
        A::m_diff(*rig) = -1;
        A::m_bUseEdge(*rig) = false;
        plane = EdgePlane(rig);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ExpectEdge(rig, plane, y, x, false);
    }
}

TEST_P(EdgeTest, MatchesTheFilterOnRandomImages)
{
    // Reference: per channel 8 x centre minus the eight neighbours, the sum
    // of the absolute responses above the threshold, inner pixels only.
    // Widths beside the 16- and 32-pixel steps of the row kernels as well.
    const struct { int w, h; } sizes[] = {{1, 1}, {3, 2}, {4, 4}, {5, 5}, {6, 9}, {33, 17}, {18, 4}, {65, 5}, {130, 4}};
    const int32_t diffs[] = {-5, 0, 300, 1000, 2500, 6119, 40000};
    std::mt19937 rnd(11);
    for (bool binary : {false, true})
        for (const auto& sz : sizes) {
            std::vector<std::array<int, 3>> rgb((size_t)sz.w * sz.h);
            fixture::Image img = Make(sz.w, sz.h);
            for (int y = 0; y < sz.h; ++y)
                for (int x = 0; x < sz.w; ++x) {
                    auto& p = rgb[(size_t)y * sz.w + x];
                    for (int& v : p) v = binary ? ((rnd() & 1) ? 255 : 0) : (int)(rnd() & 255);
                    img.set(x, y, p[0], p[1], p[2]);
                }
            auto rig = RigOf(std::move(img), 0);
            for (int32_t diff : diffs) {
                SCOPED_TRACE(testing::Message() << (binary ? "0/255 " : "") << sz.w << "x" << sz.h
                                                << ", diff " << diff);
                A::m_diff(**rig) = diff;
                const std::vector<int32_t> plane = EdgePlane(*rig);
                int wrong = 0;
                for (int y = 0; y < sz.h; ++y)
                    for (int x = 0; x < sz.w; ++x) {
                        bool want = false;
                        if (y >= 2 && y <= sz.h - 2 && x >= 2 && x <= sz.w - 2) {
                            int sum = 0;
                            for (int c = 0; c < 3; ++c) {
                                int resp = 0;
                                for (int dy = -1; dy <= 1; ++dy)
                                    for (int dx = -1; dx <= 1; ++dx)
                                        resp += (dx == 0 && dy == 0 ? 8 : -1) * rgb[(size_t)(y + dy) * sz.w + x + dx][c];
                                sum += resp < 0 ? -resp : resp;
                            }
                            want = sum > diff;
                        }
                        const bool got = Edge(*rig, y, x);
                        const bool inPlane = plane[(size_t)y * sz.w + x] == 1;
                        if ((got != want || inPlane != want) && ++wrong <= 5)
                            ADD_FAILURE() << y << "," << x << ": edge test " << got << ", second plane "
                                          << inPlane << ", want " << want;
                    }
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Layouts, EdgeTest, testing::Values<int16_t>(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int16_t>& i) {
                             return "layout" + std::to_string(i.param);
                         });

}  // namespace
