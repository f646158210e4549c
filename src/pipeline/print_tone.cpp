// What each print's crop shows: gray, toned or colour, read from the crop
// itself, so that a crop is written gray only when that loses nothing.
// The analyzer's colour answer is a share of saturated pixels over the
// whole area; a faded colour print falls under it and would be written
// as one gray band.
#include <algorithm>
#include <cmath>
#include <complex>

#include "pipeline/pipeline_internal.h"

namespace ra {
namespace pipeline {

namespace {

constexpr int kGrid = 160;      // samples along each side of the crop, at most
constexpr double kInset = 0.05; // as the album colour: clear of the border and the fit's last pixel

// The smallest chroma that at least share of the samples do not exceed.
int Percentile(const int (&histogram)[256], int samples, double share)
{
    int seen = 0;
    for (int c = 0; c < 256; ++c)
        if ((seen += histogram[c]) >= share * samples) return c;
    return 255;
}

}  // namespace

int PrintTone(const PixelPlane& image, const ra_turned_rect& crop, const PipelineTunables& t)
{
    const RA_PIXEL_LAYOUT layout = ra_layout_of(image.layout);
    const double c = std::cos(crop.theta), sn = std::sin(crop.theta);
    const int k = t.toneBoxPx;
    int histogram[256] = {};
    int samples = 0, voters = 0;
    std::complex<double> hue(0.0, 0.0);
    // no more samples than pixels along a side: a small crop costs little
    auto along = [](double side) {
        const double px = (1.0 - 2.0 * kInset) * side;
        return px >= kGrid ? kGrid : px >= 1.0 ? static_cast<int>(px) : 1;
    };
    const int nx = along(crop.w), ny = along(crop.h);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const double u = ((i + 0.5) / nx - 0.5) * (1.0 - 2.0 * kInset) * crop.w;
            const double v = ((j + 0.5) / ny - 0.5) * (1.0 - 2.0 * kInset) * crop.h;
            const int x = static_cast<int>(std::floor(crop.cx + c * u - sn * v));
            const int y = static_cast<int>(std::floor(crop.cy + sn * u + c * v));
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
            int sum[3] = {0, 0, 0}, n = 0;
            for (int yy = std::max(0, y - k); yy <= std::min(image.height - 1, y + k); ++yy) {
                const uint8_t* row = image.data + static_cast<size_t>(yy) * image.rowBytes;
                for (int xx = std::max(0, x - k); xx <= std::min(image.width - 1, x + k); ++xx, ++n) {
                    const uint8_t* p = row + static_cast<size_t>(xx) * static_cast<size_t>(layout.bytes);
                    sum[0] += p[layout.red], sum[1] += p[layout.green], sum[2] += p[layout.blue];
                }
            }
            const int r = (sum[0] + n / 2) / n, g = (sum[1] + n / 2) / n, b = (sum[2] + n / 2) / n;
            const int chroma = std::max({r, g, b}) - std::min({r, g, b});
            ++histogram[chroma];
            ++samples;
            if (chroma >= t.toneHueChroma) {
                // the hue on the opponent axes red-green and yellow-blue
                hue += std::polar(1.0, std::atan2((r + g) / 2.0 - b, static_cast<double>(r - g)));
                ++voters;
            }
        }
    if (samples == 0) return RA_TONE_COLOUR;  // nothing read: keep every channel
    if (Percentile(histogram, samples, 0.5) <= t.toneGrayMedian && Percentile(histogram, samples, 0.99) <= t.toneGrayTop)
        return RA_TONE_GRAY;
    const bool oneHue = voters > 20 && std::abs(hue) / voters >= t.toneHueAgreement;
    return oneHue && Percentile(histogram, samples, 0.95) < t.toneTopMax ? RA_TONE_TONED : RA_TONE_COLOUR;
}

}  // namespace pipeline
}  // namespace ra
