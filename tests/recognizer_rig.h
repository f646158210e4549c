// First recognition stages' tests: an analyzer over a caller image, gray
// planes built in code, and images whose padding would spoil any result.
#ifndef REGION_ANALYZER_TEST_RECOGNIZER_RIG_H
#define REGION_ANALYZER_TEST_RECOGNIZER_RIG_H

#include <cstring>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "region_analyzer.h"
#include "test_access.h"

namespace recognizer_rig {

using A = RegionAnalyzerTestAccess;
using fixture::GuardedPages;

// Bytes an image occupies up to its last pixel (the last row's padding
// excluded).
inline size_t UsedBytes(const fixture::Image& img)
{
    return (size_t)img.rowBytes * (img.h - 1) + (size_t)img.w * img.bpp;
}

// Padding and the ignored byte of four-byte pixels get values that would
// change any result they took part in.
inline void Poison(fixture::Image& img, BYTE padding)
{
    for (int y = 0; y < img.h; ++y) {
        BYTE* row = &img.bytes[(size_t)y * img.rowBytes];
        for (size_t b = (size_t)img.w * img.bpp; b < img.rowBytes; ++b) row[b] = padding;
        if (img.layout == 2)
            for (int x = 0; x < img.w; ++x) row[x * 4] = (BYTE)(x * 37 + y * 91 + 13);
    }
}

// An analyzer over a caller image it keeps alive.
struct Rig : fixture::Analyzer {
    explicit Rig(fixture::Image image, TIP_THRESHOLD tips = fixture::NoBands()) : Analyzer(std::move(image), tips)
    {
    }
    // Plain white caller image: no edges, so only the installed gray plane
    // decides.
    Rig(int w, int h) : Rig(fixture::Image(w, h)) {}

    // Move the image's used bytes so that they end at the guard page, and
    // analyse them there.
    void moveOnto(const GuardedPages& pages)
    {
        BYTE* start = pages.endingAtGuard(UsedBytes(img));
        std::memcpy(start, img.bytes.data(), UsedBytes(img));
        doc.pTargetImage = start;
        Rebuild();
    }

    void setGray(const std::vector<BYTE>& v) { fixture::SetPlane(A::m_gryData(*ra), v); }
    void setBands(double top, double bottom, double left, double right)
    {
        TIP_THRESHOLD& t = A::m_tipThreshold(*ra);
        t.top.W = top;
        t.bottom.W = bottom;
        t.left.W = left;
        t.right.W = right;
    }
    std::vector<BYTE> gray() const
    {
        const BYTE* p = A::m_gryData(*ra);
        return p ? std::vector<BYTE>(p, p + pixels()) : std::vector<BYTE>();
    }
    std::vector<int32_t> lab() const
    {
        const int32_t* p = A::m_labData(*ra);
        return p ? std::vector<int32_t>(p, p + pixels()) : std::vector<int32_t>();
    }
    std::vector<int32_t> pluse() const
    {
        const int32_t* p = A::m_labDataPluse(*ra);
        return p ? std::vector<int32_t>(p, p + pixels()) : std::vector<int32_t>();
    }
};

// A gray plane built in code.
struct Gray {
    int w, h;
    std::vector<BYTE> v;
    Gray(int width, int height, int fill) : w(width), h(height), v((size_t)width * height, (BYTE)fill) {}
    BYTE& at(int x, int y) { return v[(size_t)y * w + x]; }
    void rect(int x0, int y0, int x1, int y1, int g)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) at(x, y) = (BYTE)g;
    }
};

}  // namespace recognizer_rig

#endif
