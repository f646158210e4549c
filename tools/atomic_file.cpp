/*
 * Creates an output as a temporary beside its target, lends out the descriptor for writing and, on
 * commit, closes it, checks the target again and renames. Two process-wide sets, each behind its
 * own mutex, support this: the live temporaries, and the identities of input files. An input is
 * refused as a target only once it is registered, so that has to come before outputs are opened.
 */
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
constexpr const char* kTemporarySuffix = ".tmp";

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

std::mutex& protectedMutex() {
    static std::mutex m;
    return m;
}
std::set<std::pair<dev_t, ino_t>>& protectedFiles() {
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}

// A hidden name beside the result, whatever the result's length.
std::string temporaryPattern(const std::string& path) {
    // The slash stays with the directory: out/a.png gives out/.ra-XXXXXX.tmp, and a bare a.png
    // gives .ra-XXXXXX.tmp.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return dir + ".ra-XXXXXX" + kTemporarySuffix;
}

void refuseReplacing(const std::string& path) {
    std::string why = replacementRefusal(path);
    if (!why.empty()) throw ImageError("refusing to write " + path + ": " + why);
}

}  // namespace

void protectFromReplacement(const std::string& path) {
    struct stat st;
    // stat follows links, so a linked input protects the file it points to; a path that cannot be
    // examined adds nothing.
    if (stat(path.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> lock(protectedMutex());
    protectedFiles().emplace(st.st_dev, st.st_ino);
}

std::string replacementRefusal(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself; with stat the symbolic link test below could never match.
    if (lstat(path.c_str(), &st) != 0) return "";  // nothing there yet
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    std::lock_guard<std::mutex> lock(protectedMutex());
    if (protectedFiles().count({st.st_dev, st.st_ino})) return "it is one of the input files";
    return "";
}

AtomicFile::AtomicFile(const std::string& path) : path_(path) {
    refuseReplacing(path);
    std::string pattern = temporaryPattern(path);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Taken before the file exists, so that the cleanup cannot run between its creation and its
    // listing.
    std::lock_guard<std::mutex> lock(registryMutex());
    fd_ = mkstemps(name.data(), static_cast<int>(std::strlen(kTemporarySuffix)));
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
    // Given up before close, so that the destructor cannot close the same number again after
    // another thread has reused it.
    int fd = fd_;
    fd_ = -1;
    // close can report a delayed write error; tempPath_ is still set then, so the destructor
    // removes the file.
    if (close(fd) != 0) throw ImageError(errnoText("cannot write", path_, errno));
    refuseReplacing(path_);  // once more: another job may have written there meanwhile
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
