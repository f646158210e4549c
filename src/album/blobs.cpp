/*
 * blobs.cpp
 *
 * Reads the opened ink mask and makes the blobs the ladder judges:
 * components labelled, a hole inside a component filled (the white border
 * of a print whose picture looks like the page closes around it) unless
 * the component is thin around holes that hold other candidates: then it
 * is a frame (a sleeve pocket's seam, a printed frame line) and dropped.
 * Also the shapes of blobs the ladder and the cuts read.
 *
 * Entry points, in data-flow order: Label, FindCandidates, MinAreaRect,
 * CellMask, InsideDistance, Opened, Trimmed.
 */
#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "candidates.h"

namespace album {

/* Labels 8-connected set cells (value 1 ...) or 4-connected clear cells. */
int Label(const Mask& m, int w, int h, uint8_t value, bool eight, std::vector<int32_t>* lab)
{
    lab->assign((size_t)w * h, 0);
    int n = 0;
    std::vector<int32_t> stack;
    for (size_t s = 0; s < m.size(); ++s) {
        if (m[s] != value || (*lab)[s]) continue;
        ++n;
        (*lab)[s] = n;
        stack.push_back((int32_t)s);
        while (!stack.empty()) {
            const int32_t k = stack.back();
            stack.pop_back();
            const int x = k % w, y = k / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!eight && dx != 0 && dy != 0)) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const size_t q = (size_t)ny * w + nx;
                    if (m[q] != value || (*lab)[q]) continue;
                    (*lab)[q] = n;
                    stack.push_back((int32_t)q);
                }
        }
    }
    return n;
}

/* The smallest turned rectangle around the boundary cells of a blob,
 * turned maxTurnDeg at most: prints lie nearly square to the page, and a
 * blob that is only part of a print (a round subject on a picture as dark
 * as the page) would otherwise get any turn. */
WorkRect MinAreaRect(const std::vector<int32_t>& cells, const BlobMask& in, int maxTurnDeg)
{
    std::vector<double> xs, ys;
    for (int32_t k : cells) {
        const int x = k % in.pageW, y = k / in.pageW;
        if (in.Has(x - 1, y) && in.Has(x + 1, y) && in.Has(x, y - 1) && in.Has(x, y + 1)) continue;
        xs.push_back(x + 0.5);
        ys.push_back(y + 0.5);
    }
    WorkRect best;
    double bestArea = -1;
    auto tryAngle = [&](double th) {
        const double c = std::cos(th), s = std::sin(th);
        double u0 = 1e18, u1 = -1e18, v0 = 1e18, v1 = -1e18;
        for (size_t i = 0; i < xs.size(); ++i) {
            const double u = c * xs[i] + s * ys[i], v = -s * xs[i] + c * ys[i];
            u0 = std::min(u0, u);
            u1 = std::max(u1, u);
            v0 = std::min(v0, v);
            v1 = std::max(v1, v);
        }
        const double rw = u1 - u0 + 1, rh = v1 - v0 + 1, area = rw * rh;
        if (bestArea < 0 || area < bestArea) {
            bestArea = area;
            const double uc = (u0 + u1) / 2, vc = (v0 + v1) / 2;
            best = WorkRect{c * uc - s * vc, s * uc + c * vc, rw, rh, th};
        }
    };
    const double deg = ra::kPi / 180;
    for (int a = -maxTurnDeg; a <= maxTurnDeg; ++a) tryAngle(a * deg);
    const double coarse = best.theta;
    for (int a = -10; a <= 10; ++a) tryAngle(coarse + a * 0.1 * deg);
    if (best.theta >= ra::kPi / 4) { /* keep the angle in [-45, 45) degrees */
        best.theta -= ra::kPi / 2;
        std::swap(best.w, best.h);
    } else if (best.theta < -ra::kPi / 4) {
        best.theta += ra::kPi / 2;
        std::swap(best.w, best.h);
    }
    return best;
}

BlobMask CellMask(const Scene& sc, const Blob& b, int pad)
{
    BlobMask m;
    m.pageW = sc.w;
    if (b.cells.empty()) return m;
    int x0 = sc.w, x1 = 0, y0 = sc.h, y1 = 0;
    for (int32_t k : b.cells) {
        x0 = std::min(x0, k % sc.w);
        x1 = std::max(x1, k % sc.w);
        y0 = std::min(y0, k / sc.w);
        y1 = std::max(y1, k / sc.w);
    }
    m.x0 = x0 - pad, m.y0 = y0 - pad, m.w = x1 - x0 + 1 + 2 * pad, m.h = y1 - y0 + 1 + 2 * pad;
    m.m.assign(m.Area(), 0);
    for (int32_t k : b.cells) m.m[m.Local(k)] = 1;
    return m;
}

/* Chamfer (3-4) distance, in thirds of a cell, of every blob cell to the
 * nearest cell outside it: close enough to round that a diagonal neck
 * goes as early as a straight one. */
std::vector<int32_t> InsideDistance(const BlobMask& m)
{
    const int w = m.w, h = m.h;
    std::vector<int32_t> d(m.Area(), 0);
    auto at = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? 0 : d[(size_t)y * w + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = (size_t)y * w + x;
            if (!m.m[k]) continue;
            d[k] = std::min({at(x - 1, y) + 3, at(x, y - 1) + 3, at(x - 1, y - 1) + 4, at(x + 1, y - 1) + 4});
        }
    for (int y = h - 1; y >= 0; --y)
        for (int x = w - 1; x >= 0; --x) {
            const size_t k = (size_t)y * w + x;
            if (!m.m[k]) continue;
            d[k] = std::min({d[k], at(x + 1, y) + 3, at(x, y + 1) + 3, at(x + 1, y + 1) + 4, at(x - 1, y + 1) + 4});
        }
    return d;
}

/* A blob without what sticks out of it: tape and photo corners reach past
 * a print's edge in tabs narrower than twice trim_mm, which an opening of
 * the blob removes while the print itself, far wider, stays whole, and so
 * do the inner corners where one print's edge meets another's. */
Blob Opened(const Scene& sc, const Blob& b)
{
    const AlbumTunables& t = *sc.t;
    const int rad = std::max(1, (int)std::lround(t.trimMm / sc.mmPerPx));
    const BlobMask local = CellMask(sc, b, rad + 1);
    const Mask opened = MinMax(MinMax(local.m, local.w, local.h, rad, false), local.w, local.h, rad, true);
    Blob core;
    for (int y = 0; y < local.h; ++y)
        for (int x = 0; x < local.w; ++x)
            if (opened[(size_t)y * local.w + x] && local.m[(size_t)y * local.w + x])
                core.cells.push_back((int32_t)((y + local.y0) * sc.w + (x + local.x0)));
    return core;
}

/* The rectangle of a kept candidate without its tabs. */
WorkRect Trimmed(const Scene& sc, const Blob& b, const WorkRect& r, double* fill)
{
    const Blob core = Opened(sc, b);
    if (core.cells.empty()) return r;
    const WorkRect c = MinAreaRect(core.cells, CellMask(sc, core), sc.t->candidateTurnDeg);
    if (std::min(c.w, c.h) < sc.minPx || c.w * c.h < sc.t->trimKeep * r.w * r.h) return r;
    if (fill) *fill = (double)core.cells.size() / std::max(1.0, c.w * c.h);
    return c;
}

std::vector<Blob> HalvesAt(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut)
{
    const double c = std::cos(theta), s = std::sin(theta);
    std::vector<Blob> halves(2);
    for (int32_t k : b.cells) {
        const double dx = k % sc.w + 0.5 - r.cx, dy = k / sc.w + 0.5 - r.cy;
        const double a = axis == 0 ? c * dx + s * dy : -s * dx + c * dy;
        halves[a < cut ? 0 : 1].cells.push_back(k);
    }
    return halves;
}

namespace {

/* Whether a component lying in a hole of another is a print of its own
 * (a print in a sleeve pocket or a printed frame): both sides print-sized
 * and fairly rectangular.  The picture inside a dark print's white border
 * on a black page leaves only scattered bits of ink, none of them such. */
bool IsPrintLike(const Scene& sc, const Blob& b)
{
    const AlbumTunables& t = *sc.t;
    const WorkRect r = MinAreaRect(b.cells, CellMask(sc, b), t.candidateTurnDeg);
    return std::min(r.w, r.h) >= sc.minPx && (double)b.cells.size() >= t.frameInnerFill * r.w * r.h;
}

}  // namespace

/* Components of the ink mask with their enclosed holes filled, frames
 * dropped, each judged and if need be split. */
std::vector<Candidate> FindCandidates(const Scene& sc, const Mask& ink)
{
    const AlbumTunables& t = *sc.t;
    const int w = sc.w, h = sc.h;
    std::vector<int32_t> comp, hole;
    const int nc = Label(ink, w, h, 1, true, &comp);
    const int nh = Label(ink, w, h, 0, false, &hole);
    /* which component encloses each hole, which hole holds each component */
    std::vector<int32_t> holeOwner(nh + 1, -1), compHole(nc + 1, 0);
    std::vector<uint8_t> holeOpen(nh + 1, 0);
    std::vector<int32_t> compSize(nc + 1, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t k = (size_t)y * w + x;
            if (comp[k]) {
                ++compSize[comp[k]];
                if (compHole[comp[k]] == 0) compHole[comp[k]] = x > 0 ? hole[k - 1] : -1;
                continue;
            }
            const int32_t hl = hole[k];
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || (*sc.outside)[k]) holeOpen[hl] = 1;
            if (holeOwner[hl] == -1) holeOwner[hl] = x > 0 ? comp[k - 1] : 0;
        }
    /* an album page holds a handful of prints: hundreds of blobs are noise, told before
     * any of them costs a cut */
    const double bigCells = sc.minPx * sc.minPx * 0.25;
    const int blobCount = (int)std::count_if(compSize.begin() + 1, compSize.end(),
                                             [&](int32_t n) { return n >= bigCells * 0.5; });
    if (blobCount > t.maxBlobs) {
        if (sc.trace)
            sc.trace.Event("album.candidate", CandidateReason::dropped_noise_page, -1,
                           {{"blobs", (double)blobCount}, {"max_blobs", (double)t.maxBlobs}});
        return {};
    }
    /* a hole holding a component large enough to be a print marks its owner a frame, when
     * the owner is thin around its holes (a seam, a frame line; not a picture with a ring in it) */
    std::vector<int64_t> holeSize(nh + 1, 0), enclosed(nc + 1, 0);
    for (size_t k = 0; k < hole.size(); ++k) ++holeSize[hole[k]];
    for (int hl = 1; hl <= nh; ++hl)
        if (!holeOpen[hl] && holeOwner[hl] > 0) enclosed[holeOwner[hl]] += holeSize[hl];
    std::vector<uint8_t> frame(nc + 1, 0);
    std::vector<Blob> compCells(nc + 1);
    for (size_t k = 0; k < comp.size(); ++k)
        if (comp[k]) compCells[comp[k]].cells.push_back((int32_t)k);
    for (int c = 1; c <= nc; ++c) {
        const int32_t hl = compHole[c];
        if (hl <= 0 || holeOpen[hl] || compSize[c] < bigCells || holeOwner[hl] <= 0) continue;
        const int32_t o = holeOwner[hl];
        if (frame[o] || compSize[o] >= t.frameFill * (double)(compSize[o] + enclosed[o])) continue;
        if (IsPrintLike(sc, compCells[c])) frame[o] = 1;
    }
    std::vector<Blob> blobs(nc + 1);
    for (size_t k = 0; k < comp.size(); ++k) {
        if (comp[k]) {
            blobs[comp[k]].cells.push_back((int32_t)k);
            continue;
        }
        const int32_t hl = hole[k];
        if (!holeOpen[hl] && holeOwner[hl] > 0 && !frame[holeOwner[hl]]) blobs[holeOwner[hl]].cells.push_back((int32_t)k);
    }
    /* the ladder needs the blobs only */
    std::vector<int32_t>().swap(comp);
    std::vector<int32_t>().swap(hole);
    std::vector<Blob>().swap(compCells);
    std::vector<Candidate> out;
    for (int c = 1; c <= nc; ++c) {
        if (frame[c] || compSize[c] < bigCells * 0.5) {
            if (sc.trace && compSize[c] > 0) {
                const int id = (*sc.nextId)++;
                const bool isFrame = frame[c] != 0;
                sc.trace.Event("album.candidate", isFrame ? CandidateReason::dropped_frame : CandidateReason::dropped_speck,
                               id, {{"cells", (double)compSize[c]}, {"least_cells", isFrame ? bigCells : bigCells * 0.5}});
            }
            continue;
        }
        Judge(sc, blobs[c], 0, &out);
    }
    return out;
}

}  // namespace album
