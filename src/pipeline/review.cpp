// The review queue: whether a person should look at a scan before its crops
// are taken, from what the pipeline measured, with a reason for each doubt.
// Every confident scan can then be approved at once.
#include <algorithm>
#include <cmath>

#include "pipeline/pipeline_internal.h"

namespace ra {
namespace pipeline {

namespace {

#define PIPELINE_REVIEW_REASONS(X) X(confident) X(needs_review)
RA_TRACE_REASONS(ReviewReason, PIPELINE_REVIEW_REASONS)

void Reason(Store* s, ra_review_code code, std::string text, std::vector<int32_t> photos = {})
{
    ra_review_reason r{};
    r.code = code;
    r.photo_count = static_cast<int32_t>(photos.size());
    s->reviewReasons.push_back(r);
    s->reviewPhotos.push_back(std::move(photos));
    s->reviewTexts.push_back(std::move(text));
}

std::string PhotoList(const std::vector<int32_t>& photos)
{
    std::string out;
    for (size_t k = 0; k < photos.size(); ++k)
        out += (k == 0 ? "" : k + 1 == photos.size() ? " and " : ", ") + std::to_string(photos[k]);
    return (photos.size() == 1 ? "photo " : "photos ") + out;
}

// A refined print with a side the refinement left where the exact analysis
// put it: that edge was not seen again, and such prints are wrong far more
// often than the rest.
bool EdgeUnsure(const ra_pipeline_print& p, const ra_pipeline_result& r, const ReviewTunables& t)
{
    if (p.origin != RA_PRINT_LOCATED || !r.refinement.ran || r.refinement.prints_code != 0) return false;
    return std::any_of(p.moved, p.moved + 4, [&](double m) { return std::abs(m) < t.unmovedSidePx; });
}

void PrintReasons(Store* s, const ReviewTunables& t)
{
    const ra_pipeline_result& r = s->result;
    std::vector<int32_t> unsureEdges, lowConfidence;
    for (const ra_pipeline_print& p : s->prints) {
        if (EdgeUnsure(p, r, t)) unsureEdges.push_back(p.index);
        if (p.confidence < t.minPrintConfidence) lowConfidence.push_back(p.index);
    }
    if (!unsureEdges.empty())
        Reason(s, RA_REVIEW_PRINT_EDGE_UNSURE, PhotoList(unsureEdges) + ": an edge was not found again", unsureEdges);
    if (!lowConfidence.empty())
        Reason(s, RA_REVIEW_PRINT_UNSURE, PhotoList(lowConfidence) + ": low confidence", lowConfidence);
}

// The warnings that doubt the prints themselves.
void WarningReasons(Store* s)
{
    std::vector<int32_t> cut, doubtful;
    std::string doubts;
    for (size_t k = 0; k < s->warnings.size(); ++k) {
        const ra_pipeline_warning& w = s->warnings[k];
        if (w.code == RA_WARN_PHOTO_AT_EDGE) {
            cut.insert(cut.end(), w.photos, w.photos + w.photo_count);
        } else if (w.code == RA_WARN_PHOTO_OVERLAP || w.code == RA_WARN_REFINEMENT_FAILED ||
                   w.code == RA_WARN_ALBUM_FAILED || w.code == RA_WARN_NO_PHOTO_KEPT) {
            doubtful.insert(doubtful.end(), w.photos, w.photos + w.photo_count);
            doubts += (doubts.empty() ? "" : "; ") + s->warningTexts[k];
        }
    }
    if (!cut.empty()) Reason(s, RA_REVIEW_CUT_OFF, PhotoList(cut) + ": cut off by the glass edge", cut);
    std::sort(doubtful.begin(), doubtful.end());
    doubtful.erase(std::unique(doubtful.begin(), doubtful.end()), doubtful.end());
    if (!doubts.empty()) Reason(s, RA_REVIEW_PRINTS_DOUBTFUL, doubts, doubtful);
}

void PageReasons(Store* s, const ReviewTunables& t)
{
    const ra_pipeline_result& r = s->result;
    if (r.class_confidence < t.minClassConfidence)
        Reason(s, RA_REVIEW_CLASS_UNSURE, "the page's class is doubtful");
    const ra_album_page& page = r.album.page;
    if (r.album.used && page.candidates > 0 && double(page.solid) / page.candidates < t.minAlbumSolidShare)
        Reason(s, RA_REVIEW_ALBUM_UNSURE,
               "the album page model found " + std::to_string(page.solid) + " solid prints among " +
                   std::to_string(page.candidates) + " candidates");
}

}  // namespace

void DecideReview(Store* s, const ReviewTunables& t, Trace trace)
{
    ra_pipeline_result& r = s->result;
    PrintReasons(s, t);
    WarningReasons(s);
    PageReasons(s, t);
    r.review_needed = s->reviewReasons.empty() ? 0 : 1;
    if (trace)
        trace.Event("pipeline.review", r.review_needed ? ReviewReason::needs_review : ReviewReason::confident, -1,
                    {{"reasons", double(s->reviewReasons.size())}, {"prints", double(s->prints.size())},
                     {"classConfidence", r.class_confidence}});
}

}  // namespace pipeline
}  // namespace ra
