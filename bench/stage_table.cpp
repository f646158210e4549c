// Per-stage times of what the tool runs after decoding, over scan files
// read through the tool's reader, for the table of hot stages:
//   - every file: the exact analysis with the tool's defaults (whole);
//   - glass pages (--glass): the print refinement (RefinePrints), the
//     page-skew search (RefinePageSkew) and the page orientation
//     (FindOrientationWith) on that analysis, as the pipeline runs them;
//   - album pages (--album): the automatic check (IsAlbumPageWith), on a
//     page it takes the prints that follow it (AlbumPrintsWith from the
//     check: auto's whole album step is the two), and the album mode's
//     steps in AnalysePage's order (page_analysis.cpp): the reduction, the
//     page model, the gradient, the mottle, the glass share,
//     the page distance, the ink masks; then the candidates with stray ink
//     and solid prints, and the edge fits, as differences of whole
//     AnalysePage runs without and with the fits.
// Each file runs --repeat times (default 5); the table gives, per stage,
// the median over the files of each file's median, in ms, and the share of
// the sum of the medians.  Run on one core:
//   taskset -c N build/bench/stage_table --album /work/corpora/a711/images/album_00*
//   taskset -c N build/bench/stage_table --glass /work/corpora/g501/images/scan_00*
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "album/album.h"
#include "album/album_internal.h"
#include "album/page_analysis.h"
#include "analysis.h"
#include "read_scan.h"
#include "image_io.h"
#include "region_album.h"
#include "refine/orientation.h"
#include "refine/refine.h"
#include "region_refine.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The stages in the order first seen, each with its times of one file.
class Table {
public:
    template <class F>
    auto Time(const std::string& stage, F&& f) -> decltype(f())
    {
        const auto t0 = Clock::now();
        struct Stop {
            Table* t;
            const std::string& s;
            Clock::time_point t0;
            ~Stop() { t->Add(s, std::chrono::duration<double, std::milli>(Clock::now() - t0).count()); }
        } stop{this, stage, t0};
        return f();
    }
    template <class F>
    double Measure(F&& f)
    {
        const auto t0 = Clock::now();
        f();
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    double Last(const std::string& stage) const
    {
        const auto it = run_.find(stage);
        return it == run_.end() || it->second.empty() ? 0.0 : it->second.back();
    }
    void Add(const std::string& stage, double ms)
    {
        if (std::find(order_.begin(), order_.end(), stage) == order_.end()) order_.push_back(stage);
        run_[stage].push_back(ms);
    }
    // The file's repeats are over: its median per stage.
    void EndFile()
    {
        for (auto& [stage, times] : run_) files_[stage].push_back(Median(times));
        run_.clear();
    }
    void Print(size_t files) const
    {
        double sum = 0;
        std::map<std::string, double> med;
        for (const std::string& s : order_) sum += med[s] = Median(files_.at(s));
        std::printf("%-46s %10s %8s %6s\n", "stage", "median ms", "share", "files");
        for (const std::string& s : order_)
            std::printf("%-46s %10.2f %7.1f%% %6zu\n", s.c_str(), med[s], sum > 0 ? 100 * med[s] / sum : 0.0,
                        files_.at(s).size());
        std::printf("%-46s %10.2f %8s %6zu\n", "sum of the medians", sum, "", files);
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> run_, files_;
};

// The album mode's steps as AnalysePage takes them, each timed.
void AlbumSteps(const DOCUMENT_DATA& doc, Table* tab)
{
    using namespace album;
    const AlbumTunables t;
    const RF_ALBUM_OPTIONS opt = AlbumDefaults();
    Source src;
    if (!src.Init(doc)) return;
    const Work wk = tab->Time("album: reduce", [&] { return Reduce(src, t); });
    PageModel pm = tab->Time("album: page model", [&] { return ModelPage(wk, t); });
    const std::vector<double> grad = tab->Time("album: gradient", [&] { return Gradient(wk); });
    tab->Time("album: mottle", [&] { ModelMottle(wk, grad, t, &pm); });
    tab->Time("album: glass share", [&] { return GlassShare(wk, t); });
    const std::vector<double> dist = tab->Time("album: page distance", [&] { return PageDistance(wk, pm); });
    int16_t outside[4] = {0, 0, 0, 0};
    tab->Time("album: ink masks", [&] { return FindInk(wk, pm, dist, grad, t, outside); });
    /* The candidates and the rest are AnalysePage's own: timed as the whole
     * page without and with the edge fits, less the steps above. */
    double steps = 0;
    for (const char* s : {"album: page model", "album: gradient", "album: mottle", "album: glass share",
                          "album: page distance", "album: ink masks"})
        steps += tab->Last(s);
    const double coarse = tab->Measure([&] { AnalysePage(src, wk, opt, false, t, ra::Trace()); });
    const double fitted = tab->Measure([&] { AnalysePage(src, wk, opt, true, t, ra::Trace()); });
    tab->Add("album: candidates, stray ink, solid (difference)", coarse - steps);
    tab->Add("album: edge fits (difference)", fitted - coarse);
}

}  // namespace

int main(int argc, char** argv)
{
    bool albumMode = false, glassMode = false;
    int repeat = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--album") albumMode = true;
        else if (a == "--glass") glassMode = true;
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else files.push_back(a);
    }
    ra_tool::initImageLibrary(argv[0]);
    const ra_tool::AnalysisParams params = ra_tool::defaultParams();
    Table tab;
    size_t done = 0;
    for (const std::string& f : files) {
        ra_tool::ScanPage img;
        if (!bench::ReadFirstPage(f, &img)) continue;
        const int dpi = img.meta.dpiX > 0 ? (int)std::lround(img.meta.dpiX) : 300;
        DOCUMENT_DATA doc = ra_tool::makeDocument(img.rgb, dpi, params);
        for (int r = 0; r < repeat; ++r) {
            RegionAnalyzer ra(&doc, ra_tool::makeBands(params));
            ra_tool::applySetters(ra, params);
            IMG_TYPE_DATA info{};
            const int16_t rc = tab.Time("exact analysis", [&] { return ra.DetectImgType(&info); });
            if (glassMode && rc == eNoErr) {
                RF_PRINTS prints{};
                const bool photo = info.ImgType == itPhoto;
                if (photo) tab.Time("refine: prints", [&] { return RefinePrints(doc, ra, info, &prints); });
                RF_SKEW skew{};
                tab.Time("refine: page skew", [&] {
                    return RefinePageSkew(doc, ra, info, photo && prints.count > 0 ? &prints : nullptr, &skew);
                });
                std::vector<RF_RECT> photos;
                for (int32_t k = 0; k < prints.count; ++k) photos.push_back(prints.print[k].print);
                refine::Orientation turn;
                tab.Time("refine: orientation", [&] {
                    return refine::FindOrientationWith(doc, ra, info, photos, refine::SkewTunables(),
                                                       refine::OrientationTunables(), ra::Trace(), &turn);
                });
                ReleasePrints(&prints);
            }
            if (albumMode) {
                IMG_TYPE_DATA exact{};
                exact.ImgType = info.ImgType;
                album::PageCheck check;
                int16_t isAlbum = 0;
                tab.Time("album: check (whole)", [&] {
                    RF_ALBUM_PAGE page{};
                    return album::IsAlbumPageWith(doc, rc == eNoErr ? &exact : nullptr, album::AlbumTunables(),
                                                  ra::Trace(), &isAlbum, &page, &check);
                });
                if (isAlbum) {
                    tab.Time("album: prints after the check", [&] {
                        RF_ALBUM out{};
                        const RF_ALBUM_OPTIONS opt = AlbumDefaults();
                        const int16_t code =
                            album::AlbumPrintsWith(doc, &opt, album::AlbumTunables(), ra::Trace(), &out, &check);
                        ReleaseAlbum(&out);
                        return code;
                    });
                }
                AlbumSteps(doc, &tab);
            }
        }
        tab.EndFile();
        ++done;
    }
    tab.Print(done);
    return 0;
}
