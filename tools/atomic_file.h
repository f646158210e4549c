// A file that appears under its final name only once it is complete: it is
// written to a temporary name in the same directory (so the rename cannot
// cross file systems; short, so that any name that fits leaves room for it)
// and renamed on commit. It never replaces an input of the run, a symbolic
// link (which rename would replace, not follow) or a special file. Dropped without commit, the
// temporary is removed; every temporary alive is listed, so that an
// interrupted run can remove them before it exits.
#ifndef REGION_ANALYZE_ATOMIC_FILE_H
#define REGION_ANALYZE_ATOMIC_FILE_H

#include <string>

namespace ra_tool {

class AtomicFile {
public:
    // Once: the path is claimed for this run, so that a second output of
    // the same name fails; Rewritten: a record the run updates in place.
    enum class Claim { Once, Rewritten };
    explicit AtomicFile(const std::string& path, Claim claim = Claim::Once);  // throws ImageError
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

// The whole of text under path, atomically. Throws ImageError.
void writeTextAtomic(const std::string& path, const std::string& text, AtomicFile::Claim claim);

// Files no output may replace: the inputs of the run (by device and inode,
// so that any name of them counts).
void protectFromReplacement(const std::string& path);

// Why an output may not go to path ("" when it may): it is an input, a
// symbolic link, or not a regular file (a device, a FIFO, a directory).
std::string replacementRefusal(const std::string& path);

// Removes every temporary file not yet committed or dropped. Called on
// SIGINT/SIGTERM; holds the list's lock, so no new temporary appears meanwhile.
void removeTemporaryFiles();

}  // namespace ra_tool

#endif
