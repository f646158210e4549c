// The stages of one run: the exact analysis, then (refined answers only)
// the album stage and, when its prints are not taken, the refinement of
// prints and page skew.  The refined prints (or the album's) take the
// place of the exact photos; the exact records stay in the locations.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "pipeline/pipeline_internal.h"
#include "album/album.h"
#include "refine/refine.h"
#include "region_album.h"
#include "region_analyzer_setup.h"
#include "region_refine.h"

namespace ra {
namespace pipeline {

namespace {

#define PIPELINE_ALBUM_REASONS(X) X(off) X(forced) X(chosen) X(declined) X(check_failed) X(search_failed) X(taken) X(page_turn)
RA_TRACE_REASONS(AlbumReason, PIPELINE_ALBUM_REASONS)
#define PIPELINE_REFINE_REASONS(X) X(prints_refined) X(prints_failed) X(skew_searched) X(skew_failed)
RA_TRACE_REASONS(RefineReason, PIPELINE_REFINE_REASONS)

using Clock = std::chrono::steady_clock;
constexpr double kQuarterTurn = 1.5707963267948966;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

ra_turned_rect Turned(const RF_RECT& r) { return ra_turned_rect{r.cx, r.cy, r.w, r.h, r.theta}; }

int ColourOf(RegionAnalyzer& ra, int16_t entry)
{
    IMG_TYPE_DATA query{};
    query.ImgLabel = entry;
    query.ColorType = -1;
    return ra.DetectColorType(&query) == eNoErr ? query.ColorType : -1;
}

ra_location LocationOf(const IMG_LOCATION& l)
{
    return ra_location{l.leftPoint, l.topPoint, l.locateW, l.locateH, l.actImgW,
                       l.actImgH,   l.xTangent, l.yTangent, l.theta};
}

void ReadLocations(RegionAnalyzer& ra, const IMG_TYPE_DATA& info, Store* s)
{
    int first = info.ImgType == itPhoto ? 1 : 0;
    int last = info.ImgType == itPhoto ? info.ImgLabel : 0;
    for (int n = first; n <= last; ++n) {
        IMG_LOCATION loc{};
        if (ra.GetLocation(static_cast<int16_t>(n), &loc) != eNoErr) continue;
        ra_pipeline_location l{};
        l.index = n;
        l.loc = LocationOf(loc);
        l.color_type = ColourOf(ra, static_cast<int16_t>(n));
        const Quad f = LocationFrame(l.loc);
        for (size_t k = 0; k < 4; ++k) l.frame[k][0] = f[k].x, l.frame[k][1] = f[k].y;
        l.object = ObjectRect(l.loc);
        s->locations.push_back(l);
    }
}

ra_pipeline_print NewPrint(int index, const ra_turned_rect& print, const ra_turned_rect& picture)
{
    ra_pipeline_print p{};
    p.index = index;
    p.print = print;
    p.picture = picture;
    p.color_type = -1;
    return p;
}

// A joined print is in colour when either part is.
int ColourOfParts(const std::vector<ra_pipeline_location>& locations, const ra_pipeline_print& p)
{
    int colour = -1;
    for (const ra_pipeline_location& l : locations)
        for (int k = 0; k < p.from_count; ++k)
            if (l.index == p.from[k] && (colour < 0 || l.color_type == itColor)) colour = l.color_type;
    return colour;
}

// A print the analysis did not locate (location 0) stands for no entry and
// takes the next number after the located photos, for its crop's name.
void RefinedPrints(const RF_PRINTS& prints, Store* s)
{
    s->prints.clear();
    int next = 0;
    for (const ra_pipeline_location& l : s->locations) next = std::max(next, l.index);
    for (int32_t i = 0; i < prints.count; ++i) {
        const RF_PRINT& r = prints.print[i];
        const bool recovered = r.location == 0;
        ra_pipeline_print p = NewPrint(recovered ? ++next : r.location, Turned(r.print), Turned(r.picture));
        p.origin = recovered ? RA_PRINT_RECOVERED : RA_PRINT_LOCATED;
        if (!recovered) p.from[p.from_count++] = r.location;
        if (r.joined > 0) p.from[p.from_count++] = r.joined;
        p.exact = Turned(r.exact);
        p.joined = r.joined;
        p.color_type = ColourOfParts(s->locations, p);
        p.refined = r.refined != 0;
        p.bordered = r.bordered != 0;
        std::copy(r.moved, r.moved + 4, p.moved);
        p.angle_change = r.dtheta;
        s->prints.push_back(p);
    }
}

void AlbumPrintsOf(const PixelPlane& image, const RF_ALBUM& album, const PipelineTunables& t, Store* s)
{
    const PictureColourSettings colour{t.colourChroma, t.colourPercentile, t.colourInset, t.colourGrid};
    s->prints.clear();
    for (int32_t i = 0; i < album.count; ++i) {
        const RF_PRINT& r = album.print[i];
        ra_pipeline_print p = NewPrint(i + 1, Turned(r.print), Turned(r.picture));
        p.origin = RA_PRINT_ALBUM;
        NearUpright(&p.print, &p.picture);
        p.color_type = PictureInColour(image, p.picture, colour) ? itColor : itGray;
        p.refined = r.refined != 0;
        p.bordered = r.bordered != 0;
        s->prints.push_back(p);
    }
}

ra_album_page PageOf(const RF_ALBUM_PAGE& p)
{
    ra_album_page out{};
    out.glass_share = p.glassShare;
    std::copy(p.pageRgb, p.pageRgb + 3, out.page_rgb);
    out.noise = p.noise;
    out.stray_ink = p.strayInk;
    std::copy(p.outside, p.outside + 4, out.outside);
    out.candidates = p.candidates;
    out.solid = p.solid;
    out.modelled = p.modelled;
    return out;
}

void TraceAlbum(Trace trace, AlbumReason why, const ra_pipeline_album& a)
{
    if (!trace) return;
    const ra_album_page& p = a.page;
    trace.Event("pipeline.album", why, -1,
                {{"glassShare", p.glass_share}, {"strayInk", p.stray_ink}, {"noise", p.noise},
                 {"candidates", double(p.candidates)}, {"solid", double(p.solid)}, {"modelled", double(p.modelled)},
                 {"choiceCode", double(a.choice_code)}, {"printsCode", double(a.prints_code)}});
}

// Frees the library's prints on every way out.
struct AlbumHolder {
    RF_ALBUM album{};
    ~AlbumHolder() { ReleaseAlbum(&album); }
};
struct PrintsHolder {
    RF_PRINTS prints{0, nullptr};
    ~PrintsHolder() { ReleasePrints(&prints); }
};

// Auto asks the library, with the exact answer as its veto (null when the
// analysis typed nothing).
void AlbumStage(const PixelPlane& image, const DOCUMENT_DATA& doc, const IMG_TYPE_DATA* exact, int mode,
                const RunTunables& t, Trace trace, Store* s)
{
    auto start = Clock::now();
    ra_pipeline_album& a = s->result.album;
    a.forced = mode == RA_ALBUM_ON;
    bool chosen = a.forced;
    album::PageCheck check;  // the prints go on from the check's analysis
    if (mode == RA_ALBUM_AUTO) {
        a.checked = 1;
        int16_t isAlbum = 0;
        RF_ALBUM_PAGE page{};
        a.choice_code = album::IsAlbumPageWith(doc, exact, t.album, trace, &isAlbum, &page, &check);
        a.page = PageOf(page);
        chosen = a.choice_code == rfNoErr && isAlbum != 0;
        TraceAlbum(trace, a.choice_code != rfNoErr ? AlbumReason::check_failed
                          : chosen                 ? AlbumReason::chosen
                                                   : AlbumReason::declined, a);
    } else if (trace) {
        TraceAlbum(trace, AlbumReason::forced, a);
    }
    if (chosen) {
        AlbumHolder held;
        const RF_ALBUM_OPTIONS options = AlbumDefaults();
        a.prints_code = album::AlbumPrintsWith(doc, &options, t.album, trace, &held.album, &check);
        if (a.prints_code == rfNoErr) {
            a.used = 1;
            a.page = PageOf(held.album.page);
            AlbumPrintsOf(image, held.album, t.pipeline, s);
            s->pages.clear();
            for (int32_t i = 0; i < held.album.leafCount; ++i) {
                ra_album_leaf l{};
                std::copy(&held.album.leaf[i].corner[0][0], &held.album.leaf[i].corner[0][0] + 8, &l.polygon[0][0]);
                l.side = held.album.leaf[i].side;
                s->pages.push_back(l);
            }
        }
        TraceAlbum(trace, a.used ? AlbumReason::taken : AlbumReason::search_failed, a);
    }
    a.seconds = SecondsSince(start);
}

// An album page's turn, from its binding: the binding runs down an upright
// spread, so a spread split across lies turned by a quarter, one way or the
// other.  Nothing here tells which (the analysis reads no caption ink on an
// album page), so that is a doubt and the pages are left as they lie.
void AlbumPageTurns(Trace trace, Store* s)
{
    if (s->pages.size() != 2) return;
    // split across: the first page's bottom-left corner is the second's top-left
    const ra_album_leaf& first = s->pages[0];
    s->pageTurnDoubt = first.polygon[3][0] == s->pages[1].polygon[0][0] && first.polygon[3][1] == s->pages[1].polygon[0][1];
    if (trace) trace.Event("pipeline.album", AlbumReason::page_turn, -1, {{"bindingAcross", double(s->pageTurnDoubt)}});
}

// The page skew is searched outside the refined prints; a failed print
// refinement leaves the exact photos and lets the skew search use the
// analyzer's own rectangles.
void Refine(const DOCUMENT_DATA& doc, RegionAnalyzer& ra, const IMG_TYPE_DATA& info, const RunTunables& t, Trace trace,
            Store* s)
{
    auto start = Clock::now();
    ra_pipeline_refinement& r = s->result.refinement;
    r.ran = 1;
    PrintsHolder held;
    const RF_PRINTS* leaveOut = nullptr;
    if (info.ImgType == itPhoto) {
        r.prints_code = refine::RefinePrintsWith(doc, ra, info, t.prints, trace, &held.prints);
        if (r.prints_code == rfNoErr) {
            RefinedPrints(held.prints, s);
            leaveOut = &held.prints;
        }
        if (trace)
            trace.Event("pipeline.refine", r.prints_code == rfNoErr ? RefineReason::prints_refined
                                                                    : RefineReason::prints_failed, -1,
                        {{"code", double(r.prints_code)}, {"prints", double(held.prints.count)}});
    }
    RF_SKEW skew{};
    r.skew_code = refine::RefinePageSkewWith(doc, ra, info, leaveOut, t.skew, trace, &skew);
    if (r.skew_code == rfNoErr) {
        r.skew_found = skew.found != 0;
        r.skew = r.skew_found ? skew.theta : 0.0;
        r.peak_ratio = skew.confidence;
        r.columns = skew.columns;
    }
    if (trace)
        trace.Event("pipeline.refine", r.skew_code == rfNoErr ? RefineReason::skew_searched : RefineReason::skew_failed,
                    -1, {{"code", double(r.skew_code)}, {"found", double(r.skew_found)}, {"peakRatio", r.peak_ratio},
                         {"columns", double(r.columns)}, {"inkMm2", skew.inkMm2}});
    // A photo document's turn is read from the page text beside its photos,
    // which may run sideways, where the skew search does not look.
    {
        std::vector<RF_RECT> photos;
        for (const ra_pipeline_print& p : s->prints)
            photos.push_back(RF_RECT{p.print.cx, p.print.cy, p.print.w, p.print.h, p.print.theta});
        s->orientationRan = refine::FindOrientationWith(doc, ra, info, photos, t.skew, t.orientation, trace,
                                                        &s->orientation) == rfNoErr;
    }
    r.seconds = SecondsSince(start);
}

std::vector<uint8_t> AreaTypes(RegionAnalyzer& ra, size_t pixels)
{
    std::vector<uint8_t> types(pixels, 255);
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = ra.GetLabelData(&planeBytes);
    const int16_t* info = ra.GetLabelInfo(&infoBytes);
    if (!plane) return types;
    int32_t areas = info ? infoBytes / 2 : 0;
    for (size_t k = 0; k < pixels; ++k) {
        int32_t v = plane[k];
        if (v == 1) {
            types[k] = itText;  // classification leaves text pixels as 1
        } else if (v >= 2 && v - 2 < areas && info[v - 2] != itBackground) {
            types[k] = static_cast<uint8_t>(info[v - 2]);
        }
    }
    return types;
}

void CopyLabels(RegionAnalyzer& ra, Store* s)
{
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = ra.GetLabelData(&planeBytes);
    const int16_t* info = ra.GetLabelInfo(&infoBytes);
    if (plane) s->labelPlane.assign(plane, plane + planeBytes / 4);
    if (info) s->labelInfo.assign(info, info + infoBytes / 2);
}

ra_pipeline_status Refuse(Store* s, ra_pipeline_status status, std::string why)
{
    s->message = std::move(why);
    s->result.status = status;
    return status;
}

bool EnumsUsable(const ra_pipeline_options& o)
{
    return (o.refine == 0 || o.refine == 1) && o.album >= RA_ALBUM_AUTO && o.album <= RA_ALBUM_OFF &&
           (o.refine == 1 || o.album != RA_ALBUM_ON) && (o.crop_to == RA_CROP_PRINT || o.crop_to == RA_CROP_PICTURE) &&
           o.dpi_source >= RA_DPI_FILE && o.dpi_source <= RA_DPI_DEFAULT && o.override_count >= 0 &&
           (o.override_count == 0 || o.overrides != nullptr);
}

}  // namespace

void ExactPrints(Store* s)
{
    s->prints.clear();
    for (const ra_pipeline_location& l : s->locations) {
        if (l.index <= 0) continue;
        ra_pipeline_print p = NewPrint(l.index, l.object, l.object);
        p.exact = l.object;
        p.color_type = l.color_type;
        p.from[0] = l.index;
        p.from_count = 1;
        s->prints.push_back(p);
    }
}

void NearUpright(ra_turned_rect* print, ra_turned_rect* with)
{
    int turns = static_cast<int>(std::floor((print->theta + kQuarterTurn / 2) / kQuarterTurn));
    for (ra_turned_rect* r : {print, with}) {
        r->theta -= turns * kQuarterTurn;
        if (turns % 2 != 0) std::swap(r->w, r->h);
    }
}

void Store::Publish()
{
    ra_pipeline_result& r = result;
    r.message = message.c_str();
    r.locations = locations.data();
    r.location_count = static_cast<int32_t>(locations.size());
    r.prints = prints.data();
    r.print_count = static_cast<int32_t>(prints.size());
    for (size_t k = 0; k < warnings.size(); ++k) warnings[k].message = warningTexts[k].c_str();
    r.warnings = warnings.data();
    r.warning_count = static_cast<int32_t>(warnings.size());
    r.area_types = areaTypes.empty() ? nullptr : areaTypes.data();
    r.label_plane = labelPlane.empty() ? nullptr : labelPlane.data();
    r.label_info = labelInfo.empty() ? nullptr : labelInfo.data();
    r.label_info_count = static_cast<int32_t>(labelInfo.size());
    r.plane_values = std::max(areaTypes.size(), labelPlane.size());
    for (size_t k = 0; k < reviewReasons.size(); ++k) {
        reviewReasons[k].message = reviewTexts[k].c_str();
        reviewReasons[k].photos = reviewPhotos[k].empty() ? nullptr : reviewPhotos[k].data();
    }
    r.review_reasons = reviewReasons.empty() ? nullptr : reviewReasons.data();
    r.review_reason_count = static_cast<int32_t>(reviewReasons.size());
    r.pages = pages.empty() ? nullptr : pages.data();
    r.page_count = static_cast<int32_t>(pages.size());
}

ra_pipeline_status Run(const uint8_t* pixels, const ra_image& image, const ra_pipeline_options& o, Store* s)
{
    ra_pipeline_result& res = s->result;
    res.code = -1;
    res.doc_type = -1;
    res.color_type = -1;
    res.doc_class = RA_CLASS_NONE;
    res.dpi = image.dpi;
    res.dpi_source = o.dpi_source;
    res.dpi_stated = image.dpi;
    if (!ra_layout_known(image.layout))
        return Refuse(s, RA_PIPELINE_BAD_LAYOUT, "unknown pixel layout " + std::to_string(image.layout));
    if (image.dpi < 1) return Refuse(s, RA_PIPELINE_BAD_IMAGE, "resolution " + std::to_string(image.dpi) + " dpi: at least 1");
    if (!EnumsUsable(o)) return Refuse(s, RA_PIPELINE_BAD_OPTION, "an option out of its range");
    if (!AnalyzerParamsFit(o.params)) return Refuse(s, RA_PIPELINE_BAD_OPTION, "an analysis parameter out of its range");
    RunTunables tunables;
    const std::vector<TunableBinding> modules = TunableRegistry(&tunables);
    for (int32_t k = 0; k < o.override_count; ++k) {
        std::string why;
        const char* text = o.overrides[k];
        if (text == nullptr) return Refuse(s, RA_PIPELINE_BAD_OVERRIDE, "a null override");
        if (ApplyOverride(modules, text, &why) != TunableStatus::ok)
            return Refuse(s, RA_PIPELINE_BAD_OVERRIDE, std::string("override '") + text + "': " + why);
    }
    const Trace trace(o.trace);
    const PixelPlane plane{pixels, image.width, image.height, image.row_bytes, image.layout};
    const ResolutionChoice dpi = ChooseResolution(plane, image.dpi, o.dpi_source, tunables.resolution, trace);
    res.dpi = dpi.dpi, res.dpi_source = dpi.source, res.dpi_stated = dpi.stated, res.dpi_confidence = dpi.confidence;
    ra_image used = image;
    used.dpi = dpi.dpi;

    auto start = Clock::now();
    DOCUMENT_DATA doc = AnalyzerDocument(pixels, used, o.params);
    RegionAnalyzer ra(&doc, AnalyzerBands(o.params));
    SetUpAnalyzer(ra, o.params);
    IMG_TYPE_DATA info{};
    info.ImgType = -1;
    res.code = ra.DetectImgType(&info);
    if (res.code == eNoErr) {
        res.doc_type = info.ImgType;
        res.img_label = info.ImgLabel;
        ReadLocations(ra, info, s);
        ExactPrints(s);
        res.color_type = ColourOf(ra, info.ImgLabel);
    }
    if (res.code == eNoErr || res.code == eNoPaper) {
        const int16_t types[4] = {itPhoto, itDraw, itText, itLineart};
        for (int i = 0; i < 4; ++i) res.counts[i] = ra.GetTypeNum(types[i]);
    }
    res.seconds = SecondsSince(start);
    const bool typed = res.code == eNoErr;
    if (!typed && res.code != eNoPaper) {
        s->Publish();
        return Refuse(s, RA_PIPELINE_ANALYSIS_FAILED, "the analysis failed with code " + std::to_string(res.code));
    }
    if (o.labels && typed) CopyLabels(ra, s);
    if (typed && trace.images()) TraceStageImages(ra, image.width, image.height, trace);
    // A black album page may leave the analysis nothing to see.  A page
    // covers the glass, so the glass's size gives its scale: a reduced copy
    // keeps the scan's dpi, and captions are no body text to estimate from.
    // Forced on, the scan is analysed at the resolution as given.
    if (o.refine && o.album != RA_ALBUM_OFF) {
        DOCUMENT_DATA albumDoc = doc;
        const double glassDpi =
            AlbumGlassDpi(image.width, image.height, image.dpi, o.dpi_source == RA_DPI_FILE, tunables.resolution);
        if (o.album == RA_ALBUM_AUTO && o.dpi_source != RA_DPI_OPTION && glassDpi >= 1) albumDoc.ImgResolution = static_cast<int32_t>(std::lround(glassDpi));
        AlbumStage(plane, albumDoc, typed ? &info : nullptr, o.album, tunables, trace, s);
        if (res.album.used && albumDoc.ImgResolution != res.dpi) {
            res.dpi = albumDoc.ImgResolution;
            const bool stated = res.dpi == res.dpi_stated && o.dpi_source == RA_DPI_FILE;
            res.dpi_source = stated ? RA_DPI_FILE : RA_DPI_ESTIMATED;
            res.dpi_confidence = stated ? 1.0 : 0.8;
            used.dpi = res.dpi;
            if (trace)
                trace.Event("pipeline.resolution", ResolutionReason::album_glass, -1,
                            {{"stated", double(res.dpi_stated)}, {"dpi", double(res.dpi)}, {"glassDpi", glassDpi}});
        }
    }
    else if (trace && o.refine) TraceAlbum(trace, AlbumReason::off, res.album);
    if (res.album.used) AlbumPageTurns(trace, s);
    // Album prints need no refinement and no area tint.
    if (!res.album.used) {
        if (o.refine && typed) Refine(doc, ra, info, tunables, trace, s);
        // A failed look leaves no areas: the analysis's type stands.
        if (o.refine && typed && info.ImgType != itTextLine && info.ImgType != itText &&
            refine::LookAtPaperWith(doc, ra, info, tunables.paper, tunables.skew, trace, &s->paper) != rfNoErr)
            s->paper.areas.clear();
        if (o.area_types && typed)
            s->areaTypes = AreaTypes(ra, static_cast<size_t>(image.width) * static_cast<size_t>(image.height));
    }
    for (ra_pipeline_print& p : s->prints) {
        p.crop = o.crop_to == RA_CROP_PICTURE ? p.picture : p.print;
        p.tone = PrintTone(plane, p.crop, tunables.pipeline);
    }
    int* band = s->bandPx;
    const ra_band* bands[4] = {&o.params.top, &o.params.bottom, &o.params.left, &o.params.right};
    // The analyzer's own conversion: resolution x mm / 25.4 + 0.5, truncated.
    for (int i = 0; i < 4; ++i) band[i] = static_cast<int>(used.dpi * bands[i]->width_mm / 25.4 + 0.5);
    DecideAnswers(s, trace);
    AddWarnings(s, image.width, image.height, tunables.pipeline, &plane);
    ScoreConfidences(s, image.width, image.height, tunables.pipeline, tunables.review, trace);
    DecideReview(s, tunables.review, trace);
    s->Publish();
    res.status = RA_PIPELINE_OK;
    return RA_PIPELINE_OK;
}

}  // namespace pipeline
}  // namespace ra
