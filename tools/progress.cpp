/*
 * Draws a text bar on one stderr line by returning to its start without a newline; done_ lets show
 * redraw it, and visible_ tells hide whether to erase.
 */
#include "progress.h"

#include <cstdio>
#include <string>

namespace ra_tool {

namespace {
constexpr int kBarWidth = 30;
}

void ProgressBar::update(size_t done) {
    done_ = done;
    show();
}

void ProgressBar::hide() {
    if (!enabled_ || !visible_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    visible_ = false;
}

void ProgressBar::show() {
    if (!enabled_ || total_ == 0) return;
    // Rounds down: 5 of 8 files fill 18 cells.
    int filled = static_cast<int>(kBarWidth * done_ / total_);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(stderr, "\r[%s] %zu/%zu files", bar.c_str(), done_, total_);
    std::fflush(stderr);
    visible_ = true;
}

void ProgressBar::finish() { hide(); }

}  // namespace ra_tool
