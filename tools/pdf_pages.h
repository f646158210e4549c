// What a PDF's structure says that libvips' PDF loader does not pass on:
// - whether a page is a scan: one image drawn over (nearly) all of it and
//   nothing else visible, and then the image's own resolution;
// - the page's /UserUnit, which the renderer ignores;
// - a page as a document of its own (the renderer parses the whole
//   cross-reference table and walks the page tree at each open, so reading
//   every page of a long document through the whole file grows with its
//   square: 4,000 pages took 15.6 s, 1,000 1.8 s).
#ifndef REGION_ANALYZE_PDF_PAGES_H
#define REGION_ANALYZE_PDF_PAGES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_view.h"

namespace ra_tool {

struct PdfPage {
    double userUnit = 1.0;  // inches per 72 units of the page
    double scanDpi = 0.0;   // the one image's pixels per inch of the page; 0: not a page of one image
};

// The file's structure, parsed once. A page is written out on request as a
// small document of its own (its objects alone, streams as they are), which
// the renderer opens in time of its own size: through the whole file it
// would parse the entire cross-reference table at every page.
class PdfDocument {
public:
    // Reads every page once. Null (and no pages) when the structure cannot be
    // read; the renderer may still open such a file. data must outlive it.
    static std::unique_ptr<PdfDocument> read(const uint8_t* data, size_t size, std::vector<PdfPage>* pages);
    ~PdfDocument();

    // Page index (0-based) as a document of its own; empty when the file
    // does not take that (repaired, encrypted, a page repeated in the tree).
    // One page at a time: safe from several threads.
    std::string pageAlone(size_t index) const;

private:
    struct Parsed;
    explicit PdfDocument(std::unique_ptr<Parsed> parsed);
    std::unique_ptr<Parsed> parsed_;
};

// Bytes owned by the view.
class OwnedBytes : public ByteView {
public:
    explicit OwnedBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    size_t size() const override { return bytes_.size(); }
    size_t read(uint64_t at, uint8_t* out, size_t n) const override;

private:
    std::string bytes_;
};

}  // namespace ra_tool

#endif
