// The background check.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "recognizer_rig.h"

namespace {

using namespace recognizer_rig;

// ======================================================= background check

struct Outcome {
    bool found;
    int16_t threshold;  // when found
};

// Runs the check over an installed gray plane, starting from the given
// decision and threshold, and compares with the expected outcome.
void ExpectBackground(const Gray& g, Outcome want, const double bands[4] = nullptr,
                      BOOL startReThresh = 0, int16_t startThreshold = 77)
{
    Rig rig(g.w, g.h);
    rig.setGray(g.v);
    if (bands) rig.setBands(bands[0], bands[1], bands[2], bands[3]);
    A::m_reThresh(*rig) = startReThresh;
    A::m_twoThreshold(*rig) = startThreshold;

    EXPECT_EQ(rig.ra->CheckBackground(), eNoErr);
    if (want.found) {
        EXPECT_EQ(A::m_reThresh(*rig), 1);
        EXPECT_EQ(A::m_twoThreshold(*rig), want.threshold);
    } else {
        EXPECT_EQ(A::m_reThresh(*rig), startReThresh);
        EXPECT_EQ(A::m_twoThreshold(*rig), startThreshold);
    }
}

TEST(Background, ShareOfMidGrayAmongCountedPixels)
{
    // A cross of mid-gray passes the density test by itself; dark pixels
    // decide the share, white ones count in neither.
    const struct { int mid, dark; bool found; } cases[] = {
        {30, 70, true}, {29, 71, false}, {30, 71, false}, {29, 70, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mid << " mid-gray, " << c.dark << " dark");
        Gray g(30, 30, 240);
        g.rect(0, 5, c.mid - 10, 5, 200);  // row of mid - 9 pixels
        g.rect(3, 0, 3, 9, 200);           // column of 10, one shared
        for (int i = 0; i < c.dark; ++i) g.at(i % 30, 20 + i / 30) = 100;
        ExpectBackground(g, {c.found, 170});
    }
}

TEST(Background, FieldExtentStartsAtFiveMidGrayPixelsInALine)
{
    // A stray line outside a 10 x 10 field: with 5 pixels it stretches the
    // extent over empty rows (or columns) and the field is too sparse.
    for (int side = 0; side < 4; ++side)
        for (int k : {4, 5}) {
            SCOPED_TRACE(testing::Message() << "side " << side << ", " << k << " pixels");
            Gray g(30, 30, 240);
            g.rect(10, 10, 19, 19, 200);
            for (int n = 0; n < k; ++n) {
                switch (side) {
                case 0: g.at(10 + n, 0) = 200; break;
                case 1: g.at(10 + n, 29) = 200; break;
                case 2: g.at(0, 10 + n) = 200; break;
                default: g.at(29, 10 + n) = 200; break;
                }
            }
            ExpectBackground(g, {k == 4, 170});
        }
}

TEST(Background, DensityAllowsATenthOfSparseLines)
{
    // A field of 100 lines of 20 pixels, some lines thinned to perLine pixels.
    const struct { bool columns; int sparse, perLine; bool found; } cases[] = {
        {false, 10, 9, true}, {false, 11, 9, false}, {false, 11, 10, true},
        {true, 10, 9, true},  {true, 11, 9, false},  {true, 11, 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.columns ? "columns" : "rows") << ": " << c.sparse
                                        << " lines of " << c.perLine);
        Gray g(c.columns ? 100 : 20, c.columns ? 20 : 100, 200);
        for (int line = 40; line < 40 + c.sparse; ++line)
            for (int n = c.perLine; n < 20; ++n) {
                if (c.columns) g.at(line, n) = 240;
                else g.at(n, line) = 240;
            }
        ExpectBackground(g, {c.found, 170});
    }
}

TEST(Background, ThresholdSitsThirtyBelowTheMostFrequentMidGray)
{
    // Levels in units of 30 pixels, laid out along diagonals so that every
    // row and column holds one pixel of each unit.
    const struct { std::vector<std::pair<int, int>> units; int16_t want; } cases[] = {
        {{{200, 30}}, 170},
        {{{160, 30}}, 130},
        {{{224, 30}}, 194},
        {{{180, 15}, {200, 15}}, 150},
        {{{200, 15}, {180, 15}}, 150},
        {{{180, 14}, {200, 16}}, 170},
        {{{180, 16}, {200, 14}}, 150},
        {{{160, 15}, {161, 15}}, 130},
        {{{223, 15}, {224, 15}}, 193},
        {{{190, 10}, {225, 11}, {159, 9}}, 160},
        {{{190, 10}, {159, 12}, {240, 8}}, 160},
    };
    for (const auto& c : cases) {
        std::vector<int> levels;
        for (const auto& u : c.units) levels.insert(levels.end(), u.second, u.first);
        ASSERT_EQ(levels.size(), 30u);
        Gray g(30, 30, 240);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) g.at(x, y) = (BYTE)levels[(x + y) % 30];
        SCOPED_TRACE(testing::Message() << "expecting " << c.want);
        ExpectBackground(g, {true, c.want});
    }
}

TEST(Background, UniformSheetsFromTheCallersImage)
{
    const struct { int w, h, v; Outcome want; } cases[] = {
        {10, 10, 201, {true, 170}}, {10, 10, 200, {true, 169}}, {10, 10, 225, {true, 194}},
        {10, 10, 161, {true, 130}}, {10, 10, 160, {false, 0}},  {10, 10, 226, {false, 0}},
        {10, 9, 201, {false, 0}},   {9, 10, 201, {false, 0}},   {40, 12, 201, {true, 170}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " of " << c.v);
        Rig rig(fixture::Image(c.w, c.h, 1, 2, (BYTE)c.v));
        ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
        EXPECT_EQ(rig.ra->CheckBackground(), eNoErr);
        EXPECT_EQ(A::m_reThresh(*rig), c.want.found ? 1 : 0);
        EXPECT_EQ(A::m_twoThreshold(*rig), c.want.found ? c.want.threshold : 200);
        EXPECT_EQ(rig.ra->GetReThresh(), c.want.found ? 1 : 0);
    }
}

TEST(Background, BorderBandsTakeNoPart)
{
    // Bands top 3, bottom 5, left 7, right 2 of a 40 x 40 plane, all dark so
    // that counting any of them breaks the share. A stray line of 5 just
    // inside the band is ignored; one on the first inner line is not.
    const double bands[4] = {3, 5, 7, 2};
    const struct { int side, line; bool found; } cases[] = {
        {0, 2, true}, {0, 3, false}, {1, 35, true}, {1, 34, false},
        {2, 6, true}, {2, 7, false}, {3, 38, true}, {3, 37, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "side " << c.side << ", line " << c.line);
        Gray g(40, 40, 100);
        g.rect(7, 3, 37, 34, 240);
        g.rect(15, 15, 24, 24, 200);
        for (int n = 15; n < 20; ++n) {
            if (c.side < 2) g.at(n, c.line) = 200;
            else g.at(c.line, n) = 200;
        }
        ExpectBackground(g, {c.found, 170}, bands);
    }
}

TEST(Background, NoFieldLeavesDecisionAndThresholdAlone)
{
    Gray white(20, 20, 240), dark(20, 20, 159), thin(20, 20, 240), sheet(30, 30, 200);
    // Every row and every column holds four mid-gray pixels.
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            if (x / 4 == y % 5) thin.at(x, y) = 200;
    const double covered[][4] = {
        {30, 0, 0, 0}, {0, 30, 0, 0}, {0, 0, 30, 0}, {0, 0, 0, 30},
        {15, 15, 0, 0}, {0, 0, 12, 18}, {31, 31, 31, 31},
    };
    for (BOOL re : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "decision before " << re);
        ExpectBackground(white, {false, 0}, nullptr, re);
        ExpectBackground(dark, {false, 0}, nullptr, re);
        ExpectBackground(thin, {false, 0}, nullptr, re);
        for (const auto& b : covered) ExpectBackground(sheet, {false, 0}, b, re);
    }
}

// The check pixel by pixel, as the rule states it.
Outcome BackgroundByTheRule(const Gray& g, const double b[4])
{
    const auto inner = [&](int y, int x) {
        return b[0] <= y && y < g.h - b[1] && b[2] <= x && x < g.w - b[3];
    };
    std::vector<int64_t> list(256, 0), hlist((size_t)g.h, 0), wlist((size_t)g.w, 0);
    int64_t dark = 0, mid = 0;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            if (!inner(y, x)) continue;
            const int v = g.v[(size_t)y * g.w + x];
            ++list[(size_t)v];
            if (v < 160) ++dark;
            else if (v < 225) {
                ++mid;
                ++hlist[(size_t)y];
                ++wlist[(size_t)x];
            }
        }
    if (mid == 0 || 10 * mid < 3 * (dark + mid)) return {false, 0};
    int top = 0, bottom = g.h - 1, left = 0, right = g.w - 1;
    for (int y = 0; y < g.h; ++y)
        if (hlist[(size_t)y] > 4) { top = y; break; }
    for (int y = g.h - 1; y >= 0; --y)
        if (hlist[(size_t)y] > 4) { bottom = y; break; }
    for (int x = 0; x < g.w; ++x)
        if (wlist[(size_t)x] > 4) { left = x; break; }
    for (int x = g.w - 1; x >= 0; --x)
        if (wlist[(size_t)x] > 4) { right = x; break; }
    int64_t sparseRows = 0, sparseCols = 0;
    for (int y = top; y <= bottom; ++y) sparseRows += hlist[(size_t)y] <= 9;
    for (int x = left; x <= right; ++x) sparseCols += wlist[(size_t)x] <= 9;
    if (10 * sparseRows > bottom - top + 1 || 10 * sparseCols > right - left + 1) return {false, 0};
    int best = 160;
    for (int v = 161; v < 225; ++v)
        if (list[(size_t)v] > list[(size_t)best]) best = v;
    return {true, (int16_t)(best - 30)};
}

TEST(Background, LongLinesWideRowsAndLevelsAtTheRangeEnds)
{
    // Fields across the whole width on white: a column of more than 255
    // mid-gray pixels must not wrap into a sparse one, and widths lie beside
    // the 32-pixel steps of the row scans.
    const double none[4] = {0, 0, 0, 0}, bands[4] = {2.5, 3, 4.5, 1};
    const struct { int w, h, rows; } fields[] = {
        {70, 400, 261}, {70, 400, 256}, {33, 300, 255}, {1000, 20, 20}, {70, 400, 9}, {70, 400, 10}, {31, 40, 40},
    };
    for (const auto& f : fields)
        for (const double* b : {none, bands}) {
            SCOPED_TRACE(testing::Message() << f.w << "x" << f.h << ", field of " << f.rows << " rows, bands "
                                            << (b == none ? "none" : "2.5/3/4.5/1"));
            Gray g(f.w, f.h, 240);
            g.rect(0, 0, f.w - 1, f.rows - 1, 200);
            const Outcome want = BackgroundByTheRule(g, b);
            ExpectBackground(g, want, b);
        }
    // Exactly 30 % mid-gray among the counted pixels of a 70 x 100 plane
    // (21 a row, 30 a column, the rest 159), then one fewer, then 159s
    // turned into levels that count in neither range: each level at the
    // range ends, in the vector part of a row and in its rest, decides.
    const struct { int mid, fewer, turned, into; Outcome want; } shares[] = {
        {200, 0, 0, 0, {true, 170}},   {200, 1, 0, 0, {false, 0}},   {200, 1, 3, 225, {false, 0}},
        {200, 1, 4, 225, {true, 170}}, {200, 1, 4, 255, {true, 170}}, {160, 0, 0, 0, {true, 130}},
        {224, 0, 0, 0, {true, 194}},   {224, 1, 0, 0, {false, 0}},
    };
    for (int at : {0, 66})
        for (const auto& c : shares) {
            SCOPED_TRACE(testing::Message() << "mid-gray " << c.mid << ", " << c.fewer << " fewer, " << c.turned
                                            << " of 159 into " << c.into << ", column " << at);
            Gray g(70, 100, 159);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 70; ++x)
                    if ((x + 7 * y) % 10 < 3) g.at(x, y) = (BYTE)c.mid;
            for (int y = 0, n = 0; n < c.fewer; ++y)
                if ((at + 7 * y) % 10 < 3) {
                    g.at(at, y) = 159;
                    ++n;
                }
            for (int y = 0, n = 0; n < c.turned; ++y)
                if ((at + 7 * y) % 10 >= 3) {
                    g.at(at, y) = (BYTE)c.into;
                    ++n;
                }
            ASSERT_EQ(BackgroundByTheRule(g, none).found, c.want.found);
            ExpectBackground(g, c.want, none);
        }
    // Levels 0, 159, 160, 224, 225, 255 at every column position, in
    // proportions that move the share and the most frequent level.
    std::mt19937 rnd(5);
    const int levels[] = {0, 159, 160, 224, 225, 255, 200};
    for (int w : {7, 32, 45, 97})
        for (int trial = 0; trial < 20; ++trial) {
            Gray g(w, 37, 240);
            unsigned weights[7];
            for (unsigned& k : weights) k = (unsigned)(rnd() % 5);
            unsigned total = 0;
            for (unsigned k : weights) total += k;
            if (total == 0) continue;
            for (BYTE& v : g.v) {
                unsigned pick = (unsigned)(rnd() % total), k = 0;
                while (pick >= weights[k]) pick -= weights[k++];
                v = (BYTE)levels[k];
            }
            SCOPED_TRACE(testing::Message() << "width " << w << ", trial " << trial);
            ExpectBackground(g, BackgroundByTheRule(g, none), none);
            ExpectBackground(g, BackgroundByTheRule(g, bands), bands);
        }
}

TEST(Background, WithoutGrayPlane)
{
    Rig rig(12, 12);
    EXPECT_EQ(rig.ra->CheckBackground(), eMemFullErr);
    EXPECT_EQ(A::m_reThresh(*rig), 0);
    EXPECT_EQ(A::m_twoThreshold(*rig), 200);
    EXPECT_EQ(A::m_gryData(*rig), nullptr);
}

}  // namespace
