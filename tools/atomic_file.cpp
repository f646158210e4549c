#include "atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "image.h"

namespace ra_tool {

namespace {

std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
    std::string pattern = path + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw ImageError(errnoText("cannot create", pattern));
    tempPath_ = name.data();
    // mkstemp makes the file private; results are ordinary files.
    fchmod(fd, 0644);
    file_ = fdopen(fd, "wb");
    if (!file_) {
        int saved = errno;
        close(fd);
        unlink(tempPath_.c_str());
        errno = saved;
        throw ImageError(errnoText("cannot write", tempPath_));
    }
}

AtomicFile::~AtomicFile() {
    if (file_) std::fclose(file_);
    if (!tempPath_.empty()) unlink(tempPath_.c_str());
}

void AtomicFile::commit() {
    bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
    if (std::fclose(file_) != 0) failed = true;
    file_ = nullptr;
    if (failed) throw ImageError(errnoText("cannot write", path_));
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) throw ImageError(errnoText("cannot rename to", path_));
    tempPath_.clear();
}

}  // namespace ra_tool
