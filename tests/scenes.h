// Synthetic scanner-glass scenes for whole-analysis tests and benchmarks:
// an off-white glass with turned photo prints, lines of glyph-like marks,
// line drawings and tinted paper.  Deterministic for a given seed.
#ifndef REGION_ANALYZER_TEST_SCENES_H
#define REGION_ANALYZER_TEST_SCENES_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "region_analyzer.h"

namespace scene {

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 11);
    }
    double uniform() { return (next() & 0xFFFFFF) / double(0x1000000); }
};

// 3-byte RGB, rows packed.
struct Glass {
    int w = 0, h = 0;
    std::vector<BYTE> rgb;
    Glass(int width, int height, int r = 248, int g = 248, int b = 246)
        : w(width), h(height), rgb((size_t)width * height * 3)
    {
        for (size_t i = 0; i < (size_t)w * h; ++i) {
            rgb[i * 3] = (BYTE)r;
            rgb[i * 3 + 1] = (BYTE)g;
            rgb[i * 3 + 2] = (BYTE)b;
        }
    }
    void set(int x, int y, int r, int g, int b)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        BYTE* p = &rgb[((size_t)y * w + x) * 3];
        p[0] = (BYTE)std::clamp(r, 0, 255);
        p[1] = (BYTE)std::clamp(g, 0, 255);
        p[2] = (BYTE)std::clamp(b, 0, 255);
    }
};

// A photo print of pw x ph pixels centred at (cx, cy), turned clockwise as
// displayed by angle (radians): a smooth random scene with texture and
// noise.  A colour print varies in hue across the picture.
inline void AddPhoto(Glass& g, double cx, double cy, double pw, double ph, double angle, bool colour,
                     uint64_t seed)
{
    Rng rng(seed);
    double fx[4], fy[4], ph0[4], amp[4];
    for (int k = 0; k < 4; ++k) {
        fx[k] = (0.5 + 3.0 * rng.uniform()) * 2 * M_PI / pw;
        fy[k] = (0.5 + 3.0 * rng.uniform()) * 2 * M_PI / ph;
        ph0[k] = 2 * M_PI * rng.uniform();
        amp[k] = 20 + 25 * rng.uniform();
    }
    const double c = std::cos(angle), s = std::sin(angle);
    const double rx = std::abs(pw / 2 * c) + std::abs(ph / 2 * s);
    const double ry = std::abs(pw / 2 * s) + std::abs(ph / 2 * c);
    for (int y = (int)(cy - ry) - 1; y <= (int)(cy + ry) + 1; ++y)
        for (int x = (int)(cx - rx) - 1; x <= (int)(cx + rx) + 1; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy; // own axes
            if (std::abs(u) > pw / 2 || std::abs(v) > ph / 2) continue;
            double lum = 110;
            for (int k = 0; k < 4; ++k) lum += amp[k] * std::sin(fx[k] * u + ph0[k]) * std::cos(fy[k] * v);
            lum += (int)(rng.next() % 31) - 15;
            if (colour) {
                const double hue = std::sin(u / pw * 5 + v / ph * 3);
                g.set(x, y, (int)(lum + 45 * hue), (int)(lum - 10 * hue), (int)(lum - 45 * hue));
            } else {
                g.set(x, y, (int)lum, (int)lum, (int)lum);
            }
        }
}

// Lines of glyph-like dark marks starting at (x0, y0), the lines turned
// clockwise as displayed by skew (radians).
inline void AddText(Glass& g, int x0, int y0, int lines, int glyphs, int glyphH, double skew,
                    uint64_t seed, int ink = 30)
{
    Rng rng(seed);
    const double c = std::cos(skew), s = std::sin(skew);
    const int glyphW = glyphH * 2 / 3, pitch = glyphW + glyphH / 4, lead = glyphH * 2;
    for (int l = 0; l < lines; ++l)
        for (int n = 0; n < glyphs; ++n) {
            if (rng.next() % 7 == 0) continue; // word gaps
            const uint32_t shape = rng.next();
            const int stroke = std::max(1, glyphH / 7);
            for (int v = 0; v < glyphH; ++v)
                for (int u = 0; u < glyphW; ++u) {
                    const bool left = u < stroke && (shape & 1);
                    const bool right = u >= glyphW - stroke && (shape & 2);
                    const bool top = v < stroke && (shape & 4);
                    const bool mid = std::abs(v - glyphH / 2) < stroke / 2 + 1 && (shape & 8);
                    const bool bottom = v >= glyphH - stroke && (shape & 16);
                    const bool diag = std::abs(u * glyphH - v * glyphW) < stroke * glyphH && (shape & 32);
                    if (!(left || right || top || mid || bottom || diag)) continue;
                    const double px = n * pitch + u, py = l * lead + v;
                    g.set(x0 + (int)std::lround(c * px - s * py), y0 + (int)std::lround(s * px + c * py), ink,
                          ink, ink);
                }
        }
}

// A line drawing: nested frames, diagonals and circles of thin dark lines.
inline void AddDrawing(Glass& g, int x0, int y0, int w, int h, int stroke)
{
    auto dot = [&](double x, double y) {
        for (int a = 0; a < stroke; ++a)
            for (int b = 0; b < stroke; ++b) g.set((int)x + a, (int)y + b, 20, 20, 20);
    };
    for (int f = 0; f < 3; ++f) {
        const int m = f * std::min(w, h) / 8;
        for (int x = x0 + m; x <= x0 + w - m; ++x) dot(x, y0 + m), dot(x, y0 + h - m);
        for (int y = y0 + m; y <= y0 + h - m; ++y) dot(x0 + m, y), dot(x0 + w - m, y);
    }
    for (int t = 0; t <= w; ++t) dot(x0 + t, y0 + (double)t * h / w), dot(x0 + t, y0 + h - (double)t * h / w);
    for (int k = 1; k <= 3; ++k) {
        const double r = k * std::min(w, h) / 9.0;
        for (int a = 0; a < 2000; ++a)
            dot(x0 + w / 2 + r * std::cos(a * M_PI / 1000), y0 + h / 2 + r * std::sin(a * M_PI / 1000));
    }
}

// A sheet drawn upright in its own buffer, laid on the glass with its
// corner at (left, top) before it is turned by angle (radians, clockwise
// as displayed) about its centre; nearest pixel.
inline void PastePage(Glass& g, const Glass& page, int left, int top, double angle)
{
    const double c = std::cos(angle), s = std::sin(angle), cx = page.w / 2.0, cy = page.h / 2.0;
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const double dx = x - left - cx, dy = y - top - cy;
            const int u = (int)std::lround(cx + c * dx + s * dy), v = (int)std::lround(cy - s * dx + c * dy);
            if (u < 0 || v < 0 || u >= page.w || v >= page.h) continue;
            const BYTE* p = &page.rgb[((size_t)v * page.w + u) * 3];
            g.set(x, y, p[0], p[1], p[2]);
        }
}

// Parameters that suit these scenes.
inline DOCUMENT_DATA Doc(Glass& g, int dpi)
{
    DOCUMENT_DATA d = fixture::DocFor(g.rgb.data(), g.w, g.h, (uint32_t)g.w * 3, 0, dpi);
    d.LimitEdge = 10;
    return d;
}

using fixture::NoBands;

}  // namespace scene

#endif
