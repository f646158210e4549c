/*
 * ladder.cpp
 *
 * The one candidate ladder.  Reads a blob; judges it (too small, too
 * large, too long, touching the image edge, far from rectangular, or a
 * print as it is), tries the cuts in turn where it may hold more than one
 * print, judges each cut's pieces the same way one level deeper, and adds
 * what it keeps to the candidates, its tabs of tape and photo corners
 * trimmed off by a wide opening (the fit chooses between the trimmed and
 * the whole rectangle).  The depth limit and the page's work budget live
 * here only.
 *
 * Entry points: ShapeOf, Judge.
 */
#include <algorithm>
#include <cmath>

#include "candidates.h"

namespace album {

namespace {

/* Which verdicts a cut is tried on. */
enum class When { always, print, not_print };

struct Rung {
    When when;
    Cut (*find)(const Scene& sc, const Blob& b, const Shape& s);
};

double Aspect(const WorkRect& q) { return std::max(q.w, q.h) / std::max(1.0, std::min(q.w, q.h)); }

/* The cuts in the order they are tried; the first whose pieces keep a
 * print wins.  A print as it is may still be two overlapping ones (their
 * union is nearly a rectangle) or two side by side; what is not a print
 * may still hold some at its necks or in two halves. */
const Rung kRungs[] = {
    {When::always, [](const Scene& sc, const Blob& b, const Shape& s) { return GapCut(sc, b, s.r); }},
    {When::always,
     [](const Scene& sc, const Blob& b, const Shape& s) {
         return StepCut(sc, b, s.r, sc.t->stepShare, sc.t->outlineStepMm);
     }},
    {When::always, [](const Scene& sc, const Blob& b, const Shape& s) { return BorderBandCut(sc, b, s.r); }},
    {When::print,
     [](const Scene& sc, const Blob& b, const Shape& s) {
         return s.fill < sc.t->fillSolid ? HalvesCut(sc, b, s.r, s.fill, sc.t->cutSolid) : Cut{};
     }},
    /* tabs of tape lengthen a print, photo corners cut off may seem to; the piece of a cut
     * may be the visible part of a covered one */
    {When::print,
     [](const Scene& sc, const Blob& b, const Shape& s) {
         const AlbumTunables& t = *sc.t;
         if (!(s.whole && std::min(Aspect(s.r), Aspect(Trimmed(sc, b, s.r))) > t.unionAspect)) return Cut{};
         return StepCut(sc, b, s.r, t.longStepShare, 0, s.r.w >= s.r.h ? 0 : 1, std::min(s.r.w, s.r.h) / t.unionAspect);
     }},
    {When::not_print, [](const Scene& sc, const Blob& b, const Shape&) { return NeckCut(sc, b); }},
    {When::not_print,
     [](const Scene& sc, const Blob& b, const Shape& s) { return HalvesCut(sc, b, s.r, s.fill, sc.t->fillMin); }},
    /* solid but too long for one print: two prints end to end, cut at their clearest step */
    {When::not_print,
     [](const Scene& sc, const Blob& b, const Shape& s) {
         const AlbumTunables& t = *sc.t;
         if (!(s.fill >= t.fillKeep && std::max(s.r.w, s.r.h) > t.maxAspect * std::min(s.r.w, s.r.h))) return Cut{};
         return StepCut(sc, b, s.r, t.longStepShare, 0, s.r.w >= s.r.h ? 0 : 1);
     }},
};

template <class Reason>
void Emit(const Scene& sc, const char* stage, Reason reason, int id, const WorkRect& r, const Figures& f)
{
    const RF_RECT rect = sc.ScanRect(r);
    switch (f.n) {
    case 0: sc.trace.Event(stage, reason, id, rect); break;
    case 1: sc.trace.Event(stage, reason, id, rect, {f.f[0]}); break;
    case 2: sc.trace.Event(stage, reason, id, rect, {f.f[0], f.f[1]}); break;
    case 3: sc.trace.Event(stage, reason, id, rect, {f.f[0], f.f[1], f.f[2]}); break;
    default: sc.trace.Event(stage, reason, id, rect, {f.f[0], f.f[1], f.f[2], f.f[3]}); break;
    }
}

void Note(const Scene& sc, CandidateReason reason, int id, const Shape& s)
{
    if (!sc.trace) return;
    Figures f;
    f.Add("long_mm", std::max(s.r.w, s.r.h) * sc.mmPerPx);
    f.Add("short_mm", std::min(s.r.w, s.r.h) * sc.mmPerPx);
    f.Add("fill", s.fill);
    Emit(sc, "album.candidate", reason, id, s.r, f);
}

/* A blob taken as a print: its trimmed rectangle, the whole one kept for
 * the fit to choose from. */
Candidate Kept(const Scene& sc, const Blob& b, const WorkRect& r, double fill, int id)
{
    const WorkRect trimmed = Trimmed(sc, b, r);
    return Candidate{trimmed, fill, trimmed.w * trimmed.h < r.w * r.h, r, id};
}

/* Adds cells to the page's work; false once the budget is spent. */
bool Spend(const Scene& sc, double cells)
{
    LadderWork& work = *sc.work;
    work.boxCells += cells;
    return work.boxCells <= sc.t->ladderWork * sc.w * sc.h && work.judged <= sc.t->ladderJudged;
}

/* Whether the pieces of split of b keep a print, by its rule; what they
 * keep is added to out. */
bool Take(const Scene& sc, const Blob& b, const WorkRect& r, const Split& given, int depth, std::vector<Candidate>* out)
{
    Split made;
    if (given.pieces.empty()) {
        made.rule = given.rule;
        made.pieces = HalvesAt(sc, b, r, given.line.axis, given.line.theta, given.line.cut);
    }
    const Split& split = given.pieces.empty() ? made : given;
    switch (split.rule) {
    case PieceRule::taken_as_print: {
        const Shape s = ShapeOf(sc, split.pieces[0], false);
        const int id = (*sc.nextId)++;
        out->push_back(Kept(sc, split.pieces[0], s.r, s.fill, id));
        Note(sc, CandidateReason::kept_print, id, s);
        return true;
    }
    case PieceRule::each_judged: {
        const size_t before = out->size();
        for (const Blob& p : split.pieces) Judge(sc, p, depth + 1, out);
        return out->size() > before;
    }
    case PieceRule::every_one_a_print: {
        std::vector<std::vector<Candidate>> kept(split.pieces.size());
        for (size_t i = 0; i < split.pieces.size(); ++i) {
            Judge(sc, split.pieces[i], depth + 1, &kept[i]);
            if (kept[i].empty()) return false;
        }
        for (const std::vector<Candidate>& k : kept) out->insert(out->end(), k.begin(), k.end());
        return true;
    }
    }
    return false;
}

/* The first of cut's splits whose pieces keep a print; false when it
 * offers none or none keeps one. */
bool TakeFirst(const Scene& sc, const Blob& b, const Shape& s, int id, int depth, const Cut& cut,
               std::vector<Candidate>* out)
{
    if (cut.options.empty() && sc.trace) Emit(sc, "album.cut", cut.reason, id, s.r, cut.figures);
    for (const Split& split : cut.options) {
        if (!Spend(sc, 0)) return false;
        if (sc.trace) Emit(sc, "album.cut", split.reason, id, s.r, split.figures);
        if (Take(sc, b, s.r, split, depth, out)) return true;
        if (sc.trace)
            Emit(sc, "album.cut",
                 split.rule == PieceRule::every_one_a_print ? CutReason::scrap_on_one_side : CutReason::pieces_dropped, id,
                 s.r, Figures{});
    }
    return false;
}

}  // namespace

Shape ShapeOf(const Scene& sc, const Blob& b, bool whole)
{
    const AlbumTunables& t = *sc.t;
    Shape s;
    s.whole = whole;
    const BlobMask m = CellMask(sc, b);
    s.box = m.Area();
    s.r = MinAreaRect(b.cells, m, t.candidateTurnDeg);
    const WorkRect& r = s.r;
    s.fill = (double)b.cells.size() / std::max(1.0, r.w * r.h);
    const double shortSide = std::min(r.w, r.h), longSide = std::max(r.w, r.h);
    if (longSide < sc.minPx) {
        s.hopeless = true;
        s.fault = CandidateReason::dropped_too_small;
        return s;
    }
    int touch = 0;
    for (int32_t k : b.cells) {
        const int x = k % sc.w, y = k / sc.w;
        if (x == 0 || y == 0 || x == sc.w - 1 || y == sc.h - 1) ++touch;
    }
    typedef CandidateReason R;
    s.fault = shortSide < sc.minPx                        ? R::dropped_too_small
              : longSide > sc.maxPx                       ? R::dropped_too_large
              : longSide > t.maxAspect * shortSide        ? R::dropped_too_long
              : r.w * r.h > t.maxAreaShare * sc.w * sc.h  ? R::dropped_page_sized
              : touch > t.touchShare * shortSide          ? R::dropped_touches_edge
              : s.fill < t.fillKeep                       ? R::dropped_not_rectangular
                                                          : R::kept_print;
    return s;
}

void Judge(const Scene& sc, const Blob& b, int depth, std::vector<Candidate>* out)
{
    const AlbumTunables& t = *sc.t;
    const Shape s = ShapeOf(sc, b, depth == 0);
    const int id = (*sc.nextId)++;
    /* each judgement and each cut costs some passes over the piece's box, and each
     * split is judged again: the page's budget bounds the ladder however the cuts branch */
    ++sc.work->judged;
    bool spent = !Spend(sc, (double)s.box);
    if (s.hopeless) return Note(sc, s.fault, id, s);
    /* a cut counts only when something of it is kept: pieces that are all dropped were
     * no prints, and the whole may still be one */
    const bool print = s.fault == CandidateReason::kept_print;
    if (depth < t.maxCutDepth) {
        for (const Rung& rung : kRungs) {
            if (!(rung.when == When::always || (rung.when == When::print) == print)) continue;
            if ((spent = spent || !Spend(sc, (double)s.box))) break;
            if (TakeFirst(sc, b, s, id, depth, rung.find(sc, b, s), out)) return Note(sc, CandidateReason::split, id, s);
        }
        spent = spent || !Spend(sc, 0);
    }
    if (sc.trace && (spent || depth >= t.maxCutDepth))
        Emit(sc, "album.cut", spent ? CutReason::work_limit : CutReason::depth_limit, id, s.r, Figures{});
    if (print) {
        out->push_back(Kept(sc, b, s.r, s.fill, id));
        return Note(sc, CandidateReason::kept_print, id, s);
    }
    /* unsplittable: keep it only if its sole fault is a modest shortfall of fill */
    if (s.fault != CandidateReason::dropped_not_rectangular) return Note(sc, s.fault, id, s);
    /* tabs of tape may be all that keeps its fill short */
    double trimmedFill = s.fill;
    Trimmed(sc, b, s.r, &trimmedFill);
    if (std::max(s.fill, trimmedFill) >= (s.whole ? t.fillMinWhole : t.fillMin)) {
        out->push_back(Kept(sc, b, s.r, s.fill, id));
        return Note(sc, CandidateReason::kept_short_of_fill, id, s);
    }
    Note(sc, CandidateReason::dropped_not_rectangular, id, s);
}

}  // namespace album
