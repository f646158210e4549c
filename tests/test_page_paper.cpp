// The refined class of pages whose paper the analysis took for a photo: a
// tinted, mottled sheet darkening toward a gutter, lines of glyphs on it.
#include <gtest/gtest.h>

#include <cmath>

#include "region_pipeline.h"
#include "scenes.h"

namespace {

constexpr int kDpi = 100;

// A tan sheet over most of the glass, mottled, its left side darkening
// toward a book's gutter.
void AddAgedSheet(scene::Glass& g, int x0, int y0, int x1, int y1)
{
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const double mottle = 4 * std::sin(x / 37.0) * std::cos(y / 53.0);
            const double shade = 1 - 0.45 * std::exp(-(x - x0) / 60.0);
            g.set(x, y, (int)((170 + mottle) * shade), (int)((150 + mottle) * shade), (int)((110 + mottle) * shade));
        }
}

// A cream page of faded text, its right side darkening into a book's
// gutter over reach pixels, its edges browned by brown levels, turned by
// angle (radians) and laid on the glass at (10, 20).
struct GutterPage {
    const char* what;
    double reach, depth, brown;
    int inkPercent;  // of the paper's level
    bool ragged;     // lines of many lengths, as set text ends
};

void AddGutterPage(scene::Glass& g, const GutterPage& gp, double angle)
{
    scene::Glass page(gp.ragged ? 500 : 520, 800), text(page.w, page.h);
    scene::Rng rng(11);
    for (int line = 0; line < 42; ++line) {
        const int glyphs = gp.ragged ? 20 + (int)(rng.next() % 36) : 58;
        scene::AddText(text, 40, 50 + line * 18, 1, glyphs, 9, 0.0, rng.next(), 0);
    }
    const double paper[3] = {240, 229, 208}, browning[3] = {0.6, 0.8, 1.2};
    for (int y = 0; y < page.h; ++y)
        for (int x = 0; x < page.w; ++x) {
            const double mottle = 7 * std::sin(x / 61.0 + 1) * std::cos(y / 83.0);
            const double shade = 1 - gp.depth * std::exp(-(page.w - 1 - x) / gp.reach);
            const int edge = std::min(std::min(x, page.w - 1 - x), std::min(y, page.h - 1 - y));
            const double browned = gp.brown * std::exp(-edge / 25.0);
            const bool ink = text.rgb[((size_t)y * page.w + x) * 3] < 128;
            int v[3];
            for (int k = 0; k < 3; ++k) {
                const double sheet = paper[k] + mottle - browning[k] * browned;
                v[k] = (int)((ink ? sheet * gp.inkPercent / 100 + 20 : sheet) * shade);
            }
            page.set(x, y, v[0], v[1], v[2]);
        }
    scene::PastePage(g, page, 10, 20, angle);
}

ra::PipelineResult Analyse(scene::Glass& g)
{
    const ra_image image{g.w, g.h, static_cast<uint32_t>(g.w) * 3, RA_LAYOUT_RGB, kDpi};
    return ra::RunPipeline(g.rgb.data(), image, ra::PipelineDefaults());
}

TEST(PagePaper, AgedSheetWithTextLinesIsTextNotPhoto)
{
    scene::Glass g(850, 1100);
    AddAgedSheet(g, 40, 40, 800, 1060);
    const double skew = 0.035;
    scene::AddText(g, 110, 90, 38, 56, 12, skew, 5, 45);
    const ra::PipelineResult r = Analyse(g);
    ASSERT_TRUE(r.ok()) << r->message;
    ASSERT_EQ(r->doc_type, itPhoto);  // the fault: the exact analysis sees one photo, the sheet
    EXPECT_EQ(r->doc_class, RA_CLASS_TEXT);
    EXPECT_EQ(r->print_count, 0);
    EXPECT_FALSE(r->holds_photos);
    ASSERT_EQ(r->skew_source, RA_SKEW_REFINED);
    EXPECT_NEAR(r->skew, skew, 0.005);
}

// A gutter is dark mass against the sheet's one-axis model, so the share
// of glyphs against that model falls; against the paper level the ink is
// still glyphs in lines.  A narrow gutter with browned edges the analysis
// takes apart from the page, as a strip holding the ends of the lines.
TEST(PagePaper, TextBesideAGutterShadeIsText)
{
    const GutterPage pages[] = {{"shade over the text", 50, 0.6, 0, 45, false},
                                {"strip at the edge", 40, 0.5, 35, 20, true}};
    const double angle = 0.026;
    for (const GutterPage& gp : pages) {
        scene::Glass g(850, 1100, 250, 250, 250);
        AddGutterPage(g, gp, angle);
        const ra::PipelineResult r = Analyse(g);
        ASSERT_TRUE(r.ok()) << gp.what;
        EXPECT_NE(r->doc_type, itTextLine) << gp.what;  // the analysis sees a picture
        EXPECT_EQ(r->doc_class, RA_CLASS_TEXT) << gp.what;
        EXPECT_EQ(r->print_count, 0) << gp.what;
        ASSERT_EQ(r->skew_source, RA_SKEW_REFINED) << gp.what;
        EXPECT_NEAR(r->skew, angle, 0.005) << gp.what;
    }
}

// Real pictures keep their page from being text: prints on the glass stay
// a photo document, and a print on the aged sheet (which the analysis takes
// into the sheet's photo) is not made text by the sheet's lines.
TEST(PagePaper, RealPhotosStayPhotos)
{
    for (const bool sheet : {false, true}) {
        scene::Glass g(850, 1100);
        if (sheet) {
            AddAgedSheet(g, 40, 40, 800, 1060);
            scene::AddText(g, 110, 90, 38, 56, 12, 0.0, 5, 45);
        }
        scene::AddPhoto(g, 420, 330, 460, 320, 0.05, true, 3);
        if (!sheet) scene::AddPhoto(g, 420, 800, 500, 340, -0.08, false, 4);
        const ra::PipelineResult r = Analyse(g);
        ASSERT_TRUE(r.ok()) << "sheet " << sheet;
        if (sheet) EXPECT_NE(r->doc_class, RA_CLASS_TEXT);
        else EXPECT_EQ(r->doc_class, RA_CLASS_PHOTO);
        EXPECT_GE(r->print_count, 1) << "sheet " << sheet;
    }
}

}  // namespace
