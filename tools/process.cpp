#include "process.h"

#include <cmath>
#include <exception>
#include <filesystem>

#include "crop.h"
#include "geometry.h"
#include "image_io.h"
#include "overlay.h"
#include "warnings.h"

namespace ra_tool {

namespace {

void chooseResolution(const DecodedImage& decoded, const RunOptions& options, FileReport* r) {
    long fileDpi = std::lround(decoded.dpiX);
    if (options.dpiOverride > 0) {
        r->dpi = options.dpiOverride;
        r->dpiSource = DpiSource::Option;
    } else if (fileDpi > 0) {
        r->dpi = static_cast<int>(fileDpi);
        r->dpiSource = DpiSource::File;
        if (std::fabs(decoded.dpiX - decoded.dpiY) > 0.5)
            r->warnings.push_back(Warning{"anisotropic-dpi",
                                          "the file gives different horizontal and vertical resolutions; the "
                                          "horizontal one is used", {}});
    } else {
        r->dpi = options.fallbackDpi;
        r->dpiSource = DpiSource::Default;
        r->warnings.push_back(Warning{"default-dpi",
                                      "the file records no resolution; " + std::to_string(r->dpi) +
                                          " dpi assumed (give --dpi)", {}});
    }
}

// The analyzer's own conversion: resolution x mm / 25.4 + 0.5, truncated.
void bandPixels(const AnalysisParams& p, FileReport* r) {
    const Band* bands[4] = {&p.top, &p.bottom, &p.left, &p.right};
    for (int i = 0; i < 4; ++i) r->bandPx[i] = static_cast<int>(r->dpi * bands[i]->widthMm / 25.4 + 0.5);
}

std::string refusal(int code) {
    std::string name = std::string(codeName(code)) + " (" + std::to_string(code) + ")";
    if (code == eParameterErr) return "the analyzer refused the image: " + name;
    if (code == eMemFullErr) return "the analysis ran out of memory: " + name;
    return "the analysis failed: " + name;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

void writeOutputs(const RgbImage& scan, const RunOptions& options, FileReport* r) {
    std::string stem = fileStem(r->file);
    if (!options.overlay.empty()) {
        std::string path = options.overlayIsDirectory ? joinPath(options.overlay, stem + "_overlay.png") : options.overlay;
        writePngAtomic(path, drawOverlay(scan, r->analysis), r->dpi);
        r->written.push_back(path);
    }
    if (options.cropDirectory.empty() || r->analysis.code != eNoErr) return;
    if (r->analysis.docType == itPhoto) {
        for (const LocatedObject& obj : r->analysis.locations) {
            if (obj.index == 0) continue;
            std::string path = joinPath(options.cropDirectory, stem + "_photo" + std::to_string(obj.index) + ".png");
            writePngAtomic(path, cutOut(scan, objectRect(obj.loc)), r->dpi);
            r->written.push_back(path);
        }
    } else if (r->analysis.docType == itTextLine && !r->analysis.locations.empty()) {
        std::string path = joinPath(options.cropDirectory, stem + "_page.png");
        writePngAtomic(path, deskew(scan, r->analysis.locations.front().loc.theta), r->dpi);
        r->written.push_back(path);
    }
}

void processDecoded(const DecodedImage& decoded, const RunOptions& options, FileReport* r) {
    r->format = decoded.format;
    r->width = decoded.image.width;
    r->height = decoded.image.height;
    for (const std::string& note : decoded.notes) r->warnings.push_back(Warning{"decoder", note, {}});
    chooseResolution(decoded, options, r);
    bandPixels(options.params, r);
    bool wantTypes = !options.overlay.empty();
    r->analysis = analyse(decoded.image, r->dpi, options.params, wantTypes);
    if (r->analysis.code != eNoErr && r->analysis.code != eNoPaper) {
        r->error = refusal(r->analysis.code);
        return;
    }
    r->analysed = true;
    addResultWarnings(r);
    writeOutputs(decoded.image, options, r);
    r->analysis.areaTypes.clear();
    r->analysis.areaTypes.shrink_to_fit();
}

}  // namespace

std::string fileStem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

FileReport processFile(const std::string& path, const RunOptions& options) {
    FileReport r;
    r.file = path;
    try {
        DecodedImage decoded = readImage(path);
        processDecoded(decoded, options, &r);
    } catch (const ImageError& e) {
        r.error = e.what();
    } catch (const std::bad_alloc&) {
        r.error = "out of memory";
    } catch (const std::exception& e) {
        r.error = e.what();
    }
    return r;
}

}  // namespace ra_tool
