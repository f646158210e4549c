// Small images and planes built in code for the unit tests.
#ifndef REGION_ANALYZER_TEST_FIXTURES_H
#define REGION_ANALYZER_TEST_FIXTURES_H

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "region_analyzer.h"
#include "test_access.h"

namespace fixture {

// An RGB image stored in one of the three pixel layouts, with optional
// padding bytes after each row (filled with a sentinel that must never
// influence a result).
struct Image {
    int w = 0, h = 0;
    int16_t layout = 0;
    int bpp = 3;
    uint32_t rowBytes = 0;
    std::vector<BYTE> bytes;

    Image(int width, int height, int16_t dataType = 0, int padding = 0, BYTE fill = 255)
        : w(width), h(height), layout(dataType)
    {
        bpp = dataType == 2 ? 4 : 3;
        rowBytes = (uint32_t)(w * bpp + padding);
        bytes.assign((size_t)rowBytes * h, 0xA5);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) set(x, y, fill, fill, fill);
    }

    void set(int x, int y, int r, int g, int b)
    {
        BYTE* p = &bytes[(size_t)y * rowBytes + (size_t)x * bpp];
        switch (layout) {
        case 1: p[0] = (BYTE)b; p[1] = (BYTE)g; p[2] = (BYTE)r; break;
        case 2: p[0] = 0x5A; p[1] = (BYTE)r; p[2] = (BYTE)g; p[3] = (BYTE)b; break;
        default: p[0] = (BYTE)r; p[1] = (BYTE)g; p[2] = (BYTE)b; break;
        }
    }
    void setGray(int x, int y, int v) { set(x, y, v, v, v); }
    void fillRect(int x0, int y0, int x1, int y1, int r, int g, int b)
    {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, r, g, b);
    }
};

// A description of a caller's image with moderate analysis parameters.
inline DOCUMENT_DATA DocFor(BYTE* pixels, int w, int h, uint32_t rowBytes, int16_t layout, int dpi)
{
    DOCUMENT_DATA d;
    std::memset(&d, 0, sizeof d);
    d.LineRate = 0.1;
    d.PhotoRate = 0.6;
    d.GrayRate = 0.5;
    d.minFontSize = 1.0;
    d.pTargetImage = pixels;
    d.ImageW = w;
    d.ImageH = h;
    d.ImgRowByte = rowBytes;
    d.ImgResolution = dpi;
    d.minPhotoW = 20;
    d.minPhotoH = 20;
    d.PhotoPer = 30;
    d.diff = 100;
    d.LimitEdge = 5;
    d.ImgDataType = layout;
    return d;
}

inline DOCUMENT_DATA Doc(Image& img, int dpi = 300)
{
    return DocFor(img.bytes.data(), img.w, img.h, img.rowBytes, img.layout, dpi);
}

// No border bands.
inline TIP_THRESHOLD NoBands()
{
    TIP_THRESHOLD t;
    std::memset(&t, 0, sizeof t);
    t.top.Thre = t.bottom.Thre = t.left.Thre = t.right.Thre = 255;
    return t;
}

// Copy values into a freshly malloc'ed block, as the analyzer releases its
// planes with free().
template <class T>
T* Block(const std::vector<T>& v)
{
    T* p = static_cast<T*>(std::malloc(v.empty() ? 1 : v.size() * sizeof(T)));
    if (!v.empty()) std::memcpy(p, v.data(), v.size() * sizeof(T));
    return p;
}

// Replace a plane member of the analyzer with a copy of v.
template <class T>
void SetPlane(T*& member, const std::vector<T>& v)
{
    std::free(member);
    member = Block(v);
}

// A plane of 0 and 1, w x h, as binarisation's dark-or-edge bits.
inline std::vector<uint64_t> PlusBits(const std::vector<int32_t>& plane, int w, int h)
{
    const size_t words = RegionAnalyzerTestAccess::PlusRowWords(w);
    std::vector<uint64_t> bits(words * (size_t)h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (plane[(size_t)y * w + x] != 0) bits[(size_t)y * words + (size_t)x / 64] |= uint64_t(1) << (x % 64);
    return bits;
}

// An analyzer over an image built in code; the image and its description
// outlive the analyzer.  Each stage's tests add what their stage needs.
struct Analyzer {
    Image img;
    DOCUMENT_DATA doc;
    std::unique_ptr<RegionAnalyzer> ra;

    explicit Analyzer(Image image, TIP_THRESHOLD tips = NoBands()) : img(std::move(image)), doc(Doc(img))
    {
        Rebuild(tips);
    }
    Analyzer(int w, int h, int16_t layout = 0) : Analyzer(Image(w, h, layout)) {}

    // A fresh analyzer over doc, after the test has changed it.
    void Rebuild(TIP_THRESHOLD tips = NoBands()) { ra.reset(new RegionAnalyzer(&doc, tips)); }
    RegionAnalyzer& operator*() { return *ra; }
    int w() const { return img.w; }
    int h() const { return img.h; }
    size_t pixels() const { return (size_t)img.w * img.h; }

    // The installed label plane and area table.
    void labels(const std::vector<int32_t>& v) { SetPlane(RegionAnalyzerTestAccess::m_labData(*ra), v); }
    int32_t& at(int row, int col) { return RegionAnalyzerTestAccess::m_labData(*ra)[(size_t)row * img.w + col]; }
    std::vector<int32_t> plane()
    {
        const int32_t* p = RegionAnalyzerTestAccess::m_labData(*ra);
        return std::vector<int32_t>(p, p + pixels());
    }
    AREA_RECT& area(int32_t label) { return RegionAnalyzerTestAccess::m_AreaRct(*ra)[label - 2]; }
    std::vector<AREA_RECT> table()
    {
        const AREA_RECT* t = RegionAnalyzerTestAccess::m_AreaRct(*ra);
        return std::vector<AREA_RECT>(t, t + RegionAnalyzerTestAccess::m_AreaNumber(*ra));
    }
};

// The one builder of a location record: every byte `fill` (0, or a pattern
// that shows which fields a stage writes) but the label and the fields set.
class Location {
public:
    explicit Location(uint32_t label = 0, unsigned char fill = 0)
    {
        std::memset(&l_, fill, sizeof l_);
        l_.label = label;
    }
    // An upright rectangle.
    Location& Upright(int32_t top, int32_t left, int32_t w, int32_t h)
    {
        l_.topPoint = top;
        l_.leftPoint = left;
        l_.locateW = w;
        l_.locateH = h;
        return *this;
    }
    // A turned object: corner, tangent points, size and angle.
    Location& Turned(int32_t left, int32_t top, int32_t xt, int32_t yt, int32_t aw, int32_t ah, double theta)
    {
        l_.leftPoint = left;
        l_.topPoint = top;
        l_.xTangent = xt;
        l_.yTangent = yt;
        l_.actImgW = aw;
        l_.actImgH = ah;
        l_.theta = theta;
        return *this;
    }
    operator IMG_LOCATION() const { return l_; }

private:
    IMG_LOCATION l_;
};

// The record's own fields equal (the label, which GetLocation does not
// copy, left out).
inline bool SameLocation(const IMG_LOCATION& a, const IMG_LOCATION& b)
{
    return a.topPoint == b.topPoint && a.leftPoint == b.leftPoint && a.locateW == b.locateW &&
           a.locateH == b.locateH && a.actImgW == b.actImgW && a.actImgH == b.actImgH &&
           a.xTangent == b.xTangent && a.yTangent == b.yTangent && a.theta == b.theta;
}

// Pages that cannot be read, placed around a readable block, so that a read
// past the bytes a test hands out, or of bytes the analyzer should never
// touch, crashes instead of passing unnoticed.
class GuardedPages {
public:
    explicit GuardedPages(size_t bytes)
    {
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        dataLen_ = ((bytes + page_ - 1) / page_) * page_;
        if (dataLen_ == 0) dataLen_ = page_;
        total_ = dataLen_ + 2 * page_;
        void* p = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<BYTE*>(p);
        if (base_ != nullptr) {
            mprotect(base_, page_, PROT_NONE);
            mprotect(base_ + page_ + dataLen_, page_, PROT_NONE);
        }
    }
    ~GuardedPages()
    {
        if (base_ != nullptr) munmap(base_, total_);
    }
    GuardedPages(const GuardedPages&) = delete;
    GuardedPages& operator=(const GuardedPages&) = delete;

    bool ok() const { return base_ != nullptr; }
    // An address whose every byte is unreadable.
    BYTE* unreadable() const { return base_; }
    // First readable byte; the byte before it is unreadable.
    BYTE* dataStart() const { return base_ + page_; }
    // Start of n readable bytes whose next byte is unreadable.
    BYTE* endingAtGuard(size_t n) const { return base_ + page_ + dataLen_ - n; }

private:
    size_t page_ = 0, dataLen_ = 0, total_ = 0;
    BYTE* base_ = nullptr;
};

}  // namespace fixture

#endif
