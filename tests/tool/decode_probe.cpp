// Test helper: decodes one file the way region-analyze does and writes the
// pixels as a binary PPM, so the end-to-end tests can compare them exactly.
// Prints {"format","width","height","dpi_x","dpi_y","notes"} on success.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "image_io.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_probe IMAGE OUT.ppm\n");
        return 2;
    }
    try {
        ra_tool::DecodedImage d = ra_tool::readImage(argv[1]);
        FILE* out = std::fopen(argv[2], "wb");
        if (!out) {
            std::perror(argv[2]);
            return 2;
        }
        std::fprintf(out, "P6\n%d %d\n255\n", d.image.width, d.image.height);
        std::fwrite(d.image.pixels.data(), 1, d.image.pixels.size(), out);
        std::fclose(out);
        nlohmann::ordered_json j{{"format", d.format}, {"width", d.image.width}, {"height", d.image.height},
                                 {"dpi_x", d.dpiX}, {"dpi_y", d.dpiY}, {"notes", d.notes}};
        std::puts(j.dump().c_str());
        return 0;
    } catch (const ra_tool::ImageError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
