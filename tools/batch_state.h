// What a batch run knows of earlier work on its inputs: the key of the
// options that make a scan's answers and crops, the review project a scan
// lies in and a person's edit of it, and whether a scan is done already
// (--skip-done, --resume).
// Entry points in the order a run uses them: optionsKey, ReviewProjects,
// earlierWork, editOf.
#ifndef REGION_ANALYZE_BATCH_STATE_H
#define REGION_ANALYZE_BATCH_STATE_H

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "crop_set.h"
#include "process.h"
#include "project_state.h"
#include "report.h"

namespace ra_tool {

// 16 hex digits that change with every option the answers or the crops
// depend on (not with the overlay, the trace, the jobs or -v).
std::string optionsKey(const RunOptions& run);

// The review projects the inputs lie in: the nearest folder at or above an
// input's own that holds .region-analyze/project.json.
class ReviewProjects {
public:
    // false when path lies in no project or its page has no state yet.
    // Throws StateError for a project or state this tool cannot read.
    bool scanState(const std::string& path, int page, ScanState* out);

private:
    std::mutex mutex_;
    std::map<std::string, std::string> rootOf_;  // folder -> project root, "" for none
    std::string rootFor(const std::string& folder);
};

// Why a scan need not be analysed again, with the records printed for its
// pages back then, in page order.
struct EarlierWork {
    enum class Kind { None, Cropped, Reviewed } kind = Kind::None;
    std::vector<std::string> records;
    bool done() const { return kind != Kind::None; }
};

// Done means: every wanted page's crops are in the crop folder's record,
// written with the same options from the file as it is now (size and
// mtime), each with its record; or every wanted page approved or edited in
// the review project, for the file as it is now.
EarlierWork earlierWork(const InputItem& item, const RunOptions& run, const CropFolder* crops,
                        ReviewProjects* projects);

// A person's edit of the scan, when it was made on the file as it is now:
// its photos as JSON text and as boxes. false without one.
bool editOf(const ScanState& state, const SourceStamp& now, std::string* photosJson, std::vector<EditedPhoto>* photos);

}  // namespace ra_tool

#endif
