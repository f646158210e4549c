/*
 * Rebuilds a page's pixels in upright order according to its orientation tag. The output is filled
 * row by row, and for each upright position SourceOf computes which stored pixel belongs there.
 * The RGB image and the full image go through the same mapping, so they stay aligned.
 */
#include "orientation.h"

#include <cstring>
#include <utility>
#include <vector>

namespace ra_tool {

namespace {

// Where upright pixel (x, y) is stored, for a stored image of w x h.
struct SourceOf {
    // w and h are the stored sides, not the upright ones. For a stored 3 x 2 image with tag 6 the
    // result is 2 x 3, and upright (0, 0) comes from stored (0, 1), the bottom-left pixel.
    int orientation, w, h;
    void operator()(int x, int y, int* sx, int* sy) const {
        switch (orientation) {
        case 2: *sx = w - 1 - x, *sy = y; break;          // mirrored left to right
        case 3: *sx = w - 1 - x, *sy = h - 1 - y; break;  // turned half way
        case 4: *sx = x, *sy = h - 1 - y; break;          // mirrored top to bottom
        case 5: *sx = y, *sy = x; break;                  // transposed
        case 6: *sx = y, *sy = h - 1 - x; break;          // shown turned a quarter clockwise
        case 7: *sx = w - 1 - y, *sy = h - 1 - x; break;  // transversed
        case 8: *sx = w - 1 - y, *sy = x; break;          // shown turned a quarter anticlockwise
        default: *sx = x, *sy = y; break;
        }
    }
};

bool swapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

PixelBuffer reorder(const uint8_t* src, int w, int h, size_t pixelBytes, int orientation) {
    PixelBuffer out(static_cast<size_t>(w) * static_cast<size_t>(h) * pixelBytes);
    int ow = swapsSides(orientation) ? h : w, oh = swapsSides(orientation) ? w : h;
    SourceOf from{orientation, w, h};
    uint8_t* dst = out.data();
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x, dst += pixelBytes) {
            int sx, sy;
            from(x, y, &sx, &sy);
            std::memcpy(dst, src + (static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * pixelBytes,
                        pixelBytes);
        }
    return out;
}

}  // namespace

void applyOrientation(ScanPage* page) {
    int o = page->meta.orientation;
    // Tag 1 and values outside the range leave the page untouched. The tag is not reset
    // afterwards, so call this once per page.
    if (o < 2 || o > 8) return;
    int w = page->rgb.width, h = page->rgb.height;
    int ow = swapsSides(o) ? h : w, oh = swapsSides(o) ? w : h;
    page->rgb.pixels = reorder(page->rgb.pixels.data(), w, h, 3, o);
    page->rgb.width = ow, page->rgb.height = oh;
    PixelImage& full = page->full;
    // A shared full image points into the RGB buffer, which was just replaced, so the pointer must
    // be renewed after that step. Otherwise full has its own pixels, which must have the stored
    // RGB size.
    if (full.shared) {
        full.shared = page->rgb.pixels.data();
    } else {
        full.pixels = reorder(full.pixels.data(), w, h, full.pixelBytes(), o);
    }
    full.width = ow, full.height = oh;
    // A 300 x 600 dpi scan becomes 600 x 300 once its axes trade places.
    if (swapsSides(o)) std::swap(page->meta.dpiX, page->meta.dpiY);
}

}  // namespace ra_tool
