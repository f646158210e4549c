// The whole analysis on synthetic glasses that look like real scans at
// 100 dpi: what a driver would see for photos, text, drawings, tinted
// paper and an empty glass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "golden_scenes.h"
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
    // Recognisable negative values go in first, in the order ImgLabel, ImgType, ColorType, so that
    // a test can tell a field DetectImgType left alone from one it wrote.
    // EmptyGlassLeavesTheCallersType relies on the -9 and the -7.
    r.type = {-9, -7, -5, 0};
    r.err = ra.DetectImgType(&r.type);
    return r;
}

IMG_LOCATION Location(RegionAnalyzer& ra, int16_t n)
{
    IMG_LOCATION l;
    // Zeroed because EXPECT_EQ does not stop the helper: if GetLocation fails, the caller still
    // gets defined values back.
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
    // The frame's top left corner is (leftPoint + xTangent, topPoint + yTangent), and half its
    // width and height are turned by theta around that corner. For the golden photo with left 221,
    // top 668, xTangent 9, size 348 x 249 and theta of about 0.0356, the corner is (230, 668) and
    // the centre comes out near (399.5, 798.6).
    const double c = std::cos(l.theta), s = std::sin(l.theta);
    const double gx = l.leftPoint + l.xTangent, gy = l.topPoint + l.yTangent;
    *cx = gx + c * l.actImgW / 2 - s * l.actImgH / 2;
    *cy = gy + s * l.actImgW / 2 + c * l.actImgH / 2;
}

struct PhotoCase {
    double cx, cy, w, h, angleDeg;
};

void AddPhoto(Glass& g, const PhotoCase& p, bool colour, uint64_t seed)
{
    scene::AddPhoto(g, p.cx, p.cy, p.w, p.h, p.angleDeg * kDeg, colour, seed);
}

// The analyzer over g as a driver builds it (kDpi, no border bands), run once.
struct Analysed {
    // Members are initialised in the order they are declared, whatever the initialiser list says:
    // ra is given the address of d, and r runs ra. Moving one of them would use an object before
    // it is built. The pixels are reached through a plain pointer, so the glass has to stay alive
    // as well.
    DOCUMENT_DATA d;
    RegionAnalyzer ra;
    Result r;
    explicit Analysed(Glass& g) : d(scene::Doc(g, kDpi)), ra(&d, scene::NoBands()), r(Analyse(ra)) {}
};

void ExpectPhoto(const IMG_LOCATION& l, const PhotoCase& p)
{
    // The centre is compared rather than the corner, because a corner shifts with every small
    // error in size and angle. Position may be off by 4 pixels, each side by 6 and the angle by
    // 0.3 degrees.
    double cx, cy;
    Centre(l, &cx, &cy);
    EXPECT_NEAR(cx, p.cx, 4);
    EXPECT_NEAR(cy, p.cy, 4);
    EXPECT_NEAR(l.actImgW, p.w, 6);
    EXPECT_NEAR(l.actImgH, p.h, 6);
    EXPECT_NEAR(l.theta / kDeg, p.angleDeg, 0.3);
}

// One turned photo, in colour or gray: located, and its colour told.
TEST(Analysis, OneTurnedPhotoInColourOrGray)
{
    // The two cases turn the photo in opposite directions, so a sign error in theta cannot pass
    // both.
    const struct {
        PhotoCase p;
        bool colour;
        uint64_t seed;
    } cases[] = {{{400, 400, 400, 280, 4}, true, 1}, {{400, 400, 400, 280, -5}, false, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.colour ? "colour" : "gray");
        Glass g(850, 1100);
        AddPhoto(g, c.p, c.colour, c.seed);
        Analysed a(g);
        ASSERT_EQ(a.r.err, eNoErr);
        EXPECT_EQ(a.r.type.ImgType, itPhoto);
        // Fatal, because the checks below ask for entry 1 and would have nothing to read without
        // it.
        ASSERT_EQ(a.r.type.ImgLabel, 1);
        EXPECT_EQ(a.ra.GetTypeNum(itPhoto), 1);
        ExpectPhoto(Location(a.ra, 1), c.p);
        EXPECT_EQ(Colour(a.ra, 1), c.colour ? itColor : itGray);
    }
}

TEST(Analysis, ThreePhotosInLabelOrder)
{
    Glass g(850, 1100);
    // Listed by their top edges, which lie near rows 142, 197 and 668. Labels are expected in that
    // order, which lets photo i be compared with entry i + 1; reordering this array breaks the
    // pairing.
    const PhotoCase photos[] = {
        {250, 250, 300, 200, -3}, {600, 300, 250, 180, 6}, {400, 800, 350, 250, 2}};
    for (int i = 0; i < 3; ++i)
        AddPhoto(g, photos[i], true, (uint64_t)(2 + i));
    Analysed a(g);
    ASSERT_EQ(a.r.err, eNoErr);
    EXPECT_EQ(a.r.type.ImgType, itPhoto);
    ASSERT_EQ(a.r.type.ImgLabel, 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectPhoto(Location(a.ra, (int16_t)(i + 1)), photos[i]);
        EXPECT_EQ(Colour(a.ra, (int16_t)(i + 1)), itColor);
    }
    // Photos hold entries 1 to 3, so 4 is the first number past the end.
    IMG_LOCATION past;
    EXPECT_EQ(a.ra.GetLocation(4, &past), eInVaildImgLabel);
}

TEST(Analysis, SkewedTextPage)
{
    Glass g(850, 1100);
    scene::AddText(g, 80, 100, 25, 45, 14, 2 * kDeg, 7);
    Analysed a(g);
    ASSERT_EQ(a.r.err, eNoErr);
    EXPECT_EQ(a.r.type.ImgType, itTextLine);
    // A document that is not made of photos reports label 0, and its location and colour are then
    // asked for under entry 0.
    EXPECT_EQ(a.r.type.ImgLabel, 0);
    EXPECT_GT(a.ra.GetTypeNum(itText), 500);
    // Lines descending to the right: turned clockwise, a positive theta.
    EXPECT_NEAR(Location(a.ra, 0).theta / kDeg, 2.0, 0.25);
    EXPECT_EQ(Colour(a.ra, 0), itGray);
}

TEST(Analysis, LineDrawing)
{
    Glass g(850, 1100);
    scene::AddDrawing(g, 100, 150, 600, 700, 2);
    Analysed a(g);
    ASSERT_EQ(a.r.err, eNoErr);
    EXPECT_EQ(a.r.type.ImgType, itDraw);
    // The drawing starts at column 100 and row 150, so one pixel further in gives left 101 and top
    // 151.
    const IMG_LOCATION l = Location(a.ra, 0);
    // The foreground's bounding rectangle less its outermost pixel per side.
    EXPECT_EQ(l.topPoint, 151);
    EXPECT_EQ(l.leftPoint, 101);
    EXPECT_EQ(l.theta, 0.0);
}

TEST(Analysis, TintedSheetUsesOneFixedThreshold)
{
    Glass g(850, 1100, 205, 200, 190);
    scene::AddText(g, 80, 100, 25, 45, 14, 0, 8);
    Analysed a(g);
    ASSERT_EQ(a.r.err, eNoErr);
    EXPECT_EQ(a.ra.GetReThresh(), 1);
    // Gray of (205, 200, 190) is 200, the most frequent level: 200 - 30.
    EXPECT_EQ(RegionAnalyzerTestAccess::m_twoThreshold(a.ra), 170);
    EXPECT_EQ(a.r.type.ImgType, itTextLine);
}

TEST(Analysis, EmptyGlassLeavesTheCallersType)
{
    Glass g(850, 1100);
    Analysed a(g);
    EXPECT_EQ(a.r.err, eNoPaper);
    // Both are still the values Analyse put in, so a run that finds no paper has not written the
    // caller's structure.
    EXPECT_EQ(a.r.type.ImgType, -7);
    EXPECT_EQ(a.r.type.ImgLabel, -9);
}

TEST(Analysis, SecondRunOnTheSameAnalyzer)
{
    Glass g(850, 1100);
    const PhotoCase p = {420, 500, 380, 260, -7};
    AddPhoto(g, p, true, 9);
    Analysed run(g);
    ASSERT_EQ(run.r.err, eNoErr);
    // Kept by value before the analyzer runs again, so the first answer cannot change under the
    // comparison.
    const IMG_LOCATION a = Location(run.ra, 1);
    // The second run classifies in re-labelling mode and still finds the photo.
    Result second = Analyse(run.ra);
    ASSERT_EQ(second.err, eNoErr);
    EXPECT_EQ(second.type.ImgType, itPhoto);
    // At least one photo, not exactly one: this test only requires that entry 1 is still the same
    // photo, judged by its centre.
    ASSERT_GE(second.type.ImgLabel, 1);
    const IMG_LOCATION b = Location(run.ra, 1);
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
    // ImgLabel serves as the entry number for either outcome: it is the last photo of a photo
    // document and 0 for other documents.
    const IMG_LOCATION wantLoc = Location(reference, want.type.ImgLabel);

    for (int16_t layout : std::initializer_list<int16_t>{1, 2}) {
        SCOPED_TRACE(layout);
        // Five bytes of padding give rows of 905 or 1205 bytes, neither a multiple of four, so
        // code that derives the row length from the width instead of ImgRowByte reads shifted
        // pixels.
        const int bpp = layout == 2 ? 4 : 3, pad = 5;
        const size_t row = (size_t)g.w * bpp + pad;
        // Padding keeps the value 0x77, which differs from zero and from white, so padding taken
        // for pixels would disturb the result.
        std::vector<BYTE> bytes(row * g.h, 0x77);
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const BYTE* s = &g.rgb[((size_t)y * g.w + x) * 3];
                // Layout 1 stores blue, green, red. Layout 2 stores four bytes with an unused one
                // in front, set to 0x33 so that reading it as a channel shows up.
                BYTE* p = &bytes[y * row + (size_t)x * bpp];
                if (layout == 1) p[0] = s[2], p[1] = s[1], p[2] = s[0];
                else p[0] = 0x33, p[1] = s[0], p[2] = s[1], p[3] = s[2];
            }
        // Everything except the pixel pointer, row length and layout is carried over from the
        // reference run, so a difference can only come from how pixels are read.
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
        // Compares the raw bytes from topPoint to the end of the structure, without any tolerance;
        // what stands before topPoint is left out.
        EXPECT_EQ(std::memcmp(&l.topPoint, &wantLoc.topPoint, sizeof l - offsetof(IMG_LOCATION, topPoint)), 0);
    }
}

// Whole analyses locked to the results of the plain pixel-by-pixel version
// of the library (tests/reference), so that no faster formulation drifts by
// a bit: document type, photo count, every location field (theta to the
// last bit) and a hash of the label plane and the per-area codes.  After a
// deliberate change of a rule, the print_goldens program prints this table
// anew (tests/reference/README.md).
struct Golden {
    const char* name;
    int16_t err, type, label;
    uint64_t planeHash;
    // One row per entry, starting at entry 1 for photo documents and at entry 0 for others. The
    // nine values follow the order of `got` in the test below: top, left, located width and
    // height, actual width and height, the two tangents, theta.
    std::vector<std::array<double, 9>> locations;
};

TEST(Analysis, BitIdenticalToThePlainVersion)
{
    const Golden golden[] = {
        {"three photos", 0, 1, 3, 0xe1b41abb39deefa7ull, {
             {142, 95, 309, 215, 299, 199, 0, 16, -0x1.b860832be261ep-5},
             {198, 467, 266, 203, 249, 177, 19, 0, 0x1.b1dc699e417c8p-4},
             {668, 221, 357, 262, 348, 249, 9, 0, 0x1.235254a54b0cap-5},
         }},
        {"text and drawing", 0, 0, 0, 0xad675286b23089b5ull, {
             {101, 58, 693, 900, 693, 900, 0, 0, -0x0p+0},
         }},
        {"text page", 0, 3, 0, 0x2b1dafd371dcf72full, {
             {87, 81, 553, 698, 553, 698, 0, 0, -0x0p+0},
         }},
        {"tinted sheet", 0, 1, 1, 0x45bd4750a19a7fa3ull, {
             {827, 501, 198, 146, 198, 146, 0, 0, -0x0p+0},
         }},
    };
    // The scene number is also the row in the table, so the table must keep the order of
    // golden::Scene and have at least kScenes rows.
    for (int n = 0; n < golden::kScenes; ++n) {
        const Golden& want = golden[n];
        SCOPED_TRACE(want.name);
        Glass g = golden::Scene(n);
        DOCUMENT_DATA d = scene::Doc(g, golden::kDpi);
        RegionAnalyzer ra(&d, scene::NoBands());
        IMG_TYPE_DATA t = {0, 0, 0, 0};
        ASSERT_EQ(ra.DetectImgType(&t), want.err);
        EXPECT_EQ(t.ImgType, want.type);
        ASSERT_EQ(t.ImgLabel, want.label);
        int32_t planeBytes = 0, infoBytes = 0;
        const int32_t* plane = ra.GetLabelData(&planeBytes);
        const int16_t* info = ra.GetLabelInfo(&infoBytes);
        EXPECT_EQ(golden::PlaneHash(plane, planeBytes, info, infoBytes), want.planeHash);
        const int16_t first = t.ImgType == itPhoto ? 1 : 0;
        // Three photos give 3 - 1 + 1 = 3 rows, and a document with label 0 gives 0 - 0 + 1 = 1.
        // Fatal, because the loop below indexes the table by entry.
        ASSERT_EQ(want.locations.size(), (size_t)(t.ImgLabel - first + 1));
        for (int16_t i = first; i <= t.ImgLabel; ++i) {
            const IMG_LOCATION l = Location(ra, i);
            const std::array<double, 9>& e = want.locations[(size_t)(i - first)];
            // A double holds these integer fields exactly, so one array can carry them together
            // with theta and still be compared with plain equality.
            const std::array<double, 9> got = {(double)l.topPoint, (double)l.leftPoint, (double)l.locateW,
                                               (double)l.locateH,  (double)l.actImgW,   (double)l.actImgH,
                                               (double)l.xTangent, (double)l.yTangent,  l.theta};
            for (size_t f = 0; f < 9; ++f) EXPECT_EQ(got[f], e[f]) << "entry " << i << " field " << f;
        }
    }
}

// Tiny and odd images with extreme parameters: every stage must stay inside
// its planes and tables (the sanitizer build checks), and every answer must
// be one the interface allows.
TEST(Analysis, OddImagesAndParametersStayInBounds)
{
    // The fixed seed makes each round repeatable. The rounds share one stream, so an added or
    // removed draw changes the images and parameters of everything after it.
    scene::Rng rng(2026);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        const int w = 1 + (int)(rng.next() % 40), h = 1 + (int)(rng.next() % 40);
        const int16_t layout = (int16_t)(rng.next() % 4);
        fixture::Image img(w, h, layout, (int)(rng.next() % 3), 250);
        // Shape 0 is colour noise, shape 1 scatters dark dots over about a quarter of the pixels,
        // and shape 2 fills the middle with a tinted block, for example columns 11 to 29 of a 40
        // pixel wide image.
        const int shape = (int)(rng.next() % 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = rng.next();
                if (shape == 0) img.set(x, y, v & 255, (v >> 8) & 255, (v >> 16) & 255);
                else if (shape == 1 && (v & 3) == 0) img.setGray(x, y, 20);
                else if (shape == 2 && x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4)
                    img.set(x, y, 40 + (int)(v % 120), 60, 90);
            }
        DOCUMENT_DATA d = fixture::Doc(img, 25 + (int)(rng.next() % 600));
        d.minPhotoW = (int32_t)(rng.next() % 5);
        d.minPhotoH = (int32_t)(rng.next() % 5);
        d.minFontSize = (rng.next() % 3) * 0.2;
        d.LineRate = rng.uniform();
        d.PhotoRate = rng.uniform() * 2 - 1;
        d.GrayRate = rng.uniform();
        // Several parameters deliberately leave their natural range: diff runs from -50 to 349,
        // PhotoPer from -10 to 109, and the threshold set below from -20 to 279.
        d.diff = (int32_t)(rng.next() % 400) - 50;
        d.LimitEdge = (int32_t)(rng.next() % 8);
        d.PhotoPer = (int32_t)(rng.next() % 120) - 10;
        TIP_THRESHOLD t = fixture::NoBands();
        t.top.W = (rng.next() % 4) * 0.5;
        t.right.W = (rng.next() % 4) * 0.5;
        t.left.Thre = (uint8_t)(rng.next() % 256);
        RegionAnalyzer ra(&d, t);
        ra.SetTwoThreshold((int16_t)((int)(rng.next() % 300) - 20));
        ra.SetSatThreshold(rng.uniform() * 0.2);

        IMG_TYPE_DATA res = {0, 0, 0, 0};
        const int16_t err = ra.DetectImgType(&res);
        ASSERT_TRUE(err == eNoErr || err == eNoPaper) << err;
        if (err != eNoErr) continue;
        EXPECT_TRUE(res.ImgType == itMixedDoc || res.ImgType == itPhoto || res.ImgType == itDraw ||
                    res.ImgType == itTextLine);
        // Starts one entry before the first and ends one after the last. Both calls must agree on
        // whether an entry exists, so DetectColorType has to return the same code as GetLocation.
        for (int16_t n = -1; n <= res.ImgLabel + 1; ++n) {
            IMG_LOCATION l;
            IMG_TYPE_DATA q = res;
            q.ImgLabel = n;
            const int16_t got = ra.GetLocation(n, &l);
            EXPECT_TRUE(got == eNoErr || got == eInVaildImgLabel);
            EXPECT_EQ(ra.DetectColorType(&q), got);
        }
        // The order is top, bottom, left, right, and the rectangle reaches over the image on all
        // four sides; GetBoundRect has to cope with that and still succeed.
        PIXEL_RECT r = {-5, h + 5, -5, w + 5};
        EXPECT_EQ(ra.GetBoundRect(&r), eNoErr);
    }
}

}  // namespace
