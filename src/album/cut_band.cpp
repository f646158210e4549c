/*
 * cut_band.cpp
 *
 * Reads a blob and the working image; cuts two bordered prints lying
 * edge to edge or one a little over the other: their borders meet in a
 * band of border colour straight across the union, twice as deep as a
 * border, with picture on both sides.  The cut runs along its middle.
 * Also the border colour of a candidate's outer ring, which the step cut
 * reads too.
 *
 * Entry points: RingBorder, BorderBandCut.
 */
#include <algorithm>
#include <cmath>

#include "cut_lines.h"

namespace album {
/* The light colour of a candidate's outer ring (its cells just inside its
 * outline), when the ring is mostly of it: the white border of a bordered
 * print, or of two lying together. */
bool RingBorder(const Scene& sc, const Blob& b, Rgb* colour)
{
    const AlbumTunables& t = *sc.t;
    const int depth = std::max(1, (int)std::lround(t.ringBorderMm / sc.mmPerPx));
    const BlobMask m = CellMask(sc, b);
    const std::vector<int32_t> inside = InsideDistance(m);
    std::vector<Rgb> ring;
    for (int32_t k : b.cells) { /* the outermost cell mixes in page */
        const int32_t d = inside[m.Local(k)];
        if (d > 3 && d <= 3 * (depth + 1)) ring.push_back(sc.img->At(k % sc.w, k / sc.w));
    }
    if (ring.size() < 16) return false;
    std::vector<double> ch[3];
    for (const Rgb& q : ring) ch[0].push_back(q.r), ch[1].push_back(q.g), ch[2].push_back(q.b);
    double med[3];
    for (int i = 0; i < 3; ++i) {
        std::nth_element(ch[i].begin(), ch[i].begin() + (ptrdiff_t)(ch[i].size() / 2), ch[i].end());
        med[i] = ch[i][ch[i].size() / 2];
    }
    *colour = Rgb{med[0], med[1], med[2]};
    if (Luma(*colour) < t.besideLuma) return false;
    size_t even = 0;
    for (const Rgb& q : ring) even += Dist2(q, *colour) <= t.bandTol * t.bandTol;
    return (double)even >= t.ringEven * (double)ring.size();
}

/* Two bordered prints lying edge to edge or one a little over the other:
 * their borders meet in a band of border colour straight across the union,
 * twice as deep as a border, with picture on both sides.  The cut runs
 * along its middle. */
Cut BorderBandCut(const Scene& sc, const Blob& b, const WorkRect& r)
{
    const AlbumTunables& t = *sc.t;
    Cut cut;
    if (TooShortForTwo(sc, r, &cut)) return cut;
    Rgb border;
    if (!RingBorder(sc, b, &border)) {
        cut.reason = CutReason::no_border_ring;
        return cut;
    }
    const double minBand = t.bandMinMm / sc.mmPerPx, maxBand = t.bandMaxMm / sc.mmPerPx;
    const double endSkip = t.bandEndMm / sc.mmPerPx;
    const int flank = std::max(1, (int)std::lround(t.gapFlankMm / sc.mmPerPx));
    double bestScore = 0, bestMid = 0, bestTheta = 0, bestWidth = 0;
    int bestAxis = -1;
    ForEachTurnedAxis(sc, r, [&](int axis, double len, double th) {
        /* the line's ends are left out: the outer border, and the photo
         * corners or tape over the prints' corners */
        const AxisProfile pr = ProfileAcross(sc, r, axis, th, endSkip, [&](int x, int y, size_t) {
            return Dist2(sc.img->At(x, y), border) <= t.bandTol * t.bandTol;
        });
        RunsReaching(pr, t.bandLineShare, [&](int k, int e) {
            const double lo = k - 1 - len / 2, hi = e - 1 - len / 2;
            const double fl = std::max(pr.Share(k - flank, k), pr.Share(e, e + flank));
            if (e - k >= minBand && e - k <= maxBand && lo + len / 2 >= sc.minPx && len / 2 - hi >= sc.minPx &&
                fl <= t.bandFlank) {
                const double score = pr.Share(k, e) - fl;
                if (score > bestScore)
                    bestScore = score, bestMid = (lo + hi) / 2, bestTheta = th, bestAxis = axis, bestWidth = e - k;
            }
        });
    });
    if (bestAxis < 0) {
        cut.reason = CutReason::no_band;
        return cut;
    }
    Split split;
    split.reason = CutReason::split_at_border_band;
    split.pieces = HalvesAt(sc, b, r, bestAxis, bestTheta, bestMid);
    split.figures.Add("band_mm", bestWidth * sc.mmPerPx);
    split.figures.Add("score", bestScore);
    split.figures.Add("border_luma", Luma(border));
    cut.options.push_back(std::move(split));
    return cut;
}


}  // namespace album
