#include "crop.h"

#include <algorithm>
#include <cmath>

namespace ra_tool {

namespace {

// Sample at (x, y) in pixel-centre coordinates: pixel (i, j) has its centre
// at x = j, y = i. Outside the scan the glass is taken as white.
void sample(const RgbImage& scan, double x, double y, uint8_t* out) {
    double fx = std::floor(x), fy = std::floor(y);
    int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    double ax = x - fx, ay = y - fy;
    double acc[3] = {0, 0, 0};
    for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
            double wgt = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay);
            int xx = x0 + dx, yy = y0 + dy;
            bool inside = xx >= 0 && yy >= 0 && xx < scan.width && yy < scan.height;
            const uint8_t* p = inside ? scan.at(xx, yy) : nullptr;
            for (int c = 0; c < 3; ++c) acc[c] += wgt * (p ? p[c] : 255);
        }
    }
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::clamp(std::lround(acc[c]), 0L, 255L));
}

}  // namespace

RgbImage cutOut(const RgbImage& scan, const TurnedRect& r) {
    int w = std::max(1, static_cast<int>(std::lround(r.w)));
    int h = std::max(1, static_cast<int>(std::lround(r.h)));
    RgbImage out(w, h);
    double c = std::cos(r.angle), s = std::sin(r.angle);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) {
            // Centre of output pixel (i, j) in the object's own frame.
            double lx = j + 0.5 - w / 2.0, ly = i + 0.5 - h / 2.0;
            double x = r.cx + c * lx - s * ly, y = r.cy + s * lx + c * ly;
            sample(scan, x - 0.5, y - 0.5, out.at(j, i));
        }
    }
    return out;
}

RgbImage deskew(const RgbImage& scan, double angle) {
    return cutOut(scan, TurnedRect{scan.width / 2.0, scan.height / 2.0, double(scan.width), double(scan.height), angle});
}

}  // namespace ra_tool
