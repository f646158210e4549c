// The bytes of one input, got with a single open: a regular file is mapped,
// standard input ("-") and other streams are read to the end. Opening once
// is what makes pipes work (`cat scan.png | region-analyze -`), and the
// header parsers and the decoder then read the same bytes.
#ifndef REGION_ANALYZE_INPUT_FILE_H
#define REGION_ANALYZE_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ra_tool {

class InputFile {
public:
    // Throws ImageError naming the failing call's cause.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    void* mapped_ = nullptr;  // munmap'ed on destruction
    std::vector<uint8_t> read_;

    void readStream(int fd, const std::string& what);
};

// Files a folder contributes (with --recursive, or to a review): what the
// name says is an image, so that notes and sidecar files are not taken for
// failed scans.
bool namedAsImage(const std::string& path);

// Standard input as a file name.
inline bool isStdinName(const std::string& path) { return path == "-"; }

}  // namespace ra_tool

#endif
