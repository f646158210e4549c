// What a crop shows, read from its pixels: gray only when nothing of colour
// would be lost by writing it gray.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/pipeline_internal.h"
#include "scenes.h"

namespace {

struct Picture {
    const char* what;
    int tone;
    // colour of pixel (x, y) of a 300 x 200 picture, before noise
    void (*colour)(int x, int y, double rgb[3]);
    double noise;  // per channel, independent: JPEG-like colour noise
};

const Picture kPictures[] = {
    {"gray gradient with colour noise", RA_TONE_GRAY,
     [](int x, int, double c[3]) { c[0] = c[1] = c[2] = 40 + 0.6 * x; }, 6.0},
    {"sepia", RA_TONE_TONED,
     [](int x, int, double c[3]) {
         const double l = 40 + 0.6 * x;
         c[0] = l + 18, c[1] = l + 4, c[2] = l - 14;
     },
     2.0},
    {"faded colour: weak, but of many hues", RA_TONE_COLOUR,
     [](int x, int y, double c[3]) {
         const double a = std::atan2(y - 100.0, x - 150.0);
         c[0] = 150 + 7 * std::cos(a), c[1] = 150 + 7 * std::cos(a - 2.1), c[2] = 150 + 7 * std::cos(a + 2.1);
     },
     2.0},
    {"full colour", RA_TONE_COLOUR,
     [](int x, int y, double c[3]) { c[0] = x % 256, c[1] = (2 * y) % 256, c[2] = 255 - x % 256; }, 2.0},
};

TEST(PrintTone, GrayOnlyWhenNothingOfColourIsLost)
{
    const int w = 300, h = 200;
    for (const Picture& p : kPictures) {
        std::mt19937 random(7);
        std::normal_distribution<double> noise(0.0, p.noise);
        std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double c[3];
                p.colour(x, y, c);
                for (int k = 0; k < 3; ++k)
                    rgb[(static_cast<size_t>(y) * w + x) * 3 + k] =
                        static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, c[k] + noise(random)))));
            }
        const ra::PixelPlane plane{rgb.data(), w, h, static_cast<uint32_t>(w) * 3, RA_LAYOUT_RGB};
        const ra_turned_rect crop{w / 2.0, h / 2.0, w - 10.0, h - 10.0, 0.05};
        EXPECT_EQ(ra::pipeline::PrintTone(plane, crop, ra::PipelineTunables{}), p.tone) << p.what;
    }
}

}  // namespace

namespace {

// A faded colour print the analyzer's colour rule calls gray: its crop is
// not written gray, since the pipeline reads the tone from the crop.
TEST(PrintTone, FadedColourPrintTheRuleCallsGrayKeepsItsColour)
{
    scene::Glass g(850, 1100);
    scene::AddPhoto(g, 420, 500, 500, 350, 0.03, false, 11);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            BYTE* p = &g.rgb[(static_cast<size_t>(y) * g.w + x) * 3];
            if (p[0] > 240) continue;  // the glass
            const double hue = std::sin(x / 40.0) + std::cos(y / 55.0);
            g.set(x, y, p[0] + static_cast<int>(std::lround(3 * hue)), p[1],
                  p[2] - static_cast<int>(std::lround(3 * hue)));
        }
    const ra_image image{g.w, g.h, static_cast<uint32_t>(g.w) * 3, RA_LAYOUT_RGB, 100};
    const ra::PipelineResult r = ra::RunPipeline(g.rgb.data(), image, ra::PipelineDefaults());
    ASSERT_TRUE(r.ok()) << r->message;
    ASSERT_EQ(r->print_count, 1);
    EXPECT_EQ(r->prints[0].color_type, itGray);  // the rule's answer stays
    EXPECT_NE(r->prints[0].tone, RA_TONE_GRAY);
}

}  // namespace
