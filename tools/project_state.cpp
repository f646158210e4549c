#include "project_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "image.h"
#include "input_file.h"

namespace ra_tool {

namespace fs = std::filesystem;

namespace {

const char* const kStatusNames[] = {"pending", "review", "ready", "approved", "edited", "failed"};
const char* const kActionNames[] = {"analyse", "edit", "approve", "write", "reset"};
constexpr const char* kProjectFormat = "region-analyze-project";

bool readWhole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
}

ordered_json parseFile(const std::string& path) {
    std::string text;
    if (!readWhole(path, &text)) throw StateError("cannot read " + path);
    try {
        return ordered_json::parse(text);
    } catch (const std::exception& e) {
        throw StateError(path + " is not valid JSON: " + e.what());
    }
}

template <class T>
T field(const ordered_json& j, const char* name, const std::string& where) {
    auto it = j.find(name);
    if (it == j.end()) throw StateError(where + ": no field \"" + name + "\"");
    try {
        return it->get<T>();
    } catch (const std::exception&) {
        throw StateError(where + ": field \"" + name + "\" has the wrong type");
    }
}

void checkVersion(int version, int known, const std::string& where) {
    if (version > known)
        throw StateError(where + " has version " + std::to_string(version) + ", newer than this tool's " +
                         std::to_string(known) + ": update region-analyze (the file is left as it is)");
    if (version < 1) throw StateError(where + " has no valid version");
}

int rank(ScanStatus s) {
    switch (s) {
        case ScanStatus::Review: return 0;
        case ScanStatus::Failed: return 1;
        case ScanStatus::Ready: return 2;
        case ScanStatus::Pending: return 3;
        case ScanStatus::Edited: return 4;
        case ScanStatus::Approved: return 5;
    }
    return 6;
}

}  // namespace

const char* statusName(ScanStatus status) { return kStatusNames[static_cast<int>(status)]; }

bool statusNamed(const std::string& name, ScanStatus* status) {
    for (int i = 0; i < 6; ++i)
        if (name == kStatusNames[i]) {
            *status = static_cast<ScanStatus>(i);
            return true;
        }
    return false;
}

const char* actionName(HistoryAction action) { return kActionNames[static_cast<int>(action)]; }

uint64_t fnv1a64(const std::string& bytes, uint64_t hash) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string scanId(const std::string& relativePath, int page) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(fnv1a64(relativePath + "#" + std::to_string(page))));
    return buf;
}

std::string sidecarDir(const std::string& root) { return (fs::path(root) / kSidecarName).string(); }
std::string scanStatePath(const std::string& root, const std::string& id) {
    return (fs::path(sidecarDir(root)) / "scans" / (id + ".json")).string();
}
std::string thumbPath(const std::string& root, const std::string& id) {
    return (fs::path(sidecarDir(root)) / "thumbs" / (id + ".jpg")).string();
}

std::string isoNow() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

ProjectInfo loadProject(const std::string& root) {
    std::string path = (fs::path(sidecarDir(root)) / "project.json").string();
    ordered_json j = parseFile(path);
    if (!j.is_object() || j.value("format", "") != kProjectFormat)
        throw StateError(path + " is not a region-analyze project file");
    ProjectInfo info;
    info.version = field<int>(j, "version", path);
    checkVersion(info.version, kProjectVersion, path);
    info.created = j.value("created", "");
    info.tool = j.value("tool", "");
    info.cropDir = j.value("crop_dir", "crops");
    // The crops stay inside the project, below it.
    fs::path crop(info.cropDir);
    if (info.cropDir.empty() || crop.is_absolute() || info.cropDir.find("..") != std::string::npos)
        throw StateError(path + ": crop_dir must be a folder below the root");
    return info;
}

void saveProject(const std::string& root, const ProjectInfo& info) {
    ordered_json j{{"format", kProjectFormat},
                   {"version", info.version},
                   {"created", info.created},
                   {"tool", info.tool},
                   {"crop_dir", info.cropDir}};
    writeTextAtomic((fs::path(sidecarDir(root)) / "project.json").string(), j.dump(2) + "\n", AtomicFile::Claim::Rewritten);
}

ProjectInfo openProject(const std::string& root, const std::string& toolVersion) {
    std::error_code ec;
    fs::path side(sidecarDir(root));
    fs::create_directories(side / "scans", ec);
    fs::create_directories(side / "thumbs", ec);
    if (!fs::is_directory(side / "scans")) throw StateError("cannot create " + (side / "scans").string());
    if (fs::exists(side / "project.json", ec)) return loadProject(root);
    ProjectInfo info;
    info.created = isoNow();
    info.tool = toolVersion;
    saveProject(root, info);
    return info;
}

std::vector<std::string> findScans(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::path base = fs::weakly_canonical(root, ec);
    std::string prefix = base.string() + "/";
    fs::recursive_directory_iterator it(base, fs::directory_options::none, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        std::string name = p.filename().string();
        bool dir = it->is_directory(ec);
        if (name.front() == '.' || (dir && fs::exists(p / kOutputMarker, ec))) {
            if (dir) it.disable_recursion_pending();
            continue;
        }
        if (dir || !it->is_regular_file(ec) || !namedAsImage(p.string())) continue;
        if (it->is_symlink(ec)) {
            fs::path real = fs::canonical(p, ec);
            if (ec || real.string().rfind(prefix, 0) != 0) continue;
        }
        out.push_back(p.lexically_relative(base).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

SourceStamp stampOf(const std::string& path) {
    struct stat st {};
    SourceStamp s;
    if (::stat(path.c_str(), &st) != 0) return s;
    s.size = static_cast<int64_t>(st.st_size);
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

ordered_json toJson(const ScanState& s) {
    return ordered_json{{"version", kScanStateVersion},
                        {"id", s.id},
                        {"file", s.file},
                        {"page", s.page},
                        {"source", {{"size", s.source.size}, {"mtime_ns", s.source.mtimeNs}}},
                        {"options", s.options},
                        {"revision", s.revision},
                        {"status", statusName(s.status)},
                        {"review", s.review},
                        {"answer", s.answer},
                        {"edit", s.edit},
                        {"written", s.written},
                        {"history", s.history}};
}

ScanState scanFromJson(const ordered_json& j) {
    const std::string where = "scan state " + (j.is_object() ? j.value("id", std::string("?")) : std::string("?"));
    if (!j.is_object()) throw StateError(where + " is not an object");
    checkVersion(field<int>(j, "version", where), kScanStateVersion, where);
    ScanState s;
    s.id = field<std::string>(j, "id", where);
    s.file = field<std::string>(j, "file", where);
    s.page = field<int>(j, "page", where);
    const ordered_json& src = j.at("source");
    s.source.size = field<int64_t>(src, "size", where);
    s.source.mtimeNs = field<int64_t>(src, "mtime_ns", where);
    s.options = j.value("options", "");
    s.revision = field<int64_t>(j, "revision", where);
    if (!statusNamed(field<std::string>(j, "status", where), &s.status)) throw StateError(where + ": unknown status");
    if (j.contains("review")) s.review = j["review"];
    if (j.contains("answer")) s.answer = j["answer"];
    if (j.contains("edit")) s.edit = j["edit"];
    if (j.contains("written")) s.written = field<std::vector<std::string>>(j, "written", where);
    if (j.contains("history")) s.history = j["history"];
    return s;
}

bool loadScan(const std::string& root, const std::string& id, ScanState* out) {
    std::string path = scanStatePath(root, id);
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    *out = scanFromJson(parseFile(path));
    return true;
}

std::vector<ScanState> loadScans(const std::string& root, std::vector<std::string>* skipped) {
    std::vector<ScanState> out;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(sidecarDir(root)) / "scans", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (p.extension() != ".json" || p.filename().string().front() == '.') continue;
        try {
            out.push_back(scanFromJson(parseFile(p.string())));
        } catch (const StateError& e) {
            if (skipped) skipped->push_back(e.what());
        }
    }
    std::sort(out.begin(), out.end(),
              [](const ScanState& a, const ScanState& b) { return std::tie(a.file, a.page) < std::tie(b.file, b.page); });
    return out;
}

void saveScan(const std::string& root, const ScanState& s) {
    writeTextAtomic(scanStatePath(root, s.id), toJson(s).dump(1) + "\n", AtomicFile::Claim::Rewritten);
}

void recordChange(ScanState* s, HistoryAction action) {
    ++s->revision;
    s->history.push_back({{"at", isoNow()}, {"action", actionName(action)}, {"revision", s->revision}});
}

ordered_json scanConfidence(const ScanState& s) {
    if (!s.answer.is_object()) return nullptr;
    const ordered_json& photos = s.answer.value("photos", ordered_json::array());
    double lowest = 2.0;
    for (const auto& p : photos)
        if (p.contains("confidence") && p["confidence"].is_number()) lowest = std::min(lowest, p["confidence"].get<double>());
    if (lowest <= 1.0) return lowest;
    auto c = s.answer.find("class_confidence");
    if (c != s.answer.end() && c->is_number()) return c->get<double>();
    return nullptr;
}

std::vector<size_t> queueOrder(const std::vector<ScanState>& scans) {
    std::vector<size_t> order(scans.size());
    std::vector<double> conf(scans.size());
    for (size_t i = 0; i < scans.size(); ++i) {
        order[i] = i;
        ordered_json c = scanConfidence(scans[i]);
        conf[i] = c.is_number() ? c.get<double>() : 2.0;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const ScanState &x = scans[a], &y = scans[b];
        if (rank(x.status) != rank(y.status)) return rank(x.status) < rank(y.status);
        if (x.status == ScanStatus::Review && conf[a] != conf[b]) return conf[a] < conf[b];
        return std::tie(x.file, x.page) < std::tie(y.file, y.page);
    });
    return order;
}

}  // namespace ra_tool
