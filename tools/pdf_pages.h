// What a PDF's structure says that libvips' PDF loader does not pass on:
// - whether a page is a scan: one image drawn over (nearly) all of it and
//   nothing else visible, and then the image's own resolution;
// - the page's /UserUnit, which the renderer ignores;
// - a view of the file in which the page stands alone (poppler walks the
//   page tree up to the page asked for at each open, so reading every page
//   of a long document through the whole file grows with its square).
#ifndef REGION_ANALYZE_PDF_PAGES_H
#define REGION_ANALYZE_PDF_PAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_view.h"

namespace ra_tool {

struct PdfPage {
    double userUnit = 1.0;  // inches per 72 units of the page
    double scanDpi = 0.0;   // the one image's pixels per inch of the page; 0: not a page of one image
    // An incremental update that, appended to the file, makes a document of
    // this page alone; empty when the file cannot take one.
    std::string alone;
};

// Reads every page once. False (and no pages) when the structure cannot be
// read; the renderer may still open such a file.
bool readPdfPages(const uint8_t* data, size_t size, std::vector<PdfPage>* pages);

// The file followed by a page's update; nothing is copied.
class PdfSinglePage : public ByteView {
public:
    PdfSinglePage(const uint8_t* data, size_t size, const std::string& update)
        : data_(data), size_(size), update_(update) {}
    size_t size() const override { return size_ + update_.size(); }
    size_t read(uint64_t at, uint8_t* out, size_t n) const override;

private:
    const uint8_t* data_;
    size_t size_;
    const std::string& update_;
};

}  // namespace ra_tool

#endif
