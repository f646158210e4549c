// Scores in [0, 1] for each print and the page answers; how each is made is
// documented in include/region_pipeline.h.
#include <algorithm>
#include <cmath>

#include "pipeline/pipeline_internal.h"

namespace ra {
namespace pipeline {

namespace {

#define PIPELINE_CONFIDENCE_REASONS(X) X(scored)
RA_TRACE_REASONS(ConfidenceReason, PIPELINE_CONFIDENCE_REASONS)

double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

double SkewConfidence(const ra_pipeline_result& r)
{
    switch (r.skew_source) {
    case RA_SKEW_REFINED: return r.refinement.peak_ratio > 1.0 ? Clamp01(1.0 - 1.0 / r.refinement.peak_ratio) : 0.0;
    case RA_SKEW_EXACT: return r.skew == 0.0 ? 0.1 : 0.5;
    default: return 0.0;
    }
}

double DominantShare(const ra_pipeline_result& r, int which, int also = -1)
{
    double sum = 0.0;
    for (int32_t c : r.counts) sum += c;
    if (sum <= 0.0) return 0.5;
    if (which < 0) which = static_cast<int>(std::max_element(r.counts, r.counts + 4) - r.counts);
    return (r.counts[which] + (also >= 0 ? r.counts[also] : 0)) / sum;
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
    // The analyzer counts a drawing's strokes as line art: its drawing count was 0 on every drawing page.
    case RA_CLASS_DRAWING: return DominantShare(r, 1, 3);
    default: return 0.0;
    }
}

}  // namespace

// A glass print's confidence is the chance that it is right (IoU >= 0.9):
// a logistic of what the pipeline saw of it, fitted on devkit tuning
// corpora (bench/review_queue.py --fit). Album prints keep their score.
void ScoreConfidences(Store* s, int width, int height, const PipelineTunables& t, const ReviewTunables& rt,
                      Trace trace)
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
    const bool refined = r.refinement.ran && r.refinement.prints_code == 0;
    for (size_t k = 0; k < s->prints.size(); ++k) {
        ra_pipeline_print& p = s->prints[k];
        const bool nearEdge = SidesReached(quads[k], width, height, s->bandPx, t.edgeMarginPx) != 0;
        if (p.origin == RA_PRINT_ALBUM) {
            double c = (nearEdge ? 0.5 : 1.0) * (overlapping[k] ? 0.5 : 1.0);
            p.confidence = Clamp01(c * (0.6 + 0.4 * (page.candidates > 0 ? double(page.solid) / page.candidates : 0.0)));
            continue;
        }
        const double unmoved = refined ? double(UnmovedSides(p, rt)) : 0.0;
        double disagreement = 0.0;
        if (p.origin == RA_PRINT_LOCATED && refined) {
            const Quad exact = CornersOf(p.exact);
            const double larger = std::max(QuadArea(exact), QuadArea(quads[k]));
            disagreement = 1.0 - (larger > 0.0 ? QuadOverlap(exact, quads[k]) / larger : 0.0);
        }
        const double recovered = p.origin == RA_PRINT_RECOVERED ? 1.0 : 0.0;
        const double z = rt.logitBias - rt.logitUnmovedSide * unmoved - rt.logitNearEdge * nearEdge -
                         rt.logitOverlap * overlapping[k] - rt.logitDisagreement * disagreement -
                         rt.logitUnbordered * !p.bordered - rt.logitRecovered * recovered -
                         rt.logitPageText * r.page_text;
        p.confidence = 1.0 / (1.0 + std::exp(-z));
        if (trace)
            trace.Event("pipeline.confidence", ConfidenceReason::scored, p.index,
                        {{"unmovedSides", unmoved}, {"nearEdge", double(nearEdge)},
                         {"overlapping", double(overlapping[k])}, {"disagreement", disagreement},
                         {"unbordered", double(!p.bordered)}, {"recovered", recovered},
                         {"pageText", double(r.page_text)}, {"confidence", p.confidence}});
    }
}

}  // namespace pipeline
}  // namespace ra
