// Accuracy run of the page-skew refinement over scans with truth (devkit
// corpora): the analysis with the tool's defaults, then RefinePageSkew, one
// JSON object per scan in score.py's form on standard output.  With
// --lept PREFIX it also runs Leptonica's sweep-and-search (+-12 degrees) on
// every text page, binarised twice: PREFIX-labels.jsonl gets the same text
// pixels the refinement reads (the label plane), PREFIX-binarised.jsonl
// Leptonica's own background normalisation and threshold.
//
//   eval_refine_skew [--jobs N] [--lept PREFIX] scans... > refined.jsonl
//   python3 score.py refined.jsonl --truth corpus/truth
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis.h"
#include "defaults.h"
#include "geometry.h"
#include "image_io.h"
#include "region_analyzer.h"
#include "region_refine.h"

#ifdef RA_HAVE_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

const double kPi = 3.14159265358979323846;
double Deg(double rad) { return rad * 180.0 / kPi; }
double Round4(double v) { return std::round(v * 1e4) / 1e4; }
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

const char* ClassName(int16_t type)
{
    switch (type) {
    case itPhoto: return "photo";
    case itTextLine: return "text";
    case itDraw: return "drawing";
    case itMixedDoc: return "mixed";
    default: return nullptr;
    }
}

#ifdef RA_HAVE_LEPTONICA
// The frame along the glass edges that the refinement ignores.
int FramePx(int dpi) { return (int)std::lround(8.0 / 25.4 * dpi) + 2; }

struct LeptAnswer {
    double deg = 0, conf = 0, seconds = 0;
    bool ok = false;
};

// Leptonica's angle is the one that deskews; its sign is turned to ours.
LeptAnswer Sweep(PIX* pix)
{
    LeptAnswer a;
    l_float32 angle = 0, conf = 0;
    auto t0 = Clock::now();
    a.ok = pixFindSkewSweepAndSearch(pix, &angle, &conf, 4, 2, 12.0f, 1.0f, 0.01f) == 0;
    a.seconds = Seconds(t0, Clock::now());
    a.deg = -angle;
    a.conf = conf;
    return a;
}

PIX* LabelPix(const int32_t* labels, int w, int h, int frame)
{
    PIX* pix = pixCreate(w, h, 1);
    l_uint32* data = pixGetData(pix);
    const int wpl = pixGetWpl(pix);
    for (int y = frame; y < h - frame; ++y) {
        l_uint32* line = data + (size_t)y * wpl;
        for (int x = frame; x < w - frame; ++x)
            if (labels[(size_t)y * w + x] == 1) SET_DATA_BIT(line, x);
    }
    return pix;
}

PIX* BinarisedPix(const ra_tool::RgbImage& image, int frame)
{
    PIX* rgb = pixCreate(image.width, image.height, 32);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.at(x, y);
            pixSetRGBPixel(rgb, x, y, p[0], p[1], p[2]);
        }
    PIX* gray = pixConvertRGBToLuminance(rgb);
    PIX* norm = pixBackgroundNormSimple(gray, nullptr, nullptr);
    PIX* bin = pixThresholdToBinary(norm, 130);
    pixSetOrClearBorder(bin, frame, frame, frame, frame, PIX_CLR);
    pixDestroy(&rgb);
    pixDestroy(&gray);
    pixDestroy(&norm);
    return bin;
}
#endif

struct Lines {
    std::string refined, labels, binarised;
};

Lines Evaluate(const std::string& path, bool lept)
{
    Lines out;
    json r = {{"file", path}};
    ra_tool::ScanPage decoded;
    try {
        decoded = ra_tool::ScanFile(path, ra_tool::ReadOptions{}).readPage(1);
    } catch (const std::exception& e) {
        r["error"] = e.what();
        out.refined = out.labels = out.binarised = r.dump();
        return out;
    }
    ra_tool::RgbImage& image = decoded.rgb;
    const int dpi = decoded.meta.dpiX > 0 ? (int)std::lround(decoded.meta.dpiX) : ra_tool::kDefaults.fallbackDpi;
    const ra_tool::AnalysisParams params = ra_tool::defaultParams();
    DOCUMENT_DATA doc = ra_tool::makeDocument(image, dpi, params);
    RegionAnalyzer ra(&doc, ra_tool::makeBands(params));
    ra_tool::applySetters(ra, params);

    IMG_TYPE_DATA result{};
    result.ImgType = -1;
    auto t0 = Clock::now();
    const int16_t code = ra.DetectImgType(&result);
    auto t1 = Clock::now();
    r["class"] = code == eNoPaper ? json("empty") : (code == eNoErr && ClassName(result.ImgType) ? json(ClassName(result.ImgType)) : json(nullptr));
    r["skew_deg"] = nullptr;
    r["analysis_s"] = Round4(Seconds(t0, t1));
    json photos = json::array();
    if (code == eNoErr && result.ImgType == itPhoto)
        for (int16_t i = 1; i <= result.ImgLabel; ++i) {
            IMG_LOCATION loc{};
            if (ra.GetLocation(i, &loc) != eNoErr) continue;
            const ra_tool::TurnedRect t = ra_tool::objectRect(loc);
            photos.push_back({{"cx", t.cx}, {"cy", t.cy}, {"w", t.w}, {"h", t.h}, {"angle_deg", Deg(loc.theta)}});
        }
    r["photos"] = photos;
    json labels = r, binarised = r;
    if (code == eNoErr) {
        IMG_LOCATION page{};
        ra.GetLocation(0, &page);
        if (result.ImgType == itTextLine) r["exact_skew_deg"] = Round4(Deg(page.theta));
        RF_SKEW skew{};
        auto t2 = Clock::now();
        const int16_t rc = RefinePageSkew(doc, ra, result, nullptr, &skew);
        auto t3 = Clock::now();
        r["refine_code"] = rc;
        r["refine_s"] = Round4(Seconds(t2, t3));
        if (rc == rfNoErr) {
            if (skew.found || result.ImgType == itTextLine) r["skew_deg"] = Round4(Deg(skew.theta));
            r["skew_found"] = skew.found == 1;
            r["skew_conf"] = Round4(skew.confidence);
            r["skew_ink_mm2"] = std::round(skew.inkMm2);
            r["skew_columns"] = skew.columns;
        }
#ifdef RA_HAVE_LEPTONICA
        if (lept && result.ImgType == itTextLine) {
            const int frame = FramePx(dpi);
            int32_t bytes = 0;
            PIX* a = LabelPix(ra.GetLabelData(&bytes), image.width, image.height, frame);
            PIX* b = BinarisedPix(image, frame);
            const LeptAnswer la = Sweep(a), lb = Sweep(b);
            labels["skew_deg"] = la.ok ? json(Round4(la.deg)) : json(nullptr);
            labels["lept_conf"] = la.conf;
            labels["lept_s"] = Round4(la.seconds);
            binarised["skew_deg"] = lb.ok ? json(Round4(lb.deg)) : json(nullptr);
            binarised["lept_conf"] = lb.conf;
            binarised["lept_s"] = Round4(lb.seconds);
            pixDestroy(&a);
            pixDestroy(&b);
        }
#endif
    }
    (void)lept;
    out.refined = r.dump();
    out.labels = labels.dump();
    out.binarised = binarised.dump();
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    ra_tool::initImageLibrary(argv[0]);
    std::vector<std::string> files;
    std::string leptPrefix;
    int jobs = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--jobs" && i + 1 < argc) jobs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--lept" && i + 1 < argc) leptPrefix = argv[++i];
        else files.push_back(a);
    }
#ifndef RA_HAVE_LEPTONICA
    if (!leptPrefix.empty()) {
        std::cerr << "eval_refine_skew: built without Leptonica\n";
        return 2;
    }
#endif
    std::vector<Lines> lines(files.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int j = 0; j < jobs; ++j)
        pool.emplace_back([&] {
            for (size_t k; (k = next++) < files.size();) lines[k] = Evaluate(files[k], !leptPrefix.empty());
        });
    for (std::thread& t : pool) t.join();
    for (const Lines& l : lines) std::cout << l.refined << "\n";
    if (!leptPrefix.empty()) {
        std::ofstream a(leptPrefix + "-labels.jsonl"), b(leptPrefix + "-binarised.jsonl");
        for (const Lines& l : lines) {
            a << l.labels << "\n";
            b << l.binarised << "\n";
        }
    }
    return 0;
}
