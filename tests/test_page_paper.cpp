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
