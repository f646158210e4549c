// A one-line progress bar on standard error, shown only on a terminal.
#ifndef REGION_ANALYZE_PROGRESS_H
#define REGION_ANALYZE_PROGRESS_H

#include <cstddef>

namespace ra_tool {

class ProgressBar {
public:
    ProgressBar(size_t total, bool enabled) : total_(total), enabled_(enabled) {}
    void update(size_t done);
    // Removes the bar before other output, and redraws it after.
    void hide();
    void show();
    void finish();

private:
    size_t total_;
    size_t done_ = 0;
    bool enabled_;
    bool visible_ = false;
};

}  // namespace ra_tool

#endif
