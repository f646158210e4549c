// The library against the plain reference (tests/reference) on a few
// hundred random small scenes: every kind of content the scene and fixture
// builders know, random sizes, pixel layouts, row padding, parameters,
// border bands and setters, sometimes a second analysis on the same
// analyzer.  Every answer must be identical: codes, type, counts, each
// location entry bit for bit, the colour of each entry, bounding
// rectangles, the label plane and the per-area codes, after the whole
// analysis and after the first pass alone.  The full-size golden scenes of
// the whole-analysis test are compared the same way.
//
// A failure names the seed and the scene.  RA_REFDIFF_SEED=<seed> runs
// that one scene alone, RA_REFDIFF_SEEDS=<first>-<last> a range of them
// (thousands, by hand).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "golden_scenes.h"
#include "reference_analyzer.h"
#include "region_analyzer.h"
#include "scenes.h"

namespace {

const int kScenes = 500;
// Seeds run upward from here, so the 500 scenes use seeds 1 to 500.
const uint64_t kFirstSeed = 1;
// Sides: mostly small, some tiny (block geometry and edge guards
// degenerate below 10 pixels), a few large.
const int kTinySide = 11;
// Make draws 12 to 230 pixels for 85 sides in 100 and 231 to 420 for 5; the other 10 are tiny ones
// of 1 to 11.
const int kSmallSide = 230;
const int kLargeSide = 420;
// Counts the whole-image query that Make puts first, so 3 random ones follow it.
const int kBoundRectQueries = 4;

// Make picks a kind by its number and kKindNames is indexed by it, so inserting or reordering
// entries changes which scene a seed gives and must be matched in the name table.
enum Kind {
    kBlank,
    kColourPhotos,
    kGrayPhoto,
    kTextPage,
    kTextAndDrawing,
    kDrawing,
    kTintedSheet,
    kPhotoAndText,
    kNoise,
    kSpeckles,
    kBlocks,
    kKinds
};

// Same order as the enum. A kind added without a name here would leave a null pointer for Describe
// to print.
const char* const kKindNames[kKinds] = {"blank",    "colour photos", "gray photo", "text page",
                                        "text and drawing", "drawing", "tinted sheet", "photo and text",
                                        "noise",    "speckles",      "blocks"};

// Everything that makes one scene, drawn from its seed.
struct Scene {
    uint64_t seed = 0;
    Kind kind = kBlank;
    int w = 0, h = 0;
    int16_t layout = 0;
    int padding = 0;
    // Holds a raw pointer to the pixels. RunScene sets it to this scene's own image just before
    // use, so copying or moving a Scene cannot leave it on another's buffer.
    DOCUMENT_DATA doc;
    TIP_THRESHOLD bands;
    // While a flag is false Configure skips that setter, so both analyzers run on their own
    // defaults and the value below goes unused.
    bool setTwo = false, setSat = false, setDraw = false, setLine = false;
    int16_t two = 200;
    double sat = 0.01;
    int32_t drawPer = 5, linePer = 15;
    bool secondRun = false;
    std::vector<PIXEL_RECT> queries;
    // A 1 x 1 placeholder until the real image is assigned.
    fixture::Image image{1, 1};

    // The Thre values are cast to int because a uint8_t would be streamed as a character. A setter
    // is listed only if Configure calls it.
    std::string Describe() const
    {
        std::ostringstream o;
        o << "seed " << seed << " (" << kKindNames[kind] << "), " << w << " x " << h << ", layout " << layout
          << ", padding " << padding << ", dpi " << doc.ImgResolution << ", minPhoto " << doc.minPhotoW << " x "
          << doc.minPhotoH << " mm, minFont " << doc.minFontSize << " mm, LineRate " << doc.LineRate
          << ", PhotoRate " << doc.PhotoRate << ", GrayRate " << doc.GrayRate << ", PhotoPer " << doc.PhotoPer
          << ", diff " << doc.diff << ", LimitEdge " << doc.LimitEdge << ", bands W/Thre t " << bands.top.W
          << "/" << (int)bands.top.Thre << " b " << bands.bottom.W << "/" << (int)bands.bottom.Thre << " l "
          << bands.left.W << "/" << (int)bands.left.Thre << " r " << bands.right.W << "/"
          << (int)bands.right.Thre;
        if (setTwo) o << ", SetTwoThreshold " << two;
        if (setSat) o << ", SetSatThreshold " << sat;
        if (setDraw) o << ", SetDrawPer " << drawPer;
        if (setLine) o << ", SetLinePer " << linePer;
        if (secondRun) o << ", second run";
        return o.str();
    }
};

// lo ... hi, or lo when the range is empty (tiny images).
int Between(scene::Rng& rng, int lo, int hi)
{
    // An empty range takes no draw from rng, so how far the stream moves depends on the bounds.
    // For 4 to 12 the draw is taken modulo 9 and added to 4.
    return hi <= lo ? lo : lo + (int)(rng.next() % (uint32_t)(hi - lo + 1));
}
// Takes one draw whatever the bounds are, unlike Between.
double Uniform(scene::Rng& rng, double lo, double hi) { return lo + (hi - lo) * rng.uniform(); }
bool Chance(scene::Rng& rng, double p) { return rng.uniform() < p; }

// Specks just inside and outside the outline of a turned print, as dust
// and torn fibres lie along it.
void AddOutlineSpecks(scene::Glass& g, scene::Rng& rng, double cx, double cy, double pw, double ph,
                      double angle)
{
    const double c = std::cos(angle), s = std::sin(angle);
    for (int n = Between(rng, 1, 12); n > 0; --n) {
        // A point on the outline in the print's own axes, moved outward.
        double u = Uniform(rng, -pw / 2, pw / 2), v = Uniform(rng, -ph / 2, ph / 2);
        // Negative values land up to 1 pixel inside the outline, positive ones up to 5 pixels
        // outside.
        const double out = Uniform(rng, -1, 5);
        // Picks one of the four sides and overwrites the coordinate across it; the other keeps its
        // random place along the side. With pw 100 and out 3, case 2 gives u = -53.
        switch (Between(rng, 0, 3)) {
        case 0: v = -ph / 2 - out; break;
        case 1: v = ph / 2 + out; break;
        case 2: u = -pw / 2 - out; break;
        default: u = pw / 2 + out; break;
        }
        // Turns the point by the print's angle about its centre, then moves it to glass
        // coordinates. At angle 0 this is just cx + u, cy + v.
        const int x = (int)std::lround(cx + c * u - s * v), y = (int)std::lround(cy + s * u + c * v);
        const int size = Between(rng, 1, 3), ink = Between(rng, 0, 120);
        // Nothing is clipped here: for a print near the edge the coordinates can lie outside the
        // glass, and g.set has to cope with them.
        for (int a = 0; a < size; ++a)
            for (int b = 0; b < size; ++b) g.set(x + a, y + b, ink, ink, ink);
    }
}

// Photos in separate cells of a grid, so that several of them survive as
// photos of their own.
void AddPhotos(scene::Glass& g, scene::Rng& rng, int count, bool colour)
{
    // The cells form a single strip along the longer side. Three photos on a 300 x 200 glass get 3
    // columns and 1 row, each cell 100 x 200; on 200 x 300 they get 3 rows instead.
    const int cols = count > 1 && g.w >= g.h ? count : 1, rows = count > 1 && g.w < g.h ? count : 1;
    const double cw = (double)g.w / cols, ch = (double)g.h / rows;
    for (int n = 0; n < count; ++n) {
        // With one column n % cols is 0 and n / cols is n, so the same formula steps down the
        // rows.
        const double x0 = (n % cols) * cw, y0 = (n / cols) * ch;
        const double pw = Uniform(rng, 0.35, 0.8) * cw, ph = Uniform(rng, 0.35, 0.8) * ch;
        // Now and then a print runs off the glass.
        const double spread = Chance(rng, 0.2) ? 0.5 : 0.05;
        // With the usual spread of 0.05 the centre lies at 0.45 to 0.55 of the cell, so a print
        // 0.8 of the cell wide stays within 0.05 to 0.95 of it before turning. With 0.5 the centre
        // can fall on the cell's border, and the print then reaches into a neighbour or off the
        // glass.
        const double cx = x0 + Uniform(rng, 0.5 - spread, 0.5 + spread) * cw;
        const double cy = y0 + Uniform(rng, 0.5 - spread, 0.5 + spread) * ch;
        const double angle = Uniform(rng, -12, 12) * M_PI / 180;
        scene::AddPhoto(g, cx, cy, pw, ph, angle, colour, rng.next());
        if (Chance(rng, 0.6)) AddOutlineSpecks(g, rng, cx, cy, pw, ph, angle);
    }
}

void AddTextBlock(scene::Glass& g, scene::Rng& rng, int ink)
{
    const int glyphH = Between(rng, 4, 12);
    const int x0 = Between(rng, 0, g.w / 4), y0 = Between(rng, 0, g.h / 4);
    // A line takes two glyph heights: 200 rows left at glyph height 10 give 10 lines, less 0 to 2.
    // The floor of 1 keeps some text on tiny glasses.
    const int lines = std::max(1, (g.h - y0) / (2 * glyphH) - Between(rng, 0, 2));
    // One glyph is reckoned as two thirds of its height plus a quarter for the gap, in whole
    // pixels: height 10 gives 6 + 2 = 8.
    const int glyphs = std::max(1, (g.w - x0) / std::max(1, glyphH * 2 / 3 + glyphH / 4) - 1);
    scene::AddText(g, x0, y0, lines, glyphs, glyphH, Uniform(rng, -6, 6) * M_PI / 180, rng.next(), ink);
}

void AddDrawingBlock(scene::Glass& g, scene::Rng& rng)
{
    const int x0 = Between(rng, 0, g.w / 3), y0 = Between(rng, 0, g.h / 3);
    // A glass 90 wide with x0 at 30 gives a width of 30 to 59. On a glass of a few pixels the
    // range collapses and the floor of 4 can reach past the edge.
    const int w = std::max(4, Between(rng, g.w / 3, g.w - x0 - 1));
    const int h = std::max(4, Between(rng, g.h / 3, g.h - y0 - 1));
    scene::AddDrawing(g, x0, y0, w, h, Between(rng, 1, 2));
}

// Dust: specks of one to three pixels, for the absorption of debris around
// large areas.
void AddDust(scene::Glass& g, scene::Rng& rng)
{
    // At most one speck per 150 pixels of area, and exactly one when the area is below 300 pixels:
    // 200 x 150 gives 1 to 200.
    for (int n = Between(rng, 1, g.w * g.h / 150); n > 0; --n) {
        const int x = Between(rng, 0, g.w - 1), y = Between(rng, 0, g.h - 1), size = Between(rng, 1, 3);
        const int ink = Between(rng, 0, 150);
        // The third channel gets a fresh offset for each pixel, so a speck can be slightly
        // coloured and uneven; it stays at or below 180.
        for (int a = 0; a < size; ++a)
            for (int b = 0; b < size; ++b) g.set(x + a, y + b, ink, ink, ink + Between(rng, 0, 30));
    }
}

// The content of a scene on a glass of its own background.
scene::Glass Draw(const Scene& s, scene::Rng& rng)
{
    // The two ranges do not overlap, so a tinted sheet is darker than the paper of any other kind.
    const int paper = s.kind == kTintedSheet ? Between(rng, 175, 222) : Between(rng, 225, 255);
    scene::Glass g(s.w, s.h, paper + Between(rng, -3, 3), paper, paper - Between(rng, 0, 8));
    switch (s.kind) {
    case kBlank: break;
    case kColourPhotos: AddPhotos(g, rng, Between(rng, 1, 4), true); break;
    case kGrayPhoto: AddPhotos(g, rng, 1, false); break;
    case kTextPage: AddTextBlock(g, rng, Between(rng, 10, 120)); break;
    case kTextAndDrawing:
        AddTextBlock(g, rng, 30);
        AddDrawingBlock(g, rng);
        break;
    case kDrawing: AddDrawingBlock(g, rng); break;
    case kTintedSheet: AddTextBlock(g, rng, Between(rng, 10, 100)); break;
    case kPhotoAndText:
        AddTextBlock(g, rng, 30);
        AddPhotos(g, rng, 1, Chance(rng, 0.7));
        break;
    case kNoise:
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x) {
                // One draw supplies all three channels from its lowest 24 bits.
                const uint32_t v = rng.next();
                g.set(x, y, v & 255, (v >> 8) & 255, (v >> 16) & 255);
            }
        break;
    case kSpeckles:
        // About one pixel in five turns dark, each independently of its neighbours.
        for (int y = 0; y < g.h; ++y)
            for (int x = 0; x < g.w; ++x)
                if (rng.next() % 5 == 0) g.set(x, y, 20, 20, 20);
        break;
    case kBlocks:
    default:
        for (int n = Between(rng, 1, 6); n > 0; --n) {
            // The first corner is inside the glass and the far one is clamped to it, so a block
            // has at least one pixel. Later blocks paint over earlier ones.
            const int x0 = Between(rng, 0, g.w - 1), y0 = Between(rng, 0, g.h - 1);
            const int x1 = std::min(g.w - 1, x0 + Between(rng, 0, g.w / 2));
            const int y1 = std::min(g.h - 1, y0 + Between(rng, 0, g.h / 2));
            const int r = Between(rng, 0, 255), gr = Between(rng, 0, 255), b = Between(rng, 0, 255);
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x) g.set(x, y, r, gr, b);
        }
        break;
    }
    // Comes after the content, so specks lie on top of it; even a blank scene can get them.
    if (Chance(rng, 0.4)) AddDust(g, rng);
    return g;
}

// A glass stored in one pixel layout with padded rows.
fixture::Image InLayout(const scene::Glass& g, int16_t layout, int padding)
{
    fixture::Image image(g.w, g.h, layout, padding);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            // The glass keeps three bytes per pixel with no row padding: at width 10, pixel (5, 2)
            // starts at byte 75. The target layout and padding are left to image.set.
            const BYTE* p = &g.rgb[((size_t)y * g.w + x) * 3];
            image.set(x, y, p[0], p[1], p[2]);
        }
    return image;
}

// Builds the whole scene from one random stream. Adding, removing or moving a draw shifts all that
// follow, so a seed noted from an earlier failure would then give a different scene. Kind, size
// and layout must be set before the image is drawn, and the image before the document that
// describes it.
Scene Make(uint64_t seed)
{
    scene::Rng rng(seed);
    Scene s;
    s.seed = seed;
    s.kind = (Kind)(rng.next() % kKinds);
    auto side = [&]() {
        const double r = rng.uniform();
        if (r < 0.1) return Between(rng, 1, kTinySide);
        if (r < 0.95) return Between(rng, kTinySide + 1, kSmallSide);
        return Between(rng, kSmallSide + 1, kLargeSide);
    };
    s.w = side();
    s.h = side();
    // Layout 3 comes up in one scene of ten; 0, 1 and 2 share the rest equally.
    s.layout = Chance(rng, 0.1) ? (int16_t)3 : (int16_t)Between(rng, 0, 2);
    s.padding = Chance(rng, 0.5) ? 0 : Between(rng, 1, 7);
    s.image = InLayout(Draw(s, rng), s.layout, s.padding);

    s.doc = fixture::Doc(s.image, Between(rng, 50, 300));
    const double pxPerMm = s.doc.ImgResolution / 25.4;
    // The limit is drawn as 5 to 35 percent of the side and converted to whole millimetres, at
    // least 1. At 254 dpi there are 10 pixels to the millimetre, so 0.2 of a 200 pixel side gives
    // 4 mm.
    s.doc.minPhotoW = std::max(1, (int)(Uniform(rng, 0.05, 0.35) * s.w / pxPerMm));
    s.doc.minPhotoH = std::max(1, (int)(Uniform(rng, 0.05, 0.35) * s.h / pxPerMm));
    // Drawn as 0.5 to 6 pixels, then turned into millimetres, so its size in pixels does not
    // depend on the resolution.
    s.doc.minFontSize = Uniform(rng, 0.5, 6) / pxPerMm;
    s.doc.LineRate = Uniform(rng, 0, 0.5);
    // This range and those of PhotoPer and diff go below zero; such values reach both analyzers
    // unchanged, so their handling is compared too.
    s.doc.PhotoRate = Uniform(rng, -0.2, 0.95);
    s.doc.GrayRate = Uniform(rng, 0, 0.9);
    s.doc.PhotoPer = Between(rng, -5, 100);
    s.doc.diff = Between(rng, -10, 400);
    s.doc.LimitEdge = Between(rng, 0, 12);

    s.bands = fixture::NoBands();
    TIP_SET* sides[4] = {&s.bands.top, &s.bands.bottom, &s.bands.left, &s.bands.right};
    // Each side gets a band on its own chance of 0.3; the others keep what NoBands gave them.
    for (TIP_SET* band : sides)
        if (Chance(rng, 0.3)) {
            band->W = Uniform(rng, 0, 4);
            band->Thre = (uint8_t)Between(rng, 0, 255);
        }

    // The assignment inside the condition is intended: it stores the flag and tests it. One value
    // in ten comes from -3 to 300, which goes beyond the 0 to 255 of a byte.
    if ((s.setTwo = Chance(rng, 0.3))) s.two = (int16_t)(Chance(rng, 0.1) ? Between(rng, -3, 300) : Between(rng, 150, 240));
    if ((s.setSat = Chance(rng, 0.3))) s.sat = Uniform(rng, 0, 0.12);
    if ((s.setDraw = Chance(rng, 0.3))) s.drawPer = Between(rng, -5, 60);
    if ((s.setLine = Chance(rng, 0.3))) s.linePer = Between(rng, -5, 80);
    s.secondRun = Chance(rng, 0.15);

    s.queries.push_back({0, s.h - 1, 0, s.w - 1});
    for (int q = 1; q < kBoundRectQueries; ++q) {
        const int t = Between(rng, 0, s.h - 1), l = Between(rng, 0, s.w - 1);
        // Bottom may be t - 1 and right l - 1, so empty rectangles are queried as well.
        s.queries.push_back({t, Between(rng, t - 1, s.h - 1), l, Between(rng, l - 1, s.w - 1)});
    }
    return s;
}

// A template so that the library and the reference get the same calls with the same values. It
// runs before any analysis step.
template <class A>
void Configure(A& a, const Scene& s)
{
    if (s.setTwo) a.SetTwoThreshold(s.two);
    if (s.setSat) a.SetSatThreshold(s.sat);
    if (s.setDraw) a.SetDrawPer(s.drawPer);
    if (s.setLine) a.SetLinePer(s.linePer);
}

std::string Str(const IMG_LOCATION& l)
{
    std::ostringstream o;
    // The angle is printed in hexadecimal so that a difference in its last bit shows, which
    // rounded decimals would hide.
    o << "{" << l.topPoint << ", " << l.leftPoint << ", " << l.locateW << ", " << l.locateH << ", " << l.actImgW
      << ", " << l.actImgH << ", " << l.xTangent << ", " << l.yTangent << ", " << std::hexfloat << l.theta << "}";
    return o.str();
}

std::string Str(const PIXEL_RECT& r)
{
    std::ostringstream o;
    o << "{" << r.top << ", " << r.bottom << ", " << r.left << ", " << r.right << "}";
    return o.str();
}

// The first difference between the two analyzers after one DetectImgType,
// or an empty string.
std::string Compare(RegionAnalyzer& lib, ref::Analyzer& ref, int16_t libErr, int16_t refErr,
                    const IMG_TYPE_DATA& libRes, const IMG_TYPE_DATA& refRes)
{
    std::ostringstream o;
    // Equal error codes do not end the comparison: after a failure on both sides, the remaining
    // answers must still agree.
    if (libErr != refErr) {
        o << "code " << libErr << " vs " << refErr;
        return o.str();
    }
    // Compares all bytes of the struct, so callers must start both results from identical
    // contents. The message prints only type and label; if those look equal, another field
    // differs.
    if (std::memcmp(&libRes, &refRes, sizeof libRes) != 0) {
        o << "type " << libRes.ImgType << " vs " << refRes.ImgType << ", label " << libRes.ImgLabel << " vs "
          << refRes.ImgLabel;
        return o.str();
    }
    for (int16_t t = -1; t <= 8; ++t)
        if (lib.GetTypeNum(t) != ref.GetTypeNum(t)) {
            o << "GetTypeNum(" << t << ") " << lib.GetTypeNum(t) << " vs " << ref.GetTypeNum(t);
            return o.str();
        }
    if (lib.GetReThresh() != ref.GetReThresh()) return "GetReThresh";

    // The sizes start out different on purpose: if neither side writes its size, the check below
    // reports it instead of passing.
    int32_t libBytes = -1, refBytes = -2;
    const int32_t* libPlane = lib.GetLabelData(&libBytes);
    const int32_t* refPlane = ref.GetLabelData(&refBytes);
    if (libBytes != refBytes || (libPlane == nullptr) != (refPlane == nullptr)) return "label plane presence";
    // The size is in bytes and a label takes 4, so 40000 bytes are 10000 labels. When both planes
    // are null the loop is skipped.
    for (int32_t k = 0; libPlane != nullptr && k < libBytes / 4; ++k)
        if (libPlane[k] != refPlane[k]) {
            o << "label plane at index " << k << ": " << libPlane[k] << " vs " << refPlane[k];
            return o.str();
        }
    const int16_t* libInfo = lib.GetLabelInfo(&libBytes);
    const int16_t* refInfo = ref.GetLabelInfo(&refBytes);
    if (libBytes != refBytes || (libInfo == nullptr) != (refInfo == nullptr)) {
        o << "area codes of " << libBytes << " vs " << refBytes << " bytes";
        return o.str();
    }
    for (int32_t k = 0; libInfo != nullptr && k < libBytes / 2; ++k)
        if (libInfo[k] != refInfo[k]) {
            // Index 0 holds the code of label 2, hence the offset.
            o << "area code of label " << k + 2 << ": " << libInfo[k] << " vs " << refInfo[k];
            return o.str();
        }

    // Every entry, and one on each side of the table.
    for (int16_t n = -1; n <= (int16_t)ref.LocationEntries(); ++n) {
        IMG_LOCATION a, b;
        // Both entries get the same filler, so memcmp can cover the whole struct: fields that
        // neither call writes stay equal, and one written by only one side shows up.
        std::memset(&a, 0x3C, sizeof a);
        std::memset(&b, 0x3C, sizeof b);
        const int16_t ea = lib.GetLocation(n, &a), eb = ref.GetLocation(n, &b);
        if (ea != eb || std::memcmp(&a, &b, sizeof a) != 0) {
            o << "location entry " << n << ": code " << ea << " vs " << eb << ", " << Str(a) << " vs " << Str(b);
            return o.str();
        }
        IMG_TYPE_DATA qa = libRes, qb = refRes;
        // Asks for the colour of entry n under the type the analysis found. ColorType starts at -1
        // on both sides, so an answer that only one side writes is noticed.
        qa.ImgLabel = qb.ImgLabel = n;
        qa.ColorType = qb.ColorType = -1;
        const int16_t ca = lib.DetectColorType(&qa), cb = ref.DetectColorType(&qb);
        if (ca != cb || qa.ColorType != qb.ColorType) {
            o << "colour of entry " << n << ": code " << ca << " vs " << cb << ", colour " << qa.ColorType
              << " vs " << qb.ColorType;
            return o.str();
        }
    }
    return "";
}

std::string CompareBoundRects(RegionAnalyzer& lib, ref::Analyzer& ref, const Scene& s)
{
    for (const PIXEL_RECT& q : s.queries) {
        // GetBoundRect works in place, so each side gets its own copy and q stays intact for the
        // message.
        PIXEL_RECT a = q, b = q;
        const int16_t ea = lib.GetBoundRect(&a), eb = ref.GetBoundRect(&b);
        if (ea != eb || std::memcmp(&a, &b, sizeof a) != 0)
            return "GetBoundRect of " + Str(q) + ": " + Str(a) + " vs " + Str(b);
    }
    return "";
}

// The first pass alone, stage by stage up to classification: in a photo
// document the second pass replaces its plane and locations, which would
// hide a difference there.
template <class A>
int16_t FirstPass(A& a)
{
    // Each stage runs only if the one before it succeeded, and the first error is what the caller
    // gets. Both analyzers go through the same chain, so a stage that fails on one side alone
    // shows as a difference in codes.
    int16_t err = a.MakeGrayData();
    if (err == eNoErr) err = a.CheckBackground();
    // GetReThresh is read only after CheckBackground has run; 1 selects the single threshold,
    // anything else the block method.
    if (err == eNoErr) err = a.GetReThresh() == 1 ? a.BinarizeByThreshold() : a.BinarizeByBlock();
    if (err == eNoErr) err = a.MakeSatData();
    if (err == eNoErr) err = a.LabelAreas();
    if (err == eNoErr) err = a.ClassifyAreas();
    return err;
}

// The first difference of one whole scene, or an empty string.
std::string RunScene(Scene& s)
{
    s.doc.pTargetImage = s.image.bytes.data();
    {
        // This pair lives only in the inner block; the whole analysis below starts on fresh
        // analyzers that have seen no earlier stage.
        RegionAnalyzer lib(&s.doc, s.bands);
        ref::Analyzer ref(&s.doc, s.bands);
        Configure(lib, s);
        Configure(ref, s);
        // The first pass yields no result struct, so both sides pass the same zeros and Compare
        // goes on to the getters.
        const IMG_TYPE_DATA none = {0, 0, 0, 0};
        const std::string diff = Compare(lib, ref, FirstPass(lib), FirstPass(ref), none, none);
        if (!diff.empty()) return "first pass: " + diff;
    }
    RegionAnalyzer lib(&s.doc, s.bands);
    ref::Analyzer ref(&s.doc, s.bands);
    Configure(lib, s);
    Configure(ref, s);
    // The second run reuses the same analyzers without configuring them again, so anything left
    // over from the first run is put to the test.
    for (int run = 0; run < (s.secondRun ? 2 : 1); ++run) {
        // Both results start from the same unusual values, so a field that only one analyzer
        // writes stands out.
        IMG_TYPE_DATA a = {-9, -7, -5, 0}, b = a;
        const int16_t ea = lib.DetectImgType(&a), eb = ref.DetectImgType(&b);
        std::string diff = Compare(lib, ref, ea, eb, a, b);
        if (diff.empty()) diff = CompareBoundRects(lib, ref, s);
        if (!diff.empty()) return (run == 0 ? "" : "second run: ") + diff;
    }
    return "";
}

TEST(ReferenceDiff, LibraryAnswersAsThePlainReference)
{
    uint64_t first = kFirstSeed, last = kFirstSeed + kScenes - 1;
    if (const char* one = std::getenv("RA_REFDIFF_SEED")) first = last = std::strtoull(one, nullptr, 10);
    if (const char* range = std::getenv("RA_REFDIFF_SEEDS")) {
        char* dash = nullptr;
        first = std::strtoull(range, &dash, 10);
        last = *dash == '-' ? std::strtoull(dash + 1, nullptr, 10) : first;
    }
    int failures = 0;
    for (uint64_t seed = first; seed <= last; ++seed) {
        Scene s = Make(seed);
        const std::string diff = RunScene(s);
        if (diff.empty()) continue;
        ADD_FAILURE() << diff << "\n  scene: " << s.Describe() << "\n  rerun alone with RA_REFDIFF_SEED=" << seed;
        if (++failures == 10) break;
    }
}

// The whole-analysis golden scenes, full size: with
// Analysis.BitIdenticalToThePlainVersion this keeps the reference and the
// goldens in step.
TEST(ReferenceDiff, GoldenScenesAnswerAsThePlainReference)
{
    for (int n = 0; n < golden::kScenes; ++n) {
        SCOPED_TRACE(golden::Name(n));
        scene::Glass g = golden::Scene(n);
        // Kind, seed, setters and second run keep their defaults, so the analyzers run once with
        // no setter called.
        Scene s;
        s.w = g.w;
        s.h = g.h;
        s.image = InLayout(g, 0, 0);
        // RunScene later points pTargetImage at s.image, so the analyzers read that copy of the
        // glass.
        s.doc = scene::Doc(g, golden::kDpi);
        s.bands = scene::NoBands();
        s.queries.push_back({0, s.h - 1, 0, s.w - 1});
        // RunScene returns the first difference as text, so a failure prints it, with the scene's
        // name from the trace.
        EXPECT_EQ(RunScene(s), "");
    }
}

}  // namespace
