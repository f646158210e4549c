// Fuzz target: the tool's image reading (format sniffing and every decoder)
// on arbitrary file contents.  A refusal is an ImageError; anything else
// that escapes, or any sanitizer report, is a finding.  Kept apart from the
// library targets: it depends only on the tool's readImage entry point.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "image_io.h"

namespace {

// One scratch file per process: readImage takes a path.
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& path = ScratchPath();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    try {
        ra_tool::DecodedImage d = ra_tool::readImage(path);
        const size_t want = (size_t)d.image.width * (size_t)d.image.height * 3;
        if (d.image.width < 1 || d.image.height < 1 || d.image.pixels.size() != want) std::abort();
    } catch (const ra_tool::ImageError&) {
    }
    return 0;
}
