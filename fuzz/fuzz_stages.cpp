// Fuzz target: the public stages and queries of one analyzer in an order
// the fuzzer chooses, with the parameter setters in between.  The stages
// must answer a code for any order (a stage before the plane it reads:
// eMemFullErr) and never read or write outside their planes and tables.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "region_analyzer.h"

namespace {

const size_t kMaxSteps = 24;

bool KnownCode(int16_t e) { return e >= eNoErr && e <= eHolderErr; }

void CheckPlane(RegionAnalyzer& ra, const DOCUMENT_DATA& d)
{
    int32_t planeBytes = 0, infoBytes = 0;
    const int32_t* plane = ra.GetLabelData(&planeBytes);
    ra.GetLabelInfo(&infoBytes);
    if (plane == nullptr) return;
    const size_t n = (size_t)d.ImageW * (size_t)d.ImageH;
    for (size_t k = 0; k < n; ++k) FUZZ_CHECK(plane[k] >= 0, "negative label %d", plane[k]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    /* The steps come first so that mutating them leaves the image alone. */
    Reader steps(data, size);
    uint8_t program[kMaxSteps];
    const size_t count = std::min<size_t>(steps.u8() % (kMaxSteps + 1), kMaxSteps);
    for (size_t i = 0; i < count; ++i) program[i] = steps.u8();
    Reader in(steps.rest(), steps.left());
    Setup s;
    Decode(in, &s, 24);
    RegionAnalyzer ra(&s.doc, s.tips);
    ApplySetters(ra, s);

    IMG_TYPE_DATA t = {0, 0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t op = program[i];
        const int16_t arg = (int16_t)((op >> 4) - 2);
        int16_t e = eNoErr;
        switch (op % 16) {
        case 0: e = ra.MakeGrayData(); break;
        case 1: e = ra.CheckBackground(); break;
        case 2: e = ra.BinarizeByBlock(); break;
        case 3: e = ra.BinarizeByThreshold(); break;
        case 4: e = ra.MakeSatData(); break;
        case 5: e = ra.LabelAreas(); break;
        case 6: e = ra.ClassifyAreas(); break;
        case 7: e = ra.DecideDocType(&t.ImgType); break;
        case 8: e = ra.DetectImgType(&t); break;
        case 9: {
            IMG_TYPE_DATA q = t;
            q.ImgLabel = arg;
            e = ra.DetectColorType(&q);
            break;
        }
        case 10: {
            IMG_LOCATION l;
            e = ra.GetLocation(arg, &l);
            break;
        }
        case 11: {
            /* Rectangles around the image, partly outside it. */
            const int64_t h = s.doc.ImageH, w = s.doc.ImageW;
            auto clip = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
            PIXEL_RECT r = {arg, clip(h - 1 - arg), 2 * arg, clip(w - 1 + arg)};
            e = ra.GetBoundRect(&r);
            break;
        }
        case 12: ra.SetTwoThreshold((int16_t)(150 + 8 * arg)); break;
        case 13: ra.SetSatThreshold(arg / 64.0); break;
        case 14: ra.SetDrawPer(arg * 7); ra.SetLinePer(arg * 11); break;
        default: CheckPlane(ra, s.doc); break;
        }
        FUZZ_CHECK(KnownCode(e), "step %zu op %u answered %d", i, op, e);
    }
    CheckPlane(ra, s.doc);
    return 0;
}
