/*
 * candidates.h
 *
 * The candidate search on the working image: ink components (blobs) with
 * their holes filled and frames dropped, each judged by the ladder and, if
 * it holds more than one print, cut.  A cut reads a blob and returns
 * pieces, or refuses; it never judges them.  The ladder alone judges a
 * piece, tries the cuts in turn and holds the depth limit.
 *
 * Data flow and entry points, each with its file:
 *   FindCandidates                 blobs.cpp      ink mask -> blobs -> Judge
 *   Label, MinAreaRect, Opened ... blobs.cpp      shapes of blobs
 *   GapCut                         cut_gap.cpp    a gap bridged by tape
 *   StepCut                        cut_step.cpp   one print over another
 *   BorderBandCut, RingBorder      cut_band.cpp   two borders meeting
 *   HalvesCut                      cut_halves.cpp two solid halves
 *   NeckCut                        cut_necks.cpp  necks
 *   ShapeOf, Judge, Kept           ladder.cpp     the one candidate ladder
 */
#ifndef ALBUM_CANDIDATES_H
#define ALBUM_CANDIDATES_H

#include <cstdint>
#include <vector>

#include "common/trace.h"
#include "album_internal.h"

namespace album {

/* Trace reasons.  album.candidate: what became of a candidate. */
#define ALBUM_CANDIDATE_REASONS(X)                                                                       \
    X(kept_print) X(kept_short_of_fill) X(split) X(dropped_too_small) X(dropped_too_large)               \
    X(dropped_too_long) X(dropped_page_sized) X(dropped_touches_edge) X(dropped_not_rectangular)        \
    X(dropped_frame) X(dropped_speck) X(dropped_noise_page)
RA_TRACE_REASONS(CandidateReason, ALBUM_CANDIDATE_REASONS)

/* album.cut: a cut tried on a candidate, split and where, or refused and why;
 * then, when its pieces gave no print, what undid it. */
#define ALBUM_CUT_REASONS(X)                                                                             \
    X(split_at_gap) X(split_at_colour_step) X(split_beside_border) X(split_at_weak_step)                \
    X(split_at_border_band) X(split_in_halves) X(split_at_necks) X(core_at_necks) X(not_needed)          \
    X(too_short_for_two) X(no_gap) X(no_step) X(step_not_an_edge) X(no_border_ring) X(no_band)           \
    X(halves_not_full) X(no_neck) X(pieces_dropped) X(scrap_on_one_side) X(depth_limit) X(work_limit)
RA_TRACE_REASONS(CutReason, ALBUM_CUT_REASONS)

/* A candidate: its cells in the working image. */
struct Blob {
    std::vector<int32_t> cells;
};

/* A blob's cells as a mask over its bounding box: the work on a blob
 * goes with its size, not the page's.  Cells outside the box are clear. */
struct BlobMask {
    int x0 = 0, y0 = 0, w = 0, h = 0; /* the box in working pixels */
    int pageW = 1;                     /* the working image's width, for cell numbers */
    Mask m;

    /* the box's own index of cell k of the working image, which must lie in it */
    size_t Local(int32_t k) const { return (size_t)(k / pageW - y0) * w + (size_t)(k % pageW - x0); }
    bool Has(int x, int y) const
    {
        x -= x0, y -= y0;
        return x >= 0 && y >= 0 && x < w && y < h && m[(size_t)y * w + x];
    }
    bool Has(int32_t k) const { return Has(k % pageW, k / pageW); }
    size_t Area() const { return (size_t)w * h; }
};

/* A turned rectangle in working pixels, RF_RECT conventions. */
struct WorkRect {
    double cx = 0, cy = 0, w = 0, h = 0, theta = 0;
};

/* What the ladder has spent on a page (ladder_work, ladder_judged). */
struct LadderWork {
    double boxCells = 0;
    int judged = 0;
};

/* Everything the candidate search needs about the image. */
struct Scene {
    int w = 0, h = 0;
    double mmPerPx = 1;
    double minPx = 0, maxPx = 0; /* print side limits, working pixels */
    const Mask* outside = nullptr;
    const Mask* page = nullptr; /* raw page-like cells: colour within the ink threshold */
    const Work* img = nullptr;
    const Source* src = nullptr; /* the full-resolution pixels, factor of them to a cell */
    int factor = 1;
    const AlbumTunables* t = nullptr;
    ra::Trace trace;
    int* nextId = nullptr; /* candidate numbers for the trace */
    LadderWork* work = nullptr;

    RF_RECT ScanRect(const WorkRect& r) const
    {
        const double f = factor;
        return RF_RECT{r.cx * f, r.cy * f, r.w * f, r.h * f, r.theta};
    }
};

struct Candidate {
    WorkRect rect;
    double fill = 0;
    bool trimmed = false;
    WorkRect whole; /* the rectangle before trimming, when trimmed */
    int id = -1;    /* the ladder's number for it, in the trace */
};

/* A blob as the ladder judges it: its rectangle, its fill of it, and the
 * first fault that keeps it from being a print as it is (kept_print: none).
 * hopeless: shorter than a print's least side even along its length. */
struct Shape {
    WorkRect r;
    double fill = 0;
    CandidateReason fault = CandidateReason::kept_print;
    bool hopeless = false;
    bool whole = false; /* a whole component, not a piece of a cut */
    size_t box = 0;     /* cells of its bounding box */
};

/* The numbers a cut compared, for the trace. */
struct Figures {
    RA_TRACE_FIGURE f[4] = {};
    int n = 0;
    void Add(const char* name, double value)
    {
        if (n < 4) f[n++] = RA_TRACE_FIGURE{name, value};
    }
};

/* How the ladder takes a cut's pieces: each judged again (the cut counts
 * when any of them is kept), all of them prints or none, or the one piece
 * taken as a print as it is. */
enum class PieceRule { each_judged, every_one_a_print, taken_as_print };

/* A line across a candidate's rectangle: offset cut along the axis turned by theta. */
struct CutLine {
    int axis = -1;
    double theta = 0, cut = 0;
};

struct Split {
    CutReason reason = CutReason::split_at_gap;
    PieceRule rule = PieceRule::each_judged;
    std::vector<Blob> pieces;
    /* or, with no pieces, the halves at this line, made only when the split is
     * tried: a cut may offer many lines, each a copy of the candidate */
    CutLine line;
    Figures figures;
};

/* A cut's answer: the splits it offers, tried in order until one keeps a
 * print; none, and reason says why it refused. */
struct Cut {
    CutReason reason = CutReason::not_needed;
    Figures figures;
    std::vector<Split> options;
};

/* blobs.cpp */
std::vector<Candidate> FindCandidates(const Scene& sc, const Mask& ink);
WorkRect MinAreaRect(const std::vector<int32_t>& cells, const BlobMask& in, int maxTurnDeg);
/* the box grown by pad cells each way, past the image's edge too */
BlobMask CellMask(const Scene& sc, const Blob& b, int pad = 0);
/* per cell of m's box (BlobMask::Local) */
std::vector<int32_t> InsideDistance(const BlobMask& m);
Blob Opened(const Scene& sc, const Blob& b);
WorkRect Trimmed(const Scene& sc, const Blob& b, const WorkRect& r, double* fill = nullptr);

/* the cuts; need and the rest as the ladder's rung asks */
Cut GapCut(const Scene& sc, const Blob& b, const WorkRect& r);
Cut StepCut(const Scene& sc, const Blob& b, const WorkRect& r, double needShare, double needOutlineMm, int onlyAxis = -1,
            double minPart = 0);
Cut BorderBandCut(const Scene& sc, const Blob& b, const WorkRect& r);
Cut HalvesCut(const Scene& sc, const Blob& b, const WorkRect& r, double fill, double need);
Cut NeckCut(const Scene& sc, const Blob& b);
bool RingBorder(const Scene& sc, const Blob& b, Rgb* colour);
/* The cells on either side of the line at offset cut along the axis turned by theta. */
std::vector<Blob> HalvesAt(const Scene& sc, const Blob& b, const WorkRect& r, int axis, double theta, double cut);

/* ladder.cpp */
Shape ShapeOf(const Scene& sc, const Blob& b, bool whole);
/* Judges b, cuts it if need be, and adds the prints it holds to out. */
void Judge(const Scene& sc, const Blob& b, int depth, std::vector<Candidate>* out);

}  // namespace album

#endif /* ALBUM_CANDIDATES_H */
