#include "review_server.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <httplib.h>

#include "review_assets.h"
#include "review_output.h"

namespace ra_tool {

namespace {

constexpr size_t kTokenBytes = 16;
constexpr size_t kMaxBody = 1 << 20;  // an edit of a crowded album page is a few kB
constexpr int kDefaultImageSide = 2048;
constexpr const char* kIdPattern = "([0-9a-f]{16})";
constexpr const char* kJson = "application/json";
constexpr const char* kPolicy = "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline'";

void sendJson(httplib::Response& res, int status, const ordered_json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, ordered_json::error_handler_t::replace), kJson);
}

void sendError(httplib::Response& res, int status, const std::string& text) {
    sendJson(res, status, ordered_json{{"error", text}});
}

void sendReply(httplib::Response& res, const Reply& r) { sendJson(res, r.status, r.body); }

// The token the request carries: the t parameter, the X-Token header or the cookie.
std::string tokenOf(const httplib::Request& req) {
    if (req.has_param("t")) return req.get_param_value("t");
    if (req.has_header("X-Token")) return req.get_header_value("X-Token");
    const std::string cookies = req.get_header_value("Cookie");
    const std::string key = "ra_token=";
    for (size_t at = 0; at < cookies.size();) {
        while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) ++at;
        size_t end = cookies.find(';', at);
        std::string item = cookies.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (item.rfind(key, 0) == 0) return item.substr(key.size());
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return {};
}

// A path that names a parent, an absolute path in a segment or a
// backslash: refused before any route sees it, encoded or not.
bool suspiciousPath(const std::string& path) {
    std::string p = path;
    for (char& c : p) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* bad : {"..", "%2e", "%2f", "%5c", "\\", "//", "%00"})
        if (p.find(bad) != std::string::npos) return true;
    return false;
}

bool parseBody(const httplib::Request& req, httplib::Response& res, ordered_json* body) {
    if (req.body.empty()) {
        *body = ordered_json::object();
        return true;
    }
    try {
        *body = ordered_json::parse(req.body);
        return true;
    } catch (const std::exception& e) {
        sendError(res, 400, std::string("the body is not JSON: ") + e.what());
        return false;
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const char* imageMime(const std::string& path) {
    std::string ext = path.substr(path.rfind('.') + 1);
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "png") return "image/png";
    if (ext == "webp") return "image/webp";
    if (ext == "tif" || ext == "tiff") return "image/tiff";
    return "application/octet-stream";
}

}  // namespace

std::string randomToken() {
    unsigned char bytes[kTokenBytes];
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    bool ok = f && std::fread(bytes, 1, sizeof bytes, f) == sizeof bytes;
    if (f) std::fclose(f);
    if (!ok) throw std::runtime_error("cannot read /dev/urandom for the access token");
    std::string hex;
    for (unsigned char b : bytes) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

bool sameSecret(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < b.size(); ++i) diff |= static_cast<unsigned char>((i < a.size() ? a[i] : 0) ^ b[i]);
    return diff == 0;
}

ReviewServer::ReviewServer(ReviewProject& project, std::string token)
    : project_(project), token_(std::move(token)), http_(std::make_unique<httplib::Server>()) {
    routes();
}

ReviewServer::~ReviewServer() { stop(); }

int ReviewServer::bind(int port) {
    if (port == 0) port_ = http_->bind_to_any_port("127.0.0.1");
    else port_ = http_->bind_to_port("127.0.0.1", port) ? port : -1;
    return port_;
}

std::string ReviewServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?t=" + token_; }

bool ReviewServer::listen() { return http_->listen_after_bind(); }

void ReviewServer::stop() {
    if (http_) http_->stop();
}

void ReviewServer::routes() {
    httplib::Server& s = *http_;
    s.set_payload_max_length(kMaxBody);
    // SO_REUSEADDR alone: httplib's default SO_REUSEPORT would let a second
    // server (of the same user) share the port and take half the requests.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
    });
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Content-Security-Policy", kPolicy);
        res.set_header("Referrer-Policy", "no-referrer");
        if (req.path.rfind("/api/", 0) == 0) res.set_header("Cache-Control", "no-store");
        const std::string host = req.get_header_value("Host"), port = ":" + std::to_string(port_);
        // DNS rebinding: a page of another name that resolves to us is not ours.
        if (host != "127.0.0.1" + port && host != "localhost" + port) {
            sendError(res, 403, "wrong Host header");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!sameSecret(tokenOf(req), token_)) {
            sendError(res, 403, "missing or wrong token");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (suspiciousPath(req.target.substr(0, req.target.find('?'))) || suspiciousPath(req.path)) {
            sendError(res, 403, "path refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "PUT" && req.method != "POST" && req.method != "DELETE") {
            sendError(res, 405, "method not allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) sendError(res, res.status, res.status == 404 ? "not found" : "request refused");
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string why = "internal error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            why = e.what();
        } catch (...) {
        }
        sendError(res, 500, why);
    });

    auto serveFile = [this](const httplib::Request& req, httplib::Response& res, const std::string& name) {
        const EmbeddedAsset* a = findAsset(name);
        if (!a) {
            sendError(res, 404, name == "index.html" ? "page not built" : "no such asset");
            return;
        }
        if (name == "index.html" && req.has_param("t"))
            res.set_header("Set-Cookie", "ra_token=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
        res.set_content(reinterpret_cast<const char*>(a->data), a->size, a->mime);
    };
    s.Get("/", [serveFile](const httplib::Request& req, httplib::Response& res) { serveFile(req, res, "index.html"); });
    s.Get("/index.html", [serveFile](const httplib::Request& req, httplib::Response& res) { serveFile(req, res, "index.html"); });
    s.Get("/assets/(.+)", [serveFile](const httplib::Request& req, httplib::Response& res) {
        serveFile(req, res, "assets/" + req.matches[1].str());
    });

    const std::string scan = std::string("/api/scans/") + kIdPattern;
    s.Get("/api/project", [this](const httplib::Request&, httplib::Response& res) { sendJson(res, 200, project_.projectJson()); });
    s.Get("/api/scans", [this](const httplib::Request&, httplib::Response& res) { sendJson(res, 200, project_.listJson()); });
    s.Get(scan, [this](const httplib::Request& req, httplib::Response& res) { sendReply(res, project_.scanJson(req.matches[1])); });
    s.Get(scan + "/edges", [this](const httplib::Request& req, httplib::Response& res) {
        sendReply(res, project_.edgesJson(req.matches[1]));
    });
    s.Get(scan + "/thumb", [this](const httplib::Request& req, httplib::Response& res) {
        std::string path;
        int page = 1, status = 404;
        if (!project_.scanFile(req.matches[1], &path, &page, &status)) return sendError(res, status, "no such scan");
        ScanState st;
        project_.state(req.matches[1], &st);
        try {
            res.set_content(thumbnailJpeg(project_.root(), st, path), "image/jpeg");
        } catch (const std::exception& e) {
            sendError(res, 500, e.what());
        }
    });
    s.Get(scan + "/image", [this](const httplib::Request& req, httplib::Response& res) {
        int side = kDefaultImageSide;
        if (req.has_param("max")) {
            const std::string v = req.get_param_value("max");
            char* end = nullptr;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || n < 0 || n > 1000000) return sendError(res, 400, "max must be a number of pixels");
            side = static_cast<int>(n);
        }
        std::string path;
        int page = 1, status = 404;
        if (!project_.scanFile(req.matches[1], &path, &page, &status)) return sendError(res, status, "no such scan");
        try {
            res.set_content(scanJpeg(path, page, side), "image/jpeg");
        } catch (const std::exception& e) {
            sendError(res, 500, e.what());
        }
    });
    s.Get(scan + "/crops/([0-9]{1,4})", [this](const httplib::Request& req, httplib::Response& res) {
        std::string path;
        int status = 404;
        if (!project_.cropFile(req.matches[1], std::stoi(req.matches[2]), &path, &status))
            return sendError(res, status, "no such crop");
        res.set_content(readFile(path), imageMime(path));
    });
    auto change = [this](Reply (ReviewProject::*fn)(const std::string&, const ordered_json&)) {
        return [this, fn](const httplib::Request& req, httplib::Response& res) {
            ordered_json body;
            if (parseBody(req, res, &body)) sendReply(res, (project_.*fn)(req.matches[1], body));
        };
    };
    s.Put(scan + "/edit", change(&ReviewProject::putEdit));
    s.Delete(scan + "/edit", change(&ReviewProject::resetEdit));
    s.Post(scan + "/approve", change(&ReviewProject::approve));
    s.Post("/api/approve-ready", [this](const httplib::Request&, httplib::Response& res) { sendReply(res, project_.approveReady()); });
    s.Post("/api/export", [this](const httplib::Request&, httplib::Response& res) { sendReply(res, project_.exportAll()); });
}

}  // namespace ra_tool
