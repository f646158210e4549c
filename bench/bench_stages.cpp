// Timings of the per-pixel stages and of the whole analysis on 300 dpi A4
// glasses (2480 x 3508) built in code.  Run single-threaded:
//   build/bench/region_analyzer_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "region_analyzer.h"
#include "scenes.h"
#include "test_access.h"

namespace {

using A = RegionAnalyzerTestAccess;
const int kA4W = 2480, kA4H = 3508, kDpi = 300;
const double kDeg = M_PI / 180;

// White page with lines of glyph-like marks and one textured photo block.
const scene::Glass& MixedPage()
{
    static scene::Glass g = [] {
        scene::Glass p(kA4W, kA4H);
        scene::AddText(p, 200, 250, 40, 90, 32, 0.5 * kDeg, 1);
        scene::AddPhoto(p, 1240, 2800, 1400, 900, 0.0, true, 2);
        return p;
    }();
    return g;
}

// Two turned colour prints on an empty glass.
const scene::Glass& PhotoGlass()
{
    static scene::Glass g = [] {
        scene::Glass p(kA4W, kA4H);
        scene::AddPhoto(p, 1240, 1000, 1800, 1200, 4 * kDeg, true, 3);
        scene::AddPhoto(p, 1240, 2600, 1500, 1000, -9 * kDeg, true, 4);
        return p;
    }();
    return g;
}

const scene::Glass& TextPage()
{
    static scene::Glass g = [] {
        scene::Glass p(kA4W, kA4H);
        scene::AddText(p, 200, 250, 70, 80, 32, 1.5 * kDeg, 5);
        return p;
    }();
    return g;
}

// One turned colour print on a glass strewn with 705k isolated dark specks
// (dust, halftone): the second pass then has tens of thousands of areas.
const scene::Glass& SpeckGlass()
{
    static scene::Glass g = [] {
        scene::Glass p(kA4W, kA4H, 250, 250, 250);
        uint32_t st = 12345;
        for (int y = 0; y < kA4H; ++y)
            for (int x = 0; x < kA4W; ++x) {
                st = st * 1103515245u + 12345u;
                if ((st >> 8) % 1000000 < 320000 && x % 2 == 0 && y % 2 == 0) p.set(x, y, 30, 30, 30);
            }
        scene::AddPhoto(p, 1200, 1500, 1000, 700, 0.1, true, 6);
        return p;
    }();
    return g;
}

struct Analyzer {
    DOCUMENT_DATA doc;
    std::unique_ptr<RegionAnalyzer> ra;
    explicit Analyzer(const scene::Glass& g)
    {
        doc = scene::Doc(const_cast<scene::Glass&>(g), kDpi);
        ra.reset(new RegionAnalyzer(&doc, scene::NoBands()));
    }
};

void BM_BinarizeByBlock(benchmark::State& state)
{
    Analyzer a(MixedPage());
    a.ra->MakeGrayData();
    for (auto _ : state) benchmark::DoNotOptimize(a.ra->BinarizeByBlock());
}
BENCHMARK(BM_BinarizeByBlock)->Unit(benchmark::kMillisecond);

void BM_MakeSatData(benchmark::State& state)
{
    Analyzer a(MixedPage());
    for (auto _ : state) benchmark::DoNotOptimize(a.ra->MakeSatData());
}
BENCHMARK(BM_MakeSatData)->Unit(benchmark::kMillisecond);

void BM_LabelAreas(benchmark::State& state)
{
    Analyzer a(MixedPage());
    a.ra->MakeGrayData();
    a.ra->BinarizeByBlock();
    const size_t n = (size_t)kA4W * kA4H;
    std::vector<int32_t> binary(A::m_labData(*a.ra), A::m_labData(*a.ra) + n);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(A::m_labData(*a.ra), binary.data(), n * sizeof(int32_t));
        state.ResumeTiming();
        benchmark::DoNotOptimize(a.ra->LabelAreas());
    }
}
BENCHMARK(BM_LabelAreas)->Unit(benchmark::kMillisecond);

// One 1600 x 1100 print (about 5.3 x 3.7 inches at 300 dpi) turned by 7 degrees.
void BM_DetectAreaAngle(benchmark::State& state)
{
    static scene::Glass g = [] {
        scene::Glass p(2200, 1800);
        scene::AddPhoto(p, 1100, 900, 1600, 1100, 7 * kDeg, true, 6);
        return p;
    }();
    Analyzer a(g);
    a.ra->MakeGrayData();
    a.ra->BinarizeByThreshold();
    a.ra->LabelAreas();
    // The print is the largest area.
    int32_t best = 0;
    for (int32_t i = 1; i < A::m_AreaNumber(*a.ra); ++i)
        if (A::m_AreaRct(*a.ra)[i].number > A::m_AreaRct(*a.ra)[best].number) best = i;
    const PIXEL_RECT rct = A::m_AreaRct(*a.ra)[best].cr;
    IMG_LOCATION loc;
    for (auto _ : state) {
        std::memset(&loc, 0, sizeof loc);
        benchmark::DoNotOptimize(A::DetectAreaAngle(*a.ra, &loc, rct, best + 2));
    }
    state.counters["theta_deg"] = loc.theta * 180 / M_PI;
}
BENCHMARK(BM_DetectAreaAngle)->Unit(benchmark::kMillisecond);

// Resident memory now, and the high-water mark of the process, in MB.
double ResidentMb()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return (double)resident * (double)sysconf(_SC_PAGESIZE) / (1 << 20);
}
double PeakMb()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_maxrss / 1024.0;
}

void DetectWhole(benchmark::State& state, const scene::Glass& g)
{
    IMG_TYPE_DATA t = {0, 0, 0, 0};
    const double before = ResidentMb();
    for (auto _ : state) {
        Analyzer a(g);
        benchmark::DoNotOptimize(a.ra->DetectImgType(&t));
    }
    state.counters["type"] = t.ImgType;
    state.counters["photos"] = t.ImgLabel;
    // Meaningful when this benchmark runs alone (--benchmark_filter).
    state.counters["peak_MB_beyond_image"] = PeakMb() - before;
}
void BM_DetectImgType_PhotoGlass(benchmark::State& state) { DetectWhole(state, PhotoGlass()); }
void BM_DetectImgType_TextPage(benchmark::State& state) { DetectWhole(state, TextPage()); }
BENCHMARK(BM_DetectImgType_PhotoGlass)->Unit(benchmark::kMillisecond);
void BM_DetectImgType_SpeckGlass(benchmark::State& state) { DetectWhole(state, SpeckGlass()); }
BENCHMARK(BM_DetectImgType_TextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetectImgType_SpeckGlass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
