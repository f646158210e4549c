#include "overlay.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry.h"

namespace ra_tool {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr double kTintStrength = 0.45;
constexpr Rgb kOutline{0, 170, 0};
constexpr Rgb kPictureOutline{230, 190, 0};  // the picture inside a print's border
constexpr Rgb kLabelBack{255, 255, 255};

// The library's tint table, so that the trace's label image matches.
bool tintFor(uint8_t type, Rgb* colour) {
    uint8_t rgb[3];
    if (!ra_area_tint(type, rgb)) return false;
    *colour = Rgb{rgb[0], rgb[1], rgb[2]};
    return true;
}

// On a photo document only the photos are tinted: the label plane still
// marks text pixels, which would read as areas of the document.
void tintAreas(RgbImage* image, const uint8_t* types, size_t count, bool photosOnly) {
    if (!types || count != static_cast<size_t>(image->width) * static_cast<size_t>(image->height)) return;
    for (size_t k = 0; k < count; ++k) {
        Rgb c;
        if (photosOnly && types[k] != itPhoto) continue;
        if (!tintFor(types[k], &c)) continue;
        uint8_t* p = &image->pixels[k * 3];
        const uint8_t target[3] = {c.r, c.g, c.b};
        for (int i = 0; i < 3; ++i)
            p[i] = static_cast<uint8_t>(std::lround(p[i] * (1.0 - kTintStrength) + target[i] * kTintStrength));
    }
}

void fillSquare(RgbImage* image, double cx, double cy, int size, Rgb c) {
    // floor() rounds negative positions down too, where a cast would move them towards 0. Size 1
    // at centre 10.5 covers just pixel 10, and size 2 at centre 10 covers 9 and 10.
    int x0 = static_cast<int>(std::floor(cx - size / 2.0)), y0 = static_cast<int>(std::floor(cy - size / 2.0));
    for (int y = std::max(0, y0); y < std::min(image->height, y0 + size); ++y)
        for (int x = std::max(0, x0); x < std::min(image->width, x0 + size); ++x) {
            uint8_t* p = image->at(x, y);
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
        }
}

void drawLine(RgbImage* image, Point a, Point b, int thickness, Rgb c) {
    double length = std::hypot(b.x - a.x, b.y - a.y);
    // Half-pixel steps leave no gaps even at thickness 1. The minimum of one step avoids dividing
    // by zero when both ends coincide.
    int steps = std::max(1, static_cast<int>(std::ceil(length * 2.0)));
    for (int i = 0; i <= steps; ++i) {
        double t = static_cast<double>(i) / steps;
        fillSquare(image, a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), thickness, c);
    }
}

// 3 x 5 digits, one row of three bits per entry, top row first.
constexpr uint8_t kDigits[10][5] = {{7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7},
                                    {5, 5, 7, 1, 1}, {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1},
                                    {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};

// Draws the number upright on a white box, whatever the object's angle. The number must not be
// negative, as kDigits has no entry for a minus sign.
void drawNumber(RgbImage* image, int number, double x, double y, int scale) {
    std::string digits = std::to_string(number);
    // Three glyph columns and one empty one per digit; the box adds a margin of one scale unit on
    // each side of the five rows. "12" at scale 4 gives a box of 36 x 28 pixels.
    int cell = 4 * scale;
    int width = static_cast<int>(digits.size()) * cell + scale, height = 7 * scale;
    int left = static_cast<int>(x), top = static_cast<int>(y);
    for (int yy = 0; yy < height; ++yy)
        for (int xx = 0; xx < width; ++xx) fillSquare(image, left + xx + 0.5, top + yy + 0.5, 1, kLabelBack);
    for (size_t d = 0; d < digits.size(); ++d) {
        const uint8_t* glyph = kDigits[digits[d] - '0'];
        // Bit 4 is the left column and bit 1 the right, so a row of 6 lights the left and middle.
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph[row] & (4 >> col))
                    fillSquare(image, left + scale + static_cast<int>(d) * cell + col * scale + scale / 2.0,
                               top + scale + row * scale + scale / 2.0, scale, kOutline);
    }
}

void outline(RgbImage* image, const TurnedRect& rect, int index, int thickness) {
    Quad q = corners(rect);
    for (size_t i = 0; i < 4; ++i) drawLine(image, q[i], q[(i + 1) % 4], thickness, kOutline);
    // The object's own top-left corner, so that its orientation shows.
    fillSquare(image, q[0].x, q[0].y, thickness * 4, kOutline);
    if (index > 0) {
        // Moves the label equally far along both of the object's own axes, turned into image
        // coordinates. At angle 0 and thickness 2 that is (8, 8) from the corner, clear of the
        // marker, which reaches 4 pixels.
        double c = std::cos(rect.angle), s = std::sin(rect.angle), in = thickness * 4.0;
        drawNumber(image, index, q[0].x + in * (c - s), q[0].y + in * (s + c), thickness * 2);
    }
}

}  // namespace

RgbImage drawOverlay(const RgbImage& scan, const ra_pipeline_result& result) {
    RgbImage image = scan;
    tintAreas(&image, result.area_types, result.area_types ? result.plane_values : 0, result.doc_type == itPhoto);
    int thickness = std::max(2, std::min(image.width, image.height) / 400);
    // On an album page the exact document frame would only hide the prints.
    if (!result.album.used)
        for (int32_t k = 0; k < result.location_count; ++k)
            if (result.locations[k].index == 0) outline(&image, turned(result.locations[k].object), 0, thickness);
    for (int32_t k = 0; k < result.print_count; ++k) {
        const ra_pipeline_print& photo = result.prints[k];
        outline(&image, turned(photo.print), photo.index, thickness);
        if (!photo.bordered) continue;
        Quad q = corners(turned(photo.picture));
        for (size_t i = 0; i < 4; ++i) drawLine(&image, q[i], q[(i + 1) % 4], std::max(1, thickness / 2), kPictureOutline);
    }
    return image;
}

}  // namespace ra_tool
