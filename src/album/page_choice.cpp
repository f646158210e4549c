/*
 * page_choice.cpp
 *
 * The automatic choice of the album mode.  Reads the working image (the
 * glass test along the border) and, when the border is not glass (or is
 * the glass around one leaf lying on it) and the exact analysis saw no
 * printed page, one run of the page model and the
 * candidate search; makes the answer: an album page holds at least one
 * solid print and, on paper as smooth as a printer's sheet, little ink
 * outside its prints.
 *
 * Entry points, in data-flow order: GlassShare, CountSolid, StrayInk,
 * IsAlbumPageWith, IsAlbumPage.
 */
#include <algorithm>
#include <cmath>
#include <new>

#include "album.h"
#include "page_analysis.h"

namespace album {

double GlassShare(const Work& wk, const AlbumTunables& t)
{
    const int in = (int)std::lround(t.glassRingInMm / wk.mmPerPx), out = (int)std::lround(t.glassRingOutMm / wk.mmPerPx);
    int glass = 0, all = 0;
    double chroma = 0, luma = 0, luma2 = 0;
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x) {
            const int edge = std::min({x, y, wk.w - 1 - x, wk.h - 1 - y});
            if (edge < in || edge >= out) continue;
            const Rgb& c = wk.At(x, y);
            ++all;
            if (Luma(c) < t.glassLuma || Chroma(c) > t.glassChroma) continue;
            ++glass;
            chroma += Chroma(c), luma += Luma(c), luma2 += Luma(c) * Luma(c);
        }
    if (glass == 0) return all ? 0.0 : 1.0;
    /* Empty glass is neutral and even; a white album page is tinted and
     * mottled, its light fall-off included. */
    const double mean = luma / glass, spread = std::sqrt(std::max(0.0, luma2 / glass - mean * mean));
    if (chroma / glass >= t.paperTint && spread >= t.paperMottle) return 0.0;
    return (double)glass / all;
}

namespace {

/* A working rectangle set up for many inside tests. */
struct RectTest {
    double cx, cy, c, s, hw, hh;
    RectTest(const WorkRect& r, double margin)
        : cx(r.cx), cy(r.cy), c(std::cos(r.theta)), s(std::sin(r.theta)), hw(r.w / 2 + margin), hh(r.h / 2 + margin)
    {
    }
    bool Inside(double x, double y) const
    {
        const double u = c * (x - cx) + s * (y - cy), v = -s * (x - cx) + c * (y - cy);
        return std::abs(u) <= hw && std::abs(v) <= hh;
    }
};

/* Share of the lines across a candidate's middle, along either axis, that
 * are nearly all page: the gaps between the lines of a text block; a
 * picture has next to none (its border, page-like on a light page, lies
 * outside the middle). */
double PageLines(const Work& wk, const Mask& page, const WorkRect& r, const AlbumTunables& t)
{
    const double rad = std::hypot(r.w, r.h) / 2 + 1;
    const RectTest in(r, 0);
    const int nu = std::max(1, (int)std::ceil(r.w)), nv = std::max(1, (int)std::ceil(r.h));
    std::vector<int> cu(nu, 0), pu(nu, 0), cv(nv, 0), pv(nv, 0);
    for (int y = std::max(0, (int)(r.cy - rad)); y <= std::min(wk.h - 1, (int)(r.cy + rad)); ++y)
        for (int x = std::max(0, (int)(r.cx - rad)); x <= std::min(wk.w - 1, (int)(r.cx + rad)); ++x) {
            const double px = x + 0.5 - in.cx, py = y + 0.5 - in.cy;
            const double u = in.c * px + in.s * py, v = -in.s * px + in.c * py;
            if (std::abs(u) > in.hw || std::abs(v) > in.hh) continue;
            const int iu = std::min(nu - 1, (int)(u + r.w / 2)), iv = std::min(nv - 1, (int)(v + r.h / 2));
            const int pg = page[(size_t)y * wk.w + x];
            ++cu[iu], pu[iu] += pg, ++cv[iv], pv[iv] += pg;
        }
    auto share = [&t](const std::vector<int>& c, const std::vector<int>& p) {
        const int n = (int)c.size(), skip = (int)(n * t.lineSkipShare);
        int lines = 0, gaps = 0;
        for (int i = skip; i < n - skip; ++i) {
            if (c[i] == 0) continue;
            ++lines;
            gaps += p[i] >= t.linePage * c[i];
        }
        return lines ? (double)gaps / lines : 0.0;
    };
    return std::max(share(cu, pu), share(cv, pv));
}

}  // namespace

/* Candidates whose rectangle is mostly ink before any hole was filled, and
 * little of it page-coloured nor crossed by lines of page: an album page
 * nearly always holds one such print, while the rooms of a plan or the
 * boxes of a form are frame lines around empty page and a text block is
 * strokes with page between them (blurred together into edge-dense ink). */
int CountSolid(const Work& wk, const Mask& ink, const Mask& page, const std::vector<Candidate>& cands,
               const AlbumTunables& t)
{
    int solid = 0;
    for (const Candidate& c : cands) {
        const double rad = std::hypot(c.rect.w, c.rect.h) / 2 + 1;
        const RectTest in(c.rect, 0);
        int64_t inked = 0, all = 0, pg = 0;
        for (int y = std::max(0, (int)(c.rect.cy - rad)); y <= std::min(wk.h - 1, (int)(c.rect.cy + rad)); ++y)
            for (int x = std::max(0, (int)(c.rect.cx - rad)); x <= std::min(wk.w - 1, (int)(c.rect.cx + rad)); ++x) {
                if (!in.Inside(x + 0.5, y + 0.5)) continue;
                ++all;
                inked += ink[(size_t)y * wk.w + x];
                pg += page[(size_t)y * wk.w + x];
            }
        solid += all > 0 && (double)inked >= t.solidShare * (double)all && (double)pg < t.solidPageMax * (double)all &&
                 PageLines(wk, page, c.rect, t) < t.pageLinesMax;
    }
    return solid;
}

/* Ink share of the page outside the candidates and the cover bands: a few
 * captions on an album page, text blocks on a printed page. */
double StrayInk(const Work& wk, const Mask& ink, const Mask& outside, const std::vector<Candidate>& cands,
                const AlbumTunables& t)
{
    const double margin = t.strayMarginMm / wk.mmPerPx;
    std::vector<RectTest> rects;
    for (const Candidate& c : cands) rects.emplace_back(c.rect, margin);
    int64_t inked = 0, all = 0;
    for (int y = 0; y < wk.h; ++y)
        for (int x = 0; x < wk.w; ++x) {
            const size_t k = (size_t)y * wk.w + x;
            if (outside[k]) continue;
            bool inPrint = false;
            for (const RectTest& r : rects)
                if (r.Inside(x + 0.5, y + 0.5)) {
                    inPrint = true;
                    break;
                }
            if (inPrint) continue;
            ++all;
            inked += ink[k];
        }
    return all ? (double)inked / (double)all : 0.0;
}

int16_t IsAlbumPageWith(const DOCUMENT_DATA& doc, const IMG_TYPE_DATA* exact, const AlbumTunables& t, ra::Trace trace,
                        int16_t* isAlbum, RF_ALBUM_PAGE* page, PageCheck* keep)
{
    if (keep) keep->scan.reset();
    if (isAlbum == nullptr) return rfParameterErr;
    *isAlbum = 0;
    Source src;
    if (!src.Init(doc) || !TunablesFit(t)) return rfParameterErr;
    try {
        const bool printed = exact && (exact->ImgType == itTextLine || exact->ImgType == itText ||
                                       exact->ImgType == itMixedDoc);
        const Work wk = Reduce(src, t);
        const double glass = GlassShare(wk, t);
        /* Loose prints on the glass, or a printed page: the answer is no
         * whatever the page model would find, and on a glass scan the model
         * would cost more than the exact analysis's second pass. */
        LeafBox leaf;
        if ((glass >= t.glassShareMax && !FindLeaf(wk, t, &leaf)) || printed) {
            if (page) {
                *page = RF_ALBUM_PAGE{};
                page->glassShare = glass;
            }
            if (trace)
                trace.Event("album.choice", printed ? ChoiceReason::printed_page_by_exact : ChoiceReason::glass_along_border,
                            -1, {{"glass_share", glass}, {"glass_share_max", t.glassShareMax}});
            return rfNoErr;
        }
        PageScan scan = ScanScan(src, wk, AlbumDefaults(), t, trace, false);
        const PageResult res = FitScan(scan, false, t, trace);
        if (page) *page = res.page;
        const double strayMax = res.page.noise < t.smoothNoise ? t.strayInkSmooth : t.strayInkMax;
        *isAlbum = (int16_t)(res.page.glassShare < t.glassShareMax && res.page.solid > 0 && !printed &&
                             res.page.strayInk < strayMax);
        if (keep && *isAlbum) {
            scan.whole = src;
            scan.t = t;
            keep->scan = std::make_unique<PageScan>(std::move(scan));
        }
        if (trace) {
            const ChoiceReason why = *isAlbum                         ? ChoiceReason::album_page
                                     : res.page.solid <= 0            ? ChoiceReason::no_solid_print
                                     : res.page.noise < t.smoothNoise ? ChoiceReason::stray_ink_on_smooth_paper
                                                                      : ChoiceReason::stray_ink;
            trace.Event("album.choice", why, -1,
                        {{"glass_share", res.page.glassShare}, {"stray_ink", res.page.strayInk}, {"stray_ink_max", strayMax},
                         {"noise", res.page.noise}, {"candidates", (double)res.page.candidates}, {"solid", (double)res.page.solid}});
        }
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    }
    return rfNoErr;
}

}  // namespace album

int16_t IsAlbumPage(const DOCUMENT_DATA& doc, const IMG_TYPE_DATA* exact, int16_t* isAlbum, RF_ALBUM_PAGE* page)
{
    return album::IsAlbumPageWith(doc, exact, album::AlbumTunables{}, ra::Trace{}, isAlbum, page);
}
