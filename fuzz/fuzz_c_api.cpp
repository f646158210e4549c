// Fuzz target: the C interface with a progress callback that cancels at a
// call the input chooses, then every getter on the cancelled and on the
// finished handle.  A cancelled or failed analysis keeps nothing (every
// query: RA_ERR_NOT_ANALYZED); a finished one answers as DetectImgType
// with the same parameters, bit for bit, and again the same when the
// handle analyses the image a second time.
//
// Input: a control block, then the analysis input of fuzz_input.h.
//   u8 cancelA   progress call (0 ... 8) at which the first analysis stops;
//                8 and above: none
//   u8 cancelB   the same for a second analysis on the same handle
//   u8 flags     1 a progress callback, 2 a second analysis, 4 compare with
//                the C++ analyzer, 8 a band threshold out of range,
//                16 two_threshold out of 16 bits, 32 remove the callback
//                before the second analysis, 64 the callback throws where
//                it would cancel
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "region_analyzer.h"
#include "region_analyzer_c.h"

namespace {

const char* const kStageNames[] = {"gray",           "background", "binarisation", "saturation", "labelling",
                                   "classification", "decision",   "finished"};
const int kCalls = sizeof kStageNames / sizeof kStageNames[0];

struct Progress {
    int cancelAt = -1; /* the call that answers stop, -1 none */
    bool throws = false;
    int calls = 0;
    double last = 0;
};

int OnProgress(void* user, double done, const char* stage)
{
    Progress& p = *static_cast<Progress*>(user);
    FUZZ_CHECK(p.calls < kCalls, "progress called %d times", p.calls + 1);
    FUZZ_CHECK(stage != nullptr && std::strcmp(stage, kStageNames[p.calls]) == 0, "call %d named %s, not %s",
               p.calls, stage ? stage : "(null)", kStageNames[p.calls]);
    FUZZ_CHECK(done >= 0 && done <= 1.0 && done >= p.last, "call %d: done %g after %g", p.calls, done, p.last);
    FUZZ_CHECK(p.calls > 0 || done == 0, "first call done %g", done);
    FUZZ_CHECK(p.calls < kCalls - 1 || done == 1.0, "finished at done %g", done);
    p.last = done;
    const bool stop = p.calls++ == p.cancelAt;
    if (stop && p.throws) throw 7;
    return stop;
}

bool KnownStatus(int e)
{
    return e == RA_OK || e == RA_ERR_NO_ENTRY || e == RA_ERR_MEMORY || e == RA_NO_PAPER || e == RA_ERR_PARAMETER ||
           e == RA_CANCELLED || e == RA_ERR_NOT_ANALYZED || e == RA_ERR_CALLBACK;
}

/* What every getter answers on a handle. */
struct Answers {
    int plane = RA_ERR_NOT_ANALYZED, types = RA_ERR_NOT_ANALYZED;
    std::vector<int32_t> planeValues;
    std::vector<int16_t> typeValues;
    std::vector<int> locCodes, colCodes, counts;
    std::vector<ra_location> locs;
    std::vector<int32_t> colours;
};

const int32_t kOddEntries[] = {-1, INT32_MIN, 32767, 32768, INT32_MAX};

Answers Ask(const ra_analyzer* h, const ra_result& r, size_t pixels)
{
    Answers a;
    auto entry = [&](int32_t n) {
        ra_location l;
        std::memset(&l, 0, sizeof l);
        int32_t col = -5;
        const int le = ra_get_location(h, n, &l), ce = ra_get_color(h, n, &col);
        FUZZ_CHECK(KnownStatus(le) && KnownStatus(ce), "entry %d: codes %d %d", n, le, ce);
        if (le == RA_OK) FUZZ_CHECK(std::isfinite(l.theta), "entry %d: theta %g", n, l.theta);
        if (ce == RA_OK) FUZZ_CHECK(col == RA_GRAY || col == RA_COLOR, "entry %d: colour %d", n, col);
        a.locCodes.push_back(le);
        a.colCodes.push_back(ce);
        a.locs.push_back(le == RA_OK ? l : ra_location{});
        a.colours.push_back(ce == RA_OK ? col : -5);
    };
    for (int32_t n = 0; n <= r.label + 1 && n < 40; ++n) entry(n);
    for (int32_t n : kOddEntries) entry(n);
    for (int32_t type = -2; type <= 9; ++type) {
        int32_t count = -5;
        const int e = ra_get_type_count(h, type, &count);
        FUZZ_CHECK(e == RA_OK || e == RA_ERR_NOT_ANALYZED, "type count %d: %d", type, e);
        if (e == RA_OK) FUZZ_CHECK(count >= 0, "type %d counted %d", type, count);
        a.counts.push_back(e == RA_OK ? count : -1);
    }
    const int16_t* types = nullptr;
    int32_t count = -1;
    a.types = ra_get_area_types(h, &types, &count);
    if (a.types == RA_OK && types != nullptr) {
        FUZZ_CHECK(count >= 0, "%d area types", count);
        a.typeValues.assign(types, types + count);
        for (int16_t t : a.typeValues) FUZZ_CHECK(t >= RA_NONE && t <= RA_BACKGROUND, "area type %d", t);
    }
    const int32_t* plane = nullptr;
    size_t values = 0;
    a.plane = ra_get_label_plane(h, &plane, &values);
    if (a.plane == RA_OK && plane != nullptr) {
        FUZZ_CHECK(values == pixels, "plane of %zu values, image of %zu", values, pixels);
        a.planeValues.assign(plane, plane + values);
        /* n >= 2 names area n - 2, which must have a type. */
        for (int32_t v : a.planeValues)
            FUZZ_CHECK(v >= 0 && (v < 2 || (size_t)(v - 2) < a.typeValues.size()), "plane value %d of %zu areas", v,
                       a.typeValues.size());
    }
    return a;
}

void CheckForgotten(const ra_analyzer* h, const ra_result& r, size_t pixels, int code)
{
    FUZZ_CHECK(r.type == RA_NONE && r.label == 0, "code %d left result %d/%d", code, r.type, r.label);
    const Answers a = Ask(h, r, pixels);
    FUZZ_CHECK(a.plane == RA_ERR_NOT_ANALYZED && a.types == RA_ERR_NOT_ANALYZED, "code %d kept planes", code);
    for (size_t k = 0; k < a.locCodes.size(); ++k)
        FUZZ_CHECK(a.locCodes[k] == RA_ERR_NOT_ANALYZED && a.colCodes[k] == RA_ERR_NOT_ANALYZED,
                   "code %d: a query answered %d/%d", code, a.locCodes[k], a.colCodes[k]);
    for (int32_t c : a.counts) FUZZ_CHECK(c == -1, "code %d: a type count answered", code);
}

bool Stopped(int e) { return e == RA_CANCELLED || e == RA_ERR_CALLBACK; }

bool SameLocation(const ra_location& a, const ra_location& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckSameAnswers(const Answers& a, const Answers& b, const char* what)
{
    FUZZ_CHECK(a.plane == b.plane && a.types == b.types && a.planeValues == b.planeValues &&
                   a.typeValues == b.typeValues && a.counts == b.counts,
               "%s: planes or counts differ", what);
    FUZZ_CHECK(a.locCodes == b.locCodes && a.colCodes == b.colCodes && a.colours == b.colours, "%s: codes differ",
               what);
    for (size_t k = 0; k < a.locs.size(); ++k) FUZZ_CHECK(SameLocation(a.locs[k], b.locs[k]), "%s: location %zu", what, k);
}

/* The same analysis through the C++ class, as the C getters would report it. */
Answers CxxAnswers(const Setup& s, const ra_result& r, int* code)
{
    DOCUMENT_DATA doc = s.doc;
    if (doc.ImgDataType != 1 && doc.ImgDataType != 2) doc.ImgDataType = 0;
    RegionAnalyzer ra(&doc, s.tips);
    ra.SetTwoThreshold(s.twoThreshold);
    ra.SetSatThreshold(s.satThreshold);
    ra.SetDrawPer(s.drawPer);
    ra.SetLinePer(s.linePer);
    IMG_TYPE_DATA info{};
    info.ImgType = RA_NONE;
    *code = ra.DetectImgType(&info);
    Answers a;
    if (*code != eNoErr) return a;
    FUZZ_CHECK(info.ImgType == r.type && info.ImgLabel == r.label, "C++ answered %d/%d, C %d/%d", info.ImgType,
               info.ImgLabel, r.type, r.label);
    auto entry = [&](int32_t n) {
        IMG_LOCATION loc{};
        const int16_t le = (n < 0 || n > 32767) ? (int16_t)RA_ERR_NO_ENTRY : ra.GetLocation((int16_t)n, &loc);
        IMG_TYPE_DATA q{};
        q.ImgLabel = (int16_t)n;
        const int16_t ce = (n < 0 || n > 32767) ? (int16_t)RA_ERR_NO_ENTRY : ra.DetectColorType(&q);
        a.locCodes.push_back(le);
        a.colCodes.push_back(ce);
        a.locs.push_back(le == eNoErr ? ra_location{loc.leftPoint, loc.topPoint, loc.locateW, loc.locateH, loc.actImgW,
                                                    loc.actImgH, loc.xTangent, loc.yTangent, loc.theta}
                                      : ra_location{});
        a.colours.push_back(ce == eNoErr ? q.ColorType : -5);
    };
    for (int32_t n = 0; n <= r.label + 1 && n < 40; ++n) entry(n);
    for (int32_t n : kOddEntries) entry(n);
    for (int32_t type = -2; type <= 9; ++type) {
        const bool counted = type == RA_PHOTO || type == RA_DRAWING || type == RA_TEXT || type == RA_LINEART;
        a.counts.push_back(counted ? ra.GetTypeNum((int16_t)type) : 0);
    }
    int32_t bytes = 0;
    const int16_t* types = ra.GetLabelInfo(&bytes);
    a.types = RA_OK;
    if (types != nullptr) a.typeValues.assign(types, types + bytes / 2);
    const int32_t* plane = ra.GetLabelData(&bytes);
    a.plane = RA_OK;
    if (plane != nullptr) a.planeValues.assign(plane, plane + (size_t)(uint32_t)bytes / sizeof(int32_t));
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader ctl(data, size);
    const uint8_t cancelA = ctl.u8(), cancelB = ctl.u8(), flags = ctl.u8();
    Reader in(ctl.rest(), ctl.left());
    Setup s;
    Decode(in, &s, 24);

    ra_params p;
    ra_params_recommended(&p);
    DocParams(s.doc, &p);
    p.two_threshold = s.twoThreshold;
    p.sat_threshold = s.satThreshold;
    p.draw_per = s.drawPer;
    p.line_per = s.linePer;
    ra_band* bands[] = {&p.top, &p.bottom, &p.left, &p.right};
    const TIP_SET* tips[] = {&s.tips.top, &s.tips.bottom, &s.tips.left, &s.tips.right};
    for (int k = 0; k < 4; ++k) *bands[k] = ra_band{tips[k]->W, tips[k]->Thre, 0};
    const bool outOfRange = (flags & 24) != 0;
    if (flags & 8) bands[cancelA % 4]->threshold = (cancelB & 1) ? -1 : 256;
    if (flags & 16) p.two_threshold = (cancelB & 2) ? 32768 : -32769;

    const ra_image im{s.doc.ImageW, s.doc.ImageH, s.doc.ImgRowByte, s.doc.ImgDataType, s.doc.ImgResolution};
    const size_t pixels = s.doc.ImageW > 0 && s.doc.ImageH > 0 ? (size_t)s.doc.ImageW * (size_t)s.doc.ImageH : 0;

    ra_analyzer* h = ra_create();
    FUZZ_CHECK(h != nullptr, "no handle");
    {
        ra_result none{7, 7};
        FUZZ_CHECK(Ask(h, none, pixels).plane == RA_ERR_NOT_ANALYZED, "a new handle answered");
    }
    Progress progress;
    bool callback = (flags & 1) != 0;
    if (callback) ra_set_progress(h, OnProgress, &progress);

    auto analyse = [&](uint8_t cancel, ra_result* r) {
        progress = Progress{};
        progress.cancelAt = cancel < kCalls ? cancel : -1;
        progress.throws = (flags & 64) != 0;
        std::memset(r, 0x5A, sizeof *r);
        const int e = ra_analyze(h, s.doc.pTargetImage, &im, &p, r);
        const int stopped = progress.throws ? RA_ERR_CALLBACK : RA_CANCELLED;
        FUZZ_CHECK(e == RA_OK || e == RA_NO_PAPER || e == RA_ERR_PARAMETER || e == RA_ERR_MEMORY || e == stopped,
                   "ra_analyze %d", e);
        if (outOfRange) FUZZ_CHECK(e == RA_ERR_PARAMETER, "a parameter out of range answered %d", e);
        if (e == stopped)
            FUZZ_CHECK(callback && progress.calls == progress.cancelAt + 1, "cancelled at call %d, asked at %d",
                       progress.calls - 1, progress.cancelAt);
        if (e == RA_OK && callback)
            FUZZ_CHECK(progress.calls == kCalls, "finished after %d progress calls", progress.calls);
        if (e != RA_OK) CheckForgotten(h, *r, pixels, e);
        return e;
    };

    ra_result ra1, ra2;
    const int e1 = analyse(cancelA, &ra1);
    const Answers a1 = e1 == RA_OK ? Ask(h, ra1, pixels) : Answers{};
    if (flags & 2) {
        if (flags & 32) {
            ra_set_progress(h, nullptr, nullptr);
            callback = false;
        }
        const int e2 = analyse((flags & 32) ? 0xFF : cancelB, &ra2);
        if (e2 == RA_OK) {
            const Answers a2 = Ask(h, ra2, pixels);
            if (e1 == RA_OK) {
                FUZZ_CHECK(ra1.type == ra2.type && ra1.label == ra2.label, "second analysis answered otherwise");
                CheckSameAnswers(a1, a2, "second analysis");
            }
        }
        if (!Stopped(e1) && !Stopped(e2)) FUZZ_CHECK(e1 == e2, "codes %d then %d", e1, e2);
    }
    if ((flags & 4) && !outOfRange && !Stopped(e1)) {
        int code = 0;
        const Answers cxx = CxxAnswers(s, ra1, &code);
        FUZZ_CHECK(code == e1, "C++ code %d, C code %d", code, e1);
        if (e1 == RA_OK) CheckSameAnswers(a1, cxx, "C++ analyzer");
    }

    /* Null arguments are refused, never read. */
    ra_location l;
    int32_t v;
    const int32_t* plane;
    const int16_t* types;
    size_t n;
    FUZZ_CHECK(ra_get_location(h, 0, nullptr) == RA_ERR_PARAMETER && ra_get_color(h, 0, nullptr) == RA_ERR_PARAMETER &&
                   ra_get_type_count(h, RA_PHOTO, nullptr) == RA_ERR_PARAMETER &&
                   ra_get_label_plane(h, nullptr, &n) == RA_ERR_PARAMETER &&
                   ra_get_label_plane(h, &plane, nullptr) == RA_ERR_PARAMETER &&
                   ra_get_area_types(h, &types, nullptr) == RA_ERR_PARAMETER &&
                   ra_get_location(nullptr, 0, &l) == RA_ERR_PARAMETER && ra_get_color(nullptr, 0, &v) == RA_ERR_PARAMETER,
               "a null argument was not refused");
    ra_result r0;
    FUZZ_CHECK(ra_analyze(h, s.doc.pTargetImage, &im, nullptr, &r0) == RA_ERR_PARAMETER &&
                   ra_analyze(nullptr, s.doc.pTargetImage, &im, &p, &r0) == RA_ERR_PARAMETER,
               "a null handle or parameters were not refused");
    FUZZ_CHECK(ra_get_label_plane(h, &plane, &n) == RA_ERR_NOT_ANALYZED, "a refused analysis kept the old one");
    FUZZ_CHECK(ra_strerror(e1) != nullptr && ra_strerror(-e1 - 1000) != nullptr, "no error text");
    ra_destroy(h);
    ra_destroy(nullptr);
    return 0;
}
