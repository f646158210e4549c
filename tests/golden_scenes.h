// The four whole analyses whose results are locked bit for bit: the scenes,
// their names and the hash of the label plane and per-area codes.  Shared
// by Analysis.BitIdenticalToThePlainVersion and by the program that prints
// the goldens from the plain reference (tests/reference/print_goldens.cpp).
#ifndef REGION_ANALYZER_TEST_GOLDEN_SCENES_H
#define REGION_ANALYZER_TEST_GOLDEN_SCENES_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "scenes.h"

namespace golden {

const int kScenes = 4;
const int kDpi = 100;

inline const char* Name(int n)
{
    static const char* const names[kScenes] = {"three photos", "text and drawing", "text page",
                                               "tinted sheet"};
    return names[n];
}

inline scene::Glass Scene(int n)
{
    const double deg = M_PI / 180;
    scene::Glass g(850, 1100, n == 3 ? 205 : 248, n == 3 ? 200 : 248, n == 3 ? 190 : 246);
    switch (n) {
    case 0:
        scene::AddPhoto(g, 250, 250, 300, 200, -3 * deg, true, 2);
        scene::AddPhoto(g, 600, 300, 250, 180, 6 * deg, true, 3);
        scene::AddPhoto(g, 400, 800, 350, 250, 2 * deg, false, 4);
        break;
    case 1:
        scene::AddText(g, 80, 100, 25, 45, 14, 2 * deg, 7);
        scene::AddDrawing(g, 500, 800, 250, 200, 2);
        break;
    case 2:
        scene::AddText(g, 80, 100, 25, 45, 14, -1.5 * deg, 8);
        break;
    default:
        scene::AddText(g, 80, 100, 25, 45, 14, 0, 9);
        scene::AddPhoto(g, 600, 900, 200, 150, 1 * deg, true, 5);
        break;
    }
    return g;
}

inline uint64_t Fnv1a(const void* p, size_t n, uint64_t h = 1469598103934665603ull)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

// The label plane's bytes followed by the per-area codes' bytes.
inline uint64_t PlaneHash(const int32_t* plane, int32_t planeBytes, const int16_t* info, int32_t infoBytes)
{
    return Fnv1a(info, (size_t)infoBytes, Fnv1a(plane, (size_t)planeBytes));
}

}  // namespace golden

#endif
