// Prints the goldens of Analysis.BitIdenticalToThePlainVersion from the
// plain reference, as the lines of the test's table, so that the table can
// be replaced after a deliberate change of a rule.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "golden_scenes.h"
#include "reference_analyzer.h"
#include "scenes.h"

int main()
{
    for (int n = 0; n < golden::kScenes; ++n) {
        scene::Glass g = golden::Scene(n);
        DOCUMENT_DATA d = scene::Doc(g, golden::kDpi);
        ref::Analyzer ra(&d, scene::NoBands());
        IMG_TYPE_DATA t = {0, 0, 0, 0};
        const int16_t err = ra.DetectImgType(&t);
        int32_t planeBytes = 0, infoBytes = 0;
        const int32_t* plane = ra.GetLabelData(&planeBytes);
        const int16_t* info = ra.GetLabelInfo(&infoBytes);
        std::printf("        {\"%s\", %d, %d, %d, 0x%016" PRIx64 "ull, {\n", golden::Name(n), err, t.ImgType,
                    t.ImgLabel, golden::PlaneHash(plane, planeBytes, info, infoBytes));
        const int16_t first = t.ImgType == itPhoto ? 1 : 0;
        for (int16_t i = first; i <= t.ImgLabel; ++i) {
            IMG_LOCATION l;
            std::memset(&l, 0, sizeof l);
            if (ra.GetLocation(i, &l) != eNoErr) {
                std::fprintf(stderr, "%s: no location entry %d\n", golden::Name(n), i);
                return 1;
            }
            std::printf("             {%d, %d, %d, %d, %d, %d, %d, %d, %a},\n", l.topPoint, l.leftPoint,
                        l.locateW, l.locateH, l.actImgW, l.actImgH, l.xTangent, l.yTangent, l.theta);
        }
        std::printf("         }},\n");
    }
    return 0;
}
