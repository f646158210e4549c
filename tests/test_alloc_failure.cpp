// Every allocation of one whole analysis made to fail in turn.  The
// analysis must then answer eMemFullErr, or, where the failed allocation
// was not needed for the answer, exactly the answer of a clean run; no
// exception may leave the analyzer and everything it allocated must be
// released by its destruction.
//
// A separate program, since it replaces the global allocation functions:
// operator new and delete are replaced here, and the library's malloc,
// calloc, realloc and free calls are redirected by the linker (--wrap) to
// the counting versions below.  Both work under the sanitizers.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <algorithm>

#include "region_album.h"
#include "region_analyzer.h"
#include "scenes.h"

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);
}

namespace {

// Counting is on only between Arm and Disarm; nothing else allocates then.
struct Injector {
    bool armed = false;
    long count = 0;    // allocations since Arm
    long failAt = -1;  // the allocation that fails, counted from 1
    long long live = 0; // bytes allocated and not yet released since Arm
    long long peak = 0; // the most of them at once
} inj;

bool FailNow() { return inj.armed && ++inj.count == inj.failAt; }

void Track(void* p, int sign)
{
    if (inj.armed && p != nullptr) {
        inj.live += sign * (long long)malloc_usable_size(p);
        inj.peak = std::max(inj.peak, inj.live);
    }
}

void Arm(long failAt)
{
    inj.count = 0;
    inj.failAt = failAt;
    inj.live = 0;
    inj.peak = 0;
    inj.armed = true;
}

void Disarm() { inj.armed = false; }

}  // namespace

extern "C" {
void* __wrap_malloc(size_t n)
{
    if (FailNow()) return nullptr;
    void* p = __real_malloc(n);
    Track(p, 1);
    return p;
}
void* __wrap_calloc(size_t n, size_t size)
{
    if (FailNow()) return nullptr;
    void* p = __real_calloc(n, size);
    Track(p, 1);
    return p;
}
void* __wrap_realloc(void* q, size_t n)
{
    if (FailNow()) return nullptr;
    Track(q, -1);
    void* p = __real_realloc(q, n);
    Track(p != nullptr ? p : q, 1);
    return p;
}
void __wrap_free(void* p)
{
    Track(p, -1);
    __real_free(p);
}
}

void* operator new(size_t n)
{
    if (FailNow()) throw std::bad_alloc();
    void* p = __real_malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    Track(p, 1);
    return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept
{
    Track(p, -1);
    __real_free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

using scene::Glass;

// Low, so that the small photos below are above the minimal photo size.
const int kDpi = 60;

// Everything a caller reads after one analysis, in plain fields so that
// recording it allocates nothing and two answers compare byte for byte.
struct Answer {
    int16_t code;
    IMG_TYPE_DATA type;
    int16_t locCode[8];
    IMG_LOCATION loc[8];
    int16_t colourCode[8];
    int16_t colour[8];
    int16_t boundCode;
    PIXEL_RECT bound;
    int32_t photos, text;
    bool threw;
};

void Analyse(const Glass& g, long failAt, Answer* a)
{
    std::memset(a, 0, sizeof *a);
    Glass copy = g;  // the caller's buffer exists before the analysis
    DOCUMENT_DATA d = scene::Doc(copy, kDpi);
    Arm(failAt);
    try {
        RegionAnalyzer ra(&d, scene::NoBands());
        ra.SetSatThreshold(0.04);
        a->code = ra.DetectImgType(&a->type);
        for (int16_t n = 0; n < 8; ++n) {
            a->locCode[n] = ra.GetLocation(n, &a->loc[n]);
            IMG_TYPE_DATA q = a->type;
            q.ImgLabel = n;
            a->colourCode[n] = ra.DetectColorType(&q);
            a->colour[n] = q.ColorType;
        }
        a->bound = {0, g.h - 1, 0, g.w - 1};
        a->boundCode = ra.GetBoundRect(&a->bound);
        a->photos = ra.GetTypeNum(itPhoto);
        a->text = ra.GetTypeNum(itText);
    } catch (...) {
        a->threw = true;
    }
    Disarm();
}

}  // namespace

namespace {

// Small glasses that reach every allocating step: photos (second pass,
// angle search, trimmed location), a skewed text page (document angle),
// a mixed page, and a tinted sheet (fixed threshold).
Glass PhotoGlass()
{
    Glass g(240, 200);
    scene::AddPhoto(g, 80, 70, 90, 70, 0.08, true, 11);
    scene::AddPhoto(g, 170, 140, 70, 60, -0.05, false, 12);
    return g;
}

Glass TextGlass()
{
    Glass g(240, 200);
    scene::AddText(g, 15, 20, 8, 22, 8, 0.035, 13);
    return g;
}

Glass MixedGlass()
{
    Glass g(240, 200);
    scene::AddPhoto(g, 170, 60, 80, 60, 0.1, true, 14);
    scene::AddText(g, 10, 120, 4, 20, 8, 0.0, 15);
    return g;
}

Glass TintedGlass()
{
    Glass g(240, 200, 190, 190, 190);
    scene::AddText(g, 15, 20, 8, 22, 8, -0.02, 16);
    return g;
}

void CheckEveryFailure(const Glass& g, int16_t expectedType)
{
    Answer clean;
    Analyse(g, -1, &clean);
    const long allocations = inj.count;
    ASSERT_FALSE(clean.threw);
    ASSERT_EQ(clean.code, eNoErr);
    ASSERT_EQ(clean.type.ImgType, expectedType);
    ASSERT_EQ(inj.live, 0) << "a clean analysis leaks";
    ASSERT_GT(allocations, 10);

    int memFull = 0;
    for (long k = 1; k <= allocations; ++k) {
        Answer a;
        Analyse(g, k, &a);
        SCOPED_TRACE(::testing::Message() << "allocation " << k << " of " << allocations);
        EXPECT_FALSE(a.threw) << "an exception left the analyzer";
        EXPECT_EQ(inj.live, 0) << "bytes left allocated after destruction";
        if (a.code == eMemFullErr) {
            ++memFull;
            continue;
        }
        EXPECT_EQ(0, std::memcmp(&a, &clean, sizeof a))
            << "answered " << a.code << " type " << a.type.ImgType << " unlike the clean run";
    }
    // Nearly every allocation is needed for the answer.
    EXPECT_GT(memFull, allocations / 2);
}

TEST(AllocationFailure, PhotoGlass) { CheckEveryFailure(PhotoGlass(), itPhoto); }
TEST(AllocationFailure, SkewedTextPage) { CheckEveryFailure(TextGlass(), itTextLine); }
TEST(AllocationFailure, MixedPage) { CheckEveryFailure(MixedGlass(), itPhoto); }
TEST(AllocationFailure, TintedSheet) { CheckEveryFailure(TintedGlass(), itTextLine); }

}  // namespace

namespace {

// The album mode's heap stays within what AlbumWorkBytes tells a caller to
// reserve: on colour noise (at 5 dpi the ladder cuts until its budget runs
// out; at 60 dpi the scan is the working image), and on album pages whose
// working image is the scan itself (72 dpi) or a reduction of it (150 dpi).
TEST(AlbumMemory, PeakWithinAlbumWorkBytes)
{
    Glass noise(200, 200), bigNoise(700, 500);
    scene::Rng rng(5);
    for (BYTE& v : noise.rgb) v = (BYTE)(rng.next() & 0xFF);
    for (BYTE& v : bigNoise.rgb) v = (BYTE)(rng.next() & 0xFF);
    Glass album(600, 800, 201, 178, 131);
    scene::AddPhoto(album, 180, 200, 250, 180, 0.03, true, 21);
    scene::AddPhoto(album, 400, 560, 260, 190, -0.02, true, 22);
    const struct {
        const char* what;
        const Glass* g;
        int dpi;
    } pages[] = {{"noise at 5 dpi", &noise, 5}, {"noise at 60 dpi", &bigNoise, 60}, {"album at 72 dpi", &album, 72},
                 {"album at 150 dpi", &album, 150}};
    for (const auto& p : pages) {
        Glass copy = *p.g;
        DOCUMENT_DATA d = scene::Doc(copy, p.dpi);
        RF_ALBUM_OPTIONS o = AlbumDefaults();
        Arm(-1);
        int16_t isAlbum = 0;
        const int16_t choice = IsAlbumPage(d, nullptr, &isAlbum, nullptr);
        RF_ALBUM found{};
        const int16_t prints = AlbumPrints(d, &o, &found);
        ReleaseAlbum(&found);
        Disarm();
        EXPECT_EQ(choice, rfNoErr) << p.what;
        EXPECT_EQ(prints, rfNoErr) << p.what;
        const uint64_t bound = AlbumWorkBytes(copy.w, copy.h, p.dpi);
        EXPECT_LE((uint64_t)inj.peak, bound) << p.what;
    }
    EXPECT_EQ(AlbumWorkBytes(0, 10, 300), 0u);
    EXPECT_EQ(AlbumWorkBytes(10, 10, 0), 0u);
    // beyond its cap on cells the working image no longer grows with the scan
    EXPECT_LT(AlbumWorkBytes(20000, 20000, 20), 2 * AlbumWorkBytes(3000, 3000, 20));
}

}  // namespace
