// Doubts about a result that a person should check.
#include <cmath>

#include "pipeline/pipeline_internal.h"

namespace ra {
namespace pipeline {

namespace {

void Add(Store* s, ra_warning_code code, std::string text, std::initializer_list<int32_t> photos = {})
{
    ra_pipeline_warning w{};
    w.code = code;
    for (int32_t p : photos) w.photos[w.photo_count++] = p;
    s->warnings.push_back(w);
    s->warningTexts.push_back(std::move(text));
}

std::string SideNames(int sides)
{
    static const char* const kNames[4] = {"top", "bottom", "left", "right"};
    std::string out;
    for (int k = 0; k < 4; ++k) {
        if (!(sides & (1 << k))) continue;
        if (!out.empty()) out += ", ";
        out += kNames[k];
    }
    return out;
}

void EdgeWarnings(Store* s, int width, int height, const PipelineTunables& t)
{
    for (const ra_pipeline_print& p : s->prints) {
        const int sides = SidesReached(CornersOf(p.print), width, height, s->bandPx, t.edgeMarginPx);
        if (sides == 0) continue;
        Add(s, RA_WARN_PHOTO_AT_EDGE,
            "photo " + std::to_string(p.index) + " touches the glass edge or its border band (" + SideNames(sides) +
                "); it may be cut off",
            {p.index});
    }
}

void OverlapWarnings(Store* s, const PipelineTunables& t)
{
    std::vector<Quad> quads;
    for (const ra_pipeline_print& p : s->prints) quads.push_back(CornersOf(p.print));
    for (auto [i, j] : TouchingPairs(quads)) {
        double smaller = std::min(QuadArea(quads[i]), QuadArea(quads[j]));
        double shared = QuadOverlap(quads[i], quads[j]);
        if (smaller <= 0.0 || shared < t.overlapFraction * smaller) continue;
        int pct = static_cast<int>(std::lround(100.0 * shared / smaller));
        const int32_t a = s->prints[i].index, b = s->prints[j].index;
        Add(s, RA_WARN_PHOTO_OVERLAP,
            "photos " + std::to_string(a) + " and " + std::to_string(b) + " overlap (" + std::to_string(pct) +
                "% of the smaller); one may hold two prints",
            {a, b});
    }
}

// A refinement that could not run leaves the exact answers in place.
void RefinementWarnings(Store* s)
{
    const ra_pipeline_refinement& f = s->result.refinement;
    if (!f.ran) return;
    if (f.prints_code != 0)
        Add(s, RA_WARN_REFINEMENT_FAILED,
            "the print refinement failed (code " + std::to_string(f.prints_code) +
                "); the analyzer's own photo rectangles are reported");
    if (f.skew_code != 0)
        Add(s, RA_WARN_REFINEMENT_FAILED,
            "the page-skew search failed (code " + std::to_string(f.skew_code) + "); the analyzer's own skew is reported");
}

// A failed album stage leaves the exact answers (and their refinement).
void AlbumWarnings(Store* s)
{
    const ra_pipeline_album& a = s->result.album;
    if (a.choice_code != 0)
        Add(s, RA_WARN_ALBUM_FAILED,
            "the album check failed (code " + std::to_string(a.choice_code) + "); the scan is analysed as loose prints");
    if (a.prints_code != 0)
        Add(s, RA_WARN_ALBUM_FAILED,
            "the album search failed (code " + std::to_string(a.prints_code) + "); the analyzer's own photos are reported");
    if (a.used && s->prints.empty()) Add(s, RA_WARN_NO_PHOTO_KEPT, "album page, but no print was found on it");
    if (a.used && s->pageTurnDoubt)
        Add(s, RA_WARN_PAGE_TURN_UNCERTAIN,
            "the album spread's binding runs across it: it may lie turned by a quarter; its crops are written as "
            "they lie");
}

}  // namespace

void AddWarnings(Store* s, int width, int height, const PipelineTunables& t)
{
    const ra_pipeline_result& r = s->result;
    if (r.dpi_source == RA_DPI_ESTIMATED)
        Add(s, RA_WARN_DPI_ESTIMATED,
            r.dpi_stated > 0 && r.dpi != r.dpi_stated
                ? "the stated " + std::to_string(r.dpi_stated) + " dpi does not fit what the scan shows; " +
                      std::to_string(r.dpi) + " dpi estimated from it"
                : std::to_string(r.dpi) + " dpi estimated from what the scan shows");
    AlbumWarnings(s);
    if (r.album.used) {
        EdgeWarnings(s, width, height, t);
        OverlapWarnings(s, t);
        return;
    }
    if (r.code != eNoErr) return;
    if (r.doc_type == itPhoto) {
        if (s->prints.empty())
            Add(s, RA_WARN_NO_PHOTO_KEPT, "photo document, but no photo was kept in the second pass");
        EdgeWarnings(s, width, height, t);
        OverlapWarnings(s, t);
    }
    if (r.has_exact_skew && r.exact_skew == 0.0 && !r.refinement.skew_found)
        Add(s, RA_WARN_SKEW_NOT_MEASURED, "text page whose skew was not measured; it is reported upright");
    RefinementWarnings(s);
}

}  // namespace pipeline
}  // namespace ra
