// Glasses of photo prints built in code at 150 dpi, the analysis with the
// tool's defaults and RefinePrints over it, and where the prints it found
// lie: shared by the print refinement's tests.
#ifndef RA_TESTS_PRINT_RIG_H
#define RA_TESTS_PRINT_RIG_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "region_analyzer.h"
#include "region_refine.h"
#include "fixtures.h"
#include "scenes.h"

namespace print_rig {

using scene::Glass;
inline const int kDpi = 150;
inline const double kDeg = M_PI / 180;

inline double Px(double mm) { return mm * kDpi / 25.4; }

// A photo print: paper of the given level with borders (mm, left, top,
// right, bottom of its own frame) around a picture, corners rounded by
// radiusMm; shadow is the depth of a soft dark line just outside the paper.
struct PrintOnGlass {
    double cx, cy, wMm, hMm, angleDeg;
    double border[4];
    double radiusMm;
    int paper;
    int shadow;
};

// Centre of the picture inside the print, in image coordinates.
inline void PictureCentre(const PrintOnGlass& p, double* x, double* y)
{
    const double a = p.angleDeg * kDeg, c = std::cos(a), s = std::sin(a);
    const double du = Px(p.border[0] - p.border[2]) / 2, dv = Px(p.border[1] - p.border[3]) / 2;
    *x = p.cx + c * du - s * dv;
    *y = p.cy + s * du + c * dv;
}

inline void AddPrint(Glass& g, const PrintOnGlass& p, uint64_t seed)
{
    const double a = p.angleDeg * kDeg, c = std::cos(a), s = std::sin(a);
    const double hw = Px(p.wMm) / 2, hh = Px(p.hMm) / 2, rad = Px(p.radiusMm);
    const double reach = std::hypot(hw, hh) + 4;
    for (int y = (int)(p.cy - reach); y <= (int)(p.cy + reach); ++y)
        for (int x = (int)(p.cx - reach); x <= (int)(p.cx + reach); ++x) {
            const double dx = x + 0.5 - p.cx, dy = y + 0.5 - p.cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            // distance outside the rounded rectangle (negative inside)
            const double qu = std::fabs(u) - (hw - rad), qv = std::fabs(v) - (hh - rad);
            const double out = std::hypot(std::max(qu, 0.0), std::max(qv, 0.0)) + std::min(std::max(qu, qv), 0.0) - rad;
            if (out <= 0) g.set(x, y, p.paper, p.paper, p.paper - 1);
            else if (p.shadow && out <= 5) {
                // a soft dark line along the edge, deepest a pixel out
                const int d = (int)std::lround(p.shadow * std::exp(-0.5 * (out - 1) * (out - 1)));
                g.set(x, y, p.paper - d, p.paper - d, p.paper - 1 - d);
            }
        }
    double px, py;
    PictureCentre(p, &px, &py);
    scene::AddPhoto(g, px, py, Px(p.wMm - p.border[0] - p.border[2]), Px(p.hMm - p.border[1] - p.border[3]), a,
                    true, seed);
}

// An off-white glass with a little noise.
inline Glass MakeGlass(int w, int h, int level)
{
    Glass g(w, h, level, level, level - 1);
    scene::Rng rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int n = (int)(rng.next() % 3) - 1;
            g.set(x, y, level + n, level + n, level - 1 + n);
        }
    return g;
}

// The analysis with the tool's default parameters, and its refinement.
struct Refinement {
    DOCUMENT_DATA doc;
    std::unique_ptr<RegionAnalyzer> ra;
    IMG_TYPE_DATA result{};
    int16_t analysed = -1;
    RF_PRINTS prints{0, nullptr};
    int16_t refined = -1;

    explicit Refinement(Glass& g, bool refine = true)
    {
        doc = fixture::DocFor(g.rgb.data(), g.w, g.h, (uint32_t)g.w * 3, 0, kDpi);
        doc.LineRate = 0.3;
        doc.PhotoRate = 0.2;
        doc.diff = 60;
        doc.LimitEdge = 0;
        TIP_THRESHOLD bands = scene::NoBands();
        ra.reset(new RegionAnalyzer(&doc, bands));
        ra->SetSatThreshold(0.04);
        ra->SetLinePer(50);
        analysed = ra->DetectImgType(&result);
        if (refine) refined = RefinePrints(doc, *ra, result, &prints);
    }
    ~Refinement() { ReleasePrints(&prints); }
};

// Outward offsets (left, top, right, bottom) of r's sides from those of the
// print p, in p's frame.
inline std::vector<double> SideOffsets(const PrintOnGlass& p, const RF_RECT& r)
{
    const double a = p.angleDeg * kDeg, c = std::cos(a), s = std::sin(a);
    const double dx = r.cx - p.cx, dy = r.cy - p.cy;
    const double du = c * dx + s * dy, dv = -s * dx + c * dy;
    const double hw = Px(p.wMm) / 2, hh = Px(p.hMm) / 2;
    return {-(du - r.w / 2) - hw, -(dv - r.h / 2) - hh, (du + r.w / 2) - hw, (dv + r.h / 2) - hh};
}

// The refined print nearest to (x, y).
inline const RF_PRINT* Nearest(const RF_PRINTS& prints, double x, double y)
{
    const RF_PRINT* best = nullptr;
    for (int32_t i = 0; i < prints.count; ++i) {
        const RF_PRINT& q = prints.print[i];
        if (!best || std::hypot(q.print.cx - x, q.print.cy - y) < std::hypot(best->print.cx - x, best->print.cy - y))
            best = &q;
    }
    return best;
}

// Outward offset of r's side k from p's.
inline double Beyond(const PrintOnGlass& p, const RF_RECT& q, int k) { return SideOffsets(p, q)[(size_t)k]; }

inline std::string Describe(const RF_PRINT& q)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "print %.1f,%.1f %.1fx%.1f %.3f deg; exact %.1fx%.1f %.3f deg; moved %.1f %.1f %.1f %.1f",
                  q.print.cx, q.print.cy, q.print.w, q.print.h, q.print.theta / kDeg, q.exact.w, q.exact.h,
                  q.exact.theta / kDeg, q.moved[0], q.moved[1], q.moved[2], q.moved[3]);
    return buf;
}

// The analysis found a photo, and the refinement one print.
inline void ExpectOneRefinedPrint(const Refinement& run)
{
    ASSERT_EQ(run.result.ImgType, itPhoto);
    ASSERT_EQ(run.refined, rfNoErr);
    ASSERT_EQ(run.prints.count, 1);
}

inline const int kGlass = 238;

}  // namespace print_rig

#endif
