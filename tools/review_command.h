// region-analyze review DIR|FILES...: the project opened, its scans
// analysed on worker threads while the page is served, until interrupted.
#ifndef REGION_ANALYZE_REVIEW_COMMAND_H
#define REGION_ANALYZE_REVIEW_COMMAND_H

#include <string>
#include <vector>

#include "options.h"
#include "process.h"

namespace ra_tool {

// The project root of the paths given (a folder, or the nearest common
// folder of files) and the files relative to it (empty for a folder).
// False with *why when a path is missing or they have no common folder.
bool reviewRoot(const std::vector<std::string>& paths, std::string* root, std::vector<std::string>* files,
                std::string* why);

// Runs until SIGINT or SIGTERM (handled by the caller's signal thread,
// which calls reviewInterrupted). Returns the exit status.
int runReview(const CliSettings& settings, const RunOptions& run);

// The message an interruption prints; empty when no review is running.
std::string reviewInterrupted();

}  // namespace ra_tool

#endif
