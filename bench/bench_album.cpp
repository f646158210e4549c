// Album mode on an A4 album page at 300 dpi (2480 x 3508) built in code: a
// tan page with grain, four bordered prints and two borderless ones; and the
// automatic check on noise pages.  Run single-threaded:
// build/bench/region_analyzer_bench_album
#include <benchmark/benchmark.h>

#include <cmath>

#include "region_album.h"
#include "scenes.h"

namespace {

const int kA4W = 2480, kA4H = 3508, kDpi = 300;
const double kDeg = M_PI / 180;

const scene::Glass& AlbumPage()
{
    static scene::Glass g = [] {
        scene::Glass p(kA4W, kA4H, 201, 178, 131);
        scene::Rng rng(9);
        for (size_t i = 0; i < p.rgb.size(); i += 3) {
            const int n = (int)(rng.next() % 13) - 6;
            for (int k = 0; k < 3; ++k) p.rgb[i + k] = (BYTE)(p.rgb[i + k] + n);
        }
        const double cx[3] = {640, 1840, 1240}, cy[2] = {900, 2500};
        int seed = 1;
        for (double y : cy)
            for (int i = 0; i < 2; ++i) {
                // white border: a slightly larger print under the picture
                const double w = 1000, h = 720, a = (seed % 2 ? 2.5 : -1.5) * kDeg;
                for (int yy = (int)(y - 420); yy < (int)(y + 420); ++yy)
                    for (int xx = (int)(cx[i] - 560); xx < (int)(cx[i] + 560); ++xx) {
                        const double dx = xx - cx[i], dy = yy - y;
                        const double u = std::cos(a) * dx + std::sin(a) * dy, v = -std::sin(a) * dx + std::cos(a) * dy;
                        if (std::abs(u) <= w / 2 + 35 && std::abs(v) <= h / 2 + 35) p.set(xx, yy, 243, 242, 238);
                    }
                scene::AddPhoto(p, cx[i], y, w, h, a, true, (uint64_t)seed++);
            }
        scene::AddPhoto(p, cx[2], 1700, 900, 600, 0.5 * kDeg, false, 11);
        scene::AddPhoto(p, cx[2], 3250, 800, 420, -0.5 * kDeg, true, 12);
        return p;
    }();
    return g;
}

DOCUMENT_DATA Doc(const scene::Glass& g)
{
    DOCUMENT_DATA d{};
    d.pTargetImage = const_cast<BYTE*>(g.rgb.data());
    d.ImageW = g.w;
    d.ImageH = g.h;
    d.ImgRowByte = (uint32_t)g.w * 3;
    d.ImgResolution = kDpi;
    return d;
}

void BM_AlbumPrints(benchmark::State& state)
{
    const DOCUMENT_DATA doc = Doc(AlbumPage());
    RF_ALBUM_OPTIONS opt = AlbumDefaults();
    opt.fitEdges = (int16_t)state.range(0);
    int32_t prints = 0;
    for (auto _ : state) {
        RF_ALBUM album{};
        AlbumPrints(doc, &opt, &album);
        prints = album.count;
        ReleaseAlbum(&album);
    }
    state.counters["prints"] = prints;
}
BENCHMARK(BM_AlbumPrints)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_IsAlbumPage(benchmark::State& state)
{
    const DOCUMENT_DATA doc = Doc(AlbumPage());
    int16_t isAlbum = 0;
    for (auto _ : state) IsAlbumPage(doc, nullptr, &isAlbum, nullptr);
    state.counters["album"] = isAlbum;
}
BENCHMARK(BM_IsAlbumPage)->Unit(benchmark::kMillisecond);

// The automatic check on colour noise at 60 dpi (the working image is the
// scan itself), 0.7, 2.8 and 5.6 Mpx: the time must grow with the pixels,
// within 2 s per megapixel.
void BM_AlbumNoise(benchmark::State& state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    scene::Glass g(w, h);
    scene::Rng rng(1);
    for (BYTE& v : g.rgb) v = (BYTE)(rng.next() & 0xFF);
    DOCUMENT_DATA doc = Doc(g);
    doc.ImgResolution = 60;
    int16_t isAlbum = 0;
    for (auto _ : state) IsAlbumPage(doc, nullptr, &isAlbum, nullptr);
    const double mpx = (double)w * h / 1e6;
    state.counters["Mpx"] = mpx;
    state.counters["s_per_Mpx"] =
        benchmark::Counter(mpx, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["album"] = isAlbum;
}
BENCHMARK(BM_AlbumNoise)->Args({700, 1000})->Args({1400, 2000})->Args({2000, 2800})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
