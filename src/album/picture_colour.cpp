// A chroma percentile rather than a share of saturated pixels, because a
// sleeve's sheen or a JPEG's colour noise touches a few pixels of a gray
// print while a faded or sepia print is only weakly coloured, but all over.
#include "album/picture_colour.h"

#include <algorithm>
#include <cmath>

namespace ra {

bool PictureInColour(const PixelPlane& image, const ra_turned_rect& picture, const PictureColourSettings& s)
{
    if (image.width < 1 || image.height < 1 || s.grid < 1) return false;
    const RA_PIXEL_LAYOUT layout = ra_layout_of(image.layout);
    const double c = std::cos(picture.theta), sn = std::sin(picture.theta);
    int histogram[256] = {};
    int samples = 0;
    for (int j = 0; j < s.grid; ++j)
        for (int i = 0; i < s.grid; ++i) {
            // across the picture from one inset side to the other
            double u = ((i + 0.5) / s.grid - 0.5) * (1.0 - 2.0 * s.inset) * picture.w;
            double v = ((j + 0.5) / s.grid - 0.5) * (1.0 - 2.0 * s.inset) * picture.h;
            int x = static_cast<int>(std::floor(picture.cx + c * u - sn * v));
            int y = static_cast<int>(std::floor(picture.cy + sn * u + c * v));
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
            const uint8_t* p = image.data + static_cast<size_t>(y) * image.rowBytes +
                               static_cast<size_t>(x) * static_cast<size_t>(layout.bytes);
            const uint8_t r = p[layout.red], g = p[layout.green], b = p[layout.blue];
            ++histogram[std::max({r, g, b}) - std::min({r, g, b})];
            ++samples;
        }
    if (samples == 0) return false;
    // colour when more than (1 - percentile) of the samples reach the chroma
    int reaching = 0;
    for (int k = std::max(0, s.chroma); k < 256; ++k) reaching += histogram[k];
    return reaching > (1.0 - s.percentile) * samples;
}

}  // namespace ra
