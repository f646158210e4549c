// The shared machinery of the refinement layers: tunables tables and the trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/trace.h"
#include "common/tunables.h"
#include "region_pixel_layout.h"

namespace {

#define SAMPLE_TUNABLES(X)                                       \
    X(double, gapMm, 3.0, 0.5, 20.0, "mm", "gap between prints") \
    X(int, maxDepth, 6, 1, 12, "", "cuts of one candidate")
RA_TUNABLES(SampleTunables, "sample", SAMPLE_TUNABLES)

TEST(Tunables, OverridesByNameAndRefusesWhatDoesNotFit)
{
    SampleTunables t;
    const std::vector<ra::TunableBinding> modules{BindTunables(&t)};
    struct Case {
        const char* text;
        ra::TunableStatus status;
    } cases[] = {
        {"sample.gap_mm=4.5", ra::TunableStatus::ok},
        {"sample.max_depth=8", ra::TunableStatus::ok},
        {"sample.max_depth=8.5", ra::TunableStatus::not_whole},
        {"sample.gap_mm=0.1", ra::TunableStatus::out_of_range},
        {"sample.gap_mm=nan", ra::TunableStatus::not_a_number},
        {"sample.gap_mm=3x", ra::TunableStatus::not_a_number},
        {"sample.gapMm=3", ra::TunableStatus::unknown_name},
        {"other.gap_mm=3", ra::TunableStatus::unknown_module},
        {"gap_mm=3", ra::TunableStatus::bad_syntax},
        {"sample.gap_mm=", ra::TunableStatus::bad_syntax},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(ra::ApplyOverride(modules, c.text, &why), c.status) << c.text << ": " << why;
    }
    // only the accepted ones took effect
    EXPECT_EQ(t.gapMm, 4.5);
    EXPECT_EQ(t.maxDepth, 8);
    std::string which;
    EXPECT_EQ(ra::CheckTunables(modules[0], &which), ra::TunableStatus::ok);
    t.gapMm = 50;
    EXPECT_EQ(ra::CheckTunables(modules[0], &which), ra::TunableStatus::out_of_range);
    EXPECT_EQ(which, "sample.gap_mm");
}

TEST(Tunables, MarkdownListsEveryFieldWithItsDefault)
{
    SampleTunables t;
    const std::string md = ra::TunablesMarkdown({BindTunables(&t)});
    EXPECT_NE(md.find("| `sample.gap_mm` | real | 3 | 0.5 | 20 | mm | gap between prints |"), std::string::npos) << md;
    EXPECT_NE(md.find("| `sample.max_depth` | int | 6 |"), std::string::npos) << md;
}

#define SAMPLE_REASONS(X) X(split_at_gap) X(kept_whole)
RA_TRACE_REASONS(SampleReason, SAMPLE_REASONS)

TEST(Trace, EventsReachTheSinkWithNamesAndFigures)
{
    struct Seen {
        std::vector<std::string> lines;
    } seen;
    RA_TRACE_SINK sink{&seen,
                       [](void* user, const RA_TRACE_EVENT* e) {
                           std::string line = std::string(e->stage) + " " + e->reason + " " +
                                              std::to_string(e->subject) + (e->hasRect ? " rect" : "");
                           for (int32_t k = 0; k < e->figureCount; ++k)
                               line += std::string(" ") + e->figures[k].name + "=" +
                                       std::to_string(static_cast<int>(e->figures[k].value));
                           static_cast<Seen*>(user)->lines.push_back(line);
                       },
                       nullptr};
    const ra::Trace off, on(&sink);
    EXPECT_FALSE(off);
    EXPECT_FALSE(on.images());
    off.Event("album.cut", SampleReason::kept_whole, 1);  // no sink: nothing happens
    on.Event("album.cut", SampleReason::split_at_gap, 3, RF_RECT{1, 2, 3, 4, 0}, {{"gap_mm", 4}});
    on.Event("album.cut", SampleReason::kept_whole, -1);
    ASSERT_EQ(seen.lines.size(), 2u);
    EXPECT_EQ(seen.lines[0], "album.cut split_at_gap 3 rect gap_mm=4");
    EXPECT_EQ(seen.lines[1], "album.cut kept_whole -1");
}

TEST(PixelLayout, ColourBytesOfEveryLayoutAndTheAnalyzersReadingOfOthers)
{
    const uint8_t pixel[4] = {10, 20, 30, 40};
    struct Case {
        int32_t type;
        int32_t bytes;
        uint8_t r, g, b;
    } cases[] = {{0, 3, 10, 20, 30}, {1, 3, 30, 20, 10}, {2, 4, 20, 30, 40}, {7, 3, 10, 20, 30}, {-1, 3, 10, 20, 30}};
    for (const Case& c : cases) {
        const RA_PIXEL_LAYOUT l = ra_layout_of(c.type);
        EXPECT_EQ(l.bytes, c.bytes) << c.type;
        EXPECT_EQ(pixel[l.red], c.r) << c.type;
        EXPECT_EQ(pixel[l.green], c.g) << c.type;
        EXPECT_EQ(pixel[l.blue], c.b) << c.type;
        EXPECT_EQ(ra_layout_known(c.type) != 0, c.type >= 0 && c.type <= 2) << c.type;
    }
}

}  // namespace
