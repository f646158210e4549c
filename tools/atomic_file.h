// A file that appears under its final name only once it is complete: it is
// written to a temporary name in the same directory (so the rename cannot
// cross file systems) and renamed on commit. Dropped without commit, the
// temporary is removed.
#ifndef REGION_ANALYZE_ATOMIC_FILE_H
#define REGION_ANALYZE_ATOMIC_FILE_H

#include <cstdio>
#include <string>

namespace ra_tool {

class AtomicFile {
public:
    explicit AtomicFile(const std::string& path);  // throws ImageError
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    FILE* stream() { return file_; }
    void commit();  // throws ImageError

private:
    std::string path_;
    std::string tempPath_;
    FILE* file_ = nullptr;
};

}  // namespace ra_tool

#endif
