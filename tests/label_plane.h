// Labelling tests' plane: an analyzer whose label plane is drawn as text,
// and the expectations on planes and area entries.
#ifndef REGION_ANALYZER_TEST_LABEL_PLANE_H
#define REGION_ANALYZER_TEST_LABEL_PLANE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "test_access.h"

namespace label_plane {

using A = RegionAnalyzerTestAccess;
using Rows = std::vector<std::string>;

// An analyzer over a white image whose label plane is drawn as text:
// '#' marks a pixel (1), '.' is background.
struct Plane : fixture::Analyzer {
    explicit Plane(const Rows& rows) : Plane((int)rows[0].size(), (int)rows.size())
    {
        std::vector<int32_t> v;
        for (const std::string& r : rows)
            for (char c : r) v.push_back(c == '#' ? 1 : 0);
        labels(v);
    }
    Plane(int w, int h) : Analyzer(w, h) {}
    void labelled()
    {
        ASSERT_EQ(eNoErr, (*ra).LabelAreas());
    }
    // Labelled, with the smallest character size the merges test against:
    // a mark under 5 pixels both ways is a speck.
    void labelledForMerges()
    {
        labelled();
        A::m_minFontSize(*ra) = 5;
    }
};

// Expected plane as text: '.' 0, '1' 1, '2'...'9' labels 2...9, 'a'... 10...
inline std::vector<int32_t> Expect(const Rows& rows)
{
    std::vector<int32_t> v;
    for (const std::string& r : rows)
        for (char c : r) v.push_back(c == '.' ? 0 : (c >= 'a' ? c - 'a' + 10 : c - '0'));
    return v;
}

inline void ExpectRect(const AREA_RECT& e, int top, int bottom, int left, int right, int number)
{
    EXPECT_EQ(top, e.cr.top);
    EXPECT_EQ(bottom, e.cr.bottom);
    EXPECT_EQ(left, e.cr.left);
    EXPECT_EQ(right, e.cr.right);
    EXPECT_EQ(number, e.number);
}

inline void ExpectEmptied(const AREA_RECT& e, int w, int h)
{
    EXPECT_EQ(0, e.number);
    EXPECT_EQ(h, e.cr.top);
    EXPECT_EQ(-1, e.cr.bottom);
    EXPECT_EQ(w, e.cr.left);
    EXPECT_EQ(-1, e.cr.right);
}

inline bool SameRect(const AREA_RECT& a, const AREA_RECT& b)
{
    return a.cr.top == b.cr.top && a.cr.bottom == b.cr.bottom && a.cr.left == b.cr.left &&
           a.cr.right == b.cr.right && a.width == b.width && a.height == b.height && a.number == b.number;
}

}  // namespace label_plane

#endif
