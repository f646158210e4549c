/*
 * internal.h
 *
 * What the stage files of the exact analysis share: plane allocation and
 * release, the exception guard of the stages, the pixel layouts read a row
 * at a time, and the row spans and turned box of an object that the angle
 * search and the location both measure.
 *
 * The rules of every stage are integer or double arithmetic in a fixed
 * order, and every result must be bit-identical to them; faster
 * formulations are used only where they provably give the same values, and
 * each stage file says why.  Every stage checks its inputs first: an
 * unusable image description is refused with eParameterErr before anything
 * is read, a missing input plane with eMemFullErr.
 *
 * Everything here has internal linkage (an unnamed namespace), so each
 * stage file holds its own copy, as when the stages shared one file: the
 * AVX2 clones keep their load-time choice local to the file that calls them.
 */
#ifndef REGION_ANALYZER_INTERNAL_H
#define REGION_ANALYZER_INTERNAL_H

#include "region_analyzer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
/* The stage chain, written once: DetectImgType runs all of it, LabelAreas
 * the stages that produce its plane, and the C interface all of it with a
 * progress callback between the stages (defined in stages.cpp). */
struct RegionAnalyzerStages {
    enum Stage { kGray, kBackground, kBinarisation, kSaturation, kLabelling, kClassification, kDecision, kStages };
    /* Asked before each stage; false stops the chain. */
    using Hook = bool (*)(void* user, int stage);

    /* Runs the stages [kGray, end) in order and answers the first error;
     * a hook that stops the chain sets *stopped and answers eNoErr. */
    static int16_t Run(RegionAnalyzer& ra, int end, IMG_TYPE_DATA* info, Hook before = nullptr,
                       void* user = nullptr, bool* stopped = nullptr);

    /* The two ends of the document decision (decide.cpp): the location of
     * a document that is not a photo, and the second pass of a photo
     * document. */
    static int16_t LocateDocument(RegionAnalyzer& ra, int16_t* type);
    static int16_t SecondPass(RegionAnalyzer& ra);

private:
    static int16_t RunStage(RegionAnalyzer& ra, int stage, IMG_TYPE_DATA* info);
};

#endif

namespace {

const size_t kHugePage = size_t(2) << 20;

template <class T>
T* AllocArray(size_t n)
{
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    const size_t bytes = n == 0 ? 1 : n * sizeof(T);
    void* p = std::malloc(bytes);
#ifdef MADV_HUGEPAGE
    if (p != nullptr && bytes >= 4 * kHugePage) {
        const uintptr_t from = ((uintptr_t)p + kHugePage - 1) & ~(uintptr_t)(kHugePage - 1);
        const uintptr_t to = ((uintptr_t)p + bytes) & ~(uintptr_t)(kHugePage - 1);
        if (to > from) madvise((void*)from, to - from, MADV_HUGEPAGE);
    }
#endif
    return static_cast<T*>(p);
}

template <class T>
void Release(T*& p)
{
    std::free(p);
    p = nullptr;
}

/* The stages answer codes and let no exception out: the location and angle
 * code builds its working vectors freely, and a failed allocation anywhere
 * in it is eMemFullErr for the stage that called it. */
template <class F>
int16_t AllocGuarded(F&& step)
{
    try {
        return step();
    } catch (...) {
        return eMemFullErr;
    }
}

inline size_t PlaneSize(const DOCUMENT_DATA& d) { return (size_t)d.ImageW * (size_t)d.ImageH; }
/* One image row as three planar sample rows, so that the per-pixel work
 * runs over plain arrays. */
struct PlanarRow {
    std::vector<BYTE> r, g, b;
    explicit PlanarRow(int32_t n) : r((size_t)n), g((size_t)n), b((size_t)n) {}
};

/* Deinterleaving vectorises well only with byte shuffles, which the base
 * x86-64 instruction set lacks; an AVX2 clone is picked at load time where
 * the processor has it.  Integer work only, so results are the same. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__GLIBC__) && \
    !defined(RA_NO_CLONES)
#define RA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RA_CLONES
#endif

template <int BPP, int RO, int GO, int BO>
RA_CLONES void UnpackRowAs(const BYTE* px, int32_t n, PlanarRow* out)
{
    BYTE* r = out->r.data();
    BYTE* g = out->g.data();
    BYTE* b = out->b.data();
    for (int32_t j = 0; j < n; ++j, px += BPP) {
        r[j] = px[RO];
        g[j] = px[GO];
        b[j] = px[BO];
    }
}

inline void UnpackRow(int16_t dataType, const BYTE* px, int32_t n, PlanarRow* out)
{
    switch (dataType) {
    case 1: UnpackRowAs<3, 2, 1, 0>(px, n, out); break;
    case 2: UnpackRowAs<4, 1, 2, 3>(px, n, out); break;
    default: UnpackRowAs<3, 0, 1, 2>(px, n, out); break;
    }
}

inline int32_t tr(double x) { return (int32_t)x; }
/* First and last object column of every row of a rectangle; first > last
 * for a row without object pixels. */
struct RowSpans {
    int32_t top = 0, left = 0;
    std::vector<int32_t> first, last;
};

inline bool IsObject(int32_t value, int32_t label)
{
    return label != 0 ? value == label : value != 0;
}

inline RowSpans SpansOf(const int32_t* plane, int32_t W, int32_t H, PIXEL_RECT rct, int32_t label)
{
    RowSpans sp;
    sp.top = rct.top;
    sp.left = rct.left;
    const int32_t rows = rct.bottom - rct.top + 1;
    if (rows <= 0) return sp;
    sp.first.assign((size_t)rows, 1);
    sp.last.assign((size_t)rows, 0);
    const int32_t c0 = std::max(rct.left, 0), c1 = std::min(rct.right, W - 1);
    for (int32_t i = std::max(rct.top, 0); i <= rct.bottom && i < H; ++i) {
        const int32_t* row = plane + (size_t)i * W;
        int32_t a = c0;
        while (a <= c1 && !IsObject(row[a], label)) ++a;
        if (a > c1) continue;
        int32_t b = c1;
        while (!IsObject(row[b], label)) --b;
        sp.first[(size_t)(i - rct.top)] = a;
        sp.last[(size_t)(i - rct.top)] = b;
    }
    return sp;
}

/* Extremes of the turned coordinates over the object; the start values are
 * kept where no pixel goes beyond them. */
struct TurnedBox {
    double min_u, max_u, min_v, max_v;
};

inline void Widen(TurnedBox* box, double u, double v)
{
    if (u < box->min_u) box->min_u = u;
    if (u > box->max_u) box->max_u = u;
    if (v < box->min_v) box->min_v = v;
    if (v > box->max_v) box->max_v = v;
}

inline TurnedBox TurnSpans(const RowSpans& sp, double c, double s, double startU, double startV)
{
    TurnedBox box = {startU, -1.0, startV, -1.0};
    for (size_t r = 0; r < sp.first.size(); ++r) {
        if (sp.first[r] > sp.last[r]) continue;
        const double y = (double)(int32_t)r;
        const double x0 = sp.first[r] - sp.left, x1 = sp.last[r] - sp.left;
        Widen(&box, x0 * c - y * s, x0 * s + y * c);
        Widen(&box, x1 * c - y * s, x1 * s + y * c);
    }
    return box;
}

} // namespace

#endif
