#include "crop_set.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "project_state.h"

namespace ra_tool {

namespace fs = std::filesystem;

std::vector<std::string> replaceCropSet(const std::vector<CropToWrite>& crops, const std::vector<std::string>& previous) {
    std::vector<std::string> written;
    for (const CropToWrite& c : crops) {
        c.write(c.path);
        written.push_back(c.path);
    }
    std::set<std::string> kept;
    std::error_code ec;
    for (const std::string& p : written) kept.insert(fs::weakly_canonical(p, ec).string());
    for (const std::string& old : previous) {
        if (kept.count(fs::weakly_canonical(old, ec).string())) continue;
        // Only a file we wrote: never a link or a folder that took its name since.
        if (fs::is_regular_file(fs::symlink_status(old, ec))) fs::remove(old, ec);
    }
    return written;
}

void markOutputFolder(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fs::path marker = fs::path(dir) / kOutputMarker;
    if (!fs::exists(marker, ec))
        std::ofstream(marker) << "Written by region-analyze: recursive runs do not read this folder as input.\n";
}

}  // namespace ra_tool
