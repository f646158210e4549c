// Uncalibrated scores in [0, 1] for each print and the page answers; how
// each is made is documented in include/region_pipeline.h.
#include <algorithm>

#include "pipeline/pipeline_internal.h"

namespace ra {
namespace pipeline {

namespace {

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

double SkewConfidence(const ra_pipeline_result& r)
{
    switch (r.skew_source) {
    case RA_SKEW_REFINED: return r.refinement.peak_ratio > 1.0 ? Clamp01(1.0 - 1.0 / r.refinement.peak_ratio) : 0.0;
    case RA_SKEW_EXACT: return r.skew == 0.0 ? 0.1 : 0.5;
    default: return 0.0;
    }
}

double DominantShare(const ra_pipeline_result& r, int which)
{
    double sum = 0.0;
    for (int32_t c : r.counts) sum += c;
    if (sum <= 0.0) return 0.5;
    if (which < 0) which = static_cast<int>(std::max_element(r.counts, r.counts + 4) - r.counts);
    return r.counts[which] / sum;
}

double ClassConfidence(const ra_pipeline_result& r)
{
    const ra_album_page& p = r.album.page;
    switch (r.doc_class) {
    case RA_CLASS_EMPTY: return 1.0;
    case RA_CLASS_PHOTO:
        if (r.album.used) return Clamp01(0.5 + 0.5 * (1.0 - p.glass_share) * (1.0 - p.stray_ink));
        return DominantShare(r, 0);
    case RA_CLASS_MIXED:
        if (r.page_text) return DominantShare(r, -1) * r.skew_confidence;
        return DominantShare(r, -1);
    case RA_CLASS_TEXT: return DominantShare(r, 2);
    case RA_CLASS_DRAWING: return DominantShare(r, 1);
    default: return 0.0;
    }
}

}  // namespace

void ScoreConfidences(Store* s, int width, int height, const PipelineTunables& t)
{
    ra_pipeline_result& r = s->result;
    r.skew_confidence = SkewConfidence(r);
    r.class_confidence = Clamp01(ClassConfidence(r));
    std::vector<Quad> quads;
    for (const ra_pipeline_print& p : s->prints) quads.push_back(CornersOf(p.print));
    std::vector<bool> overlapping(quads.size(), false);
    for (auto [i, j] : TouchingPairs(quads)) {
        const double smaller = std::min(QuadArea(quads[i]), QuadArea(quads[j]));
        if (smaller > 0.0 && QuadOverlap(quads[i], quads[j]) >= t.overlapFraction * smaller)
            overlapping[i] = overlapping[j] = true;
    }
    const ra_album_page& page = r.album.page;
    for (size_t k = 0; k < s->prints.size(); ++k) {
        ra_pipeline_print& p = s->prints[k];
        double c = 1.0;
        if (SidesReached(quads[k], width, height, s->bandPx, t.edgeMarginPx) != 0) c *= 0.5;
        if (overlapping[k]) c *= 0.5;
        if (p.origin == RA_PRINT_LOCATED && r.refinement.ran && r.refinement.prints_code == 0) {
            const Quad exact = CornersOf(p.exact);
            const double larger = std::max(QuadArea(exact), QuadArea(quads[k]));
            c *= 0.5 + 0.5 * (larger > 0.0 ? QuadOverlap(exact, quads[k]) / larger : 0.0);
            if (!p.bordered) c *= 0.9;
        } else if (p.origin == RA_PRINT_RECOVERED) {
            c *= 0.6;
        } else if (p.origin == RA_PRINT_ALBUM) {
            c *= 0.6 + 0.4 * (page.candidates > 0 ? double(page.solid) / page.candidates : 0.0);
        }
        p.confidence = Clamp01(c);
    }
}

}  // namespace pipeline
}  // namespace ra
