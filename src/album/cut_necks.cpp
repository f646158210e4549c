/*
 * cut_necks.cpp
 *
 * Reads a blob; cuts it at its necks: the cores left after eroding it by
 * r, grown back inside the blob by r + 1 at most.  r grows until the blob
 * falls apart or the cores get too small to be prints.
 *
 * Entry point: NeckCut.
 */
#include <algorithm>
#include <cmath>

#include "candidates.h"

namespace album {


/* One core alone is offered as a print as it is, when what fell away
 * leaves one (else the erosion goes deeper); several as pieces. */
Cut NeckCut(const Scene& sc, const Blob& b)
{
    const AlbumTunables& t = *sc.t;
    Cut cut;
    cut.reason = CutReason::no_neck;
    const BlobMask m = CellMask(sc, b);
    const std::vector<int32_t> dist = InsideDistance(m);
    const int rMin = std::max(1, (int)std::lround(1.5 / sc.mmPerPx));
    const int rMax = std::max(rMin, (int)(sc.minPx * t.maxNeckShare));
    const int rStep = std::max(1, (int)std::lround(1.0 / sc.mmPerPx));
    /* one set of box-sized planes for every depth */
    Mask core(m.Area(), 0);
    std::vector<int32_t> lab, own(m.Area(), 0), frontier, next;
    for (int r = rMin; r <= rMax; r += rStep) {
        for (size_t i = 0; i < core.size(); ++i) core[i] = m.m[i] && dist[i] > 3 * r ? 1 : 0;
        const int n = Label(core, m.w, m.h, 1, true, &lab);
        std::vector<int32_t> size(n + 1, 0);
        for (int32_t k : b.cells) ++size[lab[m.Local(k)]];
        const double minCore = std::pow(std::max(1.0, sc.minPx - 2.0 * r), 2) * 0.4;
        std::vector<int> keep(n + 1, 0);
        int parts = 0;
        for (int i = 1; i <= n; ++i)
            if (size[i] >= minCore) keep[i] = ++parts;
        if (parts == 0) return cut;
        /* grow the cores back by breadth-first search inside the blob */
        std::fill(own.begin(), own.end(), 0);
        frontier.clear();
        for (int32_t k : b.cells) {
            const int32_t l = lab[m.Local(k)];
            if (l && keep[l]) {
                own[m.Local(k)] = keep[l];
                frontier.push_back(k);
            }
        }
        for (int s = 1; s <= r + 1 && !frontier.empty(); ++s) {
            next.clear();
            for (int32_t k : frontier) {
                const int x = k % sc.w, y = k / sc.w;
                const int32_t nb[4] = {x > 0 ? k - 1 : -1, x + 1 < sc.w ? k + 1 : -1, y > 0 ? k - sc.w : -1,
                                       y + 1 < sc.h ? k + sc.w : -1};
                for (int32_t q : nb) {
                    if (q < 0 || !m.Has(q) || own[m.Local(q)]) continue;
                    own[m.Local(q)] = own[m.Local(k)];
                    next.push_back(q);
                }
            }
            frontier.swap(next);
        }
        std::vector<Blob> pieces(parts);
        size_t kept = 0;
        for (int32_t k : b.cells)
            if (const int32_t o = own[m.Local(k)]) {
                pieces[o - 1].cells.push_back(k);
                ++kept;
            }
        /* one part: taken when what fell away leaves a good print; else erode deeper */
        if (parts == 1) {
            if (kept == b.cells.size()) continue;
            const Shape one = ShapeOf(sc, pieces[0], false);
            if (one.hopeless || one.fault != CandidateReason::kept_print) continue;
        }
        Split split;
        split.reason = parts == 1 ? CutReason::core_at_necks : CutReason::split_at_necks;
        split.rule = parts == 1 ? PieceRule::taken_as_print : PieceRule::each_judged;
        split.pieces.swap(pieces);
        split.figures.Add("neck_mm", 2.0 * r * sc.mmPerPx);
        split.figures.Add("parts", parts);
        split.figures.Add("cells_left", (double)(b.cells.size() - kept));
        cut.options.push_back(std::move(split));
        return cut;
    }
    return cut;
}


}  // namespace album
