// Area labelling.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "label_plane.h"
#include "reference_analyzer.h"

namespace {

using namespace label_plane;

// ------------------------------------------------------------------ labelling

TEST(LabelAreas, EmptyPlaneHasNoAreas)
{
    Plane p({"......", "......", "......"});
    p.labelled();
    EXPECT_EQ(0, A::m_AreaNumber(*p));
    EXPECT_EQ(std::vector<int32_t>(18, 0), p.plane());
}

TEST(LabelAreas, SinglePixelAnywhere)
{
    const std::pair<int, int> spots[] = {{0, 0}, {0, 6}, {4, 0}, {4, 6}, {2, 3}, {0, 3}, {3, 6}};
    for (auto rc : spots) {
        SCOPED_TRACE(testing::Message() << "row " << rc.first << " col " << rc.second);
        Plane p(7, 5);
        std::vector<int32_t> v(35, 0);
        v[(size_t)rc.first * 7 + rc.second] = 1;
        fixture::SetPlane(A::m_labData(*p), v);
        p.labelled();
        ASSERT_EQ(1, A::m_AreaNumber(*p));
        ExpectRect(p.area(2), rc.first, rc.first, rc.second, rc.second, 1);
        EXPECT_EQ(2, p.at(rc.first, rc.second));
    }
}

TEST(LabelAreas, CornerTouchJoinsBothDiagonals)
{
    {
        Plane p({"#.", ".#"});
        p.labelled();
        ASSERT_EQ(1, A::m_AreaNumber(*p));
        EXPECT_EQ(Expect({"2.", ".2"}), p.plane());
        ExpectRect(p.area(2), 0, 1, 0, 1, 2);
    }
    {
        Plane p({".#", "#."});
        p.labelled();
        ASSERT_EQ(1, A::m_AreaNumber(*p));
        EXPECT_EQ(Expect({".2", "2."}), p.plane());
        ExpectRect(p.area(2), 0, 1, 0, 1, 2);
    }
}

// In a flat plane the neighbour "up-right" of the last column and "left" /
// "up-left" of the first column are pixels at the other end of a row: they
// must never be taken as neighbours.
TEST(LabelAreas, NoNeighbourAcrossRowEnds)
{
    struct Case {
        const char* what;
        Rows rows;
        Rows expected;
    } cases[] = {
        {"up-right of the last column", {".....", "#...#"}, {".....", "2...3"}},
        {"left of the first column", {"....#", "#...."}, {"....2", "3...."}},
        {"up-left of the first column", {"....#", ".....", "#...."}, {"....2", ".....", "3...."}},
        {"last column, one row down", {"#...#", "....#", "#...."}, {"2...3", "....3", "4...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plane p(c.rows);
        p.labelled();
        EXPECT_EQ(Expect(c.expected), p.plane());
    }
}

TEST(LabelAreas, UShapeIsOneAreaAndTheNextGetsThree)
{
    Plane p({"#...#", "#...#", "#####", ".....", ".##..", "....."});
    p.labelled();
    ASSERT_EQ(2, A::m_AreaNumber(*p));
    EXPECT_EQ(Expect({"2...2", "2...2", "22222", ".....", ".33..", "....."}), p.plane());
    ExpectRect(p.area(2), 0, 2, 0, 4, 9);
    ExpectRect(p.area(3), 4, 4, 1, 2, 2);
}

TEST(LabelAreas, NumberedByFirstPixelInScanOrder)
{
    // The big area starts lower; the small one on the top row comes first.
    Plane p({"......#", "###....", "###....", "###...."});
    p.labelled();
    EXPECT_EQ(Expect({"......2", "333....", "333....", "333...."}), p.plane());
    ExpectRect(p.area(2), 0, 0, 6, 6, 1);
    ExpectRect(p.area(3), 1, 3, 0, 2, 9);

    // Same top row: the one further left comes first, whatever its size.
    Plane q({"#...##", "....##", "....##"});
    q.labelled();
    EXPECT_EQ(Expect({"2...33", "....33", "....33"}), q.plane());
}

TEST(LabelAreas, SplitGroupEndsWithTwoLabels)
{
    Plane p(8, 8);
    std::vector<int32_t> v(64, 0);
    const std::pair<int, int> marks[] = {{0, 0}, {0, 5}, {1, 1}, {1, 3}, {1, 4}, {1, 5}, {2, 2}};
    for (auto rc : marks) v[(size_t)rc.first * 8 + rc.second] = 1;
    fixture::SetPlane(A::m_labData(*p), v);
    p.labelled();
    ASSERT_EQ(2, A::m_AreaNumber(*p));
    ExpectRect(p.area(2), 0, 2, 0, 3, 4);
    ExpectRect(p.area(3), 0, 1, 4, 5, 3);
    EXPECT_EQ(2, p.at(0, 0));
    EXPECT_EQ(2, p.at(1, 1));
    EXPECT_EQ(2, p.at(1, 3));
    EXPECT_EQ(2, p.at(2, 2));
    EXPECT_EQ(3, p.at(0, 5));
    EXPECT_EQ(3, p.at(1, 4));
    EXPECT_EQ(3, p.at(1, 5));
}

// The first neighbour enters with its own label, not with its table entry:
// here (2,3) keeps provisional 4, so only entry 4 is lowered when (2,4)
// joins label 2, and (1,0)-(2,1) stays apart.
TEST(LabelAreas, FirstNeighbourEntersWithItsOwnLabel)
{
    Plane p({"....#.", "#.#..#", ".#.##."});
    p.labelled();
    ASSERT_EQ(2, A::m_AreaNumber(*p));
    EXPECT_EQ(Expect({"....2.", "3.2..2", ".3.22."}), p.plane());
    ExpectRect(p.area(2), 0, 2, 2, 5, 5);
    ExpectRect(p.area(3), 1, 2, 0, 1, 2);
}

// Planes that need more labels than a quarter of their pixels.
TEST(LabelAreas, TinyPlanes)
{
    struct Case {
        Rows rows;
        Rows expected;
    } cases[] = {
        {{"#"}, {"2"}},
        {{"#.", ".."}, {"2.", ".."}},
        {{"..", ".#"}, {"..", ".2"}},
        {{"#.#"}, {"2.3"}},
        {{"#", ".", "#"}, {"2", ".", "3"}},
        {{"#.#.#"}, {"2.3.4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows[0]);
        Plane p(c.rows);
        p.labelled();
        EXPECT_EQ(Expect(c.expected), p.plane());
    }
}

// Isolated pixels on every second row and column: the most labels a plane
// can need, ceil(H/2) * ceil(W/2).
TEST(LabelAreas, CheckerboardOfIsolatedPixels)
{
    const std::pair<int, int> sizes[] = {{7, 9}, {8, 8}, {9, 1}, {1, 9}, {64, 63}};
    for (auto wh : sizes) {
        const int w = wh.first, h = wh.second;
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        Plane p(w, h);
        std::vector<int32_t> v((size_t)w * h, 0);
        for (int r = 0; r < h; r += 2)
            for (int c = 0; c < w; c += 2) v[(size_t)r * w + c] = 1;
        fixture::SetPlane(A::m_labData(*p), v);
        p.labelled();
        const int perRow = (w + 1) / 2;
        ASSERT_EQ(perRow * ((h + 1) / 2), A::m_AreaNumber(*p));
        bool ok = true;
        for (int r = 0; r < h && ok; ++r)
            for (int c = 0; c < w && ok; ++c) {
                const int32_t want = (r % 2 == 0 && c % 2 == 0) ? 2 + (r / 2) * perRow + c / 2 : 0;
                if (p.at(r, c) != want) {
                    ADD_FAILURE() << "at row " << r << " col " << c << ": " << p.at(r, c) << " != " << want;
                    ok = false;
                }
                if (want > 1) {
                    const AREA_RECT& e = p.area(want);
                    if (e.cr.top != r || e.cr.bottom != r || e.cr.left != c || e.cr.right != c || e.number != 1) {
                        ADD_FAILURE() << "entry of label " << want;
                        ok = false;
                    }
                }
            }
    }
}

TEST(LabelAreas, SecondRunReplacesTheTable)
{
    Plane p({"#..#", "....", "#..#"});
    p.labelled();
    ASSERT_EQ(4, A::m_AreaNumber(*p));
    fixture::SetPlane(A::m_labData(*p), std::vector<int32_t>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0});
    p.labelled();
    ASSERT_EQ(1, A::m_AreaNumber(*p));
    ExpectRect(p.area(2), 1, 1, 1, 2, 2);
}

// Without a label plane labelling binarises first; a dense mid-gray field
// switches it to one fixed threshold.
TEST(LabelAreas, BuildsItsOwnPlanesWhenNoneExist)
{
    {
        Plane p(20, 20);
        p.img.fillRect(3, 3, 6, 6, 40, 40, 40);
        p.img.fillRect(12, 10, 16, 15, 40, 40, 40);
        ASSERT_EQ(nullptr, A::m_labData(*p));
        p.labelled();
        EXPECT_NE(nullptr, A::m_gryData(*p));
        EXPECT_NE(nullptr, A::m_labDataPluse(*p));
        EXPECT_EQ(nullptr, A::m_lpvSat(*p)) << "the saturation plane is not built here";
        EXPECT_EQ(0, A::m_reThresh(*p));
        ASSERT_EQ(2, A::m_AreaNumber(*p));
        ExpectRect(p.area(2), 3, 6, 3, 6, 16);
        ExpectRect(p.area(3), 10, 15, 12, 16, 30);
    }
    {
        // Sheet of gray 200 with a patch of gray 180 and a dark patch: the
        // fixed threshold 170 keeps only the dark one.
        Plane p(20, 20);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 20; ++x) p.img.setGray(x, y, 201);
        p.img.fillRect(3, 3, 6, 6, 181, 181, 181);
        p.img.fillRect(12, 12, 15, 15, 50, 50, 50);
        p.labelled();
        EXPECT_EQ(1, A::m_reThresh(*p));
        EXPECT_EQ(170, A::m_twoThreshold(*p));
        ASSERT_EQ(1, A::m_AreaNumber(*p));
        ExpectRect(p.area(2), 12, 15, 12, 15, 16);
    }
}

TEST(LabelAreas, PassesOnTheFailureOfAnEarlierStage)
{
    Plane p(8, 8);
    A::m_dtImgData(*p).pTargetImage = nullptr;
    EXPECT_EQ(eParameterErr, (*p).LabelAreas());
    EXPECT_EQ(nullptr, A::m_labData(*p));
    EXPECT_EQ(nullptr, A::m_AreaRct(*p));
    EXPECT_EQ(0, A::m_AreaNumber(*p));
}

// The first difference between the library's labelling of a plane of 0s
// and 1s and the plain reference's, or an empty string.
std::string DiffFromReference(int w, int h, const std::vector<int32_t>& v)
{
    Plane p(w, h);
    p.labels(v);
    if ((*p).LabelAreas() != eNoErr) return "the library failed";
    ref::Analyzer r(&p.doc, fixture::NoBands());
    r.SetLabelPlane(v);
    r.LabelAreas();
    int32_t bytes = 0;
    const int32_t* want = r.GetLabelData(&bytes);
    const std::vector<int32_t> got = p.plane();
    for (size_t k = 0; k < got.size(); ++k)
        if (got[k] != want[k])
            return testing::PrintToString(got[k]) + " for " + testing::PrintToString(want[k]) + " at row " +
                   std::to_string(k / w) + " col " + std::to_string(k % w);
    const std::vector<AREA_RECT>& areas = r.AreaTable();
    if (p.table().size() != areas.size())
        return std::to_string(p.table().size()) + " areas for " + std::to_string(areas.size());
    for (size_t a = 0; a < areas.size(); ++a)
        if (!SameRect(p.table()[a], areas[a])) return "entry of label " + std::to_string(a + 2);
    return "";
}

std::vector<int32_t> Random(int w, int h, double density, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::bernoulli_distribution mark(density);
    std::vector<int32_t> v((size_t)w * h);
    for (int32_t& x : v) x = mark(gen) ? 1 : 0;
    return v;
}

// A square spiral of one-pixel strokes, one pixel apart: its inner turns
// start as areas of their own and join the outer ones rows later.
std::vector<int32_t> Spiral(int n)
{
    std::vector<int32_t> v((size_t)n * n, 0);
    int top = 0, left = 0, bottom = n - 1, right = n - 1;
    while (top <= bottom && left <= right) {
        for (int c = left; c <= right; ++c) v[(size_t)top * n + c] = 1;
        for (int r = top; r <= bottom; ++r) v[(size_t)r * n + right] = 1;
        for (int c = left; c <= right; ++c) v[(size_t)bottom * n + c] = 1;
        for (int r = top + 2; r <= bottom; ++r) v[(size_t)r * n + left] = 1;
        top += 2;
        left += 2;
        bottom -= 2;
        right -= 2;
        if (top <= bottom) v[(size_t)top * n + left - 1] = 1;
    }
    return v;
}

// Strokes of the given slope (columns per row, negative: leaning left) every
// `gap` columns, each joined to the next by a bottom row every other stroke:
// many labels that meet late and from both sides.
std::vector<int32_t> Strokes(int w, int h, int slope, int gap)
{
    std::vector<int32_t> v((size_t)w * h, 0);
    for (int s = -h * 2; s < w + h * 2; s += gap)
        for (int r = 0; r < h; ++r) {
            const int c = s + slope * r;
            if (c >= 0 && c < w) v[(size_t)r * w + c] = 1;
        }
    for (int c = 0; c < w; c += 2 * gap)
        for (int k = c; k < std::min(w, c + gap + 1); ++k) v[(size_t)(h - 1) * w + k] = 1;
    return v;
}

// Filled discs of random place and size, some overlapping: large areas with
// a few runs per row.
std::vector<int32_t> Discs(int w, int h, int count, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<int32_t> v((size_t)w * h, 0);
    for (int n = 0; n < count; ++n) {
        const int cx = (int)(gen() % (uint32_t)w), cy = (int)(gen() % (uint32_t)h);
        const int rad = 1 + (int)(gen() % (uint32_t)std::max(2, std::min(w, h) / 4));
        for (int r = std::max(0, cy - rad); r <= std::min(h - 1, cy + rad); ++r)
            for (int c = std::max(0, cx - rad); c <= std::min(w - 1, cx + rad); ++c)
                if ((r - cy) * (r - cy) + (c - cx) * (c - cx) <= rad * rad) v[(size_t)r * w + c] = 1;
    }
    return v;
}

// The rule is not union-find, so only the rule itself gives its labels: the
// library's run-based scan must give the reference's plane and area table on
// shapes that merge late or from the right, on single rows and columns, and
// on planes with few runs per row (whose rows' labels are kept apart from
// the plane) as well as on noise (whose rows' labels go into the plane).
TEST(LabelAreas, AnswersAsThePlainReference)
{
    struct Case {
        std::string what;
        int w, h;
        std::vector<int32_t> v;
    };
    std::vector<Case> cases;
    const std::pair<int, int> sizes[] = {{1, 1},  {1, 41},  {41, 1},  {2, 2},   {3, 50},
                                         {50, 3}, {17, 13}, {64, 64}, {131, 90}};
    const double densities[] = {0.05, 0.3, 0.5, 0.7, 0.95};
    uint32_t seed = 1;
    for (auto wh : sizes)
        for (double d : densities)
            cases.push_back({"random " + std::to_string(wh.first) + " x " + std::to_string(wh.second) + " at " +
                                 std::to_string(d),
                             wh.first, wh.second, Random(wh.first, wh.second, d, seed++)});
    for (int n : {5, 12, 33, 80}) cases.push_back({"spiral " + std::to_string(n), n, n, Spiral(n)});
    for (int slope : {-3, -1, 0, 1, 2})
        for (int gap : {2, 3, 7})
            cases.push_back({"strokes of slope " + std::to_string(slope) + " every " + std::to_string(gap), 60, 25,
                             Strokes(60, 25, slope, gap)});
    for (uint32_t s = 0; s < 6; ++s)
        cases.push_back({"discs " + std::to_string(s), 300, 200, Discs(300, 200, 12, s)});
    cases.push_back({"full plane", 40, 30, std::vector<int32_t>(1200, 1)});
    cases.push_back({"a single row", 257, 1, std::vector<int32_t>(257, 1)});
    cases.push_back({"a single column", 1, 257, std::vector<int32_t>(257, 1)});
    {
        // Isolated pixels on every second row and column: the most labels,
        // far more than the first block of the table holds.
        std::vector<int32_t> v(301 * 199, 0);
        for (int r = 0; r < 199; r += 2)
            for (int c = 0; c < 301; c += 2) v[(size_t)r * 301 + c] = 1;
        cases.push_back({"isolated pixels", 301, 199, v});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ("", DiffFromReference(c.w, c.h, c.v));
    }
}

// A plane that is not all 0s and 1s is found by the scan part-way; when the
// stages that would produce it afresh fail, the plane must be as it was,
// noise rows before the stray value included.
TEST(LabelAreas, PlaneFoundUnbinarisedLateStaysAsItWas)
{
    std::vector<int32_t> v = Random(64, 64, 0.5, 99);
    v.back() = 7;
    Plane p(64, 64);
    p.labels(v);
    A::m_dtImgData(*p).pTargetImage = nullptr;
    EXPECT_EQ(eParameterErr, (*p).LabelAreas());
    EXPECT_EQ(v, p.plane());
    EXPECT_EQ(nullptr, A::m_AreaRct(*p));
}

}  // namespace
