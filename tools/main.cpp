// region-analyze: analyse scan files with the region analyzer.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "batch_state.h"
#include "crop_set.h"
#include "input_file.h"
#include "image_io.h"
#include "job_runner.h"
#include "json_output.h"
#include "options.h"
#include "process.h"
#include "progress.h"
#include "review_command.h"
#include "text_output.h"

namespace fs = std::filesystem;
using namespace ra_tool;

namespace {

// Shells report death by signal as 128 plus its number, so SIGINT (2) ends with 130 and SIGTERM
// (15) with 143.
constexpr int kSignalExitBase = 128;

// Returns the status for a wrong command line, 2, so that callers can print and return in one
// statement; failed inputs give 1 instead.
int usageError(const std::string& message) {
    std::fprintf(stderr, "region-analyze: %s\n", message.c_str());
    return 2;
}

// What an interruption reports: the inputs of the run (set once the batch
// starts) and how many of them, in input order, have all their records out.
// A file's records and the count move together under `emitting`, which the
// signal thread takes before it reports (for at most kEmitWait: a blocked
// standard output must not hold the exit up), so that a record already
// written is never reported missing.
struct Batch {
    std::atomic<const std::vector<InputItem>*> items{nullptr};
    std::atomic<size_t> recorded{0};
    std::timed_mutex emitting;
};
constexpr std::chrono::seconds kEmitWait{2};
Batch batch;
constexpr size_t kUnrecordedNamesShown = 20;

void reportInterruption(int sig) {
    const std::vector<InputItem>* items = batch.items.load();
    if (!items) return;
    std::unique_lock<std::timed_mutex> still(batch.emitting, kEmitWait);
    size_t from = batch.recorded.load(), missing = items->size() - from;
    std::fprintf(stderr, "region-analyze: interrupted by signal %d (%s): %zu of %zu file%s without a record", sig,
                 strsignal(sig), missing, items->size(), items->size() == 1 ? "" : "s");
    if (missing == 0) {
        std::fputs("\n", stderr);
        return;
    }
    std::fprintf(stderr, ", every input from number %zu on:\n", from + 1);
    size_t shown = std::min(missing, kUnrecordedNamesShown);
    for (size_t i = from; i < from + shown; ++i)
        std::fprintf(stderr, "region-analyze: no record: %s\n", (*items)[i].path.c_str());
    if (missing > shown) std::fprintf(stderr, "region-analyze: ... and %zu more\n", missing - shown);
}

// SIGINT and SIGTERM are taken by one thread, so that the temporary files
// can be removed with ordinary calls; every other thread has them blocked.
void watchSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        removeTemporaryFiles();
        // Stopping is how a review ends: every change is on disk already.
        std::string review = reviewInterrupted();
        if (!review.empty()) {
            std::fputs(review.c_str(), stderr);
            _exit(0);
        }
        reportInterruption(sig);
        _exit(kSignalExitBase + sig);
    }).detach();
}

std::pair<dev_t, ino_t> identity(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The folders this run writes to, by device and inode: any name of them counts.
std::set<std::pair<dev_t, ino_t>> outputFolders(const CliSettings& s) {
    std::set<std::pair<dev_t, ino_t>> out;
    for (const std::string& dir : {s.cropDirectory, s.overlay, s.traceDirectory}) {
        struct stat st;
        if (!dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.insert(identity(st));
    }
    return out;
}

// Outputs are never inputs: a folder holding the output marker, the review
// sidecar and the folders of this run are passed over (counted in *skipped).
bool outputFolder(const fs::path& dir, const std::set<std::pair<dev_t, ino_t>>& ours) {
    struct stat st;
    if (dir.filename() == kSidecarName || holdsOutputMarker(dir.string())) return true;
    return stat(dir.c_str(), &st) == 0 && ours.count(identity(st));
}

// The inputs as given, directories replaced by the images below them (in
// name order), each with the folder its outputs go to.
bool expandInputs(const CliSettings& s, std::vector<InputItem>* items, int* skipped, std::string* why) {
    const std::set<std::pair<dev_t, ino_t>> ours = outputFolders(s);
    for (const std::string& arg : s.files) {
        std::error_code ec;
        if (!s.recursive || isStdinName(arg) || !fs::is_directory(arg, ec)) {
            items->push_back(InputItem{arg, "", ""});
            continue;
        }
        std::vector<fs::path> found;
        fs::recursive_directory_iterator it(arg, fs::directory_options::none, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (it->is_directory(ec) && outputFolder(p, ours)) {
                it.disable_recursion_pending();
                ++*skipped;
                continue;
            }
            if (p.filename().string().front() == '.') {
                if (it->is_directory(ec)) it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file(ec) && namedAsImage(p.string())) found.push_back(p);
        }
        if (ec) {
            *why = "cannot read directory " + arg + ": " + ec.message();
            return false;
        }
        std::sort(found.begin(), found.end());
        for (const fs::path& p : found)
            items->push_back(InputItem{p.string(), p.lexically_relative(arg).parent_path().string(), ""});
    }
    return true;
}

// A folder the outputs cannot go to is found before the first analysis, not after the last.
bool writableDirectory(const std::string& dir, std::string* why) {
    if (access(dir.c_str(), W_OK | X_OK) == 0) return true;
    *why = "cannot write to directory " + dir + ": " + std::strerror(errno);
    return false;
}

bool makeDirectory(const std::string& dir, std::string* why) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (fs::is_directory(dir)) return writableDirectory(dir, why);
    *why = "cannot create directory " + dir + ": " + (ec ? ec.message() : std::string("not a directory"));
    return false;
}

int checkOverrides(const CliSettings& s) {
    for (const std::string& o : s.overrides) {
        char reason[256];
        if (ra_pipeline_check_override(o.c_str(), reason, sizeof reason) != RA_PIPELINE_OK)
            return usageError("--set " + o + ": " + reason);
    }
    return 0;
}

// Everything is checked before anything is created; returns 0 when the
// output places are usable, else the usage status.
int prepareOutputs(const CliSettings& s, std::vector<InputItem>& items, RunOptions* run) {
    std::string why;
    std::error_code ec;
    bool stdinTwice = std::count_if(items.begin(), items.end(), [](const InputItem& i) { return isStdinName(i.path); }) > 1;
    if (stdinTwice) return usageError("standard input (-) can be read only once");
    if (s.exact && s.album == AlbumMode::On)
        return usageError("--exact reports the analyzer's answers alone; it cannot go with --album on");
    if (int bad = checkOverrides(s)) return bad;
    run->overrides = s.overrides;
    run->traceDirectory = s.traceDirectory;
    bool overlayDir = false;
    if (!s.overlay.empty()) {
        overlayDir = items.size() > 1 || s.recursive || fs::is_directory(s.overlay, ec) || s.overlay.back() == '/';
        if (overlayDir && fs::exists(s.overlay, ec) && !fs::is_directory(s.overlay, ec))
            return usageError("--overlay " + s.overlay + " must be a directory for several input files");
        fs::path parent = fs::path(s.overlay).parent_path();
        if (!overlayDir && !parent.empty() && !fs::is_directory(parent, ec))
            return usageError("the directory of --overlay " + s.overlay + " does not exist");
        std::string refusal = overlayDir ? std::string() : replacementRefusal(s.overlay);
        if (!refusal.empty()) return usageError("--overlay " + s.overlay + ": " + refusal);
        if (!overlayDir && !formatNamed(fs::path(s.overlay).extension().string(), &run->overlayFormat))
            return usageError("--overlay " + s.overlay +
                              ": the name must end in .png, .jpg, .jpeg, .tif, .tiff or .webp (or / for a directory)");
        if (!overlayDir && !writableDirectory(parent.empty() ? "." : parent.string(), &why)) return usageError(why);
    }
    if (!s.cropDirectory.empty() && fs::exists(s.cropDirectory, ec) && !fs::is_directory(s.cropDirectory, ec))
        return usageError("--crop " + s.cropDirectory + " is not a directory");
    if (!s.nameTemplate.empty() && s.nameTemplate.find("{stem}") == std::string::npos && items.size() > 1)
        return usageError("--name " + s.nameTemplate + " needs {stem} for several input files");

    if (!s.cropDirectory.empty() || overlayDir) planOutputStems(&items);
    if (overlayDir && !makeDirectory(s.overlay, &why)) return usageError(why);
    if (!s.cropDirectory.empty() && !makeDirectory(s.cropDirectory, &why)) return usageError(why);
    if (!s.traceDirectory.empty() && !makeDirectory(s.traceDirectory, &why)) return usageError(why);
    run->overlay = s.overlay;
    run->overlayIsDirectory = overlayDir;
    run->cropDirectory = s.cropDirectory;
    return 0;
}

RunOptions runOptions(const CliSettings& s) {
    RunOptions run;
    run.params = s.params;
    run.dpiOverride = s.dpi;
    run.fallbackDpi = s.fallbackDpi;
    run.renderDpi = s.renderDpi;
    if (!s.pages.empty()) parsePageList(s.pages, &run.pages);
    run.outputFormat = s.outputFormat;
    run.quality = s.quality;
    run.interpolation = s.interpolation;
    run.cropTo = s.cropTo;
    run.exact = s.exact;
    run.album = s.exact ? AlbumMode::Off : s.album;
    run.marginMm = s.marginMm;
    run.keepRgb = s.keepRgb;
    run.cropPages = s.cropPages;
    run.nameTemplate = s.nameTemplate;
    run.verbose = s.verbose;
    run.maxPixels = s.maxPixels;
    return run;
}

struct Tally {
    std::map<std::string, int> byClass;
    int failed = 0;
    int withWarnings = 0;
    int done = 0;             // skipped: done by an earlier run
    int skippedOutputs = -1;  // output folders passed over; -1: not said (without -v)

    void add(const FileReport& r) {
        if (r.failed()) ++failed;
        const char* cls = r.analysed ? ra_class_name(r.analysis->doc_class) : nullptr;
        if (r.analysed) ++byClass[cls ? cls : "unknown"];
        if (!allWarnings(r).empty()) ++withWarnings;
    }

    std::string line(size_t files, double seconds, int unwritten) const {
        char head[96];
        std::snprintf(head, sizeof head, "region-analyze: %zu file%s in %.2f s", files, files == 1 ? "" : "s", seconds);
        std::string text = head;
        std::string classes;
        for (const char* name : {"photo", "text", "drawing", "mixed", "empty", "unknown"}) {
            auto it = byClass.find(name);
            if (it == byClass.end()) continue;
            classes += (classes.empty() ? "" : ", ") + std::to_string(it->second) + " " + name;
        }
        if (!classes.empty()) text += ": " + classes;
        text += "; " + std::to_string(failed) + " failed; " + std::to_string(withWarnings) + " with warnings";
        if (done > 0) text += "; " + std::to_string(done) + " done earlier, skipped";
        if (skippedOutputs >= 0) text += "; skipped " + std::to_string(skippedOutputs) + " outputs";
        if (unwritten > 0)
            text += "; " + std::to_string(unwritten) + " record" + (unwritten == 1 ? "" : "s") +
                    " not written to standard output";
        return text + "\n";
    }
};

// Standard output may be a full disk or a closed pipe: say so once, count
// the records lost, and fail.
class Output {
public:
    void put(const std::string& text) {
        if (!failed_ && (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)) fail(errno);
    }
    void record(const std::string& text) {
        put(text);
        if (failed_) ++unwritten_;
    }
    bool failed() const { return failed_; }
    int unwritten() const { return unwritten_; }
    bool close() {
        if (!failed_ && (std::fflush(stdout) != 0 || std::ferror(stdout))) fail(errno);
        if (!failed_ && std::fclose(stdout) != 0) fail(errno);
        return !failed_;
    }

private:
    bool failed_ = false;
    int unwritten_ = 0;
    void fail(int err) {
        failed_ = true;
        std::fprintf(stderr, "region-analyze: cannot write to standard output: %s\n", std::strerror(err));
    }
};

void emitReport(const FileReport& r, const CliSettings& s, ProgressBar* bar, Output* out) {
    bar->hide();
    if (s.verbose) {
        std::string who = r.file + (r.pages > 1 ? " page " + std::to_string(r.page) : std::string());
        for (const std::string& line : r.log) std::fprintf(stderr, "region-analyze: %s: %s\n", who.c_str(), line.c_str());
    }
    if (r.failed()) std::fputs(errorLine(r).c_str(), stderr);
    out->record(s.json ? toJsonLine(r) + "\n" : toText(r));
    bar->show();
}

// A scan done by an earlier run, as --resume shows it: the records stored
// then (JSON), or a line saying so.
void emitEarlier(const InputItem& item, const EarlierWork& work, const CliSettings& s, ProgressBar* bar, Output* out) {
    bar->hide();
    if (s.json) {
        for (const std::string& record : work.records) out->record(record + "\n");
    } else {
        out->record(item.path + ": done by an earlier run" +
                    (work.kind == EarlierWork::Kind::Reviewed ? " (approved in the review)" : "") + "; skipped\n");
    }
    bar->show();
}

// Escape codes only for a terminal that shows them.
bool fancyTerminal() {
    const char* term = std::getenv("TERM");
    // Looks at standard error, so redirecting the results alone does not change the answer.
    return isatty(STDERR_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
}

}  // namespace

int main(int argc, char** argv) {
    watchSignals();
    Options options;
    int status = options.parse(argc, argv);
    if (status >= 0) return status;
    const CliSettings& s = options.settings();

    try {
        initImageLibrary(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "region-analyze: %s\n", e.what());
        return 1;
    }
    if (s.review) {
        if (int bad = checkOverrides(s)) return bad;
        RunOptions run = runOptions(s);
        MemoryBudget budget(s.maxMemoryMb > 0 ? static_cast<uint64_t>(s.maxMemoryMb) << 20 : defaultMemoryBudget());
        run.budget = &budget;
        run.outputThreads = static_cast<int>(std::max<size_t>(1, usableProcessors() / static_cast<size_t>(s.jobs)));
        return runReview(s, run);
    }
    std::vector<InputItem> items;
    std::string why;
    int skippedOutputs = 0;
    if (!expandInputs(s, &items, &skippedOutputs, &why)) return usageError(why);
    if (items.empty()) return usageError("no image files in the directories given");
    for (const InputItem& item : items)
        if (!isStdinName(item.path)) protectFromReplacement(item.path);
    RunOptions run = runOptions(s);
    run.outputThreads = static_cast<int>(std::max<size_t>(1, usableProcessors() / static_cast<size_t>(s.jobs)));
    MemoryBudget budget(s.maxMemoryMb > 0 ? static_cast<uint64_t>(s.maxMemoryMb) << 20 : defaultMemoryBudget());
    run.budget = &budget;
    if (int bad = prepareOutputs(s, items, &run)) return bad;
    std::unique_ptr<CropFolder> crops;
    try {
        for (const std::string& dir : {run.cropDirectory, run.overlayIsDirectory ? run.overlay : std::string(), run.traceDirectory})
            if (!dir.empty()) markOutputFolder(dir);
        if (!run.cropDirectory.empty()) crops = std::make_unique<CropFolder>(run.cropDirectory);
    } catch (const std::exception& e) {
        return usageError(e.what());
    }
    run.crops = crops.get();
    run.optionsKey = optionsKey(run);
    ReviewProjects projects;
    run.projects = &projects;
    std::vector<EarlierWork> earlier(items.size());
    if (s.skipDone || s.resume) {
        try {
            for (size_t i = 0; i < items.size(); ++i) earlier[i] = earlierWork(items[i], run, crops.get(), &projects);
        } catch (const std::exception& e) {
            return usageError(e.what());
        }
    }

    auto start = std::chrono::steady_clock::now();
    std::vector<std::vector<FileReport>> reports(items.size());
    std::vector<PreparedFile> prepared(items.size());
    ProgressBar bar(items.size(), !s.quiet && fancyTerminal());
    Tally tally;
    if (s.verbose) tally.skippedOutputs = skippedOutputs;
    Output out;
    batch.items = &items;
    // With no processor left to it, reading ahead only competes with the
    // jobs: 2-4 % slower with 1 and 4 jobs on as many cores (bench/README.md).
    std::function<bool(size_t)> ahead;
    if (static_cast<size_t>(s.jobs) < usableProcessors())
        ahead = [&](size_t i) {
            if (earlier[i].done()) return true;
            prepared[i] = prepareFile(items[i], run);
            return prepared[i].complete();
        };
    runJobs(
        items.size(), s.jobs, ahead,
        [&](size_t i) {
            if (earlier[i].done()) return;
            reports[i] = ahead ? processFile(items[i], run, std::move(prepared[i])) : processFile(items[i], run);
        },
        [&](size_t i) {
            std::lock_guard<std::timed_mutex> emitting(batch.emitting);
            if (earlier[i].done()) {
                ++tally.done;
                if (s.resume) emitEarlier(items[i], earlier[i], s, &bar, &out);
            }
            for (const FileReport& r : reports[i]) {
                emitReport(r, s, &bar, &out);
                if (crops && !r.setKey.empty()) crops->attachRecord(r.setKey, toJsonLine(r));
                tally.add(r);
            }
            reports[i].clear();  // its output is out; free the memory
            batch.recorded = i + 1;
        },
        [&](size_t done) { bar.update(done); });
    bar.finish();
    if (crops) {
        try {
            crops->save();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "region-analyze: %s\n", e.what());
            ++tally.failed;
        }
    }

    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Text output ends with the summary; JSON's, and any after standard output failed, goes to stderr.
    bool summaryOut = !s.quiet && !s.json && !out.failed();
    if (summaryOut) out.put(tally.line(items.size(), seconds, out.unwritten()));
    bool written = out.close();
    if (!s.quiet && !(summaryOut && written)) std::fputs(tally.line(items.size(), seconds, out.unwritten()).c_str(), stderr);
    else if (!written)
        std::fprintf(stderr, "region-analyze: %d record%s not written to standard output\n", out.unwritten(),
                     out.unwritten() == 1 ? "" : "s");
    return tally.failed > 0 || !written ? 1 : 0;
}
