#include "atomic_file.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "image.h"

namespace ra_tool {

namespace {

constexpr mode_t kResultMode = 0644;

std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& registry() {
    static std::set<std::string> paths;
    return paths;
}

std::string errnoText(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    std::lock_guard<std::mutex> lock(registryMutex());
    fd_ = mkstemp(name.data());
    if (fd_ < 0) throw ImageError(errnoText("cannot create", pattern, errno));
    tempPath_ = name.data();
    registry().insert(tempPath_);
    // mkstemp makes the file private; results are ordinary files.
    fchmod(fd_, kResultMode);
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0) close(fd_);
    if (tempPath_.empty()) return;
    std::lock_guard<std::mutex> lock(registryMutex());
    unlink(tempPath_.c_str());
    registry().erase(tempPath_);
}

void AtomicFile::commit() {
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw ImageError(errnoText("cannot write", path_, errno));
    std::lock_guard<std::mutex> lock(registryMutex());
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0)
        throw ImageError(errnoText("cannot rename to", path_, errno));
    registry().erase(tempPath_);
    tempPath_.clear();
}

void removeTemporaryFiles() {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (const std::string& p : registry()) unlink(p.c_str());
    registry().clear();
}

}  // namespace ra_tool
