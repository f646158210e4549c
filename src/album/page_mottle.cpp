/*
 * page_mottle.cpp
 *
 * Reads the page model, the working image and its gradient, and makes the
 * page's mottle: the cloudy shading and shadows the quadratic cannot
 * follow, as residuals on a coarse grid read only where no print can be.
 * Without it the mottle counts as noise and lifts the ink threshold over
 * pale prints.
 *
 * Entry point: ModelMottle (PrintFree, SmoothGrid, FillGrid are its steps).
 */
#include <algorithm>
#include <cmath>

#include "album_internal.h"

namespace album {

namespace {

/* Whether the page cell k, unlike the page surface by more than the ink
 * threshold, is only lighter towards white: a glare band or a sheen over
 * the page, which is smooth and has no outline, where a print differs in
 * hue or has an edge around it (PrintFree keeps those out).  On a light
 * page glare stays under the ink threshold, and a white border would pass. */
bool Sheen(const Work& wk, const PageModel& pm, size_t k, const AlbumTunables& t)
{
    const int x = (int)(k % (size_t)wk.w), y = (int)(k / (size_t)wk.w);
    const Rgb s = pm.At(x + 0.5, y + 0.5), &px = wk.px[k];
    const Rgb r{px.r - s.r, px.g - s.g, px.b - s.b}, up{255 - s.r, 255 - s.g, 255 - s.b};
    const double rr = r.r * r.r + r.g * r.g + r.b * r.b, uu = up.r * up.r + up.g * up.g + up.b * up.b;
    const double dot = r.r * up.r + r.g * up.g + r.b * up.b;
    return uu >= t.sheenRoom * t.sheenRoom && dot > 0 && dot * dot >= t.sheenAlign * t.sheenAlign * rr * uu &&
           rr <= t.sheenMost * t.sheenMost * uu;
}

/* Cells no print can hide under: away from ink, edge-dense windows and
 * edges, and from what they enclose.  A pale print's white border on an
 * ivory page is below the ink threshold but its outline is an edge, so
 * the whole print stays out of the grid instead of bleaching it. */
Mask PrintFree(const Work& wk, const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& g,
               const AlbumTunables& t)
{
    const int w = wk.w, h = wk.h;
    const double ink = InkThreshold(pm, t);
    Mask m = EdgeDense(wk, pm, dist, g, t);
    /* a coarse page's grain passes a fixed edge level everywhere and would leave no page;
     * but on a light page a white border's outline is faint, and must stay an edge */
    const Rgb& d = pm.dominant;
    const double room = std::sqrt(Dist2(d, Rgb{255, 255, 255}));
    const double edge =
        std::max(t.mottleEdge, std::min(t.mottleEdgeRoom * room, PageGradient(pm, dist, g, t, t.mottleEdgeQuantile)));
    for (size_t k = 0; k < m.size(); ++k)
        m[k] = (uint8_t)(m[k] || (dist[k] >= ink && !Sheen(wk, pm, k, t)) || g[k] > edge);
    /* specks of grain are no outline: grown by the guard they would cover the page */
    {
        std::vector<int32_t> lab;
        const int n = Label(m, w, h, 1, true, &lab);
        std::vector<int32_t> size(n + 1, 0);
        for (int32_t l : lab) ++size[l];
        const int32_t least = (int32_t)std::lround(t.mottleSpeckMm / wk.mmPerPx);
        for (size_t k = 0; k < m.size(); ++k)
            if (m[k] && size[lab[k]] < least) m[k] = 0;
    }
    m = MinMax(m, w, h, 1, true); /* close the outline's pinholes */
    std::vector<int32_t> hole;
    const int nh = Label(m, w, h, 0, false, &hole);
    std::vector<uint8_t> open(nh + 1, 0);
    for (int x = 0; x < w; ++x) open[hole[x]] = open[hole[(size_t)(h - 1) * w + x]] = 1;
    for (int y = 0; y < h; ++y) open[hole[(size_t)y * w]] = open[hole[(size_t)y * w + w - 1]] = 1;
    for (size_t k = 0; k < m.size(); ++k) m[k] = (uint8_t)(m[k] || !open[hole[k]]);
    m = MinMax(m, w, h, std::max(1, (int)std::lround(t.mottleGuardMm / wk.mmPerPx)), true);
    for (uint8_t& v : m) v = (uint8_t)!v;
    return m;
}

/* One binomial (1 2 1) pass over a grid of weighted residual sums: a
 * cell's own page counts most, its neighbours' fill a cell with little. */
void SmoothGrid(int gw, int gh, std::vector<Rgb>* sum, std::vector<double>* wt)
{
    std::vector<Rgb> s2(sum->size());
    std::vector<double> w2(wt->size(), 0.0);
    for (int gy = 0; gy < gh; ++gy)
        for (int gx = 0; gx < gw; ++gx) {
            Rgb acc;
            double aw = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int X = gx + dx, Y = gy + dy;
                    if (X < 0 || Y < 0 || X >= gw || Y >= gh) continue;
                    const double f = (dx ? 1 : 2) * (dy ? 1 : 2);
                    const size_t q = (size_t)Y * gw + X;
                    acc.r += f * (*sum)[q].r, acc.g += f * (*sum)[q].g, acc.b += f * (*sum)[q].b;
                    aw += f * (*wt)[q];
                }
            s2[(size_t)gy * gw + gx] = acc;
            w2[(size_t)gy * gw + gx] = aw;
        }
    sum->swap(s2);
    wt->swap(w2);
}

/* Cells without page (inside prints) take the mean of their known
 * neighbours, ring by ring from the page around them.  False when no
 * cell is known.  Each ring is found from the one before, so a long
 * grid with page at one end costs its cells, not cells times rings. */
bool FillGrid(int gw, int gh, std::vector<Rgb>* res, std::vector<uint8_t>* known)
{
    std::vector<size_t> ring, next;
    for (size_t g = 0; g < known->size(); ++g)
        if ((*known)[g]) ring.push_back(g);
    if (ring.empty()) return false;
    const uint8_t pending = 2;
    while (!ring.empty()) {
        next.clear();
        for (size_t g : ring) {
            const int gx = (int)(g % gw), gy = (int)(g / gw);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int X = gx + dx, Y = gy + dy;
                    if (X < 0 || Y < 0 || X >= gw || Y >= gh) continue;
                    const size_t q = (size_t)Y * gw + X;
                    if ((*known)[q]) continue;
                    (*known)[q] = pending;
                    next.push_back(q);
                }
        }
        for (size_t g : next) {
            const int gx = (int)(g % gw), gy = (int)(g / gw);
            Rgb acc;
            int n = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int X = gx + dx, Y = gy + dy;
                    if (X < 0 || Y < 0 || X >= gw || Y >= gh || (*known)[(size_t)Y * gw + X] != 1) continue;
                    const Rgb& q = (*res)[(size_t)Y * gw + X];
                    acc.r += q.r, acc.g += q.g, acc.b += q.b;
                    ++n;
                }
            (*res)[g] = Rgb{acc.r / n, acc.g / n, acc.b / n};
        }
        for (size_t g : next) (*known)[g] = 1;
        ring.swap(next);
    }
    return true;
}
/* The median distance from the surface of lm of the cells within the
 * page tolerance of pm (SurfaceNoise's sampling). */
double NoiseOnOld(const Work& wk, const PageModel& pm, const PageModel& lm)
{
    std::vector<double> d;
    for (int y = pm.step / 2; y < wk.h; y += pm.step)
        for (int x = pm.step / 2; x < wk.w; x += pm.step)
            if (Dist2(wk.At(x, y), pm.At(x + 0.5, y + 0.5)) <= pm.tol * pm.tol)
                d.push_back(std::sqrt(Dist2(wk.At(x, y), lm.At(x + 0.5, y + 0.5))));
    if (d.empty()) return pm.noise;
    std::nth_element(d.begin(), d.begin() + (ptrdiff_t)(d.size() / 2), d.end());
    return d[d.size() / 2];
}
}  // namespace


/* The page's cloudy mottle and shadows, which the quadratic cannot follow
 * and which would otherwise count as noise and raise the ink threshold
 * over a pale print: each grid cell the mean residual from the quadratic
 * of its print-free page cells, smoothed and filled in.  Kept only when it
 * lowers the noise (where the page's own structure is finer than the grid,
 * stripes or grain, the outline takes the page away and the grid says
 * nothing). */
void ModelMottle(const Work& wk, const std::vector<double>& g, const AlbumTunables& t, PageModel* pm)
{
    const int w = wk.w, h = wk.h;
    const std::vector<double> dist = PageDistance(wk, *pm);
    const double ink = InkThreshold(*pm, t);
    const Mask free = PrintFree(wk, *pm, dist, g, t);
    const int bs = std::max(2, (int)std::lround(t.mottleCellMm / wk.mmPerPx));
    const int gw = (w + bs - 1) / bs, gh = (h + bs - 1) / bs;
    std::vector<Rgb> sum((size_t)gw * gh);
    std::vector<double> wt((size_t)gw * gh, 0.0), all((size_t)gw * gh, 0.0);
    size_t sheen = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = (size_t)y * w + x, c = (size_t)(y / bs) * gw + x / bs;
            all[c] += 1;
            if (!free[k]) continue;
            if (dist[k] >= ink) {
                if (!Sheen(wk, *pm, k, t)) continue;
                ++sheen;
            }
            const Rgb& px = wk.px[k];
            const Rgb s = pm->At(x + 0.5, y + 0.5);
            sum[c].r += px.r - s.r, sum[c].g += px.g - s.g, sum[c].b += px.b - s.b;
            wt[c] += 1;
        }
    for (size_t c = 0; c < wt.size(); ++c)
        if (wt[c] < t.mottleShare * all[c]) wt[c] = 0, sum[c] = Rgb{};
    for (int pass = 0; pass < t.mottleSmooth; ++pass) SmoothGrid(gw, gh, &sum, &wt);
    std::vector<Rgb> res((size_t)gw * gh);
    std::vector<uint8_t> known((size_t)gw * gh, 0);
    for (size_t c = 0; c < res.size(); ++c)
        if (wt[c] > 0) {
            res[c] = Rgb{sum[c].r / wt[c], sum[c].g / wt[c], sum[c].b / wt[c]};
            known[c] = 1;
        }
    if (!FillGrid(gw, gh, &res, &known)) return;
    PageModel lm = *pm;
    lm.mottle.swap(res);
    lm.gw = gw;
    lm.gh = gh;
    lm.cell = bs;
    lm.noise = SurfaceNoise(wk, lm, pm->step, pm->tol);
    /* glare read into the grid brings its cells within the page tolerance, whose own
     * grain lifts the median: then the grid is judged on the page cells it had before */
    if (lm.noise < pm->noise || (sheen > 0 && NoiseOnOld(wk, *pm, lm) < pm->noise)) {
        lm.noise = std::min(lm.noise, pm->noise);
        *pm = lm;
    }
}
}  // namespace album
