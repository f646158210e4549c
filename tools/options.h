// The command line: every analysis parameter as an option, with the
// defaults of defaults.h.
#ifndef REGION_ANALYZE_OPTIONS_H
#define REGION_ANALYZE_OPTIONS_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "analysis.h"
#include "crop.h"
#include "image_write.h"

namespace ra_tool {

struct CliSettings {
    std::vector<std::string> files;
    bool json = false;
    bool quiet = false;
    int jobs = 1;
    int dpi = 0;
    int fallbackDpi = 300;
    std::string overlay;
    std::string cropDirectory;
    // crops
    std::string outputFormat;           // png, jpg, tiff, webp; empty: the input's family
    int quality = 0;                    // 0: the writer's default
    Interpolation interpolation = Interpolation::Lanczos;
    CropTo cropTo = CropTo::Print;
    double marginMm = 0.0;
    bool keepRgb = false;
    bool cropPages = false;             // album pages too, each upright: {stem}_page{n}
    std::string nameTemplate;           // empty: {stem}_photo{index}
    // inputs
    bool recursive = false;
    bool skipDone = false;              // scans done by an earlier run or approved in a review
    bool resume = false;                // skipDone, and their stored records printed again
    std::string pages;                  // e.g. "1,3-5"; empty: all
    int renderDpi = 300;
    bool verbose = false;
    bool exact = false;                 // the library's answers alone, no refinement
    AlbumMode album = AlbumMode::Auto;
    std::string traceDirectory;         // empty: no trace
    std::vector<std::string> overrides; // --set module.name=value
    // limits
    int64_t maxPixels = 0;              // 0: the analyzer's limit
    int64_t maxMemoryMb = 0;            // 0: three quarters of the physical memory
    AnalysisParams params = defaultParams();
    double bandMm = -1.0;  // shorthand for all four sides; -1 = not given
    int bandThreshold = -1;
    // region-analyze review DIR|FILES...
    bool review = false;
    std::vector<std::string> reviewPaths;
    int port = 0;       // 0: a free one
    bool openBrowser = false;
};

class Options {
public:
    Options();
    // Returns -1 to go on, else the exit status (help, version, usage error).
    int parse(int argc, char** argv);
    const CliSettings& settings() const { return settings_; }

private:
    CLI::App app_;
    CLI::App* review_ = nullptr;
    CliSettings settings_;
    // per side, the option of the batch command and the review's
    std::vector<CLI::Option*> sideWidth_[4];
    std::vector<CLI::Option*> sideThreshold_[4];

    // The batch command's own options; the rest, analysis and crops, the
    // batch command and the review share.
    void addGeneral();
    void addReview();
    void addShared(CLI::App& app);
    void addOutputs(CLI::App& app);
    void addDocumentData(CLI::App& app);
    void addBands(CLI::App& app);
    void addSetters(CLI::App& app);
    void applyBandShorthand();
};

int defaultJobs();

// "1,3-5" as a test of page numbers; false for text that is no such list.
bool parsePageList(const std::string& text, std::vector<std::pair<int, int>>* ranges);

}  // namespace ra_tool

#endif
