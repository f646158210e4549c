// Fuzz target: the refinement (RefinePrints, RefinePageSkew) and the album
// mode (IsAlbumPage, AlbumPrints) after an exact analysis of a small image,
// with the record handed to them forged, stale or at another resolution,
// and album options at their extremes.  Every call must answer a
// RefineError, finite rectangles and the same answer when asked twice.
//
// Input: a control block, then the analysis input of fuzz_input.h.
//   u8 mode    1 own dpi, 2 xRGB read as RGB, 4 image changed after the
//              analysis, 8 a stage run again, 16 forged prints to the skew,
//              32 IsAlbumPage, 64 AlbumPrints, 128 extreme album options and
//              each call asked twice
//   u8 forge   bits choosing the forgery (see below)
//   int dpi2, double minMm, double maxMm, u8 fit, 5 x double (a forged
//   rectangle), u8 labelDelta, u8 spare
#include <cmath>
#include <cstring>

#include "fuzz_input.h"
#include "region_album.h"
#include "region_analyzer.h"
#include "region_refine.h"

namespace {

bool Finite(const RF_RECT& r)
{
    return std::isfinite(r.cx) && std::isfinite(r.cy) && std::isfinite(r.w) && std::isfinite(r.h) &&
           std::isfinite(r.theta);
}

bool SameRect(const RF_RECT& a, const RF_RECT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool KnownRefine(int16_t e) { return e >= rfNoErr && e <= rfMemFullErr; }

void CheckPrints(const RF_PRINT* p, int32_t count, const char* what)
{
    FUZZ_CHECK(count >= 0 && (count == 0 || p != nullptr), "%s: %d prints, array %p", what, count, (const void*)p);
    for (int32_t i = 0; i < count; ++i) {
        FUZZ_CHECK(Finite(p[i].print) && Finite(p[i].picture) && Finite(p[i].exact), "%s: print %d not finite", what, i);
        FUZZ_CHECK(p[i].print.w >= 0 && p[i].print.h >= 0, "%s: print %d of size %g x %g (exact %g x %g)", what, i,
                   p[i].print.w, p[i].print.h, p[i].exact.w, p[i].exact.h);
        /* negative: a side in to a borderless print's edge */
        for (double m : p[i].moved) FUZZ_CHECK(std::isfinite(m), "%s: print %d moved %g", what, i, m);
    }
}

/* The two answers must agree bit for bit: no state survives a call. */
void CheckSame(const RF_PRINT* a, int32_t na, const RF_PRINT* b, int32_t nb, const char* what)
{
    FUZZ_CHECK(na == nb, "%s: %d prints, then %d", what, na, nb);
    for (int32_t i = 0; i < na; ++i)
        FUZZ_CHECK(SameRect(a[i].print, b[i].print) && SameRect(a[i].picture, b[i].picture) &&
                       a[i].location == b[i].location && a[i].joined == b[i].joined,
                   "%s: print %d differs on the second call", what, i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* The control block comes first so that mutating it leaves the image alone. */
    Reader ctl(data, size);
    const uint8_t mode = ctl.u8();
    const uint8_t forge = ctl.u8();
    const int32_t dpi2 = IntCode(ctl);
    const double minMm = DoubleCode(ctl), maxMm = DoubleCode(ctl);
    const uint8_t fit = ctl.u8();
    RF_RECT fake = {DoubleCode(ctl), DoubleCode(ctl), DoubleCode(ctl), DoubleCode(ctl), DoubleCode(ctl)};
    const int16_t labelDelta = (int16_t)(int8_t)ctl.u8();
    ctl.u8();
    const bool twice = (mode & 128) != 0;
    Reader in(ctl.rest(), ctl.left());
    Setup s;
    Decode(in, &s, 24);

    DOCUMENT_DATA rdoc = s.doc; /* the record handed to the refinement */
    if (mode & 1) rdoc.ImgResolution = dpi2;
    if ((mode & 2) && rdoc.ImgDataType == 2) rdoc.ImgDataType = 0; /* reads less, still in the buffer */

    RegionAnalyzer ra(&s.doc, s.tips);
    ApplySetters(ra, s);
    IMG_TYPE_DATA t = {0, 0, 0, 0};
    const int16_t e = ra.DetectImgType(&t);

    if (mode & 4)
        for (size_t k = 0; k < s.bufferSize; ++k) s.buffer[k] = (uint8_t)(s.buffer[k] ^ (k * 37));
    if (mode & 8) {
        if (forge & 1) ra.LabelAreas();
        else if (forge & 2) ra.MakeGrayData();
        else ra.BinarizeByBlock();
    }
    IMG_TYPE_DATA rt = t;
    if (forge & 4) rt.ImgLabel = (int16_t)(rt.ImgLabel + labelDelta);
    if (forge & 8) rt.ImgType = (int16_t)((forge >> 4) - 2);

    RF_PRINTS prints{0, nullptr};
    const int16_t pe = RefinePrints(rdoc, ra, rt, &prints);
    FUZZ_CHECK(KnownRefine(pe), "RefinePrints %d", pe);
    if (pe == rfNoErr) CheckPrints(prints.print, prints.count, "RefinePrints");
    else FUZZ_CHECK(prints.count == 0 && prints.print == nullptr, "RefinePrints %d filled its output", pe);
    if (twice) {
        RF_PRINTS again{0, nullptr};
        FUZZ_CHECK(RefinePrints(rdoc, ra, rt, &again) == pe, "RefinePrints answered another code");
        CheckSame(prints.print, prints.count, again.print, again.count, "RefinePrints");
        ReleasePrints(&again);
    }

    RF_PRINT fp[3];
    std::memset(fp, 0, sizeof fp);
    fp[0].print = fp[1].print = fp[2].print = fake;
    fp[1].print.theta = fake.theta + 1.0;
    const RF_PRINTS forged{1 + forge % 3, fp};
    const RF_PRINTS* skewPrints = (mode & 16) ? &forged : (pe == rfNoErr ? &prints : nullptr);
    RF_SKEW sk;
    std::memset(&sk, 0x7F, sizeof sk);
    const int16_t se = RefinePageSkew(rdoc, ra, rt, skewPrints, &sk);
    FUZZ_CHECK(KnownRefine(se), "RefinePageSkew %d", se);
    if (se == rfNoErr) {
        FUZZ_CHECK(std::isfinite(sk.theta) && std::fabs(sk.theta) < 3.2, "skew theta %g", sk.theta);
        FUZZ_CHECK(sk.found == 0 || sk.found == 1, "skew found %d", sk.found);
        FUZZ_CHECK(std::isfinite(sk.confidence) && sk.confidence >= 0, "skew confidence %g", sk.confidence);
        FUZZ_CHECK(std::isfinite(sk.inkMm2) && sk.inkMm2 >= 0, "skew ink %g", sk.inkMm2);
        if (twice) {
            RF_SKEW sk2;
            FUZZ_CHECK(RefinePageSkew(rdoc, ra, rt, skewPrints, &sk2) == rfNoErr &&
                           std::memcmp(&sk.theta, &sk2.theta, sizeof sk.theta) == 0 && sk.found == sk2.found,
                       "RefinePageSkew differs on the second call");
        }
    }
    ReleasePrints(&prints);

    if (mode & 32) {
        int16_t isAlbum = -7;
        RF_ALBUM_PAGE page;
        std::memset(&page, 0, sizeof page);
        const IMG_TYPE_DATA* exact = (e == eNoErr && (forge & 16)) ? &t : nullptr;
        const int16_t ae = IsAlbumPage(rdoc, exact, &isAlbum, (forge & 128) ? nullptr : &page);
        FUZZ_CHECK(KnownRefine(ae), "IsAlbumPage %d", ae);
        if (ae == rfNoErr) FUZZ_CHECK(isAlbum == 0 || isAlbum == 1, "IsAlbumPage answered %d", isAlbum);
        if (ae == rfNoErr && (forge & 128) == 0) {
            FUZZ_CHECK(std::isfinite(page.glassShare) && page.glassShare >= 0 && page.glassShare <= 1,
                       "glass share %g", page.glassShare);
            if (page.modelled)
                FUZZ_CHECK(page.candidates >= 0 && page.solid >= 0 && page.solid <= page.candidates,
                           "candidates %d solid %d", page.candidates, page.solid);
        }
    }
    if (mode & 64) {
        RF_ALBUM_OPTIONS o = AlbumDefaults();
        if (forge & 32) {
            o.minPrintMm = minMm;
            o.maxPrintMm = maxMm;
        }
        o.fitEdges = (int16_t)(fit & 1);
        if (twice) {
            /* Flag values beyond 0 and 1, reserved fields not zero. */
            o.fitEdges = (int16_t)(int8_t)fit;
            for (int16_t& r : o.Reserve) r = (int16_t)(labelDelta * 311);
        }
        const RF_ALBUM_OPTIONS* options = (forge & 64) ? nullptr : &o;
        RF_ALBUM al{};
        const int16_t ae = AlbumPrints(rdoc, options, &al);
        FUZZ_CHECK(KnownRefine(ae), "AlbumPrints %d", ae);
        if (ae == rfNoErr) CheckPrints(al.print, al.count, "AlbumPrints");
        if (twice) {
            RF_ALBUM again{};
            FUZZ_CHECK(AlbumPrints(rdoc, options, &again) == ae, "AlbumPrints answered another code");
            if (ae == rfNoErr) CheckSame(al.print, al.count, again.print, again.count, "AlbumPrints");
            ReleaseAlbum(&again);
        }
        ReleaseAlbum(&al);
    }
    return 0;
}
