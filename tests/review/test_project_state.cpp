// The sidecar: round trip, refusal of newer versions, the scan walk and the queue order.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "project_state.h"
#include "review_fixture.h"

namespace fs = std::filesystem;
using namespace ra_tool;

TEST(ProjectState, RoundTripAndNewerVersionsRefused) {
    TempDir dir;
    ProjectInfo info = openProject(dir.path, "9.9");
    EXPECT_EQ(loadProject(dir.path).created, info.created);

    ScanState s;
    s.file = "a b/ä.png";
    s.page = 2;
    s.id = scanId(s.file, s.page);
    s.source = {123, 456789};
    s.status = ScanStatus::Review;
    s.answer = ordered_json{{"class", "photo"}, {"photos", {{{"confidence", 0.5}}}}};
    s.written = {"crops/x_photo1.png"};
    recordChange(&s, HistoryAction::Analyse);
    saveScan(dir.path, s);
    ScanState back;
    ASSERT_TRUE(loadScan(dir.path, s.id, &back));
    EXPECT_EQ(toJson(back), toJson(s));
    EXPECT_EQ(back.revision, 1);

    // A newer sidecar is refused and left as it was.
    ordered_json newer = toJson(s);
    newer["version"] = kScanStateVersion + 1;
    std::ofstream(scanStatePath(dir.path, s.id)) << newer.dump();
    EXPECT_THROW(loadScan(dir.path, s.id, &back), StateError);
    std::ofstream(fs::path(sidecarDir(dir.path)) / "project.json")
        << R"({"format":"region-analyze-project","version":2,"crop_dir":"crops"})";
    EXPECT_THROW(openProject(dir.path, "9.9"), StateError);
    EXPECT_NE(readText((fs::path(sidecarDir(dir.path)) / "project.json").string()).find("\"version\":2"),
              std::string::npos);
}

TEST(ProjectState, IdIsFnvOfPathAndPage) {
    // FNV-1a 64 of "#1" computed by hand; the id must stay the same across versions.
    EXPECT_EQ(scanId("", 1), "07c8ff07b4919e19");
    EXPECT_NE(scanId("a.png", 1), scanId("a.png", 2));
}

TEST(ProjectState, WalkSkipsSidecarOutputsAndEscapingLinks) {
    TempDir dir, outside;
    touch(dir.path + "/b.png");
    touch(dir.path + "/sub/a.jpg");
    touch(dir.path + "/notes.txt");
    touch(dir.path + "/crops/b_photo1.png");
    touch(dir.path + "/crops/" + kOutputMarker);
    touch(dir.path + "/.region-analyze/thumbs/x.jpg");
    touch(outside.path + "/secret.png");
    fs::create_symlink(outside.path + "/secret.png", dir.path + "/link.png");
    fs::create_symlink(dir.path + "/b.png", dir.path + "/inner.png");
    EXPECT_EQ(findScans(dir.path), (std::vector<std::string>{"b.png", "inner.png", "sub/a.jpg"}));
}

TEST(ProjectState, QueueOrderPutsUncertainFirst) {
    auto scan = [](const char* file, ScanStatus st, double conf) {
        ScanState s;
        s.file = file;
        s.status = st;
        s.answer = ordered_json{{"class_confidence", conf}, {"photos", ordered_json::array()}};
        return s;
    };
    std::vector<ScanState> scans = {scan("a", ScanStatus::Approved, 0.1), scan("b", ScanStatus::Review, 0.9),
                                    scan("c", ScanStatus::Ready, 0.2),    scan("d", ScanStatus::Review, 0.3),
                                    scan("e", ScanStatus::Failed, 0.0),   scan("f", ScanStatus::Pending, 0.0),
                                    scan("g", ScanStatus::Edited, 0.0),   scan("h", ScanStatus::Review, 0.3)};
    std::vector<size_t> expected = {3, 7, 1, 4, 2, 5, 6, 0};
    EXPECT_EQ(queueOrder(scans), expected);
}
