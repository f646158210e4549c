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
#include "common/pixel_layout.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

    /* The gray plane, the saturation bins and the edge bits of the
     * dark-or-edge plane from one read of the image (binarize.cpp): the
     * chain makes them at kGray when no hook runs between the stages, which
     * could not see the image change in between.  Binarisation then adds
     * the dark pixels to the edge bits (m_plusHasEdges).  GrayRowOf and
     * SatBinRow are the rows of MakeGrayData (gray.cpp) and MakeSatData
     * (saturation.cpp). */
    static int16_t ImagePass(RegionAnalyzer& ra);
    static void GrayRowOf(const BYTE* r, const BYTE* g, const BYTE* b, int32_t n, BYTE* out);
    static void SatBinRow(const BYTE* r, const BYTE* g, const BYTE* b, int32_t W, BYTE* out);

private:
    static int16_t RunFrom(RegionAnalyzer& ra, int end, IMG_TYPE_DATA* info, Hook before, void* user,
                           bool* stopped);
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
 * RA_NO_CLONES builds the plain loops only; RA_FORCE_PLAIN=1 in the
 * environment (read once) makes a build with kernels run the plain loops,
 * so that one binary tests both versions of every kernel. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(RA_NO_CLONES)
#define RA_AVX2_KERNELS 1
#define RA_AVX2 __attribute__((target("avx2,fma")))

inline bool ForcedPlain()
{
    const char* v = std::getenv("RA_FORCE_PLAIN");
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

inline bool HasAvx2()
{
    static const bool yes = !ForcedPlain() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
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
    ra::WithLayout(dataType, [&](auto L) { UnpackRowFor<L.bytes, L.red, L.green, L.blue>(px, n, out); });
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

/* The row scans of SpansOf test blocks of kSpanBlock pixels at once (an OR
 * of the comparisons, which vectorises). */
const int32_t kSpanBlock = 16;
/* A last object this close to the end of its row is found backwards. */
const int32_t kSpanNearEnd = 64;

/* Any object pixel among the kSpanBlock pixels from p on. */
inline bool AnyObject(const int32_t* p, int32_t label)
{
    int32_t any = 0;
    if (label != 0)
        for (int32_t k = 0; k < kSpanBlock; ++k) any |= (int32_t)(p[k] == label);
    else
        for (int32_t k = 0; k < kSpanBlock; ++k) any |= p[k];
    return any != 0;
}

/* The first object column of a row from column a on, or c1 + 1: the
 * first block that holds one is searched pixel by pixel, the same column as
 * the plain scan, since no earlier block holds one. */
inline RA_CLONES int32_t FirstObject(const int32_t* row, int32_t a, int32_t c1, int32_t label)
{
    for (; c1 - a + 1 >= kSpanBlock; a += kSpanBlock)
        if (AnyObject(row + a, label)) break;
    while (a <= c1 && !IsObject(row[a], label)) ++a;
    return a;
}

/* The last object column of a row at or before column b, known to be at
 * least a (an object pixel lies at a); mirror of FirstObject, for rows
 * whose objects reach near their end. */
inline RA_CLONES int32_t LastObject(const int32_t* row, int32_t a, int32_t b, int32_t label)
{
    for (; b - a + 1 >= kSpanBlock; b -= kSpanBlock)
        if (AnyObject(row + b - kSpanBlock + 1, label)) break;
    while (!IsObject(row[b], label)) --b;
    return b;
}

/* The same column read forwards from a, for rows that end far from their
 * last object: the scan continues the forward read of FirstObject, which
 * the hardware streams from row to row, where a backward scan from the end
 * of each row streams badly.  The last block that holds an object pixel is
 * kept (the block at a holds a); the short rest after the blocks is looked
 * at first, as its objects lie after every block's. */
inline RA_CLONES int32_t LastObjectReadingForwards(const int32_t* row, int32_t a, int32_t c1, int32_t label)
{
    int32_t lastBlock = a, j = a;
    for (; c1 - j + 1 >= kSpanBlock; j += kSpanBlock)
        if (AnyObject(row + j, label)) lastBlock = j;
    for (int32_t b = c1; b >= j; --b)
        if (IsObject(row[b], label)) return b;
    int32_t b = lastBlock + kSpanBlock - 1;
    while (!IsObject(row[b], label)) --b;
    return b;
}

/* The spans of a rectangle before any row is read: every row without
 * object pixels (first > last); none for an empty rectangle. */
inline RowSpans NoSpans(PIXEL_RECT rct)
{
    RowSpans sp;
    sp.top = rct.top;
    sp.left = rct.left;
    const int32_t rows = rct.bottom - rct.top + 1;
    if (rows <= 0) return sp;
    sp.first.assign((size_t)rows, 1);
    sp.last.assign((size_t)rows, 0);
    return sp;
}

inline RowSpans SpansOf(const int32_t* plane, int32_t W, int32_t H, PIXEL_RECT rct, int32_t label)
{
    RowSpans sp = NoSpans(rct);
    if (sp.first.empty()) return sp;
    const int32_t c0 = std::max(rct.left, 0), c1 = std::min(rct.right, W - 1);
    /* The way to the last object follows the row before: backwards when
     * its last object lay near the end, else forwards. */
    bool forwards = false;
    for (int32_t i = std::max(rct.top, 0); i <= rct.bottom && i < H; ++i) {
        const int32_t* row = plane + (size_t)i * W;
        const int32_t a = FirstObject(row, c0, c1, label);
        if (a > c1) continue;
        const int32_t b = forwards ? LastObjectReadingForwards(row, a, c1, label) : LastObject(row, a, c1, label);
        sp.first[(size_t)(i - rct.top)] = a;
        sp.last[(size_t)(i - rct.top)] = b;
        forwards = c1 - b >= kSpanNearEnd;
    }
    return sp;
}

/* The object pixels of a rectangle clipped to the image, one bit per
 * pixel, for the searches that read the same pixels many times: bit b of
 * word w of row i is IsObject at image row r0 + i, column c0 + 64 w + b.
 * One read of the plane; the bits past cols in the last word are 0. */
struct ObjectBits {
    int32_t r0 = 0, c0 = 0, rows = 0, cols = 0;
    size_t words = 0; /* per row */
    std::vector<uint64_t> bits;
    const uint64_t* Row(int32_t i) const { return bits.data() + (size_t)i * words; }
};

/* Eight flags of 0 or 1, one per byte (byte k the k-th), as the low eight
 * bits: the multiplier moves byte k to bit 56 + k, no other partial
 * product lands on bits 56..63 and those below add up to less than 2^56. */
inline uint64_t PackFlags8(uint64_t flags) { return (flags * 0x0102040810204080ull) >> 56; }

inline uint64_t PackFlags64(const uint8_t* flag)
{
    uint64_t word = 0;
    for (int q = 0; q < 8; ++q) {
        uint64_t x = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        std::memcpy(&x, flag + 8 * q, 8);
#else
        for (int k = 0; k < 8; ++k) x |= (uint64_t)flag[8 * q + k] << (8 * k);
#endif
        word |= PackFlags8(x) << (8 * q);
    }
    return word;
}

#ifdef RA_AVX2_KERNELS
/* PackRow's whole words: eight compares of eight labels, each sign mask
 * the flags of eight pixels in order.  Answers the pixels done. */
RA_AVX2 inline int32_t PackWordsAvx2(const int32_t* px, int32_t n, int32_t label, uint64_t* out)
{
    const __m256i want = _mm256_set1_epi32(label);
    const __m256i zero = _mm256_setzero_si256();
    int32_t j = 0;
    for (; j + 64 <= n; j += 64) {
        uint64_t word = 0;
        for (int q = 0; q < 8; ++q) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + j + 8 * q));
            const __m256i eq = _mm256_cmpeq_epi32(v, label != 0 ? want : zero);
            uint32_t m = (uint32_t)_mm256_movemask_ps(_mm256_castsi256_ps(eq));
            if (label == 0) m ^= 0xFFu;
            word |= (uint64_t)m << (8 * q);
        }
        *out++ = word;
    }
    return j;
}
#endif

/* One row of n pixels as bits (n >= 1). */
inline RA_CLONES void PackRow(const int32_t* px, int32_t n, int32_t label, uint64_t* out)
{
    uint8_t flag[64];
    int32_t j = 0;
#ifdef RA_AVX2_KERNELS
    if (HasAvx2()) {
        j = PackWordsAvx2(px, n, label, out);
        out += j / 64;
    }
#endif
    for (; j + 64 <= n; j += 64) {
        if (label != 0)
            for (int b = 0; b < 64; ++b) flag[b] = (uint8_t)(px[j + b] == label);
        else
            for (int b = 0; b < 64; ++b) flag[b] = (uint8_t)(px[j + b] != 0);
        *out++ = PackFlags64(flag);
    }
    if (j < n) {
        for (int b = 0; b < 64; ++b) flag[b] = (uint8_t)(j + b < n && IsObject(px[j + b], label));
        *out = PackFlags64(flag);
    }
}

inline ObjectBits ObjectBitsOf(const int32_t* plane, int32_t W, int32_t H, PIXEL_RECT rct, int32_t label)
{
    ObjectBits ob;
    ob.r0 = std::max(rct.top, 0);
    ob.c0 = std::max(rct.left, 0);
    const int32_t r1 = std::min(rct.bottom, H - 1), c1 = std::min(rct.right, W - 1);
    if (r1 < ob.r0 || c1 < ob.c0) return ob;
    ob.rows = r1 - ob.r0 + 1;
    ob.cols = c1 - ob.c0 + 1;
    ob.words = ((size_t)ob.cols + 63) / 64;
    /* One word to spare: AddCellCounts reads 8 bytes from any bit's byte. */
    ob.bits.assign(ob.words * (size_t)ob.rows + 1, 0);
    for (int32_t i = 0; i < ob.rows; ++i)
        PackRow(plane + (size_t)(ob.r0 + i) * W + ob.c0, ob.cols, label, ob.bits.data() + (size_t)i * ob.words);
    return ob;
}

inline int32_t PopCount(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555ull);
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (int32_t)((x * 0x0101010101010101ull) >> 56);
}

/* Set bits of a bit row in positions [a, b). */
inline int32_t CountBits(const uint64_t* row, int32_t a, int32_t b)
{
    int32_t n = 0;
    while (a < b) {
        const int32_t off = a & 63, take = std::min(64 - off, b - a);
        uint64_t x = row[a >> 6] >> off;
        if (take < 64) x &= (uint64_t(1) << take) - 1;
        n += PopCount(x);
        a += take;
    }
    return n;
}

inline int32_t Ctz64(uint64_t x) { return __builtin_ctzll(x); }
inline int32_t Clz64(uint64_t x) { return __builtin_clzll(x); }

/* SpansOf from the bits of the same rectangle: the first and last set bit
 * of each row are the first and last object columns of the plain scan. */
/* The first and last set bit of row i of the bits, in image columns;
 * false for a row without one. */
inline bool BitRowExtent(const ObjectBits& ob, int32_t i, int32_t* first, int32_t* last)
{
    const uint64_t* row = ob.Row(i);
    size_t a = 0;
    while (a < ob.words && row[a] == 0) ++a;
    if (a == ob.words) return false;
    size_t b = ob.words - 1;
    while (row[b] == 0) --b;
    *first = ob.c0 + 64 * (int32_t)a + Ctz64(row[a]);
    *last = ob.c0 + 64 * (int32_t)b + 63 - Clz64(row[b]);
    return true;
}

inline RowSpans SpansOfBits(const ObjectBits& ob, PIXEL_RECT rct)
{
    RowSpans sp = NoSpans(rct);
    if (sp.first.empty()) return sp;
    for (int32_t i = 0; i < ob.rows; ++i) {
        const size_t r = (size_t)(ob.r0 + i - rct.top);
        int32_t first = 0, last = 0;
        if (BitRowExtent(ob, i, &first, &last)) sp.first[r] = first, sp.last[r] = last;
    }
    return sp;
}

/* The reduced image's size in cells of block x block pixels, as the cell
 * count fields hold it. */
inline void CellGridOf(PIXEL_RECT rct, int32_t block, int16_t* cw, int16_t* ch)
{
    const int32_t rw = rct.right - rct.left + 1, rh = rct.bottom - rct.top + 1;
    *cw = (int16_t)(rw / block + (rw % block != 0 ? 1 : 0));
    *ch = (int16_t)(rh / block + (rh % block != 0 ? 1 : 0));
}

/* Marks of the cells of 4 x 4 pixels that lie wholly among the counted
 * pixels, 16 cells per word of four rows: each nibble's set bits are
 * counted in place (0..4), the four rows summed per nibble into bytes
 * (0..16, even and odd nibbles apart), and a byte of 8 or more gives a mark
 * (2 count >= 16 counted pixels); + 120 brings 8..16 to 128..136 without a
 * carry into the next byte. */
inline void MarkFullCells4(const uint64_t* const rowsOf[4], size_t w, uint8_t mark[16])
{
    const uint64_t k5 = 0x5555555555555555ull, k3 = 0x3333333333333333ull, kF = 0x0F0F0F0F0F0F0F0Full;
    uint64_t even = 0, odd = 0;
    for (int r = 0; r < 4; ++r) {
        uint64_t x = rowsOf[r][w];
        x = x - ((x >> 1) & k5);
        x = (x & k3) + ((x >> 2) & k3);
        even += x & kF;
        odd += (x >> 4) & kF;
    }
    const uint64_t me = ((even + 0x7878787878787878ull) >> 7) & 0x0101010101010101ull;
    const uint64_t mo = ((odd + 0x7878787878787878ull) >> 7) & 0x0101010101010101ull;
    for (int k = 0; k < 8; ++k) {
        mark[2 * k] = (uint8_t)(me >> (8 * k));
        mark[2 * k + 1] = (uint8_t)(mo >> (8 * k));
    }
}

/* Set bits of every byte value. */
constexpr std::array<uint8_t, 256> PopTable()
{
    std::array<uint8_t, 256> t{};
    for (int x = 0; x < 256; ++x)
        for (int k = 0; k < 8; ++k) t[(size_t)x] = (uint8_t)(t[(size_t)x] + ((x >> k) & 1));
    return t;
}
constexpr std::array<uint8_t, 256> kPop8 = PopTable();

/* Cells up to this wide are counted from one unaligned 8-byte read per row
 * (the field starts within its first byte). */
const int32_t kMaxFieldCell = 57;

/* hits[cj] += set bits of the cells [from, to) of one bit row, cell cj's
 * field starting at bit cj * block - skipped. */
inline void AddCellCounts(const uint64_t* row, int32_t block, int64_t skipped, size_t from, size_t to, int32_t* hits)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (block <= kMaxFieldCell) {
        /* Bit b of the row is bit b % 8 of byte b / 8. */
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(row);
        const uint64_t mask = (uint64_t(1) << block) - 1;
        for (size_t cj = from; cj < to; ++cj) {
            const int64_t pos = (int64_t)cj * block - skipped;
            uint64_t x;
            std::memcpy(&x, bytes + (pos >> 3), 8);
            x = (x >> (pos & 7)) & mask;
            hits[cj] += block <= 8 ? (int32_t)kPop8[(size_t)x] : PopCount(x);
        }
        return;
    }
#endif
    for (size_t cj = from; cj < to; ++cj) {
        const int32_t pos = (int32_t)((int64_t)cj * block - skipped);
        hits[cj] += CountBits(row, pos, pos + block);
    }
}

/* The reduced image from the bits of rct (ref::Analyzer::MakeSmlData): a
 * cell is marked when at least half of its counted pixels are object
 * pixels, counted pixels being those of rows < rct.bottom and columns <
 * rct.right inside the image; count / number >= 0.5 is 2 count >= number,
 * exactly.  The counts are the set bits of the cell's columns in its rows.
 * The cells wholly among the counted columns ([whole, wholeEnd)) are
 * counted a row at a time for the whole row of cells, or 16 at a time by
 * MarkFullCells4 (cells of 4 x 4); the others one by one. */
inline void FillCells(const ObjectBits& ob, PIXEL_RECT rct, int32_t block, BOOL* cells, size_t cw, size_t ch,
                      int32_t W, int32_t H)
{
    const int32_t rEnd = std::min(rct.bottom, H), cEnd = std::min(rct.right, W);
    const int32_t r0 = std::max(rct.top, 0), c0 = std::max(rct.left, 0);
    /* Cell cj's first column is bit cj * block - skipped of a bit row. */
    const int64_t skipped = (int64_t)c0 - rct.left;
    const int64_t spanEnd = (int64_t)cEnd - rct.left;
    const size_t whole = (size_t)std::min<int64_t>((skipped + block - 1) / block, (int64_t)cw);
    const size_t wholeEnd = (size_t)std::max<int64_t>((int64_t)whole, std::min<int64_t>(spanEnd < 0 ? 0 : spanEnd / block, (int64_t)cw));
    const bool nibbles = block == 4 && skipped % 4 == 0;
    std::vector<int32_t> hits(ob.rows > 0 ? cw : 0);
    for (size_t ci = 0; ci < ch; ++ci) {
        BOOL* out = cells + ci * cw;
        const int32_t cellTop = rct.top + (int32_t)ci * block;
        const int32_t rowFrom = std::max(cellTop, r0), rowTo = std::min(cellTop + block, rEnd);
        if (rowTo <= rowFrom || ob.rows == 0) {
            std::fill(out, out + cw, (BOOL)0);
            continue;
        }
        const int32_t rows = rowTo - rowFrom;
        if (nibbles && rows == 4) {
            const uint64_t* rowsOf[4];
            for (int r = 0; r < 4; ++r) rowsOf[r] = ob.Row(rowFrom + r - ob.r0);
            uint8_t mark[16];
            for (size_t w = 0; w < ob.words; ++w) {
                const size_t cell = whole + 16 * w;
                if (cell >= wholeEnd) break;
                const size_t n = std::min<size_t>(16, wholeEnd - cell);
                if ((rowsOf[0][w] | rowsOf[1][w] | rowsOf[2][w] | rowsOf[3][w]) == 0) {
                    std::fill(out + cell, out + cell + n, (BOOL)0);
                    continue;
                }
                MarkFullCells4(rowsOf, w, mark);
                for (size_t k = 0; k < n; ++k) out[cell + k] = mark[k];
            }
        } else if (wholeEnd > whole) {
            std::fill(hits.begin() + (ptrdiff_t)whole, hits.begin() + (ptrdiff_t)wholeEnd, 0);
            for (int32_t i = rowFrom; i < rowTo; ++i)
                AddCellCounts(ob.Row(i - ob.r0), block, skipped, whole, wholeEnd, hits.data());
            const int64_t number = (int64_t)rows * block;
            for (size_t cj = whole; cj < wholeEnd; ++cj) out[cj] = 2 * (int64_t)hits[cj] >= number ? 1 : 0;
        }
        /* The other cells, before and after the whole ones. */
        auto countCell = [&](size_t cj) {
            const int32_t cellLeft = rct.left + (int32_t)cj * block;
            const int32_t colFrom = std::max(cellLeft, c0), colTo = std::min(cellLeft + block, cEnd);
            if (colTo <= colFrom) {
                out[cj] = 0;
                return;
            }
            int32_t n = 0;
            for (int32_t i = rowFrom; i < rowTo; ++i) n += CountBits(ob.Row(i - ob.r0), colFrom - c0, colTo - c0);
            const int64_t number = (int64_t)rows * (colTo - colFrom);
            out[cj] = 2 * (int64_t)n >= number ? 1 : 0;
        };
        for (size_t cj = 0; cj < whole; ++cj) countCell(cj);
        for (size_t cj = wholeEnd; cj < cw; ++cj) countCell(cj);
    }
}

/* The reduced image of rct in cells of block x block pixels from the bits
 * of rct (ref::Analyzer::MakeSmlData): its size in *cw x *ch, its cells in
 * a malloc'ed array (at least one entry), or nullptr when that fails
 * (or an exception, with nothing left allocated). */
inline BOOL* NewCells(const ObjectBits& ob, PIXEL_RECT rct, int32_t block, int32_t W, int32_t H, int16_t* cw,
                      int16_t* ch)
{
    CellGridOf(rct, block, cw, ch);
    const size_t w = *cw > 0 ? (size_t)*cw : 0, h = *ch > 0 ? (size_t)*ch : 0;
    BOOL* cells = static_cast<BOOL*>(std::malloc(std::max<size_t>(w * h, 1) * sizeof(BOOL)));
    if (cells == nullptr || w == 0 || h == 0) return cells;
    try {
        FillCells(ob, rct, block, cells, w, h, W, H);
    } catch (...) {
        std::free(cells);
        throw;
    }
    return cells;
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
