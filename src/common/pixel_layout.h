/*
 * pixel_layout.h
 *
 * The pixel-layout table of include/region_pixel_layout.h for loops that
 * want the offsets as template arguments:
 *
 *     WithLayout(doc.ImgDataType, [&](auto L) {
 *         Loop<L.bytes, L.red, L.green, L.blue>(...);
 *     });
 *
 * An unknown type is read as RGB, as ra_layout_of reads it.
 */
#ifndef RA_COMMON_PIXEL_LAYOUT_H
#define RA_COMMON_PIXEL_LAYOUT_H

#include <cstdint>

#include "region_pixel_layout.h"

namespace ra {

constexpr RA_PIXEL_LAYOUT kPixelLayouts[RA_LAYOUT_COUNT] = RA_PIXEL_LAYOUTS;

template <int32_t Type>
struct Layout {
    static constexpr int32_t type = Type;
    static constexpr int32_t bytes = kPixelLayouts[Type].bytes;
    static constexpr int32_t red = kPixelLayouts[Type].red;
    static constexpr int32_t green = kPixelLayouts[Type].green;
    static constexpr int32_t blue = kPixelLayouts[Type].blue;
};

template <class F>
decltype(auto) WithLayout(int32_t type, F&& f)
{
    switch (type) {
    case RA_LAYOUT_BGR: return f(Layout<RA_LAYOUT_BGR>{});
    case RA_LAYOUT_XRGB: return f(Layout<RA_LAYOUT_XRGB>{});
    default: return f(Layout<RA_LAYOUT_RGB>{});
    }
}

}  // namespace ra

#endif
