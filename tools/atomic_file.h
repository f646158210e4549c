// A file that appears under its final name only once it is complete: it is
// written to a temporary name in the same directory (so the rename cannot
// cross file systems) and renamed on commit. Dropped without commit, the
// temporary is removed; every temporary alive is listed, so that an
// interrupted run can remove them before it exits.
#ifndef REGION_ANALYZE_ATOMIC_FILE_H
#define REGION_ANALYZE_ATOMIC_FILE_H

#include <string>

namespace ra_tool {

class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);  // throws ImageError
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int descriptor() const { return fd_; }
    const std::string& path() const { return path_; }
    void commit();  // throws ImageError

private:
    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
};

// Removes every temporary file not yet committed or dropped. Called on
// SIGINT/SIGTERM; holds the list's lock, so no new temporary appears meanwhile.
void removeTemporaryFiles();

}  // namespace ra_tool

#endif
