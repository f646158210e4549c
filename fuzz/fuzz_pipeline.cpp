// Fuzz target: the whole pipeline (ra_pipeline_run) with random options,
// overrides (real tunables at the ends of their ranges and beyond them,
// malformed and raw texts) and a trace sink that records every event and
// image.  The status must follow from the arguments (an override
// ra_pipeline_check_override refuses is refused by the run, and only
// then), every answer must be finite and every array as long as it says,
// and the trace must not change the answers.
//
// Input: a control block, then the analysis input of fuzz_input.h.
//   u8 opt1   refine (2 bits: 0, 1, 2, -1), album (2 bits: 0 ... 3),
//             crop_to (2 bits: 0, 1, 2, -1), dpi_source (2 bits: 0 ... 3)
//   u8 opt2   1 area types, 2 labels, 4 a trace sink, 8 no event callback,
//             16 no image callback, 32 run again without the trace and
//             compare, 64 release the planes first, 128 a null override
//   u8 count  overrides (count % 8), each: u8 kind, u8 a, u8 b, then raw
//             text bytes for the raw kinds
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/tunables.h"
#include "fuzz_input.h"
#include "pipeline/pipeline_tunables.h"
#include "region_pipeline.h"

namespace {

struct Tunable {
    std::string key; /* module.name */
    ra::TunableInfo info;
};

const std::vector<Tunable>& Tunables()
{
    static const std::vector<Tunable> all = [] {
        std::vector<Tunable> v;
        ra::RunTunables run;
        for (const ra::TunableBinding& b : ra::TunableRegistry(&run))
            for (size_t k = 0; k < b.count; ++k)
                v.push_back({std::string(b.module) + "." + ra::SnakeCase(b.info[k].field), b.info[k]});
        return v;
    }();
    return all;
}

std::string Number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string RawText(Reader& r, size_t most)
{
    const size_t n = std::min<size_t>(r.u8() % (most + 1), r.left());
    std::string t(reinterpret_cast<const char*>(r.rest()), n);
    r.pos += n;
    return t.substr(0, t.find('\0'));
}

/* One override text: mostly a real tunable at an end of its range. */
std::string MakeOverride(Reader& r)
{
    const std::vector<Tunable>& all = Tunables();
    const uint8_t kind = r.u8(), a = r.u8(), b = r.u8();
    const Tunable& t = all[a % all.size()];
    const double lo = t.info.min, hi = t.info.max;
    switch (kind % 6) {
    case 0:
    case 1: {
        const double values[] = {lo,
                                 hi,
                                 t.info.def,
                                 (lo + hi) / 2,
                                 std::nextafter(lo, hi),
                                 std::nextafter(hi, lo),
                                 std::nextafter(lo, -INFINITY),
                                 std::nextafter(hi, INFINITY),
                                 lo + 0.5,
                                 hi - 1,
                                 lo + (hi - lo) * (b / 255.0),
                                 std::floor(lo + (hi - lo) * (b / 255.0))};
        return t.key + "=" + Number(values[b % (sizeof values / sizeof values[0])]);
    }
    case 2: {
        static const char* const texts[] = {"nan", "inf", "-inf", "1e999", "-0", "0x10", " 1", "1 ", "", "+1",
                                            "1e-320", "2.", ".5", "1,5", "--1", "1e", "9223372036854775808"};
        return t.key + "=" + texts[b % (sizeof texts / sizeof texts[0])];
    }
    case 3: { /* the name mangled */
        std::string k = t.key;
        switch (b % 8) {
        case 0: return k;
        case 1: return k + "==1";
        case 2: return "=" + Number(lo);
        case 3: return k.substr(0, k.find('.')) + ".=" + Number(lo);
        case 4: return "nomodule" + k.substr(k.find('.')) + "=" + Number(lo);
        case 5: k[k.size() - 1] ^= 0x20; return k + "=" + Number(lo);
        case 6: return k + "." + "x=" + Number(lo);
        default: return " " + k + "=" + Number(hi);
        }
    }
    case 4: return t.key + "=" + RawText(r, 12);
    default: return RawText(r, 32);
    }
}

bool FiniteRect(const ra_turned_rect& r)
{
    return std::isfinite(r.cx) && std::isfinite(r.cy) && std::isfinite(r.w) && std::isfinite(r.h) &&
           std::isfinite(r.theta);
}

bool Score(double v) { return std::isfinite(v) && v >= 0 && v <= 1; }

/* Records every event and image, checking each as it arrives. */
struct Recorder {
    std::vector<std::string> events;
    size_t images = 0;
    uint64_t sum = 0;
};

void OnEvent(void* user, const RA_TRACE_EVENT* e)
{
    Recorder& r = *static_cast<Recorder*>(user);
    FUZZ_CHECK(e != nullptr && e->stage != nullptr && e->reason != nullptr && *e->stage && *e->reason, "event without names");
    FUZZ_CHECK(e->figureCount >= 0 && (e->figureCount == 0 || e->figures != nullptr), "%s: %d figures", e->stage,
               e->figureCount);
    std::string line = std::string(e->stage) + ":" + e->reason;
    for (int32_t k = 0; k < e->figureCount; ++k) {
        FUZZ_CHECK(e->figures[k].name != nullptr && *e->figures[k].name, "%s: figure %d unnamed", e->stage, k);
        line += " ";
        line += e->figures[k].name;
    }
    r.events.push_back(line);
}

void OnImage(void* user, const RA_TRACE_IMAGE* im)
{
    Recorder& r = *static_cast<Recorder*>(user);
    FUZZ_CHECK(im != nullptr && im->name != nullptr && *im->name, "image without a name");
    FUZZ_CHECK(im->width >= 1 && im->height >= 1 && (im->channels == 1 || im->channels == 3) && im->pixels != nullptr,
               "image %s: %d x %d x %d", im->name, im->width, im->height, im->channels);
    FUZZ_CHECK((uint64_t)im->rowBytes >= (uint64_t)im->width * im->channels, "image %s: rows of %u bytes", im->name,
               im->rowBytes);
    FUZZ_CHECK(std::isfinite(im->scale) && im->scale > 0, "image %s: scale %g", im->name, im->scale);
    /* Every pixel read, so that ASan sees a buffer shorter than it says. */
    for (int32_t y = 0; y < im->height; ++y)
        for (int32_t x = 0; x < im->width * im->channels; ++x) r.sum += im->pixels[(size_t)y * im->rowBytes + x];
    ++r.images;
}

void CheckResult(const ra_pipeline_result& res, const ra_pipeline_options& o, size_t pixels)
{
    FUZZ_CHECK(res.status >= RA_PIPELINE_OK && res.status <= RA_PIPELINE_BAD_IMAGE, "status %d", res.status);
    FUZZ_CHECK(res.message != nullptr && (res.status == RA_PIPELINE_OK) == (*res.message == '\0'),
               "status %d with message '%s'", res.status, res.message ? res.message : "(null)");
    FUZZ_CHECK(ra_pipeline_status_text(res.status) != nullptr, "no status text");
    if (res.status != RA_PIPELINE_OK) return;
    FUZZ_CHECK(res.code == eNoErr || res.code == eNoPaper, "OK with analysis code %d", res.code);
    FUZZ_CHECK(res.doc_class >= RA_CLASS_NONE && res.doc_class <= RA_CLASS_EMPTY, "class %d", res.doc_class);
    FUZZ_CHECK(res.skew_source >= RA_SKEW_NONE && res.skew_source <= RA_SKEW_EXACT, "skew source %d", res.skew_source);
    FUZZ_CHECK(std::isfinite(res.skew) && std::isfinite(res.exact_skew) && std::isfinite(res.refined_skew),
               "skew %g %g %g", res.skew, res.exact_skew, res.refined_skew);
    FUZZ_CHECK(Score(res.skew_confidence) && Score(res.class_confidence), "confidences %g %g", res.skew_confidence,
               res.class_confidence);
    FUZZ_CHECK(res.location_count >= 0 && (res.location_count == 0 || res.locations != nullptr), "%d locations",
               res.location_count);
    for (int32_t k = 0; k < res.location_count; ++k)
        FUZZ_CHECK(FiniteRect(res.locations[k].object) && std::isfinite(res.locations[k].loc.theta),
                   "location %d not finite", k);
    FUZZ_CHECK(res.print_count >= 0 && (res.print_count == 0 || res.prints != nullptr), "%d prints", res.print_count);
    for (int32_t k = 0; k < res.print_count; ++k) {
        const ra_pipeline_print& p = res.prints[k];
        FUZZ_CHECK(FiniteRect(p.print) && FiniteRect(p.picture) && FiniteRect(p.exact) && FiniteRect(p.crop),
                   "print %d not finite", k);
        FUZZ_CHECK(p.origin >= RA_PRINT_LOCATED && p.origin <= RA_PRINT_ALBUM, "print %d origin %d", k, p.origin);
        FUZZ_CHECK(p.tone >= RA_TONE_GRAY && p.tone <= RA_TONE_COLOUR, "print %d tone %d", k, p.tone);
        FUZZ_CHECK(p.from_count >= 0 && p.from_count <= 2, "print %d from %d entries", k, p.from_count);
        FUZZ_CHECK(Score(p.confidence) && std::isfinite(p.angle_change), "print %d confidence %g", k, p.confidence);
        FUZZ_CHECK(std::memcmp(&p.crop, o.crop_to == RA_CROP_PICTURE ? &p.picture : &p.print, sizeof p.crop) == 0,
                   "print %d: crop is not the %s", k, o.crop_to == RA_CROP_PICTURE ? "picture" : "print");
    }
    FUZZ_CHECK(res.warning_count >= 0 && (res.warning_count == 0 || res.warnings != nullptr), "%d warnings",
               res.warning_count);
    for (int32_t k = 0; k < res.warning_count; ++k) {
        const ra_pipeline_warning& w = res.warnings[k];
        FUZZ_CHECK(w.code >= 0 && w.code < RA_WARN_COUNT && w.message != nullptr && w.photo_count >= 0 &&
                       w.photo_count <= 2,
                   "warning %d: code %d, %d photos", k, w.code, w.photo_count);
    }
    if (res.area_types != nullptr || res.label_plane != nullptr)
        FUZZ_CHECK(res.plane_values == pixels, "planes of %zu values, image of %zu", res.plane_values, pixels);
    volatile uint64_t sum = 0;
    if (res.area_types != nullptr)
        for (size_t k = 0; k < res.plane_values; ++k) sum += res.area_types[k];
    if (res.label_plane != nullptr)
        for (size_t k = 0; k < res.plane_values; ++k) sum += (uint32_t)res.label_plane[k];
    FUZZ_CHECK(res.label_info_count >= 0 && (res.label_info_count == 0 || res.label_info != nullptr || !o.labels),
               "%d label types", res.label_info_count);
    if (res.label_info != nullptr)
        for (int32_t k = 0; k < res.label_info_count; ++k) sum += (uint16_t)res.label_info[k];
}

/* The answers a trace must not change. */
void CheckSame(const ra_pipeline_result& a, const ra_pipeline_result& b)
{
    FUZZ_CHECK(a.status == b.status && a.code == b.code && a.doc_class == b.doc_class && a.print_count == b.print_count &&
                   a.location_count == b.location_count && a.warning_count == b.warning_count &&
                   a.skew_source == b.skew_source && std::memcmp(&a.skew, &b.skew, sizeof a.skew) == 0 &&
                   a.album.used == b.album.used,
               "the trace changed the answer: status %d/%d, %d/%d prints, class %d/%d", a.status, b.status, a.print_count,
               b.print_count, a.doc_class, b.doc_class);
    if (a.status != RA_PIPELINE_OK) return;
    for (int32_t k = 0; k < a.print_count; ++k)
        FUZZ_CHECK(std::memcmp(&a.prints[k].print, &b.prints[k].print, sizeof a.prints[k].print) == 0 &&
                       a.prints[k].tone == b.prints[k].tone,
                   "the trace changed print %d", k);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader ctl(data, size);
    const uint8_t opt1 = ctl.u8(), opt2 = ctl.u8();
    const size_t count = ctl.u8() % 8;
    std::vector<std::string> texts;
    for (size_t k = 0; k < count; ++k) texts.push_back(MakeOverride(ctl));
    Reader in(ctl.rest(), ctl.left());
    Setup s;
    Decode(in, &s, 24);

    static const int32_t flags[] = {0, 1, 2, -1};
    ra_pipeline_options o;
    ra_pipeline_defaults(&o);
    o.refine = flags[opt1 & 3];
    o.album = (opt1 >> 2) & 3;
    o.crop_to = flags[(opt1 >> 4) & 3];
    o.dpi_source = (opt1 >> 6) & 3;
    o.area_types = opt2 & 1;
    o.labels = (opt2 >> 1) & 1;
    ra_params& p = o.params;
    DocParams(s.doc, &p);
    if (s.flags & 1) p.two_threshold = s.twoThreshold;
    if (s.flags & 2) p.sat_threshold = s.satThreshold;
    if (s.flags & 4) p.draw_per = s.drawPer;
    if (s.flags & 8) p.line_per = s.linePer;
    if (s.flags & 16) {
        p.top = ra_band{s.tips.top.W, s.tips.top.Thre, 0};
        p.bottom = ra_band{s.tips.bottom.W, s.tips.bottom.Thre, 0};
        p.left = ra_band{s.tips.left.W, s.tips.left.Thre, 0};
        p.right = ra_band{s.tips.right.W, s.tips.right.Thre, 0};
    }

    std::vector<const char*> ptrs;
    bool overridesOk = true;
    for (const std::string& t : texts) {
        char why[8];
        const size_t whyBytes = t.size() % 9; /* 0 ... 8: the reason cut short, or not written at all */
        std::memset(why, 'X', sizeof why);
        const int verdict = ra_pipeline_check_override(t.c_str(), why, whyBytes);
        FUZZ_CHECK(verdict == RA_PIPELINE_OK || verdict == RA_PIPELINE_BAD_OVERRIDE, "verdict %d", verdict);
        if (verdict != RA_PIPELINE_OK && whyBytes > 0)
            FUZZ_CHECK(std::memchr(why, '\0', whyBytes) != nullptr, "reason of '%s' not terminated", t.c_str());
        if (whyBytes < sizeof why) FUZZ_CHECK(why[whyBytes] == 'X', "reason of '%s' beyond its buffer", t.c_str());
        overridesOk = overridesOk && verdict == RA_PIPELINE_OK;
        ptrs.push_back(t.c_str());
    }
    if (opt2 & 128) {
        ptrs.push_back(nullptr);
        overridesOk = false;
    }
    o.overrides = ptrs.empty() ? nullptr : ptrs.data();
    o.override_count = (int32_t)ptrs.size();

    Recorder rec;
    RA_TRACE_SINK sink{&rec, (opt2 & 8) ? nullptr : OnEvent, (opt2 & 16) ? nullptr : OnImage};
    if (opt2 & 4) o.trace = &sink;

    const ra_image im{s.doc.ImageW, s.doc.ImageH, s.doc.ImgRowByte, s.doc.ImgDataType, s.doc.ImgResolution};
    const size_t pixels = s.doc.ImageW > 0 && s.doc.ImageH > 0 ? (size_t)s.doc.ImageW * (size_t)s.doc.ImageH : 0;
    ra_pipeline_result* res = nullptr;
    const int status = ra_pipeline_run(s.doc.pTargetImage, &im, &o, &res);
    FUZZ_CHECK(res != nullptr && res->status == status, "status %d, result %p", status, (void*)res);

    const bool enumsOk = (o.refine == 0 || o.refine == 1) && o.album <= RA_ALBUM_OFF &&
                         (o.refine == 1 || o.album != RA_ALBUM_ON) && (o.crop_to == 0 || o.crop_to == 1) &&
                         o.dpi_source <= RA_DPI_DEFAULT;
    if (s.doc.pTargetImage == nullptr) FUZZ_CHECK(status == RA_PIPELINE_NULL_ARGUMENT, "null pixels: %d", status);
    else if (s.doc.ImgDataType < 0 || s.doc.ImgDataType > 2) FUZZ_CHECK(status == RA_PIPELINE_BAD_LAYOUT, "layout %d: %d", s.doc.ImgDataType, status);
    else if (s.doc.ImgResolution < 1) FUZZ_CHECK(status == RA_PIPELINE_BAD_IMAGE, "dpi %d: %d", s.doc.ImgResolution, status);
    else if (!enumsOk) FUZZ_CHECK(status == RA_PIPELINE_BAD_OPTION, "options %02x: %d", opt1, status);
    else if (status != RA_PIPELINE_BAD_OPTION)
        FUZZ_CHECK((status == RA_PIPELINE_BAD_OVERRIDE) == !overridesOk, "overrides %s, status %d (%s)",
                   overridesOk ? "taken" : "refused", status, res->message);
    /* Usable judges the bands of the input, which only flag 16 hands over. */
    if (status == RA_PIPELINE_OK && (s.flags & 16)) FUZZ_CHECK(s.usable, "an unusable image analysed");
    CheckResult(*res, o, pixels);

    if (opt2 & 32) {
        ra_pipeline_options plain = o;
        plain.trace = nullptr;
        ra_pipeline_result* again = nullptr;
        ra_pipeline_run(s.doc.pTargetImage, &im, &plain, &again);
        FUZZ_CHECK(again != nullptr, "no second result");
        CheckSame(*res, *again);
        ra_pipeline_release(again);
    }
    if (opt2 & 64) {
        ra_pipeline_release_planes(res);
        FUZZ_CHECK(res->area_types == nullptr && res->label_plane == nullptr && res->label_info == nullptr,
                   "planes kept after their release");
        CheckResult(*res, o, pixels);
    }
    ra_pipeline_release(res);
    ra_pipeline_release_planes(nullptr);
    ra_pipeline_release(nullptr);
    return 0;
}
