#include "review_project.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <system_error>

#include <cstdlib>

#include "atomic_file.h"
#include "json_output.h"
#include "review_output.h"

namespace ra_tool {

namespace fs = std::filesystem;

namespace {

const char* const kClasses[] = {"photo", "text", "drawing", "mixed", "empty"};
const char* const kDateKinds[] = {"exact", "year", "decade", "circa", "unknown"};

Reply error(int status, const std::string& text) { return Reply{status, ordered_json{{"error", text}}}; }

bool isFinite(const ordered_json& j) { return j.is_number() && std::isfinite(j.get<double>()); }

std::string rectRefusal(const ordered_json& r, const std::string& where) {
    if (!r.is_object()) return where + " is not an object";
    for (const char* k : {"cx", "cy", "w", "h", "angle_deg"})
        if (!r.contains(k) || !isFinite(r[k])) return where + "." + k + " must be a number";
    if (r["w"].get<double>() < 1.0 || r["h"].get<double>() < 1.0) return where + ": w and h must be at least 1 pixel";
    double a = r["angle_deg"].get<double>();
    if (a < -45.0 || a >= 45.0) return where + ".angle_deg must lie in [-45, 45)";
    return {};
}

std::string metaRefusal(const ordered_json& m, const std::string& where) {
    if (!m.is_object()) return where + " is not an object";
    for (const char* k : {"date", "place", "caption", "notes", "date_kind"})
        if (m.contains(k) && !m[k].is_string()) return where + "." + k + " must be a string";
    if (m.contains("date_kind")) {
        std::string kind = m["date_kind"];
        if (std::none_of(std::begin(kDateKinds), std::end(kDateKinds), [&](const char* n) { return kind == n; }))
            return where + ".date_kind must be exact, year, decade, circa or unknown";
    }
    if (m.contains("people")) {
        if (!m["people"].is_array()) return where + ".people must be a list of names";
        for (const auto& p : m["people"])
            if (!p.is_string()) return where + ".people must be a list of names";
    }
    return {};
}

// The pipeline's own decision, as the record gives it; a scan that could
// not be analysed needs a person too.
ordered_json reviewOf(const ordered_json& answer) {
    if (answer.contains("review") && answer["review"].is_object()) return answer["review"];
    ordered_json reason{{"code", "failed"}, {"message", answer.value("error", std::string("the analysis failed"))}};
    return ordered_json{{"needed", true}, {"reasons", ordered_json::array({reason})}};
}

ScanStatus statusAfterAnalysis(const ScanState& s) {
    if (s.answer.contains("error")) return ScanStatus::Failed;
    if (s.edit.is_object()) return ScanStatus::Edited;
    return s.review.value("needed", false) ? ScanStatus::Review : ScanStatus::Ready;
}

ordered_json rectFromCorners(const ordered_json& corners) {
    double x[4], y[4];
    for (int i = 0; i < 4; ++i) x[i] = corners[i][0].get<double>(), y[i] = corners[i][1].get<double>();
    double cx = (x[0] + x[1] + x[2] + x[3]) / 4.0, cy = (y[0] + y[1] + y[2] + y[3]) / 4.0;
    double w = std::hypot(x[1] - x[0], y[1] - y[0]), h = std::hypot(x[3] - x[0], y[3] - y[0]);
    double a = std::atan2(y[1] - y[0], x[1] - x[0]) * 180.0 / 3.14159265358979323846;
    return {{"cx", cx}, {"cy", cy}, {"w", w}, {"h", h}, {"angle_deg", a}};
}

}  // namespace

std::string editRefusal(const ordered_json& e) {
    if (!e.is_object()) return "edit must be an object";
    if (!e.contains("class") || !e["class"].is_string() ||
        std::none_of(std::begin(kClasses), std::end(kClasses), [&](const char* c) { return e["class"] == c; }))
        return "edit.class must be photo, text, drawing, mixed or empty";
    if (!e.contains("orientation_deg") || !e["orientation_deg"].is_number_integer() ||
        e["orientation_deg"].get<int64_t>() % 90 != 0 || e["orientation_deg"].get<int64_t>() < 0 ||
        e["orientation_deg"].get<int64_t>() > 270)
        return "edit.orientation_deg must be 0, 90, 180 or 270";
    if (!e.contains("photos") || !e["photos"].is_array()) return "edit.photos must be a list";
    for (size_t k = 0; k < e["photos"].size(); ++k) {
        const ordered_json& p = e["photos"][k];
        std::string where = "edit.photos[" + std::to_string(k) + "]";
        std::string why = rectRefusal(p, where);
        if (!why.empty()) return why;
        if (p.contains("picture") && !p["picture"].is_null() && !(why = rectRefusal(p["picture"], where + ".picture")).empty())
            return why;
        if (p.contains("quarter_turns") && (!p["quarter_turns"].is_number_integer() || p["quarter_turns"].get<int64_t>() < 0 ||
                                            p["quarter_turns"].get<int64_t>() > 3))
            return where + ".quarter_turns must be 0, 1, 2 or 3";
        if (p.contains("meta") && !p["meta"].is_null() && !(why = metaRefusal(p["meta"], where + ".meta")).empty())
            return why;
    }
    return {};
}

ReviewProject::ReviewProject(ReviewSettings settings) : settings_(std::move(settings)) {
    info_ = openProject(settings_.root, settings_.toolVersion);
    walk();
}

ReviewProject::~ReviewProject() { stopAnalysis(); }

void ReviewProject::walk() {
    std::vector<std::string> skipped;
    std::vector<ScanState> stored = loadScans(settings_.root, &skipped);
    for (const std::string& why : skipped) std::fprintf(stderr, "region-analyze: review: skipped %s\n", why.c_str());
    std::vector<std::string> files = settings_.only.empty() ? findScans(settings_.root) : settings_.only;
    std::set<std::string> present(files.begin(), files.end());
    std::set<std::string> known;
    for (ScanState& s : stored) {
        if (!present.count(s.file)) continue;  // gone, or not among the FILES given: kept on disk, not listed
        known.insert(s.file);
        scans_.push_back(std::move(s));
    }
    for (const std::string& f : files) {
        if (known.count(f)) continue;
        ScanState s;
        s.file = f;
        s.id = scanId(f, 1);
        s.source = stampOf((fs::path(settings_.root) / f).string());
        saveScan(settings_.root, s);
        scans_.push_back(std::move(s));
    }
    std::sort(scans_.begin(), scans_.end(),
              [](const ScanState& a, const ScanState& b) { return std::tie(a.file, a.page) < std::tie(b.file, b.page); });
    std::set<std::string> queued;
    for (size_t i = 0; i < scans_.size(); ++i) {
        const ScanState& s = scans_[i];
        index_[s.id] = i;
        SourceStamp now = stampOf((fs::path(settings_.root) / s.file).string());
        bool settled = s.status == ScanStatus::Approved || s.status == ScanStatus::Edited;
        bool stale = s.status == ScanStatus::Pending || now != s.source ||
                     (!settled && s.options != settings_.optionsHash);
        // A file's pages are analysed together, from its first.
        if (stale && queued.insert(s.file).second) toAnalyse_.push_back(scanId(s.file, 1));
    }
}

void ReviewProject::startAnalysis() {
    int n = std::max(1, std::min<int>(settings_.jobs, static_cast<int>(toAnalyse_.size())));
    for (int k = 0; k < n && !toAnalyse_.empty(); ++k)
        workers_.emplace_back([this] {
            for (size_t i; !stopping_ && (i = nextToAnalyse_++) < toAnalyse_.size();) {
                analyseOne(toAnalyse_[i]);
                ++analysed_;
            }
        });
}

void ReviewProject::waitForAnalysis() {
    for (std::thread& t : workers_) t.join();
    workers_.clear();
}

void ReviewProject::stopAnalysis() {
    stopping_ = true;
    waitForAnalysis();
}

void ReviewProject::analyseOne(const std::string& id) {
    ScanState first;
    if (!state(id, &first)) return;
    std::string path = (fs::path(settings_.root) / first.file).string();
    SourceStamp stamp = stampOf(path);
    InputItem item{path, "", ""};
    std::vector<FileReport> reports = processFile(item, settings_.run);
    std::lock_guard<std::mutex> one(changes_);
    for (const FileReport& r : reports) {
        ScanState s;
        std::string pageId = scanId(first.file, r.page);
        if (!state(pageId, &s)) {
            s.file = first.file;
            s.page = r.page;
            s.id = pageId;
        }
        s.source = stamp;
        s.options = settings_.optionsHash;
        s.answer = ordered_json::parse(toJsonLine(r));
        s.answer["file"] = first.file;  // as --json prints it when run in the root
        s.review = reviewOf(s.answer);
        s.status = statusAfterAnalysis(s);
        recordChange(&s, HistoryAction::Analyse);
        store(std::move(s));
    }
}

void ReviewProject::store(ScanState s) {
    saveScan(settings_.root, s);
    std::lock_guard<std::mutex> lock(data_);
    auto it = index_.find(s.id);
    if (it != index_.end()) {
        scans_[it->second] = std::move(s);
        return;
    }
    // A later page of a file: beside its first.
    auto at = std::upper_bound(scans_.begin(), scans_.end(), s, [](const ScanState& a, const ScanState& b) {
        return std::tie(a.file, a.page) < std::tie(b.file, b.page);
    });
    scans_.insert(at, std::move(s));
    index_.clear();
    for (size_t i = 0; i < scans_.size(); ++i) index_[scans_[i].id] = i;
}

bool ReviewProject::state(const std::string& id, ScanState* out) const {
    std::lock_guard<std::mutex> lock(data_);
    auto it = index_.find(id);
    if (it == index_.end()) return false;
    *out = scans_[it->second];
    return true;
}

ordered_json ReviewProject::projectJson() const {
    std::lock_guard<std::mutex> lock(data_);
    ordered_json counts = ordered_json::object();
    for (ScanStatus st : {ScanStatus::Pending, ScanStatus::Review, ScanStatus::Ready, ScanStatus::Approved,
                          ScanStatus::Edited, ScanStatus::Failed})
        counts[statusName(st)] = std::count_if(scans_.begin(), scans_.end(), [&](const ScanState& s) { return s.status == st; });
    return ordered_json{{"root", settings_.root},
                        {"version", info_.version},
                        {"counts", counts},
                        {"analysing", {{"done", analysed_.load()}, {"total", toAnalyse_.size()}}},
                        {"crop_dir", info_.cropDir}};
}

ordered_json ReviewProject::listJson() const {
    std::lock_guard<std::mutex> lock(data_);
    ordered_json list = ordered_json::array();
    for (size_t i : queueOrder(scans_)) {
        const ScanState& s = scans_[i];
        ordered_json codes = ordered_json::array();
        for (const auto& r : s.review.value("reasons", ordered_json::array())) codes.push_back(r.value("code", ""));
        size_t photos = s.edit.is_object() ? s.edit["photos"].size()
                        : s.answer.is_object() ? s.answer.value("photos", ordered_json::array()).size() : 0;
        list.push_back({{"id", s.id}, {"file", s.file}, {"page", s.page}, {"status", statusName(s.status)},
                        {"reasons", codes}, {"confidence", scanConfidence(s)}, {"photos", photos},
                        {"thumb", "/api/scans/" + s.id + "/thumb"}});
    }
    return ordered_json{{"scans", list}};
}

Reply ReviewProject::scanJson(const std::string& id) const {
    std::lock_guard<std::mutex> lock(data_);
    auto it = index_.find(id);
    if (it == index_.end()) return error(404, "no scan " + id);
    const ScanState& s = scans_[it->second];
    ordered_json j = toJson(s);
    j["width"] = s.answer.is_object() ? s.answer.value("width", ordered_json(nullptr)) : ordered_json(nullptr);
    j["height"] = s.answer.is_object() ? s.answer.value("height", ordered_json(nullptr)) : ordered_json(nullptr);
    j["image"] = "/api/scans/" + s.id + "/image";
    std::vector<size_t> order = queueOrder(scans_);
    size_t at = std::find(order.begin(), order.end(), it->second) - order.begin();
    j["prev"] = at > 0 ? ordered_json(scans_[order[at - 1]].id) : ordered_json(nullptr);
    j["next"] = at + 1 < order.size() ? ordered_json(scans_[order[at + 1]].id) : ordered_json(nullptr);
    return Reply{200, j};
}

Reply ReviewProject::edgesJson(const std::string& id) const {
    ScanState s;
    if (!state(id, &s)) return error(404, "no scan " + id);
    ordered_json rects = ordered_json::array();
    if (s.answer.is_object()) {
        auto add = [&](const char* kind, const ordered_json& r) {
            if (!r.is_object() || !r.contains("cx")) return;
            ordered_json e{{"kind", kind}};
            for (const char* k : {"cx", "cy", "w", "h", "angle_deg"}) e[k] = r[k];
            rects.push_back(e);
        };
        for (const auto& p : s.answer.value("photos", ordered_json::array())) {
            add("print", p);
            add("picture", p.value("picture", ordered_json(nullptr)));
        }
        for (const auto& l : s.answer.value("locations", ordered_json::array()))
            if (l.contains("corners") && l["corners"].size() == 4) add("exact", rectFromCorners(l["corners"]));
    }
    return Reply{200, {{"rects", rects}}};
}

// The revision check every change starts with; 200 when it may go on.
Reply ReviewProject::checkedChange(const std::string& id, const ordered_json& body, ScanState* s) {
    if (!body.is_object() || !body.contains("revision") || !body["revision"].is_number_integer())
        return error(400, "the body needs an integer \"revision\"");
    if (!state(id, s)) return error(404, "no scan " + id);
    if (body["revision"].get<int64_t>() != s->revision) return Reply{409, toJson(*s)};
    return Reply{200, nullptr};
}

// The change fn makes to the scan, under the one lock, once the body's
// revision is the stored one.
template <class Fn>
Reply ReviewProject::changed(const std::string& id, const ordered_json& body, Fn&& fn) {
    std::lock_guard<std::mutex> one(changes_);
    ScanState s;
    Reply check = checkedChange(id, body, &s);
    return check.status != 200 ? check : fn(std::move(s));
}

Reply ReviewProject::putEdit(const std::string& id, const ordered_json& body) {
    if (body.is_object() && body.contains("edit")) {
        std::string why = editRefusal(body["edit"]);
        if (!why.empty()) return error(400, why);
    } else if (body.is_object() && body.contains("revision")) {
        return error(400, "the body needs an \"edit\"");
    }
    return changed(id, body, [&](ScanState s) {
        s.edit = body["edit"];
        s.status = ScanStatus::Edited;
        recordChange(&s, HistoryAction::Edit);
        store(s);
        return Reply{200, toJson(s)};
    });
}

Reply ReviewProject::resetEdit(const std::string& id, const ordered_json& body) {
    return changed(id, body, [&](ScanState s) {
        s.edit = nullptr;
        s.status = s.answer.is_null() ? ScanStatus::Pending : statusAfterAnalysis(s);
        recordChange(&s, HistoryAction::Reset);
        store(s);
        return Reply{200, toJson(s)};
    });
}

Reply ReviewProject::approveLocked(ScanState s) {
    if (!s.edit.is_object() && (!s.answer.is_object() || s.status == ScanStatus::Failed || s.status == ScanStatus::Pending))
        return error(400, "the scan has no answer to approve yet: edit it, or wait for its analysis");
    recordChange(&s, HistoryAction::Approve);
    try {
        s.written = writeScanCrops(settings_.root, info_.cropDir, s, settings_.run);
    } catch (const std::exception& e) {
        return error(500, std::string("cannot write the crops: ") + e.what());
    }
    s.status = s.edit.is_object() ? ScanStatus::Edited : ScanStatus::Approved;
    recordChange(&s, HistoryAction::Write);
    store(s);
    return Reply{200, toJson(s)};
}

Reply ReviewProject::approve(const std::string& id, const ordered_json& body) {
    return changed(id, body, [&](ScanState s) { return approveLocked(std::move(s)); });
}

Reply ReviewProject::approveReady() {
    std::lock_guard<std::mutex> one(changes_);
    std::vector<ScanState> ready;
    {
        std::lock_guard<std::mutex> lock(data_);
        for (const ScanState& s : scans_)
            if (s.status == ScanStatus::Ready) ready.push_back(s);
    }
    int approved = 0;
    for (ScanState& s : ready)
        if (approveLocked(std::move(s)).status == 200) ++approved;
    return Reply{200, {{"approved", approved}}};
}

Reply ReviewProject::exportAll() {
    std::lock_guard<std::mutex> one(changes_);
    std::vector<ScanState> scans;
    {
        std::lock_guard<std::mutex> lock(data_);
        scans = scans_;
    }
    try {
        return Reply{200, {{"files", exportProject(settings_.root, info_.cropDir, scans)}}};
    } catch (const std::exception& e) {
        return error(500, std::string("cannot export: ") + e.what());
    }
}

// The real path of a project file, checked to lie below the root now: a
// link swapped in after the walk is caught here.
std::string ReviewProject::inside(const std::string& relative, int* status) const {
    char* real = ::realpath((fs::path(settings_.root) / relative).c_str(), nullptr);
    if (!real) {
        *status = 404;
        return {};
    }
    std::string path = real;
    std::free(real);
    if (path.rfind(settings_.root + "/", 0) != 0) {
        *status = 403;
        return {};
    }
    return path;
}

bool ReviewProject::scanFile(const std::string& id, std::string* path, int* page, int* status) const {
    ScanState s;
    *status = 404;
    if (!state(id, &s)) return false;
    *path = inside(s.file, status);
    *page = s.page;
    return !path->empty();
}

bool ReviewProject::cropFile(const std::string& id, int k, std::string* path, int* status) const {
    ScanState s;
    *status = 404;
    if (!state(id, &s) || k < 1 || static_cast<size_t>(k) > s.written.size()) return false;
    *path = inside(s.written[static_cast<size_t>(k) - 1], status);
    return !path->empty();
}

}  // namespace ra_tool
