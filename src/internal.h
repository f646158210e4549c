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

#if defined(__x86_64__) && defined(__GNUC__) && !defined(RA_NO_CLONES)
#include <immintrin.h>
#endif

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

/* A loop marked RA_CLONES gets an AVX2 clone the compiler vectorises,
 * picked at load time where the processor has it. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__GLIBC__) && \
    !defined(RA_NO_CLONES)
#define RA_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RA_CLONES
#endif

/* The per-pixel loops have hand-written AVX2 kernels (intrinsics; byte
 * shuffles deinterleave, which the base x86-64 instruction set lacks),
 * picked at run time by HasAvx2 beside the plain loop each equals.
 * RA_NO_CLONES builds the plain loops only, so that one machine tests both
 * versions of every loop. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(RA_NO_CLONES)
#define RA_AVX2_KERNELS 1
#define RA_AVX2 __attribute__((target("avx2,fma")))

inline bool HasAvx2()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#endif

template <int BPP, int RO, int GO, int BO>
void UnpackRowAs(const BYTE* px, int32_t n, PlanarRow* out)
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

#ifdef RA_AVX2_KERNELS
/* Byte shuffles, the same in both 128-bit lanes (an index of -128 leaves
 * its byte zero).  Shuffle3: a lane holds source bytes 16 part ... 16 part
 * + 15 of 16 three-byte pixels; the samples at offset off of those pixels
 * that lie in it go to their pixel's byte.  Shuffle4: a lane holds 4
 * four-byte pixels from their byte `base`; R, G and B go to dwords 0, 1
 * and 2, pixel by pixel, dword 3 is zero. */
RA_AVX2 inline __m256i LaneShuffle(const int8_t (&m)[16])
{
    const __m128i v = _mm_loadu_si128((const __m128i*)m);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(v), v, 1);
}

RA_AVX2 inline __m256i Shuffle3(int off, int part)
{
    int8_t m[16];
    for (int p = 0; p < 16; ++p) {
        const int src = 3 * p + off - 16 * part;
        m[p] = (int8_t)(src >= 0 && src < 16 ? src : -128);
    }
    return LaneShuffle(m);
}

RA_AVX2 inline __m256i Shuffle4(int ro, int go, int bo, int base)
{
    int8_t m[16];
    for (int p = 0; p < 4; ++p) {
        m[p] = (int8_t)(4 * p + ro - base);
        m[4 + p] = (int8_t)(4 * p + go - base);
        m[8 + p] = (int8_t)(4 * p + bo - base);
        m[12 + p] = -128;
    }
    return LaneShuffle(m);
}

RA_AVX2 inline __m256i LoadLanes(const BYTE* lo, const BYTE* hi)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i*)lo)),
                                   _mm_loadu_si128((const __m128i*)hi), 1);
}

RA_AVX2 inline __m256i Pick3(__m256i x, __m256i y, __m256i z, __m256i m0, __m256i m1, __m256i m2)
{
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(x, m0), _mm256_shuffle_epi8(y, m1)),
                           _mm256_shuffle_epi8(z, m2));
}

/* UnpackRowAs, 32 pixels a step; the same bytes moved by shuffles.  Reads
 * only bytes of the row's pixels: three-byte pixels are read exactly, and
 * four-byte pixels from their first used byte, so a step also needs the
 * pixel after it (whose ignored byte it reads).  The rest of the row runs
 * the plain loop. */
template <int BPP, int RO, int GO, int BO>
RA_AVX2 void UnpackRowAvx2(const BYTE* px, int32_t n, PlanarRow* out)
{
    BYTE* r = out->r.data();
    BYTE* g = out->g.data();
    BYTE* b = out->b.data();
    int32_t j = 0;
    if constexpr (BPP == 3) {
        /* Lane 0 takes pixels 0 ... 15 of the step (bytes 0 ... 47), lane 1
         * pixels 16 ... 31 (bytes 48 ... 95), 16 bytes from each of x, y, z. */
        const __m256i r0 = Shuffle3(RO, 0), r1 = Shuffle3(RO, 1), r2 = Shuffle3(RO, 2);
        const __m256i g0 = Shuffle3(GO, 0), g1 = Shuffle3(GO, 1), g2 = Shuffle3(GO, 2);
        const __m256i b0 = Shuffle3(BO, 0), b1 = Shuffle3(BO, 1), b2 = Shuffle3(BO, 2);
        for (; j + 32 <= n; j += 32) {
            const BYTE* s = px + (size_t)j * 3;
            const __m256i x = LoadLanes(s, s + 48), y = LoadLanes(s + 16, s + 64), z = LoadLanes(s + 32, s + 80);
            _mm256_storeu_si256((__m256i*)(r + j), Pick3(x, y, z, r0, r1, r2));
            _mm256_storeu_si256((__m256i*)(g + j), Pick3(x, y, z, g0, g1, g2));
            _mm256_storeu_si256((__m256i*)(b + j), Pick3(x, y, z, b0, b1, b2));
        }
    } else {
        /* Each load holds 8 pixels, 4 per lane; one shuffle puts a lane's
         * samples as dwords (R, G, B, 0), the unpacks gather the dwords of
         * one channel, and a permutation puts the groups of 4 in order. */
        const int base = std::min(RO, std::min(GO, BO));
        const __m256i gather = Shuffle4(RO, GO, BO, base);
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        const int32_t need = base > 0 ? 33 : 32;
        for (; j + need <= n; j += 32) {
            const BYTE* s = px + (size_t)j * 4 + base;
            const __m256i s0 = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)s), gather);
            const __m256i s1 = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(s + 32)), gather);
            const __m256i s2 = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(s + 64)), gather);
            const __m256i s3 = _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i*)(s + 96)), gather);
            const __m256i lo01 = _mm256_unpacklo_epi32(s0, s1), hi01 = _mm256_unpackhi_epi32(s0, s1);
            const __m256i lo23 = _mm256_unpacklo_epi32(s2, s3), hi23 = _mm256_unpackhi_epi32(s2, s3);
            _mm256_storeu_si256((__m256i*)(r + j),
                                _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(lo01, lo23), order));
            _mm256_storeu_si256((__m256i*)(g + j),
                                _mm256_permutevar8x32_epi32(_mm256_unpackhi_epi64(lo01, lo23), order));
            _mm256_storeu_si256((__m256i*)(b + j),
                                _mm256_permutevar8x32_epi32(_mm256_unpacklo_epi64(hi01, hi23), order));
        }
    }
    for (const BYTE* p = px + (size_t)j * BPP; j < n; ++j, p += BPP) {
        r[j] = p[RO];
        g[j] = p[GO];
        b[j] = p[BO];
    }
}
#endif

template <int BPP, int RO, int GO, int BO>
inline void UnpackRowFor(const BYTE* px, int32_t n, PlanarRow* out)
{
#ifdef RA_AVX2_KERNELS
    if (HasAvx2()) return UnpackRowAvx2<BPP, RO, GO, BO>(px, n, out);
#endif
    UnpackRowAs<BPP, RO, GO, BO>(px, n, out);
}

inline void UnpackRow(int16_t dataType, const BYTE* px, int32_t n, PlanarRow* out)
{
    switch (dataType) {
    case 1: UnpackRowFor<3, 2, 1, 0>(px, n, out); break;
    case 2: UnpackRowFor<4, 1, 2, 3>(px, n, out); break;
    default: UnpackRowFor<3, 0, 1, 2>(px, n, out); break;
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
