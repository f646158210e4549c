// Time of RefinePrints per print on a 300 dpi A4 glass (2480 x 3508) built
// in code: two white-bordered prints and a borderless one on an off-white
// glass, analysed once with the tool's defaults, then refined again and
// again on one core; and on glasses of 1,000 and 4,000 small prints:
//   build/bench/refine_prints_bench
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "region_analyzer.h"
#include "region_refine.h"
#include "scenes.h"

namespace {

const int kA4W = 2480, kA4H = 3508, kDpi = 300;
const double kDeg = M_PI / 180;

/* A print with a white border of border px and a faint edge: the picture
 * inside, the paper a few levels brighter than the glass. */
void AddBorderedPrint(scene::Glass& g, double cx, double cy, double w, double h, double border, double angle,
                      uint64_t seed)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double rx = std::abs(w / 2 * c) + std::abs(h / 2 * s), ry = std::abs(w / 2 * s) + std::abs(h / 2 * c);
    for (int y = (int)(cy - ry) - 2; y <= (int)(cy + ry) + 2; ++y)
        for (int x = (int)(cx - rx) - 2; x <= (int)(cx + rx) + 2; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double u = c * dx + s * dy, v = -s * dx + c * dy;
            if (std::abs(u) <= w / 2 && std::abs(v) <= h / 2) g.set(x, y, 253, 253, 252);
        }
    scene::AddPhoto(g, cx, cy, w - 2 * border, h - 2 * border, angle, true, seed);
}

/* A glass analysed once with the tool's defaults. */
struct Analysed {
    std::unique_ptr<scene::Glass> glass;
    DOCUMENT_DATA doc;
    std::unique_ptr<RegionAnalyzer> ra;
    IMG_TYPE_DATA result{};
    int16_t err = -1;
    void Analyse(int dpi, int minPhotoMm)
    {
        doc = scene::Doc(*glass, dpi);
        doc.minPhotoW = doc.minPhotoH = minPhotoMm;
        doc.LimitEdge = 0;
        doc.diff = 60;
        doc.PhotoRate = 0.2;
        doc.LineRate = 0.3;
        ra.reset(new RegionAnalyzer(&doc, scene::NoBands()));
        ra->SetSatThreshold(0.04);
        ra->SetLinePer(50);
        err = ra->DetectImgType(&result);
    }
};

struct Setup : Analysed {
    Setup()
    {
        glass.reset(new scene::Glass(kA4W, kA4H, 238, 238, 236));
        /* a little noise on the glass, as a scanner leaves it */
        scene::Rng rng(9);
        for (int y = 0; y < kA4H; ++y)
            for (int x = 0; x < kA4W; ++x) {
                const int n = (int)(rng.next() % 3) - 1;
                glass->set(x, y, 238 + n, 238 + n, 236 + n);
            }
        AddBorderedPrint(*glass, 800, 800, 1200, 850, 50, 3 * kDeg, 1);
        AddBorderedPrint(*glass, 1700, 2000, 900, 1300, 45, -7 * kDeg, 2);
        AddBorderedPrint(*glass, 750, 2900, 1100, 750, 0, 1.5 * kDeg, 3);
        Analyse(kDpi, 20);
    }
};

void BM_RefinePrints(benchmark::State& state)
{
    static Setup s;
    if (s.err != eNoErr || s.result.ImgType != itPhoto) {
        state.SkipWithError("the scene did not analyse as a photo document");
        return;
    }
    int32_t prints = 0;
    for (auto _ : state) {
        RF_PRINTS out{0, nullptr};
        if (RefinePrints(s.doc, *s.ra, s.result, &out) != rfNoErr) state.SkipWithError("refinement failed");
        prints = out.count;
        ReleasePrints(&out);
    }
    state.counters["prints"] = prints;
    /* seconds per print, shown with an SI prefix (4.3m = 4.3 ms) */
    state.counters["per_print"] = benchmark::Counter(
        prints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefinePrints)->Unit(benchmark::kMillisecond);

/* Many small bordered prints in rows at 100 dpi (8 x 6 mm pictures, a 2 mm
 * border, 4 mm apart): the work per print stays about the same from 1,000
 * to 4,000 prints, where a test of every pair grew fourfold. */
struct ManyPrints : Analysed {
    static const int kCellW = 64, kCellH = 56;
    explicit ManyPrints(int n)
    {
        const int cols = (int)std::ceil(std::sqrt(n * (double)kCellH / kCellW)), rows = (n + cols - 1) / cols;
        glass.reset(new scene::Glass(cols * kCellW + 16, rows * kCellH + 16, 238, 238, 236));
        for (int k = 0; k < n; ++k)
            AddBorderedPrint(*glass, 8 + kCellW * (k % cols) + kCellW / 2.0, 8 + kCellH * (k / cols) + kCellH / 2.0,
                             48, 40, 8, 0.0, (uint64_t)k + 1);
        Analyse(100, 5); /* mm: the pictures are 8 x 6 */
    }
};

void BM_RefineManyPrints(benchmark::State& state)
{
    const std::unique_ptr<ManyPrints> s(new ManyPrints((int)state.range(0))); /* not timed */
    if (s->err != eNoErr || s->result.ImgType != itPhoto || s->result.ImgLabel != state.range(0)) {
        state.SkipWithError("the scene did not analyse as that many photos");
        return;
    }
    for (auto _ : state) {
        RF_PRINTS out{0, nullptr};
        if (RefinePrints(s->doc, *s->ra, s->result, &out) != rfNoErr) state.SkipWithError("refinement failed");
        ReleasePrints(&out);
    }
    state.counters["per_print"] = benchmark::Counter(
        (double)state.range(0), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefineManyPrints)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
