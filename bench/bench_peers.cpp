// Yardsticks timed in the same run on the same glasses, when the build
// found them:
//   - OpenCVPipeline: single-threaded OpenCV doing work comparable to the
//     analysis, with buffers reused from one iteration to the next: gray,
//     Otsu, an adaptive threshold, connected components with statistics of
//     both binaries, the rotated rectangle (minAreaRect) of every component
//     of the first binary larger than the smallest character, and a
//     floating-point saturation plane (the analysis keeps one too);
//   - LeptonicaSkew: pixFindSkewSweepAndSearch (+-12 degrees) on the text
//     page's text pixels after the analysis, the pixels DetectDocAngle reads,
//     as a 1 bpp image.
// The summary after the run (bench_main.cpp) gives the ratios.
#include <benchmark/benchmark.h>

#include "bench_scenes.h"

#ifdef RA_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef RA_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace bench {
namespace {

#ifdef RA_HAVE_OPENCV
const double kAdaptiveBlockInch = 1.0 / 8; // neighbourhood of the adaptive threshold
const double kAdaptiveOffset = 10;         // levels below the local mean that count as dark

struct OpenCvPipeline {
    cv::Mat gray, binary[2], labels[2], stats[2], centroids[2], rgbF, hsv, sat;
    std::vector<cv::Point> points;
    int components[2] = {0, 0};
    int rects = 0;

    void Run(const scene::Glass& g, int dpi)
    {
        const cv::Mat rgb(g.h, g.w, CV_8UC3, const_cast<BYTE*>(g.rgb.data()));
        cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
        cv::threshold(gray, binary[0], 0, 255, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
        const int block = (int)(dpi * kAdaptiveBlockInch) | 1;
        cv::adaptiveThreshold(gray, binary[1], 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block,
                              kAdaptiveOffset);
        for (int k = 0; k < 2; ++k)
            components[k] = cv::connectedComponentsWithStats(binary[k], labels[k], stats[k], centroids[k], 8, CV_32S);
        RotatedRects((int)std::lround(ra_tool::kDefaults.minFontMm * dpi / kMmPerInch));
        rgb.convertTo(rgbF, CV_32FC3, 1 / 255.0);
        cv::cvtColor(rgbF, hsv, cv::COLOR_RGB2HSV);
        cv::extractChannel(hsv, sat, 1);
    }

    void RotatedRects(int minSide)
    {
        rects = 0;
        for (int c = 1; c < components[0]; ++c) {
            const int* st = stats[0].ptr<int>(c);
            if (st[cv::CC_STAT_WIDTH] <= minSide && st[cv::CC_STAT_HEIGHT] <= minSide) continue;
            points.clear();
            for (int y = st[cv::CC_STAT_TOP]; y < st[cv::CC_STAT_TOP] + st[cv::CC_STAT_HEIGHT]; ++y) {
                const int* row = labels[0].ptr<int>(y);
                for (int x = st[cv::CC_STAT_LEFT]; x < st[cv::CC_STAT_LEFT] + st[cv::CC_STAT_WIDTH]; ++x)
                    if (row[x] == c) points.emplace_back(x, y);
            }
            benchmark::DoNotOptimize(cv::minAreaRect(points));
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
    cv.Run(g, sc.dpi); // sizes the buffers
    for (auto _ : state) cv.Run(g, sc.dpi);
    state.counters["components"] = cv.components[0] + cv.components[1];
    state.counters["rects"] = cv.rects;
}
#endif

#ifdef RA_HAVE_LEPTONICA
const l_int32 kSweepReduction = 4, kSearchReduction = 2;
const l_float32 kSweepRangeDeg = 12, kSweepDeltaDeg = 1, kMinSearchDeltaDeg = 0.01f;

// The text pixels (label 1) of the analysed page as a 1 bpp image.
PIX* TextPix(RegionAnalyzer& ra, int w, int h)
{
    int32_t bytes = 0;
    const int32_t* labels = ra.GetLabelData(&bytes);
    PIX* pix = pixCreate(w, h, 1);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (labels[(size_t)y * w + x] == 1) SET_DATA_BIT(data + (size_t)y * wpl, x);
    return pix;
}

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
