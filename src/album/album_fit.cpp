/*
 * album_fit.cpp
 *
 * The full-resolution fit of one album print from its coarse rectangle,
 * and the full-resolution test of a cut line (StepAlong): whether a colour
 * step runs along it as one straight edge, as a print's cut edge does.
 *
 * Print edge: along each side, short strips across the edge are averaged
 * along the side (which drowns the page grain) and read from the page
 * inwards; the edge is where the strip's distance from the page colour
 * first passes half-way to its inner level.  The photo corners and the
 * tape that sit over a print's corners are kept out by reading only the
 * middle of each side.  Each side gets a robust straight line; the four
 * slopes give one common turn (opposite sides parallel, neighbours square)
 * and the sides are then placed with that turn.  Two passes, the second
 * from the first one's rectangle.
 *
 * Picture: from the fitted edge inwards, a border is a run of one light
 * colour at least min_border_mm deep; where that run ends the picture
 * begins.  The depth of each side is the densest cluster of its strips'
 * depths (a pale sky next to a white border carries a few strips too
 * deep, never too shallow).  A print is bordered when three sides agree
 * on one border colour; a side that could not be read takes its
 * opposite's depth.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/units.h"
#include "album_internal.h"

namespace album {

namespace {

struct Frame {
    double ux, uy, vx, vy;
    explicit Frame(double theta) : ux(std::cos(theta)), uy(std::sin(theta)), vx(-uy), vy(ux) {}
};

/* Side s of a box: outward normal, tangent, distance of the side from the
 * centre and its length.  0 left, 1 top, 2 right, 3 bottom. */
struct Side {
    double nx, ny, tx, ty, half, length;
    double slopeSign; /* offset slope per unit turn, see Combine */
};

Side SideOf(const Box& b, int s)
{
    const Frame f(b.theta);
    switch (s) {
    case 0: return Side{-f.ux, -f.uy, f.vx, f.vy, b.w / 2, b.h, +1};
    case 1: return Side{-f.vx, -f.vy, f.ux, f.uy, b.h / 2, b.w, -1};
    case 2: return Side{f.ux, f.uy, f.vx, f.vy, b.w / 2, b.h, -1};
    default: return Side{f.vx, f.vy, f.ux, f.uy, b.h / 2, b.w, +1};
    }
}

struct Sampler {
    const Source& src;
    const AlbumTunables& tu;
    bool Get(double x, double y, Rgb* c) const
    {
        const int ix = (int)std::floor(x), iy = (int)std::floor(y);
        if (ix < 0 || iy < 0 || ix >= src.w || iy >= src.h) return false;
        const uint8_t* p = src.At(ix, iy);
        *c = Rgb{(double)p[src.ri], (double)p[src.gi], (double)p[src.bi]};
        return true;
    }
    /* Mean colour over a strip along the tangent centred at (x, y). */
    bool Strip(double x, double y, const Side& sd, double len, double step, Rgb* c) const
    {
        Rgb sum;
        int n = 0;
        for (double t = -len / 2; t <= len / 2; t += step) {
            Rgb p;
            if (!Get(x + sd.tx * t, y + sd.ty * t, &p)) continue;
            sum.r += p.r;
            sum.g += p.g;
            sum.b += p.b;
            ++n;
        }
        if (n == 0) return false;
        *c = Rgb{sum.r / n, sum.g / n, sum.b / n};
        return true;
    }
};

struct Point {
    double a, e; /* position along the side, offset of the edge from the centre */
};

/* Robust straight line e = e0 + slope * a; false when too few points agree. */
bool FitLine(const std::vector<Point>& pts, double tol, int minPoints, double* e0, double* slope, std::vector<Point>* inliers)
{
    if ((int)pts.size() < minPoints) return false;
    std::vector<double> es;
    for (const Point& p : pts) es.push_back(p.e);
    std::nth_element(es.begin(), es.begin() + (ptrdiff_t)(es.size() / 2), es.end());
    double c0 = es[es.size() / 2], c1 = 0;
    double band = 3 * tol;
    for (int it = 0; it < 4; ++it) {
        double s1 = 0, sa = 0, se = 0, saa = 0, sae = 0;
        inliers->clear();
        for (const Point& p : pts) {
            if (std::abs(p.e - (c0 + c1 * p.a)) > band) continue;
            inliers->push_back(p);
            s1 += 1;
            sa += p.a;
            se += p.e;
            saa += p.a * p.a;
            sae += p.a * p.e;
        }
        if ((int)s1 < minPoints) return false;
        const double det = s1 * saa - sa * sa;
        if (det <= 0) return false;
        c1 = (s1 * sae - sa * se) / det;
        c0 = (se - c1 * sa) / s1;
        band = std::max(tol, band * 0.6);
    }
    *e0 = c0;
    *slope = c1;
    return true;
}

/* Edge points of one side: for each strip, where the page ends. */
std::vector<Point> EdgePoints(const Sampler& sm, const PageModel& page, int factor, const Box& b, int s,
                              double reach, double pxPerMm)
{
    const AlbumTunables& tu = sm.tu;
    const Side sd = SideOf(b, s);
    const double stripLen = std::min(tu.fitStripMm * pxPerMm, sd.length * (1 - 2 * tu.fitSideSkip) / tu.fitStrips);
    const double step = std::max(1.0, pxPerMm / 6);
    const int n = (int)std::ceil(reach / step);
    std::vector<Point> pts;
    std::vector<double> d(2 * n + 1);
    for (int k = 0; k < tu.fitStrips; ++k) {
        const double a = (tu.fitSideSkip + (1 - 2 * tu.fitSideSkip) * (k + 0.5) / tu.fitStrips - 0.5) * sd.length;
        const double bx = b.cx + sd.tx * a, by = b.cy + sd.ty * a;
        bool ok = true;
        for (int i = -n; i <= n && ok; ++i) {
            const double o = sd.half + i * step;
            const double x = bx + sd.nx * o, y = by + sd.ny * o;
            Rgb c;
            ok = sm.Strip(x, y, sd, stripLen, std::max(1.0, step), &c);
            if (ok) d[i + n] = std::sqrt(Dist2(c, page.At(x / factor, y / factor)));
        }
        if (!ok) continue;
        /* outside level: the outermost quarter; inner level: the upper values inside */
        std::vector<double> out(d.begin() + n + n / 2, d.end()), in(d.begin(), d.begin() + n);
        std::nth_element(out.begin(), out.begin() + (ptrdiff_t)(out.size() / 2), out.end());
        const double dOut = out[out.size() / 2];
        std::sort(in.begin(), in.end());
        const double dIn = in[in.size() * 7 / 10];
        if (dIn - dOut < tu.fitMinContrast) continue;
        const double thr = dOut + 0.5 * (dIn - dOut);
        for (int i = n; i > -n; --i) {
            if (d[i - 1 + n] <= thr) continue;
            /* crossing between i - 1 (inside the threshold) and i */
            const double frac = (thr - d[i + n]) / std::max(1e-9, d[i - 1 + n] - d[i + n]);
            pts.push_back(Point{a, sd.half + (i - frac) * step});
            break;
        }
    }
    return pts;
}

/* One pass of the edge fit; false when fewer than three sides were placed
 * or they leave less than a pixel between them.  *support counts the edge
 * points on the placed sides. */
bool FitEdges(const Sampler& sm, const PageModel& page, int factor, double pxPerMm, double reach, Box* b,
              int* support)
{
    const AlbumTunables& tu = sm.tu;
    double e0[4], slope[4];
    bool placed[4];
    double weight[4];
    std::vector<Point> pts[4];
    for (int s = 0; s < 4; ++s) {
        std::vector<Point> raw = EdgePoints(sm, page, factor, *b, s, reach, pxPerMm);
        placed[s] = FitLine(raw, std::max(1.0, 0.35 * pxPerMm), tu.fitMinPoints, &e0[s], &slope[s], &pts[s]);
        const double len = SideOf(*b, s).length;
        weight[s] = placed[s] ? (double)pts[s].size() * len * len : 0;
    }
    int nPlaced = 0;
    double turn = 0, wsum = 0;
    for (int s = 0; s < 4; ++s) {
        if (!placed[s]) continue;
        ++nPlaced;
        turn += weight[s] * slope[s] * SideOf(*b, s).slopeSign;
        wsum += weight[s];
    }
    if (nPlaced < 3) return false;
    turn /= wsum;
    const double maxTurn = ra::DegToRad(tu.fitTurnDeg);
    turn = std::max(-maxTurn, std::min(maxTurn, turn));
    double off[4];
    for (int s = 0; s < 4; ++s) {
        const Side sd = SideOf(*b, s);
        if (!placed[s]) {
            off[s] = sd.half;
            continue;
        }
        std::vector<double> r;
        for (const Point& p : pts[s]) r.push_back(p.e - sd.slopeSign * turn * p.a);
        std::nth_element(r.begin(), r.begin() + (ptrdiff_t)(r.size() / 2), r.end());
        off[s] = r[r.size() / 2];
    }
    /* edges found past each other on a box a few pixels across: no fit */
    const double w = off[0] + off[2], h = off[1] + off[3];
    if (!(w >= 1 && h >= 1)) return false;
    *support = 0;
    for (int s = 0; s < 4; ++s) *support += placed[s] ? (int)pts[s].size() : 0;
    const Frame f(b->theta);
    const double du = (off[2] - off[0]) / 2, dv = (off[3] - off[1]) / 2;
    b->cx += f.ux * du + f.vx * dv;
    b->cy += f.uy * du + f.vy * dv;
    b->w = w;
    b->h = h;
    b->theta += turn;
    return true;
}

/* ---------------------------------------------------------------- picture */

struct SideBorder {
    bool found = false;
    double depth = 0;
    Rgb colour;
};

/* The border along side s of b: inwards from a print's edge (outward
 * false), or outwards from a picture's edge (outward true; the border must
 * then stand out from the page beyond it, since a borderless print has
 * page there). */
SideBorder BorderOf(const Sampler& sm, const PageModel& page, int factor, const Box& b, int s, double pxPerMm,
                    bool outward)
{
    const AlbumTunables& tu = sm.tu;
    SideBorder res;
    const Side sd = SideOf(b, s);
    const double across = s == 0 || s == 2 ? b.w : b.h;
    const double maxDepth = std::min(tu.maxBorderMm * pxPerMm, across * 0.3);
    const double stripLen = std::min(tu.fitStripMm * pxPerMm, sd.length * (1 - 2 * tu.fitSideSkip) / tu.fitStrips);
    const double step = std::max(1.0, pxPerMm / 5);
    std::vector<double> depths;
    std::vector<Rgb> colours;
    int read = 0;
    for (int k = 0; k < tu.fitStrips; ++k) {
        const double a = (tu.fitSideSkip + (1 - 2 * tu.fitSideSkip) * (k + 0.5) / tu.fitStrips - 0.5) * sd.length;
        const double bx = b.cx + sd.tx * a, by = b.cy + sd.ty * a;
        auto at = [&](double t, Rgb* c) {
            const double o = outward ? sd.half + t : sd.half - t;
            return sm.Strip(bx + sd.nx * o, by + sd.ny * o, sd, stripLen, std::max(1.0, step), c);
        };
        Rgb ref;
        int nref = 0;
        for (double t = tu.borderProbeFromMm * pxPerMm; t <= tu.borderProbeToMm * pxPerMm; t += step) {
            Rgb c;
            if (!at(t, &c)) continue;
            ref.r += c.r;
            ref.g += c.g;
            ref.b += c.b;
            ++nref;
        }
        if (nref == 0) continue;
        ref = Rgb{ref.r / nref, ref.g / nref, ref.b / nref};
        ++read;
        if (outward) {
            const double o = sd.half + tu.borderProbeToMm * pxPerMm;
            const double x = bx + sd.nx * o, y = by + sd.ny * o;
            if (Dist2(ref, page.At(x / factor, y / factor)) < tu.outerContrast * tu.outerContrast) continue;
        }
        /* the border ends at a step: a sheen or a fade across the border drifts slowly, the
         * picture's edge steps within a millimetre; a drift too far from the border colour
         * ends it as well */
        double t = tu.borderProbeToMm * pxPerMm;
        const int lag = std::max(1, (int)std::lround(tu.stepLagMm * pxPerMm / step));
        std::vector<Rgb> run;
        for (; t <= maxDepth; t += step) {
            Rgb c;
            if (!at(t, &c) || Dist2(c, ref) > tu.borderDrift * tu.borderDrift) break;
            if ((int)run.size() >= lag && Dist2(c, run[run.size() - lag]) > tu.borderTol * tu.borderTol) break;
            run.push_back(c);
        }
        if (t < tu.minBorderMm * pxPerMm || t > maxDepth || Luma(ref) < tu.borderLuma) continue;
        depths.push_back(t);
        colours.push_back(ref);
    }
    if (read == 0 || (int)depths.size() * 3 < read) return res;
    /* densest window of depths, the shallower on a tie */
    std::vector<size_t> order(depths.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t p, size_t q) { return depths[p] < depths[q]; });
    const double win = tu.clusterMm * pxPerMm;
    size_t bestI = 0, bestN = 0;
    for (size_t i = 0, j = 0; i < order.size(); ++i) {
        while (j < order.size() && depths[order[j]] <= depths[order[i]] + win) ++j;
        if (j - i > bestN) bestN = j - i, bestI = i;
    }
    if ((double)bestN < tu.depthAgree * read) return res;
    /* depth from the cluster's strips; colour from the lighter half of them: tape across
     * the middle of a side tints the border under it, and a tape of its own depth joins
     * the cluster */
    double sum = 0;
    std::vector<Rgb> inCluster;
    for (size_t i = bestI; i < bestI + bestN; ++i) {
        sum += depths[order[i]];
        inCluster.push_back(colours[order[i]]);
    }
    std::sort(inCluster.begin(), inCluster.end(), [](const Rgb& p, const Rgb& q) { return Luma(p) > Luma(q); });
    const size_t lighter = (inCluster.size() + 1) / 2;
    Rgb c;
    for (size_t i = 0; i < lighter; ++i) c.r += inCluster[i].r, c.g += inCluster[i].g, c.b += inCluster[i].b;
    res.found = true;
    res.depth = sum / (double)bestN;
    const double nc = (double)lighter;
    res.colour = Rgb{c.r / nc, c.g / nc, c.b / nc};
    return res;
}

/* The picture inside the print's border (outward false), or the print
 * around a picture whose border looked like page (outward true); false
 * when there is no border. */
bool FindBorder(const Sampler& sm, const PageModel& page, int factor, const Box& print, double pxPerMm, bool outward,
                Box* picture, Rgb* colour = nullptr)
{
    const AlbumTunables& tu = sm.tu;
    SideBorder sb[4];
    for (int s = 0; s < 4; ++s) sb[s] = BorderOf(sm, page, factor, print, s, pxPerMm, outward);
    *picture = print;
    /* the border colour most sides agree on; a side of another colour (a pale picture that
     * runs to the edge, a sheen) is not border */
    int bestSide = -1, bestAgree = 0;
    for (int s = 0; s < 4; ++s) {
        if (!sb[s].found) continue;
        int agree = 0;
        for (int q = 0; q < 4; ++q)
            agree += sb[q].found && Dist2(sb[s].colour, sb[q].colour) <= tu.borderAgree * tu.borderAgree;
        if (agree > bestAgree) bestAgree = agree, bestSide = s;
    }
    if (bestAgree < 3) return false;
    for (int s = 0; s < 4; ++s)
        if (sb[s].found && Dist2(sb[s].colour, sb[bestSide].colour) > tu.borderAgree * tu.borderAgree) sb[s].found = false;
    if (colour) *colour = sb[bestSide].colour;
    double depth[4];
    for (int s = 0; s < 4; ++s) depth[s] = (sb[s].found ? sb[s].depth : sb[(s + 2) % 4].depth) * (outward ? -1 : 1);
    const Frame f(print.theta);
    const double du = (depth[0] - depth[2]) / 2, dv = (depth[1] - depth[3]) / 2;
    picture->cx += f.ux * du + f.vx * dv;
    picture->cy += f.uy * du + f.vy * dv;
    picture->w -= depth[0] + depth[2];
    picture->h -= depth[1] + depth[3];
    return picture->w > 0 && picture->h > 0;
}

/* ---------------------------------------------------------------- straight steps */

}  // namespace

/* At each position the strongest colour change across the line (strips
 * along it averaged, so the grain drowns), then one robust line through
 * those points: a print's cut edge is straight to a pixel, where the edge
 * of something in a picture wanders or the strongest change jumps about. */
StraightStep StepAlong(const Source& src, double px, double py, double nx, double ny, const std::vector<double>& along,
                       const AlbumTunables& tu)
{
    const double pxPerMm = ra::MmToPx(1.0, src.dpi);
    const Sampler sm{src, tu};
    const Side sd{nx, ny, -ny, nx, 0, 0, 0};
    const int n = (int)std::ceil(tu.edgeReachMm * pxPerMm);
    const double stripLen = tu.edgeStripMm * pxPerMm;
    std::vector<Rgb> c(2 * n + 1);
    std::vector<Point> pts;
    StraightStep res;
    for (double t : along) {
        const double bx = px - ny * t, by = py + nx * t;
        bool ok = true;
        for (int i = -n; i <= n && ok; ++i) ok = sm.Strip(bx + nx * i, by + ny * i, sd, stripLen, 1.0, &c[i + n]);
        if (!ok) continue;
        ++res.read;
        int best = 0;
        double g = -1;
        for (int i = 1; i + 1 < 2 * n + 1; ++i) {
            const double d = Dist2(c[i - 1], c[i + 1]);
            if (d > g) g = d, best = i;
        }
        pts.push_back(Point{t, (double)(best - n)});
    }
    const double tol = std::max(1.0, tu.edgeTolMm * pxPerMm);
    double e0 = 0, slope = 0;
    std::vector<Point> in;
    if (!FitLine(pts, tol, tu.fitMinPoints, &e0, &slope, &in)) return res;
    for (const Point& p : pts) res.onLine += std::abs(p.e - (e0 + slope * p.a)) <= tol;
    return res;
}

Fitted FitPrint(const Source& src, const PageModel& page, int factor, const Box& coarse, const AlbumTunables& tu)
{
    const double pxPerMm = ra::MmToPx(1.0, src.dpi);
    const Sampler sm{src, tu};
    Fitted res;
    Box b = coarse;
    bool ok = false;
    for (int pass = 0; pass < 2; ++pass) {
        Box t = b;
        const double reach = (pass == 0 ? tu.fitReachMm : tu.fitRefineReachMm) * pxPerMm;
        if (!FitEdges(sm, page, factor, pxPerMm, reach, &t, &res.support)) break;
        b = t;
        ok = true;
    }
    res.print = b;
    res.edgesFound = ok;
    Rgb outer, own;
    res.bordered = FindBorder(sm, page, factor, b, pxPerMm, false, &res.picture, &outer);
    if (res.bordered) {
        /* a sleeve's pocket or a mount around a bordered print: its margin was taken for the
         * border, and the print's own border, of another colour, lies inside */
        Box inner;
        if (FindBorder(sm, page, factor, res.picture, pxPerMm, false, &inner, &own) &&
            Dist2(outer, own) > tu.borderAgree * tu.borderAgree)
            res.picture = inner;
    }
    if (!res.bordered) {
        res.picture = b;
        /* a white border on a page as light as it was taken for page: the fit found the picture */
        Box around;
        if (FindBorder(sm, page, factor, b, pxPerMm, true, &around)) {
            res.print = around;
            res.bordered = true;
        }
    }
    return res;
}

}  // namespace album
