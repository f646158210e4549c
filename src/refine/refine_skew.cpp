/*
 * refine_skew.cpp
 *
 * RefinePageSkew: the page skew by a projection-profile search, after the
 * exact analysis.  The data flows:
 *
 *   analyzer, image   -> checked; the photos to leave out (the refined
 *                        prints, or the analysis's rectangles)
 *   label plane/image -> ink cells (skew_ink.cpp)
 *   ink cells         -> the best angle and its peak ratio (skew_search.cpp)
 *   the search        -> accepted or refused (peak inside the window, peak
 *                        ratio, ink area), the RF_SKEW record
 *
 * Entry points: RefinePageSkewWith (refine.h), RefinePageSkew.
 */
#include <cmath>
#include <new>
#include <vector>

#include "common/units.h"
#include "refine/refine_internal.h"
#include "refine/skew_internal.h"
#include "region_refine.h"

namespace refine {
namespace skew {

/* Ranges, and every angle the searches reach within the profiles' room. */
bool Usable(const SkewTunables& tun)
{
    SkewTunables copy = tun; /* the binding reads through a non-const pointer */
    return ra::CheckTunables(BindTunables(&copy), nullptr) == ra::TunableStatus::ok &&
           tun.windowDeg + tun.mediumHalfDeg + tun.fineHalfDeg <= tun.shearRoomDeg;
}

namespace {

/* A record's frame lies a pixel inside its object, so a one-pixel photo
 * has sides of -1. */
bool InsideImage(const IMG_LOCATION& loc, const DOCUMENT_DATA& doc)
{
    return loc.leftPoint >= 0 && loc.topPoint >= 0 && loc.locateW >= -1 && loc.locateH >= -1 &&
           (int64_t)loc.leftPoint + loc.locateW <= doc.ImageW && (int64_t)loc.topPoint + loc.locateH <= doc.ImageH;
}

bool RectUsable(const RF_RECT& r)
{
    return std::isfinite(r.cx) && std::isfinite(r.cy) && std::isfinite(r.w) && std::isfinite(r.h) &&
           std::isfinite(r.theta) && r.w >= 0 && r.h >= 0;
}

/* The photos to leave out: the refined prints when given, else the
 * analysis's rectangles.  False when a record is unusable. */
bool PhotoHoles(RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result, const RF_PRINTS* prints,
                double margin, std::vector<Hole>* holes)
{
    if (prints != nullptr) {
        if (prints->count < 0 || (prints->count > 0 && prints->print == nullptr)) return false;
        for (int32_t i = 0; i < prints->count; ++i) {
            const RF_RECT& r = prints->print[i].print;
            if (!RectUsable(r)) return false;
            holes->push_back(HoleOf(r.cx, r.cy, r.w, r.h, r.theta, margin));
        }
        return true;
    }
    for (int32_t i = 1; i <= result.ImgLabel; ++i) {
        IMG_LOCATION loc{};
        if (analyzer.GetLocation((int16_t)i, &loc) != eNoErr) return false;
        /* the record's frame: corner at (left + xTangent, top + yTangent), sides actImgW, actImgH */
        const double c = std::cos(loc.theta), s = std::sin(loc.theta);
        const double ox = (double)loc.leftPoint + loc.xTangent, oy = (double)loc.topPoint + loc.yTangent;
        const double w = loc.actImgW, h = loc.actImgH;
        holes->push_back(HoleOf(ox + (w * c - h * s) / 2, oy + (w * s + h * c) / 2, w, h, loc.theta, margin));
    }
    return true;
}

bool IsPhotoDoc(const IMG_TYPE_DATA& result) { return result.ImgType == itPhoto; }

/* Why the search was accepted or refused, in the order the acceptance tests. */
SkewReason Verdict(const Found& found, double inkMm2, double needRatio, double needInk, const SkewTunables& tun)
{
    if (!found.ran) return SkewReason::too_little_ink;
    if (!found.interior) return SkewReason::peak_at_window_end;
    if (!(found.peakRatio >= needRatio)) return SkewReason::peak_ratio_low;
    if (!(inkMm2 >= needInk)) return SkewReason::too_little_ink;
    if (!(std::fabs(found.deg) <= tun.windowDeg)) return SkewReason::outside_window;
    return SkewReason::accepted;
}

int16_t Refine(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
               const RF_PRINTS* prints, const SkewTunables& tun, ra::Trace trace, RF_SKEW* out)
{
    if (out == nullptr || !Usable(tun) || CheckImage(doc) != rfNoErr) return rfParameterErr;

    int32_t labelBytes = 0;
    const int32_t* labels = analyzer.GetLabelData(&labelBytes);
    IMG_LOCATION page{};
    if (labels == nullptr || analyzer.GetLocation(0, &page) != eNoErr) return rfNotAnalyzed;
    const int16_t kinds[4] = {itPhoto, itDraw, itText, itLineart};
    int64_t areas = 0;
    for (int16_t kind : kinds) areas += analyzer.GetTypeNum(kind);
    if (areas == 0 && !IsPhotoDoc(result)) return rfNotAnalyzed; /* nothing on the glass */

    if ((uint32_t)labelBytes != 4u * (uint32_t)doc.ImageW * (uint32_t)doc.ImageH) return rfImageMismatch;
    if (result.ImgType < itMixedDoc || result.ImgType > itTextLine) return rfParameterErr;
    if (result.ImgLabel != (IsPhotoDoc(result) ? PhotoLabelOf(analyzer) : 0))
        return rfParameterErr;
    if (!IsPhotoDoc(result) && !InsideImage(page, doc)) return rfImageMismatch;
    for (int32_t i = 1; IsPhotoDoc(result) && i <= result.ImgLabel; ++i) {
        IMG_LOCATION loc{};
        if (analyzer.GetLocation((int16_t)i, &loc) != eNoErr) return rfParameterErr;
        if (!InsideImage(loc, doc)) return rfImageMismatch;
    }

    const int32_t w = doc.ImageW, h = doc.ImageH, dpi = doc.ImgResolution;
    const Frame frame = InnerFrame(w, h, dpi, tun);
    CellBuilder cells(w, h, dpi, tun);
    if (IsPhotoDoc(result)) {
        std::vector<Hole> holes;
        if (!PhotoHoles(analyzer, result, prints, (int32_t)(tun.photoMarginMm / ra::kMmPerInch * dpi), &holes))
            return rfParameterErr;
        OwnInk(doc, labels, frame, holes, tun, &cells);
    } else {
        LabelInk(labels, w, frame, &cells);
    }
    cells.Finish();

    const double mmPerPx = ra::kMmPerInch / dpi;
    const double inkMm2 = (double)cells.InkPixels() * mmPerPx * mmPerPx;
    Found found;
    if (inkMm2 >= tun.minInkMm2) found = Search(cells, w, h, dpi, tun);

    const bool text = result.ImgType == itTextLine;
    const double needRatio = text ? tun.textPeakRatio : tun.otherPeakRatio;
    /* a text page's columns on shared baselines (a receipt) pass scored together */
    if (text && found.peakRatio < needRatio && found.togetherRatio >= needRatio)
        found.peakRatio = found.togetherRatio, found.deg = found.togetherDeg;
    const double needInk = text ? tun.textInkMm2 : tun.otherInkMm2;
    const bool accepted = found.ran && found.interior && found.peakRatio >= needRatio && inkMm2 >= needInk &&
                          std::fabs(found.deg) <= tun.windowDeg;
    if (trace)
        trace.Event("skew", Verdict(found, inkMm2, needRatio, needInk, tun), -1,
                    {{"confidence", found.peakRatio},
                     {"need_confidence", needRatio},
                     {"ink_mm2", inkMm2},
                     {"need_ink_mm2", needInk},
                     {"columns", (double)found.columns},
                     {"angle_deg", found.deg}});

    RF_SKEW skew{};
    skew.found = accepted ? 1 : 0;
    skew.columns = found.columns;
    skew.theta = accepted ? ra::DegToRad(found.deg) : (text ? page.theta : 0.0);
    skew.confidence = found.peakRatio;
    skew.inkMm2 = inkMm2;
    *out = skew;
    return rfNoErr;
}

}  // namespace
}  // namespace skew

int16_t RefinePageSkewWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                           const RF_PRINTS* prints, const SkewTunables& tun, ra::Trace trace, RF_SKEW* out)
{
    try {
        return skew::Refine(doc, analyzer, result, prints, tun, trace, out);
    } catch (const std::bad_alloc&) {
        return rfMemFullErr;
    } catch (...) {
        return rfMemFullErr;
    }
}

}  // namespace refine

int16_t RefinePageSkew(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                       const RF_PRINTS* prints, RF_SKEW* out)
{
    return refine::RefinePageSkewWith(doc, analyzer, result, prints, refine::SkewTunables(), ra::Trace(), out);
}
