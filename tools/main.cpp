// region-analyze: analyse scan files with the region analyzer.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "job_runner.h"
#include "json_output.h"
#include "options.h"
#include "process.h"
#include "progress.h"
#include "text_output.h"

namespace fs = std::filesystem;
using namespace ra_tool;

namespace {

int usageError(const std::string& message) {
    std::fprintf(stderr, "region-analyze: %s\n", message.c_str());
    return 2;
}

bool makeDirectory(const std::string& dir, std::string* why) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (fs::is_directory(dir, ec)) return true;
    *why = "cannot create directory " + dir + (ec ? ": " + ec.message() : "");
    return false;
}

// Output names come from the input stems, so two inputs must not share one.
bool stemsUnique(const std::vector<std::string>& files, std::string* why) {
    std::map<std::string, std::string> seen;
    for (const std::string& f : files) {
        auto [it, fresh] = seen.emplace(fileStem(f), f);
        if (!fresh) {
            *why = it->second + " and " + f + " would write output files of the same name";
            return false;
        }
    }
    return true;
}

// Returns 0 when the output places are usable, else the usage status.
int prepareOutputs(const CliSettings& s, RunOptions* run) {
    std::string why;
    if (!s.overlay.empty()) {
        std::error_code ec;
        bool dirWanted = s.files.size() > 1 || fs::is_directory(s.overlay, ec) || s.overlay.back() == '/';
        if (dirWanted && fs::exists(s.overlay, ec) && !fs::is_directory(s.overlay, ec))
            return usageError("--overlay " + s.overlay + " must be a directory for several input files");
        if (dirWanted && !makeDirectory(s.overlay, &why)) return usageError(why);
        fs::path parent = fs::path(s.overlay).parent_path();
        if (!dirWanted && !parent.empty() && !fs::is_directory(parent, ec))
            return usageError("the directory of --overlay " + s.overlay + " does not exist");
        run->overlay = s.overlay;
        run->overlayIsDirectory = dirWanted;
    }
    if (!s.cropDirectory.empty()) {
        if (!makeDirectory(s.cropDirectory, &why)) return usageError(why);
        run->cropDirectory = s.cropDirectory;
    }
    bool namedByStem = !s.cropDirectory.empty() || run->overlayIsDirectory;
    if (namedByStem && !stemsUnique(s.files, &why)) return usageError(why);
    return 0;
}

struct Tally {
    std::map<std::string, int> byClass;
    int failed = 0;
    int withWarnings = 0;

    void add(const FileReport& r) {
        if (r.failed()) ++failed;
        if (r.analysed) ++byClass[className(r.analysis) ? className(r.analysis) : "unknown"];
        if (!r.warnings.empty()) ++withWarnings;
    }

    std::string line(size_t files, double seconds) const {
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
        text += "; " + std::to_string(failed) + " failed; " + std::to_string(withWarnings) + " with warnings\n";
        return text;
    }
};

void emitReport(const FileReport& r, bool json, ProgressBar* bar) {
    bar->hide();
    if (r.failed()) std::fputs(errorLine(r).c_str(), stderr);
    if (json) {
        std::string line = toJsonLine(r) + "\n";
        std::fputs(line.c_str(), stdout);
    } else {
        std::fputs(toText(r).c_str(), stdout);
    }
    std::fflush(stdout);
    bar->show();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = options.parse(argc, argv);
    if (status >= 0) return status;
    const CliSettings& s = options.settings();

    RunOptions run;
    run.params = s.params;
    run.dpiOverride = s.dpi;
    run.fallbackDpi = s.fallbackDpi;
    if (int bad = prepareOutputs(s, &run)) return bad;

    auto start = std::chrono::steady_clock::now();
    std::vector<FileReport> reports(s.files.size());
    ProgressBar bar(s.files.size(), !s.quiet && isatty(STDERR_FILENO));
    Tally tally;
    runJobs(
        s.files.size(), s.jobs, [&](size_t i) { reports[i] = processFile(s.files[i], run); },
        [&](size_t i) {
            emitReport(reports[i], s.json, &bar);
            tally.add(reports[i]);
            reports[i] = FileReport{};  // its output is out; free the memory
        },
        [&](size_t done) { bar.update(done); });
    bar.finish();

    if (!s.quiet) {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fputs(tally.line(s.files.size(), seconds).c_str(), s.json ? stderr : stdout);
    }
    return tally.failed > 0 ? 1 : 0;
}
