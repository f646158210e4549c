// Timings of each stage of the analysis on each scene, and of the two angle
// searches inside the stages.
//
// Every iteration builds a fresh analyzer and runs the stages before the
// timed one with the timing paused, so a stage pays what it pays inside
// DetectImgType, first touch of its fresh planes included, and the stage
// times of a scene add up to its whole analysis.  Construction and
// destruction are not timed here.  The untimed stages would make a short
// stage late in the order run for minutes at the library's default
// minimum time, so a stage runs a fixed number of iterations, after one
// untimed analysis that warms the process up.
//
// The second pass's labelling, the largest part of it, is timed apart: the
// dark-or-edge plane comes out of binarisation and nothing touches it until
// the second pass labels it, so expanding its bits into the label plane
// right after binarisation gives LabelAreas the very input it has there.
//
// The angle searches work on an analyzer prepared once: they leave the
// planes as they found them, so they can repeat.
//   - DetectAreaAngle: the largest area of the first pass, as classification
//     measures a photo candidate;
//   - DetectDocAngle: the whole text page after classification, as
//     DecideDocType measures it (the Leptonica yardstick is in
//     bench_peers.cpp).
#include <benchmark/benchmark.h>

#include <cstring>
#include <utility>

#include "bench_scenes.h"
#include "test_access.h"

namespace bench {
namespace {

using A = RegionAnalyzerTestAccess;

const int kStageIterations = 10;

// The whole analysis's result on the scene: what the later stages read.
IMG_TYPE_DATA WholeResult(Scene& sc)
{
    IMG_TYPE_DATA result = {0, -1, 0, 0};
    MakeAnalyzer(sc)->DetectImgType(&result);
    return result;
}

struct Timed {
    int16_t err = eNoErr;  // the last run's: prepare's, else the timed call's
    int32_t areas = 0;     // after the last run
};

// Per iteration a fresh analyzer, made ready by `prepare` untimed, then
// `timed` alone timed.
template <class Prepare, class Call>
Timed TimeOnFreshAnalyzers(benchmark::State& state, Scene& sc, Prepare prepare, Call timed)
{
    Timed t;
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<RegionAnalyzer> ra = MakeAnalyzer(sc);
        const int16_t before = prepare(*ra);
        state.ResumeTiming();
        t.err = before != eNoErr ? before : timed(*ra);
        state.PauseTiming();
        t.areas = A::m_AreaNumber(*ra);
        ra.reset();
        state.ResumeTiming();
    }
    if (t.err != eNoErr) state.SkipWithError(("failed with code " + std::to_string(t.err)).c_str());
    return t;
}

void TimeStage(benchmark::State& state, size_t scene, Stage stage)
{
    Scene& sc = Scenes()[scene];
    IMG_TYPE_DATA result = WholeResult(sc);
    const Timed t = TimeOnFreshAnalyzers(
        state, sc, [&](RegionAnalyzer& ra) { return RunStagesBefore(ra, stage, &result); },
        [&](RegionAnalyzer& ra) { return RunStage(ra, stage, &result); });
    if (stage >= kLabel) state.counters["areas"] = t.areas;
    if (stage == kDecide) {
        state.counters["type"] = result.ImgType;
        state.SetLabel(result.ImgType == itPhoto ? "second pass" : "document location");
    }
}

void TimeSecondLabelling(benchmark::State& state, size_t scene)
{
    Scene& sc = Scenes()[scene];
    IMG_TYPE_DATA result = WholeResult(sc);
    const Timed t = TimeOnFreshAnalyzers(
        state, sc,
        [&](RegionAnalyzer& ra) {
            const int16_t before = RunStagesBefore(ra, kSaturation, &result);
            if (before == eNoErr) A::ExpandPlusBits(ra, A::m_labData(ra));
            return before;
        },
        [](RegionAnalyzer& ra) { return ra.LabelAreas(); });
    state.counters["areas"] = t.areas;
}

// The largest area after labelling.
int32_t LargestArea(RegionAnalyzer& ra)
{
    int32_t best = 0;
    for (int32_t i = 1; i < A::m_AreaNumber(ra); ++i)
        if (A::m_AreaRct(ra)[i].number > A::m_AreaRct(ra)[best].number) best = i;
    return best;
}

void TimeAreaAngle(benchmark::State& state, size_t scene)
{
    Scene& sc = Scenes()[scene];
    std::unique_ptr<RegionAnalyzer> ra = MakeAnalyzer(sc);
    IMG_TYPE_DATA result = {0, -1, 0, 0};
    if (RunStagesBefore(*ra, kClassify, &result) != eNoErr || A::m_AreaNumber(*ra) == 0) {
        state.SkipWithError("no area to measure");
        return;
    }
    const int32_t area = LargestArea(*ra);
    const PIXEL_RECT rct = A::m_AreaRct(*ra)[area].cr;
    IMG_LOCATION loc;
    for (auto _ : state) {
        std::memset(&loc, 0, sizeof loc);
        benchmark::DoNotOptimize(A::DetectAreaAngle(*ra, &loc, rct, area + 2));
    }
    state.counters["theta_deg"] = loc.theta / kDeg;
    state.counters["pixels"] = A::m_AreaRct(*ra)[area].number;
}

void TimeDocAngle(benchmark::State& state, size_t scene)
{
    Scene& sc = Scenes()[scene];
    std::unique_ptr<RegionAnalyzer> ra = MakeAnalyzer(sc);
    IMG_TYPE_DATA result = {0, -1, 0, 0};
    if (RunStagesBefore(*ra, kDecide, &result) != eNoErr || A::m_iPhoto(*ra) != 0 || A::m_iText(*ra) == 0) {
        state.SkipWithError("not a text page");
        return;
    }
    const PIXEL_RECT whole = {0, sc.glass().h - 1, 0, sc.glass().w - 1};
    IMG_LOCATION loc;
    for (auto _ : state) {
        std::memset(&loc, 0, sizeof loc);
        benchmark::DoNotOptimize(A::DetectDocAngle(*ra, &loc, whole));
    }
    state.counters["skew_deg"] = loc.theta / kDeg;
}

} // namespace

void RegisterStageBenchmarks()
{
    for (size_t i = 0; i < Scenes().size(); ++i) {
        const Scene& sc = Scenes()[i];
        for (int s = 0; s < kStages; ++s)
            benchmark::RegisterBenchmark(StageName((Stage)s, sc).c_str(), TimeStage, i, (Stage)s)
                ->Iterations(kStageIterations)
                ->Unit(benchmark::kMillisecond);
        if (sc.name != "TextPage") {
            benchmark::RegisterBenchmark(SecondLabelName(sc).c_str(), TimeSecondLabelling, i)
                ->Iterations(kStageIterations)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("DetectAreaAngle/" + sc.name).c_str(), TimeAreaAngle, i)
                ->Unit(benchmark::kMillisecond);
        }
        if (MeasuresDocAngle(sc))
            benchmark::RegisterBenchmark(DocAngleName(sc).c_str(), TimeDocAngle, i)->Unit(benchmark::kMillisecond);
    }
}

} // namespace bench
