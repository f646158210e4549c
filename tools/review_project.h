// The review project while the server runs: the scans' states in memory
// and on disk, their analysis on worker threads, and the changes a person
// makes (edit, reset, approve, export). Every change is saved before it is
// answered, so that stopping at any moment loses nothing answered.
// Entry points in data-flow order: ReviewProject (opens and walks),
// startAnalysis, the JSON views, the changes, stopAnalysis.
#ifndef REGION_ANALYZE_REVIEW_PROJECT_H
#define REGION_ANALYZE_REVIEW_PROJECT_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "process.h"
#include "project_state.h"

namespace ra_tool {

struct ReviewSettings {
    std::string root;                // the project's folder
    std::vector<std::string> only;   // files relative to root (review FILES...); empty: every scan below root
    RunOptions run;
    std::string optionsHash;         // optionsKey(run): a changed one analyses the scans again
    int jobs = 1;
    std::string toolVersion;
};

// A change's answer: the HTTP status and its JSON body.
struct Reply {
    int status = 200;
    ordered_json body;
};

// Why an edit is not one (empty when it is): the contract's shape and ranges.
std::string editRefusal(const ordered_json& edit);

class ReviewProject {
public:
    explicit ReviewProject(ReviewSettings settings);  // throws StateError
    ~ReviewProject();
    ReviewProject(const ReviewProject&) = delete;
    ReviewProject& operator=(const ReviewProject&) = delete;

    void startAnalysis();
    void stopAnalysis();  // the scan being analysed finishes and is saved
    void waitForAnalysis();

    const std::string& root() const { return settings_.root; }
    const ProjectInfo& info() const { return info_; }

    ordered_json projectJson() const;
    ordered_json listJson() const;
    Reply scanJson(const std::string& id) const;
    Reply edgesJson(const std::string& id) const;

    Reply putEdit(const std::string& id, const ordered_json& body);
    Reply resetEdit(const std::string& id, const ordered_json& body);
    Reply approve(const std::string& id, const ordered_json& body);
    Reply approveReady();
    Reply exportAll();

    // The scan's file or its k-th crop (1-based), resolved at this moment:
    // false with *status 404 (no such scan or crop) or 403 (it leads out of the root).
    bool scanFile(const std::string& id, std::string* path, int* page, int* status) const;
    bool cropFile(const std::string& id, int k, std::string* path, int* status) const;
    bool state(const std::string& id, ScanState* out) const;

private:
    ReviewSettings settings_;
    ProjectInfo info_;
    mutable std::mutex data_;   // scans_ and index_, held briefly
    std::mutex changes_;        // one change at a time, held through its work
    std::vector<ScanState> scans_;
    std::map<std::string, size_t> index_;
    std::vector<std::string> toAnalyse_;  // ids, in file order
    std::atomic<size_t> nextToAnalyse_{0};
    std::atomic<size_t> analysed_{0};
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> workers_;

    void walk();
    void analyseOne(const std::string& id);
    void store(ScanState s);  // saves, then replaces the one in memory
    Reply checkedChange(const std::string& id, const ordered_json& body, ScanState* s);
    template <class Fn>
    Reply changed(const std::string& id, const ordered_json& body, Fn&& fn);
    Reply approveLocked(ScanState s);
    std::string inside(const std::string& relative, int* status) const;
};

}  // namespace ra_tool

#endif
