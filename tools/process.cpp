#include "process.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "batch_state.h"
#include "crop_set.h"
#include "geometry.h"
#include "image_io.h"
#include "overlay.h"
#include "trace_output.h"
#include "units.h"

namespace ra_tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kPi = 3.14159265358979323846;


// Text pages and mixed ones; a drawing's skew is reported, not applied.
bool writesPage(const ra_pipeline_result& a) {
    return a.doc_type == itTextLine || a.doc_type == itMixedDoc || a.page_text;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Text longer than 47 characters is cut off, not written past the buffer.
std::string fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

void chooseResolution(const ScanPage& page, const RunOptions& options, FileReport* r) {
    long fileDpi = std::lround(page.meta.dpiX);
    if (options.dpiOverride > 0) {
        r->dpi = options.dpiOverride;
        r->dpiSource = DpiSource::Option;
        r->dpiStated = r->dpi;
        r->log.push_back("dpi " + std::to_string(r->dpi) + " from --dpi");
    } else if (fileDpi > 0) {
        r->dpi = static_cast<int>(fileDpi);
        r->dpiSource = DpiSource::File;
        r->dpiStated = r->dpi;
        r->dpiFrom = page.meta.dpiFrom;
        r->log.push_back("dpi " + std::to_string(r->dpi) + " from the file (" + page.meta.dpiFrom + ": " +
                         fixed(page.meta.dpiX, 2) + " x " + fixed(page.meta.dpiY, 2) + ")");
        if (std::fabs(page.meta.dpiX - page.meta.dpiY) > 0.5)
            r->warnings.push_back(Warning{"anisotropic-dpi",
                                          "the file gives different horizontal and vertical resolutions; the "
                                          "horizontal one is used", {}});
    } else {
        r->dpi = options.fallbackDpi;
        r->dpiSource = DpiSource::Default;
        r->log.push_back("dpi " + std::to_string(r->dpi) + " assumed: the file records none (--fallback-dpi)");
        r->warnings.push_back(Warning{"default-dpi",
                                      "the file records no resolution; " + std::to_string(r->dpi) +
                                          " dpi assumed (give --dpi)", {}});
    }
}

// The pipeline's estimate replaces a stated or assumed resolution it overruled.
void adoptResolution(const ra_pipeline_result& a, FileReport* r) {
    if (a.dpi_source != RA_DPI_ESTIMATED) return;
    r->log.push_back("dpi " + std::to_string(a.dpi) + " estimated from the content (confidence " +
                     fixed(a.dpi_confidence, 2) + ")");
    r->dpi = a.dpi;
    r->dpiSource = DpiSource::Estimated;
    r->warnings.erase(std::remove_if(r->warnings.begin(), r->warnings.end(),
                                     [](const Warning& w) { return w.code == "default-dpi"; }),
                      r->warnings.end());
}

// processPage calls this only for codes other than eNoErr and eNoPaper. The number is kept beside
// the name in each message.
std::string refusal(int code) {
    std::string name = std::string(codeName(code)) + " (" + std::to_string(code) + ")";
    if (code == eParameterErr) return "the analyzer refused the image: " + name;
    if (code == eMemFullErr) return "the analysis ran out of memory: " + name;
    return "the analysis failed: " + name;
}

}  // namespace

OutputFormat outputFormatFor(const std::string& chosen, const std::string& inputFormat) {
    std::string f = chosen;
    if (f.empty()) f = inputFormat == "JPEG" ? "jpg" : inputFormat == "WebP" ? "webp" : "png";
    OutputFormat format = OutputFormat::Png;
    formatNamed(f, &format);
    return format;
}

namespace {

// The files' own resolution where they give one, else the one analysed at.
OutputMetadata outputMetadata(const ScanPage& page, const FileReport& r) {
    OutputMetadata m;
    // Takes the unrounded value, so a file with 299.9994 dpi does not come out as 300. Under --dpi
    // the source is Option, and the resolution in the file is passed over.
    bool fromFile = r.dpiSource == DpiSource::File && page.meta.dpiX > 0.0;
    m.dpiX = fromFile ? page.meta.dpiX : r.dpi;
    // A file that gives only a horizontal resolution gets the same one vertically.
    m.dpiY = fromFile && page.meta.dpiY > 0.0 ? page.meta.dpiY : m.dpiX;
    m.iccProfile = page.meta.iccProfile;
    m.exif = page.meta.exif;
    return m;
}

// Each folder below the chosen directories is marked as an output when it first gets one.
void markOnce(const std::string& dir) {
    static std::mutex mutex;
    static std::set<std::string> marked;
    std::lock_guard<std::mutex> lock(mutex);
    if (marked.insert(dir).second) markOutputFolder(dir);
}

// Output folders below the chosen directories appear as they are needed.
std::string outputPath(const std::string& dir, const std::string& subdir, const std::string& name) {
    fs::path p = fs::path(dir) / subdir / name;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) throw ImageError("cannot create directory " + p.parent_path().string() + ": " + ec.message());
    if (!subdir.empty()) markOnce(p.parent_path().string());
    return p.string();
}

// Both sizes grow by two margins, one for each side, and the other fields stay as they are. 1 mm
// at 300 dpi is 11.8 pixels, so w and h each gain 23.6.
TurnedRect withMargin(TurnedRect r, double marginPx) {
    r.w += 2.0 * marginPx;
    r.h += 2.0 * marginPx;
    return r;
}

class PageOutputs {
public:
    PageOutputs(const InputItem& input, const ScanPage& page, const RunOptions& options, FileReport* r)
        : input_(input), page_(page), options_(options), r_(r), meta_(outputMetadata(page, *r)),
          stem_(input.outputStem.empty() ? fileStem(input.path) : input.outputStem) {
        crops_.format = outputFormatFor(options.outputFormat, page.format);
        crops_.quality = options.quality;
    }

    // Photos are cut out; a page with a page skew or a quarter turn (a text
    // page, the text around the photos of a mixed one) is written upright
    // beside them.
    // A person's edited boxes replace the answers' prints. The crops go in
    // place together, and only then does the page's previous set go.
    void write() {
        if (!options_.overlay.empty()) overlay();
        if (options_.cropDirectory.empty()) return;
        const ra_pipeline_result& a = *r_->analysis;
        if (r_->edited()) {
            for (size_t k = 0; k < r_->editedPhotos.size(); ++k) edited(r_->editedPhotos[k], static_cast<int>(k) + 1);
        } else if (a.holds_photos) {
            for (int32_t k = 0; k < a.print_count; ++k) crop(a.prints[k]);
        }
        if (options_.cropPages && a.album.used)
            for (int32_t k = 0; k < a.page_count; ++k) albumPage(a.pages[k], k + 1);
        if (a.code == eNoErr && writesPage(a) && (a.skew_source != RA_SKEW_NONE || a.orientation_deg != 0))
            textPage(a.skew_source != RA_SKEW_NONE ? a.skew : 0.0, a.orientation_deg);
        if (!options_.crops) {
            for (std::unique_ptr<AtomicFile>& f : pending_) f->commit();
            return;
        }
        set_.source = stampOf(input_.path);
        set_.options = options_.optionsKey;
        set_.pages = r_->pages;
        set_.edited = r_->edited();
        r_->setKey = cropSetKey(input_.outputSubdir, stem_, r_->page);
        options_.crops->replace(r_->setKey, std::move(pending_), std::move(set_));
    }

private:
    const InputItem& input_;
    const ScanPage& page_;
    const RunOptions& options_;
    FileReport* r_;
    OutputMetadata meta_;
    std::string stem_;
    WriteSettings crops_;
    std::vector<std::unique_ptr<AtomicFile>> pending_;
    CropSet set_;

    void add(const std::string& name, const PixelImage& image) {
        std::string path = outputPath(options_.cropDirectory, input_.outputSubdir, name + extensionOf(crops_.format));
        pending_.push_back(writeImagePending(path, image, meta_, crops_));
        set_.files.push_back((fs::path(input_.outputSubdir) / (name + extensionOf(crops_.format))).generic_string());
        r_->written.push_back(path);
    }

    // Empty for a file with one page; page 2 of 3 gives _p2.
    std::string pageTag() const { return r_->pages > 1 ? "_p" + std::to_string(r_->page) : std::string(); }

    CutSettings cutSettings(int colorType) const {
        CutSettings s;
        s.interpolation = options_.interpolation;
        s.threads = options_.outputThreads;
        s.gray = !options_.keepRgb && colorType == itGray;
        s.bytes = page_.full.bytes == 2 && holdsSixteenBits(crops_.format) ? 2 : 1;
        return s;
    }

    void overlay() {
        std::string path;
        if (options_.overlayIsDirectory) {
            path = outputPath(options_.overlay, input_.outputSubdir, stem_ + pageTag() + "_overlay.png");
        } else {
            fs::path p(options_.overlay);
            path = r_->pages > 1 ? (p.parent_path() / (p.stem().string() + pageTag() + p.extension().string())).string()
                                 : options_.overlay;
        }
        WriteSettings settings;
        settings.format = options_.overlayFormat;
        settings.quality = options_.quality;
        writeImageAtomic(path, drawOverlay(page_.rgb, *r_->analysis), meta_, settings);
        r_->written.push_back(path);
    }

    double marginPx() const { return options_.marginMm * r_->dpi / kMmPerInch; }

    void crop(const ra_pipeline_print& photo) {
        add(cropName(options_.nameTemplate, stem_, r_->page, r_->pages, photo.index),
            cutOut(page_.full, withMargin(turned(photo.crop), marginPx()),
                   cutSettings(photo.tone == RA_TONE_GRAY ? itGray : itColor)));
    }

    // The picture when crops hold pictures and the person drew one; stood
    // upright by the quarter turns given.
    void edited(const EditedPhoto& photo, int index) {
        bool picture = options_.cropTo == CropTo::Picture && photo.hasPicture;
        TurnedRect r = withMargin(turned(picture ? photo.picture : photo.print), marginPx());
        if (photo.quarterTurns % 2 != 0) std::swap(r.w, r.h);
        r.angle -= photo.quarterTurns * kPi / 2.0;
        add(cropName(options_.nameTemplate, stem_, r_->page, r_->pages, index),
            cutOut(page_.full, r, cutSettings(r_->analysis->in_colour ? itColor : itGray)));
    }

    // The page's quadrilateral as the turned rectangle of its top side's
    // angle, then the page's own quarter turn.
    void albumPage(const ra_album_leaf& page, int n) {
        const double(*c)[2] = page.polygon;
        const double angle = std::atan2(c[1][1] - c[0][1], c[1][0] - c[0][0]);
        const double w = (std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1]) + std::hypot(c[2][0] - c[3][0], c[2][1] - c[3][1])) / 2;
        const double h = (std::hypot(c[3][0] - c[0][0], c[3][1] - c[0][1]) + std::hypot(c[2][0] - c[1][0], c[2][1] - c[1][1])) / 2;
        const TurnedRect r{(c[0][0] + c[1][0] + c[2][0] + c[3][0]) / 4, (c[0][1] + c[1][1] + c[2][1] + c[3][1]) / 4, w, h,
                           angle};
        const ra_pipeline_result& a = *r_->analysis;
        const CutSettings settings = cutSettings(a.in_colour ? itColor : itGray);
        PixelImage cut = cutOut(page_.full, r, settings);
        if (page.orientation_deg != 0) cut = deskew(cut, 0.0, page.orientation_deg, settings);
        add(stem_ + pageTag() + "_page" + std::to_string(n), std::move(cut));
    }

    // Upright: the quarter turn the text asks for, then the skew.
    void textPage(double angle, int quarterDeg) {
        const ra_pipeline_result& a = *r_->analysis;
        int colour = a.doc_type == itPhoto ? (a.in_colour ? itColor : itGray) : a.color_type;
        add(stem_ + pageTag() + "_page", deskew(page_.full, angle, quarterDeg, cutSettings(colour)));
    }
};

std::string describeDecoded(const ScanPage& page, double seconds) {
    std::string text = "read " + fixed(seconds, 3) + " s: " + page.format + " " + std::to_string(page.rgb.width) +
                       "x" + std::to_string(page.rgb.height) + ", " + std::to_string(page.sourceBits) + "-bit " +
                       (page.full.bands == 1 ? "gray" : "colour");
    if (page.meta.orientation != 1) text += ", orientation " + std::to_string(page.meta.orientation) + " applied";
    if (!page.meta.iccProfile.empty()) text += ", ICC profile";
    return text;
}

std::string describeAlbum(const ra_pipeline_album& a) {
    const ra_album_page& p = a.page;
    std::string text = "album " + fixed(a.seconds, 3) + " s: ";
    if (a.choice_code != 0) return text + "the album check failed (code " + std::to_string(a.choice_code) + ")";
    if (a.prints_code != 0) return text + "the album search failed (code " + std::to_string(a.prints_code) + ")";
    text += a.used ? (a.forced ? "album page (--album on)" : "album page") : "no album page";
    if (!p.modelled) return text + "; border " + fixed(100.0 * p.glass_share, 0) + " % glass, page not modelled";
    return text + "; border " + fixed(100.0 * p.glass_share, 0) + " % glass, page RGB " + fixed(p.page_rgb[0], 0) + " " +
           fixed(p.page_rgb[1], 0) + " " + fixed(p.page_rgb[2], 0) + ", " + std::to_string(p.solid) + " solid of " +
           std::to_string(p.candidates) + " candidates, stray ink " + fixed(100.0 * p.stray_ink, 1) + " %";
}

std::string describeRefinement(const ra_pipeline_result& a) {
    const ra_pipeline_refinement& f = a.refinement;
    int moved = 0;
    for (int32_t k = 0; k < a.print_count; ++k) moved += a.prints[k].refined ? 1 : 0;
    std::string text = "refinement " + fixed(f.seconds, 3) + " s: ";
    if (a.doc_type == itPhoto) text += std::to_string(moved) + " of " + std::to_string(a.print_count) + " prints moved, ";
    text += f.skew_found ? "page skew " + fixed(radiansToDegrees(f.skew), 3) + " deg (peak ratio " + fixed(f.peak_ratio, 2) + ")"
                        : std::string("no page skew accepted");
    return text;
}

PageRead readNow(const ScanFile& file, int pageNumber) {
    PageRead read;
    Clock::time_point start = Clock::now();
    read.page = file.readPage(pageNumber);
    read.seconds = secondsSince(start);
    read.done = true;
    return read;
}

// ahead: the page read before, if it was.
void processPage(const InputItem& input, const ScanFile& file, int pageNumber, const RunOptions& options,
                 FileReport* r, PageRead* ahead) {
    PageRead read = ahead && ahead->done ? std::move(*ahead) : readNow(file, pageNumber);
    if (read.failure) std::rethrow_exception(read.failure);
    ScanPage page = std::move(read.page);
    Clock::time_point start;
    r->log.push_back(describeDecoded(page, read.seconds));
    if (page.lease.bytes() > 0)
        r->log.push_back("memory: " + std::to_string((page.lease.bytes() + (1 << 20) - 1) >> 20) + " MB reserved" +
                         (page.lease.waitedSeconds() >= 0.001
                              ? " after waiting " + fixed(page.lease.waitedSeconds(), 3) + " s for other jobs"
                              : std::string()));
    r->format = page.format;
    r->width = page.rgb.width;
    r->height = page.rgb.height;
    r->bitsPerSample = page.sourceBits;
    r->orientation = page.meta.orientation;
    for (const std::string& note : page.notes) r->warnings.push_back(Warning{"decoder", note, {}});
    if (!input.outputStem.empty() && input.outputStem != fileStem(input.path))
        r->warnings.push_back(Warning{"output-renamed",
                                      "outputs are named after " + input.outputStem + ": another input's outputs take the names of " +
                                          fileStem(input.path), {}});
    chooseResolution(page, options, r);
    AnalysisRequest request;
    request.refine = !options.exact;
    request.areaTypes = !options.overlay.empty();
    request.album = options.album;
    request.cropTo = options.cropTo;
    // A rendered page's resolution is the page's own size, not a header
    // field that may be stale: the content has nothing to correct.
    const bool rendered = r->dpiFrom == "render" || r->dpiFrom == "PDF image";
    request.dpiSource = rendered ? RA_DPI_OPTION : static_cast<int>(r->dpiSource);
    request.overrides = options.overrides;
    TraceRecorder recorder;
    if (!options.traceDirectory.empty()) request.trace = recorder.sink();
    r->analysis = analyse(page.rgb, r->dpi, options.params, request);
    if (!options.traceDirectory.empty())
        r->log.push_back("trace " + recorder.write(options.traceDirectory, traceName(input.path, r->page, r->pages)));
    const ra_pipeline_result& a = *r->analysis;
    adoptResolution(a, r);
    r->log.push_back("analysis " + fixed(a.seconds, 3) + " s");
    if (a.album.checked || a.album.forced) r->log.push_back(describeAlbum(a.album));
    if (a.refinement.ran) r->log.push_back(describeRefinement(a));
    if (a.status == RA_PIPELINE_ANALYSIS_FAILED) {
        r->error = refusal(a.code);
        return;
    }
    if (a.status != RA_PIPELINE_OK) {
        r->error = std::string("the pipeline refused the scan: ") + a.message;
        return;
    }
    r->analysed = true;
    ScanState state;
    if (options.projects && options.projects->scanState(input.path, r->page, &state) &&
        editOf(state, stampOf(input.path), &r->editedPhotosJson, &r->editedPhotos))
        r->log.push_back("the review project's edit: " + std::to_string(r->editedPhotos.size()) + " photos");
    start = Clock::now();
    PageOutputs(input, page, options, r).write();
    if (!r->written.empty()) r->log.push_back("outputs " + fixed(secondsSince(start), 3) + " s");
    r->analysis.releasePlanes();  // a page's planes go before the next page is read
}

// Runs fn and turns a failure into r->error, keeping what fn had already stored in r. bad_alloc
// derives from std::exception, so its handler has to stand before the general one to give the
// plainer text.
template <typename Fn>
void guarded(FileReport* r, Fn&& fn) {
    try {
        fn();
    } catch (const ImageError& e) {
        r->error = e.what();
    } catch (const std::bad_alloc&) {
        r->error = "out of memory";
    } catch (const std::exception& e) {
        r->error = e.what();
    }
}

}  // namespace

// Both ends of a range count, and pages are numbered from 1. A range whose first page is above its
// last matches nothing.
bool pageWanted(int page, const std::vector<std::pair<int, int>>& ranges) {
    if (ranges.empty()) return true;
    for (const auto& [first, last] : ranges)
        if (page >= first && page <= last) return true;
    return false;
}

// Only the last extension is removed: scan.tar.gz gives scan.tar.
std::string fileStem(const std::string& path) {
    if (isStdinName(path)) return "stdin";
    return fs::path(path).stem().string();
}

std::string cropName(const std::string& nameTemplate, const std::string& stem, int page, int pages, int index) {
    std::string t = nameTemplate.empty() ? "{stem}_photo{index}" : nameTemplate;
    // Pages of one file must not share names.
    if (pages > 1 && t.find("{page}") == std::string::npos) {
        // The 6 is the length of {stem}, so the page goes right behind it: the default template
        // gives a_p2_photo1 for stem a, page 2, index 1. A template without {stem} gets the page
        // in front, so img{index} becomes p2_img1.
        size_t at = t.find("{stem}");
        t.insert(at == std::string::npos ? 0 : at + 6, at == std::string::npos ? "p{page}_" : "_p{page}");
    }
    std::string out;
    // A single pass over the template; inserted values are not scanned again, so a stem that
    // contains {page} stays as it is. Unknown fields are copied character by character.
    for (size_t i = 0; i < t.size();) {
        // On a match it appends the value and moves i past the field, so the loop must continue
        // without copying a character.
        auto field = [&](const char* name, const std::string& value) {
            size_t n = std::char_traits<char>::length(name);
            if (t.compare(i, n, name) != 0) return false;
            out += value;
            i += n;
            return true;
        };
        if (field("{stem}", stem) || field("{page}", std::to_string(page)) || field("{index}", std::to_string(index)))
            continue;
        out += t[i++];
    }
    return out;
}

namespace {

// "scan_p12" -> "scan": the stem whose page 12 is named like this stem.
std::string pageBase(const std::string& stem) {
    size_t at = stem.rfind("_p");
    if (at == std::string::npos || at + 2 == stem.size()) return {};
    for (size_t i = at + 2; i < stem.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(stem[i]))) return {};
    return stem.substr(0, at);
}

}  // namespace

void planOutputStems(std::vector<InputItem>* items) {
    std::set<std::pair<std::string, std::string>> taken, bases;  // (folder, stem); (folder, pageBase(stem))
    for (InputItem& item : *items) {
        const std::string stem = fileStem(item.path);
        std::string chosen = stem;
        auto clashes = [&](const std::string& s) {
            const std::string& dir = item.outputSubdir;
            return taken.count({dir, s}) || bases.count({dir, s}) || taken.count({dir, pageBase(s)});
        };
        for (int n = 2; clashes(chosen); ++n) chosen = stem + "~" + std::to_string(n);
        taken.insert({item.outputSubdir, chosen});
        if (!pageBase(chosen).empty()) bases.insert({item.outputSubdir, pageBase(chosen)});
        item.outputStem = chosen;
    }
}

PreparedFile prepareFile(const InputItem& input, const RunOptions& options) {
    PreparedFile p;
    p.opening.file = input.path;
    Clock::time_point start = Clock::now();
    guarded(&p.opening, [&] {
        ReadOptions read;
        read.renderDpi = options.dpiOverride > 0 ? options.dpiOverride : options.renderDpi;
        read.renderDpiFixed = options.dpiOverride > 0;
        read.maxPixels = options.maxPixels;
        read.budget = options.budget;
        // The overlay copies the scan and the area types; a crop is at most about a page.
        read.outputBytesPerPixel = (options.overlay.empty() ? 0u : 4u) + (options.cropDirectory.empty() ? 0u : 6u);
        read.album = !options.exact && options.album != AlbumMode::Off;
        read.albumDpi = options.dpiOverride;
        read.fallbackDpi = options.fallbackDpi;
        p.file = std::make_unique<ScanFile>(input.path, read);
    });
    if (!p.file) return p;
    p.opening.log.push_back("opened " + fixed(secondsSince(start), 3) + " s: " + p.file->format() + ", " +
                            std::to_string(p.file->pages()) + (p.file->pages() == 1 ? " page" : " pages"));
    for (int page = 1; page <= p.file->pages(); ++page) {
        if (!pageWanted(page, options.pages)) continue;
        if (p.firstPage != 0) {
            p.laterPages = true;
            break;
        }
        p.firstPage = page;
    }
    if (p.firstPage == 0) return p;
    try {
        MemoryBudget::NoWaiting notNow;
        p.first = readNow(*p.file, p.firstPage);
    } catch (const MemoryBudget::Busy&) {
        p.first = PageRead();  // read when its turn comes
    } catch (...) {
        p.first.failure = std::current_exception();
        p.first.done = true;
    }
    return p;
}

std::vector<FileReport> processFile(const InputItem& input, const RunOptions& options, PreparedFile p) {
    std::vector<FileReport> reports;
    if (!p.file) {
        reports.push_back(std::move(p.opening));
        return reports;
    }
    const ScanFile& file = *p.file;
    for (int page = 1; page <= file.pages(); ++page) {
        if (!pageWanted(page, options.pages)) continue;
        FileReport r;
        r.file = input.path;
        r.page = page;
        r.pages = file.pages();
        if (reports.empty()) r.log = p.opening.log;
        guarded(&r, [&] { processPage(input, file, page, options, &r, page == p.firstPage ? &p.first : nullptr); });
        reports.push_back(std::move(r));
    }
    if (reports.empty()) {
        FileReport& opening = p.opening;
        opening.format = file.format();
        opening.pages = file.pages();
        opening.error = "no page of the " + std::to_string(file.pages()) + " in the file is among --pages";
        reports.push_back(std::move(opening));
    }
    return reports;
}

}  // namespace ra_tool
