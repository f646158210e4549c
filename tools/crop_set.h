// The record of an output folder and the crops of a scan written as one set.
// Every folder the tool writes outputs to holds the marker file
// .region-analyze-output, so that a recursive run never takes outputs for
// inputs. In a crop folder the marker is also the record of what each scan
// page last wrote there (JSON, written atomically), which lets a re-run
// remove the crops of a scan's previous set that its new set does not
// replace (never a file the tool did not write) and lets --skip-done and
// --resume see what is done already.
// Entry points in the order a run uses them: markOutputFolder,
// holdsOutputMarker, CropFolder (find, replace, attachRecord, save),
// cropSetKey.
#ifndef REGION_ANALYZE_CROP_SET_H
#define REGION_ANALYZE_CROP_SET_H

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "project_state.h"

namespace ra_tool {

// Writes the marker into dir unless it holds one already. Throws ImageError.
void markOutputFolder(const std::string& dir);
bool holdsOutputMarker(const std::string& dir);

// "<subdir>/<stem>#<page>" (no subdir: "<stem>#<page>"): the key of one scan
// page's set, the same for the batch and the review server.
std::string cropSetKey(const std::string& subdir, const std::string& stem, int page);

// What one scan page last wrote to a crop folder.
struct CropSet {
    std::vector<std::string> files;  // relative to the folder, in photo order
    SourceStamp source;              // of the input, when they were written
    std::string options;             // the run's options key (optionsKey)
    int pages = 1;                   // of the input file
    bool edited = false;             // cut from a person's edited boxes
    std::string record;              // the JSON line printed for the page; empty: none yet
};

class CropFolder {
public:
    // Reads the folder's record; none, a broken one or another program's
    // counts as empty (so nothing is ever removed on its word).
    explicit CropFolder(std::string dir);

    const std::string& dir() const { return dir_; }
    // false when no set is recorded for the key.
    bool find(const std::string& key, CropSet* out) const;
    // Commits every pending file, then removes the files of the key's
    // previous set that the new one does not name, then records the new set
    // (saved at most once a second; save() at the end). Throws ImageError;
    // on a failed commit the previous set is left in place.
    void replace(const std::string& key, std::vector<std::unique_ptr<AtomicFile>> pending, CropSet set);
    // The record printed for a page whose set is recorded.
    void attachRecord(const std::string& key, const std::string& record);
    void save();  // throws ImageError

private:
    std::string dir_;
    mutable std::mutex mutex_;
    std::map<std::string, CropSet> sets_;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point saved_{};
    void saveLocked();
    bool claimedElsewhere(const std::string& key, const std::string& file) const;
};

}  // namespace ra_tool

#endif
