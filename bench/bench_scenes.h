// The glasses the analysis benchmarks run on, and the one way they build an
// analyzer.
//
// The scenes are built in code but made to look like the devkit's scans,
// because the cost of the analysis depends on what a scanner adds more than
// on the prints: an off-white glass with a gradient and lamp fall-off, a lid
// shadow band along one edge, dust specks, a little blur and sensor noise.
// The noise in particular fills the dark-or-edge plane with tiny areas that
// the second pass must label, as on a real scan.  Each glass is built once,
// on first use, so a filtered run builds only what it times.
//
// An analyzer gets the command-line tool's default parameters, so the
// figures are those a user of the tool sees.
#ifndef REGION_ANALYZER_BENCH_SCENES_H
#define REGION_ANALYZER_BENCH_SCENES_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analyzer_setup.h"
#include "region_analyzer.h"
#include "scenes.h"

namespace bench {

const double kDeg = M_PI / 180;
const double kMmPerInch = 25.4;

// What the scanner adds; values in the middle of the devkit's ranges.
struct ScannerLook {
    double glassLevel = 250;     // gray of the empty glass
    double gradient = 3;         // levels across the glass
    double lampFalloff = 2;      // levels lost at the two ends of the sensor line
    double blurSigma = 0.7;      // pixels
    double lumaNoise = 1.0;      // standard deviation, levels
    double chromaNoise = 0.3;    // per channel, levels
    double columnNoise = 0.25;   // per sensor column, levels
    int dustSpecks = 8;
    double shadowMm = 5;         // lid shadow along the left edge; 0 = none
    double shadowLevel = 60;
};

// The empty glass: gradient, lamp fall-off and a slight tint.
inline void PaintGlass(scene::Glass& g, const ScannerLook& look, uint64_t seed)
{
    scene::Rng rng(seed);
    const double th = 2 * M_PI * rng.uniform();
    const double tint[3] = {0.6 * rng.uniform() - 0.3, 0.0, 0.6 * rng.uniform() - 0.3};
    for (int y = 0; y < g.h; ++y) {
        const double ys = (y + 0.5) / g.h - 0.5;
        for (int x = 0; x < g.w; ++x) {
            const double xs = (x + 0.5) / g.w - 0.5;
            const double v = look.glassLevel + look.gradient * (xs * std::cos(th) + ys * std::sin(th)) -
                             look.lampFalloff * std::pow(2 * xs, 6);
            g.set(x, y, (int)std::lround(v + tint[0]), (int)std::lround(v + tint[1]),
                  (int)std::lround(v + tint[2]));
        }
    }
}

// A flat turned rectangle: a sheet of paper or a print's white border.
inline void FillTurnedRect(scene::Glass& g, double cx, double cy, double w, double h, double angle, int r,
                           int gr, int b)
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double rx = std::abs(w / 2 * c) + std::abs(h / 2 * s);
    const double ry = std::abs(w / 2 * s) + std::abs(h / 2 * c);
    for (int y = std::max(0, (int)(cy - ry) - 1); y <= std::min(g.h - 1, (int)(cy + ry) + 1); ++y)
        for (int x = std::max(0, (int)(cx - rx) - 1); x <= std::min(g.w - 1, (int)(cx + rx) + 1); ++x) {
            const double dx = x - cx, dy = y - cy;
            if (std::abs(c * dx + s * dy) <= w / 2 && std::abs(-s * dx + c * dy) <= h / 2) g.set(x, y, r, gr, b);
        }
}

// A print with a white border of borderPx around its picture.
inline void AddBorderedPrint(scene::Glass& g, double cx, double cy, double w, double h, double angle,
                             double borderPx, uint64_t seed)
{
    FillTurnedRect(g, cx, cy, w, h, angle, 244, 243, 240);
    scene::AddPhoto(g, cx, cy, w - 2 * borderPx, h - 2 * borderPx, angle, true, seed);
}

// Shadow of the lid along the left edge: dark at the edge, fading inward.
inline void AddLidShadow(scene::Glass& g, const ScannerLook& look, int dpi)
{
    const int n = (int)std::ceil(look.shadowMm * dpi / kMmPerInch);
    for (int x = 0; x < n; ++x) {
        double a = std::clamp((n - (x + 0.5)) / (0.5 * n), 0.0, 1.0);
        a = a * a * (3 - 2 * a);
        for (int y = 0; y < g.h; ++y) {
            BYTE* p = &g.rgb[((size_t)y * g.w + x) * 3];
            for (int k = 0; k < 3; ++k) p[k] = (BYTE)std::lround(p[k] * (1 - a) + look.shadowLevel * a);
        }
    }
}

// Gaussian dust specks that darken what lies beneath.
inline void AddDust(scene::Glass& g, const ScannerLook& look, int dpi, uint64_t seed)
{
    scene::Rng rng(seed);
    for (int n = 0; n < look.dustSpecks; ++n) {
        const double x = g.w * rng.uniform(), y = g.h * rng.uniform();
        const double sig = (0.4 + 1.2 * rng.uniform()) * dpi / 200.0, amp = 25 + 125 * rng.uniform();
        const int r = (int)std::ceil(3 * sig) + 1;
        for (int yy = std::max(0, (int)y - r); yy <= std::min(g.h - 1, (int)y + r); ++yy)
            for (int xx = std::max(0, (int)x - r); xx <= std::min(g.w - 1, (int)x + r); ++xx) {
                const double d2 = (xx + 0.5 - x) * (xx + 0.5 - x) + (yy + 0.5 - y) * (yy + 0.5 - y);
                const double k = amp * std::exp(-d2 / (2 * sig * sig));
                BYTE* p = &g.rgb[((size_t)yy * g.w + xx) * 3];
                for (int c = 0; c < 3; ++c) p[c] = (BYTE)std::lround(p[c] - k * p[c] / 255.0);
            }
    }
}

// Blur of the optics, then luma, chroma and column noise of the sensor.
inline void AddSensor(scene::Glass& g, const ScannerLook& look, uint64_t seed)
{
    const int radius = (int)std::ceil(3 * look.blurSigma);
    std::vector<float> kernel((size_t)(2 * radius + 1));
    float sum = 0;
    for (int t = -radius; t <= radius; ++t)
        sum += kernel[(size_t)(t + radius)] = (float)std::exp(-t * t / (2 * look.blurSigma * look.blurSigma));
    for (float& k : kernel) k /= sum;

    const int W = g.w, H = g.h;
    std::vector<float> rows((size_t)W * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 0;
                for (int t = -radius; t <= radius; ++t)
                    v += kernel[(size_t)(t + radius)] * g.rgb[((size_t)y * W + std::clamp(x + t, 0, W - 1)) * 3 + c];
                rows[((size_t)y * W + x) * 3 + c] = v;
            }

    scene::Rng rng(seed);
    auto normal = [&rng]() {
        const double u = std::max(rng.uniform(), 1e-12), v = rng.uniform();
        return std::sqrt(-2 * std::log(u)) * std::cos(2 * M_PI * v);
    };
    std::vector<double> column((size_t)W);
    for (double& c : column) c = look.columnNoise * normal();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const double luma = look.lumaNoise * normal() + column[(size_t)x];
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (int t = -radius; t <= radius; ++t)
                    v += kernel[(size_t)(t + radius)] * rows[((size_t)std::clamp(y + t, 0, H - 1) * W + x) * 3 + c];
                v += luma + look.chromaNoise * normal();
                g.rgb[((size_t)y * W + x) * 3 + c] = (BYTE)std::clamp((int)std::lround(v), 0, 255);
            }
        }
}

// Dust, lid shadow and sensor over whatever lies on the glass.
inline void Scan(scene::Glass& g, const ScannerLook& look, int dpi, uint64_t seed)
{
    AddDust(g, look, dpi, seed + 1);
    if (look.shadowMm > 0) AddLidShadow(g, look, dpi);
    AddSensor(g, look, seed + 2);
}

/* ---------------------------------------------------------------- scenes */

const int kA4W300 = 2480, kA4H300 = 3508;
const int kA4W150 = 1240, kA4H150 = 1754;

// An A4 glass at 300 or 150 dpi with the scanner's look: painted (paintSeed),
// `place` lays what lies on it, then scanned (scanSeed).
template <class Place>
scene::Glass ScannedA4(int dpi, uint64_t paintSeed, uint64_t scanSeed, Place place)
{
    const ScannerLook look;
    scene::Glass g(dpi == 300 ? kA4W300 : kA4W150, dpi == 300 ? kA4H300 : kA4H150);
    PaintGlass(g, look, paintSeed);
    place(g);
    Scan(g, look, dpi, scanSeed);
    return g;
}

// 300 dpi A4 glass with two turned 6 x 4 and 5 x 3.5 inch prints, one of
// them with a white border.
inline scene::Glass MakePhotoGlass()
{
    return ScannedA4(300, 1, 10, [](scene::Glass& g) {
        scene::AddPhoto(g, 1240, 1000, 1800, 1200, 4 * kDeg, true, 3);
        AddBorderedPrint(g, 1240, 2600, 1500, 1050, -9 * kDeg, 45, 4);
    });
}

// 300 dpi A4 text page skewed by 1.5 degrees: a sheet of paper over nearly
// the whole glass with 50 lines of 10-point-like glyphs.
inline scene::Glass MakeTextPage()
{
    return ScannedA4(300, 2, 20, [](scene::Glass& g) {
        const double skew = 1.5 * kDeg;
        FillTurnedRect(g, kA4W300 / 2.0 + 20, kA4H300 / 2.0 + 15, kA4W300 - 30, kA4H300 - 40, skew, 252, 251, 247);
        scene::AddText(g, 300, 300, 50, 66, 24, skew, 5, 35);
    });
}

// 150 dpi A4 glass with five turned prints of 3.5 x 2.5 to 5 x 3.5 inches.
inline scene::Glass MakeFivePrints()
{
    return ScannedA4(150, 3, 30, [](scene::Glass& g) {
        scene::AddPhoto(g, 330, 330, 520, 370, 6 * kDeg, true, 31);
        AddBorderedPrint(g, 920, 340, 500, 360, -3 * kDeg, 20, 32);
        scene::AddPhoto(g, 320, 900, 540, 380, -11 * kDeg, true, 33);
        scene::AddPhoto(g, 920, 920, 480, 350, 2 * kDeg, false, 34);
        AddBorderedPrint(g, 620, 1450, 750, 520, 8 * kDeg, 22, 35);
    });
}

// One turned colour print on a glass strewn with 705k isolated dark specks
// (dust, halftone): the second pass then has tens of thousands of areas, and
// its cost shows whether matching them to first-pass photos stays linear.
inline scene::Glass MakeSpeckGlass()
{
    scene::Glass g(kA4W300, kA4H300, 250, 250, 250);
    uint32_t st = 12345;
    for (int y = 0; y < kA4H300; ++y)
        for (int x = 0; x < kA4W300; ++x) {
            st = st * 1103515245u + 12345u;
            if ((st >> 8) % 1000000 < 320000 && x % 2 == 0 && y % 2 == 0) g.set(x, y, 30, 30, 30);
        }
    scene::AddPhoto(g, 1200, 1500, 1000, 700, 0.1, true, 6);
    return g;
}

// One glass to time: built on first use and kept.
struct Scene {
    std::string name;
    int dpi;
    std::function<scene::Glass()> build;
    std::shared_ptr<scene::Glass> built;

    const scene::Glass& glass()
    {
        if (!built) built = std::make_shared<scene::Glass>(build());
        return *built;
    }
    double megapixels() { return (double)glass().w * glass().h / 1e6; }
};

inline std::vector<Scene>& Scenes()
{
    static std::vector<Scene> all = {
        {"PhotoGlass", 300, MakePhotoGlass, nullptr},
        {"TextPage", 300, MakeTextPage, nullptr},
        {"FivePrints150", 150, MakeFivePrints, nullptr},
        {"SpeckGlass", 300, MakeSpeckGlass, nullptr},
    };
    return all;
}

// A binary PPM (P6, 8 bits) as a glass, for timing a real scan beside the
// built ones; an empty glass when the file cannot be read.
inline scene::Glass ReadPpm(const std::string& path)
{
    scene::Glass g(0, 0);
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return g;
    int w = 0, h = 0, maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0 &&
        std::fgetc(f) != EOF) {
        scene::Glass img(w, h);
        if (std::fread(img.rgb.data(), 1, img.rgb.size(), f) == img.rgb.size()) g = std::move(img);
    }
    std::fclose(f);
    return g;
}

/* -------------------------------------------------------------- analyzer */

// The analyzer as the tool builds it with its default parameters.  It only
// reads the pixels, so a const glass is fine.
inline std::unique_ptr<RegionAnalyzer> MakeAnalyzer(const scene::Glass& g, int dpi)
{
    const ra_tool::AnalysisParams p = ra_tool::defaultParams();
    DOCUMENT_DATA doc = ra_tool::makeDocument(ra_tool::PixelView{g.rgb.data(), g.w, g.h, (uint32_t)g.w * 3, 0}, dpi, p);
    std::unique_ptr<RegionAnalyzer> ra(new RegionAnalyzer(&doc, ra_tool::makeBands(p)));
    ra_tool::applySetters(*ra, p);
    return ra;
}

inline std::unique_ptr<RegionAnalyzer> MakeAnalyzer(Scene& s) { return MakeAnalyzer(s.glass(), s.dpi); }

/* ---------------------------------------------------------------- stages */

// The stages of DetectImgType, in its order.  DecideDocType holds the second
// pass of a photo document and the document angle of a text page.
enum Stage { kGray, kBackground, kBinarize, kSaturation, kLabel, kClassify, kDecide, kStages };
const char* const kStageNames[kStages] = {"MakeGrayData", "CheckBackground", "Binarize", "MakeSatData",
                                          "LabelAreas",   "ClassifyAreas",   "DecideDocType"};

inline int16_t RunStage(RegionAnalyzer& ra, Stage s, IMG_TYPE_DATA* result)
{
    switch (s) {
    case kGray: return ra.MakeGrayData();
    case kBackground: return ra.CheckBackground();
    case kBinarize: return ra.GetReThresh() == 1 ? ra.BinarizeByThreshold() : ra.BinarizeByBlock();
    case kSaturation: return ra.MakeSatData();
    case kLabel: return ra.LabelAreas();
    case kClassify: return ra.ClassifyAreas();
    default: return ra.DecideDocType(&result->ImgType);
    }
}

// Runs the stages before `end`; the first failure's code, or eNoErr.
inline int16_t RunStagesBefore(RegionAnalyzer& ra, Stage end, IMG_TYPE_DATA* result)
{
    for (int s = 0; s < end; ++s) {
        const int16_t err = RunStage(ra, (Stage)s, result);
        if (err != eNoErr) return err;
    }
    return eNoErr;
}

/* ------------------------------------------------------------- families */

// Each file registers its benchmarks for every scene in Scenes(); main
// calls them once the scene list is complete.
void RegisterStageBenchmarks();
void RegisterWholeBenchmarks();
void RegisterPeerBenchmarks();

// Names the summary looks the families up by.
inline std::string StageName(Stage s, const Scene& sc) { return std::string("Stage/") + kStageNames[s] + "/" + sc.name; }
inline std::string WholeName(const Scene& sc) { return "DetectImgType/" + sc.name; }
inline std::string DocAngleName(const Scene& sc) { return "DetectDocAngle/" + sc.name; }
inline std::string SecondLabelName(const Scene& sc) { return "SecondPassLabelAreas/" + sc.name; }
inline std::string OpenCvName(const Scene& sc) { return "OpenCVPipeline/" + sc.name; }
inline std::string LeptonicaName(const Scene& sc) { return "LeptonicaSkew/" + sc.name; }

// Scenes whose document angle is measured (a text page); the real scan, if
// any, is tried too and says so when it is not one.
inline bool MeasuresDocAngle(const Scene& sc)
{
    return sc.name == "TextPage" || sc.name == "DevkitText" || sc.name == "Scan";
}

} // namespace bench

#endif
