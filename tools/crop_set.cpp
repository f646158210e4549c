#include "crop_set.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "image.h"

namespace ra_tool {

namespace {

using json = nlohmann::ordered_json;

constexpr const char* kRecordFormat = "region-analyze-output";
constexpr int kRecordVersion = 1;
// A batch of thousands of scans must not rewrite the record thousands of
// times; an interrupted run loses at most this much of it (those scans are
// then analysed again, and their old crops stay).
constexpr std::chrono::seconds kSaveEvery{1};

std::string markerPath(const std::string& dir) { return dir + "/" + kOutputMarker; }

json emptyRecord() { return json{{"format", kRecordFormat}, {"version", kRecordVersion}, {"sets", json::object()}}; }

// A name the record may give: inside the folder, no way up or out.
bool insideFolder(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return false;
    std::stringstream parts(relative);
    std::string part;
    while (std::getline(parts, part, '/'))
        if (part == ".." || part.empty()) return false;
    return true;
}

bool regularFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CropSet setFromJson(const json& j) {
    CropSet s;
    for (const json& f : j.at("files"))
        if (insideFolder(f.get<std::string>())) s.files.push_back(f.get<std::string>());
    s.source.size = j.at("source").at("size").get<int64_t>();
    s.source.mtimeNs = j.at("source").at("mtime_ns").get<int64_t>();
    s.options = j.at("options").get<std::string>();
    s.pages = j.value("pages", 1);
    s.edited = j.value("edited", false);
    s.record = j.value("record", std::string());
    return s;
}

json setJson(const CropSet& s) {
    json j{{"files", s.files},
           {"source", json{{"size", s.source.size}, {"mtime_ns", s.source.mtimeNs}}},
           {"options", s.options},
           {"pages", s.pages},
           {"edited", s.edited}};
    if (!s.record.empty()) j["record"] = s.record;
    return j;
}

}  // namespace

void markOutputFolder(const std::string& dir) {
    if (holdsOutputMarker(dir)) return;
    writeTextAtomic(markerPath(dir), emptyRecord().dump() + "\n", AtomicFile::Claim::Rewritten);
}

bool holdsOutputMarker(const std::string& dir) { return access(markerPath(dir).c_str(), F_OK) == 0; }

std::string cropSetKey(const std::string& subdir, const std::string& stem, int page) {
    return (subdir.empty() ? std::string() : subdir + "/") + stem + "#" + std::to_string(page);
}

CropFolder::CropFolder(std::string dir) : dir_(std::move(dir)) {
    std::ifstream in(markerPath(dir_), std::ios::binary);
    if (!in) return;
    try {
        json j = json::parse(in);
        if (j.value("format", std::string()) != kRecordFormat || j.value("version", 0) != kRecordVersion) return;
        for (const auto& [key, value] : j.at("sets").items()) sets_[key] = setFromJson(value);
    } catch (const std::exception&) {
        sets_.clear();
    }
}

bool CropFolder::find(const std::string& key, CropSet* out) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sets_.find(key);
    if (it == sets_.end()) return false;
    *out = it->second;
    return true;
}

void CropFolder::replace(const std::string& key, std::vector<std::unique_ptr<AtomicFile>> pending, CropSet set) {
    for (std::unique_ptr<AtomicFile>& f : pending) f->commit();
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sets_.find(key);
    if (it != sets_.end()) {
        const std::set<std::string> kept(set.files.begin(), set.files.end());
        for (const std::string& old : it->second.files) {
            const std::string path = dir_ + "/" + old;
            // A name the user has since made a link or a folder is left alone,
            // and so is one another scan's set has taken over.
            if (kept.count(old) || !regularFile(path) || !replacementRefusal(path).empty() || claimedElsewhere(key, old))
                continue;
            std::remove(path.c_str());
        }
    }
    sets_[key] = std::move(set);
    dirty_ = true;
    if (std::chrono::steady_clock::now() - saved_ >= kSaveEvery) saveLocked();
}

bool CropFolder::claimedElsewhere(const std::string& key, const std::string& file) const {
    for (const auto& [other, set] : sets_)
        if (other != key && std::find(set.files.begin(), set.files.end(), file) != set.files.end()) return true;
    return false;
}

void CropFolder::attachRecord(const std::string& key, const std::string& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sets_.find(key);
    if (it == sets_.end()) return;
    it->second.record = record;
    dirty_ = true;
    if (std::chrono::steady_clock::now() - saved_ >= kSaveEvery) saveLocked();
}

void CropFolder::save() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dirty_) saveLocked();
}

void CropFolder::saveLocked() {
    json j = emptyRecord();
    for (const auto& [key, set] : sets_) j["sets"][key] = setJson(set);
    writeTextAtomic(markerPath(dir_), j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
                    AtomicFile::Claim::Rewritten);
    dirty_ = false;
    saved_ = std::chrono::steady_clock::now();
}

}  // namespace ra_tool
