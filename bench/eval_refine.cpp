// Accuracy of the print refinement on a devkit corpus: every image analysed
// with the tool's default parameters, then refined; two JSON Lines files in
// score.py's format, the exact answers and the refined ones.
//
//   eval_refine CORPUS_DIR EXACT.jsonl REFINED.jsonl [-j N] [--set prints.NAME=VALUE ...]
//   python3 score.py REFINED.jsonl --truth CORPUS_DIR/truth
//
// The photo rectangles follow the tool's conventions (tools/geometry.cpp):
// the location frame grown by one pixel per side, angle_deg the location's
// theta in degrees (both clockwise as displayed, as the truth).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "analysis.h"
#include "defaults.h"
#include "geometry.h"
#include "image_io.h"
#include "common/tunables.h"
#include "common/units.h"
#include "refine/refine.h"
#include "refine/refine_internal.h"
#include "region_refine.h"

namespace {

using ra_tool::AnalysisParams;

// Fixed notation with four decimals, so 1.5 becomes 1.5000 and no value is written with an
// exponent.
std::string Num(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

std::string PhotoJson(const RF_RECT& r, int colour, const std::string& extra)
{
    std::string s = "{\"cx\": " + Num(r.cx) + ", \"cy\": " + Num(r.cy) + ", \"w\": " + Num(r.w) +
                    ", \"h\": " + Num(r.h) + ", \"angle_deg\": " + Num(r.theta * 180.0 / ra::kPi) +
                    ", \"color\": " + (colour < 0 ? "null" : colour == itColor ? "true" : "false");
    return s + extra + "}";
}

// Returns a finished JSON token: the class names carry their own quotes so that null can stay
// bare. The code is tested before the type, because eNoPaper is an answer ("empty") while any
// other error leaves no class to report.
const char* ClassOf(int16_t code, int16_t type)
{
    if (code == eNoPaper) return "\"empty\"";
    if (code != eNoErr) return "null";
    switch (type) {
    case itPhoto: return "\"photo\"";
    case itTextLine:
    case itText: return "\"text\"";
    case itDraw: return "\"drawing\"";
    case itMixedDoc: return "\"mixed\"";
    default: return "null";
    }
}

// Asks the analyzer about one photo entry, counted from 1. The -1 returned on failure is what
// PhotoJson prints as null.
int Colour(RegionAnalyzer& ra, int16_t entry)
{
    IMG_TYPE_DATA q{};
    q.ImgLabel = entry;
    q.ColorType = -1;
    return ra.DetectColorType(&q) == eNoErr ? q.ColorType : -1;
}

// One image's line for each output file. Both stay empty when Process throws, and main skips such
// a pair.
struct Lines {
    std::string exact, refined;
};

Lines Process(const std::filesystem::path& file, const std::string& name, const refine::PrintTunables& tun)
{
    ra_tool::ScanPage dec = ra_tool::ScanFile(file.string(), ra_tool::ReadOptions{}).readPage(1);
    const long fileDpi = std::lround(dec.meta.dpiX);
    const int dpi = fileDpi > 0 ? (int)fileDpi : ra_tool::kDefaults.fallbackDpi;
    const AnalysisParams p = ra_tool::defaultParams();
    DOCUMENT_DATA doc = ra_tool::makeDocument(dec.rgb, dpi, p);
    RegionAnalyzer ra(&doc, ra_tool::makeBands(p));
    ra_tool::applySetters(ra, p);
    IMG_TYPE_DATA info{};
    info.ImgType = -1;
    const int16_t code = ra.DetectImgType(&info);
    std::string head = "{\"file\": \"" + name + "\", \"class\": " + ClassOf(code, info.ImgType);
    std::string exact = "[", refined = "[";
    std::string refineTime = "null";
    if (code == eNoErr && info.ImgType == itPhoto) {
        std::vector<int> colours(info.ImgLabel + 1, -1);
        for (int16_t n = 1; n <= info.ImgLabel; ++n) {
            IMG_LOCATION loc{};
            if (ra.GetLocation(n, &loc) != eNoErr) continue;
            colours[n] = Colour(ra, n);
            if (exact.size() > 1) exact += ", ";
            exact += PhotoJson(refine::RectOfLocation(loc), colours[n], "");
        }
        RF_PRINTS prints{0, nullptr};
        const auto t0 = std::chrono::steady_clock::now();
        const int16_t err = refine::RefinePrintsWith(doc, ra, info, tun, ra::Trace(), &prints);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        refineTime = Num(secs);
        if (err != rfNoErr) std::fprintf(stderr, "%s: refinement error %d\n", name.c_str(), err);
        for (int32_t i = 0; i < prints.count; ++i) {
            const RF_PRINT& q = prints.print[i];
            std::string extra = ", \"location\": " + std::to_string(q.location) +
                                ", \"joined\": " + std::to_string(q.joined) +
                                ", \"bordered\": " + std::to_string(q.bordered) + ", \"moved\": [" +
                                Num(q.moved[0]) + ", " + Num(q.moved[1]) + ", " + Num(q.moved[2]) + ", " +
                                Num(q.moved[3]) + "], \"dtheta_deg\": " + Num(q.dtheta * 180.0 / ra::kPi);
            if (refined.size() > 1) refined += ", ";
            refined += PhotoJson(q.print, colours[q.location], extra);
        }
        ReleasePrints(&prints);
    }
    exact += "]";
    refined += "]";
    return Lines{head + ", \"photos\": " + exact + "}", head + ", \"photos\": " + refined +
                                                              ", \"refine_s\": " + refineTime + "}"};
}

}  // namespace

int main(int argc, char** argv)
{
    ra_tool::initImageLibrary(argv[0]);
    if (argc < 4) {
        std::fprintf(stderr, "usage: eval_refine CORPUS_DIR EXACT.jsonl REFINED.jsonl [-j N] [--set prints.NAME=VALUE]\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    int jobs = 1;
    refine::PrintTunables tun;
    for (int a = 4; a < argc; ++a) {
        const std::string s = argv[a];
        if (s == "-j" && a + 1 < argc) jobs = std::max(1, std::atoi(argv[++a]));
        else if (s == "--set" && a + 1 < argc) {
            std::string why;
            if (ra::ApplyOverride({BindTunables(&tun)}, argv[++a], &why) != ra::TunableStatus::ok) {
                std::fprintf(stderr, "--set %s\n", why.c_str());
                return 2;
            }
        } else {
            std::fprintf(stderr, "bad argument %s\n", s.c_str());
            return 2;
        }
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir / "images")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Lines> out(files.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j)
        pool.emplace_back([&] {
            for (size_t k; (k = next++) < files.size();) {
                try {
                    out[k] = Process(files[k], "images/" + files[k].filename().string(), tun);
                } catch (const std::exception& ex) {
                    std::fprintf(stderr, "%s: %s\n", files[k].c_str(), ex.what());
                }
            }
        });
    for (auto& t : pool) t.join();
    std::ofstream ex(argv[2]), re(argv[3]);
    for (const Lines& l : out) {
        if (l.exact.empty()) continue;
        ex << l.exact << "\n";
        re << l.refined << "\n";
    }
    return 0;
}
