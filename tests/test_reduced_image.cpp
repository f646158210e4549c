// The reduced image and the turned sizes of objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "skew_rig.h"

namespace {

using namespace skew_rig;

// ================================================================= MakeSmlData

TEST(MakeSmlData, CellIsMarkedWhenAtLeastHalfOfItsCountedPixelsAreObject)
{
    // rct rows 3..11, columns 5..17, cells of 4: 4 x 3 cells; counted
    // pixels are rows 3..10 and columns 5..16.
    Rig g(24, 16);
    auto put = [&](int cellRow, int cellCol, int from, int to, int32_t v) {
        for (int k = from; k < to; ++k) g.at(3 + cellRow * 4 + k / 4, 5 + cellCol * 4 + k % 4) = v;
    };
    put(0, 0, 0, 8, 5);         // exactly half
    put(0, 1, 0, 7, 5);         // one less
    put(0, 2, 0, 16, 5);        // full
    put(1, 0, 0, 16, 6);        // another label
    put(1, 1, 0, 9, 5);         // more than half, among other values
    put(1, 1, 9, 16, 1);
    g.Fill(3, 11, 17, 17, 5);   // the last column never counts
    g.Fill(11, 11, 5, 17, 5);   // nor the last row
    g.Fill(3, 10, 18, 23, 5);   // outside rct
    g.Fill(12, 15, 0, 23, 5);
    RegionAnalyzer& ra = g.Install();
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
    const int blocks[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 57, 58, 64, 65, 200};
    for (const PIXEL_RECT& rct : rects)
        for (int block : blocks)
            for (int32_t label : {0, 5, 2}) {
                SCOPED_TRACE(testing::Message() << rct << " block " << block << " label " << label);
                ASSERT_EQ(A::MakeSmlData(ra, rct, label, block), eNoErr);
                const int rw = rct.right - rct.left + 1, rh = rct.bottom - rct.top + 1;
                const int cw = (rw + block - 1) / block, ch = (rh + block - 1) / block;
                ASSERT_EQ(A::m_ibWidth(ra), cw);
                ASSERT_EQ(A::m_ibHeight(ra), ch);
                std::vector<BOOL> want((size_t)cw * ch, 0);
                for (int ci = 0; ci < ch; ++ci)
                    for (int cj = 0; cj < cw; ++cj) {
                        int number = 0, count = 0;
                        for (int r = rct.top + ci * block; r < rct.top + (ci + 1) * block; ++r)
                            for (int c = rct.left + cj * block; c < rct.left + (cj + 1) * block; ++c) {
                                if (!(r < rct.bottom && c < rct.right)) continue;
                                ++number;
                                const int32_t v = g.at(r, c);
                                if (label != 0 ? v == label : v != 0) ++count;
                            }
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
    double w = -7, h = -7;
    EXPECT_EQ(A::CalcRotatedSize(ra, Rect(2, 5, 3, 9), 5, 0.0, &w, &h), 28.0);
    EXPECT_EQ(w, 7.0);
    EXPECT_EQ(h, 4.0);
    EXPECT_EQ(A::CalcRotatedSize(ra, Rect(2, 5, 3, 9), 8, 0.0, &w, &h), 28.0);  // no object pixel

    A::m_ibWidth(ra) = 9;
    A::m_ibHeight(ra) = 4;
    std::vector<BOOL> cells(36, 0);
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
    for (double theta : {0.3, -0.2, 1e-9}) {
        SCOPED_TRACE(theta);
        double w = 0, h = 0;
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
        const double hl = 4 + unit(rng) * 30, hw = 1 + unit(rng) * 10;
        for (int i = 0; i < 48; ++i)
            for (int j = 0; j < 64; ++j) {
                const double a = (j - cx) * std::cos(phi) - (i - cy) * std::sin(phi);
                const double b = (j - cx) * std::sin(phi) + (i - cy) * std::cos(phi);
                if (std::fabs(a) <= hl && std::fabs(b) <= hw) g.at(i, j) = 5;
            }
        for (int n = 0; n < trial % 7 * 10; ++n) g.at(row(rng), col(rng)) = val(rng);
        RegionAnalyzer& ra = g.Install();
        int r0 = row(rng), r1 = row(rng), c0 = col(rng), c1 = col(rng);
        if (r0 > r1) std::swap(r0, r1);
        if (c0 > c1) std::swap(c0, c1);
        const PIXEL_RECT rct = trial % 4 == 0 ? Rect(0, 47, 0, 63) : Rect(r0, r1, c0, c1);
        const int32_t label = trial % 3 == 0 ? 0 : 5;
        double thetas[] = {unit(rng) * 1.6 - 0.8, unit(rng) * 0.02 - 0.01, 0.7853981633975, -1e-7};
        for (double theta : thetas) {
            SCOPED_TRACE(testing::Message() << "trial " << trial << " theta " << theta << " rct " << rct);
            const Box b = TurnedBox(g, rct, label, theta);
            double w = 0, h = 0;
            const double size = A::CalcRotatedSize(ra, rct, label, theta, &w, &h);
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
            for (int n = (int)(rng() % 3); n > 0; --n) g.at(i, std::min(W - 1, first + near[rng() % 15])) = 5;
            if (rng() % 4 == 0) g.at(i, W - 1 - near[rng() % 15]) = 3;
        }
        RegionAnalyzer& ra = g.Install();
        const PIXEL_RECT rects[] = {Rect(0, H - 1, 0, W - 1), Rect(3, H - 2, 1, W - 2), Rect(5, 40, 17, 230)};
        for (const PIXEL_RECT& rct : rects)
            for (int32_t label : {0, 5}) {
                SCOPED_TRACE(testing::Message() << "trial " << trial << " rct " << rct << " label " << label);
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
        const int W = 3 + trial % 17, H = 2 + trial % 11;
        std::vector<BOOL> cells((size_t)W * H, 0);
        std::bernoulli_distribution on(0.1 + 0.02 * (trial % 20));
        for (BOOL& c : cells) c = on(rng) ? 1 : 0;
        A::m_ibWidth(ra) = (int16_t)W;
        A::m_ibHeight(ra) = (int16_t)H;
        fixture::SetPlane(A::m_smlData(ra), cells);
        const double theta = std::uniform_real_distribution<double>(-0.8, 0.8)(rng);
        const double c = std::cos(theta), s = std::sin(theta);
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

}  // namespace
