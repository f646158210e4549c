// Album mode over a set of scans, for scoring: one JSON line per image in
// the form the devkit scorer reads.
//   album_run [--crop print|picture] [--coarse] [--auto [--no-exact]] [--dpi N] [--set album.name=value]...
//             image... > out.jsonl
// --auto runs the automatic choice first and answers no photos when it
// says the scan is not an album page (the line then carries "album": 0);
// --no-exact makes that choice without the exact analysis's veto; --set
// overrides one of the album mode's tunables by its name in the table.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "album/album.h"
#include "common/tunables.h"
#include "analysis.h"
#include "image_io.h"
#include "read_scan.h"
#include "region_album.h"

namespace {

double Degrees(double theta)
{
    double d = theta * 180 / M_PI;
    while (d >= 45) d -= 90;
    while (d < -45) d += 90;
    return d;
}

void PrintRect(const RF_RECT& r, bool first)
{
    RF_RECT q = r;
    double d = q.theta * 180 / M_PI;
    // a quarter turn swaps the sides
    while (d >= 45) d -= 90, std::swap(q.w, q.h);
    while (d < -45) d += 90, std::swap(q.w, q.h);
    std::printf("%s{\"cx\": %.2f, \"cy\": %.2f, \"w\": %.2f, \"h\": %.2f, \"angle_deg\": %.3f, \"color\": true}",
                first ? "" : ", ", q.cx, q.cy, q.w, q.h, d);
}

}  // namespace

int main(int argc, char** argv)
{
    bool picture = false, coarse = false, automatic = false, noExact = false;
    int dpiOverride = 0;
    std::vector<std::string> files;
    album::AlbumTunables tunables;
    const std::vector<ra::TunableBinding> modules{BindTunables(&tunables)};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--crop" && i + 1 < argc) picture = std::string(argv[++i]) == "picture";
        else if (a == "--coarse") coarse = true;
        else if (a == "--auto") automatic = true;
        else if (a == "--no-exact") noExact = true;
        else if (a == "--dpi" && i + 1 < argc) dpiOverride = std::atoi(argv[++i]);
        else if (a == "--set" && i + 1 < argc) {
            std::string why;
            if (ra::ApplyOverride(modules, argv[++i], &why) != ra::TunableStatus::ok) {
                std::fprintf(stderr, "album_run: --set %s: %s\n", argv[i], why.c_str());
                return 2;
            }
        }
        else files.push_back(a);
    }
    (void)Degrees;
    ra_tool::initImageLibrary(argv[0]);
    for (const std::string& f : files) {
        ra_tool::ScanPage img;
        if (!bench::ReadFirstPage(f, &img)) continue;
        DOCUMENT_DATA doc{};
        doc.pTargetImage = img.rgb.pixels.data();
        doc.ImageW = img.rgb.width;
        doc.ImageH = img.rgb.height;
        doc.ImgRowByte = (uint32_t)img.rgb.rowBytes();
        doc.ImgResolution = dpiOverride ? dpiOverride : (img.meta.dpiX > 0 ? (int32_t)std::lround(img.meta.dpiX) : 300);
        const auto t0 = std::chrono::steady_clock::now();
        int16_t isAlbum = 1;
        RF_ALBUM_PAGE page{};
        if (automatic && noExact) {
            album::IsAlbumPageWith(doc, nullptr, tunables, ra::Trace(), &isAlbum, &page);
        } else if (automatic) {
            // the exact analysis with the tool's defaults, as the tool would have it
            ra_tool::AnalysisRequest exactOnly;
            exactOnly.refine = false;
            const ra::PipelineResult exact =
                ra_tool::analyse(img.rgb, doc.ImgResolution, ra_tool::defaultParams(), exactOnly);
            IMG_TYPE_DATA info{};
            info.ImgType = (int16_t)exact->doc_type;
            album::IsAlbumPageWith(doc, exact->code == eNoErr ? &info : nullptr, tunables, ra::Trace(), &isAlbum, &page);
        }
        RF_ALBUM album{};
        RF_ALBUM_OPTIONS opt = AlbumDefaults();
        opt.fitEdges = coarse ? 0 : 1;
        int16_t rc = rfNoErr;
        if (isAlbum) rc = album::AlbumPrintsWith(doc, &opt, tunables, ra::Trace(), &album);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string name = f.substr(f.find_last_of('/') + 1);
        std::printf("{\"file\": \"%s\", \"class\": \"photo\", \"color\": true, \"skew_deg\": null, \"album\": %d, "
                    "\"glass_share\": %.3f, \"stray_ink\": %.4f, \"solid\": %d, \"noise\": %.2f, \"rc\": %d, \"photos\": [",
                    name.c_str(), isAlbum, automatic ? page.glassShare : album.page.glassShare,
                    automatic ? page.strayInk : album.page.strayInk, automatic ? page.solid : album.page.solid,
                    automatic ? page.noise : album.page.noise, rc);
        for (int32_t i = 0; i < album.count; ++i)
            PrintRect(picture ? album.print[i].picture : album.print[i].print, i == 0);
        std::printf("], \"time_s\": %.4f}\n", secs);
        std::fflush(stdout);
        ReleaseAlbum(&album);
    }
    return 0;
}
