// What the tool has to say about one input file, whatever the output form.
#ifndef REGION_ANALYZE_REPORT_H
#define REGION_ANALYZE_REPORT_H

#include <string>
#include <vector>

#include "analysis.h"

namespace ra_tool {

enum class DpiSource { File, Option, Default };

struct Warning {
    std::string code;     // stable identifier, e.g. "photo-at-edge"
    std::string message;  // one sentence for a person
    std::vector<int> photos;  // photo indexes concerned, if any
};

struct FileReport {
    std::string file;
    std::string error;     // empty when the file was read and analysed
    bool analysed = false; // the analyzer ran and answered (code 0 or eNoPaper)
    int page = 1, pages = 1;  // 1-based page of a multi-page file, and how many it has
    std::string format;
    int width = 0, height = 0;
    int bitsPerSample = 8;     // of the decoded scan
    int orientation = 1;       // the orientation tag applied before the analysis
    int dpi = 0;
    DpiSource dpiSource = DpiSource::Default;
    std::string dpiFrom;       // where in the file the resolution was found, when it was
    int bandPx[4] = {0, 0, 0, 0};  // border bands in pixels: top, bottom, left, right
    AnalysisResult analysis;
    std::vector<Warning> warnings;
    std::vector<std::string> written;  // overlay and crop files
    std::vector<std::string> log;      // -v lines: stage timings, the resolution and why
    bool failed() const { return !error.empty(); }
};

const char* dpiSourceName(DpiSource source);

// True when the document shows colour: for a photo document any photo in
// colour, otherwise the analyzer's answer for the document.
bool documentInColour(const AnalysisResult& result);

// The page skew in degrees for a text document, else no value.
bool pageSkew(const AnalysisResult& result, double* degrees);

}  // namespace ra_tool

#endif
