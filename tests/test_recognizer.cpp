// First recognition stages: gray plane, background check, edge test and
// binarisation.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "region_analyzer.h"
#include "test_access.h"

namespace {

using A = RegionAnalyzerTestAccess;
using fixture::GuardedPages;


// Bytes an image occupies up to its last pixel (the last row's padding
// excluded).
size_t UsedBytes(const fixture::Image& img)
{
    return (size_t)img.rowBytes * (img.h - 1) + (size_t)img.w * img.bpp;
}

// Padding and the ignored byte of four-byte pixels get values that would
// change any result they took part in.
void Poison(fixture::Image& img, BYTE padding)
{
    for (int y = 0; y < img.h; ++y) {
        BYTE* row = &img.bytes[(size_t)y * img.rowBytes];
        for (size_t b = (size_t)img.w * img.bpp; b < img.rowBytes; ++b) row[b] = padding;
        if (img.layout == 2)
            for (int x = 0; x < img.w; ++x) row[x * 4] = (BYTE)(x * 37 + y * 91 + 13);
    }
}

// Gray level by the exact integer form of the weighted sum.
int IntegerGray(int r, int g, int b)
{
    const int s = 30 * r + 59 * g + 11 * b;
    const int t = b - 20 * r - 56 * g;
    return s / 100 - (s % 100 == 0 && t < 0 ? 1 : 0);
}

// An analyzer over a caller image it keeps alive.
struct Rig : fixture::Analyzer {
    explicit Rig(fixture::Image image, TIP_THRESHOLD tips = fixture::NoBands()) : Analyzer(std::move(image), tips)
    {
    }
    // Plain white caller image: no edges, so only the installed gray plane
    // decides.
    Rig(int w, int h) : Rig(fixture::Image(w, h)) {}

    // Move the image's used bytes so that they end at the guard page, and
    // analyse them there.
    void moveOnto(const GuardedPages& pages)
    {
        BYTE* start = pages.endingAtGuard(UsedBytes(img));
        std::memcpy(start, img.bytes.data(), UsedBytes(img));
        doc.pTargetImage = start;
        Rebuild();
    }

    void setGray(const std::vector<BYTE>& v) { fixture::SetPlane(A::m_gryData(*ra), v); }
    void setBands(double top, double bottom, double left, double right)
    {
        TIP_THRESHOLD& t = A::m_tipThreshold(*ra);
        t.top.W = top;
        t.bottom.W = bottom;
        t.left.W = left;
        t.right.W = right;
    }
    std::vector<BYTE> gray() const
    {
        const BYTE* p = A::m_gryData(*ra);
        return p ? std::vector<BYTE>(p, p + pixels()) : std::vector<BYTE>();
    }
    std::vector<int32_t> lab() const
    {
        const int32_t* p = A::m_labData(*ra);
        return p ? std::vector<int32_t>(p, p + pixels()) : std::vector<int32_t>();
    }
    // The dark-or-edge plane, from its bits.
    std::vector<int32_t> pluse() const
    {
        if (A::m_plusBits(*ra) == nullptr) return {};
        std::vector<int32_t> v(pixels());
        A::ExpandPlusBits(*ra, v.data());
        return v;
    }
};

// A gray plane built in code.
struct Gray {
    int w, h;
    std::vector<BYTE> v;
    Gray(int width, int height, int fill) : w(width), h(height), v((size_t)width * height, (BYTE)fill) {}
    BYTE& at(int x, int y) { return v[(size_t)y * w + x]; }
    void rect(int x0, int y0, int x1, int y1, int g)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) at(x, y) = (BYTE)g;
    }
};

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

// ============================================================ binarisation

enum Method { kByThreshold, kByBlock };

int16_t Binarize(RegionAnalyzer& ra, Method m)
{
    return m == kByThreshold ? ra.BinarizeByThreshold() : ra.BinarizeByBlock();
}

TEST(BlockGeometry, WhichRowsAndColumnsEachBlockSeesAndServes)
{
    // Lines of 205/225/250 (which alone give a block the threshold 226) on a
    // plane of 100 with the fallback threshold 50: a pixel of 100 is dark
    // exactly where its block saw a line. Rows are tested on 10 columns,
    // columns on 14 rows, so that every block sees the three levels equally.
    struct Span { int first, last; };
    const struct {
        const char* name;
        bool columns;
        int size;
        std::vector<Span> lines, served;
    } cases[] = {
        {"700 rows", false, 700, {{0, 98}, {650, 699}}, {{0, 124}, {620, 699}}},
        {"100 rows, last row unseen", false, 100, {{99, 99}}, {}},
        {"100 rows, last block", false, 100, {{98, 98}}, {{82, 99}}},
        {"10 rows", false, 10, {{7, 7}}, {{7, 9}}},
        {"9 rows, first row", false, 9, {{0, 0}}, {{0, 8}}},
        {"9 rows, second row", false, 9, {{1, 1}}, {}},
        {"5 rows", false, 5, {{0, 0}}, {{0, 4}}},
        {"4 rows", false, 4, {{0, 3}}, {}},
        {"500 columns", true, 500, {{0, 98}, {450, 499}}, {{0, 124}, {422, 499}}},
        {"7 columns, last column unseen", true, 7, {{6, 6}}, {}},
        {"7 columns, last block", true, 7, {{5, 5}}, {{5, 6}}},
        {"6 columns, first column", true, 6, {{0, 0}}, {{0, 5}}},
        {"6 columns, second column", true, 6, {{1, 1}}, {}},
        {"4 columns", true, 4, {{0, 0}}, {{0, 3}}},
        {"3 columns", true, 3, {{0, 2}}, {}},
    };
    const int levels[3] = {205, 225, 250};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.columns ? c.size : 10, h = c.columns ? 14 : c.size;
        Gray g(w, h, 100);
        for (const Span& s : c.lines)
            for (int line = s.first; line <= s.last; ++line)
                for (int n = 0; n < (c.columns ? h : w); ++n) {
                    if (c.columns) g.at(line, n) = (BYTE)levels[n % 3];
                    else g.at(n, line) = (BYTE)levels[n % 3];
                }
        Rig rig(w, h);
        rig.setGray(g.v);
        rig.ra->SetTwoThreshold(50);
        ASSERT_EQ(rig.ra->BinarizeByBlock(), eNoErr);
        const std::vector<int32_t> lab = rig.lab(), pluse = rig.pluse();
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int at = c.columns ? x : y;
                bool served = false;
                for (const Span& s : c.served) served = served || (at >= s.first && at <= s.last);
                const int want = g.at(x, y) < (served ? 226 : 50) ? 1 : 0;
                const size_t k = (size_t)y * w + x;
                if ((lab[k] != want || pluse[k] != want) && ++wrong <= 5)
                    ADD_FAILURE() << "row " << y << ", column " << x << ": got " << lab[k] << "/"
                                  << pluse[k] << ", want " << want;
            }
    }
}

TEST(BlockGeometry, EveryBlockOfTheGrid)
{
    // 700 x 500: blocks of 150 x 150 stepping by 99. A 48 x 48 patch of
    // 205/225/250 in the part of a block no neighbour sees gives it 226; the
    // blocks of a checkerboard get one, the others keep the fallback 50.
    const int w = 500, h = 700;
    const int rowStart[7] = {0, 150, 249, 348, 447, 546, 645};
    const int colStart[5] = {0, 150, 249, 348, 447};
    // First row (column) served by each block row (column).
    const int rowServed[7] = {0, 125, 224, 323, 422, 521, 620};
    const int colServed[5] = {0, 125, 224, 323, 422};
    const int levels[3] = {205, 225, 250};
    Gray g(w, h, 100);
    for (int s = 0; s < 7; ++s)
        for (int t = 0; t < 5; ++t)
            if ((s + t) % 2 == 0)
                for (int y = rowStart[s]; y < rowStart[s] + 48; ++y)
                    for (int x = colStart[t]; x < colStart[t] + 48; ++x) g.at(x, y) = (BYTE)levels[(x + y) % 3];
    Rig rig(w, h);
    rig.setGray(g.v);
    rig.ra->SetTwoThreshold(50);
    ASSERT_EQ(rig.ra->BinarizeByBlock(), eNoErr);
    const std::vector<int32_t> lab = rig.lab();
    int wrong = 0;
    for (int y = 0, s = 0; y < h; ++y) {
        while (s < 6 && y >= rowServed[s + 1]) ++s;
        for (int x = 0, t = 0; x < w; ++x) {
            while (t < 4 && x >= colServed[t + 1]) ++t;
            const int want = g.at(x, y) < ((s + t) % 2 == 0 ? 226 : 50) ? 1 : 0;
            if (lab[(size_t)y * w + x] != want && ++wrong <= 5)
                ADD_FAILURE() << "row " << y << ", column " << x << " (block " << s << "," << t
                              << "): got " << lab[(size_t)y * w + x] << ", want " << want;
        }
    }
}

TEST(BlockThreshold, SearchOverTheBrightLevelsOfOneBlock)
{
    // On a 500 x 100 plane the rows 86..98, columns 0..98 belong to block
    // (6, 0) alone. Row 99 belongs to no block but is served by block row 6,
    // so probes 200..255 there read the block's threshold off directly.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> hist;  // level, count
        int16_t fallback, want;
    } cases[] = {
        {"split at 210 already perfect", {{205, 50}, {240, 100}}, 200, 200},
        {"nothing bright below 210", {{215, 50}, {240, 100}}, 200, 200},
        {"best split 213", {{205, 10}, {212, 40}, {240, 100}}, 200, 213},
        {"lowest of equal splits", {{205, 30}, {225, 30}, {250, 30}}, 200, 226},
        {"class 1 runs empty", {{209, 1}, {210, 1}}, 200, 200},
        {"no bright pixel", {{150, 40}, {199, 40}}, 200, 200},
        {"one bright level", {{205, 100}}, 200, 200},
        // The stored variances of splits 214 ... 219 stand exactly in the ratio
        // 4/5, whose quotient rounds to the constant 0.8: not enough.
        {"stored variances exactly four fifths", {{208, 4}, {213, 6}, {219, 6}}, 200, 200},
        // At 229 the quotient rounds to 0.8 and the exact ratio lies above it.
        {"quotient rounds to four fifths from above", {{204, 1}, {228, 4}, {252, 4}}, 200, 229},
        {"just above four fifths", {{200, 1}, {210, 2}, {221, 3}}, 200, 211},
        {"split at 230", {{205, 1}, {229, 1}, {250, 3}}, 200, 230},
        {"better split past 230", {{200, 1}, {230, 1}, {255, 4}}, 200, 200},
        {"fallback, split at 210 perfect", {{205, 50}, {240, 100}}, 207, 207},
        {"fallback, no bright pixel", {{150, 40}}, 207, 207},
        {"fallback, stored variances exactly four fifths", {{208, 4}, {213, 6}, {219, 6}}, 207, 207},
        {"fallback unused", {{205, 10}, {212, 40}, {240, 100}}, 207, 213},
    };
    const int w = 500, h = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Gray g(w, h, 100);
        int slot = 0;
        for (const auto& lc : c.hist)
            for (int n = 0; n < lc.second; ++n, ++slot) g.at(slot % 99, 86 + slot / 99) = (BYTE)lc.first;
        ASSERT_LE(slot, 13 * 99);
        for (int j = 0; j <= 55; ++j) g.at(j, 99) = (BYTE)(200 + j);
        Rig rig(w, h);
        rig.setGray(g.v);
        rig.ra->SetTwoThreshold(c.fallback);
        ASSERT_EQ(rig.ra->BinarizeByBlock(), eNoErr);
        const std::vector<int32_t> lab = rig.lab();
        std::vector<int32_t> got(lab.begin() + 99 * w, lab.begin() + 99 * w + 56), want(56);
        int dark = 0;
        for (int j = 0; j <= 55; ++j) {
            dark += got[j];
            want[j] = 200 + j < c.want ? 1 : 0;
        }
        EXPECT_EQ(200 + dark, c.want) << "threshold read off the probes";
        EXPECT_EQ(got, want) << "probes 200..255";
    }
}

TEST(Binarize, BordersLowerTheThreshold)
{
    // Grays below 200 only, so every block falls back to the global threshold
    // and both methods must agree. Bands: top 2 at 0, bottom 3 at 120, left 4
    // at 255 (above the threshold: no effect), right 1 at 60.
    const int w = 12, h = 10;
    Gray g(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) g.at(x, y) = (BYTE)(((y * w + x) * 7) % 200);
    g.at(0, 0) = 0;
    for (Method m : {kByThreshold, kByBlock}) {
        SCOPED_TRACE(m == kByThreshold ? "by threshold" : "by block");
        Rig rig(w, h);
        rig.setGray(g.v);
        rig.setBands(2, 3, 4, 1);
        TIP_THRESHOLD& t = A::m_tipThreshold(*rig);
        t.top.Thre = 0;
        t.bottom.Thre = 120;
        t.left.Thre = 255;
        t.right.Thre = 60;
        rig.ra->SetTwoThreshold(180);
        ASSERT_EQ(Binarize(*rig, m), eNoErr);
        const std::vector<int32_t> lab = rig.lab(), pluse = rig.pluse();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int thr = 180;
                if (y < 2) thr = 0;
                if (y >= 7 && thr > 120) thr = 120;
                if (x >= 11 && thr > 60) thr = 60;
                const size_t k = (size_t)y * w + x;
                const int want = g.at(x, y) < thr ? 1 : 0;
                EXPECT_EQ(lab[k], want) << "row " << y << ", column " << x;
                EXPECT_EQ(pluse[k], want) << "row " << y << ", column " << x;
            }
    }
}

TEST(Binarize, BandWithoutDarkPixelsStillMarksEdges)
{
    // Top band of 4 rows at 0 over an image that is dark everywhere else
    // (threshold 255); a sharp step crosses the band.
    for (Method m : {kByThreshold, kByBlock})
        for (bool useEdge : {true, false}) {
            SCOPED_TRACE(testing::Message() << (m == kByThreshold ? "by threshold" : "by block")
                                            << (useEdge ? "" : ", edge test off"));
            fixture::Image img(10, 8, 0, 3, 100);
            img.fillRect(5, 0, 9, 7, 200, 200, 200);
            Rig rig(std::move(img));
            rig.setBands(4, 0, 0, 0);
            A::m_tipThreshold(*rig).top.Thre = 0;
            rig.ra->SetTwoThreshold(255);
            ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
            A::m_bUseEdge(*rig) = useEdge;
            ASSERT_EQ(Binarize(*rig, m), eNoErr);
            const std::vector<int32_t> lab = rig.lab(), pluse = rig.pluse();
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 10; ++x) {
                    const size_t k = (size_t)y * 10 + x;
                    const int dark = y >= 4 ? 1 : 0;
                    const int edge = useEdge && (y == 2 || y == 3) && (x == 4 || x == 5) ? 1 : 0;
                    EXPECT_EQ(lab[k], dark) << "row " << y << ", column " << x;
                    EXPECT_EQ(pluse[k], dark | edge) << "row " << y << ", column " << x;
                }
        }
}

TEST(Binarize, BlocksMarkLightEdgesInTheSecondPlaneOnly)
{
    // Grays 230 and 250: no block finds a split, nothing reaches 200.
    fixture::Image img(12, 10, 2, 4, 231);
    img.fillRect(6, 0, 11, 9, 251, 251, 251);
    Poison(img, 0);
    Rig rig(std::move(img));
    ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
    ASSERT_EQ(rig.ra->BinarizeByBlock(), eNoErr);
    const std::vector<int32_t> lab = rig.lab(), pluse = rig.pluse();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            const size_t k = (size_t)y * 12 + x;
            EXPECT_EQ(lab[k], 0) << y << "," << x;
            EXPECT_EQ(pluse[k], y >= 2 && y <= 8 && (x == 5 || x == 6) ? 1 : 0) << y << "," << x;
        }
}

TEST(Binarize, OneThresholdForTheWholeImage)
{
    // Pixel n is (n, n, n), gray max(n - 1, 0); edges switched off by a
    // threshold no filter sum reaches.
    const int16_t thresholds[] = {255, 0, 100, 1, -5, 300, 254};
    for (int16_t thr : thresholds) {
        SCOPED_TRACE(testing::Message() << "threshold " << thr);
        fixture::Image img(16, 16, 1, 5);
        for (int n = 0; n < 256; ++n) img.setGray(n % 16, n / 16, n);
        Poison(img, 0);
        Rig rig(std::move(img));
        A::m_diff(*rig) = INT32_MAX;
        ASSERT_EQ(rig.ra->MakeGrayData(), eNoErr);
        rig.ra->SetTwoThreshold(thr);
        ASSERT_EQ(rig.ra->BinarizeByThreshold(), eNoErr);
        const std::vector<int32_t> lab = rig.lab(), pluse = rig.pluse();
        for (int n = 0; n < 256; ++n) {
            const int gray = n > 0 ? n - 1 : 0;
            EXPECT_EQ(lab[n], gray < thr ? 1 : 0) << "pixel " << n;
            EXPECT_EQ(pluse[n], lab[n]) << "pixel " << n;
        }
        if (thr == 100) {
            EXPECT_EQ(lab[101], 0) << "gray equal to the threshold is not dark";
        }
    }
}

TEST(Binarize, ASecondRunReplacesBothPlanes)
{
    Rig rig(6, 12);
    rig.setGray(std::vector<BYTE>(rig.pixels(), 120));
    fixture::SetPlane(A::m_labData(*rig), std::vector<int32_t>(rig.pixels(), 7));
    fixture::SetPlane(A::m_plusBits(*rig), std::vector<uint64_t>(12, 0x5555555555555555ull));

    rig.ra->SetTwoThreshold(255);
    ASSERT_EQ(rig.ra->BinarizeByThreshold(), eNoErr);
    EXPECT_EQ(rig.lab(), std::vector<int32_t>(rig.pixels(), 1));
    EXPECT_EQ(rig.pluse(), std::vector<int32_t>(rig.pixels(), 1));

    rig.ra->SetTwoThreshold(0);
    ASSERT_EQ(rig.ra->BinarizeByBlock(), eNoErr);
    EXPECT_EQ(rig.lab(), std::vector<int32_t>(rig.pixels(), 0));
    EXPECT_EQ(rig.pluse(), std::vector<int32_t>(rig.pixels(), 0));
}

TEST(Binarize, WithoutGrayPlane)
{
    for (Method m : {kByThreshold, kByBlock}) {
        Rig rig(8, 8);
        fixture::SetPlane(A::m_labData(*rig), std::vector<int32_t>(64, 5));
        fixture::SetPlane(A::m_plusBits(*rig), std::vector<uint64_t>(8, 6));
        int32_t* lab = A::m_labData(*rig);
        uint64_t* pluse = A::m_plusBits(*rig);
        EXPECT_EQ(Binarize(*rig, m), eMemFullErr);
        EXPECT_EQ(A::m_labData(*rig), lab);
        EXPECT_EQ(A::m_plusBits(*rig), pluse);
        EXPECT_EQ(rig.lab(), std::vector<int32_t>(64, 5));
        EXPECT_EQ(std::vector<uint64_t>(pluse, pluse + 8), std::vector<uint64_t>(8, 6));
    }
}

}  // namespace
