// The tool's file handling below the end-to-end runs: how a TIFF's pages
// are found and opened, what metadata goes into a crop, where outputs go.
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>
#include <vips/vips8>

#include <gtest/gtest.h>

#include "file_header.h"
#include "image_io.h"

using namespace ra_tool;

namespace {

// A scratch file removed at the end of the test.
class TempFile {
public:
    explicit TempFile(const std::string& bytes = {}) {
        char name[] = "/tmp/ra-files-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        if (!bytes.empty()) write(bytes);
    }
    ~TempFile() { std::remove(path_.c_str()); }
    void write(const std::string& bytes) const {
        FILE* f = std::fopen(path_.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

void put16(std::string* b, unsigned v) { b->push_back(char(v & 255)), b->push_back(char(v >> 8)); }
void put32(std::string* b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// A little-endian 8 x 8 gray TIFF, one strip a page, page i filled with the
// value i; reduced[i] marks page i as a reduced-resolution level.
std::string grayTiff(size_t pages, const std::vector<bool>& reduced = {}) {
    std::string b = "II*";
    b.push_back('\0');
    put32(&b, 8);
    for (size_t i = 0; i < pages; ++i) {
        const bool small = i < reduced.size() && reduced[i];
        const uint32_t entries = 11, strip = uint32_t(b.size()) + 2 + entries * 12 + 4;
        const uint32_t tags[][3] = {{254, 4, small ? 1u : 0u}, {256, 4, 8}, {257, 4, 8}, {258, 3, 8}, {259, 3, 1},
                                    {262, 3, 1}, {273, 4, strip}, {277, 3, 1}, {278, 4, 8}, {279, 4, 64}, {296, 3, 1}};
        put16(&b, entries);
        for (const auto& t : tags) {
            put16(&b, t[0]), put16(&b, t[1]), put32(&b, 1);
            if (t[1] == 3) put16(&b, t[2]), put16(&b, 0);
            else put32(&b, t[2]);
        }
        put32(&b, i + 1 < pages ? strip + 64 : 0);
        b.append(64, char(i & 255));
    }
    return b;
}

std::string viewBytes(const std::string& file, const TiffLayout& layout, size_t directory) {
    TiffSingleDirectory view(reinterpret_cast<const uint8_t*>(file.data()), file.size(), layout, directory);
    std::string out(view.size(), '\0');
    // Odd chunks, so that the patched links are read across chunk edges.
    for (size_t at = 0; at < out.size(); at += 3)
        view.read(at, reinterpret_cast<uint8_t*>(&out[at]), std::min<size_t>(3, out.size() - at));
    return out;
}

TiffLayout layoutOf(const std::string& bytes) {
    TiffLayout layout;
    EXPECT_TRUE(readTiffLayout(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &layout));
    return layout;
}

}  // namespace

// libtiff reads every directory before the one asked for, so opening page k
// of the whole file costs k directories: 10,000 pages took 700 s. A page is
// opened as a file in which its directory is the only one, which bounds the
// work of each page whatever its number.
TEST(TiffPages, EachPageOpensAsAFileOfItsDirectoryAlone) {
    const size_t pages = 2000;
    const std::string file = grayTiff(pages);
    const TiffLayout layout = layoutOf(file);
    ASSERT_EQ(layout.directories.size(), pages);
    for (size_t k : {size_t{0}, pages / 2, pages - 1}) {
        SCOPED_TRACE(k);
        const TiffLayout alone = layoutOf(viewBytes(file, layout, k));
        ASSERT_EQ(alone.directories.size(), 1u);
        EXPECT_EQ(alone.directories[0].offset, layout.directories[k].offset);
    }
    TempFile f(file);
    ScanFile scan(f.path(), ReadOptions{});
    ASSERT_EQ(scan.pages(), int(pages));
    for (int page : {1, 1001, 2000}) EXPECT_EQ(scan.readPage(page).rgb.at(4, 4)[0], (page - 1) & 255) << page;
}

// Chains that end badly end the walk; what came before stays readable.
TEST(TiffPages, BrokenChainsStopTheWalk) {
    std::string looped = grayTiff(3);
    const TiffLayout three = layoutOf(looped);
    // The last link pointed back at the first directory.
    const uint64_t lastLink = three.directories[2].nextAt;
    looped[lastLink] = 8, looped[lastLink + 1] = looped[lastLink + 2] = looped[lastLink + 3] = 0;
    std::string outside = grayTiff(3);
    outside[lastLink + 3] = 0x7F;
    for (const std::string& bytes : {looped, outside}) EXPECT_EQ(layoutOf(bytes).directories.size(), 3u);
    TiffLayout none;
    EXPECT_FALSE(readTiffLayout(reinterpret_cast<const uint8_t*>("P5\n8 8\n255\n"), 11, &none));
}

// The reduced-resolution levels of a pyramidal TIFF are views of page 1,
// not pages: analysed as pages they gave 8 crops of 3 prints.
TEST(TiffPages, PyramidLevelsAreNotPages) {
    initImageLibrary(nullptr);
    const vips::VImage page = vips::VImage::xyz(600, 400).extract_band(0).cast(VIPS_FORMAT_UCHAR);
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "BigTIFF" : "TIFF");
        TempFile f;
        page.tiffsave(f.path().c_str(), vips::VImage::option()->set("pyramid", true)->set("tile", true)
                                             ->set("tile_width", 64)->set("tile_height", 64)->set("bigtiff", big));
        ScanFile scan(f.path(), ReadOptions{});
        EXPECT_GT(scan.pagesInFile(), 2);
        ASSERT_EQ(scan.pages(), 1);
        ScanPage read = scan.readPage(1);
        EXPECT_EQ(read.rgb.width, 600);
        EXPECT_EQ(read.rgb.at(100, 10)[0], 100);
    }
}

// Pages and levels mixed: the pages keep their order, the levels drop out.
TEST(TiffPages, ReducedDirectoriesBetweenPagesAreSkipped) {
    TempFile f(grayTiff(5, {false, true, false, true, true}));
    ScanFile scan(f.path(), ReadOptions{});
    EXPECT_EQ(scan.pagesInFile(), 5);
    ASSERT_EQ(scan.pages(), 2);
    EXPECT_EQ(scan.readPage(2).rgb.at(0, 0)[0], 2);
}

// A failure never reads "corrupt TIFF: ": a text without words gives the
// generic reason, keeping a code it carries.
TEST(DecoderReason, NeverEmpty) {
    const std::string none = kNoReason;
    const std::pair<std::string, std::string> cases[] = {
        {"", none},
        {"\n \n", none},
        {"heif:  (6.1000)\n", none + " (6.1000)"},
        {"tiff2vips: read error\n", "tiff2vips: read error"},
        {"VipsJpeg: Premature end of JPEG file\nVipsJpeg: \n", "VipsJpeg: Premature end of JPEG file"},
        {"unable to read\n", "unable to read"},
    };
    for (const auto& c : cases) EXPECT_EQ(decoderReason(c.first), c.second) << c.first;
}
