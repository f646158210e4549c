#include "batch_state.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "units.h"

namespace ra_tool {

namespace {

namespace fs = std::filesystem;

std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string paramsText(const AnalysisParams& p) {
    std::string t;
    for (double v : {p.lineRate, p.photoRate, p.grayRate, p.minFontMm, p.satThreshold}) t += number(v) + ",";
    for (int32_t v : {p.minPhotoWMm, p.minPhotoHMm, p.photoPer, p.edgeDiff, p.limitEdge, p.twoThreshold, p.drawPer, p.linePer})
        t += std::to_string(v) + ",";
    for (const Band& b : {p.top, p.bottom, p.left, p.right}) t += number(b.widthMm) + "/" + std::to_string(b.threshold) + ",";
    return t;
}

bool reviewed(ScanStatus s) { return s == ScanStatus::Approved || s == ScanStatus::Edited; }

// The first wanted page, and the next after page (0: none below limit).
int nextWanted(int page, int limit, const std::vector<std::pair<int, int>>& ranges) {
    for (int p = page + 1; p <= limit; ++p)
        if (pageWanted(p, ranges)) return p;
    return 0;
}

constexpr int kPageLimit = 1 << 30;
constexpr double kDegree = 3.14159265358979323846 / 180.0;

ra_turned_rect rectOf(const ordered_json& j) {
    return ra_turned_rect{j.at("cx").get<double>(), j.at("cy").get<double>(), j.at("w").get<double>(),
                          j.at("h").get<double>(), j.at("angle_deg").get<double>() * kDegree};
}

}  // namespace

std::string optionsKey(const RunOptions& run) {
    std::string t = paramsText(run.params);
    t += std::to_string(run.exact) + "," + std::to_string(static_cast<int>(run.album)) + "," +
         std::to_string(run.dpiOverride) + "," + std::to_string(run.fallbackDpi) + "," + std::to_string(run.renderDpi) + ",";
    for (const auto& [first, last] : run.pages) t += std::to_string(first) + "-" + std::to_string(last) + ";";
    t += "," + run.outputFormat + "," + std::to_string(run.quality) + "," +
         std::to_string(static_cast<int>(run.interpolation)) + "," + std::to_string(static_cast<int>(run.cropTo)) + "," +
         number(run.marginMm) + "," + std::to_string(run.keepRgb) + "," + run.nameTemplate + "," +
         std::to_string(run.maxPixels) + ",";
    for (const std::string& o : run.overrides) t += o + ";";
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(t)));
    return hex;
}

std::string ReviewProjects::rootFor(const std::string& folder) {
    auto it = rootOf_.find(folder);
    if (it != rootOf_.end()) return it->second;
    std::error_code ec;
    std::string root;
    if (fs::exists(fs::path(sidecarDir(folder)) / "project.json", ec)) {
        root = folder;
    } else {
        fs::path parent = fs::path(folder).parent_path();
        if (!parent.empty() && parent != fs::path(folder)) root = rootFor(parent.string());
    }
    rootOf_[folder] = root;
    return root;
}

bool ReviewProjects::scanState(const std::string& path, int page, ScanState* out) {
    std::error_code ec;
    fs::path full = fs::absolute(path, ec).lexically_normal();
    if (ec) return false;
    std::string root;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        root = rootFor(full.parent_path().string());
    }
    if (root.empty()) return false;
    loadProject(root);  // a newer project is refused here, not misread
    const std::string relative = full.lexically_relative(root).generic_string();
    return loadScan(root, scanId(relative, page), out);
}

EarlierWork earlierWork(const InputItem& item, const RunOptions& run, const CropFolder* crops, ReviewProjects* projects) {
    EarlierWork none, work;
    if (isStdinName(item.path)) return none;
    const SourceStamp now = stampOf(item.path);
    if (now.size < 0) return none;
    const std::string stem = item.outputStem.empty() ? fileStem(item.path) : item.outputStem;
    const int first = nextWanted(0, kPageLimit, run.pages);
    if (crops) {
        const std::string options = optionsKey(run);
        int pages = kPageLimit;
        for (int p = first; p != 0; p = nextWanted(p, pages, run.pages)) {
            CropSet set;
            if (!crops->find(cropSetKey(item.outputSubdir, stem, p), &set) || set.source != now ||
                set.options != options || set.record.empty())
                break;
            pages = set.pages;
            work.records.push_back(set.record);
            if (nextWanted(p, pages, run.pages) == 0) {
                work.kind = EarlierWork::Kind::Cropped;
                return work;
            }
        }
        work.records.clear();
    }
    if (!projects) return none;
    ScanState state;
    for (int p = first; p != 0 && projects->scanState(item.path, p, &state); p = nextWanted(p, kPageLimit, run.pages)) {
        if (!reviewed(state.status) || state.source != now) return none;
        work.records.push_back(state.answer.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
    }
    if (!work.records.empty()) work.kind = EarlierWork::Kind::Reviewed;
    return work;
}

bool editOf(const ScanState& state, const SourceStamp& now, std::string* photosJson, std::vector<EditedPhoto>* photos) {
    if (!state.edit.is_object() || state.source != now) return false;
    const ordered_json& list = state.edit.at("photos");
    photos->clear();
    for (const ordered_json& p : list) {
        EditedPhoto e;
        e.print = rectOf(p);
        if (p.contains("picture") && p["picture"].is_object()) {
            e.hasPicture = true;
            e.picture = rectOf(p["picture"]);
        }
        e.quarterTurns = ((p.value("quarter_turns", 0) % 4) + 4) % 4;
        photos->push_back(e);
    }
    *photosJson = list.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    return true;
}

}  // namespace ra_tool
