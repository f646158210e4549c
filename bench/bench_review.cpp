// The review server on a large project: opening it (the walk and every
// state read), the list in review order and one scan's state, for a
// project of 1,000 scans with four photos each. No scan is decoded: the
// list must stay fast however large the scans are.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <benchmark/benchmark.h>

#include "batch_state.h"
#include "project_state.h"
#include "review_project.h"

namespace fs = std::filesystem;
using namespace ra_tool;

namespace {

constexpr int kScans = 1000;

struct Project {
    std::string root;
    ReviewSettings settings;
    Project() {
        std::string pattern = (fs::temp_directory_path() / "ra-review-bench-XXXXXX").string();
        root = fs::canonical(mkdtemp(pattern.data())).string();
        settings.root = root;
        settings.optionsHash = optionsKey(settings.run);
        openProject(root, "bench");
        ordered_json photos = ordered_json::array();
        for (int k = 1; k <= 4; ++k)
            photos.push_back({{"index", k}, {"cx", 400.0 * k}, {"cy", 600.0}, {"w", 350.0}, {"h", 250.0},
                              {"angle_deg", 1.5}, {"tone", "colour"}, {"confidence", 0.5 + 0.1 * k},
                              {"picture", {{"cx", 400.0 * k}, {"cy", 600.0}, {"w", 330.0}, {"h", 230.0}, {"angle_deg", 1.5}}}});
        for (int i = 0; i < kScans; ++i) {
            ScanState s;
            s.file = "box" + std::to_string(i / 100) + "/scan_" + std::to_string(i) + ".png";
            s.id = scanId(s.file, 1);
            fs::create_directories((fs::path(root) / s.file).parent_path());
            std::ofstream(fs::path(root) / s.file) << "x";
            s.source = stampOf((fs::path(root) / s.file).string());
            s.options = settings.optionsHash;
            s.status = i % 3 ? ScanStatus::Ready : ScanStatus::Review;
            s.answer = {{"file", s.file}, {"width", 2480}, {"height", 3508}, {"class", "photo"},
                        {"class_confidence", 0.9}, {"photos", photos}, {"warnings", ordered_json::array()}};
            saveScan(root, s);
        }
    }
    ~Project() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Project& project() {
    static Project p;
    return p;
}

void OpenProject(benchmark::State& state) {
    const ReviewSettings& settings = project().settings;  // made once, outside the timing
    for (auto _ : state) {
        ReviewProject p(settings);
        benchmark::DoNotOptimize(&p);
    }
}

void ListScans(benchmark::State& state) {
    ReviewProject p(project().settings);
    for (auto _ : state) benchmark::DoNotOptimize(p.listJson().dump());
}

void OneScan(benchmark::State& state) {
    ReviewProject p(project().settings);
    std::string id = scanId("box5/scan_500.png", 1);
    for (auto _ : state) benchmark::DoNotOptimize(p.scanJson(id).body.dump());
}

}  // namespace

BENCHMARK(OpenProject)->Unit(benchmark::kMillisecond);
BENCHMARK(ListScans)->Unit(benchmark::kMillisecond);
BENCHMARK(OneScan)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
