#include "review_command.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "batch_state.h"
#include "review_project.h"
#include "review_server.h"

namespace ra_tool {

namespace fs = std::filesystem;

namespace {

std::mutex runningMutex;
std::string runningSidecar;

}  // namespace

bool reviewRoot(const std::vector<std::string>& paths, std::string* root, std::vector<std::string>* files,
                std::string* why) {
    std::error_code ec;
    files->clear();
    if (paths.size() == 1 && fs::is_directory(paths[0], ec)) {
        *root = fs::canonical(paths[0], ec).string();
        return !ec;
    }
    std::vector<fs::path> real;
    for (const std::string& p : paths) {
        if (!fs::is_regular_file(p, ec)) {
            *why = p + " is neither a folder nor a file";
            return false;
        }
        real.push_back(fs::canonical(p, ec));
    }
    fs::path common = real[0].parent_path();
    for (const fs::path& p : real)
        while (p.string().rfind(common.string() + "/", 0) != 0) common = common.parent_path();
    *root = common.string();
    for (const fs::path& p : real) files->push_back(p.lexically_relative(common).generic_string());
    return true;
}

std::string reviewInterrupted() {
    std::lock_guard<std::mutex> lock(runningMutex);
    if (runningSidecar.empty()) return {};
    return "region-analyze: review stopped; the project's state is saved in " + runningSidecar + "\n";
}

int runReview(const CliSettings& s, const RunOptions& run) {
    ReviewSettings settings;
    std::string why;
    if (!reviewRoot(s.reviewPaths, &settings.root, &settings.only, &why)) {
        std::fprintf(stderr, "region-analyze: review: %s\n", why.c_str());
        return 2;
    }
    settings.run = run;
    settings.run.cropDirectory.clear();  // crops are written on approval
    settings.optionsHash = optionsKey(run);
    settings.jobs = s.jobs;
    settings.toolVersion = RA_VERSION;
    std::signal(SIGPIPE, SIG_IGN);  // a client gone mid-transfer is its own loss
    try {
        ReviewProject project(settings);
        ReviewServer server(project, randomToken());
        if (server.bind(s.port) < 0) {
            std::fprintf(stderr, "region-analyze: review: cannot listen on 127.0.0.1:%d\n", s.port);
            return 1;
        }
        {
            std::lock_guard<std::mutex> lock(runningMutex);
            runningSidecar = sidecarDir(settings.root);
        }
        project.startAnalysis();
        std::printf("%s\n", server.url().c_str());
        std::fflush(stdout);
        if (s.openBrowser && std::system("command -v xdg-open >/dev/null 2>&1") == 0) {
            std::string cmd = "xdg-open '" + server.url() + "' >/dev/null 2>&1 &";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "region-analyze: review: xdg-open failed\n");
        }
        bool ok = server.listen();
        project.stopAnalysis();
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "region-analyze: review: %s\n", e.what());
        return 1;
    }
}

}  // namespace ra_tool
