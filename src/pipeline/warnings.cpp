// Doubts about a result that a person should check.
#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// The outermost line of the image on one side, and its glass level: the
// line's bright, smooth level (its 95th percentile). Read once per side
// however many prints reach it.
struct EdgeLine {
    bool read = false;
    std::vector<int> luma;
    int glass = 0;
};

const EdgeLine& LineOf(const PixelPlane& image, int side, EdgeLine* line)
{
    if (line->read) return *line;
    line->read = true;
    const RA_PIXEL_LAYOUT layout = ra_layout_of(image.layout);
    const bool rows = side < 2;  // top, bottom: along a row
    const int length = rows ? image.width : image.height;
    const int fixed = side == 0 ? 0 : side == 1 ? image.height - 1 : side == 2 ? 0 : image.width - 1;
    line->luma.resize(static_cast<size_t>(length));
    for (int k = 0; k < length; ++k) {
        const int x = rows ? k : fixed, y = rows ? fixed : k;
        const uint8_t* px = image.data + static_cast<size_t>(y) * image.rowBytes +
                            static_cast<size_t>(x) * static_cast<size_t>(layout.bytes);
        line->luma[static_cast<size_t>(k)] = (px[layout.red] * 2 + px[layout.green] * 5 + px[layout.blue]) / 8;
    }
    std::vector<int> sorted = line->luma;
    const size_t top = static_cast<size_t>(0.95 * (length - 1));
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(top), sorted.end());
    line->glass = sorted[top];
    return *line;
}

// Along a print's span on that side: a cut print's content runs into the
// edge line, a print just inside leaves glass there. A pixel darker than
// the glass, or stepping from its neighbour, is the print's.
bool ContentAtEdge(const EdgeLine& edge, const Quad& q, int side, const PipelineTunables& t)
{
    const bool rows = side < 2;
    const std::vector<int>& line = edge.luma;
    const int length = static_cast<int>(line.size()), glass = edge.glass;
    double lo = 1e18, hi = -1e18;
    for (const Pt& p : q) lo = std::min(lo, rows ? p.x : p.y), hi = std::max(hi, rows ? p.x : p.y);
    const double inset = t.cutSpanInset * (hi - lo);
    const int from = static_cast<int>(std::clamp(lo + inset, 1.0, static_cast<double>(length))),
              to = static_cast<int>(std::clamp(hi - inset, 0.0, static_cast<double>(length - 1)));
    int content = 0, seen = 0;
    for (int k = from; k < to; ++k, ++seen) {
        const int v = line[static_cast<size_t>(k)];
        content += glass - v > t.cutContentStep || std::abs(v - line[static_cast<size_t>(k - 1)]) > t.cutContentStep;
    }
    return seen > 0 && content >= t.cutContentShare * seen;
}

// Only a print the image edge cuts: one merely near the edge or a border
// band (36 of 126 prints of a glass corpus, none of them cut) is whole, and
// the edge's own pixels must show the print running into it.
void EdgeWarnings(Store* s, int width, int height, const PipelineTunables& t, const PixelPlane* image)
{
    EdgeLine lines[4];
    for (const ra_pipeline_print& p : s->prints) {
        const Quad q = CornersOf(p.print);
        int sides = SidesCut(q, width, height, t.cutMarginPx);
        if (image)
            for (int k = 0; k < 4; ++k)
                if ((sides & (1 << k)) && !ContentAtEdge(LineOf(*image, k, &lines[k]), q, k, t)) sides &= ~(1 << k);
        if (sides == 0) continue;
        Add(s, RA_WARN_PHOTO_AT_EDGE,
            "photo " + std::to_string(p.index) + " runs into the glass edge (" + SideNames(sides) +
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

void AddWarnings(Store* s, int width, int height, const PipelineTunables& t, const PixelPlane* image)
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
        EdgeWarnings(s, width, height, t, image);
        OverlapWarnings(s, t);
        return;
    }
    if (r.code != eNoErr) return;
    if (r.doc_type == itPhoto) {
        if (s->prints.empty())
            Add(s, RA_WARN_NO_PHOTO_KEPT, "photo document, but no photo was kept in the second pass");
        EdgeWarnings(s, width, height, t, image);
        OverlapWarnings(s, t);
    }
    if (r.has_exact_skew && r.exact_skew == 0.0 && !r.refinement.skew_found)
        Add(s, RA_WARN_SKEW_NOT_MEASURED, "text page whose skew was not measured; it is reported upright");
    RefinementWarnings(s);
}

}  // namespace pipeline
}  // namespace ra
