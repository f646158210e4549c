// Reading scans through libvips: every format its loaders know, page by
// page, stood upright, as the analyzer's 8-bit RGB and at full depth.
#ifndef REGION_ANALYZE_IMAGE_IO_H
#define REGION_ANALYZE_IMAGE_IO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_header.h"
#include "image.h"
#include "input_file.h"
#include "pdf_pages.h"

namespace ra_tool {

struct ReadOptions {
    int renderDpi = 300;            // resolution at which PDF and SVG pages are rendered
    bool renderDpiFixed = false;    // --dpi: even a PDF page of one scan is rendered at renderDpi
    int64_t maxPixels = 0;          // larger pages are refused; 0: the analyzer's limit
    MemoryBudget* budget = nullptr; // where each page reserves its memory; none: no limit
    unsigned outputBytesPerPixel = 0;  // what the outputs of a page add (overlay, crops)
    bool album = false;             // the album step runs: its memory is reserved too,
    int albumDpi = 0;               // at this resolution (0: the file's,
    int fallbackDpi = 300;          // or this where it records none)
};

// What the analyzer holds per pixel during an analysis (its planes and
// tables), measured on a 2^29-pixel page: about 17.5 bytes.
constexpr unsigned kAnalyzerBytesPerPixel = 18;

// The reason in a decoder's failure text (libvips' lines): never empty.
extern const char* const kNoReason;
std::string decoderReason(const std::string& text);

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
    // A TIFF's pages are opened each as a file of that directory alone, so
    // that a page costs the same whatever its number.
    TiffLayout tiff_;
    std::vector<size_t> tiffPages_;  // the directories that are pages

    // A PDF's pages, when its structure can be read and agrees with the renderer's count.
    std::vector<PdfPage> pdf_;
    std::unique_ptr<PdfDocument> pdfDocument_;

    void findTiffPages();
    void findPdfPages();

    void decodeInto(int page, ScanPage* out) const;
};

}  // namespace ra_tool

#endif
