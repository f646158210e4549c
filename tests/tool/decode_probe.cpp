// Test helper: decodes one page of a file the way region-analyze does and
// writes the analyzer's pixels as a binary PPM, so the end-to-end tests can
// compare them exactly. Prints {"format","width","height","dpi_x","dpi_y",
// "dpi_from","orientation","bits","bands","pages","notes"} on success.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "image_io.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: decode_probe IMAGE OUT.ppm [PAGE]\n");
        return 2;
    }
    try {
        ra_tool::initImageLibrary(argv[0]);
        ra_tool::ScanFile file(argv[1], ra_tool::ReadOptions{});
        ra_tool::ScanPage d = file.readPage(argc == 4 ? std::atoi(argv[3]) : 1);
        FILE* out = std::fopen(argv[2], "wb");
        if (!out) {
            std::perror(argv[2]);
            return 2;
        }
        std::fprintf(out, "P6\n%d %d\n255\n", d.rgb.width, d.rgb.height);
        std::fwrite(d.rgb.pixels.data(), 1, d.rgb.pixels.size(), out);
        std::fclose(out);
        nlohmann::ordered_json j{{"format", d.format},          {"width", d.rgb.width},
                                 {"height", d.rgb.height},      {"dpi_x", d.meta.dpiX},
                                 {"dpi_y", d.meta.dpiY},        {"dpi_from", d.meta.dpiFrom},
                                 {"orientation", d.meta.orientation}, {"bits", d.sourceBits},
                                 {"bands", d.full.bands},       {"pages", file.pages()},
                                 {"notes", d.notes}};
        std::puts(j.dump().c_str());
        return 0;
    } catch (const ra_tool::ImageError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
