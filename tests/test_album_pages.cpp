// The album page itself: a leaf lying on the glass taken as an album page
// (a large loose print is not), a white page that covers the glass, a
// spread at 72 dpi split at its binding, and through the pipeline a
// reduced copy that still states its scan's resolution.  The prints that
// follow a check which said yes go on from the check's page scan: the same
// answer as a fresh search, and a check of another image is not used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "album/album.h"
#include "region_album.h"
#include "region_pipeline.h"
#include "scenes.h"

namespace {

struct Px {
    double perMm;
    int operator()(double mm) const { return (int)std::lround(mm * perMm); }
};

// Paper of colour (r, g, b) over [x0, x1) x [y0, y1) mm, with grain and a
// light fall-off of `falloff` levels from left to right.
void Paper(scene::Glass& g, Px px, double x0, double y0, double x1, double y1, int r, int gr, int b, int falloff,
           uint64_t seed)
{
    scene::Rng rng(seed);
    for (int y = px(y0); y < px(y1); ++y)
        for (int x = px(x0); x < px(x1); ++x) {
            const int n = (int)(rng.next() % 7) - 3 - falloff * x / std::max(1, g.w);
            g.set(x, y, r + n, gr + n, b + n);
        }
}

void Print(scene::Glass& g, Px px, double cx, double cy, double w, double h, uint64_t seed)
{
    scene::AddPhoto(g, px(cx), px(cy), px(w), px(h), 0.01, true, seed);
}

bool Found(const RF_ALBUM& album, double cx, double cy, double w, double h)
{
    for (int32_t i = 0; i < album.count; ++i) {
        const RF_RECT& r = album.print[i].print;
        const bool turned = std::abs(std::sin(r.theta)) > 0.7;
        const double rw = turned ? r.h : r.w, rh = turned ? r.w : r.h;
        if (std::abs(r.cx - cx) < 0.04 * w && std::abs(r.cy - cy) < 0.04 * h && std::abs(rw - w) < 0.06 * w &&
            std::abs(rh - h) < 0.06 * h)
            return true;
    }
    return false;
}

struct Mm {
    double cx, cy, w, h;
};

// Bit for bit: the page's figures, the leaves and every print.
void ExpectSame(const RF_ALBUM& a, const RF_ALBUM& b)
{
    EXPECT_EQ(std::memcmp(&a.page, &b.page, sizeof a.page), 0);
    ASSERT_EQ(a.leafCount, b.leafCount);
    EXPECT_EQ(std::memcmp(a.leaf, b.leaf, sizeof a.leaf[0] * (size_t)a.leafCount), 0);
    ASSERT_EQ(a.count, b.count);
    for (int32_t i = 0; i < a.count; ++i) EXPECT_EQ(std::memcmp(&a.print[i], &b.print[i], sizeof a.print[i]), 0) << i;
}

// The prints from the check's scan of g, against a fresh search of `on`
// (g itself, or another image the check must not stand in for).
void ExpectPrintsFromCheck(const DOCUMENT_DATA& doc, const DOCUMENT_DATA& on, const RF_ALBUM& fresh)
{
    album::PageCheck check;
    int16_t isAlbum = 0;
    ASSERT_EQ(album::IsAlbumPageWith(doc, nullptr, album::AlbumTunables{}, ra::Trace{}, &isAlbum, nullptr, &check),
              rfNoErr);
    ASSERT_EQ(isAlbum, 1);
    EXPECT_TRUE(check.scan != nullptr);
    RF_ALBUM again{};
    ASSERT_EQ(album::AlbumPrintsWith(on, nullptr, album::AlbumTunables{}, ra::Trace{}, &again, &check), rfNoErr);
    ExpectSame(again, fresh);
    ReleaseAlbum(&again);
}

// The automatic choice takes the page, and the search finds these prints.
RF_ALBUM ChosenWithPrints(scene::Glass& g, Px px, int dpi, const std::vector<Mm>& prints)
{
    DOCUMENT_DATA doc = scene::Doc(g, dpi);
    int16_t isAlbum = 0;
    RF_ALBUM album{};
    EXPECT_EQ(IsAlbumPage(doc, nullptr, &isAlbum, nullptr), rfNoErr);
    EXPECT_EQ(isAlbum, 1);
    EXPECT_EQ(AlbumPrints(doc, nullptr, &album), rfNoErr);
    ExpectPrintsFromCheck(doc, doc, album);
    EXPECT_EQ(album.count, (int32_t)prints.size());
    for (const Mm& p : prints) EXPECT_TRUE(Found(album, px(p.cx), px(p.cy), px(p.w), px(p.h))) << p.cx << "," << p.cy;
    return album;
}

// An A4 glass at 150 dpi.
const Px k150{150 / 25.4};
const int kW150 = k150(210), kH150 = k150(297);

TEST(AlbumLeaf, ALeafOnTheGlassIsAnAlbumPageALargeLoosePrintIsNot)
{
    scene::Glass g(kW150, kH150);
    Paper(g, k150, 20, 30, 180, 250, 40, 70, 50, 0, 3);  // a dark green leaf, glass all round
    Print(g, k150, 70, 80, 89, 64, 11);
    Print(g, k150, 120, 190, 89, 64, 12);
    RF_ALBUM album = ChosenWithPrints(g, k150, 150, {{70, 80, 89, 64}, {120, 190, 89, 64}});
    ASSERT_EQ(album.leafCount, 1);
    const double want[4][2] = {{20, 30}, {180, 30}, {180, 250}, {20, 250}};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 2; ++i) EXPECT_NEAR(album.leaf[0].corner[k][i], k150(want[k][i]), k150(3)) << k << "," << i;
    ReleaseAlbum(&album);

    // a 10 x 8 in. print of that size: its edge is picture, not one page colour
    scene::Glass loose(kW150, kH150);
    scene::AddPhoto(loose, k150(105), k150(140), k150(203), k150(254), 0.02, true, 5);
    DOCUMENT_DATA ldoc = scene::Doc(loose, 150);
    int16_t isAlbum = -1;
    ASSERT_EQ(IsAlbumPage(ldoc, nullptr, &isAlbum, nullptr), rfNoErr);
    EXPECT_EQ(isAlbum, 0);
    RF_ALBUM looseFresh{};
    ASSERT_EQ(AlbumPrints(ldoc, nullptr, &looseFresh), rfNoErr);
    ExpectPrintsFromCheck(scene::Doc(g, 150), ldoc, looseFresh);
    ReleaseAlbum(&looseFresh);
}

// White album paper as bright as glass: tinted and mottled, it is a page.
TEST(AlbumLeaf, AWhitePageCoveringTheGlassIsNoGlass)
{
    scene::Glass g(kW150, kH150);
    Paper(g, k150, 0, 0, 210, 297, 246, 245, 238, 10, 4);
    Print(g, k150, 70, 80, 89, 64, 21);
    Print(g, k150, 130, 200, 89, 64, 22);
    DOCUMENT_DATA doc = scene::Doc(g, 150);
    int16_t isAlbum = 0;
    RF_ALBUM_PAGE page{};
    ASSERT_EQ(IsAlbumPage(doc, nullptr, &isAlbum, &page), rfNoErr);
    EXPECT_EQ(isAlbum, 1) << "glass share " << page.glassShare;
}

// An A3 spread at 72 dpi: a dark binding down the middle, a print on each page.
scene::Glass Spread(Px px, double gutterMm)
{
    scene::Glass g(px(420), px(297));
    Paper(g, px, 0, 0, 420, 297, 200, 178, 130, 0, 6);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const double d = (x + 0.5) / px.perMm - gutterMm;
            const double keep = 1 - 0.6 * std::exp(-d * d / (2 * 8.0 * 8.0));
            BYTE* p = &g.rgb[((size_t)y * g.w + x) * 3];
            for (int k = 0; k < 3; ++k) p[k] = (BYTE)(p[k] * keep);
        }
    Print(g, px, 100, 120, 102, 76, 31);
    Print(g, px, 310, 170, 102, 76, 32);
    return g;
}

TEST(AlbumSpread, A72DpiSpreadIsChosenItsPrintsFoundAndSplitAtTheBinding)
{
    const Px px{72 / 25.4};
    for (double gutter : {210.0, 190.0}) {
        scene::Glass g = Spread(px, gutter);
        RF_ALBUM album = ChosenWithPrints(g, px, 72, {{100, 120, 102, 76}, {310, 170, 102, 76}});
        ASSERT_EQ(album.leafCount, 2) << gutter;
        const RF_ALBUM_LEAF& left = album.leaf[0];
        const RF_ALBUM_LEAF& right = album.leaf[1];
        EXPECT_EQ(left.side, 1);
        EXPECT_EQ(right.side, 2);
        EXPECT_NEAR(left.corner[1][0], px(gutter), px(4));
        EXPECT_NEAR(right.corner[0][0], px(gutter), px(4));
        EXPECT_NEAR(left.corner[0][0], 0, 1);
        EXPECT_NEAR(right.corner[1][0], g.w, 1);
        ReleaseAlbum(&album);
    }
}

// A reduced copy (A4 at 120 dpi) that still states its scan's 300 dpi, which
// the content alone does not overrule:
// the page covers the glass, so the glass gives its scale.
TEST(AlbumPipeline, AReducedCopyTakesTheGlassScale)
{
    const Px px{120 / 25.4};
    scene::Glass g(px(210), px(297));
    Paper(g, px, 0, 0, 210, 297, 40, 70, 50, 0, 8);
    Print(g, px, 70, 80, 89, 64, 41);
    Print(g, px, 130, 200, 89, 64, 42);
    const ra_image image{g.w, g.h, (uint32_t)g.w * 3, RA_LAYOUT_RGB, 300};
    ra_pipeline_options options = ra::PipelineDefaults();
    options.dpi_source = RA_DPI_FILE;
    const ra::PipelineResult r = ra::RunPipeline(g.rgb.data(), image, options);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->album.used, 1);
    EXPECT_EQ(r->dpi, 120);
    EXPECT_EQ(r->dpi_source, RA_DPI_ESTIMATED);
    EXPECT_EQ(r->print_count, 2);
    ASSERT_EQ(r->page_count, 1);
    EXPECT_EQ(r->pages[0].side, RA_PAGE_SINGLE);
    EXPECT_NEAR(r->pages[0].polygon[2][0], g.w, 1);
    EXPECT_NEAR(r->pages[0].polygon[2][1], g.h, 1);
}

}  // namespace
