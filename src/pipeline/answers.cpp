// The answers made from what the stages recorded: document class, colour
// and the page skew with its source.
#include <algorithm>

#include "common/units.h"
#include "pipeline/pipeline_internal.h"

namespace ra {
namespace pipeline {

namespace {

#define PIPELINE_CLASS_REASONS(X) \
    X(album_page) X(empty_glass) X(photos) X(page_text_beside_photos) X(text) X(drawing) X(mixed_by_analysis) \
    X(undecided) X(paper_not_picture) X(paper_beside_photos)
RA_TRACE_REASONS(ClassReason, PIPELINE_CLASS_REASONS)
#define PIPELINE_SKEW_REASONS(X) \
    X(refined_accepted) X(exact_kept) X(album_not_deskewed) X(refined_refused) X(not_reported)
RA_TRACE_REASONS(SkewReason, PIPELINE_SKEW_REASONS)
#define PIPELINE_ORIENTATION_REASONS(X) X(turn_found) X(uncertain) X(not_text_page)
RA_TRACE_REASONS(OrientationReason, PIPELINE_ORIENTATION_REASONS)

bool InColour(const Store& s)
{
    const ra_pipeline_result& r = s.result;
    if (r.album.used) {
        for (const ra_pipeline_print& p : s.prints)
            if (p.color_type == itColor) return true;
        return false;
    }
    if (r.code == eNoPaper) return false;  // an empty glass shows no colour
    if (r.doc_type == itPhoto && !s.locations.empty()) {
        for (const ra_pipeline_location& l : s.locations)
            if (l.color_type == itColor) return true;
        return false;
    }
    return r.color_type == itColor;
}

// What the paper look found among the analysis's pictures: the page's own
// paper (with text, or a shade), and real pictures.
struct PaperCount {
    int paper = 0, pictures = 0;
    const refine::PaperArea* text = nullptr;  // the largest with text lines
};

PaperCount CountPaper(const Store& s)
{
    PaperCount c;
    for (const refine::PaperArea& a : s.paper.areas) {
        if (a.verdict == refine::PaperReason::picture || a.verdict == refine::PaperReason::too_small) {
            ++c.pictures;
            continue;
        }
        ++c.paper;
        if (a.verdict == refine::PaperReason::page_text && (!c.text || a.glassShare > c.text->glassShare)) c.text = &a;
    }
    return c;
}

// A photo, mixed or drawing document all of whose measured pictures are
// paper is a text page; with real photos beside paper it is mixed.
ClassReason PaperClass(const ra_pipeline_result& r, const PaperCount& c, int32_t* docClass)
{
    if (c.paper == 0) return ClassReason::undecided;
    if (c.pictures == 0) return *docClass = RA_CLASS_TEXT, ClassReason::paper_not_picture;
    if (r.doc_type == itPhoto) return *docClass = RA_CLASS_MIXED, ClassReason::paper_beside_photos;
    return ClassReason::undecided;
}

ClassReason ClassOf(const ra_pipeline_result& r, const PaperCount& paper, int32_t* docClass)
{
    *docClass = RA_CLASS_NONE;
    if (r.album.used) return *docClass = RA_CLASS_PHOTO, ClassReason::album_page;
    if (r.code == eNoPaper) return *docClass = RA_CLASS_EMPTY, ClassReason::empty_glass;
    if (r.code != eNoErr) return ClassReason::undecided;
    const ClassReason byPaper = PaperClass(r, paper, docClass);
    if (byPaper != ClassReason::undecided) return byPaper;
    switch (r.doc_type) {
    case itPhoto:
        if (r.page_text) return *docClass = RA_CLASS_MIXED, ClassReason::page_text_beside_photos;
        return *docClass = RA_CLASS_PHOTO, ClassReason::photos;
    case itTextLine:
    case itText: return *docClass = RA_CLASS_TEXT, ClassReason::text;
    case itDraw: return *docClass = RA_CLASS_DRAWING, ClassReason::drawing;
    case itMixedDoc: return *docClass = RA_CLASS_MIXED, ClassReason::mixed_by_analysis;
    default: return ClassReason::undecided;
    }
}

// For a text document the refined skew when its search was accepted, else
// the analyzer's own; for a mixed document (the analyzer's, or photos with
// page text) and a drawing the refined skew when accepted; else none.  An
// album page is not deskewed: its prints are turned one by one.
SkewReason SkewOf(ra_pipeline_result* r)
{
    r->skew_source = RA_SKEW_NONE;
    if (r->album.used) return SkewReason::album_not_deskewed;
    const bool refinedToo = r->doc_type == itTextLine || r->page_text || r->doc_type == itMixedDoc ||
                            r->doc_type == itDraw;
    if (refinedToo && r->has_refined_skew) {
        r->skew_source = RA_SKEW_REFINED;
        r->skew = r->refined_skew;
        return SkewReason::refined_accepted;
    }
    if (r->doc_type == itTextLine && r->has_exact_skew) {
        r->skew_source = RA_SKEW_EXACT;
        r->skew = r->exact_skew;
        return SkewReason::exact_kept;
    }
    return refinedToo && r->refinement.ran ? SkewReason::refined_refused : SkewReason::not_reported;
}

// Only a page of text, drawing or mixed content is turned, and only when
// its text is sure; an uncertain turn keeps the page as it lies.
OrientationReason OrientationOf(const Store& s, ra_pipeline_result* r)
{
    r->orientation_deg = 0;
    r->orientation_confidence = 0.0;
    r->orientation_source = RA_ORIENTATION_NONE;
    const bool textPage = r->doc_class == RA_CLASS_TEXT || r->doc_class == RA_CLASS_DRAWING ||
                          r->doc_class == RA_CLASS_MIXED;
    if (!textPage || !s.orientationRan || r->album.used) return OrientationReason::not_text_page;
    r->orientation_confidence = s.orientation.confidence;
    if (!s.orientation.certain) return r->orientation_source = RA_ORIENTATION_UNCERTAIN, OrientationReason::uncertain;
    r->orientation_source = RA_ORIENTATION_TEXT;
    r->orientation_deg = s.orientation.deg;
    return OrientationReason::turn_found;
}

}  // namespace

// The paper's prints are no photos; a page of text takes the skew its
// text lines gave when the search outside the photos found none.
void DropPaper(Store* s, const PaperCount& c)
{
    ra_pipeline_result& r = s->result;
    auto isPaper = [&](const ra_pipeline_print& p) {
        for (const refine::PaperArea& a : s->paper.areas)
            if (a.location > 0 && p.from_count > 0 && p.from[0] == a.location)
                return a.verdict == refine::PaperReason::page_text || a.verdict == refine::PaperReason::page_shade;
        return false;
    };
    s->prints.erase(std::remove_if(s->prints.begin(), s->prints.end(), isPaper), s->prints.end());
    if (r.doc_class == RA_CLASS_TEXT) r.holds_photos = 0;
    if (c.text && !r.refinement.skew_found && c.text->peaked) {
        r.refinement.skew_found = 1;
        r.refinement.skew = DegToRad(c.text->skewDeg);
        r.refinement.peak_ratio = c.text->peakRatio;
    }
}

void DecideAnswers(Store* s, Trace trace)
{
    ra_pipeline_result& r = s->result;
    const bool typed = r.code == eNoErr;
    const PaperCount paper = typed && !r.album.used ? CountPaper(*s) : PaperCount{};
    r.holds_photos = r.album.used || (typed && r.doc_type == itPhoto);
    r.has_exact_skew = typed && r.doc_type == itTextLine && !s->locations.empty();
    if (r.has_exact_skew) r.exact_skew = s->locations.front().loc.theta;
    // Lines running down the page are measured by the orientation alone;
    // paper taken for a picture brings its own line search (DropPaper).
    auto refinedSkew = [&] {
        const bool sideways = s->orientationRan && s->orientation.certain && s->orientation.deg % 180 == 90 &&
                              !r.refinement.skew_found;
        r.has_refined_skew = typed && (r.refinement.skew_found || sideways);
        if (r.has_refined_skew)
            r.refined_skew = r.refinement.skew_found ? r.refinement.skew : DegToRad(s->orientation.lineDeg);
        r.page_text = !r.album.used && typed && r.doc_type == itPhoto && r.has_refined_skew;
    };
    refinedSkew();
    const ClassReason why = ClassOf(r, paper, &r.doc_class);
    if (why == ClassReason::paper_not_picture || why == ClassReason::paper_beside_photos) {
        DropPaper(s, paper);
        refinedSkew();
    }
    r.in_colour = InColour(*s);
    const SkewReason skewWhy = SkewOf(&r);
    const OrientationReason turnWhy = OrientationOf(*s, &r);
    if (!trace) return;
    trace.Event("pipeline.orientation", turnWhy, -1,
                {{"deg", double(r.orientation_deg)}, {"confidence", r.orientation_confidence},
                 {"found", double(s->orientation.deg)}, {"votes", double(s->orientation.votes)}});
    trace.Event("pipeline.class", why, -1,
                {{"docType", double(r.doc_type)}, {"photos", double(r.counts[0])}, {"drawings", double(r.counts[1])},
                 {"texts", double(r.counts[2])}, {"lineArt", double(r.counts[3])},
                 {"pageSkewFound", double(r.refinement.skew_found)}, {"paperAreas", double(paper.paper)},
                 {"pictureAreas", double(paper.pictures)},
                 {"paperPeakRatio", paper.text ? paper.text->peakRatio : 0.0},
                 {"paperGlyphShare", paper.text ? paper.text->glyphShare : 0.0}});
    trace.Event("pipeline.skew", skewWhy, -1,
                {{"source", double(r.skew_source)}, {"skew", r.skew}, {"peakRatio", r.refinement.peak_ratio},
                 {"columns", double(r.refinement.columns)}, {"exactSkew", r.exact_skew}});
}

}  // namespace pipeline
}  // namespace ra
