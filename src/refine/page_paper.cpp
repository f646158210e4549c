/*
 * page_paper.cpp
 *
 * LookAtPaperWith: is the analysis's picture the page's paper?  The data
 * flows:
 *
 *   analyzer          -> the areas: the located photos of a photo document,
 *                        else the plane's large areas of other types than text
 *   image             -> luma, and the paper level at reduced size (the
 *                        page skew's closing: text vanishes, tone stays)
 *   each area         -> own ink inside it into cells -> the projection
 *                        search's peak ratio; the paper level's distance
 *                        from a profile across one of its axes
 *   the figures       -> page text, page shade or picture
 *
 * A tinted sheet is flat but for mottling, and a bound page darkens toward
 * its gutter along one axis only; a picture's tones vary both ways.
 */
#include "refine/page_paper.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "common/units.h"
#include "refine/refine_internal.h"
#include "refine/skew_internal.h"

namespace refine {

namespace {

using skew::Hole;

struct Paper {
    std::vector<uint8_t> luma, level;
    int32_t w = 0, h = 0, dpi = 0, sw = 0, sh = 0, reduce = 1;
};

PaperArea AreaOf(int16_t location, int32_t label, const RF_RECT& rect, const Paper& p)
{
    PaperArea a;
    a.location = location;
    a.label = label;
    a.rect = rect;
    a.glassShare = rect.w * rect.h / ((double)p.w * p.h);
    return a;
}

/* The plane's areas of other types than text whose longer side and pixels
 * reach the minimums, as upright rectangles of their bounds. */
void PlaneAreas(RegionAnalyzer& analyzer, const Paper& p, const PaperTunables& tun, std::vector<PaperArea>* out)
{
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = analyzer.GetLabelData(&planeBytes);
    const int16_t* info = analyzer.GetLabelInfo(&infoBytes);
    if (plane == nullptr || info == nullptr) return;
    const int32_t areas = infoBytes / 2;
    struct Box {
        int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        int64_t n = 0;
    };
    std::vector<Box> boxes((size_t)areas);
    for (int32_t y = 0; y < p.h; ++y) {
        const int32_t* row = plane + (size_t)y * (size_t)p.w;
        for (int32_t x = 0; x < p.w; ++x) {
            const int32_t v = row[x] - 2;
            if (v < 0 || v >= areas) continue;
            Box& b = boxes[(size_t)v];
            b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            ++b.n;
        }
    }
    const double mm = p.dpi / ra::kMmPerInch;
    for (int32_t k = 0; k < areas; ++k) {
        const int16_t type = info[k];
        const Box& b = boxes[(size_t)k];
        if ((type != itPhoto && type != itDraw && type != itLineart) || b.n == 0) continue;
        const double bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
        if (std::max(bw, bh) < tun.minSideMm * mm || (double)b.n < tun.minAreaMm2 * mm * mm) continue;
        out->push_back(AreaOf(0, k + 2, RF_RECT{b.x0 + bw / 2, b.y0 + bh / 2, bw, bh, 0.0}, p));
    }
}

/* Union-find over the ink's 8-connected runs. */
struct Components {
    std::vector<int32_t> parent;
    std::vector<int32_t> x0, y0, x1, y1;
    std::vector<int64_t> n;
    int32_t Find(int32_t i)
    {
        while (parent[(size_t)i] != i) i = parent[(size_t)i] = parent[(size_t)parent[(size_t)i]];
        return i;
    }
    int32_t Add(int32_t xa, int32_t xb, int32_t y)
    {
        const int32_t id = (int32_t)parent.size();
        parent.push_back(id), x0.push_back(xa), x1.push_back(xb - 1), y0.push_back(y), y1.push_back(y);
        n.push_back(xb - xa);
        return id;
    }
    void Join(int32_t a, int32_t b)
    {
        a = Find(a), b = Find(b);
        if (a == b) return;
        if (a > b) std::swap(a, b);
        parent[(size_t)b] = a;
        x0[(size_t)a] = std::min(x0[(size_t)a], x0[(size_t)b]), x1[(size_t)a] = std::max(x1[(size_t)a], x1[(size_t)b]);
        y0[(size_t)a] = std::min(y0[(size_t)a], y0[(size_t)b]), y1[(size_t)a] = std::max(y1[(size_t)a], y1[(size_t)b]);
        n[(size_t)a] += n[(size_t)b];
    }
};

struct Run {
    int32_t x0, x1, id; /* x0 <= x < x1 */
};

/* Runs of one ink row, each joined to the runs of the row above it touches. */
void RowRuns(const uint8_t* row, int32_t from, int32_t to, int32_t y, const std::vector<Run>& above,
             Components* comps, std::vector<Run>* runs)
{
    runs->clear();
    size_t k = 0;
    for (int32_t x = from; x < to;) {
        if (!row[x]) {
            ++x;
            continue;
        }
        int32_t e = x;
        while (e < to && row[e]) ++e;
        const int32_t id = comps->Add(x, e, y);
        while (k < above.size() && above[k].x1 < x) ++k; /* ends left of x - 1 */
        for (size_t j = k; j < above.size() && above[j].x0 <= e; ++j) comps->Join(id, above[j].id);
        runs->push_back({x, e, id});
        x = e;
    }
}

/* The level a sheet would have under the area: the paper level's profile
 * across the one of the hole's axes it follows better, per reduced cell
 * (cells outside the hole keep their own level).  The mean distance from
 * it, from the plain mean, and the share of cells strayed far from it. */
std::vector<uint8_t> MeasureTone(const Paper& p, const Hole& hole, const PaperTunables& tun, PaperArea* a)
{
    const int32_t bins = tun.profileBins;
    std::vector<double> sum[2] = {std::vector<double>((size_t)bins, 0), std::vector<double>((size_t)bins, 0)};
    std::vector<double> count[2] = {sum[0], sum[0]};
    struct Sample {
        int32_t bin[2];
        size_t at;
    };
    std::vector<Sample> samples;
    double total = 0;
    for (int32_t by = 0; by < p.sh; ++by) {
        for (int32_t bx = 0; bx < p.sw; ++bx) {
            const double dx = (bx + 0.5) * p.reduce - hole.cx, dy = (by + 0.5) * p.reduce - hole.cy;
            const double u = hole.c * dx + hole.s * dy, v = -hole.s * dx + hole.c * dy;
            if (std::fabs(u) > hole.hw || std::fabs(v) > hole.hh) continue;
            Sample sm{{std::min(bins - 1, (int32_t)((u + hole.hw) / (2 * hole.hw) * bins)),
                       std::min(bins - 1, (int32_t)((v + hole.hh) / (2 * hole.hh) * bins))},
                      (size_t)by * (size_t)p.sw + (size_t)bx};
            const double l = p.level[sm.at];
            for (int k = 0; k < 2; ++k) sum[k][(size_t)sm.bin[k]] += l, count[k][(size_t)sm.bin[k]] += 1;
            total += l;
            samples.push_back(sm);
        }
    }
    std::vector<uint8_t> model = p.level;
    if (samples.empty()) return model;
    const double n = (double)samples.size(), mean = total / n;
    double dist[2] = {0, 0}, dm = 0;
    for (const Sample& sm : samples) {
        const double l = p.level[sm.at];
        for (int k = 0; k < 2; ++k) dist[k] += std::fabs(l - sum[k][(size_t)sm.bin[k]] / count[k][(size_t)sm.bin[k]]);
        dm += std::fabs(l - mean);
    }
    const int k = dist[0] <= dist[1] ? 0 : 1;
    int64_t strayed = 0;
    for (const Sample& sm : samples) {
        const double m = sum[k][(size_t)sm.bin[k]] / count[k][(size_t)sm.bin[k]];
        model[sm.at] = (uint8_t)std::lround(m);
        strayed += std::fabs(p.level[sm.at] - m) > tun.strayLevels;
    }
    a->residual = dist[k] / n;
    a->spread = dm / n;
    a->strayShare = (double)strayed / n;
    return model;
}

/* The share of the ink in components of glyph or word size, and their count. */
double GlyphShare(Components* comps, int64_t ink, double shorterPx, double longerPx, int32_t* glyphs)
{
    int64_t small = 0;
    for (int32_t i = 0; i < (int32_t)comps->parent.size(); ++i) {
        if (comps->Find(i) != i) continue;
        const double cw = comps->x1[(size_t)i] - comps->x0[(size_t)i] + 1;
        const double ch = comps->y1[(size_t)i] - comps->y0[(size_t)i] + 1;
        if (std::min(cw, ch) <= shorterPx && std::max(cw, ch) <= longerPx) {
            small += comps->n[(size_t)i];
            ++*glyphs;
        }
    }
    return ink > 0 ? (double)small / (double)ink : 0.0;
}

void Thresholds(double ratio, int32_t diff, uint8_t* t)
{
    for (int32_t v = 0; v < 256; ++v) t[v] = (uint8_t)std::max(0, std::min((int32_t)(v * ratio), v - diff));
}

/* Inside the hole: ink against the paper level (text and thin lines) into
 * cells for the projection search; ink against the sheet's model into
 * components, the share of it in glyph-sized ones (a picture's dark
 * masses are larger). */
void MeasureInk(const Paper& p, const std::vector<uint8_t>& model, const Hole& hole, const PaperTunables& tun,
                const SkewTunables& skewTun, PaperArea* a)
{
    uint8_t threshold[256];
    Thresholds(tun.inkRatio, tun.inkMinDiff, threshold);
    skew::CellBuilder cells(p.w, p.h, p.dpi, skewTun);
    std::vector<uint8_t> row((size_t)p.w + skew::CellBuilder::kRowPad, 0), mass((size_t)p.w, 0);
    int64_t pixels = 0, ink = 0, massInk = 0;
    Components comps, levelComps;
    std::vector<Run> above, runs, levelAbove, levelRuns;
    for (int32_t y = 0; y < p.h; ++y) {
        int32_t from = 0, to = 0;
        if (!skew::HoleSpan(hole, y, p.w, &from, &to)) {
            above.clear(), levelAbove.clear();
            continue;
        }
        const uint8_t* lum = &p.luma[(size_t)y * (size_t)p.w];
        const size_t at = (size_t)std::min(y / p.reduce, p.sh - 1) * (size_t)p.sw;
        int32_t n = 0;
        for (int32_t x = from; x < to; ++x) {
            const size_t cell = at + (size_t)std::min(x / p.reduce, p.sw - 1);
            row[(size_t)x] = lum[x] < threshold[p.level[cell]];
            mass[(size_t)x] = lum[x] < threshold[model[cell]];
            n += row[(size_t)x];
            massInk += mass[(size_t)x];
        }
        pixels += to - from;
        ink += n;
        if (n) cells.AddRow(y, row.data(), from, to);
        RowRuns(mass.data(), from, to, y, above, &comps, &runs);
        RowRuns(row.data(), from, to, y, levelAbove, &levelComps, &levelRuns);
        std::swap(above, runs), std::swap(levelAbove, levelRuns);
        std::fill(row.begin() + from, row.begin() + to, (uint8_t)0);
    }
    cells.Finish();
    a->inkShare = pixels > 0 ? (double)ink / (double)pixels : 0.0;
    a->massShare = pixels > 0 ? (double)massInk / (double)pixels : 0.0;
    const double mm = p.dpi / ra::kMmPerInch;
    a->glyphShare = GlyphShare(&comps, massInk, tun.glyphMm * mm, tun.wordMm * mm, &a->glyphs);
    int32_t levelGlyphs = 0;
    a->levelGlyphShare = GlyphShare(&levelComps, ink, tun.glyphMm * mm, tun.wordMm * mm, &levelGlyphs);
    const double mmPerPx = 1.0 / mm;
    if ((double)ink * mmPerPx * mmPerPx < skewTun.minInkMm2) return;
    const skew::Found found = skew::Search(cells, p.w, p.h, p.dpi, skewTun);
    a->peakRatio = found.peakRatio;
    a->peaked = found.ran && found.interior;
    a->skewDeg = found.deg;
}

PaperReason Verdict(const PaperArea& a, const PaperTunables& tun)
{
    if (a.peaked && a.peakRatio >= tun.textPeakRatio && a.glyphShare >= tun.minGlyphShare &&
        a.massShare <= tun.maxInkShare && a.strayShare <= tun.maxStrayText)
        return PaperReason::page_text;
    /* text lines over a shade: the shade is dark mass against the model, not against the paper level */
    if (a.peaked && a.peakRatio >= tun.shadedPeakRatio && a.levelGlyphShare >= tun.levelGlyphShare &&
        a.glyphShare >= tun.shadedGlyphShare && a.massShare - a.inkShare <= tun.shadedExtraMass &&
        a.massShare <= tun.maxInkShare && a.inkShare >= tun.minInkShare)
        return PaperReason::page_text;
    /* a strip of the page: its lines too short to peak, its ink all glyphs on clean paper */
    if (a.glyphShare >= tun.cleanGlyphShare && a.strayShare <= tun.cleanStray && a.glyphs >= tun.minGlyphs &&
        a.inkShare >= tun.minInkShare && a.massShare <= tun.maxInkShare)
        return PaperReason::page_text;
    const double longer = std::max(a.rect.w, a.rect.h), shorter = std::min(a.rect.w, a.rect.h);
    if (a.inkShare < tun.minInkShare && a.strayShare <= tun.maxStrayShade &&
        a.residual <= tun.shadeResidual * a.spread && longer >= tun.shadeAspect * shorter)
        return PaperReason::page_shade;
    /* the same shade with the ends of the page's lines inside it, its edge torn or browned */
    if (longer >= tun.gutterAspect * shorter && a.residual <= tun.shadeResidual * a.spread &&
        a.strayShare <= tun.gutterStray && a.massShare <= tun.gutterMassShare)
        return PaperReason::page_shade;
    return PaperReason::picture;
}

// A page's paper is among its largest areas; the ones past `keep` stay
// unmeasured (too_small), ties kept in the analysis's order.
std::vector<bool> LargestAreas(const std::vector<PaperArea>& areas, int32_t keep)
{
    std::vector<size_t> order(areas.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return areas[a].rect.w * areas[a].rect.h > areas[b].rect.w * areas[b].rect.h;
    });
    std::vector<bool> measured(areas.size(), false);
    for (size_t k = 0; k < order.size() && k < (size_t)std::max(keep, 0); ++k) measured[order[k]] = true;
    return measured;
}

int16_t Look(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
             const PaperTunables& tun, const SkewTunables& skewTun, ra::Trace trace, PaperLook* out)
{
    if (out == nullptr || CheckImage(doc) != rfNoErr) return rfParameterErr;
    SkewTunables skewCopy = skewTun;
    PaperTunables copy = tun;
    if (ra::CheckTunables(BindTunables(&copy), nullptr) != ra::TunableStatus::ok || !skew::Usable(skewCopy))
        return rfParameterErr;
    const int16_t analysed = CheckAnalysis(doc, analyzer);
    if (analysed != rfNoErr) return analysed;

    Paper p;
    p.w = doc.ImageW, p.h = doc.ImageH, p.dpi = doc.ImgResolution;
    std::vector<PaperArea> areas;
    if (result.ImgType == itPhoto) {
        for (int16_t i = 1; i <= result.ImgLabel; ++i) {
            IMG_LOCATION loc{};
            if (analyzer.GetLocation(i, &loc) != eNoErr) return rfParameterErr;
            areas.push_back(AreaOf(i, 0, RectOfLocation(loc), p));
        }
    } else {
        PlaneAreas(analyzer, p, tun, &areas);
    }
    out->areas.clear();
    if (areas.empty()) return rfNoErr;
    p.luma = skew::LumaPlane(doc);
    p.reduce = skew::PaperReduce(p.dpi, skewTun);
    p.level = skew::PaperLevel(p.luma, p.w, p.h, p.dpi, skewTun, &p.sw, &p.sh);
    const double inset = tun.insetMm / ra::kMmPerInch * p.dpi;
    const std::vector<bool> measured = LargestAreas(areas, tun.maxAreas);
    for (size_t k = 0; k < areas.size(); ++k) {
        PaperArea& a = areas[k];
        const Hole hole = skew::HoleOf(a.rect.cx, a.rect.cy, a.rect.w, a.rect.h, a.rect.theta, -inset);
        if (measured[k] && hole.hw > 0 && hole.hh > 0) {
            MeasureInk(p, MeasureTone(p, hole, tun, &a), hole, tun, skewTun, &a);
            a.verdict = Verdict(a, tun);
        }
        if (trace)
            trace.Event("paper.area", a.verdict, a.location > 0 ? a.location : a.label, a.rect,
                        {{"glassShare", a.glassShare}, {"inkShare", a.inkShare}, {"peakRatio", a.peakRatio},
                         {"peaked", double(a.peaked)}, {"skewDeg", a.skewDeg}, {"residual", a.residual},
                         {"spread", a.spread}, {"plane", double(a.location == 0)},
                         {"glyphShare", a.glyphShare}, {"glyphs", double(a.glyphs)},
                         {"levelGlyphShare", a.levelGlyphShare},
                         {"massShare", a.massShare}, {"strayShare", a.strayShare}});
    }
    out->areas = std::move(areas);
    return rfNoErr;
}

}  // namespace

int16_t LookAtPaperWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                        const PaperTunables& paper, const SkewTunables& skew, ra::Trace trace, PaperLook* out)
{
    try {
        return Look(doc, analyzer, result, paper, skew, trace, out);
    } catch (...) {
        return rfMemFullErr;
    }
}

}  // namespace refine
