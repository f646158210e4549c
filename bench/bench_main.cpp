// Entry of the analysis benchmarks: registers every family for every scene,
// runs them, and closes with a summary of the figures the speed work is
// judged by, each as a ratio of this run's own timings:
//   - the whole analysis against its time goal and against the OpenCV
//     pipeline, with the peak memory over the planes;
//   - the document angle against Leptonica's skew search;
//   - the labelling's part of the second pass;
//   - the stage profile of each scene (the stages' share of the whole).
// A real scan joins the built scenes as "Scan" with
//   --scan=FILE.ppm [--scan_dpi=300]
// (binary PPM; convert a devkit PNG or JPEG first), and two devkit scans,
// a photo glass and a text page at 300 dpi, as "DevkitPhoto" and
// "DevkitText" with
//   --devkit=DEVKIT_DIR [--devkit_seed=601 --devkit_photo=99 --devkit_text=114]
// (made by the devkit's generator from the seed).  Run on one core:
//   taskset -c 2 build/bench/region_analyzer_bench
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_scenes.h"

namespace bench {
namespace {

// Goals of the whole analysis on one core: ms, the share of the OpenCV
// pipeline's time, the peak heap in bytes per pixel.
const std::map<std::string, double> kTimeGoalMs = {{"PhotoGlass", 35}, {"TextPage", 70}};
const double kOpenCvGoal = 0.5;
const double kMemoryGoal = 10;

struct Result {
    double ms = 0;
    bool median = false;
    benchmark::UserCounters counters;
};

// The console output, plus each benchmark's time (the median when repeated)
// for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    explicit SummaryReporter(OutputOptions opts) : ConsoleReporter(opts) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate;
            if (median && run.aggregate_name != "median") continue;
            Result& r = results_[run.run_name.function_name];
            if (r.median && !median) continue;
            r.ms = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            r.median = median;
            r.counters = run.counters;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        PrintSummary();
    }

private:
    const Result* Find(const std::string& name) const
    {
        auto it = results_.find(name);
        return it == results_.end() ? nullptr : &it->second;
    }

    void Line(const char* format, ...) const __attribute__((format(printf, 2, 3)))
    {
        char buf[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(buf, sizeof buf, format, args);
        va_end(args);
        GetOutputStream() << buf << "\n";
    }

    void PrintSummary() const
    {
        Line("\nSummary: ms per call; ratio = ours / yardstick (goals: time ratio <= 1, OpenCV ratio <= %.2f)",
             kOpenCvGoal);
        Line("%-14s %9s %7s %7s %9s %7s %9s %9s", "scene", "whole", "goal", "ratio", "OpenCV", "ratio",
             "B/px", "stages");
        for (const Scene& sc : Scenes()) {
            const Result* whole = Find(WholeName(sc));
            if (whole == nullptr) continue;
            std::string goal = "-", goalRatio = "-", cv = "-", cvRatio = "-", mem = "-", stages = "-";
            auto num = [](double v, const char* f) {
                char b[32];
                std::snprintf(b, sizeof b, f, v);
                return std::string(b);
            };
            auto g = kTimeGoalMs.find(sc.name);
            if (g != kTimeGoalMs.end()) {
                goal = num(g->second, "%.0f");
                goalRatio = num(whole->ms / g->second, "%.2f");
            }
            if (const Result* o = Find(OpenCvName(sc))) {
                cv = num(o->ms, "%.1f");
                cvRatio = num(whole->ms / o->ms, "%.2f");
            }
            auto m = whole->counters.find("B_per_px");
            if (m != whole->counters.end()) mem = num(m->second.value, "%.2f");
            double sum = 0;
            bool all = true;
            for (int s = 0; s < kStages; ++s) {
                const Result* st = Find(StageName((Stage)s, sc));
                all = all && st != nullptr;
                if (st != nullptr) sum += st->ms;
            }
            if (all) stages = num(sum, "%.1f");
            Line("%-14s %9.1f %7s %7s %9s %7s %9s %9s", sc.name.c_str(), whole->ms, goal.c_str(), goalRatio.c_str(),
                 cv.c_str(), cvRatio.c_str(), mem.c_str(), stages.c_str());
        }
        Line("(B/px: peak heap beyond the image, bytes per pixel, goal <= %.0f; stages: the stage times added up)",
             kMemoryGoal);

        for (const Scene& sc : Scenes()) {
            const Result* ours = Find(DocAngleName(sc));
            const Result* lept = Find(LeptonicaName(sc));
            if (ours != nullptr && lept != nullptr)
                Line("Document angle, %s: DetectDocAngle %.1f ms, Leptonica sweep-and-search %.1f ms, ratio %.2f",
                     sc.name.c_str(), ours->ms, lept->ms, ours->ms / lept->ms);
        }
        for (const Scene& sc : Scenes()) {
            const Result* decide = Find(StageName(kDecide, sc));
            const Result* label = Find(SecondLabelName(sc));
            if (decide == nullptr || label == nullptr) continue;
            auto areas = label->counters.find("areas");
            Line("Second pass, %s: DecideDocType %.1f ms, of which labelling %.1f ms (%.0f areas)", sc.name.c_str(),
                 decide->ms, label->ms, areas == label->counters.end() ? 0.0 : areas->second.value);
        }
        PrintStageProfile();
    }

    // Stage times of every scene side by side, with their share of the sum.
    void PrintStageProfile() const
    {
        std::vector<const Scene*> shown;
        for (const Scene& sc : Scenes())
            if (Find(StageName(kGray, sc)) != nullptr) shown.push_back(&sc);
        if (shown.empty()) return;
        std::string head = "\nStage profile, ms (share)";
        Line("%-26s", head.c_str());
        std::string row = "";
        char cell[64];
        std::snprintf(cell, sizeof cell, "%-16s", "stage");
        row += cell;
        for (const Scene* sc : shown) {
            std::snprintf(cell, sizeof cell, " %18s", sc->name.c_str());
            row += cell;
        }
        Line("%s", row.c_str());
        std::vector<double> sums(shown.size(), 0);
        for (size_t k = 0; k < shown.size(); ++k)
            for (int s = 0; s < kStages; ++s)
                if (const Result* r = Find(StageName((Stage)s, *shown[k]))) sums[k] += r->ms;
        for (int s = 0; s < kStages; ++s) {
            std::snprintf(cell, sizeof cell, "%-16s", kStageNames[s]);
            row = cell;
            for (size_t k = 0; k < shown.size(); ++k) {
                const Result* r = Find(StageName((Stage)s, *shown[k]));
                if (r == nullptr) std::snprintf(cell, sizeof cell, " %18s", "-");
                else std::snprintf(cell, sizeof cell, " %9.1f (%4.1f%%)", r->ms, 100 * r->ms / sums[k]);
                row += cell;
            }
            Line("%s", row.c_str());
        }
    }

    std::map<std::string, Result> results_;
};

scene::Glass ReadPpmOrSay(const std::string& path)
{
    scene::Glass g = ReadPpm(path);
    if (g.w == 0) std::fprintf(stderr, "cannot read %s as a binary PPM\n", path.c_str());
    return g;
}

// Image n of the devkit corpus of a seed, made by the devkit's generator
// (make_corpus.py in folder dir) and kept as a PPM in /tmp, so that a
// second run reads it back; the same seed gives the same image.
scene::Glass DevkitScan(const std::string& dir, int seed, int n)
{
    char out[128], ppm[160];
    std::snprintf(out, sizeof out, "/tmp/ra_bench_devkit_%d_%d", seed, n);
    std::snprintf(ppm, sizeof ppm, "%s/scan.ppm", out);
    if (FILE* f = std::fopen(ppm, "rb")) {
        std::fclose(f);
        return ReadPpmOrSay(ppm);
    }
    const std::string py = "/usr/bin/python3";
    const std::string make = py + " " + dir + "/make_corpus.py --seed " + std::to_string(seed) + " --out " + out +
                             " --only " + std::to_string(n) + " -j 1 > /dev/null";
    const std::string convert = py + " -c \"import cv2, glob; cv2.imwrite('" + ppm + "', cv2.imread(glob.glob('" +
                                out + "/images/*')[0]))\"";
    if (std::system(make.c_str()) != 0 || std::system(convert.c_str()) != 0)
        std::fprintf(stderr, "could not make devkit image %d of seed %d\n", n, seed);
    return ReadPpmOrSay(ppm);
}

// Takes --scan, --scan_dpi and the devkit flags out of the arguments; adds
// the scan scene and the devkit scenes.
void TakeScanFlags(int* argc, char** argv)
{
    std::string path, devkit;
    int dpi = 300, seed = 601, photo = 99, text = 114;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], "--scan=", 7) == 0) path = argv[i] + 7;
        else if (std::strncmp(argv[i], "--scan_dpi=", 11) == 0) dpi = std::atoi(argv[i] + 11);
        else if (std::strncmp(argv[i], "--devkit=", 9) == 0) devkit = argv[i] + 9;
        else if (std::strncmp(argv[i], "--devkit_seed=", 14) == 0) seed = std::atoi(argv[i] + 14);
        else if (std::strncmp(argv[i], "--devkit_photo=", 15) == 0) photo = std::atoi(argv[i] + 15);
        else if (std::strncmp(argv[i], "--devkit_text=", 14) == 0) text = std::atoi(argv[i] + 14);
        else argv[kept++] = argv[i];
    }
    *argc = kept;
    if (!path.empty()) Scenes().push_back({"Scan", dpi, [path] { return ReadPpmOrSay(path); }, nullptr});
    if (devkit.empty()) return;
    Scenes().push_back({"DevkitPhoto", 300, [=] { return DevkitScan(devkit, seed, photo); }, nullptr});
    Scenes().push_back({"DevkitText", 300, [=] { return DevkitScan(devkit, seed, text); }, nullptr});
}

} // namespace
} // namespace bench

int main(int argc, char** argv)
{
    bench::TakeScanFlags(&argc, argv);
    bench::RegisterStageBenchmarks();
    bench::RegisterWholeBenchmarks();
    bench::RegisterPeerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::SummaryReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                                          : benchmark::ConsoleReporter::OO_None);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
