/*
 * print_internal.h
 *
 * The print refinement's pieces, in the order the data passes them:
 *
 *   print_index.cpp    rectangles -> those near one another (BoxIndex)
 *   print_recover.cpp  areas of other types -> whole prints, parts of prints
 *   print_join.cpp     detections and parts -> joined rectangles (groups)
 *   print_split.cpp    a rectangle of two touching prints -> the two
 *   print_sides.cpp    one side of a rectangle -> its edge profile, the
 *                      print's edge found outside it (SideSearch)
 *   print_one.cpp      one rectangle -> the print: sides moved, angle
 *                      re-fitted (RefineOne, TightenToPicture)
 *   refine_prints.cpp  the driver: passes over all prints, put-backs, records
 *
 * Rectangles are RF_RECT in the coordinates of IMG_LOCATION.
 */
#ifndef REGION_REFINE_PRINT_INTERNAL_H
#define REGION_REFINE_PRINT_INTERNAL_H

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "common/geometry.h"
#include "common/gray_image.h"
#include "common/robust_stats.h"
#include "common/units.h"
#include "refine/refine.h"

namespace refine {
namespace print {

using ra::Mean;
using ra::Median;
using ra::Quad;
using ra::RobustSpread;
using ra::Vec;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kMinRows = 20; /* fewest samples across a side, rays along it */

inline int Sign(double x) { return (x > 0) - (x < 0); }

/* A length in mm that sizes samples or a loop, as px: held to the image's
 * width plus height, which no reach inside the image exceeds. */
inline double SpanPx(double mm, int32_t dpi, const ra::GrayImage& gray)
{
    return std::min(ra::MmToPx(mm, dpi), (double)gray.width() + gray.height());
}

/* ---------------------------------------------------------- rectangles */

struct SideFrame {
    Vec mid, normal, tangent;
    double length;
};

/* Side k (0 left, 1 top, 2 right, 3 bottom) of r in its own frame. */
SideFrame SideOf(const RF_RECT& r, int k);

/* r with its sides moved outward by e (left, top, right, bottom), turned by dang. */
RF_RECT Moved(const RF_RECT& r, const double e[4], double dang);

/* ---------------------------------------------------------- neighbours */

/* Axis-aligned bounds; not finite when a corner is not. */
struct Box {
    double x0, y0, x1, y1;
};
Box BoxOf(const Quad& q);
/* A query every entry meets. */
constexpr Box kEverywhere{kInf, kInf, -kInf, -kInf};
/* What r covers turned any way about its centre, and reach beyond. */
Box BoxAround(const RF_RECT& r, double reach);

/* Boxes on a uniform grid.  Near lists the live entries whose boxes meet
 * q (closed), ascending; an entry or a query that is not finite meets all. */
class BoxIndex {
public:
    explicit BoxIndex(const std::vector<Box>& boxes);
    size_t Add(const Box& b);
    void Update(size_t id, const Box& b);
    void Remove(size_t id);
    void Near(const Box& q, std::vector<size_t>* ids) const;
    const Box& box(size_t id) const { return boxes_[id]; }

private:
    void Cells(const Box& b, int* cx0, int* cy0, int* cx1, int* cy1) const;
    void Insert(size_t id);
    void Erase(size_t id);
    double x0_ = 0, y0_ = 0, cell_ = 1;
    int nx_ = 1, ny_ = 1;
    std::vector<std::vector<size_t>> cells_;
    std::vector<size_t> everywhere_;
    std::vector<Box> boxes_;
    std::vector<char> alive_;
    mutable std::vector<uint64_t> stamp_;
    mutable uint64_t round_ = 0;
};

/* What a side may not grow into: the other photos and the image border. */
struct Blocks {
    std::vector<Quad> others;
    double width, height;
};

/* The rectangles, each shrunk by its erode, as blocks of one another. */
class BlockSet {
public:
    BlockSet(const std::vector<RF_RECT>& rects, const std::vector<double>& erode, const ra::GrayImage& gray);
    /* Rectangle i replaced (its erode kept). */
    void Update(size_t i, const RF_RECT& r);
    /* The blocks but skip that the sides of r, turned about its centre,
     * can meet within reach, and the image's border. */
    Blocks For(size_t skip, const RF_RECT& r, double reach) const;

private:
    Quad Eroded(const RF_RECT& r, double erode) const;
    std::vector<double> erode_;
    std::vector<Quad> quads_;
    BoxIndex index_;
    double width_, height_;
};

/* ---------------------------------------------------------- one side */

struct EdgePoint {
    double t, s;
};

struct SideResult {
    bool ok = false;
    SideReason why = SideReason::border; /* why not ok */
    double move = 0;
    double sBlock = 0;
    double sPic = 0;
    bool atPic = false;
    bool measured = false; /* got as far as noise thresholds and the flat run */
    int i0 = 0, iLim = 0;
    double thr1 = 0, thr2 = 0, sStart = 0;
    double e = 0, d = 0;
    bool havePaper = false, tight = false;
    double paper = 0, pSpr = kInf;
    double s0 = 0, step = 0; /* sample positions s0 + step i, as the strip's */
    int ns = 0;
    std::vector<double> prof, p1, p2, d1;
    std::vector<EdgePoint> pts, picPts;
};

/* Earlier side searches of one print: a later pass repeats the searches of
 * the first wherever its neighbours left the same room. */
struct SideCache {
    struct Entry {
        int k;
        double theta, sBlock;
        std::shared_ptr<const SideResult> result;
    };
    std::vector<Entry> entries;
};

struct Strip;

class SideSearch {
public:
    SideSearch(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t) : gray_(gray), dpi_(dpi), t_(t) {}

    double mm(double v) const { return ra::MmToPx(v, dpi_); }
    double span(double v) const { return SpanPx(v, dpi_, gray_); }
    /* Farthest out a block changes a side's search. */
    double reach() const { return span(t_.searchMm) + 2 * t_.stepPx + 1.0; }

    /* Searches outward from side k of rect for the print's physical edge.
     * A search with the same rectangle and the same room to grow, met
     * before, is taken from cache. */
    std::shared_ptr<const SideResult> Analyse(const Blocks& blocks, const RF_RECT& rect, int k,
                                              SideCache* cache) const;
    /* A side not found, searched again with the print's paper level and
     * the polarity of its edges; the outward move, or a negative value. */
    double SecondLook(const SideResult& side, double paper, int pol, double dmag) const;
    /* A side of a print with no border seen: the move (<= 0) in from the
     * glass outside it to the step down to the picture, or a positive
     * value when there is no clear one. */
    double GlassStep(const SideResult& side) const;
    /* Whether a side not seen may take the move m of the others. */
    bool Infer(const SideResult& side, double m, double paper) const;

private:
    /* Index range [lo, hi] of samples with a <= s <= b within n samples. */
    void Range(const Strip& st, int n, double a, double b, int* lo, int* hi) const;
    /* The edge search proper on a sampled strip: picture edge, noise
     * thresholds, first feature after the flat run, levels on both sides. */
    void Search(const Strip& st, SideResult* out) const;
    void PictureEdgePoints(const Strip& st, SideResult* out, int jlo, int jhi) const;
    void BorderEdgePoints(const Strip& st, SideResult* out, int sign, double dref) const;

    ra::GrayImage& gray_;
    int32_t dpi_;
    const PrintTunables& t_;
};

/* ---------------------------------------------------------- one print */

struct OneResult {
    RF_RECT rect;
    bool found = false;     /* sides were found: the rectangle blocks as refined */
    bool bordered = false;
    double e[4] = {0, 0, 0, 0};
    RF_RECT picture;
    SideReason side[4] = {SideReason::no_border, SideReason::no_border, SideReason::no_border,
                          SideReason::no_border};
    double refusedTurn = 0; /* the last turn refused as too large, radians; 0: none */
};

OneResult RefineOne(const SideSearch& ss, const Blocks& blocks, const RF_RECT& r, const PrintTunables& t,
                    bool secondLook, bool infer, SideCache* cache);

/* r with each side moved in to its picture's edge (never out). */
RF_RECT TightenToPicture(const SideSearch& ss, const Blocks& blocks, const RF_RECT& r);

/* ---------------------------------------------------------- areas typed otherwise */

/* Areas of other types: whole prints, and parts of a print whose other part
 * the analysis located, which only join a photo. */
struct Recovered {
    std::vector<RF_RECT> wholes, parts;
};

Recovered RecoverAreas(RegionAnalyzer& analyzer, ra::GrayImage& gray, int32_t dpi, const PrintTunables& t,
                       const std::vector<RF_RECT>& located, ra::Trace trace);

/* ---------------------------------------------------------- joining */

/* groups[i] lists the location entries (0-based) in rects[i]; a part of a
 * print (see RecoverAreas) is kPartEntry, a recovered whole print -1. */
constexpr int kPartEntry = -2;

/* The location entry (1-based) an event about group g names; 0 for none. */
int32_t SubjectOf(const std::vector<int>& g);

/* Parts join the located photos they belong to (the others are dropped and
 * their entries leave the groups); detections that are the two parts of one
 * print are joined, and one mostly inside another is absorbed. */
void JoinParts(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t, const SideSearch& ss,
               const std::vector<RF_RECT>& parts, ra::Trace trace, std::vector<RF_RECT>* rects,
               std::vector<std::vector<int>>* groups);

/* ---------------------------------------------------------- splitting */

/* r split at a straight seam parallel to a side into two touching prints,
 * each print-sized; false (outputs untouched) when there is no clear seam. */
bool SplitAtSeam(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t, const RF_RECT& r, RF_RECT* first,
                 RF_RECT* second, ra::Trace trace, int32_t subject);

}  // namespace print
}  // namespace refine

#endif
