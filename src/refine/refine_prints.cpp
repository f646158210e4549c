/*
 * refine_prints.cpp
 *
 * RefinePrints: every photo of a photo document out to the print's
 * physical edge.
 *
 * The analysis locates a white-bordered print by its picture, since the
 * border is as light as the glass, and its angle comes from the picture's
 * pixel outline.  A print's paper is flat and bright, and it ends in a
 * faint step or a shadow line against the glass.  The data flows:
 *
 *   location entries -> rectangles (RectOfLocation)
 *   label plane      -> prints typed otherwise, parts of prints (print_recover.cpp)
 *   rectangles       -> joined prints, parts joined (print_join.cpp)
 *   each located one -> two touching prints split apart (print_split.cpp)
 *   each rectangle   -> its print (print_one.cpp, over print_sides.cpp), in
 *                       passes: first every print on its own, the other
 *                       detections blocking; then the refined neighbours block
 *   all prints       -> those that would overlap put back; RF_PRINT records
 *
 * Sides move outward, or in to a borderless print's edge (the glass step),
 * and stop before other photos and the image border.  Only the caller's image and the analyzer's public getters are
 * read.
 *
 * Entry points: RefinePrintsWith (refine.h), RefinePrints, ReleasePrints.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "refine/print_internal.h"
#include "refine/refine_internal.h"
#include "region_refine.h"

namespace refine {
namespace print {

namespace {

struct Refined {
    RF_RECT start;   /* after joining */
    OneResult res;
    bool undone = false;
};

/* Which edge each side of a refined print stopped at, and a turn refused. */
void TraceOne(ra::Trace trace, const OneResult& res, int32_t subject, const PrintTunables& t)
{
    for (int k = 0; k < 4; ++k)
        trace.Event("prints.side", res.side[k], subject, res.rect, {{"side", (double)k}, {"move_px", res.e[k]}});
    if (res.refusedTurn != 0)
        trace.Event("prints.result", ResultReason::turn_refused, subject, res.rect,
                    {{"turn_deg", ra::RadToDeg(res.refusedTurn)}, {"max_deg", t.maxDAngDeg}});
}

/* Refined r keeps at least a pixel a side, or what its start had, and is finite. */
bool Sound(const RF_RECT& r, const RF_RECT& start)
{
    return std::isfinite(r.cx) && std::isfinite(r.cy) && std::isfinite(r.theta) &&
           r.w >= std::min(1.0, start.w) && r.h >= std::min(1.0, start.h) && r.w < kInf && r.h < kInf;
}

/* Whether a and b overlap deeper than sliver px (as deep as their shared
 * area over the shortest side of either). */
bool Overlap(const RF_RECT& a, const RF_RECT& b, double sliver)
{
    const double shared = ra::OverlapArea(ra::Corners(a), ra::Corners(b));
    return shared > 0 && !(shared <= sliver * std::min({a.w, a.h, b.w, b.h}));
}

/* Side searches read strips measured in millimetres, so at a resolution far
 * above a print's size in pixels they read far more than the image holds (a
 * 1 x 65535 image at 15877 dpi with 409 prints: 0.83 s).  Upper bound of one
 * print's reads: four sides, every angle iteration, every pass. */
double SearchCost(const SideSearch& ss, const RF_RECT& r, const PrintTunables& t)
{
    const double ns = (ss.span(t.searchMm) + ss.span(std::max(t.innerMm, t.glassInMm))) / t.stepPx + 1;
    double rows = 0;
    for (double side : {r.w, r.w, r.h, r.h}) rows += std::clamp<double>(side, kMinRows, t.maxRows);
    return rows * ns * t.angleIter * t.passes;
}

/* Which prints are searched: in order, while the reads stay within 256
 * samples a pixel of the image, plus 1e8 (a 300 dpi glass of four prints
 * reads about 1.3 a pixel, 5,041 prints of 7 mm on 46 Mpx 93); the rest
 * stay as found. */
std::vector<bool> WithinBudget(const SideSearch& ss, const std::vector<RF_RECT>& rects, const PrintTunables& t,
                               const ra::GrayImage& gray)
{
    const double budget = 256.0 * gray.width() * gray.height() + 1e8;
    std::vector<bool> searched(rects.size(), false);
    double used = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
        used += SearchCost(ss, rects[i], t);
        searched[i] = used <= budget;
    }
    return searched;
}

/* groups[i] lists the location entries (0-based) of rects[i]; recovered
 * whole prints follow, with the group {-1}. */
std::vector<Refined> RefineAll(ra::GrayImage& gray, int32_t dpi, const PrintTunables& t,
                               std::vector<RF_RECT> rects, const Recovered& recovered, ra::Trace trace,
                               std::vector<std::vector<int>>* groups)
{
    const SideSearch ss(gray, dpi, t);
    JoinParts(gray, dpi, t, ss, recovered.parts, trace, &rects, groups);
    /* a located photo may be two prints touching: the second part follows
     * as a print the analysis did not locate; both start from their pictures */
    std::vector<char> tighten(rects.size(), 0);
    std::vector<RF_RECT> seconds;
    for (size_t i = 0, n0 = rects.size(); i < n0; ++i) {
        if ((*groups)[i].size() != 1) {
            tighten[i] = t.tightenJoined != 0;
            continue;
        }
        RF_RECT a, b;
        if (SplitAtSeam(gray, dpi, t, rects[i], &a, &b, trace, SubjectOf((*groups)[i]))) {
            rects[i] = a;
            tighten[i] = 1;
            seconds.push_back(b);
        }
    }
    for (const std::vector<RF_RECT>* more : {static_cast<const std::vector<RF_RECT>*>(&seconds), &recovered.wholes})
        for (const RF_RECT& r : *more) {
            rects.push_back(r);
            groups->push_back({-1});
            tighten.push_back(1);
        }
    const size_t n = rects.size();
    const double reach = ss.reach();
    const std::vector<double> halo(n, ra::MmToPx(t.blockErodeMm, dpi));
    BlockSet detections(rects, halo, gray);
    const std::vector<bool> searched = WithinBudget(ss, rects, t, gray);
    for (size_t i = 0; i < n; ++i)
        if (searched[i] && tighten[i]) {
            rects[i] = TightenToPicture(ss, detections.For(i, rects[i], reach), rects[i]);
            detections.Update(i, rects[i]);
        }
    /* pass 1: each print on its own, the other detections (less the halo)
     * block; only first-look edges, so that the blocks of pass 2 are safe */
    const bool alone = n == 1;
    std::vector<OneResult> res(n);
    std::vector<SideCache> cache(n);
    for (size_t i = 0; i < n; ++i) {
        if (!searched[i]) {
            res[i].rect = rects[i];
            if (trace)
                trace.Event("prints.result", ResultReason::left_unsearched, SubjectOf((*groups)[i]), rects[i],
                            {{"cost", SearchCost(ss, rects[i], t)}});
            continue;
        }
        res[i] = RefineOne(ss, detections.For(i, rects[i], reach), rects[i], t, alone, alone, &cache[i]);
    }
    /* later passes: the refined neighbours block (a neighbour's border is not this print's edge) */
    for (int p = 1; p < t.passes && !alone; ++p) {
        std::vector<RF_RECT> blk(n);
        std::vector<double> er(n);
        for (size_t i = 0; i < n; ++i) {
            blk[i] = res[i].found ? res[i].rect : rects[i];
            er[i] = res[i].found ? 0.0 : halo[i];
        }
        const BlockSet refinedSet(blk, er, gray);
        std::vector<OneResult> next(n);
        for (size_t i = 0; i < n; ++i)
            next[i] = searched[i] ? RefineOne(ss, refinedSet.For(i, rects[i], reach), rects[i], t, true, true, &cache[i])
                                  : res[i];
        res.swap(next);
    }
    if (trace)
        for (size_t i = 0; i < n; ++i) TraceOne(trace, res[i], SubjectOf((*groups)[i]), t);
    std::vector<Refined> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = Refined{rects[i], res[i], !Sound(res[i].rect, rects[i])};
    /* no two refined rectangles may overlap: undo both where they would
     * (rectangles that overlap have boxes that meet); prints laid edge to
     * edge may share a sliver along the side where they meet */
    std::vector<Box> boxes(n);
    for (size_t i = 0; i < n; ++i) boxes[i] = BoxOf(ra::Corners(out[i].res.rect));
    const BoxIndex refinedBoxes(boxes);
    std::vector<size_t> near;
    for (size_t i = 0; i < n; ++i) {
        refinedBoxes.Near(boxes[i], &near);
        for (size_t j : near)
            if (j > i && Overlap(out[i].res.rect, out[j].res.rect, t.touchPx) &&
                ra::OverlapArea(ra::Corners(rects[i]), ra::Corners(rects[j])) == 0) {
                out[i].undone = out[j].undone = true;
                if (trace) {
                    const double shared =
                        ra::OverlapArea(ra::Corners(out[i].res.rect), ra::Corners(out[j].res.rect));
                    const int32_t a = SubjectOf((*groups)[i]), b = SubjectOf((*groups)[j]);
                    trace.Event("prints.result", ResultReason::put_back_overlap, a, rects[i],
                                {{"other", (double)b}, {"overlap_px2", shared}});
                    trace.Event("prints.result", ResultReason::put_back_overlap, b, rects[j],
                                {{"other", (double)a}, {"overlap_px2", shared}});
                }
            }
    }
    return out;
}

RF_PRINT MakePrint(const Refined& f, const std::vector<int>& group, const RF_RECT& exact)
{
    RF_PRINT p;
    std::memset(&p, 0, sizeof p);
    p.location = (int16_t)(group[0] + 1);
    p.joined = (int16_t)(group.size() > 1 ? group[1] + 1 : 0);
    p.exact = exact;
    if (f.undone) {
        p.print = p.picture = f.start;
    } else {
        p.print = f.res.rect;
        p.picture = f.res.found ? f.res.picture : f.res.rect;
        p.bordered = f.res.found && f.res.bordered;
        std::copy(f.res.e, f.res.e + 4, p.moved);
    }
    p.dtheta = p.print.theta - exact.theta;
    const bool moved = p.moved[0] != 0 || p.moved[1] != 0 || p.moved[2] != 0 || p.moved[3] != 0;
    p.refined = (int16_t)(moved || p.dtheta != 0 || p.joined != 0 || p.location == 0);
    return p;
}

}  // namespace
}  // namespace print


int16_t RefinePrintsWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                         const PrintTunables& tun, ra::Trace trace, RF_PRINTS* out)
{
    if (out == nullptr) return rfParameterErr;
    PrintTunables copy = tun; /* the binding reads through a non-const pointer */
    if (ra::CheckTunables(BindTunables(&copy), nullptr) != ra::TunableStatus::ok) return rfParameterErr;
    int16_t err = CheckImage(doc);
    if (err != rfNoErr) return err;
    if ((err = CheckAnalysis(doc, analyzer)) != rfNoErr) return err;
    if (result.ImgType != itPhoto || result.ImgLabel < 0) {
        out->count = 0;
        out->print = nullptr;
        return rfNoErr;
    }
    if (result.ImgLabel != PhotoLabelOf(analyzer)) return rfImageMismatch;
    try {
        std::vector<RF_RECT> exact, start;
        for (int32_t n = 1; n <= result.ImgLabel; ++n) {
            IMG_LOCATION loc;
            std::memset(&loc, 0, sizeof loc);
            if (analyzer.GetLocation((int16_t)n, &loc) != eNoErr) return rfNotAnalyzed;
            /* the analysis clips its rectangles to its image */
            if (loc.leftPoint < 0 || loc.topPoint < 0 || (int64_t)loc.leftPoint + loc.locateW > doc.ImageW ||
                (int64_t)loc.topPoint + loc.locateH > doc.ImageH)
                return rfImageMismatch;
            exact.push_back(RectOfLocation(loc));
            /* the analysis may give a location a negative side: its print starts with none */
            start.push_back(exact.back());
            start.back().w = std::max(0.0, start.back().w);
            start.back().h = std::max(0.0, start.back().h);
        }
        ra::GrayImage gray(doc);
        std::vector<std::vector<int>> groups(exact.size());
        for (size_t i = 0; i < exact.size(); ++i) groups[i] = {(int)i};
        print::Recovered recovered;
        if (tun.recover) recovered = print::RecoverAreas(analyzer, gray, doc.ImgResolution, tun, start, trace);
        if (!tun.joinParts) recovered.parts.clear();
        const std::vector<print::Refined> refined =
            print::RefineAll(gray, doc.ImgResolution, tun, start, recovered, trace, &groups);
        if (refined.empty()) {
            out->count = 0;
            out->print = nullptr;
            return rfNoErr;
        }
        RF_PRINT* list = static_cast<RF_PRINT*>(std::malloc(refined.size() * sizeof(RF_PRINT)));
        if (list == nullptr) return rfMemFullErr;
        for (size_t i = 0; i < refined.size(); ++i)
            list[i] = print::MakePrint(refined[i], groups[i], groups[i][0] < 0 ? refined[i].start : exact[(size_t)groups[i][0]]);
        out->count = (int32_t)refined.size();
        out->print = list;
        return rfNoErr;
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    } catch (...) {
        /* nothing else throws here; whatever might, stays inside */
        return rfMemFullErr;
    }
}

}  // namespace refine

int16_t RefinePrints(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                     RF_PRINTS* out)
{
    return refine::RefinePrintsWith(doc, analyzer, result, refine::PrintTunables(), ra::Trace(), out);
}

void ReleasePrints(RF_PRINTS* prints)
{
    if (prints == nullptr) return;
    std::free(prints->print);
    prints->print = nullptr;
    prints->count = 0;
}