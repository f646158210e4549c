// A scan's crops as one set: the new set is written in full before any
// crop of the old set it does not hold is removed, so that an interrupted
// write leaves the old crops, never fewer. The batch mode and the review's
// approve both replace sets this way.
#ifndef REGION_ANALYZE_CROP_SET_H
#define REGION_ANALYZE_CROP_SET_H

#include <functional>
#include <string>
#include <vector>

namespace ra_tool {

struct CropToWrite {
    std::string path;
    std::function<void(const std::string& path)> write;  // writes atomically; throws ImageError
};

// Writes every crop, then removes each path of previous not among them.
// Returns the paths written, in order. A failed write throws and removes nothing.
std::vector<std::string> replaceCropSet(const std::vector<CropToWrite>& crops, const std::vector<std::string>& previous);

// Marks dir as the tool's output, so that recursive runs never read it as input.
void markOutputFolder(const std::string& dir);

}  // namespace ra_tool

#endif
