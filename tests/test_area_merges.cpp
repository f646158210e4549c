// Area merging: relabelling, erasing specks and absorbing neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "label_plane.h"

namespace {

using namespace label_plane;

// A 4 x 4 block of marks, its top-left pixel at (row, col): the candidate
// the merges start from.
void AddBlock(Rows* r, int row, int col)
{
    for (int y = row; y < row + 4; ++y)
        for (int x = col; x < col + 4; ++x) (*r)[(size_t)y][(size_t)x] = '#';
}

// --------------------------------------------------------------- RelabelArea

// Label 2: 2 x 2 block; label 3: vertical stroke; label 4: horizontal stroke.
const Rows kThree = {"##....#.", "##....#.", "......#.", ".###....", "........"};

struct Relabel : testing::Test {
    Plane p{kThree};
    void SetUp() override
    {
        p.labelled();
        ASSERT_EQ(3, A::m_AreaNumber(*p));
        for (int32_t l = 2; l <= 4; ++l) {
            p.area(l).width = 100 + l;
            p.area(l).height = 200 + l;
        }
    }
};

TEST_F(Relabel, ToZeroErasesAndEmptiesTheEntry)
{
    A::RelabelArea(*p, 2, 0);
    EXPECT_EQ(Expect({"......3.", "......3.", "......3.", ".444....", "........"}), p.plane());
    ExpectEmptied(p.area(2), 8, 5);
    EXPECT_EQ(102, p.area(2).width);
    EXPECT_EQ(202, p.area(2).height);
    ExpectRect(p.area(3), 0, 2, 6, 6, 3);
}

TEST_F(Relabel, ToOneKeepsTheEntry)
{
    A::RelabelArea(*p, 3, 1);
    EXPECT_EQ(Expect({"22....1.", "22....1.", "......1.", ".444....", "........"}), p.plane());
    ExpectRect(p.area(3), 0, 2, 6, 6, 3);
    EXPECT_EQ(103, p.area(3).width);
    EXPECT_EQ(203, p.area(3).height);
}

TEST_F(Relabel, ToAnotherAreaMovesPixelsCountAndRectangle)
{
    A::RelabelArea(*p, 2, 4);
    EXPECT_EQ(Expect({"44....3.", "44....3.", "......3.", ".444....", "........"}), p.plane());
    ExpectRect(p.area(4), 0, 3, 0, 3, 7);
    EXPECT_EQ(104, p.area(4).width) << "width is not recomputed";
    EXPECT_EQ(204, p.area(4).height) << "height is not recomputed";
    ExpectEmptied(p.area(2), 8, 5);
    EXPECT_EQ(102, p.area(2).width);
}

// Only the source rectangle is visited, and the target counts the pixels
// actually moved, not the source's stored count.
TEST_F(Relabel, VisitsOnlyTheSourceRectangle)
{
    p.at(4, 7) = 2; // stray value outside entry 0's rectangle
    p.area(2).number = 50;
    A::RelabelArea(*p, 2, 3);
    EXPECT_EQ(Expect({"33....3.", "33....3.", "......3.", ".444....", ".......2"}), p.plane());
    ExpectRect(p.area(3), 0, 2, 0, 6, 7);
}

TEST_F(Relabel, IgnoresValuesOutsideTheTable)
{
    const std::pair<int32_t, int32_t> calls[] = {
        {0, 3}, {1, 3}, {5, 0}, {-1, 0}, {100000, 2}, {2, -1}, {2, 5}, {2, 1 << 30}, {3, 3}, {-7, -7},
    };
    const std::vector<int32_t> plane = p.plane();
    const std::vector<AREA_RECT> table = p.table();
    for (auto c : calls) {
        SCOPED_TRACE(testing::Message() << "RelabelArea(" << c.first << ", " << c.second << ")");
        A::RelabelArea(*p, c.first, c.second);
        EXPECT_EQ(plane, p.plane());
        for (size_t i = 0; i < table.size(); ++i) EXPECT_TRUE(SameRect(table[i], p.table()[i])) << i;
    }
}

// ------------------------------------------------------------ EraseSmallArea

TEST(EraseSmallArea, BelowFontSizeInBothDirections)
{
    struct Case {
        int w, h;
        bool erased;
    } cases[] = {{4, 4, true}, {1, 1, true}, {5, 1, false}, {1, 5, false}, {4, 5, false}, {5, 4, false}, {6, 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        Plane p(10, 10);
        std::vector<int32_t> v(100, 0);
        for (int r = 2; r < 2 + c.h; ++r)
            for (int col = 2; col < 2 + c.w; ++col) v[(size_t)r * 10 + col] = 1;
        fixture::SetPlane(A::m_labData(*p), v);
        p.labelledForMerges();
        // The stored width and height say the opposite; only cr counts.
        p.area(2).width = c.erased ? 9 : 1;
        p.area(2).height = c.erased ? 9 : 1;
        EXPECT_EQ(c.erased ? 1 : 0, A::EraseSmallArea(*p, 2));
        if (c.erased) {
            EXPECT_EQ(std::vector<int32_t>(100, 0), p.plane());
            ExpectEmptied(p.area(2), 10, 10);
        } else {
            ExpectRect(p.area(2), 2, 1 + c.h, 2, 1 + c.w, c.w * c.h);
            EXPECT_EQ(2, p.at(2, 2));
        }
    }
}

TEST(EraseSmallArea, RefusesValuesThatAreNoArea)
{
    Plane p({"#..", "...", "..#"});
    p.labelledForMerges();
    for (int32_t v : {0, 1, 4, -2, 1000}) EXPECT_EQ(0, A::EraseSmallArea(*p, v)) << v;
    EXPECT_EQ(Expect({"2..", "...", "..3"}), p.plane());
}

// ----------------------------------------------------------- AbsorbNeighbors

// A 20 x 20 plane with an L-shaped candidate, rows 4 ... 15 and columns
// 4 ... 15; the ring is row 2, row 17, column 2 and column 17 along it.
Rows CandidatePlane()
{
    Rows r(20, std::string(20, '.'));
    for (int c = 4; c <= 15; ++c) r[4][(size_t)c] = '#';
    for (int y = 4; y <= 15; ++y) r[(size_t)y][4] = '#';
    return r;
}

struct Absorb : testing::Test {
    std::unique_ptr<Plane> p;
    int32_t cand = 0;
    void Build(Rows rows)
    {
        p.reset(new Plane(rows));
        p->labelledForMerges();
        cand = p->at(4, 4);
    }
    int32_t at(int r, int c) { return p->at(r, c); }
};

TEST_F(Absorb, ErasesRingSpecksAndMergesTheInside)
{
    Rows r = CandidatePlane();
    r[2][8] = '#';   // top ring
    r[17][10] = '#'; // bottom ring
    r[10][2] = '#';  // left ring
    r[12][17] = '#'; // right ring
    r[2][2] = '#';   // ring corner: not examined
    r[10][16] = '#'; // one step outside: not examined
    r[10][10] = '#'; // inside
    r[7][7] = r[7][8] = r[8][7] = r[8][8] = '#';
    Build(r);
    const int32_t ringTop = at(2, 8), ringBottom = at(17, 10), ringLeft = at(10, 2), ringRight = at(12, 17);
    const int32_t corner = at(2, 2), outside = at(10, 16), inner1 = at(10, 10), inner2 = at(7, 7);

    A::AbsorbNeighbors(**p, cand);

    const std::pair<int, int> ringSpots[] = {{2, 8}, {17, 10}, {10, 2}, {12, 17}};
    for (auto rc : ringSpots) EXPECT_EQ(0, at(rc.first, rc.second));
    for (int32_t l : {ringTop, ringBottom, ringLeft, ringRight}) ExpectEmptied(p->area(l), 20, 20);
    EXPECT_EQ(corner, at(2, 2));
    EXPECT_EQ(outside, at(10, 16));
    ExpectRect(p->area(corner), 2, 2, 2, 2, 1);
    ExpectRect(p->area(outside), 10, 10, 16, 16, 1);
    EXPECT_EQ(cand, at(10, 10));
    EXPECT_EQ(cand, at(8, 8));
    ExpectEmptied(p->area(inner1), 20, 20);
    ExpectEmptied(p->area(inner2), 20, 20);
    ExpectRect(p->area(cand), 4, 15, 4, 15, 23 + 1 + 4);
}

TEST_F(Absorb, LargeAreaOnTheRingStopsEverything)
{
    Rows r = CandidatePlane();
    r[2][8] = '#'; // top ring, met first: erased
    for (int c = 6; c <= 11; ++c) r[17][(size_t)c] = '#'; // 6 wide on the bottom ring
    r[10][2] = '#';  // left ring, after the stop
    r[12][17] = '#'; // right ring, after the stop
    r[10][10] = '#'; // inside
    Build(r);
    const std::vector<int32_t> before = p->plane();
    const int32_t bar = at(17, 6), left = at(10, 2), right = at(12, 17), inner = at(10, 10);

    A::AbsorbNeighbors(**p, cand);

    std::vector<int32_t> want = before;
    want[2 * 20 + 8] = 0;
    EXPECT_EQ(want, p->plane());
    ExpectRect(p->area(bar), 17, 17, 6, 11, 6);
    ExpectRect(p->area(left), 10, 10, 2, 2, 1);
    ExpectRect(p->area(right), 12, 12, 17, 17, 1);
    ExpectRect(p->area(inner), 10, 10, 10, 10, 1);
    ExpectRect(p->area(cand), 4, 15, 4, 15, 23);
}

TEST_F(Absorb, InsideAreaIsMergedWholeWithItsPartsOutside)
{
    Rows r = CandidatePlane();
    for (int y = 10; y <= 13; ++y)
        for (int c = 10; c <= 13; ++c) r[(size_t)y][(size_t)c] = '#';
    // A diagonal tail out of the rectangle through the unexamined ring corner.
    for (int k = 14; k <= 18; ++k) r[(size_t)k][(size_t)k] = '#';
    Build(r);
    const int32_t inner = at(10, 10);

    A::AbsorbNeighbors(**p, cand);

    for (int k = 14; k <= 18; ++k) EXPECT_EQ(cand, at(k, k)) << k;
    EXPECT_EQ(cand, at(13, 13));
    ExpectRect(p->area(cand), 4, 18, 4, 18, 23 + 16 + 5);
    ExpectEmptied(p->area(inner), 20, 20);
}

// Ring lines that would lie outside the plane are skipped; ring lines on
// the plane's edge are examined.  "B" is a large area where a flat-index
// read past a row end would land; "*" marks the candidate's inner speck.
TEST(AbsorbNeighborsBorders, RingLinesOutsideThePlaneAreSkipped)
{
    struct Case {
        const char* what;
        Rows rows;
        bool merged;
    } cases[] = {
        {"right ring column past the edge",
         {"............", "............", "....#######.", "B...#.......", "B...#.......", "B...#.......",
          "B...#...*...", "B...#.......", "B...#.......", "B...........", "............", "............"},
         true},
        {"right ring column on the edge",
         {"............", "............", "...#######..", "...#.......B", "...#.......B", "...#.......B",
          "...#...*...B", "...#.......B", "...#.......B", "...........B", "............", "............"},
         false},
        {"left ring column past the edge",
         {"............", "...........B", ".#######...B", ".#.........B", ".#.........B", ".#.........B",
          ".#...*.....B", ".#.........B", ".#..........", "............", "............", "............"},
         true},
        {"left ring column on the edge",
         {"............", "............", "..#######...", "B.#.........", "B.#.........", "B.#.........",
          "B.#...*.....", "B.#.........", "B.#.........", "............", "............", "............"},
         false},
        {"top ring row past the edge",
         {"............", "..#######...", "..#.........", "..#.........", "..#.........", "..#...*.....",
          "..#.........", "..#.........", "............", "............", "............", "............"},
         true},
        {"top ring row in row 0",
         {"..BBBBBB....", "............", "..#######...", "..#.........", "..#.........", "..#...*.....",
          "..#.........", "..#.........", "............", "............", "............", "............"},
         false},
        {"bottom ring row past the edge",
         {"............", "............", "............", "..#######...", "..#.........", "..#.........",
          "..#...*.....", "..#.........", "..#.........", "..#.........", "..#.........", "............"},
         true},
        {"bottom ring row in the last row",
         {"............", "............", "............", "..#######...", "..#.........", "..#.........",
          "..#...*.....", "..#.........", "..#.........", "..#.........", "............", "..BBBBBB...."},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rows marks = c.rows;
        int sr = -1, sc = -1, cr = -1, cc = -1;
        for (size_t y = 0; y < marks.size(); ++y)
            for (size_t x = 0; x < marks[y].size(); ++x) {
                char& ch = marks[y][x];
                if (ch == '*') { sr = (int)y; sc = (int)x; }
                if (ch == '#' && cr < 0) { cr = (int)y; cc = (int)x; }
                if (ch != '.') ch = '#';
            }
        Plane p(marks);
        p.labelledForMerges();
        const int32_t cand = p.at(cr, cc), speck = p.at(sr, sc);
        const std::vector<int32_t> before = p.plane();
        A::AbsorbNeighbors(*p, cand);
        if (c.merged) {
            EXPECT_EQ(cand, p.at(sr, sc));
            ExpectEmptied(p.area(speck), 12, 12);
        } else {
            EXPECT_EQ(before, p.plane());
        }
    }
}

// ---------------------------------------------------- AbsorbRotatedNeighbors

// The pixel a rotated sample lands on, by the sampling rule.
struct Frame {
    IMG_LOCATION loc;
    bool pixel(int u, int v, double o, int w, int h, int* row, int* col) const
    {
        const double gx = loc.leftPoint + loc.xTangent, gy = loc.topPoint + loc.yTangent;
        const double c = std::cos(loc.theta), s = std::sin(loc.theta);
        const double x = std::trunc(gx + (u * c - v * s) + o);
        const double y = std::trunc(gy + (u * s + v * c) + o);
        if (x < 0 || y < 0 || x > w - 1 || y > h - 1) return false;
        *col = (int)x;
        *row = (int)y;
        return true;
    }
    // Pixels the merge visits (v and u from -2 to the far side + 1).
    std::set<std::pair<int, int>> merge(int w, int h, double o = 0.5, int v0 = -2, int v1 = 1) const
    {
        std::set<std::pair<int, int>> out;
        int r, c;
        for (int v = v0; v <= loc.actImgH - 1 + v1; ++v)
            for (int u = -2; u <= loc.actImgW + 1; ++u)
                if (pixel(u, v, o, w, h, &r, &c)) out.insert({r, c});
        return out;
    }
    std::set<std::pair<int, int>> ring(int w, int h) const
    {
        std::set<std::pair<int, int>> out;
        int r, c;
        for (int u = 0; u < loc.actImgW; ++u) {
            if (pixel(u, -2, 0, w, h, &r, &c)) out.insert({r, c});
            if (pixel(u, loc.actImgH + 1, 1, w, h, &r, &c)) out.insert({r, c});
        }
        for (int v = 0; v < loc.actImgH; ++v) {
            if (pixel(-2, v, 0, w, h, &r, &c)) out.insert({r, c});
            if (pixel(loc.actImgW + 1, v, 1, w, h, &r, &c)) out.insert({r, c});
        }
        return out;
    }
};

// Exactly 0.0 absorbs around the area's own rectangle; any other angle
// samples the location's frame.
TEST(AbsorbRotatedNeighbors, ZeroAngleUsesTheAreaRectangle)
{
    Rows r(40, std::string(40, '.'));
    for (int c = 5; c <= 12; ++c) r[5][(size_t)c] = '#';
    for (int y = 5; y <= 12; ++y) r[(size_t)y][5] = '#';
    r[10][10] = '#'; // inside the candidate's rectangle
    r[7][26] = '#';  // inside the location frame
    struct Case {
        double theta;
        bool rectMerged, frameMerged;
    } cases[] = {{0.0, true, false}, {-0.0, true, false}, {1e-9, false, true}, {-1e-300, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "theta " << c.theta);
        Plane p(r);
        p.labelledForMerges();
        const int32_t cand = p.at(5, 5), inRect = p.at(10, 10), inFrame = p.at(7, 26);
        const IMG_LOCATION loc = fixture::Location().Turned(20, 5, 0, 0, 10, 6, c.theta);
        int fr = 0, fc = 0;
        if (c.theta != 0.0) {
            const Frame f{loc};
            ASSERT_TRUE(f.pixel(6, 2, 0.5, 40, 40, &fr, &fc));
            ASSERT_EQ(std::make_pair(7, 26), std::make_pair(fr, fc));
            ASSERT_EQ(0u, f.ring(40, 40).count({7, 26}));
        }
        A::AbsorbRotatedNeighbors(*p, loc, cand);
        EXPECT_EQ(c.rectMerged ? cand : inRect, p.at(10, 10));
        EXPECT_EQ(c.frameMerged ? cand : inFrame, p.at(7, 26));
        EXPECT_EQ(15 + (c.rectMerged ? 1 : 0) + (c.frameMerged ? 1 : 0), p.area(cand).number);
    }
}

TEST(AbsorbRotatedNeighbors, RingAlongTheTurnedFrame)
{
    const int W = 50, H = 40;
    const IMG_LOCATION loc = fixture::Location().Turned(20, 8, 0, 0, 12, 8, 0.1);
    const Frame f{loc};
    int sr, sc, tr, tc, ar, ac, br, bc;
    ASSERT_TRUE(f.pixel(3, -2, 0, W, H, &sr, &sc));                 // side 1: small, erased
    ASSERT_TRUE(f.pixel(4, loc.actImgH + 1, 1, W, H, &br, &bc));    // side 2: large bar
    ASSERT_TRUE(f.pixel(-2, 3, 0, W, H, &tr, &tc));                 // side 3: after the stop
    ASSERT_TRUE(f.pixel(5, 3, 0.5, W, H, &ar, &ac));                // inside
    const std::set<std::pair<int, int>> ring = f.ring(W, H);
    ASSERT_EQ(0u, ring.count({ar, ac}));

    for (bool withBar : {false, true}) {
        SCOPED_TRACE(withBar ? "large area on side 2" : "clean ring");
        Rows r(H, std::string(W, '.'));
        AddBlock(&r, 30, 2); // the candidate itself
        r[(size_t)sr][(size_t)sc] = r[(size_t)tr][(size_t)tc] = r[(size_t)ar][(size_t)ac] = '#';
        if (withBar)
            for (int c = bc - 2; c <= bc + 3; ++c) r[(size_t)br][(size_t)c] = '#';
        Plane p(r);
        p.labelledForMerges();
        ASSERT_EQ(withBar ? 5 : 4, A::m_AreaNumber(*p)) << "marks must not touch";
        const int32_t cand = p.at(30, 2), inside = p.at(ar, ac), side3 = p.at(tr, tc);
        A::AbsorbRotatedNeighbors(*p, loc, cand);
        EXPECT_EQ(0, p.at(sr, sc)) << "side 1 speck is erased before anything else";
        if (withBar) {
            EXPECT_NE(0, p.at(br, bc));
            EXPECT_EQ(side3, p.at(tr, tc));
            EXPECT_EQ(inside, p.at(ar, ac));
            EXPECT_EQ(16, p.area(cand).number);
        } else {
            EXPECT_EQ(0, p.at(tr, tc));
            EXPECT_EQ(cand, p.at(ar, ac));
            EXPECT_EQ(17, p.area(cand).number);
            ExpectRect(p.area(cand), std::min(30, ar), std::max(33, ar), std::min(2, ac), std::max(5, ac), 17);
        }
    }
}

// A turned coordinate in (-1, 0) truncates toward zero to column 0, which
// lies inside the plane and is examined.
TEST(AbsorbRotatedNeighbors, SamplesTruncateTowardZero)
{
    const int W = 40, H = 30;
    const IMG_LOCATION loc = fixture::Location().Turned(2, 5, 0, 0, 14, 6, 0.1);
    const double c = std::cos(0.1), s = std::sin(0.1);
    // Side 3 (u = -2): v = 1 and 2 land just left of column 0 before truncation.
    for (int v = 1; v <= 2; ++v) {
        const double x = 2 + (-2 * c - v * s);
        ASSERT_LT(x, 0.0);
        ASSERT_GT(x, -1.0);
    }
    const Frame f{loc};
    int ar, ac;
    ASSERT_TRUE(f.pixel(7, 3, 0.5, W, H, &ar, &ac));
    Rows r(H, std::string(W, '.'));
    for (int y = 5; y <= 11; ++y) r[(size_t)y][0] = '#'; // 7 tall: not small
    r[(size_t)ar][(size_t)ac] = '#';
    AddBlock(&r, 24, 30);
    Plane p(r);
    p.labelledForMerges();
    const int32_t cand = p.at(24, 30), inside = p.at(ar, ac);
    const std::vector<int32_t> before = p.plane();
    A::AbsorbRotatedNeighbors(*p, loc, cand);
    EXPECT_EQ(before, p.plane());
    EXPECT_EQ(inside, p.at(ar, ac));
}

// Picks pixels of `from` missing from `not1` and `not2`, at least two
// pixels away from every pixel picked before.
std::pair<int, int> PickApart(const std::set<std::pair<int, int>>& from, const std::set<std::pair<int, int>>& not1,
                              const std::set<std::pair<int, int>>& not2, std::vector<std::pair<int, int>>* picked)
{
    for (auto p : from) {
        if (not1.count(p) || not2.count(p)) continue;
        bool apart = true;
        for (auto q : *picked)
            if (std::abs(p.first - q.first) < 2 && std::abs(p.second - q.second) < 2) apart = false;
        if (!apart) continue;
        picked->push_back(p);
        return p;
    }
    return {-1, -1};
}

// The merge samples at half-pixel offsets, from the corner at leftPoint +
// xTangent, topPoint + yTangent, including the two-pixel margin.
TEST(AbsorbRotatedNeighbors, MergeCoversTheFrameAndItsMargin)
{
    const int W = 60, H = 40;
    const IMG_LOCATION loc = fixture::Location().Turned(20, 8, 3, 2, 12, 8, 0.1);
    const Frame f{loc};
    IMG_LOCATION untangled = loc;
    untangled.xTangent = untangled.yTangent = 0;
    const auto merge = f.merge(W, H), ring = f.ring(W, H);
    std::vector<std::pair<int, int>> picked = {{35, 3}}; // the candidate's corner
    const auto offsetOnly = PickApart(merge, f.merge(W, H, 0.0), ring, &picked);
    const auto marginOnly = PickApart(merge, f.merge(W, H, 0.5, 0, 0), ring, &picked);
    const auto tangentOnly = PickApart(merge, Frame{untangled}.merge(W, H), ring, &picked);
    ASSERT_GE(offsetOnly.first, 0);
    ASSERT_GE(marginOnly.first, 0);
    ASSERT_GE(tangentOnly.first, 0);

    Rows r(H, std::string(W, '.'));
    AddBlock(&r, 34, 2);
    for (auto p : {offsetOnly, marginOnly, tangentOnly}) r[(size_t)p.first][(size_t)p.second] = '#';
    Plane p(r);
    p.labelledForMerges();
    ASSERT_EQ(4, A::m_AreaNumber(*p));
    const int32_t cand = p.at(34, 2);
    A::AbsorbRotatedNeighbors(*p, loc, cand);
    EXPECT_EQ(cand, p.at(offsetOnly.first, offsetOnly.second)) << "half-pixel offset";
    EXPECT_EQ(cand, p.at(marginOnly.first, marginOnly.second)) << "margin";
    EXPECT_EQ(cand, p.at(tangentOnly.first, tangentOnly.second)) << "corner offsets";
    EXPECT_EQ(19, p.area(cand).number);
}

// A sample just past the last column is skipped, not read from the start
// of the next row.
TEST(AbsorbRotatedNeighbors, NoSampleBeyondTheRightEdge)
{
    const int W = 30, H = 30;
    const IMG_LOCATION loc = fixture::Location().Turned(20, 5, 0, 0, 12, 6, 0.05);
    const Frame f{loc};
    const auto merge = f.merge(W, H), ring = f.ring(W, H);
    const double c = std::cos(loc.theta), s = std::sin(loc.theta);
    int wrapRow = -1;
    for (int v = -2; v <= loc.actImgH + 1 && wrapRow < 0; ++v)
        for (int u = -2; u <= loc.actImgW + 1; ++u) {
            const double x = 20 + (u * c - v * s) + 0.5, y = std::trunc(5 + (u * s + v * c) + 0.5);
            if (x >= W && x < W + 1 && y >= 0 && y + 1 < H && !merge.count({(int)y + 1, 0}) &&
                !ring.count({(int)y + 1, 0})) {
                wrapRow = (int)y + 1;
                break;
            }
        }
    ASSERT_GE(wrapRow, 0);
    Rows r(H, std::string(W, '.'));
    r[(size_t)wrapRow][0] = '#';
    AddBlock(&r, 24, 2);
    Plane p(r);
    p.labelledForMerges();
    const int32_t cand = p.at(24, 2), speck = p.at(wrapRow, 0);
    A::AbsorbRotatedNeighbors(*p, loc, cand);
    EXPECT_EQ(speck, p.at(wrapRow, 0));
    EXPECT_EQ(16, p.area(cand).number);
}

TEST(AbsorbRotatedNeighbors, FrameReachingOutsideThePlane)
{
    // Frame hanging over the top-left corner: samples outside are skipped.
    const IMG_LOCATION loc = fixture::Location().Turned(-6, -6, 0, 0, 12, 12, 0.05);
    const Frame f{loc};
    int sr, sc;
    ASSERT_TRUE(f.pixel(8, 8, 0.5, 20, 20, &sr, &sc));
    ASSERT_EQ(0u, f.ring(20, 20).count({sr, sc}));
    Rows r(20, std::string(20, '.'));
    r[(size_t)sr][(size_t)sc] = '#';
    AddBlock(&r, 14, 14);
    Plane p(r);
    p.labelledForMerges();
    const int32_t cand = p.at(14, 14);
    A::AbsorbRotatedNeighbors(*p, loc, cand);
    EXPECT_EQ(cand, p.at(sr, sc));
    EXPECT_EQ(17, p.area(cand).number);
}

// Random specks around turned frames of many angles and sizes, some over
// the image's edges: the ring erases every speck it meets (all are small)
// and the merge takes exactly the areas with a pixel that a sample lands
// on, whichever way the pixels are visited.
TEST(AbsorbRotatedNeighbors, MergesExactlyTheAreasTheSamplesMeet)
{
    const int W = 48, H = 40;
    struct Case {
        int left, top, xt, yt, aw, ah;
        double theta;
    } cases[] = {
        {10, 8, 0, 3, 20, 14, 0.07},  {12, 6, 4, 0, 18, 16, -0.21}, {-5, -4, 0, 2, 30, 20, 0.6},
        {20, 15, 1, 1, 40, 30, -0.78}, {1, 1, 0, 0, 46, 38, 1e-6},   {30, 20, 0, 0, 25, 25, 1.3},
        {5, 5, 2, 2, 0, 0, 0.3},       {8, 10, 0, 0, -1, 5, 0.2},    {-20, 30, 0, 0, 60, 9, -0.02},
        {0, 0, 0, 0, 47, 39, -1e-9},   {46, 2, 0, 0, 10, 40, 2.9},   {-1, -1, 0, 0, 3, 3, -3.0},
    };
    uint32_t seed = 20261224;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    for (const Case& c : cases)
        for (int rep = 0; rep < 4; ++rep) {
            SCOPED_TRACE(testing::Message() << "frame at " << c.left << "," << c.top << " theta " << c.theta
                                            << ", plane " << rep);
            Rows r(H, std::string(W, '.'));
            for (std::string& row : r)
                for (char& ch : row)
                    if ((next() >> 16) % 7 == 0) ch = '#';
            r[0][0] = '#';
            Plane p(r);
            p.labelled();
            A::m_minFontSize(*p) = 1000;
            const int32_t cand = p.at(0, 0);
            const std::vector<int32_t> before = p.plane();
            const std::vector<AREA_RECT> table = p.table();

            const IMG_LOCATION loc = fixture::Location().Turned(c.left, c.top, c.xt, c.yt, c.aw, c.ah, c.theta);
            const Frame f{loc};
            std::set<int32_t> erased, merged;
            for (auto q : f.ring(W, H)) {
                const int32_t v = before[(size_t)q.first * W + q.second];
                if (v > 0 && v != cand) erased.insert(v);
            }
            for (auto q : f.merge(W, H, 0.5, -2, 2)) { // v up to actImgH + 1
                const int32_t v = before[(size_t)q.first * W + q.second];
                if (v > 0 && v != cand && !erased.count(v)) merged.insert(v);
            }
            std::vector<int32_t> want = before;
            for (int32_t& v : want) {
                if (erased.count(v)) v = 0;
                if (merged.count(v)) v = cand;
            }
            AREA_RECT joined = table[(size_t)cand - 2];
            for (int32_t m : merged) {
                const AREA_RECT& e = table[(size_t)m - 2];
                joined.number += e.number;
                joined.cr.top = std::min(joined.cr.top, e.cr.top);
                joined.cr.bottom = std::max(joined.cr.bottom, e.cr.bottom);
                joined.cr.left = std::min(joined.cr.left, e.cr.left);
                joined.cr.right = std::max(joined.cr.right, e.cr.right);
            }

            A::AbsorbRotatedNeighbors(*p, loc, cand);
            EXPECT_EQ(want, p.plane());
            EXPECT_TRUE(SameRect(joined, p.area(cand)));
            for (int32_t gone : erased) ExpectEmptied(p.area(gone), W, H);
            for (int32_t gone : merged) ExpectEmptied(p.area(gone), W, H);
        }
}

}  // namespace
