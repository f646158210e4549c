// Binarisation: block geometry, block thresholds and both methods.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "recognizer_rig.h"

namespace {

using namespace recognizer_rig;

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
    fixture::SetPlane(A::m_labDataPluse(*rig), std::vector<int32_t>(rig.pixels(), 7));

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
        fixture::SetPlane(A::m_labDataPluse(*rig), std::vector<int32_t>(64, 6));
        int32_t* lab = A::m_labData(*rig);
        int32_t* pluse = A::m_labDataPluse(*rig);
        EXPECT_EQ(Binarize(*rig, m), eMemFullErr);
        EXPECT_EQ(A::m_labData(*rig), lab);
        EXPECT_EQ(A::m_labDataPluse(*rig), pluse);
        EXPECT_EQ(rig.lab(), std::vector<int32_t>(64, 5));
        EXPECT_EQ(rig.pluse(), std::vector<int32_t>(64, 6));
    }
}

}  // namespace
