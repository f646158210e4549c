// Fuzz target: the tool's image reading (format sniffing and every decoder)
// on arbitrary file contents.  A refusal is an ImageError; anything else
// that escapes, or any sanitizer report, is a finding.  Kept apart from the
// library targets: it depends only on the tool's ScanFile entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "image_io.h"

namespace {

constexpr int kMaxPages = 3;  // enough to reach every page path

// One scratch file per process: ScanFile takes a path.
const std::string& ScratchPath()
{
    static const std::string path = [] {
        char name[] = "/tmp/ra-fuzz-image-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    static const bool removedAtExit = std::atexit([] { std::remove(path.c_str()); }) == 0;
    (void)removedAtExit;
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    ra_tool::initImageLibrary((*argv)[0]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = ScratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    try {
        // Small budget: a tiny input that declares a huge page is refused
        // from its header, which is what this target must show.
        ra_tool::ReadOptions options;
        options.maxPixels = int64_t(1) << 24;
        const ra_tool::ScanFile file(path, options);
        for (int page = 1; page <= file.pages() && page <= kMaxPages; ++page) {
            const ra_tool::ScanPage p = file.readPage(page);
            const ra_tool::RgbImage& rgb = p.rgb;
            const size_t want = (size_t)rgb.width * (size_t)rgb.height * 3;
            if (rgb.width < 1 || rgb.height < 1 || rgb.pixels.size() != want) std::abort();
        }
    } catch (const ra_tool::ImageError&) {
    }
    return 0;
}
