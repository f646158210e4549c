// Timings of the whole analysis as a user runs it: one analyzer per
// analysis, constructed, DetectImgType, destroyed, all inside the timed
// loop (construction allocates nothing; destruction releases the planes).
//
// Before the timed loop one analysis runs under the counting allocator
// (alloc_count.h) for the peak heap beyond the caller's image, reported in
// MiB and in bytes per pixel of the image.
#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "bench_scenes.h"

namespace bench {
namespace {

const double kMiB = 1024.0 * 1024.0;

void TimeWhole(benchmark::State& state, size_t scene)
{
    Scene& sc = Scenes()[scene];
    const scene::Glass& g = sc.glass();
    IMG_TYPE_DATA result = {0, -1, 0, 0};

    alloc_count::ResetPeak();
    const size_t base = alloc_count::Live();
    int16_t err = MakeAnalyzer(sc)->DetectImgType(&result);
    const double peak = (double)(alloc_count::Peak() - base);

    for (auto _ : state) {
        std::unique_ptr<RegionAnalyzer> ra = MakeAnalyzer(sc);
        err = ra->DetectImgType(&result);
        benchmark::DoNotOptimize(result);
    }
    if (err != eNoErr) state.SkipWithError(("analysis failed with code " + std::to_string(err)).c_str());
    state.counters["type"] = result.ImgType;
    state.counters["photos"] = result.ImgType == itPhoto ? result.ImgLabel : 0;
    state.counters["MP"] = sc.megapixels();
    if (alloc_count::Enabled()) {
        state.counters["peak_MiB"] = peak / kMiB;
        state.counters["B_per_px"] = peak / ((double)g.w * g.h);
    }
}

} // namespace

void RegisterWholeBenchmarks()
{
    for (size_t i = 0; i < Scenes().size(); ++i)
        benchmark::RegisterBenchmark(WholeName(Scenes()[i]).c_str(), TimeWhole, i)->Unit(benchmark::kMillisecond);
}

} // namespace bench
