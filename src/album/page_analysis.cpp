/*
 * page_analysis.cpp
 *
 * One run of the album mode over a page: the working image in; the page
 * model, the ink masks, the candidates and, when asked, each print fitted
 * at full resolution out, duplicates merged.  And the public entry point
 * for the prints.
 *
 * The exact analysis is not run.  It separates dark from a white lid; on
 * an album page its areas are the page itself, and on a candidate's
 * neighbourhood the page is still the background it cannot see, so its
 * answers would only have to be undone.
 *
 * Entry points, in data-flow order: AnalysePage, AlbumPrintsWith,
 * AlbumDefaults, AlbumPrints, ReleaseAlbum.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "album.h"
#include "page_analysis.h"

namespace album {

namespace {

/* the print sides RF_ALBUM_OPTIONS may ask for (region_album.h) */
const double kLeastPrintMm = 1, kMostPrintMm = 5000;

bool Overlapping(const Box& a, const Box& b, double duplicateShare)
{
    /* overlap share of the smaller, estimated on a grid over the smaller box */
    const Box& s = a.w * a.h <= b.w * b.h ? a : b;
    const Box& l = &s == &a ? b : a;
    const int n = 12;
    int inside = 0;
    const double cs = std::cos(s.theta), ss = std::sin(s.theta), cl = std::cos(l.theta), sl = std::sin(l.theta);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double u = ((i + 0.5) / n - 0.5) * s.w, v = ((j + 0.5) / n - 0.5) * s.h;
            const double x = s.cx + cs * u - ss * v - l.cx, y = s.cy + ss * u + cs * v - l.cy;
            const double lu = cl * x + sl * y, lv = -sl * x + cl * y;
            if (std::abs(lu) <= l.w / 2 && std::abs(lv) <= l.h / 2) ++inside;
        }
    return inside > duplicateShare * n * n;
}

RF_RECT ToRect(const Box& b) { return RF_RECT{b.cx, b.cy, b.w, b.h, b.theta}; }

uint8_t Byte(double v) { return (uint8_t)std::lround(std::min(255.0, std::max(0.0, v))); }

/* The working image, the ink mask and the candidates' outlines on the
 * working image, for a trace that wants images. */
void DrawStages(const Work& wk, const Mask& ink, const std::vector<Candidate>& cands, ra::Trace trace)
{
    const double scale = 1.0 / wk.factor;
    const size_t n = (size_t)wk.w * wk.h;
    std::vector<uint8_t> rgb(n * 3), mask(n);
    for (size_t k = 0; k < n; ++k) {
        rgb[3 * k] = Byte(wk.px[k].r), rgb[3 * k + 1] = Byte(wk.px[k].g), rgb[3 * k + 2] = Byte(wk.px[k].b);
        mask[k] = ink[k] ? 255 : 0;
    }
    trace.Image("album.work", wk.w, wk.h, 3, (uint32_t)wk.w * 3, rgb.data(), scale);
    trace.Image("album.ink_mask", wk.w, wk.h, 1, (uint32_t)wk.w, mask.data(), scale);
    for (const Candidate& c : cands) {
        const double cs = std::cos(c.rect.theta), sn = std::sin(c.rect.theta), hw = c.rect.w / 2, hh = c.rect.h / 2;
        const double corner[5][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}, {-hw, -hh}};
        for (int side = 0; side < 4; ++side) {
            const double* a = corner[side];
            const double* b = corner[side + 1];
            const int steps = (int)std::ceil(2 * std::hypot(b[0] - a[0], b[1] - a[1])) + 1;
            for (int i = 0; i <= steps; ++i) {
                const double u = a[0] + (b[0] - a[0]) * i / steps, v = a[1] + (b[1] - a[1]) * i / steps;
                const int x = (int)std::floor(c.rect.cx + cs * u - sn * v), y = (int)std::floor(c.rect.cy + sn * u + cs * v);
                if (x < 0 || y < 0 || x >= wk.w || y >= wk.h) continue;
                uint8_t* p = &rgb[3 * ((size_t)y * wk.w + x)];
                p[0] = 255, p[1] = 0, p[2] = 255;
            }
        }
    }
    trace.Image("album.candidates", wk.w, wk.h, 3, (uint32_t)wk.w * 3, rgb.data(), scale);
}

}  // namespace

bool TunablesFit(const AlbumTunables& t)
{
    AlbumTunables copy = t;
    std::string which;
    return ra::CheckTunables(BindTunables(&copy), &which) == ra::TunableStatus::ok;
}

namespace {

PageScan ScanPage(const Source& src, const Work& wk, const RF_ALBUM_OPTIONS& opt, const AlbumTunables& t, ra::Trace trace)
{
    PageScan scan;
    scan.src = src;
    scan.factor = wk.factor;
    PageResult& res = scan.res;
    PageModel& pm = scan.pm;
    pm = ModelPage(wk, t);
    const std::vector<double> grad = Gradient(wk);
    ModelMottle(wk, grad, t, &pm);
    res.page.modelled = 1;
    res.page.glassShare = GlassShare(wk, t);
    res.page.pageRgb[0] = pm.dominant.r;
    res.page.pageRgb[1] = pm.dominant.g;
    res.page.pageRgb[2] = pm.dominant.b;
    res.page.noise = pm.noise;

    const std::vector<double> dist = PageDistance(wk, pm);
    const InkMasks masks = FindInk(wk, pm, dist, grad, t, res.page.outside);
    res.pages = OutlinePages(wk, masks, res.page.outside, t, trace);
    for (PageOutline& o : res.pages)
        for (WorkPoint& c : o.corner) c.x *= wk.factor, c.y *= wk.factor;

    Scene sc;
    sc.w = wk.w;
    sc.h = wk.h;
    sc.mmPerPx = wk.mmPerPx;
    /* the cuts' loops step in whole cells: a print is at least one across */
    sc.minPx = std::max(1.0, opt.minPrintMm / wk.mmPerPx);
    sc.maxPx = opt.maxPrintMm / wk.mmPerPx;
    sc.outside = &masks.outside;
    sc.page = &masks.pageLike;
    sc.img = &wk;
    sc.src = &src;
    sc.factor = wk.factor;
    sc.t = &t;
    sc.trace = trace;
    int nextId = 0;
    sc.nextId = &nextId;
    LadderWork work;
    sc.work = &work;
    scan.cands = FindCandidates(sc, masks.ink);
    const std::vector<Candidate>& cands = scan.cands;
    res.page.candidates = (int16_t)std::min<size_t>(cands.size(), INT16_MAX);
    if (trace.images()) DrawStages(wk, masks.ink, cands, trace);

    res.page.strayInk = StrayInk(wk, masks.raw, masks.outside, cands, t);
    res.page.solid = (int16_t)CountSolid(wk, masks.raw, masks.pageLike, cands, t);
    return scan;
}

/* Each candidate's print, fitted at full resolution when fit, duplicates
 * merged. */
PageResult FitPage(const PageScan& scan, bool fit, const AlbumTunables& t, ra::Trace trace)
{
    PageResult res = scan.res;
    const Source& src = scan.src;
    const PageModel& pm = scan.pm;
    const double f = scan.factor;
    for (const Candidate& c : scan.cands) {
        Box coarse{c.rect.cx * f, c.rect.cy * f, c.rect.w * f, c.rect.h * f, c.rect.theta};
        Fitted p;
        FitReason how = FitReason::coarse;
        int wholeSupport = 0;
        if (fit) {
            p = FitPrint(src, pm, scan.factor, coarse, t);
            how = FitReason::fitted;
            /* what trimming took off may have been print after all (a pale picture's thin
             * mask): the rectangle whose sides the edge fit finds better wins */
            if (c.trimmed) {
                const Box whole{c.whole.cx * f, c.whole.cy * f, c.whole.w * f, c.whole.h * f, c.whole.theta};
                const Fitted q = FitPrint(src, pm, scan.factor, whole, t);
                wholeSupport = q.support;
                how = FitReason::fitted_trimmed_over_whole;
                if (q.support > p.support) p = q, how = FitReason::fitted_whole_over_trimmed;
            }
        } else {
            p.print = p.picture = coarse;
        }
        bool dup = false;
        for (Fitted& q : res.prints)
            if (Overlapping(q.print, p.print, t.duplicateShare)) {
                if (p.print.w * p.print.h > q.print.w * q.print.h) q = p;
                dup = true;
                break;
            }
        if (!dup) res.prints.push_back(p);
        if (trace)
            trace.Event("album.fit", dup ? FitReason::duplicate : how, c.id, ToRect(p.print),
                        {{"support", (double)p.support}, {"whole_support", (double)wholeSupport},
                         {"edges_found", p.edgesFound ? 1.0 : 0.0}, {"bordered", p.bordered ? 1.0 : 0.0}});
    }
    return res;
}

}  // namespace

PageResult AnalysePage(const Source& src, const Work& wk, const RF_ALBUM_OPTIONS& opt, bool fit, const AlbumTunables& t,
                       ra::Trace trace)
{
    return FitPage(ScanPage(src, wk, opt, t, trace), fit, t, trace);
}

PageScan ScanScan(const Source& src, const Work& wk, const RF_ALBUM_OPTIONS& opt, const AlbumTunables& t,
                  ra::Trace trace, bool wholeUnlessLeaf)
{
    LeafBox box;
    if (GlassShare(wk, t) < t.glassShareMax || !FindLeaf(wk, t, &box)) return ScanPage(src, wk, opt, t, trace);
    const Source leaf = LeafSource(src, box);
    PageScan scan = ScanPage(leaf, Reduce(leaf, t), opt, t, trace);
    /* a leaf holds a print; a large loose print or document does not */
    if (scan.res.page.solid <= 0) return wholeUnlessLeaf ? ScanPage(src, wk, opt, t, trace) : scan;
    scan.onLeaf = true;
    scan.leaf = box;
    return scan;
}

PageResult FitScan(const PageScan& scan, bool fit, const AlbumTunables& t, ra::Trace trace)
{
    PageResult res = FitPage(scan, fit, t, trace);
    if (!scan.onLeaf) return res;
    const LeafBox& box = scan.leaf;
    if (trace)
        trace.Event("album.page", PageReason::leaf_on_glass, -1,
                    {{"x0", (double)box.x0}, {"y0", (double)box.y0}, {"x1", (double)box.x1}, {"y1", (double)box.y1}});
    for (Fitted& f : res.prints)
        for (Box* b : {&f.print, &f.picture}) b->cx += box.x0, b->cy += box.y0;
    for (PageOutline& o : res.pages)
        for (WorkPoint& c : o.corner) c.x += box.x0, c.y += box.y0;
    return res;
}

namespace {

/* The answer's lists from one run over the scan. */
void AlbumOf(const PageResult& res, const Source& src, RF_ALBUM* out)
{
    out->page = res.page;
    out->leafCount = (int32_t)std::min<size_t>(res.pages.size(), 2);
    for (int32_t i = 0; i < out->leafCount; ++i) {
        const PageOutline& o = res.pages[(size_t)i];
        RF_ALBUM_LEAF& l = out->leaf[i];
        l.side = (int16_t)o.side;
        for (int k = 0; k < 4; ++k) {
            l.corner[k][0] = std::clamp(o.corner[k].x, 0.0, (double)src.w);
            l.corner[k][1] = std::clamp(o.corner[k].y, 0.0, (double)src.h);
        }
    }
    if (res.prints.empty()) return;
    RF_PRINT* list = new RF_PRINT[res.prints.size()];
    for (size_t i = 0; i < res.prints.size(); ++i) {
        const Fitted& f = res.prints[i];
        RF_PRINT& p = list[i];
        std::memset(&p, 0, sizeof p);
        p.refined = f.edgesFound ? 1 : 0;
        p.bordered = f.bordered ? 1 : 0;
        p.exact = p.print = ToRect(f.print);
        p.picture = ToRect(f.picture);
    }
    out->print = list;
    out->count = (int32_t)res.prints.size();
}

}  // namespace

PageCheck::PageCheck() = default;
PageCheck::~PageCheck() = default;

int16_t AlbumPrintsWith(const DOCUMENT_DATA& doc, const RF_ALBUM_OPTIONS* options, const AlbumTunables& t,
                        ra::Trace trace, RF_ALBUM* out, const PageCheck* check)
{
    if (out == nullptr) return rfParameterErr;
    out->count = 0;
    out->print = nullptr;
    out->page = RF_ALBUM_PAGE{};
    out->leafCount = 0;
    Source src;
    if (!src.Init(doc) || !TunablesFit(t)) return rfParameterErr;
    const RF_ALBUM_OPTIONS opt = options ? *options : AlbumDefaults();
    if (!(opt.minPrintMm >= kLeastPrintMm && opt.maxPrintMm >= opt.minPrintMm && opt.maxPrintMm <= kMostPrintMm))
        return rfParameterErr;
    try {
        /* the check scanned this image with the defaults' print sizes and
         * these tunables: only the fits are left */
        const AlbumTunables& checked = check && check->scan ? check->scan->t : t;
        const bool reuse = check && check->scan && check->scan->whole.px == src.px && check->scan->whole.w == src.w &&
                           check->scan->whole.h == src.h && opt.minPrintMm == AlbumDefaults().minPrintMm &&
                           opt.maxPrintMm == AlbumDefaults().maxPrintMm &&
                           std::memcmp(&checked, &t, sizeof t) == 0;
        const PageResult res = reuse ? FitScan(*check->scan, opt.fitEdges != 0, t, trace)
                                     : AnalyseScan(src, Reduce(src, t), opt, opt.fitEdges != 0, t, trace, true);
        AlbumOf(res, src, out);
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    }
    return rfNoErr;
}

}  // namespace album

RF_ALBUM_OPTIONS AlbumDefaults()
{
    RF_ALBUM_OPTIONS o{};
    o.minPrintMm = 38;
    o.maxPrintMm = 260;
    o.fitEdges = 1;
    return o;
}

int16_t AlbumPrints(const DOCUMENT_DATA& doc, const RF_ALBUM_OPTIONS* options, RF_ALBUM* out)
{
    return album::AlbumPrintsWith(doc, options, album::AlbumTunables{}, ra::Trace{}, out);
}

void ReleaseAlbum(RF_ALBUM* album)
{
    if (album == nullptr) return;
    delete[] album->print;
    album->print = nullptr;
    album->count = 0;
}
