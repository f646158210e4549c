// Everything done for one input file: read each page, analyse, judge,
// write the outputs.
#ifndef REGION_ANALYZE_PROCESS_H
#define REGION_ANALYZE_PROCESS_H

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis.h"
#include "crop.h"
#include "image_io.h"
#include "image_write.h"
#include "memory_budget.h"
#include "report.h"

namespace ra_tool {

class CropFolder;
class ReviewProjects;

struct RunOptions {
    AnalysisParams params = defaultParams();
    bool exact = false;        // the library's answers alone, no refinement
    AlbumMode album = AlbumMode::Auto;  // Off with exact
    int dpiOverride = 0;       // 0: take the file's resolution
    int fallbackDpi = 300;
    int renderDpi = 300;       // PDF and SVG pages, unless dpiOverride
    std::vector<std::pair<int, int>> pages;  // page ranges; empty: all
    std::string overlay;       // file or directory; empty: none
    bool overlayIsDirectory = false;
    OutputFormat overlayFormat = OutputFormat::Png;  // a directory's overlays are PNG
    std::string cropDirectory; // empty: no crops
    std::string outputFormat;  // png, jpg, tiff, webp; empty: from the input
    int quality = 0;
    Interpolation interpolation = Interpolation::Lanczos;
    int outputThreads = 1;     // threads each crop is cut on
    CropTo cropTo = CropTo::Print;
    double marginMm = 0.0;
    bool keepRgb = false;
    bool cropPages = false;    // album pages upright as {stem}_page{n}
    std::string nameTemplate;  // empty: {stem}_photo{index}
    bool verbose = false;
    int64_t maxPixels = 0;
    MemoryBudget* budget = nullptr;
    std::string traceDirectory;          // empty: no trace
    std::vector<std::string> overrides;  // --set module.name=value
    CropFolder* crops = nullptr;         // the record of cropDirectory
    std::string optionsKey;              // what the crops' record says made them
    ReviewProjects* projects = nullptr;  // null: review projects are not looked at
};

// One input as the run sees it: the path to open, and where below the
// output directories its results go (the folder it sat in below a
// directory given with --recursive, else nothing).
struct InputItem {
    std::string path;
    std::string outputSubdir;
    std::string outputStem;  // what outputs are named after; empty: the file's stem
};

// Gives every input a stem whose outputs no other input's can share: the
// same stem twice (scan.webp, scan.heic) or page N of one file and another
// file's stem (scan.tif page 1, scan_p1.png). Later inputs, in input order,
// get "~2", "~3", ... after their stem.
void planOutputStems(std::vector<InputItem>* items);

// A page read before it is analysed, or why it could not be.
struct PageRead {
    bool done = false;  // false: not read, for want of memory at the time
    ScanPage page;
    double seconds = 0.0;
    std::exception_ptr failure;
};

// A file opened and its first wanted page read, where memory allows without
// waiting: what can be done for a file while the one before is analysed.
struct PreparedFile {
    FileReport opening;  // the opening's log, or its failure
    std::unique_ptr<ScanFile> file;
    int firstPage = 0;   // the first page among --pages; 0: none
    bool laterPages = false;  // more pages among --pages after it
    PageRead first;

    // True when analysing the file reads nothing more.
    bool complete() const { return !file || firstPage == 0 || (first.done && !laterPages); }
};

// Never throws.
PreparedFile prepareFile(const InputItem& input, const RunOptions& options);

// One report per analysed page. Never throws; failures end up in
// FileReport::error.
std::vector<FileReport> processFile(const InputItem& input, const RunOptions& options, PreparedFile prepared);
inline std::vector<FileReport> processFile(const InputItem& input, const RunOptions& options) {
    return processFile(input, options, prepareFile(input, options));
}

// The crops' format: the one chosen (--format), else JPEG and WebP input keep theirs, all else PNG.
OutputFormat outputFormatFor(const std::string& chosen, const std::string& inputFormat);

// True when page is among the ranges (all pages when they are empty).
bool pageWanted(int page, const std::vector<std::pair<int, int>>& ranges);

// The base name without its extension: outputs are named after it.
std::string fileStem(const std::string& path);

// A crop's file name without extension.
std::string cropName(const std::string& nameTemplate, const std::string& stem, int page, int pages, int index);

}  // namespace ra_tool

#endif
