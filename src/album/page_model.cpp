/*
 * page_model.cpp
 *
 * Reads the working image and makes the page model: the page's dominant
 * colour (read from a ring inside the border), a smooth quadratic surface
 * per channel over the page (light fall-off, a sleeve's sheen), and the
 * page's texture noise; then the distance and gradient planes the masks
 * are made from.  The mottle grid on top is page_mottle.cpp's.
 *
 * Entry points, in data-flow order: ModelPage, PageModel::At,
 * SurfaceNoise, InkThreshold, PageDistance, Gradient.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "album_internal.h"

namespace album {

namespace {

/* The most frequent colour of a ring inside the image's border: the page
 * owns more of it than any print, and its grain spreads it over
 * neighbouring bins, hence the peak of the histogram summed over each
 * bin's neighbours. */
Rgb DominantColour(const Work& wk, const AlbumTunables& t)
{
    const int bins = 1 << t.histBits, shift = 8 - t.histBits;
    std::vector<int> hist((size_t)bins * bins * bins, 0);
    const int inner = (int)(std::min(wk.w, wk.h) * t.ringShare);
    auto inRing = [&](int x, int y) {
        const int e = std::min({x, y, wk.w - 1 - x, wk.h - 1 - y});
        return e < inner;
    };
    auto bin = [&](const Rgb& c, int* r, int* g, int* b) {
        *r = std::min(bins - 1, (int)c.r >> shift);
        *g = std::min(bins - 1, (int)c.g >> shift);
        *b = std::min(bins - 1, (int)c.b >> shift);
    };
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x) {
            if (!inRing(x, y)) continue;
            int r, g, b;
            bin(wk.At(x, y), &r, &g, &b);
            ++hist[((size_t)r * bins + g) * bins + b];
        }
    int best = -1, pr = 0, pg = 0, pb = 0;
    for (int r = 0; r < bins; ++r)
        for (int g = 0; g < bins; ++g)
            for (int b = 0; b < bins; ++b) {
                int sum = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dg = -1; dg <= 1; ++dg)
                        for (int db = -1; db <= 1; ++db) {
                            const int R = r + dr, G = g + dg, B = b + db;
                            if (R < 0 || G < 0 || B < 0 || R >= bins || G >= bins || B >= bins) continue;
                            sum += hist[((size_t)R * bins + G) * bins + B];
                        }
                if (sum > best) best = sum, pr = r, pg = g, pb = b;
            }
    double sum[3] = {0, 0, 0};
    double n = 0;
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x) {
            if (!inRing(x, y)) continue;
            int r, g, b;
            const Rgb& c = wk.At(x, y);
            bin(c, &r, &g, &b);
            if (std::abs(r - pr) > 1 || std::abs(g - pg) > 1 || std::abs(b - pb) > 1) continue;
            sum[0] += c.r;
            sum[1] += c.g;
            sum[2] += c.b;
            n += 1;
        }
    if (n == 0) return Rgb{128, 128, 128};
    /* the peak's neighbour bins may hold a dark print beside a black page: move to the
     * mean of the cells near the estimate until it settles on the page's own colour */
    Rgb c{sum[0] / n, sum[1] / n, sum[2] / n};
    for (int it = 0; it < t.modeRounds; ++it) {
        double s[3] = {0, 0, 0}, m = 0;
        for (int y = 0; y < wk.h; ++y)
            for (int x = 0; x < wk.w; ++x) {
                const Rgb& q = wk.At(x, y);
                if (!inRing(x, y) || Dist2(q, c) > t.modeRadius * t.modeRadius) continue;
                s[0] += q.r;
                s[1] += q.g;
                s[2] += q.b;
                m += 1;
            }
        if (m == 0) break;
        c = Rgb{s[0] / m, s[1] / m, s[2] / m};
    }
    return c;
}

/* Least squares of a 6-term quadratic: accumulates the normal equations. */
struct QuadFit {
    double ata[6][6] = {};
    double atb[3][6] = {};

    static void Terms(double u, double v, double t[6])
    {
        t[0] = 1;
        t[1] = u;
        t[2] = v;
        t[3] = u * u;
        t[4] = u * v;
        t[5] = v * v;
    }
    void Add(double u, double v, const Rgb& c)
    {
        double t[6];
        Terms(u, v, t);
        const double val[3] = {c.r, c.g, c.b};
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) ata[i][j] += t[i] * t[j];
            for (int ch = 0; ch < 3; ++ch) atb[ch][i] += t[i] * val[ch];
        }
    }
    /* Gaussian elimination with partial pivoting; false when singular. */
    bool Solve(double coef[3][6]) const
    {
        double m[6][9];
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) m[i][j] = ata[i][j] + (i == j ? 1e-9 : 0.0);
            for (int ch = 0; ch < 3; ++ch) m[i][6 + ch] = atb[ch][i];
        }
        for (int c = 0; c < 6; ++c) {
            int piv = c;
            for (int r = c + 1; r < 6; ++r)
                if (std::abs(m[r][c]) > std::abs(m[piv][c])) piv = r;
            if (std::abs(m[piv][c]) < 1e-12) return false;
            for (int j = 0; j < 9; ++j) std::swap(m[c][j], m[piv][j]);
            for (int r = 0; r < 6; ++r) {
                if (r == c) continue;
                const double q = m[r][c] / m[c][c];
                for (int j = c; j < 9; ++j) m[r][j] -= q * m[c][j];
            }
        }
        for (int ch = 0; ch < 3; ++ch)
            for (int i = 0; i < 6; ++i) coef[ch][i] = m[i][6 + ch] / m[i][i];
        return true;
    }
};

}  // namespace

/* Median colour distance to the surface of the sampled cells within tol
 * of it: the page's texture noise when the page owns most of them. */
double SurfaceNoise(const Work& wk, const PageModel& pm, int step, double tol)
{
    std::vector<double> d;
    d.reserve((size_t)(wk.w / step + 1) * (wk.h / step + 1));
    for (int y = step / 2; y < wk.h; y += step)
        for (int x = step / 2; x < wk.w; x += step) {
            const double dd = Dist2(wk.At(x, y), pm.At(x + 0.5, y + 0.5));
            if (dd <= tol * tol) d.push_back(std::sqrt(dd));
        }
    if (d.empty()) return 0;
    std::nth_element(d.begin(), d.begin() + (ptrdiff_t)(d.size() / 2), d.end());
    return d[d.size() / 2];
}

PageModel ModelPage(const Work& wk, const AlbumTunables& t)
{
    PageModel pm;
    pm.dominant = DominantColour(wk, t);
    pm.sx = 1.0 / wk.w;
    pm.sy = 1.0 / wk.h;
    pm.coef[0][0] = pm.dominant.r;
    pm.coef[1][0] = pm.dominant.g;
    pm.coef[2][0] = pm.dominant.b;
    const int step = std::max(1, (int)std::sqrt((double)wk.w * wk.h / 40000.0));
    /* the tolerance starts wide (light fall-off, a sleeve's sheen) and closes in on the
     * page's own noise, so that a print nearly as dark as a black page cannot pull the
     * surface towards it */
    double tol = t.pageTol;
    for (int round = 0; round < t.surfaceRounds; ++round) {
        QuadFit fit;
        int used = 0;
        for (int y = step / 2; y < wk.h; y += step)
            for (int x = step / 2; x < wk.w; x += step) {
                const Rgb& c = wk.At(x, y);
                if (Dist2(c, pm.At(x + 0.5, y + 0.5)) > tol * tol) continue;
                fit.Add((x + 0.5) * pm.sx, (y + 0.5) * pm.sy, c);
                ++used;
            }
        double coef[3][6];
        if (used < 50 || !fit.Solve(coef)) break;
        std::memcpy(pm.coef, coef, sizeof coef);
        tol = std::min(t.pageTol, std::max(t.pageTolMin, t.pageTolNoise * SurfaceNoise(wk, pm, step, tol)));
    }
    pm.noise = SurfaceNoise(wk, pm, step, tol);
    pm.step = step;
    pm.tol = tol;
    return pm;
}

Rgb PageModel::At(double x, double y) const
{
    double t[6];
    QuadFit::Terms(x * sx, y * sy, t);
    double v[3] = {0, 0, 0};
    for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 6; ++i) v[ch] += coef[ch][i] * t[i];
    if (!mottle.empty()) {
        const double gx = std::min(std::max(x / cell - 0.5, 0.0), gw - 1.0);
        const double gy = std::min(std::max(y / cell - 0.5, 0.0), gh - 1.0);
        const int x0 = (int)gx, y0 = (int)gy;
        const int x1 = std::min(x0 + 1, gw - 1), y1 = std::min(y0 + 1, gh - 1);
        const double fx = gx - x0, fy = gy - y0;
        const Rgb& a = mottle[(size_t)y0 * gw + x0];
        const Rgb& b = mottle[(size_t)y0 * gw + x1];
        const Rgb& c = mottle[(size_t)y1 * gw + x0];
        const Rgb& d = mottle[(size_t)y1 * gw + x1];
        auto mix = [&](double pa, double pb, double pc, double pd) {
            return (pa * (1 - fx) + pb * fx) * (1 - fy) + (pc * (1 - fx) + pd * fx) * fy;
        };
        v[0] += mix(a.r, b.r, c.r, d.r);
        v[1] += mix(a.g, b.g, c.g, d.g);
        v[2] += mix(a.b, b.b, c.b, d.b);
    }
    return Rgb{v[0], v[1], v[2]};
}


double InkThreshold(const PageModel& pm, const AlbumTunables& t)
{
    return std::max(t.inkMin, t.inkNoise * pm.noise);
}

/* Distance of every working pixel from the page surface. */
std::vector<double> PageDistance(const Work& wk, const PageModel& pm)
{
    std::vector<double> d((size_t)wk.w * wk.h);
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x)
            d[(size_t)y * wk.w + x] = std::sqrt(Dist2(wk.At(x, y), pm.At(x + 0.5, y + 0.5)));
    return d;
}

/* Colour gradient of every working pixel, central differences (0 on the
 * image border). */
std::vector<double> Gradient(const Work& wk)
{
    const int w = wk.w, h = wk.h;
    std::vector<double> g((size_t)w * h, 0.0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x)
            g[(size_t)y * w + x] = std::sqrt(Dist2(wk.At(x + 1, y), wk.At(x - 1, y)) +
                                             Dist2(wk.At(x, y + 1), wk.At(x, y - 1)));
    return g;
}

}  // namespace album
