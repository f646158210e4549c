// The parts of region-analyze that the end-to-end runs cannot steer: the
// geometry of a location record, the warnings, the JSON of a failed file,
// the turns and the colour of an album print, what a refused file leaves
// behind in a long batch.
#include <array>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>
#include <vips/vips.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "analyzer_setup.h"
#include "crop.h"
#include "geometry.h"
#include "image_io.h"
#include "json_output.h"
#include "pipeline/pipeline_internal.h"
#include "text_output.h"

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
// The tool's defaults and the library's recommended parameters are kept in
// two places (options need them at compile time); they must not drift.
TEST(Defaults, ToolDefaultsAreTheLibrarysRecommendedParameters) {
    ra_params recommended{};
    ra_params_recommended(&recommended);
    const ra_params tool = ra_tool::paramsOf(ra_tool::defaultParams());
    EXPECT_EQ(tool.line_rate, recommended.line_rate);
    EXPECT_EQ(tool.photo_rate, recommended.photo_rate);
    EXPECT_EQ(tool.gray_rate, recommended.gray_rate);
    EXPECT_EQ(tool.min_font_mm, recommended.min_font_mm);
    EXPECT_EQ(tool.min_photo_w_mm, recommended.min_photo_w_mm);
    EXPECT_EQ(tool.min_photo_h_mm, recommended.min_photo_h_mm);
    EXPECT_EQ(tool.photo_per, recommended.photo_per);
    EXPECT_EQ(tool.edge_diff, recommended.edge_diff);
    EXPECT_EQ(tool.limit_edge, recommended.limit_edge);
    EXPECT_EQ(tool.two_threshold, recommended.two_threshold);
    EXPECT_EQ(tool.draw_per, recommended.draw_per);
    EXPECT_EQ(tool.line_per, recommended.line_per);
    EXPECT_EQ(tool.sat_threshold, recommended.sat_threshold);
    for (auto band : {&ra_params::top, &ra_params::bottom, &ra_params::left, &ra_params::right}) {
        EXPECT_EQ((tool.*band).width_mm, (recommended.*band).width_mm);
        EXPECT_EQ((tool.*band).threshold, (recommended.*band).threshold);
    }
}

// The deskewed page takes the quarter turn clockwise, sides swapped: every
// pixel lands where turning the picture by hand puts it.
TEST(Deskew, QuarterTurnsClockwise) {
    const int w = 4, h = 3;
    PixelImage scan(w, h, 1, 1);
    for (int k = 0; k < w * h; ++k) scan.mutableData()[k] = static_cast<uint8_t>(10 * k + 5);
    CutSettings nearest;
    nearest.interpolation = Interpolation::Nearest;
    for (int deg : {0, 90, 180, 270}) {
        SCOPED_TRACE(deg);
        const PixelImage out = deskew(scan, 0.0, deg, nearest);
        const bool sideways = deg % 180 != 0;
        ASSERT_EQ(out.width, sideways ? h : w);
        ASSERT_EQ(out.height, sideways ? w : h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // where (x, y) goes under a clockwise turn by deg
                const int tx = deg == 0 ? x : deg == 90 ? h - 1 - y : deg == 180 ? w - 1 - x : y;
                const int ty = deg == 0 ? y : deg == 90 ? x : deg == 180 ? h - 1 - y : w - 1 - x;
                EXPECT_EQ(out.sample(tx, ty, 0), scan.sample(x, y, 0)) << x << "," << y;
            }
    }
}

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
    using ra::pipeline::CornersOf;
    using ra::pipeline::QuadOverlap;
    auto a = CornersOf(ra_turned_rect{0, 0, 2, 2, 0});
    EXPECT_NEAR(QuadOverlap(a, CornersOf(ra_turned_rect{1, 1, 2, 2, 0})), 1.0, 1e-9);
    EXPECT_NEAR(QuadOverlap(a, CornersOf(ra_turned_rect{0, 0, 2, 2, 0.7853981633974483})), 8 * (std::sqrt(2.0) - 1),
                1e-9);
    EXPECT_EQ(QuadOverlap(a, CornersOf(ra_turned_rect{5, 0, 2, 2, 0.3})), 0.0);
}

struct Located {
    int index;
    IMG_LOCATION loc;
};

Located photo(int index, double cx, double cy, int w, int h, double theta = 0.0) {
    // An upright record whose object is w x h around (cx, cy).
    IMG_LOCATION loc = location(int(cy - h / 2.0) + 1, int(cx - w / 2.0) + 1, w - 2, h - 2, w - 2, h - 2, 0, 0, theta);
    return Located{index, loc};
}

// A pipeline result made by hand from exact records, with the pipeline's
// answers and warnings; tweak sets the refinement before they are made.
template <class Tweak>
FileReport report(int docType, const std::vector<Located>& locations, int leftBandPx, Tweak tweak) {
    auto* store = new ra::pipeline::Store;
    store->result.internal = store;
    FileReport r;
    r.analysis = ra::PipelineResult(&store->result);
    r.file = "scan.png";
    r.analysed = true;
    r.width = 1000, r.height = 800, r.dpi = 300;
    store->bandPx[2] = leftBandPx;
    ra_pipeline_result& a = store->result;
    a.code = eNoErr;
    a.doc_type = docType;
    a.color_type = -1;
    a.img_label = docType == itPhoto ? static_cast<int>(locations.size()) : 0;
    for (const Located& l : locations) {
        ra_pipeline_location out{};
        out.index = l.index;
        out.color_type = itColor;
        out.loc = recordOf(l.loc);
        ra_location_frame(&out.loc, out.frame);
        ra_location_object(&out.loc, &out.object);
        store->locations.push_back(out);
    }
    ra::pipeline::ExactPrints(store);
    tweak(&a);
    ra::pipeline::DecideAnswers(store, ra::Trace());
    ra::pipeline::AddWarnings(store, r.width, r.height, ra::PipelineTunables{});
    ra::pipeline::ScoreConfidences(store, r.width, r.height, ra::PipelineTunables{});
    ra::pipeline::DecideReview(store, ra::ReviewTunables{}, ra::Trace());
    store->Publish();
    return r;
}
FileReport report(int docType, const std::vector<Located>& locations, int leftBandPx = 0) {
    return report(docType, locations, leftBandPx, [](ra_pipeline_result*) {});
}

std::vector<Warning> warningsOf(const FileReport& r) { return allWarnings(r); }

std::vector<std::string> codes(const FileReport& r) {
    std::vector<std::string> out;
    for (const Warning& w : warningsOf(r)) out.push_back(w.code);
    return out;
}

using Codes = std::vector<std::string>;

TEST(Warnings, WhatEachResultCallsFor) {
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 500, 400, 200, 100)})), Codes{});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 100, 400, 200, 100)})), Codes{"photo-at-edge"});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 900, 750, 200, 100)})), Codes{"photo-at-edge"});
    // Only the glass edge cuts a print: one a few pixels from it, or
    // reaching into a border band, is whole.
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 104, 400, 200, 100)})), Codes{});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 140, 400, 200, 100)}, 40)), Codes{});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 300, 400, 200, 100), photo(2, 400, 400, 200, 100)})),
              Codes{"photo-overlap"});
    EXPECT_EQ(codes(report(itPhoto, {photo(1, 300, 400, 200, 100), photo(2, 500, 400, 200, 100)})), Codes{});
    EXPECT_EQ(codes(report(itPhoto, {})), Codes{"no-photo-kept"});
    EXPECT_EQ(codes(report(itTextLine, {photo(0, 500, 400, 800, 600, 0.0)})), Codes{"skew-not-measured"});
    EXPECT_EQ(codes(report(itTextLine, {photo(0, 500, 400, 800, 600, 0.02)})), Codes{});
    EXPECT_EQ(codes(report(itDraw, {photo(0, 500, 400, 800, 600, 0.0)})), Codes{});
}

// Refined prints with the sides moved as given (left, top, right, bottom).
auto refinedWith(std::vector<std::array<double, 4>> moved) {
    return [moved](ra_pipeline_result* a) {
        a->refinement.ran = 1;
        auto* store = static_cast<ra::pipeline::Store*>(a->internal);
        for (size_t k = 0; k < moved.size(); ++k) std::copy(moved[k].begin(), moved[k].end(), store->prints[k].moved);
    };
}

std::vector<std::pair<std::string, std::vector<int>>> reasons(const FileReport& r) {
    std::vector<std::pair<std::string, std::vector<int>>> out;
    const ra_pipeline_result& a = *r.analysis;
    for (int32_t k = 0; k < a.review_reason_count; ++k) {
        const ra_review_reason& why = a.review_reasons[k];
        out.emplace_back(ra_review_name(why.code), std::vector<int>(why.photos, why.photos + why.photo_count));
        EXPECT_GT(std::strlen(why.message), 0u);
    }
    EXPECT_EQ(a.review_needed != 0, !out.empty());
    return out;
}

using Reasons = std::vector<std::pair<std::string, std::vector<int>>>;

TEST(Review, WhatSendsAScanToAPerson) {
    const Located middle = photo(1, 500, 400, 200, 100), beside = photo(2, 800, 400, 200, 100);
    EXPECT_EQ(reasons(report(itPhoto, {middle, beside}, 0, refinedWith({{-3, -3, -3, -3}, {2, 2, 2, 2}}))), Reasons{});
    // A side the refinement left where the exact analysis put it.
    EXPECT_EQ(reasons(report(itPhoto, {middle, beside}, 0, refinedWith({{-3, -3, -3, -3}, {2, 0, 2, 2}}))),
              (Reasons{{"print-edge-unsure", {2}}}));
    // Exact prints alone were never moved: nothing to doubt there.
    EXPECT_EQ(reasons(report(itPhoto, {middle})), Reasons{});
    EXPECT_EQ(reasons(report(itPhoto, {photo(1, 100, 400, 200, 100)})), (Reasons{{"cut-off", {1}}}));
    EXPECT_EQ(reasons(report(itPhoto, {photo(1, 300, 400, 200, 100), photo(2, 400, 400, 200, 100)})),
              (Reasons{{"prints-doubtful", {1, 2}}}));
    EXPECT_EQ(reasons(report(itPhoto, {})), (Reasons{{"prints-doubtful", {}}}));
    EXPECT_EQ(reasons(report(itTextLine, {photo(0, 500, 400, 800, 600, 0.02)})), Reasons{});
}

// The sweep over bounding boxes finds exactly the pairs that clipping every
// pair against every other finds, in the same order.
TEST(Warnings, OverlapsOfManyPhotosAsFromEveryPair) {
    std::vector<Located> prints;
    uint32_t seed = 12345;
    auto next = [&](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    for (int i = 1; i <= 400; ++i)
        prints.push_back(photo(i, 150 + next(700), 150 + next(500), 20 + next(60), 20 + next(60), (next(200) - 100) / 400.0));
    FileReport r = report(itPhoto, prints);
    std::vector<std::vector<int>> found, expected;
    for (const Warning& w : warningsOf(r))
        if (w.code == "photo-overlap") found.push_back(w.photos);
    const double fraction = ra::PipelineTunables{}.overlapFraction;
    for (size_t i = 0; i < prints.size(); ++i)
        for (size_t j = i + 1; j < prints.size(); ++j) {
            auto a = ra::pipeline::CornersOf(r.analysis->prints[i].print);
            auto b = ra::pipeline::CornersOf(r.analysis->prints[j].print);
            if (ra::pipeline::QuadOverlap(a, b) >=
                fraction * std::min(ra::pipeline::QuadArea(a), ra::pipeline::QuadArea(b)))
                expected.push_back({prints[i].index, prints[j].index});
        }
    EXPECT_GT(expected.size(), 50u);
    EXPECT_EQ(found, expected);
}

TEST(Warnings, EdgeMessageNamesTheSides) {
    std::vector<Warning> warnings = warningsOf(report(itPhoto, {photo(3, 100, 60, 200, 120)}));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].photos, std::vector<int>{3});
    EXPECT_NE(warnings[0].message.find("top, left"), std::string::npos);
}

// A hair below zero is printed as zero, not as -0.00.
TEST(TextOutput, NoNegativeZero) {
    FileReport photoDoc = report(itPhoto, {photo(1, 500, 400, 200, 100, -1e-5)});
    FileReport textDoc = report(itTextLine, {photo(0, 500, 400, 800, 600, -1e-5)});
    for (const FileReport* r : {&photoDoc, &textDoc}) {
        std::string text = toText(*r);
        EXPECT_EQ(text.find("-0.00"), std::string::npos) << text;
        EXPECT_NE(text.find(" 0.00 deg"), std::string::npos) << text;
    }
}

// Which skew each document reports: the refined one where its search was
// accepted (a text page keeps the analyzer's own otherwise), none for a
// photo glass; a photo document with page text is mixed.
TEST(JsonOutput, SkewAndClassOfEachDocument) {
    struct Case {
        int docType;
        bool refined, found;
        const char* cls;
        nlohmann::json skew, exact, page;
    } cases[] = {
        {itTextLine, false, false, "text", 1.0, 1.0, nullptr},
        {itTextLine, true, true, "text", 2.0, 1.0, 2.0},
        {itTextLine, true, false, "text", 1.0, 1.0, nullptr},
        {itPhoto, true, true, "mixed", 2.0, nullptr, 2.0},
        {itPhoto, true, false, "photo", nullptr, nullptr, nullptr},
        {itPhoto, false, false, "photo", nullptr, nullptr, nullptr},
        {itMixedDoc, true, true, "mixed", 2.0, nullptr, 2.0},
        {itMixedDoc, false, false, "mixed", nullptr, nullptr, nullptr},
        {itDraw, true, true, "drawing", 2.0, nullptr, 2.0},
        {itDraw, true, false, "drawing", nullptr, nullptr, nullptr},
    };
    const double oneDegree = 3.14159265358979323846 / 180.0;
    for (const Case& c : cases) {
        auto refine = [&](ra_pipeline_result* a) {
            a->refinement.ran = c.refined;
            a->refinement.skew_found = c.found;
            a->refinement.skew = c.found ? 2 * oneDegree : 0.0;
        };
        FileReport r = c.docType == itPhoto ? report(itPhoto, {photo(1, 500, 400, 200, 100)}, 0, refine)
                                            : report(c.docType, {photo(0, 500, 400, 800, 600, oneDegree)}, 0, refine);
        auto j = nlohmann::json::parse(toJsonLine(r));
        SCOPED_TRACE(std::to_string(c.docType) + (c.refined ? " refined" : " exact") + (c.found ? " found" : ""));
        EXPECT_EQ(j["class"], c.cls);
        EXPECT_EQ(j["skew_deg"], c.skew);
        EXPECT_EQ(j["skew_exact_deg"], c.exact);
        EXPECT_EQ(j["page_skew_deg"], c.page);
        EXPECT_EQ(j["refinement"].is_null(), !c.refined);
        EXPECT_EQ(j["skew_source"], c.skew.is_null() ? "none" : c.page.is_null() ? "exact" : "refined");
    }
}

// The text's quarter turn is reported for a text, mixed or drawing page
// when certain; lines down the glass, which the skew search does not see,
// give the skew from their angle, and page text so beside photos makes the
// glass mixed.
TEST(JsonOutput, OrientationOfEachDocument) {
    struct Case {
        int docType;
        bool skewFound, certain;
        int deg;
        const char* cls;
        nlohmann::json orientation;
        const char* source;
        nlohmann::json skew;
    } cases[] = {
        {itTextLine, true, true, 180, "text", 180, "text", 2.0},
        {itTextLine, false, true, 90, "text", 90, "text", 1.5},
        {itTextLine, false, false, 90, "text", nullptr, "uncertain", 1.0},
        {itPhoto, false, true, 270, "mixed", 270, "text", 1.5},
        {itPhoto, false, true, 180, "photo", nullptr, "none", nullptr},
        {itDraw, false, true, 0, "drawing", 0, "text", nullptr},
    };
    const double oneDegree = 3.14159265358979323846 / 180.0;
    for (const Case& c : cases) {
        auto turn = [&](ra_pipeline_result* a) {
            a->refinement.ran = 1;
            a->refinement.skew_found = c.skewFound;
            a->refinement.skew = c.skewFound ? 2 * oneDegree : 0.0;
            auto* store = static_cast<ra::pipeline::Store*>(a->internal);
            store->orientationRan = true;
            store->orientation.certain = c.certain;
            store->orientation.deg = c.deg;
            store->orientation.lineDeg = 1.5;
            store->orientation.confidence = c.certain ? 0.9 : 0.3;
        };
        FileReport r = c.docType == itPhoto ? report(itPhoto, {photo(1, 500, 400, 200, 100)}, 0, turn)
                                            : report(c.docType, {photo(0, 500, 400, 800, 600, oneDegree)}, 0, turn);
        auto j = nlohmann::json::parse(toJsonLine(r));
        SCOPED_TRACE(std::to_string(c.docType) + " turn " + std::to_string(c.deg));
        EXPECT_EQ(j["class"], c.cls);
        EXPECT_EQ(j["orientation_deg"], c.orientation);
        EXPECT_EQ(j["orientation_source"], c.source);
        EXPECT_EQ(j["orientation_confidence"], std::string(c.source) == "none" ? 0.0 : c.certain ? 0.9 : 0.3);
        ASSERT_EQ(j["skew_deg"].is_null(), c.skew.is_null());
        if (!c.skew.is_null()) {
            EXPECT_NEAR(j["skew_deg"].get<double>(), c.skew.get<double>(), 1e-9);
        }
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
    ra_pipeline_options options = ra::PipelineDefaults();
    const uint8_t pixel[3] = {0, 0, 0};
    refused.analysis = ra::RunPipeline(pixel, ra_image{0, 0, 3, RA_RGB, 300}, options);
    ASSERT_EQ(refused.analysis.status(), RA_PIPELINE_ANALYSIS_FAILED);
    refused.error = "the analyzer refused the image: eParameterErr (5)";
    j = nlohmann::json::parse(toJsonLine(refused));
    EXPECT_EQ(j["code"], 5);
    EXPECT_EQ(j["code_name"], "eParameterErr");
    EXPECT_FALSE(j.contains("class"));
}

// An album print comes back at any quarter turn; the outputs want the
// nearest upright frame, and the picture must take the same turns as its
// print even where its own angle lies across the boundary.
TEST(AlbumPrint, TurnedToTheNearestUprightFrame) {
    const double deg = std::acos(-1.0) / 180.0;
    struct Case {
        double angle, pictureAngle;
        double wantAngle, wantPictureAngle;
        bool swapped;
    } cases[] = {{2.0, 2.0, 2.0, 2.0, false},        {91.5, 91.5, 1.5, 1.5, true},
                 {-50.0, -50.0, 40.0, 40.0, true},   {180.5, 180.5, 0.5, 0.5, false},
                 {45.0, 45.0, -45.0, -45.0, true},   {44.9, 45.1, 44.9, 45.1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        ra_turned_rect print{10, 20, 300, 200, c.angle * deg}, picture{10, 20, 280, 180, c.pictureAngle * deg};
        ra::pipeline::NearUpright(&print, &picture);
        EXPECT_NEAR(print.theta / deg, c.wantAngle, 1e-9);
        EXPECT_NEAR(picture.theta / deg, c.wantPictureAngle, 1e-9);
        EXPECT_EQ(print.w, c.swapped ? 200 : 300);
        EXPECT_EQ(picture.h, c.swapped ? 280 : 180);
        EXPECT_EQ(print.cx, 10);
    }
}

ra::PixelPlane planeOf(const RgbImage& image) {
    return ra::PixelPlane{image.pixels.data(), image.width, image.height, static_cast<uint32_t>(image.rowBytes()), 0};
}
const ra::PipelineTunables kTunables{};
const ra::PictureColourSettings kColour{kTunables.colourChroma, kTunables.colourPercentile, kTunables.colourInset,
                                        kTunables.colourGrid};

// A weak tone all over is colour (sepia); a few coloured specks on gray
// (a sleeve's glint, JPEG colour noise) are not.
TEST(AlbumPrint, ColourFromTheChromaOfThePicture) {
    struct Case {
        uint8_t r, g, b;
        int speckEvery;  // every n-th pixel strongly coloured; 0: none
        bool colour;
    } cases[] = {{128, 128, 128, 0, false}, {150, 135, 120, 0, true}, {128, 128, 130, 0, false},
                 {128, 128, 128, 40, false}, {128, 128, 128, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r) + " " + std::to_string(c.speckEvery));
        RgbImage image(200, 100);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                uint8_t* p = image.at(x, y);
                bool speck = c.speckEvery > 0 && (y * image.width + x) % c.speckEvery == 0;
                p[0] = speck ? 220 : c.r, p[1] = speck ? 40 : c.g, p[2] = speck ? 40 : c.b;
            }
        const ra_turned_rect picture{100, 50, 180, 80, 0.05};
        EXPECT_EQ(ra::PictureInColour(planeOf(image), picture, kColour), c.colour);
        // The same pixels as xRGB behind an unread first byte that would
        // look like strong colour if it were read.
        std::vector<uint8_t> xrgb;
        for (size_t k = 0; k < image.pixels.size(); k += 3)
            xrgb.insert(xrgb.end(), {0, image.pixels[k], image.pixels[k + 1], image.pixels[k + 2]});
        const ra::PixelPlane padded{xrgb.data(), image.width, image.height, static_cast<uint32_t>(image.width * 4), 2};
        EXPECT_EQ(ra::PictureInColour(padded, picture, kColour), c.colour);
    }
    // Nothing of the picture on the scan: gray rather than a guess.
    EXPECT_FALSE(ra::PictureInColour(planeOf(RgbImage(10, 10)), ra_turned_rect{500, 500, 20, 20, 0.0}, kColour));
}

}  // namespace

// libvips keeps every live object in a table of its own, so an image left
// referenced on an error path is no leak to LeakSanitizer, yet a batch of
// refused files grows without end.  A file refused while its pixels are
// converted must leave no object alive.
TEST(ImageReading, RefusedFilesLeaveNoImageAlive) {
    const struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"PGM sample above its maximum", "P2\n4 2\n10\n1 2 3 4\n5 6 7 255\n"},
        {"PPM sample above its maximum", "P3\n2 1\n100\n1 2 3 4 5 200\n"},
        {"PGM cut short", "P5\n64 64\n255\n" + std::string(100, 'x')},
    };
    initImageLibrary(nullptr);
    auto liveObjects = [] {
        int n = 0;
        vips_object_map([](void*, void* count, void*) -> void* { ++*static_cast<int*>(count); return nullptr; },
                        &n, nullptr);
        return n;
    };
    char name[] = "/tmp/ra-refused-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FILE* f = std::fopen(name, "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::fclose(f);
        const int before = liveObjects();
        for (int i = 0; i < 3; ++i)
            EXPECT_THROW(ScanFile(name, ReadOptions{}).readPage(1), ImageError);
        EXPECT_EQ(liveObjects(), before);
    }
    std::remove(name);
}
