// --trace DIR: the pipeline's trace of one scan kept, then written as
// DIR/<name>/trace.json (every event in order) and one PNG per stage image,
// numbered in the order they arrived (a stage that runs twice, as the
// album page model does for the choice and for the prints, draws twice).
#ifndef REGION_ANALYZE_TRACE_OUTPUT_H
#define REGION_ANALYZE_TRACE_OUTPUT_H

#include <string>
#include <vector>

#include "image.h"
#include "region_trace.h"

namespace ra_tool {

class TraceRecorder {
public:
    TraceRecorder();
    // Valid while the recorder lives.
    const RA_TRACE_SINK* sink() const { return &sink_; }
    // Writes the folder; returns its path. Throws ImageError.
    std::string write(const std::string& directory, const std::string& name) const;

    struct Image {
        std::string name;
        double scale;
        PixelImage pixels;
        size_t afterEvent;  // events recorded before it arrived
    };
    const std::vector<std::string>& events() const { return events_; }  // one JSON object each
    const std::vector<Image>& images() const { return images_; }

private:
    static void onEvent(void* user, const RA_TRACE_EVENT* event);
    static void onImage(void* user, const RA_TRACE_IMAGE* image);
    RA_TRACE_SINK sink_;
    std::vector<std::string> events_;  // one JSON object each
    std::vector<Image> images_;
};

// A folder name unique per input path and page: the path with every
// character other than letters, digits, '.', '-' and '_' made '_'.
std::string traceName(const std::string& path, int page, int pages);

}  // namespace ra_tool

#endif
