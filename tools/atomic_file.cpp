#include "atomic_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"

namespace ra_tool {

namespace {

constexpr mode_t kResultMode = 0644;
constexpr const char* kTemporaryPrefix = ".ra-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr size_t kTemporaryRandom = 6;  // mkstemp's XXXXXX
// A temporary being written is touched all along; one left unchanged this
// long before the run began was left by a killed run, not by a running one.
constexpr time_t kStaleSeconds = 60;
const time_t kRunStart = std::time(nullptr);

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

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A hidden name beside the result, whatever the result's length.
std::string temporaryPattern(const std::string& path) {
    return directoryOf(path) + kTemporaryPrefix + std::string(kTemporaryRandom, 'X') + kTemporarySuffix;
}

bool temporaryName(const char* name) {
    size_t prefix = std::strlen(kTemporaryPrefix), suffix = std::strlen(kTemporarySuffix);
    if (std::strlen(name) != prefix + kTemporaryRandom + suffix) return false;
    if (std::strncmp(name, kTemporaryPrefix, prefix) != 0 || std::strcmp(name + prefix + kTemporaryRandom, kTemporarySuffix) != 0)
        return false;
    for (size_t i = prefix; i < prefix + kTemporaryRandom; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// A run killed by SIGKILL (or a crash) leaves its temporaries: each output
// folder is swept of stale ones the first time this run writes there.
void sweepStaleTemporaries(const std::string& dir) {
    static std::mutex mutex;
    static std::set<std::string> swept;
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(dir).second) return;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        if (!temporaryName(e->d_name)) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtime < kRunStart - kStaleSeconds) unlinkat(dirfd(d), e->d_name, 0);
    }
    closedir(d);
}

// The rename is durable only once the folder's entry is on disk too.
void syncDirectory(const std::string& dir) {
    int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

void refuseReplacing(const std::string& path) {
    std::string why = replacementRefusal(path);
    if (!why.empty()) throw ImageError("refusing to write " + path + ": " + why);
}

// Two outputs of one run never share a file: the second would replace the
// first, and both records would list it.
void claimForThisRun(const std::string& path) {
    static std::mutex mutex;
    static std::set<std::string> claimed;
    std::lock_guard<std::mutex> lock(mutex);
    if (!claimed.insert(path).second)
        throw ImageError("refusing to write " + path + ": another output of this run has that name");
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

AtomicFile::AtomicFile(const std::string& path, Claim claim) : path_(path) {
    refuseReplacing(path);
    if (claim == Claim::Once) claimForThisRun(path);
    sweepStaleTemporaries(directoryOf(path));
    std::string pattern = temporaryPattern(path);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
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
    int fd = fd_;
    fd_ = -1;
    // On disk before it takes the final name: a crash must not leave an empty result.
    bool synced = fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 || !synced) throw ImageError(errnoText("cannot write", path_, synced ? errno : err));
    refuseReplacing(path_);  // once more: another job may have written there meanwhile
    std::lock_guard<std::mutex> lock(registryMutex());
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0)
        throw ImageError(errnoText("cannot rename to", path_, errno));
    registry().erase(tempPath_);
    tempPath_.clear();
    syncDirectory(directoryOf(path_));
}

void writeTextAtomic(const std::string& path, const std::string& text, AtomicFile::Claim claim) {
    AtomicFile f(path, claim);
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(f.descriptor(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw ImageError(errnoText("cannot write", path, errno));
        p += n;
        left -= static_cast<size_t>(n);
    }
    f.commit();
}

void removeTemporaryFiles() {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (const std::string& p : registry()) unlink(p.c_str());
    registry().clear();
}


}  // namespace ra_tool
