// Everything done for one input file: read, analyse, judge, write outputs.
#ifndef REGION_ANALYZE_PROCESS_H
#define REGION_ANALYZE_PROCESS_H

#include <string>

#include "analysis.h"
#include "report.h"

namespace ra_tool {

struct RunOptions {
    AnalysisParams params = defaultParams();
    int dpiOverride = 0;       // 0: take the file's resolution
    int fallbackDpi = 300;
    std::string overlay;       // file or directory; empty: none
    bool overlayIsDirectory = false;
    std::string cropDirectory; // empty: no crops
};

// Never throws; failures end up in FileReport::error.
FileReport processFile(const std::string& path, const RunOptions& options);

// The base name without its extension: outputs are named after it.
std::string fileStem(const std::string& path);

}  // namespace ra_tool

#endif
