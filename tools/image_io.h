// Reading scans through libvips: every format its loaders know, page by
// page, stood upright, as the analyzer's 8-bit RGB and at full depth.
#ifndef REGION_ANALYZE_IMAGE_IO_H
#define REGION_ANALYZE_IMAGE_IO_H

#include <memory>
#include <string>

#include "image.h"
#include "input_file.h"

namespace ra_tool {

struct ReadOptions {
    int renderDpi = 300;  // resolution at which PDF and SVG pages are rendered
};

// Starts libvips once per process; silences its warnings on standard error.
void initImageLibrary(const char* argv0);

// One input file, opened once; its pages are decoded on request.
class ScanFile {
public:
    // Reads the header. Throws ImageError with the reason on failure.
    ScanFile(const std::string& path, const ReadOptions& options);
    ~ScanFile();
    ScanFile(const ScanFile&) = delete;
    ScanFile& operator=(const ScanFile&) = delete;

    const std::string& format() const { return format_; }
    int pages() const { return pages_; }          // pages the tool analyses one by one
    int pagesInFile() const { return pagesInFile_; }
    // page is 1-based. Throws ImageError.
    ScanPage readPage(int page) const;

private:
    InputFile input_;
    ReadOptions options_;
    std::string loader_;   // libvips nickname, e.g. pngload_source
    bool viaBuffer_ = false;
    std::string format_;
    int pages_ = 1;
    int pagesInFile_ = 1;
};

}  // namespace ra_tool

#endif
