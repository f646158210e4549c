// The review server through its HTTP API, as the page uses it: the
// security rules, the revision check, approval writing the crop set with
// its metadata, and the export. The server runs in the test on a free port.
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <vips/vips8>

#include "image_io.h"
#include "image_write.h"
#include "project_state.h"
#include "review_assets.h"
#include "review_fixture.h"
#include "batch_state.h"
#include "review_project.h"
#include "review_server.h"

namespace fs = std::filesystem;
using namespace ra_tool;

namespace {

constexpr int kW = 400, kH = 300;

// A scan whose every pixel says where it is: R = x, G = y, B = 77.
void writeScan(const std::string& path) {
    PixelImage img(kW, kH, 3, 1);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint8_t* p = img.mutableData() + static_cast<size_t>(y) * img.rowBytes() + 3 * static_cast<size_t>(x);
            p[0] = static_cast<uint8_t>(x % 256), p[1] = static_cast<uint8_t>(y % 256), p[2] = 77;
        }
    fs::create_directories(fs::path(path).parent_path());
    OutputMetadata meta;
    meta.dpiX = meta.dpiY = 300.0;
    writeImageAtomic(path, img, meta, WriteSettings{});
}

struct Server {
    TempDir dir;
    std::unique_ptr<ReviewProject> project;
    std::unique_ptr<ReviewServer> server;
    std::thread loop;
    int port = 0;
    std::string token = "00112233445566778899aabbccddeeff";
    std::string id = scanId("album/scan.png", 1);

    explicit Server(bool analyse = false) {
        initImageLibrary(nullptr);
        writeScan(dir.path + "/album/scan.png");
        ReviewSettings s;
        s.root = dir.path;
        s.optionsHash = optionsKey(s.run);
        s.toolVersion = "test";
        project = std::make_unique<ReviewProject>(s);
        if (analyse) {
            project->startAnalysis();
            project->waitForAnalysis();
        }
        server = std::make_unique<ReviewServer>(*project, token);
        port = server->bind(0);
        loop = std::thread([this] { server->listen(); });
        while (!client().Get("/api/project?t=" + token)) std::this_thread::yield();
    }
    ~Server() {
        server->stop();
        loop.join();
    }
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_default_headers({{"X-Token", token}});
        return c;
    }
    ordered_json get(const std::string& path) const {
        auto r = client().Get(path);
        EXPECT_EQ(r->status, 200) << path << ": " << r->body;
        return ordered_json::parse(r->body);
    }
    httplib::Result send(const std::string& method, const std::string& path, const ordered_json& body) const {
        httplib::Client c = client();
        std::string text = body.dump();
        if (method == "PUT") return c.Put(path, text, "application/json");
        if (method == "DELETE") return c.Delete(path, text, "application/json");
        return c.Post(path, text, "application/json");
    }
    int64_t revision() const { return get("/api/scans/" + id)["revision"].get<int64_t>(); }
};

ordered_json box(double cx, double cy, double w, double h, int quarterTurns = 0) {
    return {{"cx", cx}, {"cy", cy}, {"w", w}, {"h", h}, {"angle_deg", 0.0}, {"picture", nullptr},
            {"quarter_turns", quarterTurns},
            {"meta", {{"date", "1968-07-14"}, {"date_kind", "exact"}, {"place", "Lyon"}, {"caption", "Grandma & the dog"},
                      {"people", {"Anna", "Ben"}}, {"notes", "back: \"summer\""}}}};
}

ordered_json edit(std::vector<ordered_json> photos) {
    return {{"class", "photo"}, {"orientation_deg", 0}, {"photos", photos}};
}

std::string vipsString(const vips::VImage& img, const char* name) {
    const char* v = nullptr;
    return vips_image_get_string(img.get_image(), name, &v) == 0 && v ? v : "";
}

}  // namespace

TEST(ReviewServer, RefusesWhatIsNotTheProjectsOwn) {
    Server s;
    httplib::Client bare("127.0.0.1", s.port);
    const std::string t = "t=" + s.token;
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"/api/project", {}, 403},
        {"/api/project?t=00112233445566778899aabbccddeefe", {}, 403},
        {"/api/project?t=0011", {}, 403},
        {"/api/project?" + t, {}, 200},
        {"/api/project", {{"X-Token", s.token}}, 200},
        {"/api/project", {{"Cookie", "a=b; ra_token=" + s.token}}, 200},
        {"/api/project?" + t, {{"Host", "evil.example:" + std::to_string(s.port)}}, 403},
        {"/api/project?" + t, {{"Host", "127.0.0.1:1"}}, 403},
        {"/api/project?" + t, {{"Host", "localhost:" + std::to_string(s.port)}}, 200},
        {"/api/scans/../project?" + t, {}, 403},
        {"/api/scans/%2e%2e/%2E%2E/etc/passwd?" + t, {}, 403},
        {"/assets/..%2f..%2fetc%2fpasswd?" + t, {}, 403},
        {"/assets//etc/passwd?" + t, {}, 403},
        {"/assets/none.js?" + t, {}, 404},
        {"/api/scans/0123456789abcdef?" + t, {}, 404},
        {"/api/scans/0123456789abcdef/image?" + t, {}, 404},
        {"/api/scans/" + s.id + "/crops/1?" + t, {}, 404},
        {"/api/nothing?" + t, {}, 404},
        {"/?" + t, {}, findAsset("index.html") ? 200 : 404},  // "page not built" without tools/review/web/dist
    };
    for (const Case& c : cases) {
        auto r = bare.Get(c.path, c.headers);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path;
        EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
        if (r->status != 200) {
            EXPECT_TRUE(ordered_json::parse(r->body).contains("error")) << c.path;
        }
    }
    auto api = s.client().Get("/api/scans");
    EXPECT_EQ(api->get_header_value("Cache-Control"), "no-store");
    EXPECT_NE(api->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    if (findAsset("index.html")) {
        auto page = bare.Get("/?" + t);
        EXPECT_EQ(page->get_header_value("Set-Cookie"), "ra_token=" + s.token + "; HttpOnly; SameSite=Strict; Path=/");
        EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    }
    auto options = s.client().Options("/api/scans");
    EXPECT_EQ(options->status, 405);

    // A client that goes mid-request or mid-answer leaves the server serving.
    for (const char* request : {"GET /api/scans/%s/image?max=0 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Token: %s\r\n\r\n",
                                "PUT /api/scans/%s/edit HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Token: %s\r\n"
                                "Content-Length: 100000\r\n\r\n{\"rev"}) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(s.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        char text[512];
        int n = std::snprintf(text, sizeof text, request, s.id.c_str(), s.port, s.token.c_str());
        ASSERT_EQ(write(fd, text, static_cast<size_t>(n)), n);
        close(fd);
    }
    EXPECT_EQ(s.client().Get("/api/scans/" + s.id + "/image?max=64")->status, 200);
}

TEST(ReviewServer, LinksLeadingOutOfTheRootAreRefusedWhenOpened) {
    Server s;
    TempDir outside;
    writeScan(outside.path + "/secret.png");
    ASSERT_EQ(s.send("PUT", "/api/scans/" + s.id + "/edit", {{"revision", 0}, {"edit", edit({box(50, 50, 20, 20)})}})->status, 200);
    ASSERT_EQ(s.send("POST", "/api/scans/" + s.id + "/approve", {{"revision", 1}})->status, 200);
    EXPECT_EQ(s.client().Get("/api/scans/" + s.id + "/crops/1")->status, 200);
    std::string crop = s.dir.path + "/" + s.get("/api/scans/" + s.id)["written"][0].get<std::string>();
    for (const std::string& victim : {s.dir.path + "/album/scan.png", crop}) {
        fs::remove(victim);
        fs::create_symlink(outside.path + "/secret.png", victim);
    }
    EXPECT_EQ(s.client().Get("/api/scans/" + s.id + "/image")->status, 403);
    EXPECT_EQ(s.client().Get("/api/scans/" + s.id + "/crops/1")->status, 403);
}

TEST(ReviewServer, BadBodiesAnswer400WithTheReason) {
    Server s;
    const std::string path = "/api/scans/" + s.id + "/edit";
    ordered_json turned = box(50, 50, 20, 20);
    turned["angle_deg"] = 45.0;
    ordered_json flat = box(50, 50, 0, 20), spun = box(50, 50, 20, 20, 4), named = box(50, 50, 20, 20);
    named["meta"]["people"] = "Anna";
    ordered_json wrongClass = edit({});
    wrongClass["class"] = "cat";
    ordered_json wrongTurn = edit({});
    wrongTurn["orientation_deg"] = 45;
    struct Case {
        std::string body;
        const char* reason;
    } cases[] = {
        {"{\"revision\": 0, ", "not JSON"},
        {"[1, 2]", "revision"},
        {R"({"revision": "0", "edit": null})", "edit must be an object"},
        {ordered_json{{"edit", edit({})}}.dump(), "revision"},
        {ordered_json{{"revision", 0}, {"edit", wrongClass}}.dump(), "class"},
        {ordered_json{{"revision", 0}, {"edit", wrongTurn}}.dump(), "orientation_deg"},
        {ordered_json{{"revision", 0}, {"edit", edit({turned})}}.dump(), "angle_deg"},
        {ordered_json{{"revision", 0}, {"edit", edit({flat})}}.dump(), "at least 1 pixel"},
        {ordered_json{{"revision", 0}, {"edit", edit({spun})}}.dump(), "quarter_turns"},
        {ordered_json{{"revision", 0}, {"edit", edit({named})}}.dump(), "people"},
    };
    for (const Case& c : cases) {
        auto r = s.client().Put(path, c.body, "application/json");
        ASSERT_EQ(r->status, 400) << c.body;
        EXPECT_NE(ordered_json::parse(r->body)["error"].get<std::string>().find(c.reason), std::string::npos) << r->body;
    }
    EXPECT_EQ(s.client().Get("/api/scans/" + s.id + "/image?max=-1")->status, 400);
    // A scan with neither answer nor edit has nothing to approve.
    EXPECT_EQ(s.send("POST", "/api/scans/" + s.id + "/approve", {{"revision", 0}})->status, 400);
    EXPECT_EQ(s.revision(), 0);
}

TEST(ReviewServer, SameRevisionTwiceGivesOneEditAndOneConflict) {
    Server s;
    const std::string path = "/api/scans/" + s.id + "/edit";
    std::vector<int> statuses(2);
    std::vector<std::thread> writers;
    for (int k = 0; k < 2; ++k)
        writers.emplace_back([&, k] {
            statuses[k] = s.send("PUT", path, {{"revision", 0}, {"edit", edit({box(60.0 + k, 50, 20, 20)})}})->status;
        });
    for (std::thread& t : writers) t.join();
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
    // The file on disk is whole and holds the one edit that won.
    ScanState stored;
    ASSERT_TRUE(loadScan(s.dir.path, s.id, &stored));
    EXPECT_EQ(stored.revision, 1);
    EXPECT_EQ(stored.status, ScanStatus::Edited);
    EXPECT_EQ(stored.edit["photos"].size(), 1u);
    // A stale revision gets the current state back with its 409.
    auto stale = s.send("DELETE", path, {{"revision", 0}});
    EXPECT_EQ(stale->status, 409);
    EXPECT_EQ(ordered_json::parse(stale->body)["revision"], 1);
    auto reset = s.send("DELETE", path, {{"revision", 1}});
    EXPECT_EQ(reset->status, 200);
    EXPECT_TRUE(ordered_json::parse(reset->body)["edit"].is_null());
}

TEST(ReviewServer, ApproveWritesTheCropSetWithItsMetadataAndReplacesTheOldOne) {
    Server s;
    const std::string scan = "/api/scans/" + s.id;
    // Box 1 at x 100..139, y 50..79; box 2 the same, turned a quarter clockwise.
    ASSERT_EQ(s.send("PUT", scan + "/edit", {{"revision", 0}, {"edit", edit({box(120, 65, 40, 30), box(220, 165, 40, 30, 1)})}})->status, 200);
    auto approved = s.send("POST", scan + "/approve", {{"revision", 1}});
    ASSERT_EQ(approved->status, 200) << approved->body;
    ordered_json state = ordered_json::parse(approved->body);
    EXPECT_EQ(state["status"], "edited");
    ASSERT_EQ(state["written"], (ordered_json{"crops/album/scan_photo1.png", "crops/album/scan_photo2.png"}));
    EXPECT_TRUE(fs::exists(s.dir.path + "/crops/" + kOutputMarker));

    vips::VImage one = vips::VImage::new_from_file((s.dir.path + "/crops/album/scan_photo1.png").c_str());
    ASSERT_EQ(one.width(), 40);
    ASSERT_EQ(one.height(), 30);
    for (auto [x, y] : {std::pair<int, int>{0, 0}, {39, 0}, {17, 29}}) {
        std::vector<double> px = one.getpoint(x, y);
        EXPECT_EQ(px[0], 100 + x);
        EXPECT_EQ(px[1], 50 + y);
    }
    vips::VImage two = vips::VImage::new_from_file((s.dir.path + "/crops/album/scan_photo2.png").c_str());
    ASSERT_EQ(two.width(), 30);
    ASSERT_EQ(two.height(), 40);
    // Clockwise: the box's bottom-left corner (200, 179) comes to the top left.
    std::vector<double> corner = two.getpoint(0, 0);
    EXPECT_EQ(corner[0], 200);
    EXPECT_EQ(corner[1], 179);

    size_t size = 0;
    const void* blob = nullptr;
    ASSERT_EQ(vips_image_get_blob(one.get_image(), "xmp-data", &blob, &size), 0);
    std::string xmp(static_cast<const char*>(blob), size);
    for (const char* part : {"<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">Grandma &amp; the dog<",
                             "<dc:date><rdf:Seq><rdf:li>1968-07-14<", "<rdf:li>Anna</rdf:li><rdf:li>Ben</rdf:li>",
                             "<Iptc4xmpCore:Location>Lyon<", "back: &quot;summer&quot;"})
        EXPECT_NE(xmp.find(part), std::string::npos) << part << "\n" << xmp;
    EXPECT_EQ(vipsString(one, "exif-ifd0-ImageDescription").rfind("Grandma & the dog", 0), 0u);
    EXPECT_EQ(vipsString(one, "exif-ifd2-DateTimeOriginal").rfind("1968:07:14 00:00:00", 0), 0u);

    // The second approval with one box: the new set is written, photo 2 goes.
    ASSERT_EQ(s.send("PUT", scan + "/edit", {{"revision", 3}, {"edit", edit({box(60, 60, 20, 20)})}})->status, 200);
    auto again = s.send("POST", scan + "/approve", {{"revision", 4}});
    ASSERT_EQ(again->status, 200);
    EXPECT_EQ(ordered_json::parse(again->body)["written"], ordered_json{"crops/album/scan_photo1.png"});
    EXPECT_FALSE(fs::exists(s.dir.path + "/crops/album/scan_photo2.png"));
    EXPECT_EQ(vips::VImage::new_from_file((s.dir.path + "/crops/album/scan_photo1.png").c_str(),
                                          vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL))
                  .width(),
              20);
    std::vector<std::string> actions;
    ordered_json last = ordered_json::parse(again->body);
    for (const auto& h : last["history"]) actions.push_back(h["action"]);
    EXPECT_EQ(actions, (std::vector<std::string>{"edit", "approve", "write", "edit", "approve", "write"}));

    // A text page a quarter turned: the page upright, and no photo left.
    ordered_json text = edit({});
    text["class"] = "text";
    text["orientation_deg"] = 90;
    ASSERT_EQ(s.send("PUT", scan + "/edit", {{"revision", 6}, {"edit", text}})->status, 200);
    auto page = s.send("POST", scan + "/approve", {{"revision", 7}});
    ASSERT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(ordered_json::parse(page->body)["written"], ordered_json{"crops/album/scan_page.png"});
    EXPECT_FALSE(fs::exists(s.dir.path + "/crops/album/scan_photo1.png"));
    vips::VImage upright = vips::VImage::new_from_file((s.dir.path + "/crops/album/scan_page.png").c_str());
    EXPECT_EQ(upright.width(), kH);
    EXPECT_EQ(upright.height(), kW);
}

TEST(ReviewServer, ExportWritesManifestsAndContactSheet) {
    Server s;
    const std::string scan = "/api/scans/" + s.id;
    ASSERT_EQ(s.send("PUT", scan + "/edit", {{"revision", 0}, {"edit", edit({box(120, 65, 40, 30), box(300, 200, 50, 50)})}})->status, 200);
    ASSERT_EQ(s.send("POST", scan + "/approve", {{"revision", 1}})->status, 200);
    auto r = s.send("POST", "/api/export", ordered_json::object());
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(ordered_json::parse(r->body)["files"],
              (ordered_json{"crops/manifest.csv", "crops/manifest.json", "crops/contact.html", "crops/contact.png"}));
    std::string csv = readText(s.dir.path + "/crops/manifest.csv");
    EXPECT_NE(csv.find("crops/album/scan_photo2.png,album/scan.png,1,2,edited,1968-07-14,exact,Lyon,Grandma & the dog,"
                       "Anna; Ben,\"back: \"\"summer\"\"\""),
              std::string::npos)
        << csv;
    ordered_json manifest = ordered_json::parse(readText(s.dir.path + "/crops/manifest.json"));
    ASSERT_EQ(manifest.size(), 2u);
    EXPECT_EQ(manifest[0]["people"], (ordered_json{"Anna", "Ben"}));
    std::string html = readText(s.dir.path + "/crops/contact.html");
    EXPECT_NE(html.find("<img src=\"album/scan_photo1.png\""), std::string::npos);
    EXPECT_NE(html.find("Grandma &amp; the dog (1968-07-14)"), std::string::npos);
    vips::VImage sheet = vips::VImage::new_from_file((s.dir.path + "/crops/contact.png").c_str());
    EXPECT_GT(sheet.width(), sheet.height());  // two cells side by side
    // The outputs are never taken for scans.
    EXPECT_EQ(findScans(s.dir.path), std::vector<std::string>{"album/scan.png"});
}

TEST(ReviewServer, AnalysisStoresTheToolsRecordAndListsIt) {
    Server s(true);
    ordered_json list = s.get("/api/scans")["scans"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0]["status"], "pending");
    ordered_json scan = s.get("/api/scans/" + s.id);
    EXPECT_EQ(scan["answer"]["file"], "album/scan.png");
    EXPECT_EQ(scan["answer"]["width"], kW);
    EXPECT_EQ(scan["width"], kW);
    EXPECT_EQ(scan["height"], kH);
    EXPECT_EQ(scan["history"][0]["action"], "analyse");
    ordered_json project = s.get("/api/project");
    EXPECT_EQ(project["analysing"], (ordered_json{{"done", 1}, {"total", 1}}));
    auto thumb = s.client().Get("/api/scans/" + s.id + "/thumb");
    EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_TRUE(fs::exists(thumbPath(s.dir.path, s.id)));
}
