// The whole analysis on synthetic glasses that look like real scans at
// 100 dpi: what a driver would see for photos, text, drawings, tinted
// paper and an empty glass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "region_analyzer.h"
#include "scenes.h"
#include "test_access.h"

namespace {

using scene::Glass;
const int kDpi = 100;
const double kDeg = M_PI / 180;

struct Result {
    int16_t err;
    IMG_TYPE_DATA type;
};

Result Analyse(RegionAnalyzer& ra)
{
    Result r;
    r.type = {-9, -7, -5, 0};
    r.err = ra.DetectImgType(&r.type);
    return r;
}

IMG_LOCATION Location(RegionAnalyzer& ra, int16_t n)
{
    IMG_LOCATION l;
    std::memset(&l, 0, sizeof l);
    EXPECT_EQ(ra.GetLocation(n, &l), eNoErr);
    return l;
}

int16_t Colour(RegionAnalyzer& ra, int16_t n)
{
    IMG_TYPE_DATA q = {n, 0, -1, 0};
    EXPECT_EQ(ra.DetectColorType(&q), eNoErr);
    return q.ColorType;
}

// Centre of a location's own frame, in image coordinates.
void Centre(const IMG_LOCATION& l, double* cx, double* cy)
{
    const double c = std::cos(l.theta), s = std::sin(l.theta);
    const double gx = l.leftPoint + l.xTangent, gy = l.topPoint + l.yTangent;
    *cx = gx + c * l.actImgW / 2 - s * l.actImgH / 2;
    *cy = gy + s * l.actImgW / 2 + c * l.actImgH / 2;
}

struct PhotoCase {
    double cx, cy, w, h, angleDeg;
};

void ExpectPhoto(const IMG_LOCATION& l, const PhotoCase& p)
{
    double cx, cy;
    Centre(l, &cx, &cy);
    EXPECT_NEAR(cx, p.cx, 4);
    EXPECT_NEAR(cy, p.cy, 4);
    EXPECT_NEAR(l.actImgW, p.w, 6);
    EXPECT_NEAR(l.actImgH, p.h, 6);
    EXPECT_NEAR(l.theta / kDeg, p.angleDeg, 0.3);
}

TEST(Analysis, OneTurnedColourPhoto)
{
    Glass g(850, 1100);
    const PhotoCase p = {400, 400, 400, 280, 4};
    scene::AddPhoto(g, p.cx, p.cy, p.w, p.h, p.angleDeg * kDeg, true, 1);
    DOCUMENT_DATA d = scene::Doc(g, kDpi);
    RegionAnalyzer ra(&d, scene::NoBands());
    Result r = Analyse(ra);
    ASSERT_EQ(r.err, eNoErr);
    EXPECT_EQ(r.type.ImgType, itPhoto);
    EXPECT_EQ(r.type.ImgLabel, 1);
    EXPECT_EQ(ra.GetTypeNum(itPhoto), 1);
    ExpectPhoto(Location(ra, 1), p);
    EXPECT_EQ(Colour(ra, 1), itColor);
}

TEST(Analysis, ThreePhotosInLabelOrder)
{
    Glass g(850, 1100);
    const PhotoCase photos[] = {
        {250, 250, 300, 200, -3}, {600, 300, 250, 180, 6}, {400, 800, 350, 250, 2}};
    for (int i = 0; i < 3; ++i)
        scene::AddPhoto(g, photos[i].cx, photos[i].cy, photos[i].w, photos[i].h, photos[i].angleDeg * kDeg,
                        true, 2 + i);
    DOCUMENT_DATA d = scene::Doc(g, kDpi);
    RegionAnalyzer ra(&d, scene::NoBands());
    Result r = Analyse(ra);
    ASSERT_EQ(r.err, eNoErr);
    EXPECT_EQ(r.type.ImgType, itPhoto);
    ASSERT_EQ(r.type.ImgLabel, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectPhoto(Location(ra, (int16_t)(i + 1)), photos[i]);
        EXPECT_EQ(Colour(ra, (int16_t)(i + 1)), itColor);
    }
    IMG_LOCATION past;
    EXPECT_EQ(ra.GetLocation(4, &past), eInVaildImgLabel);
}

TEST(Analysis, GrayPhoto)
{
    Glass g(850, 1100);
    const PhotoCase p = {400, 400, 400, 280, -5};
    scene::AddPhoto(g, p.cx, p.cy, p.w, p.h, p.angleDeg * kDeg, false, 5);
    DOCUMENT_DATA d = scene::Doc(g, kDpi);
    RegionAnalyzer ra(&d, scene::NoBands());
    Result r = Analyse(ra);
    ASSERT_EQ(r.err, eNoErr);
    EXPECT_EQ(r.type.ImgType, itPhoto);
    ASSERT_EQ(r.type.ImgLabel, 1);
    ExpectPhoto(Location(ra, 1), p);
    EXPECT_EQ(Colour(ra, 1), itGray);
}

TEST(Analysis, SkewedTextPage)
{
    Glass g(850, 1100);
    scene::AddText(g, 80, 100, 25, 45, 14, 2 * kDeg, 7);
    DOCUMENT_DATA d = scene::Doc(g, kDpi);
    RegionAnalyzer ra(&d, scene::NoBands());
    Result r = Analyse(ra);
    ASSERT_EQ(r.err, eNoErr);
    EXPECT_EQ(r.type.ImgType, itTextLine);
    EXPECT_EQ(r.type.ImgLabel, 0);
    EXPECT_GT(ra.GetTypeNum(itText), 500);
    // Lines descending to the right: turned clockwise, a positive theta.
    EXPECT_NEAR(Location(ra, 0).theta / kDeg, 2.0, 0.25);
    EXPECT_EQ(Colour(ra, 0), itGray);
}

TEST(Analysis, LineDrawing)
{
    Glass g(850, 1100);
    scene::AddDrawing(g, 100, 150, 600, 700, 2);
    DOCUMENT_DATA d = scene::Doc(g, kDpi);
    RegionAnalyzer ra(&d, scene::NoBands());
    Result r = Analyse(ra);
    ASSERT_EQ(r.err, eNoErr);
    EXPECT_EQ(r.type.ImgType, itDraw);
    const IMG_LOCATION l = Location(ra, 0);
    // The foreground's bounding rectangle less its outermost pixel per side.
    EXPECT_EQ(l.topPoint, 151);
    EXPECT_EQ(l.leftPoint, 101);
    EXPECT_EQ(l.theta, 0.0);
}

TEST(Analysis, TintedSheetUsesOneFixedThreshold)
{
    Glass g(850, 1100, 205, 200, 190);
    scene::AddText(g, 80, 100, 25, 45, 14, 0, 8);
    DOCUMENT_DATA d = scene::Doc(g, kDpi);
    RegionAnalyzer ra(&d, scene::NoBands());
    Result r = Analyse(ra);
    ASSERT_EQ(r.err, eNoErr);
    EXPECT_EQ(ra.GetReThresh(), 1);
    // Gray of (205, 200, 190) is 200, the most frequent level: 200 - 30.
    EXPECT_EQ(RegionAnalyzerTestAccess::m_twoThreshold(ra), 170);
    EXPECT_EQ(r.type.ImgType, itTextLine);
}

TEST(Analysis, EmptyGlassLeavesTheCallersType)
{
    Glass g(850, 1100);
    DOCUMENT_DATA d = scene::Doc(g, kDpi);
    RegionAnalyzer ra(&d, scene::NoBands());
    Result r = Analyse(ra);
    EXPECT_EQ(r.err, eNoPaper);
    EXPECT_EQ(r.type.ImgType, -7);
    EXPECT_EQ(r.type.ImgLabel, -9);
}

TEST(Analysis, SecondRunOnTheSameAnalyzer)
{
    Glass g(850, 1100);
    const PhotoCase p = {420, 500, 380, 260, -7};
    scene::AddPhoto(g, p.cx, p.cy, p.w, p.h, p.angleDeg * kDeg, true, 9);
    DOCUMENT_DATA d = scene::Doc(g, kDpi);
    RegionAnalyzer ra(&d, scene::NoBands());
    Result first = Analyse(ra);
    ASSERT_EQ(first.err, eNoErr);
    const IMG_LOCATION a = Location(ra, 1);
    // The second run classifies in re-labelling mode and still finds the photo.
    Result second = Analyse(ra);
    ASSERT_EQ(second.err, eNoErr);
    EXPECT_EQ(second.type.ImgType, itPhoto);
    ASSERT_GE(second.type.ImgLabel, 1);
    const IMG_LOCATION b = Location(ra, 1);
    double ax, ay, bx, by;
    Centre(a, &ax, &ay);
    Centre(b, &bx, &by);
    EXPECT_NEAR(ax, bx, 4);
    EXPECT_NEAR(ay, by, 4);
}

TEST(Analysis, SameResultInEveryPixelLayout)
{
    Glass g(300, 260);
    scene::AddPhoto(g, 150, 130, 180, 120, 3 * kDeg, true, 11);
    DOCUMENT_DATA base = scene::Doc(g, kDpi);
    RegionAnalyzer reference(&base, scene::NoBands());
    Result want = Analyse(reference);
    ASSERT_EQ(want.err, eNoErr);
    const IMG_LOCATION wantLoc = Location(reference, want.type.ImgLabel);

    for (int16_t layout : {1, 2}) {
        SCOPED_TRACE(layout);
        const int bpp = layout == 2 ? 4 : 3, pad = 5;
        const size_t row = (size_t)g.w * bpp + pad;
        std::vector<BYTE> bytes(row * g.h, 0x77);
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const BYTE* s = &g.rgb[((size_t)y * g.w + x) * 3];
                BYTE* p = &bytes[y * row + (size_t)x * bpp];
                if (layout == 1) p[0] = s[2], p[1] = s[1], p[2] = s[0];
                else p[0] = 0x33, p[1] = s[0], p[2] = s[1], p[3] = s[2];
            }
        DOCUMENT_DATA d = base;
        d.pTargetImage = bytes.data();
        d.ImgRowByte = (uint32_t)row;
        d.ImgDataType = layout;
        RegionAnalyzer ra(&d, scene::NoBands());
        Result got = Analyse(ra);
        ASSERT_EQ(got.err, eNoErr);
        EXPECT_EQ(got.type.ImgType, want.type.ImgType);
        ASSERT_EQ(got.type.ImgLabel, want.type.ImgLabel);
        const IMG_LOCATION l = Location(ra, got.type.ImgLabel);
        EXPECT_EQ(std::memcmp(&l.topPoint, &wantLoc.topPoint, sizeof l - offsetof(IMG_LOCATION, topPoint)), 0);
    }
}

}  // namespace
