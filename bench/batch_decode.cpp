// Decoding alone, as region-analyze decodes: every page of every file read
// through the tool's reader (ScanFile::readPage) on the tool's job pool and
// memory budget, then dropped. The yardstick of bench/batch_throughput.py.
//
//   batch_decode [-j N] FILE...    prints {"files","pages","seconds","files_per_s"}
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_io.h"
#include "job_runner.h"
#include "memory_budget.h"

int main(int argc, char** argv) {
    int jobs = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) jobs = std::atoi(argv[++i]);
        else files.emplace_back(argv[i]);
    }
    if (files.empty() || jobs < 1) {
        std::fprintf(stderr, "usage: batch_decode [-j N] FILE...\n");
        return 2;
    }
    ra_tool::initImageLibrary(argv[0]);
    ra_tool::MemoryBudget budget(ra_tool::defaultMemoryBudget());
    std::vector<int> pages(files.size(), 0);
    std::vector<std::string> errors(files.size());
    auto start = std::chrono::steady_clock::now();
    ra_tool::runJobs(
        files.size(), jobs,
        [&](size_t i) {
            try {
                ra_tool::ReadOptions read;
                read.budget = &budget;
                ra_tool::ScanFile file(files[i], read);
                for (int p = 1; p <= file.pages(); ++p, ++pages[i]) file.readPage(p);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        },
        [](size_t) {}, [](size_t) {});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    int total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        total += pages[i];
        if (!errors[i].empty()) std::fprintf(stderr, "batch_decode: %s: %s\n", files[i].c_str(), errors[i].c_str());
    }
    std::printf("{\"files\": %zu, \"pages\": %d, \"seconds\": %.4f, \"files_per_s\": %.3f}\n", files.size(), total,
                seconds, static_cast<double>(files.size()) / seconds);
    return 0;
}
