/*
 * print_one.cpp
 *
 * One photo rectangle -> the print: the four side searches of
 * print_sides.cpp, the sides that agree on the paper level moved out, the
 * angle re-fitted from line fits of the found edges and the search
 * repeated with the turned rectangle.  A print moves only when two sides
 * agree on the paper level; one side may be wide (an instant-film bottom),
 * two wide ones are a page's margins; paper that runs on into dark content
 * marks a picture printed on a page.  Sides not seen at first are searched
 * again past a run of this print's paper, or get the smallest border of
 * the others.  Where no border is seen, the angle may still follow the
 * picture's edges, and each side comes in from the glass to the step down
 * to the picture (SideSearch::GlassStep).
 *
 * Entry points: TightenToPicture (a recovered or joined print's start),
 * RefineOne.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "refine/print_internal.h"

namespace refine {
namespace print {

namespace {

RF_RECT TurnedTo(const RF_RECT& r, double theta) { return RF_RECT{r.cx, r.cy, r.w, r.h, theta}; }

/* ---------------------------------------------------------- angle */

struct LineFit {
    double a, b;
    int used;
};

/* Robust least squares offset(t) = a + b t: points beyond 2.5 robust
 * deviations are dropped, up to three times. */
bool FitLine(const std::vector<EdgePoint>& p, LineFit* fit)
{
    const size_t n = p.size();
    if (n < 4) return false;
    std::vector<char> keep(n, 1), nk(n);
    double a = 0, b = 0;
    for (int it = 0; it < 3; ++it) {
        double st = 0, ss = 0, m = 0;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) st += p[i].t, ss += p[i].s, m += 1;
        st /= m;
        ss /= m;
        double sxy = 0, sxx = 0;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) sxy += (p[i].t - st) * (p[i].s - ss), sxx += (p[i].t - st) * (p[i].t - st);
        b = sxx > 0 ? sxy / sxx : 0.0;
        a = ss - b * st;
        std::vector<double> rk;
        for (size_t i = 0; i < n; ++i)
            if (keep[i]) rk.push_back(std::fabs(p[i].s - (a + b * p[i].t)));
        const double sd = std::max(0.5, ra::kMadToSigma * Median(rk));
        int nkCount = 0;
        bool same = true;
        for (size_t i = 0; i < n; ++i) {
            nk[i] = std::fabs(p[i].s - (a + b * p[i].t)) <= 2.5 * sd;
            nkCount += nk[i];
            same = same && nk[i] == keep[i];
        }
        if (nkCount < 4 || same) break;
        keep = nk;
    }
    int used = 0;
    for (char k : keep) used += k;
    *fit = LineFit{a, b, used};
    return true;
}

/* Length-weighted mean turn of the sides' fitted edge lines, radians. */
double AngleFrom(const std::vector<EdgePoint>* pts, const bool* use, const RF_RECT& base)
{
    /* an offset growing along the tangent turns the side: the sign per side */
    static const double kSideSign[4] = {1.0, -1.0, -1.0, 1.0};
    double num = 0, den = 0;
    for (int k = 0; k < 4; ++k) {
        LineFit f;
        if (!use[k] || !FitLine(pts[k], &f)) continue;
        const double L = SideOf(base, k).length;
        const double wgt = f.used * L * L;
        num += wgt * kSideSign[k] * std::atan(f.b);
        den += wgt;
    }
    return den > 0 ? num / den : 0.0;
}

/* Whether sides k and k + 2 of r, moved in by e (<= 0), cross or leave
 * less than a pixel between them: then neither moves. */
bool Crosses(const RF_RECT& r, const double e[4], int k)
{
    return (e[k] < 0 || e[k + 2] < 0) && !((k % 2 == 0 ? r.w : r.h) + e[k] + e[k + 2] >= 1.0);
}

}  // namespace

/* An area's rectangle holds the blurred rim of its picture (5 to 7 px on
 * each side at 300 dpi on the tuning corpora): each side moves in to the
 * strongest gradient near it, the picture's edge, before the search for a
 * border outside.  Only a recovered or joined print moves inward: the union
 * of two parts turned apart overshoots the print (up to 1.9 px past a
 * borderless one's edge on the tuning corpora, none after this). */
namespace {

/* A side whose edge a refined neighbour now touches leaves no glass to
 * measure, or no room for the edge: two prints laid edge to edge.  The
 * earlier search of the same side, which found the edge where the
 * neighbour now begins (within half a millimetre), stands when its paper is
 * that of a side with glass beyond: else its "paper" was glass, and its edge
 * the neighbour's. */
void MeetingEdges(const SideSearch& ss, const PrintTunables& t, const RF_RECT& r, const SideCache& cache,
                  std::shared_ptr<const SideResult> found[4])
{
    for (int k = 0; k < 4; ++k) {
        if (found[k]->ok) continue;
        for (const SideCache::Entry& e : cache.entries) {
            const SideResult& was = *e.result;
            if (e.k != k || e.theta != r.theta || !was.ok || !(e.sBlock > found[k]->sBlock) ||
                std::fabs(was.move - found[k]->sBlock) > ss.mm(0.5))
                continue;
            bool paper = false;
            for (int j = 0; j < 4; ++j)
                paper = paper || (j != k && found[j]->ok && !found[j]->tight &&
                                  std::fabs(found[j]->paper - was.paper) <= t.paperAgree);
            if (paper) found[k] = e.result;
            break;
        }
    }
}

}  // namespace

RF_RECT TightenToPicture(const SideSearch& ss, const Blocks& blocks, const RF_RECT& r)
{
    SideCache cache;
    double e[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const std::shared_ptr<const SideResult> side = ss.Analyse(blocks, r, k, &cache);
        if (side->why != SideReason::no_room || side->sPic != 0) e[k] = std::min(0.0, side->sPic);
    }
    for (int k = 0; k < 2; ++k)
        if (Crosses(r, e, k)) e[k] = e[k + 2] = 0;
    return Moved(r, e, 0.0);
}

OneResult RefineOne(const SideSearch& ss, const Blocks& blocks, const RF_RECT& r, const PrintTunables& t,
                    bool secondLook, bool infer, SideCache* cache)
{
    const double done = ra::DegToRad(t.angleDoneDeg), maxTurn = ra::DegToRad(t.maxDAngDeg);
    double turned = 0;
    RF_RECT base = r;
    OneResult res;
    for (int it = 0; it < t.angleIter; ++it) {
        const bool last = it == t.angleIter - 1;
        std::shared_ptr<const SideResult> found[4];
        for (int k = 0; k < 4; ++k) found[k] = ss.Analyse(blocks, base, k, cache);
        MeetingEdges(ss, t, base, *cache, found);
        const SideResult* sides[4] = {found[0].get(), found[1].get(), found[2].get(), found[3].get()};
        bool ok[4];
        std::vector<double> papers;
        for (int k = 0; k < 4; ++k)
            if ((ok[k] = sides[k]->ok)) papers.push_back(sides[k]->paper);
        const double med = Median(papers);
        int nOk = 0;
        for (int k = 0; k < 4; ++k) nOk += ok[k] = ok[k] && std::fabs(sides[k]->paper - med) <= t.paperAgree;
        if (nOk >= t.minSides) {
            /* a print has at most one wide (instant-film) border; more are a page's margins */
            int wide = 0;
            for (int k = 0; k < 4; ++k) wide += ok[k] && sides[k]->move > ss.mm(t.thickMm);
            if (wide > 1)
                for (int k = 0; k < 4; ++k)
                    if (ok[k] && sides[k]->move > ss.mm(t.thickMm)) ok[k] = false, --nOk;
            /* the same paper running on into dark content: a picture printed on a page */
            for (int k = 0; k < 4; ++k) {
                const SideResult& s = *sides[k];
                if (!ok[k] && s.why == SideReason::dark && s.pSpr <= t.flatMax && !s.tight &&
                    std::fabs(s.paper - med) <= t.paperAgree && s.e - s.sStart >= ss.mm(t.pageRunMm)) {
                    std::fill(ok, ok + 4, false);
                    nOk = 0;
                    break;
                }
            }
        }
        if (nOk < t.minSides) {
            /* no border seen: the sides stay, the angle may follow the picture edges */
            std::vector<EdgePoint> pic[4];
            const bool all[4] = {true, true, true, true};
            for (int k = 0; k < 4; ++k) pic[k] = sides[k]->picPts;
            double dang = AngleFrom(pic, all, base);
            if (std::fabs(turned + dang) > maxTurn) res.refusedTurn = turned + dang, dang = 0;
            if (std::fabs(dang) < done || last) {
                int in = 0;
                bool step[4];
                for (int k = 0; k < 4; ++k) {
                    const double m = ss.GlassStep(*sides[k]);
                    step[k] = m <= 0;
                    res.e[k] = step[k] ? m : 0;
                }
                for (int k = 0; k < 2; ++k)
                    if (Crosses(r, res.e, k)) res.e[k] = res.e[k + 2] = 0, step[k] = step[k + 2] = false;
                for (int k = 0; k < 4; ++k) {
                    res.side[k] = sides[k]->ok ? SideReason::no_border : sides[k]->why;
                    if (step[k]) res.side[k] = SideReason::glass_step, ++in;
                }
                /* all four sides on the print's edge: it blocks as it is, no halo */
                res.found = in == 4;
                res.rect = Moved(TurnedTo(r, r.theta + turned + dang), res.e, 0.0);
                res.picture = res.rect;
                return res;
            }
            turned += dang;
            base = TurnedTo(r, r.theta + turned);
            continue;
        }
        double e[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4; ++k)
            if (ok[k]) e[k] = sides[k]->move;
        bool seen[4] = {ok[0], ok[1], ok[2], ok[3]};
        SideReason how[4];
        for (int k = 0; k < 4; ++k)
            how[k] = ok[k] ? (sides[k]->atPic ? SideReason::print_edge : SideReason::border)
                           : sides[k]->ok ? SideReason::disagrees : sides[k]->why;
        if (secondLook) {
            int signSum = 0;
            std::vector<double> mags;
            for (int k = 0; k < 4; ++k)
                if (ok[k]) signSum += Sign(sides[k]->d), mags.push_back(std::fabs(sides[k]->d));
            const int pol = signSum != 0 ? Sign(signSum) : 1;
            const double dmag = Median(mags);
            for (int k = 0; k < 4; ++k) {
                if (seen[k]) continue;
                const double m2 = ss.SecondLook(*sides[k], med, pol, dmag);
                if (m2 >= 0) e[k] = m2, seen[k] = true, ++nOk, how[k] = SideReason::second_look;
            }
        }
        if (infer && nOk >= t.inferMinSides) {
            double m = kInf;
            for (int k = 0; k < 4; ++k)
                if (seen[k]) m = std::min(m, e[k]);
            for (int k = 0; k < 4; ++k)
                if (!seen[k] && ss.Infer(*sides[k], m, med)) e[k] = m, how[k] = SideReason::inferred;
        }
        std::vector<EdgePoint> pts[4];
        for (int k = 0; k < 4; ++k) pts[k] = sides[k]->pts;
        double dang = AngleFrom(pts, seen, base);
        if (std::fabs(turned + dang) > maxTurn) res.refusedTurn = turned + dang, dang = 0;
        if (std::fabs(dang) < done || last) {
            res.found = true;
            std::copy(e, e + 4, res.e);
            std::copy(how, how + 4, res.side);
            res.rect = Moved(base, e, dang);
            /* the picture: at the picture edge where a border was seen, else the print's side */
            double pic[4];
            for (int k = 0; k < 4; ++k) {
                const bool border = ok[k] && !sides[k]->atPic;
                pic[k] = border ? std::min(sides[k]->sPic, e[k]) : e[k];
                res.bordered = res.bordered || border;
            }
            res.picture = Moved(base, pic, dang);
            return res;
        }
        turned += dang;
        base = TurnedTo(r, r.theta + turned);
    }
    res.rect = r; /* not reached: the last search always returns */
    res.picture = r;
    return res;
}

}  // namespace print
}  // namespace refine
