/*
 * page_analysis.h
 *
 * One run of the album mode over a page: working image in, the page's
 * figures and the fitted prints out; and the figures the automatic
 * choice compares.
 *
 * Entry points: AnalysePage, ScanScan, FitScan (page_analysis.cpp); GlassShare, StrayInk,
 * CountSolid (page_choice.cpp); OutlinePages (page_outline.cpp);
 * FindLeaf, LeafSource (leaf.cpp).
 */
#ifndef ALBUM_PAGE_ANALYSIS_H
#define ALBUM_PAGE_ANALYSIS_H

#include <vector>

#include "candidates.h"

namespace album {

/* album.fit: which rectangle a candidate's print was fitted from. */
#define ALBUM_FIT_REASONS(X) X(fitted) X(fitted_whole_over_trimmed) X(fitted_trimmed_over_whole) X(coarse) X(duplicate)
RA_TRACE_REASONS(FitReason, ALBUM_FIT_REASONS)

/* album.choice: the automatic choice and why. */
#define ALBUM_CHOICE_REASONS(X) \
    X(album_page) X(glass_along_border) X(printed_page_by_exact) X(stray_ink) X(stray_ink_on_smooth_paper) X(no_solid_print)
RA_TRACE_REASONS(ChoiceReason, ALBUM_CHOICE_REASONS)

/* album.page: the page outline, one page or a spread split at its binding. */
#define ALBUM_PAGE_REASONS(X) X(single_page) X(spread) X(leaf_on_glass)
RA_TRACE_REASONS(PageReason, ALBUM_PAGE_REASONS)

enum class PageSide : int16_t { single = 0, left = 1, right = 2 };
struct WorkPoint {
    double x, y;
};
/* A page's four corners in full-resolution pixels (on the working image
 * within OutlinePages), clockwise from top-left as
 * it lies in the image. */
struct PageOutline {
    WorkPoint corner[4];
    PageSide side = PageSide::single;
};

struct PageResult {
    RF_ALBUM_PAGE page{};
    std::vector<Fitted> prints;
    std::vector<PageOutline> pages;
};

/* The page, or a spread's two pages, from the cover bands and the binding. */
std::vector<PageOutline> OutlinePages(const Work& wk, const InkMasks& masks, const int16_t outsideFlags[4],
                                      const AlbumTunables& t, ra::Trace trace);

PageResult AnalysePage(const Source& src, const Work& wk, const RF_ALBUM_OPTIONS& opt, bool fit, const AlbumTunables& t,
                       ra::Trace trace);

/* A leaf lying on the glass, in full-resolution pixels: [x0, x1) x [y0, y1). */
struct LeafBox {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
/* Whether the glass along the border surrounds one leaf (leaf.cpp). */
bool FindLeaf(const Work& wk, const AlbumTunables& t, LeafBox* box);
/* The caller's pixels within the leaf's box. */
Source LeafSource(const Source& src, const LeafBox& box);

/* A page up to its candidates: the page's figures and outlines, the page
 * model and the candidates, on the scan or on the leaf lying on its glass;
 * the fits are what is left. */
struct PageScan {
    Source whole;          /* the scan */
    Source src;            /* what was analysed: the scan or its leaf */
    AlbumTunables t;
    int factor = 1;        /* src pixels per working pixel */
    PageModel pm;
    std::vector<Candidate> cands;
    PageResult res;        /* no prints yet; outlines in src pixels */
    bool onLeaf = false;
    LeafBox leaf;
};

/* The scan, or the leaf lying on its glass, up to the candidates.  A leaf
 * without a solid print is a large loose print or document: then the
 * whole scan when wholeUnlessLeaf, else that (no album page). */
PageScan ScanScan(const Source& src, const Work& wk, const RF_ALBUM_OPTIONS& opt, const AlbumTunables& t,
                  ra::Trace trace, bool wholeUnlessLeaf);
/* The prints of a scanned page, fitted when fit; the answers in the
 * scan's pixels. */
PageResult FitScan(const PageScan& scan, bool fit, const AlbumTunables& t, ra::Trace trace);
/* Both. */
inline PageResult AnalyseScan(const Source& src, const Work& wk, const RF_ALBUM_OPTIONS& opt, bool fit,
                              const AlbumTunables& t, ra::Trace trace, bool wholeUnlessLeaf)
{
    return FitScan(ScanScan(src, wk, opt, t, trace, wholeUnlessLeaf), fit, t, trace);
}

/* Whether every tunable lies in its range. */
bool TunablesFit(const AlbumTunables& t);

/* Share of the border ring that looks like empty glass. */
double GlassShare(const Work& wk, const AlbumTunables& t);
/* Ink share of the page outside the candidates and the cover bands. */
double StrayInk(const Work& wk, const Mask& ink, const Mask& outside, const std::vector<Candidate>& cands,
                const AlbumTunables& t);
/* Candidates that are solid prints, not frame lines or text blocks. */
int CountSolid(const Work& wk, const Mask& ink, const Mask& page, const std::vector<Candidate>& cands,
               const AlbumTunables& t);

}  // namespace album

#endif /* ALBUM_PAGE_ANALYSIS_H */
