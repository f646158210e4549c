// What the tool has to say about one input file, whatever the output form.
#ifndef REGION_ANALYZE_REPORT_H
#define REGION_ANALYZE_REPORT_H

#include <string>
#include <vector>

#include "analysis.h"

namespace ra_tool {

// The same values as the pipeline's ra_dpi_source.
enum class DpiSource { File = RA_DPI_FILE, Option = RA_DPI_OPTION, Default = RA_DPI_DEFAULT, Estimated = RA_DPI_ESTIMATED };

// A warning of the tool's own, about reading the file or its resolution;
// the result's warnings are the pipeline's.
struct Warning {
    std::string code;     // stable identifier, e.g. "default-dpi"
    std::string message;  // one sentence for a person
    std::vector<int> photos;  // photo indexes concerned, if any
};

// A print as a person drew it in the review (docs/review.md), in scan pixels.
struct EditedPhoto {
    ra_turned_rect print{};
    bool hasPicture = false;
    ra_turned_rect picture{};
    int quarterTurns = 0;  // clockwise turns that stand the crop upright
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
    int dpiStated = 0;         // what the file or --dpi said; 0: nothing
    std::string dpiFrom;       // where in the file the resolution was found, when it was
    ra::PipelineResult analysis;  // none until the pipeline ran
    std::vector<Warning> warnings;     // the tool's own, before the result's
    std::vector<std::string> written;  // overlay and crop files
    std::vector<std::string> log;      // -v lines: stage timings, the resolution and why
    // The review project's edit, when the crops were cut from it: its
    // photos as stored (JSON text) and as boxes.
    std::string editedPhotosJson;
    std::vector<EditedPhoto> editedPhotos;
    bool edited() const { return !editedPhotosJson.empty(); }
    std::string setKey;                // the crop folder's key of the page's set; empty: none
    std::string storedRecord;          // --resume: the record printed earlier, shown as it was
    bool failed() const { return !error.empty(); }
    int code() const { return analysis.valid() ? analysis->code : 0; }
};

const char* dpiSourceName(DpiSource source);

// The tool's warnings, then the result's, as the outputs list them.
std::vector<Warning> allWarnings(const FileReport& r);
// The pipeline's warnings alone.
std::vector<Warning> resultWarnings(const ra_pipeline_result& analysis);

}  // namespace ra_tool

#endif
