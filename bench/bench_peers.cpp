// Yardsticks timed in the same run on the same glasses, when the build
// found them:
//   - OpenCVPipeline: single-threaded OpenCV doing work comparable to the
//     analysis, with buffers reused from one iteration to the next: gray,
//     Otsu, an adaptive threshold, connected components with statistics of
//     both binaries, the rotated rectangle (minAreaRect of the outer
//     contour) of every component of the first binary larger than the
//     smallest character, and a
//     floating-point saturation plane (the analysis keeps one too);
//   - LeptonicaSkew: pixFindSkewSweepAndSearch (+-12 degrees) on the text
//     page's text pixels after the analysis, the pixels DetectDocAngle reads,
//     as a 1 bpp image.
// The summary after the run (bench_main.cpp) gives the ratios.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench_scenes.h"

#ifdef RA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef RA_HAVE_LEPTONICA
#include "lept_text.h"
#endif

namespace bench {
namespace {

#ifdef RA_HAVE_OPENCV
const double kAdaptiveBlockInch = 1.0 / 8; // neighbourhood of the adaptive threshold
const double kAdaptiveOffset = 10;         // levels below the local mean that count as dark

// Steps of the pipeline, for a profile of one untimed run.
enum CvStep { kCvGray, kCvOtsu, kCvAdaptive, kCvComponents, kCvRects, kCvSaturation, kCvSteps };
const char* const kCvStepNames[kCvSteps] = {"gray_ms", "otsu_ms", "adaptive_ms", "components_ms", "rects_ms",
                                            "sat_ms"};

struct OpenCvPipeline {
    cv::Mat gray, binary[2], labels[2], stats[2], centroids[2], rgbF, hsv, sat;
    std::vector<std::vector<cv::Point>> contours;
    int components[2] = {0, 0};
    int rects = 0;

    // stepMs, when given, receives the time of each step.
    void Run(const scene::Glass& g, int dpi, double* stepMs = nullptr)
    {
        auto t = std::chrono::steady_clock::now();
        auto lap = [&](CvStep step) {
            if (stepMs == nullptr) return;
            const auto now = std::chrono::steady_clock::now();
            stepMs[step] = std::chrono::duration<double, std::milli>(now - t).count();
            t = now;
        };
        const cv::Mat rgb(g.h, g.w, CV_8UC3, const_cast<BYTE*>(g.rgb.data()));
        cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
        lap(kCvGray);
        cv::threshold(gray, binary[0], 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        lap(kCvOtsu);
        const int block = (int)(dpi * kAdaptiveBlockInch) | 1;
        cv::adaptiveThreshold(gray, binary[1], 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block,
                              kAdaptiveOffset);
        lap(kCvAdaptive);
        for (int k = 0; k < 2; ++k)
            components[k] = cv::connectedComponentsWithStats(binary[k], labels[k], stats[k], centroids[k], 8, CV_32S);
        lap(kCvComponents);
        RotatedRects((int)std::lround(ra_tool::kDefaults.minFontMm * dpi / kMmPerInch));
        lap(kCvRects);
        rgb.convertTo(rgbF, CV_32FC3, 1 / 255.0);
        cv::cvtColor(rgbF, hsv, cv::COLOR_RGB2HSV);
        cv::extractChannel(hsv, sat, 1);
        lap(kCvSaturation);
    }

    // From the outer contours, as OpenCV is meant to be used: minAreaRect of
    // every pixel of a large print would spend its time sorting points.
    void RotatedRects(int minSide)
    {
        cv::findContours(binary[0], contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        rects = 0;
        for (const std::vector<cv::Point>& c : contours) {
            const cv::Rect box = cv::boundingRect(c);
            if (box.width <= minSide && box.height <= minSide) continue;
            benchmark::DoNotOptimize(cv::minAreaRect(c));
            ++rects;
        }
    }
};

void TimeOpenCv(benchmark::State& state, size_t scene)
{
    Scene& sc = Scenes()[scene];
    const scene::Glass& g = sc.glass();
    cv::setNumThreads(1);
    OpenCvPipeline cv;
    double stepMs[kCvSteps];
    cv.Run(g, sc.dpi);         // sizes the buffers
    cv.Run(g, sc.dpi, stepMs); // profile with buffers in place
    for (auto _ : state) cv.Run(g, sc.dpi);
    state.counters["components"] = cv.components[0] + cv.components[1];
    state.counters["rects"] = cv.rects;
    for (int k = 0; k < kCvSteps; ++k) state.counters[kCvStepNames[k]] = stepMs[k];
}
#endif

#ifdef RA_HAVE_LEPTONICA
const l_int32 kSweepReduction = 4, kSearchReduction = 2;
const l_float32 kSweepRangeDeg = 12, kSweepDeltaDeg = 1, kMinSearchDeltaDeg = 0.01f;

void TimeLeptonica(benchmark::State& state, size_t scene)
{
    Scene& sc = Scenes()[scene];
    const scene::Glass& g = sc.glass();
    std::unique_ptr<RegionAnalyzer> ra = MakeAnalyzer(sc);
    IMG_TYPE_DATA result = {0, -1, 0, 0};
    if (ra->DetectImgType(&result) != eNoErr || result.ImgType == itPhoto) {
        state.SkipWithError("not a text page");
        return;
    }
    PIX* pix = TextPix(*ra, g.w, g.h);
    l_float32 angle = 0, conf = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(pixFindSkewSweepAndSearch(pix, &angle, &conf, kSweepReduction, kSearchReduction,
                                                           kSweepRangeDeg, kSweepDeltaDeg, kMinSearchDeltaDeg));
    pixDestroy(&pix);
    state.counters["skew_deg"] = -angle; // Leptonica gives the deskewing angle
}
#endif

} // namespace

void RegisterPeerBenchmarks()
{
    for (size_t i = 0; i < Scenes().size(); ++i) {
        const Scene& sc = Scenes()[i];
#ifdef RA_HAVE_OPENCV
        benchmark::RegisterBenchmark(OpenCvName(sc).c_str(), TimeOpenCv, i)->Unit(benchmark::kMillisecond);
#endif
#ifdef RA_HAVE_LEPTONICA
        if (MeasuresDocAngle(sc))
            benchmark::RegisterBenchmark(LeptonicaName(sc).c_str(), TimeLeptonica, i)->Unit(benchmark::kMillisecond);
#endif
        (void)sc;
    }
}

} // namespace bench
