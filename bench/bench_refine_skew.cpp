// Timings of the page skew refinement on 300 dpi A4 glasses (2480 x 3508)
// built in code, after a finished analysis (not timed):
//   - a two-column text page: the search reads the label plane's text;
//   - a mixed page (a photo and text, so a photo document): the search makes
//     its own ink around the photo first.
// The analysis of the same glasses is timed beside, for the share the
// refinement adds.  With Leptonica, its sweep-and-search (+-12 degrees) on the text page's
// same text pixels as a 1 bpp image, and the ratio of the two times.
// Run single-threaded:
//   build/bench/bench_refine_skew
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "region_analyzer.h"
#include "region_refine.h"
#include "scenes.h"

#ifdef RA_HAVE_LEPTONICA
#include "lept_text.h"
#endif

namespace {

const int kA4W = 2480, kA4H = 3508, kDpi = 300;
const double kDeg = M_PI / 180;

// Two columns of glyph lines turned by 2.3 degrees.
const scene::Glass& TextPage()
{
    static scene::Glass g = [] {
        scene::Glass p(kA4W, kA4H);
        const double a = 2.3 * kDeg;
        scene::AddText(p, 250, 250, 70, 33, 32, a, 11);
        scene::AddText(p, 250 + (int)std::lround(1050 * std::cos(a)), 250 + (int)std::lround(1050 * std::sin(a)),
                       70, 33, 32, a, 12);
        return p;
    }();
    return g;
}

// Text around a colour print.
const scene::Glass& MixedPage()
{
    static scene::Glass g = [] {
        scene::Glass p(kA4W, kA4H);
        scene::AddText(p, 200, 250, 40, 90, 32, -1.2 * kDeg, 13);
        scene::AddPhoto(p, 1240, 2800, 1400, 900, -1.2 * kDeg, true, 14);
        return p;
    }();
    return g;
}

struct Analysed {
    DOCUMENT_DATA doc;
    std::unique_ptr<RegionAnalyzer> ra;
    IMG_TYPE_DATA result = {0, 0, 0, 0};
    explicit Analysed(const scene::Glass& g)
    {
        doc = scene::Doc(const_cast<scene::Glass&>(g), kDpi);
        ra.reset(new RegionAnalyzer(&doc, scene::NoBands()));
        ra->DetectImgType(&result);
    }
};

void Refine(benchmark::State& state, const scene::Glass& g)
{
    Analysed a(g);
    RF_SKEW skew{};
    for (auto _ : state) benchmark::DoNotOptimize(RefinePageSkew(a.doc, *a.ra, a.result, nullptr, &skew));
    state.counters["type"] = a.result.ImgType;
    state.counters["found"] = skew.found;
    state.counters["skew_deg"] = skew.theta / kDeg;
    state.counters["columns"] = skew.columns;
}
void BM_RefinePageSkew_TextPage(benchmark::State& state) { Refine(state, TextPage()); }
void BM_RefinePageSkew_MixedPage(benchmark::State& state) { Refine(state, MixedPage()); }
BENCHMARK(BM_RefinePageSkew_TextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefinePageSkew_MixedPage)->Unit(benchmark::kMillisecond);

// The analysis the refinement follows, for the share it adds.
void Analyse(benchmark::State& state, const scene::Glass& g)
{
    for (auto _ : state) {
        Analysed a(g);
        benchmark::DoNotOptimize(a.result);
    }
}
void BM_DetectImgType_TextPage(benchmark::State& state) { Analyse(state, TextPage()); }
void BM_DetectImgType_MixedPage(benchmark::State& state) { Analyse(state, MixedPage()); }
BENCHMARK(BM_DetectImgType_TextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectImgType_MixedPage)->Unit(benchmark::kMillisecond);

#ifdef RA_HAVE_LEPTONICA
void BM_LeptonicaSweepAndSearch_TextPage(benchmark::State& state)
{
    Analysed a(TextPage());
    PIX* pix = TextPix(*a.ra, kA4W, kA4H);
    l_float32 angle = 0, conf = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(pixFindSkewSweepAndSearch(pix, &angle, &conf, 4, 2, 12.0f, 1.0f, 0.01f));
    pixDestroy(&pix);
    state.counters["skew_deg"] = -angle; // Leptonica gives the deskewing angle

    // The refinement on the same page, timed here too so the ratio is at hand.
    RF_SKEW skew{};
    const int runs = 20;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) RefinePageSkew(a.doc, *a.ra, a.result, nullptr, &skew);
    const double refineMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / runs;
    PIX* again = TextPix(*a.ra, kA4W, kA4H);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) pixFindSkewSweepAndSearch(again, &angle, &conf, 4, 2, 12.0f, 1.0f, 0.01f);
    const double leptMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / runs;
    pixDestroy(&again);
    state.counters["refine_ms"] = refineMs;
    state.counters["lept_ms"] = leptMs;
    state.counters["refine_over_lept"] = refineMs / leptMs;
}
BENCHMARK(BM_LeptonicaSweepAndSearch_TextPage)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
