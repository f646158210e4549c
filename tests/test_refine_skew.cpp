// The page skew refinement on glasses built in code at 150 dpi: text pages
// turned by known angles in one and two columns, a photo glass, text around
// a photo, and the calls it must refuse without touching its output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "refine/refine.h"
#include "region_analyzer.h"
#include "region_pipeline.h"
#include "region_refine.h"
#include "scenes.h"
#include "trace_recorder.h"

namespace {

using scene::Glass;
const int kDpi = 150;
const int kW = 1240, kH = 1754; // A4
const double kDeg = M_PI / 180;
const int kGlyphH = 16, kLines = 34;
const int kPitch = kGlyphH * 2 / 3 + kGlyphH / 4, kLead = kGlyphH * 2;

// A block of text lines whose centre lies at (cx, cy), turned by angle.
void AddBlock(Glass& g, double cx, double cy, int lines, int glyphs, double angle, uint64_t seed)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double bw = glyphs * kPitch / 2.0, bh = lines * kLead / 2.0;
    scene::AddText(g, (int)std::lround(cx - (c * bw - s * bh)), (int)std::lround(cy - (s * bw + c * bh)), lines,
                   glyphs, kGlyphH, angle, seed);
}

// The softening a scanner's optics give every edge (a 1-2-1 kernel each way).
void Soften(Glass& g)
{
    const std::vector<BYTE> src = g.rgb;
    auto at = [&](int x, int y, int ch) {
        x = std::clamp(x, 0, g.w - 1);
        y = std::clamp(y, 0, g.h - 1);
        return (int)src[((size_t)y * g.w + x) * 3 + ch];
    };
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            int v[3];
            for (int ch = 0; ch < 3; ++ch) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) sum += (2 - std::abs(dx)) * (2 - std::abs(dy)) * at(x + dx, y + dy, ch);
                v[ch] = (sum + 8) / 16;
            }
            g.set(x, y, v[0], v[1], v[2]);
        }
}

// One column, or two whose lines are half a line apart, as set columns are.
Glass TextPage(double angleDeg, int columns)
{
    Glass g(kW, kH);
    const double a = angleDeg * kDeg, c = std::cos(a), s = std::sin(a);
    if (columns == 1) {
        AddBlock(g, kW / 2.0, kH / 2.0, kLines, 66, a, 7);
    } else {
        const double dx = 290, dy = kLead / 2.0; // centre offsets in the page's own frame
        AddBlock(g, kW / 2.0 - c * dx - s * dy, kH / 2.0 - s * dx + c * dy, kLines, 30, a, 8);
        AddBlock(g, kW / 2.0 + c * dx + s * dy, kH / 2.0 + s * dx - c * dy, kLines, 30, a, 9);
    }
    Soften(g);
    return g;
}

struct Analysed {
    Glass glass;
    DOCUMENT_DATA doc;
    std::unique_ptr<RegionAnalyzer> ra;
    IMG_TYPE_DATA result = {0, 0, 0, 0};
    int16_t code = -1;

    explicit Analysed(Glass g, bool analyse = true) : glass(std::move(g))
    {
        doc = scene::Doc(glass, kDpi);
        ra.reset(new RegionAnalyzer(&doc, scene::NoBands()));
        if (analyse) code = ra->DetectImgType(&result);
    }
    int16_t Refine(RF_SKEW* out, const RF_PRINTS* prints = nullptr)
    {
        return RefinePageSkew(doc, *ra, result, prints, out);
    }
    double ExactTheta()
    {
        IMG_LOCATION l;
        std::memset(&l, 0, sizeof l);
        EXPECT_EQ(ra->GetLocation(0, &l), eNoErr);
        return l.theta;
    }
};

// A record that no call may leave changed when it fails.
RF_SKEW Sentinel()
{
    RF_SKEW s;
    std::memset(&s, 0x5A, sizeof s);
    return s;
}

bool Same(const RF_SKEW& a, const RF_SKEW& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct TextCase {
    double angleDeg;
    int columns;
};

class TextPages : public ::testing::TestWithParam<TextCase> {};

// The skew of the lines to a few hundredths of a degree, in the analyzer's
// sign (positive turned clockwise as displayed), each column on its own.
TEST_P(TextPages, SkewOfTheLines)
{
    const TextCase t = GetParam();
    Analysed a(TextPage(t.angleDeg, t.columns));
    ASSERT_EQ(a.code, eNoErr);
    ASSERT_EQ(a.result.ImgType, itTextLine);
    RF_SKEW skew = Sentinel();
    ASSERT_EQ(a.Refine(&skew), rfNoErr);
    EXPECT_EQ(skew.found, 1);
    EXPECT_NEAR(skew.theta / kDeg, t.angleDeg, 0.03);
    EXPECT_EQ(skew.columns, t.columns);
    EXPECT_GE(skew.confidence, 2.0);
    EXPECT_GT(skew.inkMm2, 100.0);
}

INSTANTIATE_TEST_SUITE_P(UpToTwelveDegrees, TextPages,
                         ::testing::Values(TextCase{0.0, 1}, TextCase{0.35, 1}, TextCase{-3.1, 1},
                                           TextCase{7.4, 1}, TextCase{-11.6, 1}, TextCase{11.6, 1},
                                           TextCase{0.0, 2}, TextCase{1.7, 2}, TextCase{-6.2, 2},
                                           TextCase{11.4, 2}));

// Pages like people's, drawn upright and laid on the glass turned.  A till
// receipt: thermal paper 80 mm wide, a few lines of faded print, the names
// and prices two columns on the same baselines.
Glass Receipt()
{
    Glass page(472, 900, 244, 243, 238);
    const int glyphH = 12, pitch = glyphH * 2 / 3 + glyphH / 4, lead = 2 * glyphH;
    scene::Rng rng(3);
    for (int line = 0; line < 12; ++line) {
        const int names = 4 + (int)(rng.next() % 11), prices = 4 + (int)(rng.next() % 2);
        scene::AddText(page, 30, 90 + line * lead, 1, names, glyphH, 0.0, rng.next(), 120);
        scene::AddText(page, page.w - 30 - prices * pitch, 90 + line * lead, 1, prices, glyphH, 0.0, rng.next(), 120);
    }
    return page;
}

// A form: a title, rows of labelled boxes, some filled in, and check boxes.
Glass Form()
{
    Glass page(874, 1240, 252, 252, 250);
    auto frame = [&](int x0, int y0, int x1, int y1) {
        for (int t = 0; t < 2; ++t) {
            for (int x = x0; x <= x1; ++x) page.set(x, y0 + t, 40, 40, 40), page.set(x, y1 - t, 40, 40, 40);
            for (int y = y0; y <= y1; ++y) page.set(x0 + t, y, 40, 40, 40), page.set(x1 - t, y, 40, 40, 40);
        }
    };
    scene::Rng rng(5);
    scene::AddText(page, 90, 90, 1, 20, 22, 0.0, rng.next());
    int y = 170;
    for (int row = 0; row < 12; ++row, y += 80) {
        const int n = 1 + (int)(rng.next() % 3), w = (874 - 180 - (n - 1) * 24) / n;
        for (int k = 0; k < n; ++k) {
            const int x = 90 + k * (w + 24);
            scene::AddText(page, x, y, 1, 3 + (int)(rng.next() % 8), 10, 0.0, rng.next());
            frame(x, y + 18, x + w, y + 62);
            if (rng.next() % 3) scene::AddText(page, x + 10, y + 32, 1, 4 + (int)(rng.next() % 10), 14, 0.0, rng.next(), 60);
        }
    }
    for (int k = 0; k < 3; ++k) {
        frame(90 + k * 240, y, 110 + k * 240, y + 20);
        scene::AddText(page, 122 + k * 240, y + 4, 1, 6, 12, 0.0, rng.next());
    }
    return page;
}

// Each page's skew, whatever its file says of its resolution: the true
// one, four times it (a page labelled 1200 dpi that is 300), or none.
TEST(RefinePageSkew, PagesLikePeoplesWhateverTheirFileSays)
{
    struct Page {
        const char* what;
        Glass sheet;
        int left, top;
        double deg;
    };
    const Page pages[] = {{"receipt", Receipt(), 380, 200, 3.4}, {"form", Form(), 150, 200, -2.3}};
    struct Stated {
        int32_t dpi, source;
    };
    for (const Page& p : pages) {
        Glass g(kW, kH);
        scene::PastePage(g, p.sheet, p.left, p.top, p.deg * kDeg);
        Soften(g);
        for (const Stated st : {Stated{kDpi, RA_DPI_FILE}, Stated{4 * kDpi, RA_DPI_FILE}, Stated{300, RA_DPI_DEFAULT}}) {
            ra_pipeline_options o = ra::PipelineDefaults();
            o.dpi_source = st.source;
            const ra_image image{g.w, g.h, static_cast<uint32_t>(g.w) * 3, RA_LAYOUT_RGB, st.dpi};
            const ra::PipelineResult r = ra::RunPipeline(g.rgb.data(), image, o);
            ASSERT_TRUE(r.ok()) << p.what << " " << st.dpi;
            EXPECT_EQ(r->doc_class, RA_CLASS_TEXT) << p.what << " " << st.dpi;
            EXPECT_EQ(r->skew_source, RA_SKEW_REFINED) << p.what << " " << st.dpi;
            EXPECT_NEAR(r->skew / kDeg, p.deg, 0.05) << p.what << " " << st.dpi;
        }
    }
}

// The analysis's own estimate shares the sign convention.
TEST(RefinePageSkew, SignAgreesWithTheAnalysis)
{
    for (double deg : {-5.0, 5.0}) {
        Analysed a(TextPage(deg, 1));
        ASSERT_EQ(a.result.ImgType, itTextLine);
        RF_SKEW skew{};
        ASSERT_EQ(a.Refine(&skew), rfNoErr);
        EXPECT_GT(skew.theta * a.ExactTheta(), 0.0) << deg;
    }
}

// Too little text to search: the analysis's own answer stands.
TEST(RefinePageSkew, ScantTextKeepsTheAnalysisAnswer)
{
    Glass g(kW, kH);
    AddBlock(g, kW / 2.0, kH / 2.0, 2, 12, 4.0 * kDeg, 3);
    Analysed a(std::move(g));
    ASSERT_EQ(a.result.ImgType, itTextLine);
    RF_SKEW skew{};
    ASSERT_EQ(a.Refine(&skew), rfNoErr);
    EXPECT_EQ(skew.found, 0);
    EXPECT_EQ(skew.theta, a.ExactTheta());
    EXPECT_LT(skew.inkMm2, 100.0);
}

// Refusals reach the trace with their reason and the figures compared: too
// little text; a photo glass whose ink has no lines (peak ratio low or a
// peak at the window's end, never accepted).
TEST(RefinePageSkew, TraceGivesTheReasonOfARefusal)
{
    Glass g(kW, kH);
    AddBlock(g, kW / 2.0, kH / 2.0, 2, 12, 4.0 * kDeg, 3);
    Analysed scant(std::move(g));
    TraceRecorder rec;
    RF_SKEW skew{};
    ASSERT_EQ(refine::RefinePageSkewWith(scant.doc, *scant.ra, scant.result, nullptr, refine::SkewTunables(),
                                         ra::Trace(&rec.sink), &skew),
              rfNoErr);
    ASSERT_EQ(rec.events.size(), 1u);
    const TraceRecorder::Event& e = rec.events[0];
    EXPECT_EQ(e.stage, "skew");
    EXPECT_EQ(e.reason, "too_little_ink");
    EXPECT_EQ(e.subject, -1);
    EXPECT_EQ(e.figures.at("ink_mm2"), skew.inkMm2);
    EXPECT_EQ(e.figures.at("need_ink_mm2"), 100.0);
}

// Tunables are read from the table: a bar set by name decides acceptance;
// values out of range, or a window wider than the profiles' room, are
// refused without touching the output.
TEST(RefinePageSkew, TunablesDecideAndAreChecked)
{
    Analysed a(TextPage(1.7, 1));
    ASSERT_EQ(a.result.ImgType, itTextLine);
    refine::SkewTunables high;
    std::string why;
    ASSERT_EQ(ra::ApplyOverride({BindTunables(&high)}, "skew.text_peak_ratio=1000", &why), ra::TunableStatus::ok);
    TraceRecorder rec;
    RF_SKEW skew{};
    ASSERT_EQ(refine::RefinePageSkewWith(a.doc, *a.ra, a.result, nullptr, high, ra::Trace(&rec.sink), &skew), rfNoErr);
    EXPECT_EQ(skew.found, 0);
    EXPECT_EQ(skew.theta, a.ExactTheta());
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].reason, "peak_ratio_low");

    refine::SkewTunables negative, tooWide;
    negative.inkRatio = -0.1;
    tooWide.windowDeg = 12.5; /* with the medium and fine steps beyond 13 degrees */
    for (const refine::SkewTunables& tun : {negative, tooWide}) {
        RF_SKEW out = Sentinel();
        const RF_SKEW before = out;
        EXPECT_EQ(refine::RefinePageSkewWith(a.doc, *a.ra, a.result, nullptr, tun, ra::Trace(), &out), rfParameterErr);
        EXPECT_TRUE(Same(out, before));
    }
}

Glass PhotoGlass()
{
    Glass g(kW, kH);
    scene::AddPhoto(g, 420, 520, 560, 400, 6 * kDeg, true, 21);
    scene::AddPhoto(g, 800, 1250, 620, 440, -3 * kDeg, true, 22);
    return g;
}

// The exact rectangles of a photo document as refined prints would give them.
std::vector<RF_PRINT> PrintsAsLocated(Analysed& a)
{
    std::vector<RF_PRINT> out;
    for (int16_t i = 1; i <= a.result.ImgLabel; ++i) {
        IMG_LOCATION l;
        std::memset(&l, 0, sizeof l);
        EXPECT_EQ(a.ra->GetLocation(i, &l), eNoErr);
        const double c = std::cos(l.theta), s = std::sin(l.theta);
        const double gx = l.leftPoint + l.xTangent, gy = l.topPoint + l.yTangent;
        RF_PRINT p;
        std::memset(&p, 0, sizeof p);
        p.location = i;
        p.exact = RF_RECT{gx + (c * l.actImgW - s * l.actImgH) / 2, gy + (s * l.actImgW + c * l.actImgH) / 2,
                          (double)l.actImgW, (double)l.actImgH, l.theta};
        p.print = p.picture = p.exact;
        out.push_back(p);
    }
    return out;
}

// Prints alone on the glass carry no page skew, with or without refined prints.
TEST(RefinePageSkew, PhotoGlassHasNoPageSkew)
{
    Analysed a(PhotoGlass());
    ASSERT_EQ(a.result.ImgType, itPhoto);
    ASSERT_EQ(a.result.ImgLabel, 2);
    std::vector<RF_PRINT> located = PrintsAsLocated(a);
    const RF_PRINTS prints = {(int32_t)located.size(), located.data()};
    for (const RF_PRINTS* p : {(const RF_PRINTS*)nullptr, &prints}) {
        RF_SKEW skew = Sentinel();
        ASSERT_EQ(a.Refine(&skew, p), rfNoErr);
        EXPECT_EQ(skew.found, 0);
        EXPECT_EQ(skew.theta, 0.0);
    }
}

// Text around a photo: a photo document whose page skew comes from the ink
// outside the photo.
TEST(RefinePageSkew, MixedPageGetsTheSkewOfItsText)
{
    const double deg = -2.6;
    Glass g(kW, kH);
    AddBlock(g, kW / 2.0, 520, 18, 66, deg * kDeg, 31);
    scene::AddPhoto(g, kW / 2.0, 1300, 700, 460, deg * kDeg, true, 32);
    Analysed a(std::move(g));
    ASSERT_EQ(a.result.ImgType, itPhoto);
    ASSERT_GE(a.result.ImgLabel, 1);
    RF_SKEW skew{};
    ASSERT_EQ(a.Refine(&skew), rfNoErr);
    EXPECT_EQ(skew.found, 1);
    EXPECT_NEAR(skew.theta / kDeg, deg, 0.05);
    EXPECT_GE(skew.confidence, 3.0);
}

// Every refusal leaves the record as it was.
TEST(RefinePageSkew, RefusesWhatItCannotMeasure)
{
    RF_SKEW skew = Sentinel();
    const RF_SKEW before = skew;

    Analysed fresh(TextPage(2.0, 1), false);
    EXPECT_EQ(fresh.Refine(&skew), rfNotAnalyzed);

    Analysed a(TextPage(2.0, 1));
    ASSERT_EQ(a.result.ImgType, itTextLine);
    EXPECT_EQ(a.Refine(nullptr), rfParameterErr);

    DOCUMENT_DATA doc = a.doc;
    doc.pTargetImage = nullptr;
    EXPECT_EQ(RefinePageSkew(doc, *a.ra, a.result, nullptr, &skew), rfParameterErr);

    doc = a.doc;
    doc.ImageW -= 8; // another image than the analysed one
    EXPECT_EQ(RefinePageSkew(doc, *a.ra, a.result, nullptr, &skew), rfImageMismatch);

    doc = a.doc;
    std::swap(doc.ImageW, doc.ImageH); // same size of plane, turned
    doc.ImgRowByte = (uint32_t)doc.ImageW * 3;
    EXPECT_EQ(RefinePageSkew(doc, *a.ra, a.result, nullptr, &skew), rfImageMismatch);

    IMG_TYPE_DATA other = a.result;
    other.ImgType = itPhoto; // not the analyzer's answer
    other.ImgLabel = 1;
    EXPECT_EQ(RefinePageSkew(a.doc, *a.ra, other, nullptr, &skew), rfParameterErr);

    Analysed photos(PhotoGlass());
    ASSERT_EQ(photos.result.ImgType, itPhoto);
    const RF_PRINTS broken = {2, nullptr};
    EXPECT_EQ(photos.Refine(&skew, &broken), rfParameterErr);

    Analysed empty(Glass(kW, kH));
    ASSERT_EQ(empty.code, eNoPaper);
    EXPECT_EQ(empty.Refine(&skew), rfNotAnalyzed);

    EXPECT_TRUE(Same(skew, before));
}

// Small, narrow and odd-resolution glasses, text or photo: any answer, but
// within the planes (the sanitizer build checks) and with a defined record.
TEST(RefinePageSkew, OddGlassesStayWithinBounds)
{
    struct Odd {
        int w, h, dpi;
        bool photo;
    };
    for (const Odd& o : {Odd{9, 7, 300, false}, Odd{61, 45, 20, false}, Odd{3000, 90, 300, false},
                         Odd{90, 3000, 150, true}, Odd{2000, 1600, 1200, false}, Odd{640, 480, 30, true}}) {
        Glass g(o.w, o.h);
        const int glyph = std::max(4, o.dpi / 25);
        scene::AddText(g, 2, 2, o.h / (2 * glyph), o.w / glyph, glyph, 1.5 * kDeg, 42);
        if (o.photo) scene::AddPhoto(g, o.w / 2.0, o.h / 2.0, o.w * 0.6, o.h * 0.4, 2 * kDeg, true, 41);
        DOCUMENT_DATA doc = scene::Doc(g, o.dpi);
        RegionAnalyzer ra(&doc, scene::NoBands());
        IMG_TYPE_DATA result = {0, 0, 0, 0};
        const int16_t code = ra.DetectImgType(&result);
        RF_SKEW skew = Sentinel();
        const int16_t rc = RefinePageSkew(doc, ra, result, nullptr, &skew);
        if (code == eNoErr) {
            EXPECT_EQ(rc, rfNoErr) << o.w << "x" << o.h << " at " << o.dpi;
            EXPECT_TRUE(skew.found == 0 || skew.found == 1);
            EXPECT_TRUE(std::isfinite(skew.theta));
        } else {
            EXPECT_NE(rc, rfNoErr);
        }
    }
}

// The refinement reads the analyzer and the image and changes neither.
TEST(RefinePageSkew, ChangesNeitherAnalyzerNorImage)
{
    Analysed a(TextPage(-4.0, 2));
    const std::vector<BYTE> pixels = a.glass.rgb;
    int32_t bytes = 0;
    const int32_t* plane = a.ra->GetLabelData(&bytes);
    const std::vector<int32_t> labels(plane, plane + bytes / 4);
    const double theta = a.ExactTheta();
    RF_SKEW skew{};
    ASSERT_EQ(a.Refine(&skew), rfNoErr);
    EXPECT_EQ(a.glass.rgb, pixels);
    EXPECT_EQ(std::vector<int32_t>(plane, plane + bytes / 4), labels);
    EXPECT_EQ(a.ExactTheta(), theta);
}

} // namespace
