// Fuzz target: the whole analysis, every query, then a second analysis on
// the same analyzer and every query again.  Besides the sanitizers it
// checks what holds for any input: an unusable description is refused with
// eParameterErr, every code is one of the analyzer's, and the label plane
// only holds labels that the area table describes.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "region_analyzer.h"

namespace {

bool KnownCode(int16_t e) { return e >= eNoErr && e <= eHolderErr; }

void CheckPlane(RegionAnalyzer& ra, const DOCUMENT_DATA& d)
{
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = ra.GetLabelData(&planeBytes);
    const int16_t* info = ra.GetLabelInfo(&infoBytes);
    if (plane == nullptr) return;
    const int64_t areas = infoBytes / 2;
    const size_t n = (size_t)d.ImageW * (size_t)d.ImageH;
    for (size_t k = 0; k < n; ++k)
        FUZZ_CHECK(plane[k] >= 0 && plane[k] - 2 < areas, "plane value %d with %lld areas", plane[k],
                   (long long)areas);
    if (info != nullptr)
        for (int64_t i = 0; i < areas; ++i) FUZZ_CHECK(info[i] >= itMixedDoc && info[i] <= itBackground, "code");
}

void QueryAll(RegionAnalyzer& ra, const Setup& s, const IMG_TYPE_DATA& t)
{
    const int16_t last = t.ImgLabel;
    for (int32_t n = -1; n <= last + 1 && n <= 64; ++n) {
        IMG_LOCATION l;
        FUZZ_CHECK(KnownCode(ra.GetLocation((int16_t)n, &l)), "GetLocation");
        IMG_TYPE_DATA q = t;
        q.ImgLabel = (int16_t)n;
        FUZZ_CHECK(KnownCode(ra.DetectColorType(&q)), "DetectColorType");
    }
    IMG_LOCATION l;
    ra.GetLocation(last, &l);
    ra.GetLocation(INT16_MAX, &l);
    PIXEL_RECT r = {0, LastOf(s.doc.ImageH), 0, LastOf(s.doc.ImageW)};
    FUZZ_CHECK(KnownCode(ra.GetBoundRect(&r)), "GetBoundRect");
    for (int16_t type = -1; type <= 8; ++type) (void)ra.GetTypeNum(type);
    (void)ra.GetReThresh();
    (void)ra.GetPhotoNum();
    CheckPlane(ra, s.doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    Setup s;
    Decode(in, &s, 40);
    RegionAnalyzer ra(&s.doc, s.tips);
    ApplySetters(ra, s);
    for (int run = 0; run < 2; ++run) {
        IMG_TYPE_DATA t = {0, 0, 0, 0};
        const int16_t e = ra.DetectImgType(&t);
        FUZZ_CHECK(KnownCode(e), "DetectImgType %d", e);
        if (!s.usable) FUZZ_CHECK(e == eParameterErr, "unusable description answered %d", e);
        else FUZZ_CHECK(e != eParameterErr, "usable description refused");
        if (e == eNoErr) FUZZ_CHECK(t.ImgLabel >= 0, "ImgLabel %d", t.ImgLabel);
        QueryAll(ra, s, t);
    }
    return 0;
}
