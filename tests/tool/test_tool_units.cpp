// The parts of region-analyze that the end-to-end runs cannot steer: the
// geometry of a location record, the warnings, the JSON of a failed file.
#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "geometry.h"
#include "json_output.h"
#include "text_output.h"
#include "warnings.h"

using namespace ra_tool;

namespace {

IMG_LOCATION location(int top, int left, int w, int h, int actW, int actH, int xt, int yt, double theta) {
    IMG_LOCATION loc{};
    loc.topPoint = top, loc.leftPoint = left, loc.locateW = w, loc.locateH = h;
    loc.actImgW = actW, loc.actImgH = actH, loc.xTangent = xt, loc.yTangent = yt, loc.theta = theta;
    return loc;
}

// A filled 30 x 10 object at rows 10-19, columns 20-49, as the analyzer
// locates it upright and at +-0.1 radian.
TEST(LocationGeometry, UprightRecordGivesTheObjectItself) {
    TurnedRect r = objectRect(location(11, 21, 28, 8, 28, 8, 0, 0, 0.0));
    EXPECT_DOUBLE_EQ(r.cx, 35.0);
    EXPECT_DOUBLE_EQ(r.cy, 15.0);
    EXPECT_DOUBLE_EQ(r.w, 30.0);
    EXPECT_DOUBLE_EQ(r.h, 10.0);
}

// The record's truncations leave up to a pixel of slack; a frame turned the
// wrong way would stick out by W sin(theta), nearly 3 pixels here.
TEST(LocationGeometry, TurnedFrameLiesInTheLocatedRectangle) {
    const IMG_LOCATION cases[] = {location(9, 20, 29, 12, 28, 10, 0, 2, -0.1),
                                  location(9, 20, 29, 12, 28, 9, 1, 0, 0.1)};
    for (const IMG_LOCATION& loc : cases) {
        Quad q = locationFrame(loc);
        for (const Point& p : q) {
            EXPECT_GE(p.x, loc.leftPoint - 1.0);
            EXPECT_LE(p.x, loc.leftPoint + loc.locateW + 1.0);
            EXPECT_GE(p.y, loc.topPoint - 1.0);
            EXPECT_LE(p.y, loc.topPoint + loc.locateH + 1.0);
        }
        // Top edge runs at theta, clockwise positive with y downward.
        EXPECT_NEAR(std::atan2(q[1].y - q[0].y, q[1].x - q[0].x), loc.theta, 1e-12);
    }
}

TEST(Overlap, AreaOfSharedPart) {
    Quad a = corners(TurnedRect{0, 0, 2, 2, 0});
    EXPECT_NEAR(overlapArea(a, corners(TurnedRect{1, 1, 2, 2, 0})), 1.0, 1e-9);
    EXPECT_NEAR(overlapArea(a, corners(TurnedRect{0, 0, 2, 2, 0.7853981633974483})), 8 * (std::sqrt(2.0) - 1), 1e-9);
    EXPECT_EQ(overlapArea(a, corners(TurnedRect{5, 0, 2, 2, 0.3})), 0.0);
}

LocatedObject photo(int index, double cx, double cy, int w, int h, double theta = 0.0) {
    // An upright record whose object is w x h around (cx, cy).
    IMG_LOCATION loc = location(int(cy - h / 2.0) + 1, int(cx - w / 2.0) + 1, w - 2, h - 2, w - 2, h - 2, 0, 0, theta);
    return LocatedObject{index, loc, itColor};
}

FileReport report(int docType, std::vector<LocatedObject> locations, int leftBandPx = 0) {
    FileReport r;
    r.bandPx[2] = leftBandPx;
    r.file = "scan.png";
    r.analysed = true;
    r.width = 1000, r.height = 800, r.dpi = 300;
    r.analysis.docType = docType;
    r.analysis.imgLabel = docType == itPhoto ? static_cast<int>(locations.size()) : 0;
    r.analysis.locations = std::move(locations);
    r.analysis.photos = photosOf(r.analysis.locations);
    addResultWarnings(&r);
    return r;
}

std::vector<std::string> codes(const FileReport& r) {
    std::vector<std::string> out;
    for (const Warning& w : r.warnings) out.push_back(w.code);
    return out;
}

using Codes = std::vector<std::string>;

TEST(Warnings, WhatEachResultCallsFor) {
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 500, 400, 200, 100)})), Codes{});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 100, 400, 200, 100)})), Codes{"photo-at-edge"});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 900, 750, 200, 100)})), Codes{"photo-at-edge"});
    // A border band hides the edge of a photo reaching into it.
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 140, 400, 200, 100)}, 0)), Codes{});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 140, 400, 200, 100)}, 40)), Codes{"photo-at-edge"});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 300, 400, 200, 100), photo(2, 400, 400, 200, 100)})),
              Codes{"photo-overlap"});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 300, 400, 200, 100), photo(2, 500, 400, 200, 100)})), Codes{});
    EXPECT_EQ(codes(report(itPhoto, {})), Codes{"no-photo-kept"});
    EXPECT_EQ(codes(report(itTextLine, {photo(0, 500, 400, 800, 600, 0.0)})), Codes{"skew-not-measured"});
    EXPECT_EQ(codes(report(itTextLine, {photo(0, 500, 400, 800, 600, 0.02)})), Codes{});
    EXPECT_EQ(codes(report(itDraw, {photo(0, 500, 400, 800, 600, 0.0)})), Codes{});
}

// The sweep over bounding boxes finds exactly the pairs that clipping every
// pair against every other finds, in the same order.
TEST(Warnings, OverlapsOfManyPhotosAsFromEveryPair) {
    std::vector<LocatedObject> prints;
    uint32_t seed = 12345;
    auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    for (int i = 1; i <= 400; ++i)
        prints.push_back(photo(i, 150 + next(700), 150 + next(500), 20 + next(60), 20 + next(60), (next(200) - 100) / 400.0));
    FileReport r = report(itPhoto, prints);
    std::vector<std::vector<int>> found, expected;
    for (const Warning& w : r.warnings)
        if (w.code == "photo-overlap") found.push_back(w.photos);
    std::vector<PhotoRect> rects = photosOf(prints);
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j) {
            Quad a = corners(rects[i].rect), b = corners(rects[j].rect);
            if (overlapArea(a, b) >= kOverlapFraction * std::min(area(a), area(b)))
                expected.push_back({rects[i].index, rects[j].index});
        }
    EXPECT_GT(expected.size(), 50u);
    EXPECT_EQ(found, expected);
}

TEST(Warnings, EdgeMessageNamesTheSides) {
    FileReport r = report(itPhoto, {photo(3, 100, 60, 200, 120)});
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].photos, std::vector<int>{3});
    EXPECT_NE(r.warnings[0].message.find("top, left"), std::string::npos);
}

// A hair below zero is printed as zero, not as -0.00.
TEST(TextOutput, NoNegativeZero) {
    FileReport photoDoc = report(itPhoto, {photo(1, 500, 400, 200, 100, -1e-5)});
    FileReport textDoc = report(itTextLine, {photo(0, 500, 400, 800, 600, -1e-5)});
    for (const FileReport& r : {photoDoc, textDoc}) {
        std::string text = toText(r);
        EXPECT_EQ(text.find("-0.00"), std::string::npos) << text;
        EXPECT_NE(text.find(" 0.00 deg"), std::string::npos) << text;
    }
}

TEST(JsonOutput, FailedFilesCarryOnlyWhatIsKnown) {
    FileReport unreadable;
    unreadable.file = "a.png";
    unreadable.error = "empty file";
    auto j = nlohmann::json::parse(toJsonLine(unreadable));
    EXPECT_EQ(j, nlohmann::json::parse(R"({"file":"a.png","page":1,"pages":1,"error":"empty file","warnings":[]})"));

    FileReport refused;
    refused.file = "b.png";
    refused.format = "PNG";
    refused.analysis.code = eParameterErr;
    refused.error = "the analyzer refused the image: eParameterErr (5)";
    j = nlohmann::json::parse(toJsonLine(refused));
    EXPECT_EQ(j["code"], 5);
    EXPECT_EQ(j["code_name"], "eParameterErr");
    EXPECT_FALSE(j.contains("class"));
}

}  // namespace
