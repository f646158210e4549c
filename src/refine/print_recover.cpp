/*
 * print_recover.cpp
 *
 * Areas of the label plane typed otherwise -> prints the analysis missed.
 *
 * A faded or flat picture can fail the analysis's photo test and end up
 * typed as background or drawing, with no location; on the tuning corpora
 * (s601, s611-s614) every such area of 20 mm or more on a photo glass lay
 * inside a print, and the ones filling their rectangle were whole pictures
 * (6 of the 10 prints no exact location found).  Such an area becomes a
 * print when it is large, fills its smallest rectangle, lies clear of every
 * located photo, and has glass or paper just outside most of its sides.
 * A smaller area that fills half its rectangle and lies mostly outside the
 * located photos is kept as a part of a print (the rest of the picture
 * typed as background; 2 of the misses left on the tuning corpora): it
 * only joins a photo (print_join.cpp).
 *
 * Reads the label plane and area types through the analyzer's getters and
 * the gray view just outside each candidate.
 *
 * Entry point: RecoverAreas.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "refine/print_internal.h"

namespace refine {
namespace print {

namespace {

struct AreaScan {
    int32_t count = 0;
    int32_t x0 = std::numeric_limits<int32_t>::max(), y0 = std::numeric_limits<int32_t>::max();
    int32_t x1 = -1, y1 = -1;
};

/* Sides of r with bright glass or paper just outside (1.5 to 3 mm out, the
 * middle of the side): a picture lying on the glass, not a patch of a page. */
int BrightOutside(ra::GrayImage& gray, const RF_RECT& r, int32_t dpi, const PrintTunables& t)
{
    const double a = SpanPx(1.5, dpi, gray), b = SpanPx(3.0, dpi, gray);
    int bright = 0;
    for (int k = 0; k < 4; ++k) {
        const SideFrame sd = SideOf(r, k);
        const Vec p0 = sd.mid - (0.4 * sd.length) * sd.tangent + a * sd.normal;
        const Vec p1 = sd.mid + (0.4 * sd.length) * sd.tangent + b * sd.normal;
        if (!gray.Prepare(std::min(p0.x, p1.x), std::min(p0.y, p1.y), std::max(p0.x, p1.x), std::max(p0.y, p1.y)))
            continue;
        std::vector<double> v;
        const int nt = std::max(kMinRows, (int)(0.8 * sd.length / 2));
        for (int i = 0; i < nt; ++i)
            for (double s = a; s <= b; s += 1.0) {
                const Vec p = sd.mid + (-0.4 * sd.length + 0.8 * sd.length * i / (nt - 1)) * sd.tangent + s * sd.normal;
                const double g = gray.At(p.x, p.y);
                if (std::isfinite(g)) v.push_back(g);
            }
        if (v.size() >= (size_t)nt && Median(v) >= t.brightMin) ++bright;
    }
    return bright;
}

}  // namespace

Recovered RecoverAreas(RegionAnalyzer& analyzer, ra::GrayImage& gray, int32_t dpi, const PrintTunables& t,
                       const std::vector<RF_RECT>& located, ra::Trace trace)
{
    Recovered out;
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = analyzer.GetLabelData(&planeBytes);
    const int16_t* info = analyzer.GetLabelInfo(&infoBytes);
    if (plane == nullptr || info == nullptr || infoBytes < 2) return out;
    const int32_t W = gray.width(), H = gray.height(), areas = infoBytes / 2;
    const double minSide = ra::MmToPx(t.recoverMinMm, dpi), partSide = ra::MmToPx(t.partMinMm, dpi);
    std::vector<AreaScan> scan((size_t)areas);
    for (int32_t y = 0; y < H; ++y) {
        const int32_t* row = plane + (size_t)y * W;
        for (int32_t x = 0; x < W; ++x) {
            const int32_t a = row[x] - 2;
            if (a < 0 || a >= areas || info[a] == itPhoto) continue;
            AreaScan& s = scan[(size_t)a];
            ++s.count;
            s.x0 = std::min(s.x0, x), s.x1 = std::max(s.x1, x);
            s.y0 = std::min(s.y0, y), s.y1 = std::max(s.y1, y);
        }
    }
    /* the photos located or recovered; an overlap needs boxes that meet */
    std::vector<Quad> taken;
    std::vector<Box> boxes;
    for (const RF_RECT& r : located) {
        taken.push_back(ra::Corners(r));
        boxes.push_back(BoxOf(taken.back()));
    }
    BoxIndex takenIndex(boxes);
    std::vector<size_t> near;
    for (int32_t a = 0; a < areas; ++a) {
        const AreaScan& s = scan[(size_t)a];
        if (s.count < partSide * partSide || s.x1 - s.x0 + 1 < partSide || s.y1 - s.y0 + 1 < partSide) continue;
        /* the outline of the area's pixels: each row's first and last pixel, as squares */
        std::vector<Vec> pts;
        for (int32_t y = s.y0; y <= s.y1; ++y) {
            const int32_t* row = plane + (size_t)y * W;
            int32_t lo = -1, hi = -1;
            for (int32_t x = s.x0; x <= s.x1; ++x)
                if (row[x] == a + 2) {
                    if (lo < 0) lo = x;
                    hi = x;
                }
            if (lo < 0) continue;
            pts.insert(pts.end(), {Vec{(double)lo, (double)y}, Vec{(double)lo, y + 1.0}, Vec{hi + 1.0, (double)y},
                                   Vec{hi + 1.0, y + 1.0}});
        }
        const RF_RECT r = ra::SmallestRect(ra::Hull(pts));
        const Quad q = ra::Corners(r);
        double overlap = 0;
        takenIndex.Near(BoxOf(q), &near);
        for (size_t k : near) overlap = std::max(overlap, ra::OverlapArea(taken[k], q));
        const bool whole = r.w >= minSide && r.h >= minSide && s.count >= t.recoverFill * r.w * r.h;
        const int bright = whole && overlap == 0 ? BrightOutside(gray, r, dpi, t) : -1;
        RecoverReason why;
        if (whole && overlap == 0 && bright >= t.recoverSides) {
            out.wholes.push_back(r);
            taken.push_back(q);
            takenIndex.Add(BoxOf(q));
            why = RecoverReason::recovered;
        } else if (r.w >= partSide && r.h >= partSide && s.count >= t.partFill * r.w * r.h &&
                   overlap < t.partOutside * r.w * r.h) {
            out.parts.push_back(r);
            why = RecoverReason::kept_as_part;
        } else {
            why = !(r.w >= minSide && r.h >= minSide) ? RecoverReason::too_small
                  : !whole                             ? RecoverReason::low_fill
                  : overlap > 0                        ? RecoverReason::overlaps_photo
                                                       : RecoverReason::dark_outside;
        }
        if (trace)
            trace.Event("prints.recover", why, 0, r,
                        {{"area", (double)(a + 2)},
                         {"fill", s.count / (r.w * r.h)},
                         {"w_mm", ra::PxToMm(r.w, dpi)},
                         {"h_mm", ra::PxToMm(r.h, dpi)},
                         {"inside_photo_share", overlap / (r.w * r.h)},
                         {"bright_sides", (double)bright}});
    }
    return out;
}

}  // namespace print
}  // namespace refine
