// The command line: every analysis parameter as an option, with the
// defaults of defaults.h.
#ifndef REGION_ANALYZE_OPTIONS_H
#define REGION_ANALYZE_OPTIONS_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "analysis.h"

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
    AnalysisParams params = defaultParams();
    double bandMm = -1.0;  // shorthand for all four sides; -1 = not given
    int bandThreshold = -1;
};

class Options {
public:
    Options();
    // Returns -1 to go on, else the exit status (help, version, usage error).
    int parse(int argc, char** argv);
    const CliSettings& settings() const { return settings_; }

private:
    CLI::App app_;
    CliSettings settings_;
    CLI::Option* sideWidth_[4] = {};
    CLI::Option* sideThreshold_[4] = {};

    void addGeneral();
    void addDocumentData();
    void addBands();
    void addSetters();
    void applyBandShorthand();
};

int defaultJobs();

}  // namespace ra_tool

#endif
