// Small helpers of the review tests: a temporary folder, files in it.
#ifndef REGION_ANALYZE_REVIEW_FIXTURE_H
#define REGION_ANALYZE_REVIEW_FIXTURE_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ra-review-XXXXXX").string();
        path = mkdtemp(pattern.data());
        path = std::filesystem::canonical(path).string();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline void touch(const std::string& path, const std::string& text = "x") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

#endif
