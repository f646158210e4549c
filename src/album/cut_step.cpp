/*
 * cut_step.cpp
 *
 * Reads a blob, the working image and, for the weaker steps, the
 * full-resolution pixels; cuts one print lying over another, or two that
 * touch, along the straight colour step the upper one's edge makes across
 * their union.
 *
 * Entry point: StepCut (BestStep, OutlineStep, BorderBeside, StripDepth
 * and LineStepAt are its readings).
 */
#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "candidates.h"

namespace album {

namespace {

/* The colour steps across lines of a candidate: for each axis long enough
 * to hold two prints and each turn within step_turn_deg, fn(axis, th, len,
 * n, hit) with n[k] the cells of line bin k whose two neighbours a step's
 * reach away across the line are in the candidate, hit[k] those of them
 * that step by step_min.  Bin k holds offsets [k - 1 - len / 2, k - len / 2)
 * along the axis. */
template <class Fn>
void ForEachStepProfile(const Scene& sc, const Blob& b, const WorkRect& r, int onlyAxis, Fn fn)
{
    const AlbumTunables& t = *sc.t;
    const BlobMask m = CellMask(sc, b);
    const double deg = ra::kPi / 180;
    const int reach = std::max(1, (int)std::lround(0.9 / sc.mmPerPx));
    for (int axis = 0; axis < 2; ++axis) {
        const double len = axis == 0 ? r.w : r.h;
        if (len < 2 * sc.minPx || (onlyAxis >= 0 && axis != onlyAxis)) continue;
        const int bins = (int)std::ceil(len) + 2;
        for (double turn = -t.stepTurnDeg; turn <= t.stepTurnDeg + 1e-9; turn += 1) {
            const double th = r.theta + turn * deg, c = std::cos(th), s = std::sin(th);
            const double nx = axis == 0 ? c : -s, ny = axis == 0 ? s : c;
            const int ox = (int)std::lround(nx * reach), oy = (int)std::lround(ny * reach);
            std::vector<int> n(bins, 0), hit(bins, 0);
            for (int32_t k : b.cells) {
                const int x = k % sc.w, y = k / sc.w;
                const int xa = x - ox, ya = y - oy, xb = x + ox, yb = y + oy;
                if (!m.Has(xa, ya) || !m.Has(xb, yb)) continue;
                const double dx = x + 0.5 - r.cx, dy = y + 0.5 - r.cy;
                const double a = nx * dx + ny * dy;
                const int bin = std::min(bins - 1, std::max(0, (int)(a + len / 2 + 1)));
                ++n[bin];
                hit[bin] += Dist2(sc.img->At(xa, ya), sc.img->At(xb, yb)) > t.stepMin * t.stepMin;
            }
            fn(axis, th, len, n, hit);
        }
    }
}

/* A line across a candidate and the share of its cells that step. */
struct StepLine {
    double share = 0;
    int axis = -1;
    double theta = 0, cut = 0;
};

/* The best straight colour step across a candidate: the edge of one print
 * lying over another, at least minPart (and a print's least side) from
 * either end of the axis.  With peaks, also every line whose share
 * reaches least and is a peak along its axis, the strongest first. */
StepLine BestStep(const Scene& sc, const Blob& b, const WorkRect& r, int onlyAxis, double minPart,
                  std::vector<StepLine>* peaks, double least)
{
    const AlbumTunables& t = *sc.t;
    StepLine best;
    const int part = (int)std::max(sc.minPx, minPart);
    const int apart = std::max(1, (int)std::lround(t.peakMm / sc.mmPerPx));
    ForEachStepProfile(sc, b, r, onlyAxis,
                       [&](int axis, double th, double len, const std::vector<int>& n, const std::vector<int>& hit) {
                           auto share = [&](int k) {
                               return k < 0 || k >= (int)n.size() || n[k] < sc.minPx * 0.5 ? 0.0 : (double)hit[k] / n[k];
                           };
                           for (int k = part; k < (int)n.size() - part; ++k) {
                               const double sk = share(k);
                               if (sk > best.share) best = StepLine{sk, axis, th, k - 1 - len / 2};
                               if (!peaks || sk < least) continue;
                               bool peak = true; /* the strongest within peak_mm, the first on a tie */
                               for (int j = k - apart; j <= k + apart && peak; ++j)
                                   peak = j == k || (j < k ? share(j) <= sk : share(j) < sk);
                               if (peak) peaks->push_back(StepLine{sk, axis, th, k - 1 - len / 2});
                           }
                       });
    if (peaks)
        std::stable_sort(peaks->begin(), peaks->end(),
                         [](const StepLine& p, const StepLine& q) { return p.share > q.share; });
    return best;
}

/* A blob's cells in the frame of one axis turned by theta, binned along
 * the axis (offset a, across q; bin = floor(a) + off): the outline's step
 * at the many step peaks of one turn without a pass over all cells for
 * each. */
struct AxisFrame {
    int axis = 0;
    double theta = 0;
    int off = 0;
    struct Cell {
        double a, q;
    };
    std::vector<int> start; /* cells of bin i: cells[start[i], start[i + 1]) */
    std::vector<Cell> cells;

    /* the cells of bins [floor(a0), floor(a1)] */
    template <class Fn>
    void Within(double a0, double a1, Fn fn) const
    {
        const int bins = (int)start.size() - 1;
        const int b0 = std::max(0, (int)std::floor(a0) + off), b1 = std::min(bins - 1, (int)std::floor(a1) + off);
        for (int i = b0; i <= b1; ++i)
            for (int j = start[(size_t)i]; j < start[(size_t)i + 1]; ++j) fn(cells[(size_t)j]);
    }
};

AxisFrame FrameOf(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta)
{
    AxisFrame f;
    f.axis = axis;
    f.theta = theta;
    const double c = std::cos(theta), s = std::sin(theta);
    std::vector<AxisFrame::Cell> raw;
    raw.reserve(b.cells.size());
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double u = c * dx + s * dy, v = -s * dx + c * dy;
        raw.push_back(AxisFrame::Cell{axis == 0 ? u : v, axis == 0 ? v : u});
    }
    f.off = (int)std::ceil(std::hypot(r.w, r.h) / 2) + 2;
    const int bins = 2 * f.off + 1;
    f.start.assign((size_t)bins + 1, 0);
    auto bin = [&](double a) { return std::min(bins - 1, std::max(0, (int)std::floor(a) + f.off)); };
    for (const auto& p : raw) ++f.start[(size_t)bin(p.a) + 1];
    for (int i = 0; i < bins; ++i) f.start[(size_t)i + 1] += f.start[(size_t)i];
    std::vector<int> fillAt(f.start.begin(), f.start.end() - 1);
    f.cells.resize(raw.size());
    for (const auto& p : raw) f.cells[(size_t)fillAt[(size_t)bin(p.a)]++] = p;
    return f;
}

/* How far the candidate's outline (its cells in frame f) steps where a
 * line crosses it: the extents across the line just before and just
 * after it, the larger change of the two ends in millimetres.  One print
 * cut by a horizon keeps its sides straight through the line; two prints
 * rarely do. */
double OutlineStepIn(const Scene& sc, const AxisFrame& f, double cut)
{
    const AlbumTunables& t = *sc.t;
    const double band = t.outlineBandMm / sc.mmPerPx;
    double lo[2] = {1e18, 1e18}, hi[2] = {-1e18, -1e18};
    f.Within(cut - band - 1, cut + band + 1, [&](const AxisFrame::Cell& p) {
        if (std::abs(p.a - cut) > band || std::abs(p.a - cut) < 1) return;
        const int side = p.a < cut ? 0 : 1;
        lo[side] = std::min(lo[side], p.q);
        hi[side] = std::max(hi[side], p.q);
    });
    if (lo[0] > hi[0] || lo[1] > hi[1]) return 0;
    return std::max(std::abs(lo[0] - lo[1]), std::abs(hi[0] - hi[1])) * sc.mmPerPx;
}

/* The same for the candidate's cells b in the frame of axis turned by theta. */
double OutlineStep(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut)
{
    return OutlineStepIn(sc, FrameOf(sc, b, r, axis, theta), cut);
}

/* The colour step along a line across the candidate read at full
 * resolution, where the line runs inside it (both sides a step's reach
 * away in the candidate, whose cells are m): the cells of the line's bin
 * (within half a cell of its middle), found column by column or row by
 * row along it. */
StraightStep LineStepAt(const Scene& sc, const BlobMask& m, const WorkRect& r, const StepLine& p)
{
    const AlbumTunables& t = *sc.t;
    const int reach = std::max(1, (int)std::lround(0.9 / sc.mmPerPx));
    const double c = std::cos(p.theta), s = std::sin(p.theta);
    const double nx = p.axis == 0 ? c : -s, ny = p.axis == 0 ? s : c;
    const int ox = (int)std::lround(nx * reach), oy = (int)std::lround(ny * reach);
    const double mid = p.cut + 0.5, px = r.cx + nx * mid, py = r.cy + ny * mid;
    const bool byColumn = std::abs(ny) >= std::abs(nx); /* the line runs mostly along x */
    /* the candidate's columns (rows): no cell of it lies outside them */
    const int i0 = byColumn ? m.x0 : m.y0, i1 = i0 + (byColumn ? m.w : m.h);
    std::vector<double> along;
    for (int i = i0; i < i1; ++i) {
        /* where a = mid on this column (row), and a cell either side */
        const double at = i + 0.5 - (byColumn ? r.cx : r.cy);
        const double o = (mid - (byColumn ? nx : ny) * at) / (byColumn ? ny : nx) + (byColumn ? r.cy : r.cx) - 0.5;
        for (int j = (int)std::floor(o) - 1; j <= (int)std::floor(o) + 2; ++j) {
            const int x = byColumn ? i : j, y = byColumn ? j : i;
            if (!m.Has(x, y)) continue;
            const double dx = x + 0.5 - r.cx, dy = y + 0.5 - r.cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            const double a = p.axis == 0 ? u : v, q = p.axis == 0 ? v : u;
            if (std::abs(a - mid) > 0.5) continue;
            const int xa = x - ox, ya = y - oy, xb = x + ox, yb = y + oy;
            if (!m.Has(xa, ya) || !m.Has(xb, yb)) continue;
            along.push_back((p.axis == 0 ? q : -q) * sc.factor); /* along the tangent (-ny, nx) */
        }
    }
    std::sort(along.begin(), along.end());
    /* most lines are no edge, and a few positions tell so */
    if ((int)along.size() > 2 * t.edgeProbe) {
        std::vector<double> some(t.edgeProbe);
        for (int i = 0; i < t.edgeProbe; ++i) some[i] = along[((size_t)i * 2 + 1) * along.size() / (2 * t.edgeProbe)];
        const StraightStep q = StepAlong(*sc.src, px * sc.factor, py * sc.factor, nx, ny, some, t);
        if (q.onLine < t.edgeProbeShare * q.read) return q;
    }
    return StepAlong(*sc.src, px * sc.factor, py * sc.factor, nx, ny, along, t);
}

/* Whether a light, even strip runs along one side of a line across the
 * candidate: the white border of the upper of two overlapping prints.
 * Returns the larger share, of the two sides, of the positions along the
 * line whose strip colour is light and near the strip's median, and that
 * side (-1 before the line, +1 after it). */
double BorderBeside(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut, Rgb* strip,
                    int* stripSide)
{
    const AlbumTunables& t = *sc.t;
    const double c = std::cos(theta), s = std::sin(theta);
    const double d0 = t.besideFromMm / sc.mmPerPx, d1 = t.besideToMm / sc.mmPerPx;
    const double len = axis == 0 ? r.h : r.w;
    const int bins = (int)std::ceil(len) + 4;
    double best = 0;
    for (int side = -1; side <= 1; side += 2) {
        std::vector<Rgb> sum(bins);
        std::vector<int> n(bins, 0);
        for (int32_t k : b.cells) {
            const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            const double a = (axis == 0 ? u : v) - cut, q = axis == 0 ? v : u;
            if (a * side < d0 || a * side > d1) continue;
            const int bin = std::min(bins - 1, std::max(0, (int)(q + len / 2 + 2)));
            const Rgb& px = sc.img->At(k % sc.w, k / sc.w);
            sum[bin].r += px.r, sum[bin].g += px.g, sum[bin].b += px.b;
            ++n[bin];
        }
        std::vector<Rgb> mean;
        std::vector<double> luma;
        for (int i = 0; i < bins; ++i)
            if (n[i]) {
                mean.push_back(Rgb{sum[i].r / n[i], sum[i].g / n[i], sum[i].b / n[i]});
                luma.push_back(Luma(mean.back()));
            }
        if (mean.size() < 8) continue;
        std::vector<double> sorted(luma);
        std::nth_element(sorted.begin(), sorted.begin() + (ptrdiff_t)(sorted.size() / 2), sorted.end());
        const double med = sorted[sorted.size() / 2];
        if (med < t.besideLuma) continue;
        Rgb ref;
        int nref = 0;
        for (size_t i = 0; i < mean.size(); ++i)
            if (std::abs(luma[i] - med) <= t.besideTol) ref.r += mean[i].r, ref.g += mean[i].g, ref.b += mean[i].b, ++nref;
        ref = Rgb{ref.r / nref, ref.g / nref, ref.b / nref};
        int even = 0;
        for (const Rgb& m : mean) even += Dist2(m, ref) <= t.besideTol * t.besideTol;
        const double share = (double)even / (double)mean.size();
        if (share > best) best = share, *strip = ref, *stripSide = side;
    }
    return best;
}

/* How deep the strip of colour strip reaches into the candidate from the
 * line, on side stripSide, in millimetres: the first distance where less
 * than half the positions along the line keep its colour, at most
 * strip_reach_mm. */
double StripDepth(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut, int stripSide,
                  const Rgb& strip)
{
    const AlbumTunables& t = *sc.t;
    const double c = std::cos(theta), s = std::sin(theta);
    const int reach = (int)std::ceil(t.stripReachMm / sc.mmPerPx);
    std::vector<int> n((size_t)reach + 1, 0), same((size_t)reach + 1, 0);
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double a = axis == 0 ? c * dx + s * dy : -s * dx + c * dy;
        const double d = (a - cut) * stripSide;
        if (d < 0 || d >= reach + 1) continue;
        ++n[(size_t)d];
        same[(size_t)d] += Dist2(sc.img->At(k % sc.w, k / sc.w), strip) <= t.besideTol * t.besideTol;
    }
    int d = (int)(t.besideFromMm / sc.mmPerPx);
    while (d <= reach && n[(size_t)d] > 0 && 2 * same[(size_t)d] >= n[(size_t)d]) ++d;
    return std::min(t.stripReachMm, d * sc.mmPerPx);
}

}  // namespace

/* One print lying over another, or two prints that touch: their union
 * is nearly one rectangle, but the upper print's edge crosses it as a
 * straight colour step, and the outline steps there too (a horizon in
 * one print has the step without the outline's), or a light strip of
 * border paper runs beside it.  Failing that, the weaker steps whose line
 * is one straight edge at full resolution are offered in turn, each to be
 * taken only when both sides keep a print. */
Cut StepCut(const Scene& sc, const Blob& b, const WorkRect& r, double needShare, double needOutlineMm, int onlyAxis,
            double minPart)
{
    const AlbumTunables& t = *sc.t;
    Cut cut;
    /* the weaker steps are tried only across the whole candidate */
    std::vector<StepLine> peaks;
    const StepLine best = BestStep(sc, b, r, onlyAxis, minPart, onlyAxis < 0 ? &peaks : nullptr, t.edgeStepShare);
    /* without a step in the outline the light strip must not differ from border paper
     * seen all around the candidate: a pale sky or snow beside a horizon in one bordered
     * print is light and even too */
    Rgb strip, ring;
    bool edge = false;
    double outline = 0, beside = 0, deep = 0;
    if (best.axis >= 0 && best.share >= needShare) {
        int stripSide = 0;
        outline = OutlineStep(sc, b, r, best.axis, best.theta, best.cut);
        if (outline >= needOutlineMm)
            edge = true;
        else if ((beside = BorderBeside(sc, b, r, best.axis, best.theta, best.cut, &strip, &stripSide)) >= t.besideShare &&
                 !(RingBorder(sc, b, &ring) && Dist2(strip, ring) > t.bandTol * t.bandTol)) {
            /* a light strip that ends deeper than any border is a light part of the picture
             * (sky or snow over a straight horizon); one that runs on is a pale print's face */
            deep = StripDepth(sc, b, r, best.axis, best.theta, best.cut, stripSide, strip);
            edge = !(deep > t.borderDeepestMm && deep < t.stripReachMm);
        }
    }
    cut.reason = best.axis >= 0 && best.share >= needShare ? CutReason::step_not_an_edge : CutReason::no_step;
    cut.figures.Add("step_share", best.share);
    cut.figures.Add("need_share", needShare);
    cut.figures.Add("outline_step_mm", outline);
    cut.figures.Add("border_beside_share", beside);
    if (edge) {
        Split split;
        split.reason = outline >= needOutlineMm ? CutReason::split_at_colour_step : CutReason::split_beside_border;
        split.pieces = HalvesAt(sc, b, r, best.axis, best.theta, best.cut);
        split.figures = cut.figures;
        if (split.reason == CutReason::split_beside_border) split.figures.f[3] = {"strip_depth_mm", deep};
        cut.options.push_back(std::move(split));
        return cut;
    }
    /* a step only part of the line's cells show (the upper print lies over a part of the
     * other's picture as dark or pale as its own) is an edge where the outline without its
     * tabs steps at it and the step is one straight line at full resolution; the strongest
     * step may be a horizon in one of the two */
    if (peaks.empty()) return cut;
    const Blob core = Opened(sc, b);
    if (core.cells.empty()) return cut;
    /* the outline's step at every peak, one turn's frame at a time */
    std::vector<double> coreStep(peaks.size(), 0.0);
    std::vector<uint8_t> done(peaks.size(), 0);
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (done[i]) continue;
        const AxisFrame f = FrameOf(sc, core, r, peaks[i].axis, peaks[i].theta);
        for (size_t j = i; j < peaks.size(); ++j)
            if (!done[j] && peaks[j].axis == f.axis && peaks[j].theta == f.theta) {
                coreStep[j] = OutlineStepIn(sc, f, peaks[j].cut);
                done[j] = 1;
            }
    }
    const BlobMask m = CellMask(sc, b);
    for (size_t i = 0; i < peaks.size(); ++i) {
        if (coreStep[i] < t.coreOutlineMm) continue;
        const StraightStep q = LineStepAt(sc, m, r, peaks[i]);
        /* two prints leave a print on each side; a picture's own edge, where a part of it as
         * dark or pale as the page made the outline step, leaves a scrap on one */
        if (q.read > 0 && q.onLine >= t.straightShare * q.read) {
            Split split;
            split.reason = CutReason::split_at_weak_step;
            split.rule = PieceRule::every_one_a_print;
            split.line = CutLine{peaks[i].axis, peaks[i].theta, peaks[i].cut};
            split.figures.Add("step_share", peaks[i].share);
            split.figures.Add("core_outline_step_mm", coreStep[i]);
            split.figures.Add("straight_share", (double)q.onLine / q.read);
            cut.options.push_back(std::move(split));
        }
    }
    return cut;
}

}  // namespace album
