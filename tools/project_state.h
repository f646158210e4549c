// A review project's state on disk: the sidecar <root>/.region-analyze/
// with project.json and one scans/<id>.json per scan page (docs/review.md).
// Entry points in the order a run uses them: openProject (or loadProject),
// findScans, scanId, loadScans / loadScan, recordChange, saveScan,
// queueOrder. Every file is written atomically (atomic_file.h); a sidecar
// of a newer version than this tool knows is refused, never overwritten.
#ifndef REGION_ANALYZE_PROJECT_STATE_H
#define REGION_ANALYZE_PROJECT_STATE_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ra_tool {

using ordered_json = nlohmann::ordered_json;

constexpr int kProjectVersion = 1;
constexpr int kScanStateVersion = 1;
constexpr const char* kSidecarName = ".region-analyze";
constexpr const char* kOutputMarker = ".region-analyze-output";

// A sidecar this tool cannot read or must not write: a newer version, a
// file that is not one of ours, a broken file.
class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ScanStatus { Pending, Review, Ready, Approved, Edited, Failed };
const char* statusName(ScanStatus status);
bool statusNamed(const std::string& name, ScanStatus* status);

enum class HistoryAction { Analyse, Edit, Approve, Write, Reset };
const char* actionName(HistoryAction action);

struct ProjectInfo {
    int version = kProjectVersion;
    std::string created;  // ISO-8601, UTC
    std::string tool;     // the version that created it
    std::string cropDir = "crops";
};

struct SourceStamp {
    int64_t size = -1;
    int64_t mtimeNs = 0;
    bool operator==(const SourceStamp& o) const { return size == o.size && mtimeNs == o.mtimeNs; }
    bool operator!=(const SourceStamp& o) const { return !(*this == o); }
};

// One scan page. answer, review, edit and history are kept as the JSON
// they are stored as: answer is exactly the tool's --json record.
struct ScanState {
    std::string id;
    std::string file;  // relative to the root, '/' separators
    int page = 1;
    SourceStamp source;
    std::string options;  // hash of the analysis options that made answer
    int64_t revision = 0;
    ScanStatus status = ScanStatus::Pending;
    ordered_json review = ordered_json{{"needed", false}, {"reasons", ordered_json::array()}};
    ordered_json answer = nullptr;
    ordered_json edit = nullptr;
    std::vector<std::string> written;
    ordered_json history = ordered_json::array();
};

ordered_json toJson(const ScanState& s);
// Throws StateError naming what is wrong (a newer version, a missing field).
ScanState scanFromJson(const ordered_json& j);

// 16 hex digits of FNV-1a 64 over "<relative path>#<page>".
std::string scanId(const std::string& relativePath, int page);
uint64_t fnv1a64(const std::string& bytes, uint64_t hash = 14695981039346656037ull);

std::string sidecarDir(const std::string& root);
std::string scanStatePath(const std::string& root, const std::string& id);
std::string thumbPath(const std::string& root, const std::string& id);
std::string isoNow();

// Reads <root>/.region-analyze/project.json; creates the sidecar when there
// is none. Throws StateError.
ProjectInfo openProject(const std::string& root, const std::string& toolVersion);
ProjectInfo loadProject(const std::string& root);  // throws StateError when absent too
void saveProject(const std::string& root, const ProjectInfo& info);

// The scan files below root, relative, '/' separators, in name order: the
// sidecar, hidden folders and every folder holding the output marker are
// skipped, as are symbolic links that lead outside the root.
std::vector<std::string> findScans(const std::string& root);
SourceStamp stampOf(const std::string& path);  // size -1 when it cannot be read

// false when the scan has no state yet. Throws StateError on a broken or newer file.
bool loadScan(const std::string& root, const std::string& id, ScanState* out);
// Every stored scan, in file then page order; broken files are skipped and named in *skipped.
std::vector<ScanState> loadScans(const std::string& root, std::vector<std::string>* skipped = nullptr);
// Atomic: a crash leaves the old file or the new one. Throws ImageError.
void saveScan(const std::string& root, const ScanState& s);
// revision + 1 and a history entry; the caller saves.
void recordChange(ScanState* s, HistoryAction action);

// The lowest photo confidence of the answer, else its class confidence;
// null without an answer.
ordered_json scanConfidence(const ScanState& s);
// Indices of scans in review order: review (lowest confidence first),
// failed, ready, pending, edited, approved; ties in file, then page order.
std::vector<size_t> queueOrder(const std::vector<ScanState>& scans);

}  // namespace ra_tool

#endif
