/*
 * ink_mask.cpp
 *
 * Reads the working image, the page model's distance and gradient planes,
 * and makes the masks the candidates are cut from.  Ink is "unlike the
 * page surface by more than its noise", or "dense in edges" (a pale print
 * on a pale page still has a picture).  Cover boards and tables along the
 * image edge, and bands spanning the page (a gutter, a fold), lie outside.
 * The mask is opened by under a millimetre so that caption strokes, fibres
 * and sleeve streaks fall away while a thin white border stays closed.
 *
 * Entry points, in data-flow order: FindInk (FindOutside, EdgeDense,
 * MarkSpanningBands, the opening), PageGradient, MinMax.
 */
#include <algorithm>
#include <cmath>

#include "album_internal.h"

namespace album {

namespace {

/* One line of a square erosion or dilation: out[i] is set when the window
 * [i - r, i + r] holds a cell equal to hit (a running count, so that wide
 * windows cost no more than narrow ones); outside the line counts as empty. */
void MinMaxLine(const uint8_t* in, size_t stride, int n, int r, uint8_t hit, bool grow, uint8_t* out, size_t outStride)
{
    int count = 0;
    for (int k = 0; k < std::min(n, r); ++k) count += in[(size_t)k * stride] == hit;
    for (int i = 0; i < n; ++i) {
        if (i + r < n) count += in[(size_t)(i + r) * stride] == hit;
        if (i - r - 1 >= 0) count -= in[(size_t)(i - r - 1) * stride] == hit;
        bool any = count > 0;
        if (!grow && (i - r < 0 || i + r >= n)) any = true;
        out[(size_t)i * outStride] = (uint8_t)(grow ? any : !any);
    }
}

/* Along each image edge, the depth where the page begins: a cover board or
 * a table there is unlike the page up to a straight page edge.  Marks the
 * band as outside and returns which edges have one. */
void FindOutside(const Work& wk, const std::vector<double>& dist, double ink, Mask* outside, int16_t flags[4],
                 const AlbumTunables& t)
{
    const int w = wk.w, h = wk.h;
    const int run = std::max(2, (int)std::lround(t.runMm / wk.mmPerPx));
    outside->assign((size_t)w * h, 0);
    for (int side = 0; side < 4; ++side) { /* left, top, right, bottom */
        flags[side] = 0;
        const bool vertical = side == 0 || side == 2; /* band along a vertical edge */
        const int len = vertical ? h : w, span = vertical ? w : h;
        const int maxDepth = (int)(span * t.maxDepthShare);
        auto page = [&](int pos, int depth) {
            int x, y;
            if (vertical) {
                y = pos;
                x = side == 0 ? depth : w - 1 - depth;
            } else {
                x = pos;
                y = side == 1 ? depth : h - 1 - depth;
            }
            return dist[(size_t)y * w + x] < ink;
        };
        /* depth of the page's start per line; -1 where no page is met within reach (a print
         * beside the band hides it: such lines say nothing of the band) */
        std::vector<double> depth(len), sorted;
        for (int p = 0; p < len; ++p) {
            int d = 0, seen = 0;
            for (; d < maxDepth; ++d) {
                seen = page(p, d) ? seen + 1 : 0;
                if (seen >= run) break;
            }
            depth[p] = d < maxDepth ? d - seen + 1 : -1;
            if (depth[p] >= 0) sorted.push_back(depth[p]);
        }
        if ((double)sorted.size() < t.outsideSeenShare * len) continue;
        std::nth_element(sorted.begin(), sorted.begin() + (ptrdiff_t)(sorted.size() / 2), sorted.end());
        double median = sorted[sorted.size() / 2];
        if (median * wk.mmPerPx < t.outsideMinMm) continue;
        /* straight page edge: least squares over the positions near the line */
        double a = median, b = 0;
        const double band = t.outsideMinMm / wk.mmPerPx;
        for (int it = 0; it < 3; ++it) {
            double s1 = 0, sp = 0, sd = 0, spp = 0, spd = 0;
            for (int p = 0; p < len; ++p) {
                const double pred = a + b * (p - len / 2.0);
                if (depth[p] < 0 || std::abs(depth[p] - pred) > band * (it == 0 ? 2 : 1)) continue;
                const double q = p - len / 2.0;
                s1 += 1;
                sp += q;
                sd += depth[p];
                spp += q * q;
                spd += q * depth[p];
            }
            if (s1 < len * 0.3) break;
            const double det = s1 * spp - sp * sp;
            if (det <= 0) break;
            b = (s1 * spd - sp * sd) / det;
            a = (sd - b * sp) / s1;
        }
        if (a * wk.mmPerPx < t.outsideMinMm) continue;
        /* a cover runs the whole edge: lines that meet the page well short of the band's
         * edge say the band is prints lined up near the image edge */
        int shallow = 0;
        for (int p = 0; p < len; ++p)
            shallow += depth[p] >= 0 && depth[p] < a + b * (p - len / 2.0) - 2 * band;
        if (shallow > t.coverShallowShare * len) continue;
        flags[side] = 1;
        for (int p = 0; p < len; ++p) {
            const int lim = std::min(span, (int)std::ceil(a + b * (p - len / 2.0)));
            for (int d = 0; d < lim; ++d) {
                const int x = vertical ? (side == 0 ? d : w - 1 - d) : p;
                const int y = vertical ? p : (side == 1 ? d : h - 1 - d);
                (*outside)[(size_t)y * w + x] = 1;
            }
        }
    }
}

/* Whether the cells of one row or column (outside bands left out) are
 * mostly of one colour: a gutter's or a fold's shadow is, a line through
 * prints and the tape between them is not. */
bool EvenLine(const Work& wk, const Mask& outside, int start, int step, int count, const AlbumTunables& t)
{
    std::vector<double> ch[3];
    std::vector<Rgb> cells;
    for (int i = 0, k = start; i < count; ++i, k += step) {
        if (outside[(size_t)k]) continue;
        const Rgb& c = wk.px[(size_t)k];
        cells.push_back(c);
        ch[0].push_back(c.r), ch[1].push_back(c.g), ch[2].push_back(c.b);
    }
    if (cells.empty()) return false;
    double med[3];
    for (int i = 0; i < 3; ++i) {
        std::nth_element(ch[i].begin(), ch[i].begin() + (ptrdiff_t)(ch[i].size() / 2), ch[i].end());
        med[i] = ch[i][ch[i].size() / 2];
    }
    const Rgb m{med[0], med[1], med[2]};
    int even = 0;
    for (const Rgb& c : cells) even += Dist2(c, m) <= t.bandEvenTol * t.bandEvenTol;
    return even >= t.bandEvenShare * (double)cells.size();
}

/* Rows and columns inked nearly across the whole page in one colour: a
 * spread's gutter, a binding shadow, a fold.  No print spans the page, so
 * they are marked outside, widened a little for their blurred fringe. */
void MarkSpanningBands(const Work& wk, const Mask& ink, Mask* outside, const AlbumTunables& t)
{
    const int w = wk.w, h = wk.h;
    const int grow = std::max(1, (int)std::lround(t.bandGrowMm / wk.mmPerPx));
    /* the line of `count` cells from `start` in steps of `step` */
    auto spans = [&](int start, int step, int count) {
        int n = 0, all = 0;
        for (int i = 0; i < count; ++i) {
            const size_t k = (size_t)start + (size_t)i * step;
            if ((*outside)[k]) continue;
            ++all;
            n += ink[k];
        }
        return all > count / 2 && n >= t.bandShare * all && EvenLine(wk, *outside, start, step, count, t);
    };
    std::vector<uint8_t> row(h, 0), col(w, 0);
    for (int y = 0; y < h; ++y) row[y] = spans(y * w, 1, w);
    for (int x = 0; x < w; ++x) col[x] = spans(x, w, h);
    for (int y = 0; y < h; ++y) {
        bool near = false;
        for (int d = -grow; d <= grow && !near; ++d) near = y + d >= 0 && y + d < h && row[y + d];
        if (near) std::fill(outside->begin() + (ptrdiff_t)y * w, outside->begin() + (ptrdiff_t)(y + 1) * w, 1);
    }
    for (int x = 0; x < w; ++x) {
        bool near = false;
        for (int d = -grow; d <= grow && !near; ++d) near = x + d >= 0 && x + d < w && col[x + d];
        if (near)
            for (int y = 0; y < h; ++y) (*outside)[(size_t)y * w + x] = 1;
    }
}


/* MinMaxLine down every column at once, a row at a time: the columns'
 * running counts side by side, so that the image is read along its rows. */
void MinMaxColumns(const uint8_t* in, int w, int h, int r, uint8_t hit, bool grow, uint8_t* out)
{
    std::vector<int32_t> count((size_t)w, 0);
    for (int k = 0; k < std::min(h, r); ++k)
        for (int x = 0; x < w; ++x) count[(size_t)x] += in[(size_t)k * w + x] == hit;
    for (int i = 0; i < h; ++i) {
        if (i + r < h)
            for (int x = 0; x < w; ++x) count[(size_t)x] += in[(size_t)(i + r) * w + x] == hit;
        if (i - r - 1 >= 0)
            for (int x = 0; x < w; ++x) count[(size_t)x] -= in[(size_t)(i - r - 1) * w + x] == hit;
        uint8_t* row = out + (size_t)i * w;
        if (!grow && (i - r < 0 || i + r >= h)) {
            std::fill(row, row + w, (uint8_t)0);
            continue;
        }
        for (int x = 0; x < w; ++x) row[x] = (uint8_t)((count[(size_t)x] > 0) == grow);
    }
}

}  // namespace

/* Square erosion (grow 0) or dilation (grow 1) by radius r, separable. */
Mask MinMax(const Mask& m, int w, int h, int r, bool grow)
{
    Mask tmp(m.size()), out(m.size());
    const uint8_t hit = grow ? 1 : 0;
    for (int y = 0; y < h; ++y) MinMaxLine(&m[(size_t)y * w], 1, w, r, hit, grow, &tmp[(size_t)y * w], 1);
    MinMaxColumns(tmp.data(), w, h, r, hit, grow, out.data());
    return out;
}

/* Pixels in a window of edge-dense cells, the window shrunk back so that
 * the cue does not bridge the gap between two prints. */
double PageGradient(const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& g,
                    const AlbumTunables& t, double quantile)
{
    std::vector<double> pageG;
    const double ink = InkThreshold(pm, t);
    for (size_t k = 0; k < g.size(); k += 3)
        if (dist[k] < ink) pageG.push_back(g[k]);
    if (pageG.empty()) return 0;
    const size_t q = std::min(pageG.size() - 1, (size_t)(quantile * (double)pageG.size()));
    std::nth_element(pageG.begin(), pageG.begin() + (ptrdiff_t)q, pageG.end());
    return pageG[q];
}

Mask EdgeDense(const Work& wk, const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& g,
               const AlbumTunables& t)
{
    const int w = wk.w, h = wk.h;
    const double thr = std::max(t.edgeMin, t.edgeNoise * PageGradient(pm, dist, g, t, 0.5));
    /* summed-area table of edge cells */
    std::vector<int32_t> sat((size_t)(w + 1) * (h + 1), 0);
    for (int y = 0; y < h; ++y) {
        int32_t run = 0;
        for (int x = 0; x < w; ++x) {
            run += g[(size_t)y * w + x] > thr ? 1 : 0;
            sat[(size_t)(y + 1) * (w + 1) + x + 1] = sat[(size_t)y * (w + 1) + x + 1] + run;
        }
    }
    const int r = std::max(1, (int)std::lround(t.denseMm / 2 / wk.mmPerPx));
    Mask dense((size_t)w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int xa = std::max(0, x - r), xb = std::min(w, x + r + 1);
            const int ya = std::max(0, y - r), yb = std::min(h, y + r + 1);
            const int32_t n = sat[(size_t)yb * (w + 1) + xb] - sat[(size_t)ya * (w + 1) + xb] -
                              sat[(size_t)yb * (w + 1) + xa] + sat[(size_t)ya * (w + 1) + xa];
            dense[(size_t)y * w + x] = n > t.denseShare * (xb - xa) * (yb - ya) ? 1 : 0;
        }
    return MinMax(dense, w, h, r, false);
}

InkMasks FindInk(const Work& wk, const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& grad,
                 const AlbumTunables& t, int16_t outsideFlags[4])
{
    InkMasks m;
    const double ink = InkThreshold(pm, t);
    Mask& outside = m.outside;
    FindOutside(wk, dist, ink, &outside, outsideFlags, t);
    Mask mask = EdgeDense(wk, pm, dist, grad, t);
    for (size_t k = 0; k < mask.size(); ++k) mask[k] = (uint8_t)((mask[k] || dist[k] >= ink) && !outside[k]);
    MarkSpanningBands(wk, mask, &outside, t);
    for (size_t k = 0; k < mask.size(); ++k) mask[k] = (uint8_t)(mask[k] && !outside[k]);
    m.raw = mask;
    const int r = std::max(1, (int)std::lround(t.openMm / wk.mmPerPx));
    mask = MinMax(MinMax(mask, wk.w, wk.h, r, false), wk.w, wk.h, r, true);
    for (size_t k = 0; k < mask.size(); ++k) mask[k] = (uint8_t)(mask[k] && !outside[k]);
    m.ink.swap(mask);
    m.pageLike.resize(dist.size());
    for (size_t k = 0; k < dist.size(); ++k) m.pageLike[k] = dist[k] < ink;
    return m;
}

}  // namespace album
