// Album mode on album pages built in code: page colours from tan to black,
// a sleeve's sheen, pale prints (also on a cloudy page), prints 3 mm apart, a print against the
// cover, captions, prints overlapping (in line or shifted) or bridged by tape (also three in a T),
// tape across a row of prints, bordered prints edge to edge, glare on a coarse black page, prints at
// the top edge with no cover, a panorama; the automatic choice (a text page is none); bad arguments and
// pixel layouts; the trace of the choice, the candidates and the cuts; the tunables.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "album/album.h"
#include "album/album_internal.h"
#include "common/tunables.h"
#include "region_album.h"
#include "scenes.h"

namespace {

const int kDpi = 150;
const double kPx = kDpi / 25.4; // pixels per millimetre
const double kDeg = M_PI / 180;

struct Rgb3 {
    int r, g, b;
};

// A print: centre and size in millimetres, turn, border width (0: none).
struct PrintDesc {
    double cx, cy, w, h, angleDeg, borderMm;
    bool pale = false;
    bool dark = false;
    bool covered = false; // partly under a later print: only its visible part can be found
};

// A piece of tape in millimetres, laid over whatever lies beneath with the
// given opacity.
struct TapeDesc {
    double cx, cy, w, h, angleDeg;
    double alpha;
};

RF_RECT RectMm(double cx, double cy, double w, double h, double angleDeg)
{
    return RF_RECT{cx * kPx, cy * kPx, w * kPx, h * kPx, angleDeg * kDeg};
}

// Paper with grain and a slow mottle, plus clouds of some centimetres
// (cloudy mottle, as deep as cloud each way).
void FillPage(scene::Glass& g, Rgb3 c, int grain, int cloud, uint64_t seed)
{
    scene::Rng rng(seed);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const double clouds = std::sin(x * 0.031 + 1) * std::cos(y * 0.027) + std::sin(x * 0.017 - y * 0.021);
            const int m = (int)(3 * std::sin(x * 0.013) * std::cos(y * 0.011) + cloud * clouds / 2);
            const int n = grain ? (int)(rng.next() % (2 * grain + 1)) - grain : 0;
            g.set(x, y, c.r + m + n, c.g + m + n, c.b + m + n);
        }
}

// Fills the turned rectangle with colour(u, v) in its own pixel axes.
template <class F> void Paint(scene::Glass& g, const RF_RECT& r, F colour)
{
    const double c = std::cos(r.theta), s = std::sin(r.theta);
    const double rx = std::abs(r.w / 2 * c) + std::abs(r.h / 2 * s), ry = std::abs(r.w / 2 * s) + std::abs(r.h / 2 * c);
    for (int y = (int)(r.cy - ry) - 1; y <= (int)(r.cy + ry) + 1; ++y)
        for (int x = (int)(r.cx - rx) - 1; x <= (int)(r.cx + rx) + 1; ++x) {
            const double dx = x + 0.5 - r.cx, dy = y + 0.5 - r.cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            if (std::abs(u) > r.w / 2 || std::abs(v) > r.h / 2) continue;
            Rgb3 k = colour(u, v);
            g.set(x, y, k.r, k.g, k.b);
        }
}

// Yellowed tape: its colour laid over the pixels beneath by its opacity.
void AddTape(scene::Glass& g, const TapeDesc& t)
{
    const RF_RECT r = RectMm(t.cx, t.cy, t.w, t.h, t.angleDeg);
    const double c = std::cos(r.theta), s = std::sin(r.theta);
    const double rx = std::abs(r.w / 2 * c) + std::abs(r.h / 2 * s), ry = std::abs(r.w / 2 * s) + std::abs(r.h / 2 * c);
    const double tape[3] = {214, 200, 150};
    for (int y = std::max(0, (int)(r.cy - ry) - 1); y <= std::min(g.h - 1, (int)(r.cy + ry) + 1); ++y)
        for (int x = std::max(0, (int)(r.cx - rx) - 1); x <= std::min(g.w - 1, (int)(r.cx + rx) + 1); ++x) {
            const double dx = x + 0.5 - r.cx, dy = y + 0.5 - r.cy;
            if (std::abs(c * dx + s * dy) > r.w / 2 || std::abs(-s * dx + c * dy) > r.h / 2) continue;
            const BYTE* p = &g.rgb[((size_t)y * g.w + x) * 3];
            int k[3];
            for (int i = 0; i < 3; ++i) k[i] = (int)std::lround(t.alpha * tape[i] + (1 - t.alpha) * p[i]);
            g.set(x, y, k[0], k[1], k[2]);
        }
}

// A photo print: white paper border, then a smooth scene with texture.
// Pale pictures keep to the top of the scale, dark ones to the bottom.
void AddPrint(scene::Glass& g, const PrintDesc& p, uint64_t seed)
{
    const RF_RECT print = RectMm(p.cx, p.cy, p.w, p.h, p.angleDeg);
    Paint(g, print, [](double, double) { return Rgb3{243, 242, 238}; });
    RF_RECT pic = print;
    pic.w -= 2 * p.borderMm * kPx;
    pic.h -= 2 * p.borderMm * kPx;
    scene::Rng rng(seed);
    const double f1 = 0.02 + 0.03 * rng.uniform(), f2 = 0.02 + 0.03 * rng.uniform(), ph = 6 * rng.uniform();
    const double mid = p.pale ? 222 : p.dark ? 40 : 120, amp = p.pale ? 16 : p.dark ? 25 : 70;
    Paint(g, pic, [&](double u, double v) {
        const double l = mid + amp * std::sin(f1 * u + ph) * std::cos(f2 * v) + (int)(rng.next() % 21) - 10;
        const double hue = 20 * std::sin(u * 0.01 + v * 0.02);
        return Rgb3{(int)(l + hue), (int)l, (int)(l - hue)};
    });
}

// Turned-rectangle overlap, counted on a grid over the first one.
double Iou(const RF_RECT& a, const RF_RECT& b)
{
    const int n = 60;
    int in = 0;
    const double ca = std::cos(a.theta), sa = std::sin(a.theta), cb = std::cos(b.theta), sb = std::sin(b.theta);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double u = ((i + 0.5) / n - 0.5) * a.w, v = ((j + 0.5) / n - 0.5) * a.h;
            const double x = a.cx + ca * u - sa * v - b.cx, y = a.cy + sa * u + ca * v - b.cy;
            if (std::abs(cb * x + sb * y) <= b.w / 2 && std::abs(-sb * x + cb * y) <= b.h / 2) ++in;
        }
    const double inter = a.w * a.h * in / (n * n);
    return inter / (a.w * a.h + b.w * b.h - inter);
}

double BestIou(const RF_ALBUM& album, const RF_RECT& truth, bool picture)
{
    double best = 0;
    for (int32_t i = 0; i < album.count; ++i)
        best = std::max(best, Iou(picture ? album.print[i].picture : album.print[i].print, truth));
    return best;
}

DOCUMENT_DATA DocOf(scene::Glass& g)
{
    DOCUMENT_DATA d{};
    d.pTargetImage = g.rgb.data();
    d.ImageW = g.w;
    d.ImageH = g.h;
    d.ImgRowByte = (uint32_t)g.w * 3;
    d.ImgResolution = kDpi;
    return d;
}

struct AlbumCase {
    const char* name;
    Rgb3 page;
    int grain;
    std::vector<PrintDesc> prints;
    bool sleeve;
    bool coverLeft;    // a dark cover board along the left edge, the page from 12 mm
    bool captions;
    std::vector<TapeDesc> tapes = {};
    int cloud = 0;
    double glare = 0; // a broad diagonal band lighter towards white, this share of the way at its middle
};

// Glare of a lamp on the sheet: a soft band 40 mm wide (FWHM) at 50 degrees,
// over prints and page alike.
void AddGlare(scene::Glass& g, double strength)
{
    const double nx = -std::sin(0.87), ny = std::cos(0.87), off = 0.5 * (g.w * nx + g.h * ny);
    const double sigma = 40 / 2.355 * kPx;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const double d = (x * nx + y * ny - off) / sigma, m = strength * std::exp(-0.5 * d * d);
            BYTE* p = &g.rgb[((size_t)y * g.w + x) * 3];
            for (int k = 0; k < 3; ++k) p[k] = (BYTE)std::lround(p[k] + m * (255 - p[k]));
        }
}

// A4 page at 150 dpi.
scene::Glass Build(const AlbumCase& c)
{
    scene::Glass g((int)(210 * kPx), (int)(297 * kPx));
    FillPage(g, c.page, c.grain, c.cloud, 7);
    for (size_t i = 0; i < c.prints.size(); ++i) AddPrint(g, c.prints[i], 100 + i);
    if (c.coverLeft)
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < (int)(12 * kPx); ++x) g.set(x, y, 60, 40, 30);
    for (const TapeDesc& t : c.tapes) AddTape(g, t);
    if (c.glare > 0) AddGlare(g, c.glare);
    if (c.captions) {
        scene::AddText(g, (int)(30 * kPx), (int)(140 * kPx), 2, 14, 14, 0.0, 3);
        scene::AddText(g, (int)(120 * kPx), (int)(272 * kPx), 1, 10, 12, 0.0, 4);
    }
    if (c.sleeve) { // light sheen with faint streaks over everything
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                BYTE* p = &g.rgb[((size_t)y * g.w + x) * 3];
                const int streak = ((x + y / 3) % 97) < 2 ? 10 : 0;
                for (int k = 0; k < 3; ++k) p[k] = (BYTE)std::min(255, p[k] + (255 - p[k]) / 8 + streak);
            }
    }
    return g;
}

const std::vector<AlbumCase>& Cases()
{
    static const std::vector<AlbumCase> cases = {
        {"tan", {201, 178, 131}, 6, {{60, 70, 89, 64, 3, 3}, {150, 200, 64, 89, -2, 0}}, false, false, false},
        {"black", {22, 22, 24}, 3, {{70, 80, 102, 76, 1.5, 7, false, true}, {120, 210, 89, 64, -4, 0}}, false, false, false},
        {"sleeved", {238, 227, 195}, 3, {{65, 75, 89, 64, 2, 3}, {140, 200, 76, 102, -1, 0}}, true, false, false},
        {"pale", {237, 232, 216}, 3, {{60, 70, 89, 64, 2, 3, true}, {140, 200, 89, 64, -3, 0, true}}, false, false, false},
        {"3 mm apart", {170, 160, 160}, 4, {{58, 100, 89, 64, 0, 3}, {150.5, 100, 89, 64, 0, 3}}, false, false, false},
        {"against the cover", {230, 219, 188}, 3, {{12 + 45, 90, 89, 64, 0, 0}, {120, 210, 89, 64, 2, 3}}, false, true, false},
        {"captions", {153, 112, 70}, 6, {{70, 80, 89, 64, 1, 3}, {130, 210, 102, 76, -2, 0}}, false, false, true},
        // the upper print's border lies over the lower print, their sides in line
        {"overlapping", {60, 62, 66}, 3, {{100, 90, 89, 64, 0, 0, false, false, true}, {100, 144, 89, 64, 0, 3}},
         false, false, false},
        // 4 mm apart, the gap bridged by opaque tape
        {"bridged by tape", {120, 120, 125}, 3, {{55, 110, 89, 64, 0, 3}, {148, 110, 89, 64, 0, 0}}, false, false, false,
         {{101.5, 110, 16, 30, 0, 1.0}}},
        // translucent tape across the page through both prints, and tabs of tape past a print's edge
        {"tape across a row", {90, 60, 40}, 4,
         {{55, 110, 89, 64, 0, 3}, {155, 110, 89, 64, 0, 0, false, true}, {100, 220, 89, 64, 0, 3}},
         false, false, false, {{105, 100, 210, 14, 0, 0.5}, {100, 186, 18, 20, 0, 0.9}, {52, 250, 18, 16, 30, 0.9}}},
        // three in a T, each pair bridged by tape: the gaps' flanks are partly page
        {"three in a T", {60, 90, 70}, 3, {{105, 80, 89, 64, 0, 3}, {55, 150, 89, 64, 0, 0}, {155, 150, 89, 64, 0, 3}},
         false, false, false, {{62, 115, 30, 12, 45, 1.0}, {148, 115, 30, 12, -45, 1.0}, {105, 150, 34, 14, 0, 1.0}}},
        // two bordered prints edge to edge: their borders meet in one light band across the pair
        {"borders meeting", {40, 42, 46}, 3, {{100, 90, 89, 64, 0, 5}, {100, 154, 89, 64, 0, 5}}, false, false, false},
        // pale prints, one with a wide white border, on a cloudy ivory page
        {"cloudy", {240, 234, 218}, 3, {{60, 70, 89, 64, 1, 8, true}, {140, 200, 89, 64, -2, 0, true}}, false, false,
         false, {}, 14},
        // a glare band across a coarse black page: the page under it is lighter than the ink
        // threshold, and its grain passes a fixed edge level everywhere
        {"glare on black", {20, 20, 22}, 9,
         {{60, 60, 89, 64, 1, 5}, {150, 150, 64, 89, -1, 0}, {70, 240, 89, 64, 0, 4, true}}, false, false, false, {}, 0, 0.28},
        // two prints 2 mm below the top edge, no cover there: the page met at the edge between
        // and beside them says the band is no cover board
        {"near the top edge", {110, 32, 40}, 3,
         {{52, 2 + 32, 89, 64, 0, 3}, {156, 2 + 32, 89, 64, 0, 0}, {100, 200, 89, 64, 0, 3}}, false, false, false},
        // a pale panorama, 2.8 long for 1 wide, beside a square print
        {"panorama", {201, 178, 131}, 6, {{105, 60, 178, 64, 1, 3, true}, {70, 180, 89, 89, 0, 0}}, false, false, false},
        // a borderless print over another, shifted sideways: the upper one's edge crosses only part of
        // the union (a step from the outline's inner corner), and their union is full enough to pass for one
        {"overlapping shifted", {120, 120, 125}, 3,
         {{95, 100, 89, 64, 0, 0, false, true, true}, {115, 150, 89, 64, 0, 0, true}}, false, false, false},
    };
    return cases;
}

class AlbumPages : public ::testing::TestWithParam<size_t> {};

// Every print found once, fitted tightly, its picture inside the border.
TEST_P(AlbumPages, EveryPrintFoundWithBothRectangles)
{
    const AlbumCase& c = Cases()[GetParam()];
    scene::Glass g = Build(c);
    DOCUMENT_DATA doc = DocOf(g);
    RF_ALBUM album{};
    ASSERT_EQ(AlbumPrints(doc, nullptr, &album), rfNoErr);
    EXPECT_EQ(album.count, (int32_t)c.prints.size()) << c.name;
    for (const PrintDesc& p : c.prints) {
        const RF_RECT print = RectMm(p.cx, p.cy, p.w, p.h, p.angleDeg);
        const RF_RECT pic = RectMm(p.cx, p.cy, p.w - 2 * p.borderMm, p.h - 2 * p.borderMm, p.angleDeg);
        EXPECT_GE(BestIou(album, print, false), p.covered ? 0.75 : 0.9) << c.name << " print at " << p.cx << "," << p.cy;
        if (!p.covered) {
            EXPECT_GE(BestIou(album, pic, true), 0.85) << c.name << " picture at " << p.cx << "," << p.cy;
        }
    }
    ReleaseAlbum(&album);
    EXPECT_EQ(album.print, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Generated, AlbumPages, ::testing::Range<size_t>(0, Cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& param) {
                             std::string n = Cases()[param.param].name;
                             for (char& ch : n)
                                 if (!std::isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

TEST(AlbumChoice, OnForAPageOffForLoosePrintsOnGlass)
{
    scene::Glass page = Build(Cases()[0]);
    DOCUMENT_DATA doc = DocOf(page);
    int16_t isAlbum = -1;
    RF_ALBUM_PAGE info{};
    ASSERT_EQ(IsAlbumPage(doc, nullptr, &isAlbum, &info), rfNoErr);
    EXPECT_EQ(isAlbum, 1);
    EXPECT_LT(info.glassShare, 0.1);
    EXPECT_EQ(info.modelled, 1);

    // the same page, but the exact analysis called it text: a printed page
    IMG_TYPE_DATA text{};
    text.ImgType = itTextLine;
    ASSERT_EQ(IsAlbumPage(doc, &text, &isAlbum, nullptr), rfNoErr);
    EXPECT_EQ(isAlbum, 0);

    // a printed page on gray paper covering the glass, without the exact analysis's word:
    // its text blocks are no prints
    scene::Glass printed((int)(210 * kPx), (int)(297 * kPx));
    FillPage(printed, {205, 205, 200}, 2, 0, 9);
    for (int block = 0; block < 3; ++block)
        scene::AddText(printed, (int)(20 * kPx), (int)((25 + 90 * block) * kPx), 12, 60, 14, 0.0, 20 + block);
    DOCUMENT_DATA pdoc = DocOf(printed);
    ASSERT_EQ(IsAlbumPage(pdoc, nullptr, &isAlbum, &info), rfNoErr);
    EXPECT_EQ(isAlbum, 0);
    EXPECT_LT(info.glassShare, 0.1);

    // a photo lying on a printed sheet of smooth paper: a print, but the page is a printed page
    scene::Glass sheet((int)(210 * kPx), (int)(297 * kPx));
    for (int y = 0; y < sheet.h; ++y)
        for (int x = 0; x < sheet.w; ++x) sheet.set(x, y, 214, 213, 212);
    AddPrint(sheet, {70, 60, 89, 64, 2, 0}, 5);
    for (int block = 0; block < 3; ++block)
        scene::AddText(sheet, (int)(20 * kPx), (int)((115 + 42 * block) * kPx), 8, 58, 14, 0.0, 30 + block);
    DOCUMENT_DATA sdoc = DocOf(sheet);
    ASSERT_EQ(IsAlbumPage(sdoc, nullptr, &isAlbum, &info), rfNoErr);
    EXPECT_EQ(isAlbum, 0) << "stray ink " << info.strayInk << ", noise " << info.noise;
    EXPECT_GT(info.solid, 0) << info.candidates << " candidates, stray " << info.strayInk << " noise " << info.noise;

    scene::Glass glass((int)(210 * kPx), (int)(297 * kPx));
    scene::AddPhoto(glass, 500, 500, 560, 380, 5 * kDeg, true, 1);
    scene::AddPhoto(glass, 700, 1200, 380, 560, -8 * kDeg, false, 2);
    DOCUMENT_DATA gdoc = DocOf(glass);
    ASSERT_EQ(IsAlbumPage(gdoc, nullptr, &isAlbum, &info), rfNoErr);
    EXPECT_EQ(isAlbum, 0);
    EXPECT_GT(info.glassShare, 0.9);
    EXPECT_EQ(info.modelled, 0);  // the glass border decided; no page model was built
}

TEST(AlbumPrints, SameAnswerInEveryPixelLayout)
{
    scene::Glass g = Build(Cases()[0]);
    RF_ALBUM ref{};
    DOCUMENT_DATA doc = DocOf(g);
    ASSERT_EQ(AlbumPrints(doc, nullptr, &ref), rfNoErr);
    ASSERT_GT(ref.count, 0);
    for (int16_t layout : std::initializer_list<int16_t>{1, 2}) {
        const int bpp = layout == 2 ? 4 : 3, pad = 5;
        const size_t row = (size_t)g.w * bpp + pad;
        std::vector<BYTE> bytes(row * g.h, 0xA5);
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const BYTE* s = &g.rgb[((size_t)y * g.w + x) * 3];
                BYTE* d = &bytes[y * row + (size_t)x * bpp];
                if (layout == 1) d[0] = s[2], d[1] = s[1], d[2] = s[0];
                else d[0] = 0x5A, d[1] = s[0], d[2] = s[1], d[3] = s[2];
            }
        DOCUMENT_DATA d = doc;
        d.pTargetImage = bytes.data();
        d.ImgRowByte = (uint32_t)row;
        d.ImgDataType = layout;
        RF_ALBUM got{};
        ASSERT_EQ(AlbumPrints(d, nullptr, &got), rfNoErr);
        ASSERT_EQ(got.count, ref.count) << "layout " << layout;
        for (int32_t i = 0; i < got.count; ++i) {
            EXPECT_DOUBLE_EQ(got.print[i].print.cx, ref.print[i].print.cx);
            EXPECT_DOUBLE_EQ(got.print[i].picture.w, ref.print[i].picture.w);
        }
        ReleaseAlbum(&got);
    }
    ReleaseAlbum(&ref);
}

TEST(AlbumPrints, UnusableArgumentsAreParameterErrors)
{
    scene::Glass g(100, 100, 200, 180, 130);
    const DOCUMENT_DATA good = DocOf(g);
    struct Bad {
        const char* what;
        void (*spoil)(DOCUMENT_DATA&);
    };
    const Bad bad[] = {
        {"no pixels", [](DOCUMENT_DATA& d) { d.pTargetImage = nullptr; }},
        {"no width", [](DOCUMENT_DATA& d) { d.ImageW = 0; }},
        {"short rows", [](DOCUMENT_DATA& d) { d.ImgRowByte = 10; }},
        {"no resolution", [](DOCUMENT_DATA& d) { d.ImgResolution = 0; }},
        {"too many pixels", [](DOCUMENT_DATA& d) { d.ImageW = d.ImageH = 60000; }},
    };
    for (const Bad& b : bad) {
        DOCUMENT_DATA d = good;
        b.spoil(d);
        RF_ALBUM album{};
        album.count = 7;
        EXPECT_EQ(AlbumPrints(d, nullptr, &album), rfParameterErr) << b.what;
        EXPECT_EQ(album.count, 0) << b.what;
        int16_t isAlbum = 1;
        EXPECT_EQ(IsAlbumPage(d, nullptr, &isAlbum, nullptr), rfParameterErr) << b.what;
        EXPECT_EQ(isAlbum, 0) << b.what;
    }
    EXPECT_EQ(AlbumPrints(good, nullptr, nullptr), rfParameterErr);
    struct BadSides {
        const char* what;
        double minMm, maxMm;
    };
    const BadSides sides[] = {
        {"longest under shortest", 38, 19}, {"under a millimetre", 0.4, 260}, {"not a number", NAN, 260},
        {"no end", 38, INFINITY},           {"longer than a wall", 38, 6000},
    };
    RF_ALBUM album{};
    for (const BadSides& b : sides) {
        RF_ALBUM_OPTIONS opt = AlbumDefaults();
        opt.minPrintMm = b.minMm;
        opt.maxPrintMm = b.maxMm;
        EXPECT_EQ(AlbumPrints(good, &opt, &album), rfParameterErr) << b.what;
    }
    // a plain page with nothing on it: no prints, no error
    EXPECT_EQ(AlbumPrints(good, nullptr, &album), rfNoErr);
    EXPECT_EQ(album.count, 0);
    ReleaseAlbum(&album);
    ReleaseAlbum(nullptr);
}

// A dark page with two textured prints, 700 x 600 pixels.
scene::Glass TwoPrintsOnDark()
{
    scene::Glass g(700, 600, 70, 70, 70);
    auto print = [&](int x0, int y0, int pw, int ph, double th, int seed) {
        const double c = std::cos(th), s = std::sin(th), cx = x0 + pw / 2.0, cy = y0 + ph / 2.0;
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                const double u = (x - cx) * c + (y - cy) * s, v = -(x - cx) * s + (y - cy) * c;
                if (std::fabs(u) <= pw / 2.0 && std::fabs(v) <= ph / 2.0)
                    g.set(x, y, 60 + (x * 7 + y * 3 + seed) % 150, 40 + (x * 3 + y * 11) % 120,
                          90 + (x + y * 5 + seed * 3) % 100);
            }
    };
    print(60, 60, 250, 200, 0.05, 1);
    print(380, 300, 260, 220, -0.1, 2);
    return g;
}

// A shortest side under one working cell (a coarse scan, or a small limit) sizes the
// cuts' loops as one cell, not none.
TEST(AlbumPrints, AShortestSideUnderOneCellStillCuts)
{
    scene::Glass g = TwoPrintsOnDark();
    const struct {
        int dpi;
        double minMm;
    } runs[] = {{5, 2}, {20, 1}};
    for (const auto& r : runs) {
        DOCUMENT_DATA d = DocOf(g);
        d.ImgResolution = r.dpi;
        RF_ALBUM_OPTIONS opt = AlbumDefaults();
        opt.minPrintMm = r.minMm;
        opt.maxPrintMm = 5000;
        RF_ALBUM album{};
        ASSERT_EQ(AlbumPrints(d, &opt, &album), rfNoErr) << r.dpi;
        for (int32_t i = 0; i < album.count; ++i) {
            EXPECT_TRUE(std::isfinite(album.print[i].print.cx) && std::isfinite(album.print[i].picture.w)) << r.dpi;
            EXPECT_GE(std::min(album.print[i].print.w, album.print[i].print.h), 1.0) << r.dpi;
        }
        ReleaseAlbum(&album);
    }
}

// What a recording sink saw.
struct Recorded {
    struct Event {
        std::string stage, reason;
        int32_t subject;
        std::vector<std::pair<std::string, double>> figures;
    };
    std::vector<Event> events;
    std::vector<std::pair<std::string, double>> images; // name, scale
    RA_TRACE_SINK sink{this,
                       [](void* user, const RA_TRACE_EVENT* e) {
                           Event ev{e->stage, e->reason, e->subject, {}};
                           for (int32_t k = 0; k < e->figureCount; ++k)
                               ev.figures.emplace_back(e->figures[k].name, e->figures[k].value);
                           static_cast<Recorded*>(user)->events.push_back(ev);
                       },
                       [](void* user, const RA_TRACE_IMAGE* im) {
                           static_cast<Recorded*>(user)->images.emplace_back(im->name, im->scale);
                       }};
};

double Figure(const Recorded::Event& e, const std::string& name)
{
    for (const auto& f : e.figures)
        if (f.first == name) return f.second;
    return NAN;
}

// Unions of prints cut apart: the trace names the cut each was split by, with the figures it
// compared; every candidate the ladder judged ends once with its outcome, every kept print
// reaches the fit, and the answer is the untraced one.
TEST(AlbumTrace, EachCutSaysWhereAndWhyAndEveryCandidateEndsOnce)
{
    const struct {
        const char* page;
        const char* cut;
        const char* figure;
    } cases[] = {
        {"three in a T", "split_at_gap", "gap_mm"},
        {"borders meeting", "split_at_border_band", "band_mm"},
        {"overlapping", "split_beside_border", "strip_depth_mm"},
        {"overlapping shifted", "split_at_weak_step", "straight_share"},
    };
    for (const auto& tc : cases) {
        const AlbumCase* c = nullptr;
        for (const AlbumCase& k : Cases())
            if (std::string(k.name) == tc.page) c = &k;
        ASSERT_NE(c, nullptr) << tc.page;
        scene::Glass g = Build(*c);
        const DOCUMENT_DATA doc = DocOf(g);
        RF_ALBUM plain{}, traced{};
        ASSERT_EQ(AlbumPrints(doc, nullptr, &plain), rfNoErr);
        Recorded rec;
        ASSERT_EQ(album::AlbumPrintsWith(doc, nullptr, album::AlbumTunables{}, ra::Trace(&rec.sink), &traced), rfNoErr);
        ASSERT_EQ(traced.count, plain.count) << tc.page;
        for (int32_t i = 0; i < traced.count; ++i) EXPECT_EQ(traced.print[i].print.cx, plain.print[i].print.cx);

        std::map<int32_t, std::string> outcome;
        for (const Recorded::Event& e : rec.events) {
            if (e.stage != "album.candidate") continue;
            EXPECT_TRUE(outcome.emplace(e.subject, e.reason).second) << tc.page << ": candidate " << e.subject << " ended twice";
        }
        int splits = 0, fits = 0;
        for (const Recorded::Event& e : rec.events) {
            EXPECT_NE(e.reason, "?") << e.stage;
            if (e.stage == "album.cut") {
                EXPECT_TRUE(outcome.count(e.subject)) << tc.page << ": cut of candidate " << e.subject << " without an outcome";
                if (e.reason == tc.cut) {
                    ++splits;
                    EXPECT_EQ(outcome[e.subject], "split") << tc.page;
                    EXPECT_GT(Figure(e, tc.figure), 0.0) << tc.page << " " << tc.figure;
                }
            }
            fits += e.stage == "album.fit" && e.reason != "duplicate";
        }
        EXPECT_GE(splits, 1) << tc.page;
        EXPECT_EQ(fits, traced.count) << tc.page;
        for (const auto& o : outcome)
            EXPECT_TRUE(o.second.rfind("kept_", 0) == 0 || o.second == "split" || o.second.rfind("dropped_", 0) == 0)
                << o.second;
        // images at the working image's scale: 150 dpi works at a third
        std::vector<std::string> names;
        for (const auto& im : rec.images) {
            names.push_back(im.first);
            EXPECT_DOUBLE_EQ(im.second, 1.0 / 3);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"album.work", "album.ink_mask", "album.candidates"}));
        ReleaseAlbum(&plain);
        ReleaseAlbum(&traced);
    }
}

TEST(AlbumTrace, TheChoiceSaysWhy)
{
    scene::Glass page = Build(Cases()[0]);
    scene::Glass glass((int)(210 * kPx), (int)(297 * kPx));
    scene::AddPhoto(glass, 500, 500, 560, 380, 5 * kDeg, true, 1);
    IMG_TYPE_DATA text{};
    text.ImgType = itTextLine;
    struct Case {
        scene::Glass* image;
        const IMG_TYPE_DATA* exact;
        int16_t isAlbum;
        const char* reason;
    } cases[] = {
        {&page, nullptr, 1, "album_page"},
        {&page, &text, 0, "printed_page_by_exact"},
        {&glass, nullptr, 0, "glass_along_border"},
    };
    for (const Case& c : cases) {
        Recorded rec;
        int16_t isAlbum = -1;
        ASSERT_EQ(album::IsAlbumPageWith(DocOf(*c.image), c.exact, album::AlbumTunables{}, ra::Trace(&rec.sink),
                                         &isAlbum, nullptr),
                  rfNoErr);
        EXPECT_EQ(isAlbum, c.isAlbum) << c.reason;
        int choices = 0;
        for (const Recorded::Event& e : rec.events)
            if (e.stage == "album.choice") {
                ++choices;
                EXPECT_EQ(e.reason, c.reason);
                EXPECT_FALSE(std::isnan(Figure(e, "glass_share"))) << c.reason;
            }
        EXPECT_EQ(choices, 1) << c.reason;
    }
}

// Pages that are no album however many blobs they hold, with the work bounded by the page:
// a page strewn with a hundred ink squares is told noise before any is judged; on colour
// noise at 5 dpi (two page-sized blobs that every cut splits again) the ladder stops at its
// budget, its pieces judged as they are.
TEST(AlbumNoise, ManyBlobsAreNoiseAndTheLadderStopsAtItsBudget)
{
    const int dpi = 60;
    scene::Glass squares(560, 560, 200, 180, 140);
    for (int i = 0; i < 10; ++i)
        for (int j = 0; j < 10; ++j)
            for (int y = 0; y < 34; ++y)
                for (int x = 0; x < 34; ++x) squares.set(20 + 54 * i + x, 20 + 54 * j + y, 30, 30, 40);
    scene::Glass noise(200, 200);
    scene::Rng rng(5);
    for (BYTE& v : noise.rgb) v = (BYTE)(rng.next() & 0xFF);
    const struct {
        scene::Glass* g;
        int dpi;
        const char* ending; // the trace reason that shows the bound
    } pages[] = {{&squares, dpi, "dropped_noise_page"}, {&noise, 5, "work_limit"}};
    const album::AlbumTunables t;
    for (const auto& p : pages) {
        DOCUMENT_DATA d = DocOf(*p.g);
        d.ImgResolution = p.dpi;
        Recorded rec;
        rec.sink.image = nullptr;
        RF_ALBUM album{};
        ASSERT_EQ(album::AlbumPrintsWith(d, nullptr, t, ra::Trace(&rec.sink), &album), rfNoErr) << p.ending;
        ReleaseAlbum(&album);
        int judged = 0, bound = 0;
        for (const Recorded::Event& e : rec.events) {
            judged += e.stage == "album.candidate" && e.reason != "dropped_speck" && e.reason != "dropped_noise_page";
            bound += e.reason == p.ending;
        }
        EXPECT_GT(bound, 0) << p.ending;
        // past the budget, the blobs left and the pieces already cut are judged as they are
        EXPECT_LT(judged, 2 * t.ladderJudged) << p.ending;
        int16_t isAlbum = 1;
        ASSERT_EQ(IsAlbumPage(d, nullptr, &isAlbum, nullptr), rfNoErr) << p.ending;
        if (p.g == &squares) {
            EXPECT_EQ(isAlbum, 0);
        }
    }
}

// An override reaches the functions: prints larger than the page share allowed are no
// prints, a glass share nothing stays under makes no page an album; a table out of its
// ranges is refused.
TEST(AlbumTunables, AnOverrideChangesTheAnswerAndABadTableIsRefused)
{
    scene::Glass g = Build(Cases()[0]);
    const DOCUMENT_DATA doc = DocOf(g);
    album::AlbumTunables t;
    const std::vector<ra::TunableBinding> modules{BindTunables(&t)};
    RF_ALBUM got{};
    ASSERT_EQ(album::AlbumPrintsWith(doc, nullptr, t, ra::Trace(), &got), rfNoErr);
    EXPECT_EQ(got.count, 2);
    ReleaseAlbum(&got);
    std::string why;
    ASSERT_EQ(ra::ApplyOverride(modules, "album.max_area_share=0.01", &why), ra::TunableStatus::ok) << why;
    ASSERT_EQ(album::AlbumPrintsWith(doc, nullptr, t, ra::Trace(), &got), rfNoErr);
    EXPECT_EQ(got.count, 0);
    ReleaseAlbum(&got);

    album::AlbumTunables choice;
    choice.glassShareMax = 0;
    int16_t isAlbum = -1;
    ASSERT_EQ(album::IsAlbumPageWith(doc, nullptr, album::AlbumTunables{}, ra::Trace(), &isAlbum, nullptr), rfNoErr);
    EXPECT_EQ(isAlbum, 1);
    ASSERT_EQ(album::IsAlbumPageWith(doc, nullptr, choice, ra::Trace(), &isAlbum, nullptr), rfNoErr);
    EXPECT_EQ(isAlbum, 0);

    album::AlbumTunables bad;
    bad.inkMin = -1;
    album::AlbumTunables notWhole;
    notWhole.histBits = 99;
    for (const album::AlbumTunables* b : {&bad, &notWhole}) {
        got.count = 7;
        EXPECT_EQ(album::AlbumPrintsWith(doc, nullptr, *b, ra::Trace(), &got), rfParameterErr);
        EXPECT_EQ(got.count, 0);
        isAlbum = 1;
        EXPECT_EQ(album::IsAlbumPageWith(doc, nullptr, *b, ra::Trace(), &isAlbum, nullptr), rfParameterErr);
        EXPECT_EQ(isAlbum, 0);
    }
}

// A box a pixel across on the edge of a dark block: the left side's edge is found where the
// block ends, past the right side's, and the fit keeps the coarse box rather than a
// print of no width.
TEST(AlbumFit, EdgesFoundPastEachOtherLeaveAtLeastAPixel)
{
    const int w = 16, h = 16;
    std::vector<uint8_t> px(w * h * 3, 200);
    for (int y = 3; y < 12; ++y)
        for (int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) px[(size_t)(y * w + x) * 3 + c] = 20;
    album::Source src;
    src.px = px.data();
    src.w = w;
    src.h = h;
    src.row = w * 3;
    src.dpi = 25.4;
    album::PageModel page;
    page.sx = 1.0 / w;
    page.sy = 1.0 / h;
    for (auto& ch : page.coef) ch[0] = 200;
    const album::Fitted f = album::FitPrint(src, page, 1, album::Box{8, 8, 1, 5, 0}, album::AlbumTunables{});
    EXPECT_GE(f.print.w, 1.0);
    EXPECT_GE(f.print.h, 1.0);
    EXPECT_GE(f.picture.w, 1.0);
}

}  // namespace
