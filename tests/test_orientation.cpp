// The page orientation through the pipeline: a page of lower-case prose in
// a small bitmap font (ascenders, x-height, descenders in their Latin
// proportions) turned by each quarter turn, and pages whose text cannot
// tell which way is up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "region_pipeline.h"
#include "scenes.h"

namespace {

using scene::Glass;

// 5 x 10 cells: rows 0-2 ascender, 3-7 x-height, 8-9 descender.
const char* Glyph(char c)
{
    switch (c) {
    case 'a': return "................###.....#.#####...#.####..........";
    case 'b': return "#....#....#....####.#...##...##...#####...........";
    case 'd': return "....#....#....#.#####...##...##...#.####..........";
    case 'e': return "................###.#...#######.....###...........";
    case 'g': return "................#####...##...#.####....#....#.###.";
    case 'h': return "#....#....#....####.#...##...##...##...#..........";
    case 'i': return ".......#.........#....#....#....#....#............";
    case 'l': return "..#....#....#....#....#....#....#....#............";
    case 'n': return "...............####.#...##...##...##...#..........";
    case 'o': return "................###.#...##...##...#.###...........";
    case 'p': return "...............####.#...##...#####.#....#....#....";
    case 'r': return "...............#.##.##..##....#....#..............";
    case 's': return "................#####.....###.....#####...........";
    case 't': return "......#....#...####..#....#....#..#..##...........";
    case 'u': return "...............#...##...##...##...#.####..........";
    case 'y': return "...............#...##...##...#.####....#....#.###.";
    default: return nullptr;
    }
}

const char kProse[] =
    "the lines that hold upright prose are read in order and the page is turned so that it stands upright "
    "again then the reader holds the page in both hands and reads the lines in the order set ";

// Lines of kProse from (x0, y0), each font pixel scale x scale, the lines
// turned clockwise by skew (radians).
void AddProse(Glass& g, int x0, int y0, int width, int lines, int scale, double skew)
{
    const double c = std::cos(skew), s = std::sin(skew);
    const int advance = 6 * scale, lead = 14 * scale;
    const size_t n = std::strlen(kProse);
    size_t k = 0;
    for (int l = 0; l < lines; ++l)
        for (int x = 0; x + advance <= width; x += advance, k = (k + 1) % n) {
            const char* glyph = Glyph(kProse[k]);
            if (glyph == nullptr) continue;
            for (int i = 0; i < 50 && glyph[i]; ++i) {
                if (glyph[i] != '#') continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        const double px = x + (i % 5) * scale + dx, py = l * lead + (i / 5) * scale + dy;
                        g.set(x0 + (int)std::lround(c * px - s * py), y0 + (int)std::lround(s * px + c * py), 25, 25,
                              25);
                    }
            }
        }
}

// The glass turned anticlockwise by quarters x 90 degrees: the clockwise
// turn that stands it upright again is that many degrees.
Glass TurnedAnticlockwise(const Glass& g, int quarters)
{
    Glass t = g;
    for (int q = 0; q < quarters; ++q) {
        Glass next(t.h, t.w);
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) {
                const BYTE* p = &t.rgb[((size_t)y * t.w + x) * 3];
                next.set(y, t.w - 1 - x, p[0], p[1], p[2]);
            }
        t = next;
    }
    return t;
}

ra::PipelineResult Analyse(const Glass& g, int dpi)
{
    const ra_image image{g.w, g.h, (uint32_t)g.w * 3, RA_LAYOUT_RGB, dpi};
    return ra::RunPipeline(g.rgb.data(), image, ra::PipelineDefaults());
}

// Each quarter turn found, and the small skew under it measured the same,
// lines across or down the glass.
TEST(Orientation, EachQuarterTurnOfAProsePage)
{
    const double skewDeg = 2.0;
    Glass upright(1240, 1600);
    AddProse(upright, 150, 150, 940, 30, 3, skewDeg * M_PI / 180);
    for (int quarters = 0; quarters < 4; ++quarters) {
        SCOPED_TRACE("turned anticlockwise by " + std::to_string(90 * quarters));
        const ra::PipelineResult r = Analyse(TurnedAnticlockwise(upright, quarters), 200);
        ASSERT_TRUE(r.ok()) << r->message;
        ASSERT_NE(r->doc_class, RA_CLASS_PHOTO);
        EXPECT_EQ(r->orientation_source, RA_ORIENTATION_TEXT);
        EXPECT_EQ(r->orientation_deg, 90 * quarters);
        EXPECT_GE(r->orientation_confidence, 0.5);
        ASSERT_NE(r->skew_source, RA_SKEW_NONE);
        EXPECT_NEAR(r->skew * 180 / M_PI, skewDeg, 0.3);
    }
}

// Without enough lines of text nothing is turned, however the page lies.
TEST(Orientation, TooLittleTextIsUncertain)
{
    struct Case {
        const char* name;
        int proseLines;
        bool drawing;
    };
    const Case cases[] = {{"two lines of prose", 2, false}, {"a line drawing", 0, true},
                          {"a drawing with a two-line caption", 2, true}};
    for (const Case& c : cases) {
        Glass g(1240, 1600);
        if (c.drawing) scene::AddDrawing(g, 200, 200, 800, 800, 3);
        if (c.proseLines) AddProse(g, 150, 1200, 940, c.proseLines, 3, 0.0);
        for (int quarters : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + ", quarter turns " + std::to_string(quarters));
            const ra::PipelineResult r = Analyse(TurnedAnticlockwise(g, quarters), 200);
            ASSERT_TRUE(r.ok()) << r->message;
            EXPECT_NE(r->orientation_source, RA_ORIENTATION_TEXT);
            EXPECT_EQ(r->orientation_deg, 0);
            EXPECT_LT(r->orientation_confidence, 0.5);
        }
    }
}

}  // namespace
