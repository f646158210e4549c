#include "options.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <thread>

#include "defaults.h"
#include "region_analyzer.h"

namespace ra_tool {

namespace {

// A blank line between examples and the command indented below its comment:
// help2man then keeps each line its own paragraph in the manual page.
const char* const kExamples = R"(Examples:
  # a summary per scan, its photos drawn on it and cut out upright
    region-analyze --overlay out/ --crop out/crops scans/*.png

  # a folder of scans as JSON Lines, JPEG crops in a mirrored tree
    region-analyze --json --recursive --crop crops --format jpg archive/ > results.jsonl

  # a scan from a pipe, one JSON object per page
    cat scan.tif | region-analyze --json -
)";

}  // namespace

// Splits at commas and appends one inclusive pair per item, in the order written; overlaps and
// duplicates are kept. "1,3-5" gives (1,1) and (3,5), and "3-" gives (3, 2^30). An empty text or a
// trailing comma yields an empty item, which fails. On failure the ranges may already hold the
// items before the bad one, so use them only after true.
bool parsePageList(const std::string& text, std::vector<std::pair<int, int>>* ranges) {
    ranges->clear();
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        size_t dash = item.find('-');
        char* end = nullptr;
        long first = std::strtol(item.c_str(), &end, 10);
        // strtol leaves end at the start when it finds no digits. A leading dash, as in "-3", is
        // read as a negative number and falls to the test against 1, since pages count from 1.
        if (end == item.c_str() || first < 1) return false;
        long last = first;
        if (dash != std::string::npos) {
            const char* rest = item.c_str() + dash + 1;
            last = *rest ? std::strtol(rest, &end, 10) : 1L << 30;  // "3-": to the end
            // A closed range must have a number after the dash, nothing behind that number, and
            // must not run backwards: "5-3" and "3-5x" both fail.
            if (*rest && (end == rest || *end || last < first)) return false;
        } else if (*end) {
            return false;
        }
        // The cap at 2^30 keeps the upper end within int where long is wider, and gives "3-" and
        // an enormous written end the same value.
        ranges->emplace_back(static_cast<int>(first), static_cast<int>(std::min(last, 1L << 30)));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return !ranges->empty();
}

int defaultJobs() {
    // Each job holds about 20 bytes per pixel (scan and planes): 170 MB for
    // an A4 page at 300 dpi, so the default stays modest.
    unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency() may return 0 when the count is unknown, and the lower bound turns
    // that into one job. So 0 gives 1, 2 gives 2 and 16 gives 4; --jobs can still ask for more.
    return static_cast<int>(std::clamp(hw, 1u, 4u));
}

Options::Options() : app_("Analyse scanner-glass images: document type, photo locations and angles, colour.",
                          "region-analyze") {
    settings_.jobs = defaultJobs();
    settings_.fallbackDpi = kDefaults.fallbackDpi;
    app_.set_version_flag("--version", std::string("region-analyze ") + RA_VERSION);
    app_.get_formatter()->column_width(36);
    app_.footer(kExamples);
    addGeneral();
    addShared(app_);
    app_.get_option("--crop-pages")->needs(app_.get_option("--crop"));
    addReview();
}

void Options::addReview() {
    CliSettings& s = settings_;
    review_ = app_.add_subcommand("review",
                                  "Review the scans of a folder in a web page served on 127.0.0.1: the doubtful ones "
                                  "first, boxes fixed, dates, places and people added, crops written on approval; "
                                  "the state is kept in DIR/.region-analyze (docs/review.md)");
    review_->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    review_->add_option("paths", s.reviewPaths, "The project folder, or scan files (the project is their nearest common folder)")
        ->required();
    review_->add_option("--port", s.port, "Port on 127.0.0.1 (default: a free one)")->check(CLI::Range(0, 65535));
    review_->add_flag("--open", s.openBrowser, "Open the page with xdg-open");
    review_->add_option("-j,--jobs", s.jobs, "Scans analysed at once while the page is served")
        ->check(CLI::Range(1, 256))->capture_default_str();
    review_->add_flag("-v,--verbose", s.verbose, "Each analysed scan on standard error");
    addShared(*review_);
}

void Options::addGeneral() {
    CliSettings& s = settings_;
    app_.add_option("files", s.files,
                    "Scans to analyse: any image libvips reads (PNG, JPEG, TIFF, WebP, GIF, BMP, HEIF, JPEG 2000, "
                    "PNM, PDF, ...); - is standard input; a directory with --recursive");
    // A repeated option takes its last value, so that a script can append overrides.
    app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app_.add_flag("--json", s.json, "One JSON object per file on standard output (JSON Lines)");
    app_.add_option("--overlay", s.overlay,
                    "Write the scan with the results drawn on it: a file (.png, .jpg, .tif, .webp), or a directory "
                    "for several inputs");
    app_.add_option("--crop", s.cropDirectory,
                    "Directory for the photos cut out upright (and a text page deskewed)");
    app_.add_option("-j,--jobs", s.jobs, "Files analysed at once")->check(CLI::Range(1, 256))->capture_default_str();
    app_.add_flag("-q,--quiet", s.quiet, "No progress bar and no summary at the end");
    app_.add_flag("-v,--verbose", s.verbose, "Per file on standard error: stage timings, the resolution and why");
    app_.add_option("--trace", s.traceDirectory,
                    "Directory for the pipeline's trace: per scan DIR/<name>/trace.json with every decision and "
                    "its figures, and the stage images as PNG");
    app_.add_flag("-r,--recursive", s.recursive,
                  "Read the images in directories given as input, and below them; the tool's own output folders "
                  "(marked by a .region-analyze-output file, or outputs of this run) and review sidecars are skipped");
    app_.add_flag("--skip-done", s.skipDone,
                  "Skip the scans whose crops an earlier run wrote to --crop with the same options from the file as "
                  "it is now (the crop folder's record), and the scans approved or edited in a review project");
    app_.add_flag("--resume", s.resume,
                  "Continue an interrupted batch: skip as --skip-done does, and print the records of the skipped scans "
                  "again as they were stored, so that the output is complete");
}

void Options::addShared(CLI::App& app) {
    CliSettings& s = settings_;
    app.add_option("--dpi", s.dpi, "Resolution of the scans, overriding the files' own")
        ->check(CLI::Range(kDpiRange.lo, kDpiRange.hi));
    app.add_option("--fallback-dpi", s.fallbackDpi, "Resolution assumed for a file that records none")
        ->check(CLI::Range(kDpiRange.lo, kDpiRange.hi))
        ->capture_default_str();
    app.add_flag("--exact", s.exact,
                  "Report the analyzer's exact answers alone: no print refinement, no page-skew search");
    std::map<std::string, AlbumMode> albumModes{{"auto", AlbumMode::Auto}, {"on", AlbumMode::On}, {"off", AlbumMode::Off}};
    app.add_option("--album", s.album,
                    "Album pages: every print on a page that covers the glass found and cut out. auto: when the "
                    "border shows a page rather than empty glass, holds prints and is no printed page; on: always; "
                    "off: never (--exact: off)")
        ->transform(CLI::CheckedTransformer(albumModes, CLI::ignore_case))->default_str("auto");
    app.add_option("--set", s.overrides,
                    "Override one tunable of the pipeline, module.name=value (e.g. pipeline.colour_chroma=20); "
                    "repeatable; docs/tunables.md lists them")
        ->allow_extra_args(false);
    app.add_option("--pages", s.pages, "Pages of multi-page TIFF and PDF files to analyse, e.g. 1,3-5 (default: all)")
        ->check([](const std::string& v) {
            std::vector<std::pair<int, int>> r;
            return parsePageList(v, &r) ? std::string() : "not a list of pages like 1,3-5";
        });
    app.add_option("--max-pixels", s.maxPixels,
                    "Refuse pages of more pixels (default: the analyzer's limit, 2^29 - 1)")
        ->check(CLI::Range(int64_t{1}, int64_t{RegionAnalyzer::kMaxPixels}));
    app.add_option("--max-memory", s.maxMemoryMb,
                    "Memory in MB that all jobs together may hold; a page waits until it fits beside the others "
                    "(default: three quarters of the physical memory)")
        ->check(CLI::Range(int64_t{64}, int64_t{1} << 40));
    app.add_option("--pdf-dpi", s.renderDpi, "Resolution at which PDF and SVG pages are rendered (--dpi wins)")
        ->check(CLI::Range(kRenderDpiRange.lo, kRenderDpiRange.hi))->capture_default_str();
    addOutputs(app);
    addDocumentData(app);
    addBands(app);
    addSetters(app);
}

void Options::addOutputs(CLI::App& app) {
    CliSettings& s = settings_;
    const char* group = "Crops";
    app.add_option("--format", s.outputFormat,
                    "File format of the crops: png, jpg, tiff or webp (default: JPEG and WebP input keep "
                    "theirs, all else PNG)")
        ->check(CLI::IsMember({"png", "jpg", "jpeg", "tiff", "tif", "webp"}))->group(group);
    app.add_option("--quality", s.quality, "JPEG and WebP quality, 1-100 (default 92)")
        ->check(CLI::Range(1, 100))->group(group);
    std::map<std::string, Interpolation> kernels{{"nearest", Interpolation::Nearest},
                                                 {"bilinear", Interpolation::Bilinear},
                                                 {"bicubic", Interpolation::Bicubic},
                                                 {"lanczos", Interpolation::Lanczos}};
    app.add_option("--interpolate", s.interpolation, "Resampling of turned crops: nearest, bilinear, bicubic, lanczos")
        ->transform(CLI::CheckedTransformer(kernels, CLI::ignore_case))->default_str("lanczos")->group(group);
    std::map<std::string, CropTo> parts{{"print", CropTo::Print}, {"picture", CropTo::Picture}};
    app.add_option("--crop-to", s.cropTo,
                    "What a photo crop holds: print (the whole print, border included) or picture (inside the border)")
        ->transform(CLI::CheckedTransformer(parts, CLI::ignore_case))->default_str("print")->group(group);
    app.add_option("--margin", s.marginMm, "Extra border around each photo crop, mm")
        ->check(CLI::Range(0.0, 100.0))->group(group);
    app.add_flag("--keep-rgb", s.keepRgb, "Write gray photos as RGB, as the scan is")->group(group);
    app.add_flag("--crop-pages", s.cropPages,
                 "Also write each album page upright, captions and all, as {stem}_page{n} in the crop folder "
                 "(a spread: its two pages)")
        ->group(group);
    app.add_option("--name", s.nameTemplate,
                    "Crop file names without extension, from {stem}, {page} and {index} "
                    "(default {stem}_photo{index}; a multi-page file adds _p{page})")
        ->check([](const std::string& v) {
            if (v.find("{index}") == std::string::npos) return std::string("the template needs {index}");
            // A name, not a path: crops stay in the --crop folder.
            if (v.find('/') != std::string::npos) return std::string("the template is a file name and may hold no /");
            return std::string();
        })
        ->group(group);
}

void Options::addDocumentData(CLI::App& app) {
    AnalysisParams& p = settings_.params;
    const char* group = "Analysis parameters";
    app.add_option("--line-rate", p.lineRate, "A large area with a lower density is line art")
        ->check(CLI::Range(0.0, 1.0))->capture_default_str()->group(group);
    app.add_option("--photo-rate", p.photoRate, "Histogram correlation above which an area is a photo")
        ->check(CLI::Range(-1.0, 1.0))->capture_default_str()->group(group);
    app.add_option("--gray-rate", p.grayRate, "Density above which a gray photo candidate is a photo")
        ->check(CLI::Range(0.0, 1.0))->capture_default_str()->group(group);
    app.add_option("--min-font-mm", p.minFontMm, "Smallest character size, mm; smaller marks are dust")
        ->check(CLI::Range(0.0, 100.0))->capture_default_str()->group(group);
    app.add_option("--min-photo-w-mm", p.minPhotoWMm, "Smallest photo width, mm")
        ->check(CLI::Range(0, 1000))->capture_default_str()->group(group);
    app.add_option("--min-photo-h-mm", p.minPhotoHMm, "Smallest photo height, mm")
        ->check(CLI::Range(0, 1000))->capture_default_str()->group(group);
    app.add_option("--photo-per", p.photoPer, "Photo share of the marked pixels (%) that makes a photo document")
        ->check(CLI::Range(0, 100))->capture_default_str()->group(group);
    app.add_option("--edge-diff", p.edgeDiff, "Edge test threshold (sum of the three Laplacian responses)")
        ->check(CLI::Range(0, 6120))->capture_default_str()->group(group);
    app.add_option("--limit-edge", p.limitEdge, "Widest light frame trimmed off a photo, pixels")
        ->check(CLI::Range(0, 10000))->capture_default_str()->group(group);
}

void Options::addBands(CLI::App& app) {
    const char* group = "Border bands (e.g. a lid shadow)";
    Band* bands[4] = {&settings_.params.top, &settings_.params.bottom, &settings_.params.left, &settings_.params.right};
    const char* names[4] = {"top", "bottom", "left", "right"};
    app.add_option("--band-mm", settings_.bandMm, "Width of all four border bands, mm")
        ->check(CLI::Range(0.0, 1000.0))->group(group);
    app.add_option("--band-thre", settings_.bandThreshold, "Gray threshold inside all four bands")
        ->check(CLI::Range(0, 255))->group(group);
    for (int i = 0; i < 4; ++i) {
        std::string side = names[i];
        sideWidth_[i].push_back(app.add_option("--band-" + side + "-mm", bands[i]->widthMm, "Width of the " + side + " band, mm")
                            ->check(CLI::Range(0.0, 1000.0))->capture_default_str()->group(group));
        sideThreshold_[i].push_back(app.add_option("--band-" + side + "-thre", bands[i]->threshold,
                                            "Gray threshold inside the " + side + " band")
                                ->check(CLI::Range(0, 255))->capture_default_str()->group(group));
    }
}

void Options::addSetters(CLI::App& app) {
    AnalysisParams& p = settings_.params;
    const char* group = "Analysis parameters";
    app.add_option("--two-threshold", p.twoThreshold, "Gray threshold of binarisation")
        ->check(CLI::Range(0, 255))->capture_default_str()->group(group);
    app.add_option("--sat-threshold", p.satThreshold, "Colour threshold, fraction of full saturation")
        ->check(CLI::Range(0.0, 1.0))->capture_default_str()->group(group);
    app.add_option("--draw-per", p.drawPer, "Text share (%) below which text with drawings is a drawing")
        ->check(CLI::Range(0, 100))->capture_default_str()->group(group);
    app.add_option("--line-per", p.linePer, "Text share (%) below which text with line art is a drawing")
        ->check(CLI::Range(0, 100))->capture_default_str()->group(group);
}

// --band-mm and --band-thre set every side that its own option leaves alone.
void Options::applyBandShorthand() {
    Band* bands[4] = {&settings_.params.top, &settings_.params.bottom, &settings_.params.left, &settings_.params.right};
    auto given = [](const std::vector<CLI::Option*>& options) {
        size_t n = 0;
        for (const CLI::Option* o : options) n += o->count();
        return n > 0;
    };
    for (int i = 0; i < 4; ++i) {
        if (settings_.bandMm >= 0.0 && !given(sideWidth_[i])) bands[i]->widthMm = settings_.bandMm;
        if (settings_.bandThreshold >= 0 && !given(sideThreshold_[i])) bands[i]->threshold = settings_.bandThreshold;
    }
}

int Options::parse(int argc, char** argv) {
    try {
        app_.parse(argc, argv);
        settings_.review = review_->parsed();
        // The files are required unless a subcommand takes their place.
        if (!settings_.review && settings_.files.empty()) throw CLI::RequiredError("files");
    } catch (const CLI::ParseError& e) {
        int status = app_.exit(e);
        return status == 0 ? 0 : 2;
    }
    applyBandShorthand();
    return -1;
}

}  // namespace ra_tool
