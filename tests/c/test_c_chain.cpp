// ra_analyze runs the stages of DetectImgType one by one from outside the
// class; these tests hold it to DetectImgType itself, answer for answer, on
// many generated glasses: the code, type and label, the counts, every
// location and colour (and the codes of entries that do not exist), the
// label plane and the area types.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "region_analyzer.h"
#include "region_analyzer_c.h"
#include "scenes.h"

namespace {

using scene::Glass;
// Turns degrees into radians for the angles given to the scene functions.
const double kDeg = M_PI / 180;

// One queried entry. Both ways of asking fill v in the same order: left, top, width, height, own
// width, own height, x tangent, y tangent. Entries start zeroed, so a refused one compares by its
// codes alone.
struct Located {
    int code;
    int32_t v[8];
    double theta;
    int colourCode;
    int32_t colour;
    bool operator==(const Located& o) const
    {
        // theta is compared by its bytes, so 0.0 and -0.0 count as different; the two ways must
        // agree to the bit.
        return code == o.code && std::memcmp(v, o.v, sizeof v) == 0 &&
               std::memcmp(&theta, &o.theta, sizeof theta) == 0 && colourCode == o.colourCode &&
               colour == o.colour;
    }
};

// The defaults are the answer of a failed analysis. Both functions below return early on an error,
// so two failures are the same when their codes are.
struct Answer {
    int code = -1;
    int type = RA_NONE;
    int label = 0;
    // Known only on the C++ side and left out of ExpectSame; the first test uses it to see which
    // binarisation ran.
    bool reThresh = false;
    int32_t counts[4] = {0, 0, 0, 0};
    std::vector<Located> entries; // 0 ... label + 1: one past the last as well
    std::vector<int32_t> plane;
    std::vector<int16_t> areaTypes;
};

// Index i means the same type in counts on both sides.
const int32_t kCounted[4] = {RA_PHOTO, RA_DRAWING, RA_TEXT, RA_LINEART};

// The C++ object, driven as a C++ caller would, from the same parameters.
Answer ViaDetectImgType(const uint8_t* px, const ra_image& im, const ra_params& p)
{
    DOCUMENT_DATA d{};
    d.LineRate = p.line_rate;
    d.PhotoRate = p.photo_rate;
    d.GrayRate = p.gray_rate;
    d.minFontSize = p.min_font_mm;
    // The structure takes a non-const pointer. The tests hand the same buffer to the C interface
    // next, so the comparison relies on the pixels staying unaltered.
    d.pTargetImage = const_cast<BYTE*>(px);
    d.ImageW = im.width;
    d.ImageH = im.height;
    d.ImgRowByte = im.row_bytes;
    d.ImgResolution = im.dpi;
    d.minPhotoW = p.min_photo_w_mm;
    d.minPhotoH = p.min_photo_h_mm;
    d.PhotoPer = p.photo_per;
    d.diff = p.edge_diff;
    d.LimitEdge = p.limit_edge;
    d.ImgDataType = (int16_t)im.layout;
    auto band = [](const ra_band& b) {
        TIP_SET s{};
        s.W = b.width_mm;
        // This narrowing has no range check: 256 would become 0 here. Parameter sets used with
        // this function therefore have to keep band thresholds within 0 to 255.
        s.Thre = (uint8_t)b.threshold;
        return s;
    };
    // The bands go in by position: top, bottom, left, right.
    RegionAnalyzer ra(&d, TIP_THRESHOLD{band(p.top), band(p.bottom), band(p.left), band(p.right)});
    ra.SetTwoThreshold((int16_t)p.two_threshold);
    ra.SetSatThreshold(p.sat_threshold);
    ra.SetDrawPer(p.draw_per);
    ra.SetLinePer(p.line_per);

    Answer a;
    IMG_TYPE_DATA info{};
    info.ImgType = RA_NONE;
    a.code = ra.DetectImgType(&info);
    a.reThresh = ra.GetReThresh() == 1;
    if (a.code != eNoErr) return a;
    a.type = info.ImgType;
    a.label = info.ImgLabel;
    for (int i = 0; i < 4; ++i) a.counts[i] = ra.GetTypeNum((int16_t)kCounted[i]);
    // Runs one past the label on purpose: with label 3 it asks for entries 0 to 4, and the refusal
    // of entry 4 is compared too. Label 0 still gives entries 0 and 1.
    for (int16_t n = 0; n <= a.label + 1; ++n) {
        Located e{};
        IMG_LOCATION l{};
        e.code = ra.GetLocation(n, &l);
        if (e.code == eNoErr) {
            const int32_t v[8] = {l.leftPoint, l.topPoint, l.locateW, l.locateH,
                                  l.actImgW, l.actImgH, l.xTangent, l.yTangent};
            std::memcpy(e.v, v, sizeof v);
            e.theta = l.theta;
        }
        IMG_TYPE_DATA q{};
        q.ImgLabel = n;
        e.colourCode = ra.DetectColorType(&q);
        // A refused query counts as colour 0, as in ViaC, so leftover contents cannot cause a
        // difference.
        e.colour = e.colourCode == eNoErr ? q.ColorType : 0;
        a.entries.push_back(e);
    }
    int32_t bytes = 0;
    const int32_t* plane = ra.GetLabelData(&bytes);
    // The size comes back in bytes, hence the division by 4 here and by 2 for the 16-bit types.
    // The data is copied because ra is destroyed when this function returns.
    if (plane) a.plane.assign(plane, plane + bytes / 4);
    const int16_t* types = ra.GetLabelInfo(&bytes);
    if (types) a.areaTypes.assign(types, types + bytes / 2);
    return a;
}

// Takes the caller's handle so that one handle can serve many analyses; anything left over from an
// earlier image would then show up as a difference from the fresh C++ object.
Answer ViaC(ra_analyzer* h, const uint8_t* px, const ra_image& im, const ra_params& p)
{
    Answer a;
    // Left uninitialised, and read only after RA_OK.
    ra_result r;
    a.code = ra_analyze(h, px, &im, &p, &r);
    if (a.code != RA_OK) return a;
    a.type = r.type;
    a.label = r.label;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ra_get_type_count(h, kCounted[i], &a.counts[i]), RA_OK);
    for (int32_t n = 0; n <= a.label + 1; ++n) {
        Located e{};
        ra_location l;
        e.code = ra_get_location(h, n, &l);
        if (e.code == RA_OK) {
            const int32_t v[8] = {l.left, l.top, l.width, l.height, l.own_width, l.own_height, l.x_tangent,
                                  l.y_tangent};
            std::memcpy(e.v, v, sizeof v);
            e.theta = l.theta;
        }
        e.colourCode = ra_get_color(h, n, &e.colour);
        if (e.colourCode != RA_OK) e.colour = 0;
        a.entries.push_back(e);
    }
    const int32_t* plane = nullptr;
    size_t values = 0;
    EXPECT_EQ(ra_get_label_plane(h, &plane, &values), RA_OK);
    // Copied so that the answer no longer depends on what the handle holds; here the size is
    // already a number of values, not bytes.
    if (plane) a.plane.assign(plane, plane + values);
    const int16_t* types = nullptr;
    int32_t count = 0;
    EXPECT_EQ(ra_get_area_types(h, &types, &count), RA_OK);
    if (types) a.areaTypes.assign(types, types + count);
    return a;
}

void ExpectSame(const Answer& want, const Answer& got)
{
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.label, want.label);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(got.counts[i], want.counts[i]) << "count " << i;
    // Fatal, since the loop below indexes got.entries by the size of want.entries. It leaves only
    // this function; the calling test goes on.
    ASSERT_EQ(got.entries.size(), want.entries.size());
    for (size_t n = 0; n < want.entries.size(); ++n) EXPECT_TRUE(got.entries[n] == want.entries[n]) << "entry " << n;
    // Compared inside EXPECT_TRUE, so a mismatch is reported without printing elements of the
    // vectors.
    EXPECT_TRUE(got.plane == want.plane);
    EXPECT_TRUE(got.areaTypes == want.areaTypes);
}

// A glass of 100 dpi made from a seed: off-white, tinted or mid-gray (the
// last takes the fixed-threshold binarisation), with up to three turned
// prints, a block of text and a drawing.
Glass SeededGlass(uint64_t seed)
{
    // Everything random comes from this one generator, so adding or removing a draw changes all
    // later choices for the seed and may upset the coverage checks of the test.
    scene::Rng rng(seed);
    const int w = 500 + (int)(rng.next() % 400), h = 450 + (int)(rng.next() % 400);
    const int kind = (int)(rng.next() % 4);
    // Kind 3 is the mid-gray glass with a base of 120 to 159. Kind 2 is tinted (248, 218, 198),
    // and kinds 0 and 1 are off-white (248, 248, 246).
    const int base = kind == 3 ? 120 + (int)(rng.next() % 40) : 248;
    Glass g(w, h, base, kind == 2 ? base - 30 : base, kind == 2 ? base - 50 : base - 2);
    const int photos = (int)(rng.next() % 4);
    for (int i = 0; i < photos; ++i) {
        const double pw = 90 + rng.uniform() * 160, ph = 90 + rng.uniform() * 140;
        // Before turning, the print keeps 20 pixels from each side: the centre runs from pw / 2 +
        // 20 up to w - pw / 2 - 20. With w at least 500 and pw below 250 the free span stays
        // positive. Nothing keeps two prints from overlapping.
        const double cx = pw / 2 + 20 + rng.uniform() * (w - pw - 40);
        const double cy = ph / 2 + 20 + rng.uniform() * (h - ph - 40);
        // Turned by up to 15 degrees either way. With at most three prints, seed * 7 + i gives
        // every print of every seed its own number.
        scene::AddPhoto(g, cx, cy, pw, ph, (rng.uniform() * 30 - 15) * kDeg, rng.next() % 3 != 0, seed * 7 + i);
    }
    if (rng.next() % 2) {
        scene::AddText(g, 20 + (int)(rng.next() % 100), 20 + (int)(rng.next() % 100), 4 + (int)(rng.next() % 8),
                       10 + (int)(rng.next() % 20), 8 + (int)(rng.next() % 10), (rng.uniform() * 6 - 3) * kDeg,
                       seed);
    }
    if (rng.next() % 3 == 0) scene::AddDrawing(g, w / 2, h / 2, w / 3, h / 3, 2);
    return g;
}

// The tool's defaults and a second set that differs in every parameter.
std::vector<ra_params> ParameterSets()
{
    ra_params tool;
    ra_params_recommended(&tool);
    // Starts as a copy, so a parameter added later keeps its recommended value here until it is
    // given a different one.
    ra_params other = tool;
    other.line_rate = 0.1;
    other.photo_rate = 0.6;
    other.gray_rate = 0.4;
    other.min_font_mm = 1.5;
    other.min_photo_w_mm = other.min_photo_h_mm = 15;
    other.photo_per = 20;
    other.edge_diff = 100;
    other.limit_edge = 5;
    other.two_threshold = 190;
    other.draw_per = 10;
    other.line_per = 15;
    other.sat_threshold = 0.01;
    // The two pairs of bands differ in width and threshold, so exchanging top or bottom with left
    // or right can change the answer. 255 is the highest threshold the C interface accepts.
    other.top = other.bottom = ra_band{0.0, 255, 0};
    other.left = other.right = ra_band{3.0, 40, 0};
    return {tool, other};
}

TEST(CChain, SameAnswersAsDetectImgTypeOnGeneratedGlasses)
{
    ra_analyzer* h = ra_create();
    ASSERT_NE(h, nullptr);
    int seen[2] = {0, 0}, photoDocs = 0;
    const std::vector<ra_params> sets = ParameterSets();
    // 24 seeds with two sets make 48 comparisons, the bound used for photoDocs at the end.
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        Glass g = SeededGlass(seed);
        const ra_image im{g.w, g.h, (uint32_t)g.w * 3, RA_RGB, 100};
        for (size_t s = 0; s < sets.size(); ++s) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", set " + std::to_string(s));
            const Answer want = ViaDetectImgType(g.rgb.data(), im, sets[s]);
            ExpectSame(want, ViaC(h, g.rgb.data(), im, sets[s]));
            // The bool serves as index: 0 for the block binarisation, 1 for the fixed threshold.
            ++seen[want.reThresh];
            photoDocs += want.type == RA_PHOTO;
        }
    }
    ra_destroy(h);
    // The scenes must reach both binarisations and both kinds of answer.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    EXPECT_GT(photoDocs, 0);
    // Below 48 means that at least one run ended in something other than a photo document.
    EXPECT_LT(photoDocs, 48);
}

// Past 32767 photos the label stops where DetectImgType's does (the last
// entry a location query can name); the count keeps the full number.
TEST(CChain, PhotoLabelStopsAtTheLastQueryableEntry)
{
    // 182 is the smallest side that passes the limit: 181 * 181 = 32761 would still fit below
    // 32767.
    const int dots = 182, W = 2 * dots;  // 33124 photos
    Glass g(W, W, 250, 250, 250);
    for (int y = 0; y < W; y += 2)
        for (int x = 0; x < W; x += 2) g.set(x, y, 200, 30, 60);
    ra_params p = ParameterSets()[0];
    // The settings from here on, with the 1 dpi of the image, let a single pixel pass as a photo.
    // At 1 dpi a pixel stands for 25.4 mm, more than the 20 mm minimum photo size.
    p.photo_rate = -1;
    p.edge_diff = INT32_MAX;
    // The first dots lie on row 0 and column 0, so the edge bands are given no width.
    p.top.width_mm = p.bottom.width_mm = p.left.width_mm = p.right.width_mm = 0;
    const ra_image im{W, W, (uint32_t)W * 3, RA_RGB, 1};
    ra_analyzer* h = ra_create();
    ASSERT_NE(h, nullptr);
    ra_result r;
    ASSERT_EQ(ra_analyze(h, g.rgb.data(), &im, &p, &r), RA_OK);
    EXPECT_EQ(r.type, RA_PHOTO);
    EXPECT_EQ(r.label, RegionAnalyzer::kMaxPhotoLabel);
    int32_t photos = 0;
    ASSERT_EQ(ra_get_type_count(h, RA_PHOTO, &photos), RA_OK);
    // All 33124 photos are counted although the label stopped earlier.
    EXPECT_EQ(photos, dots * dots);
    ra_location l;
    EXPECT_EQ(ra_get_location(h, r.label, &l), RA_OK);
    ra_destroy(h);
}

TEST(CChain, SameAnswersForEveryLayoutAndOddImages)
{
    Glass g(520, 480);
    scene::AddPhoto(g, 200, 180, 200, 150, 5 * kDeg, true, 3);
    scene::AddText(g, 40, 330, 5, 20, 10, 1 * kDeg, 4);
    const ra_params p = ParameterSets()[0];

    struct Case {
        const char* name;
        int32_t layout, padding, width, height, dpi;
        bool nullPixels;
    };
    const Case cases[] = {
        {"bgr padded", RA_BGR, 5, 520, 480, 100, false},
        {"xrgb padded", RA_XRGB, 3, 520, 480, 100, false},
        {"layout out of range", 7, 0, 520, 480, 100, false},
        {"blank corner (nothing on the glass)", RA_RGB, 0, 20, 20, 100, false},
        {"one pixel", RA_RGB, 0, 1, 1, 100, false},
        {"no pixels", RA_RGB, 0, 520, 480, 100, true},
        {"zero width", RA_RGB, 0, 0, 480, 100, false},
        {"resolution 0", RA_RGB, 0, 520, 480, 0, false},
        {"negative resolution", RA_RGB, 0, 520, 480, -300, false},
        {"least resolution", RA_RGB, 0, 520, 480, INT32_MIN, false},
    };
    ra_analyzer* h = ra_create();
    ASSERT_NE(h, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bpp = c.layout == RA_XRGB ? 4 : 3;
        const uint32_t rowBytes = (uint32_t)(c.width * bpp + c.padding);
        std::vector<uint8_t> px((size_t)rowBytes * (c.height > 0 ? c.height : 1), 0xA5);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const uint8_t* s = &g.rgb[((size_t)y * g.w + x) * 3];
                uint8_t* d = &px[(size_t)y * rowBytes + (size_t)x * bpp];
                if (c.layout == RA_BGR) d[0] = s[2], d[1] = s[1], d[2] = s[0];
                else if (c.layout == RA_XRGB) d[0] = 0x5A, d[1] = s[0], d[2] = s[1], d[3] = s[2];
                else d[0] = s[0], d[1] = s[1], d[2] = s[2];
            }
        const ra_image im{c.width, c.height, rowBytes, c.layout, c.dpi};
        const uint8_t* pixels = c.nullPixels ? nullptr : px.data();
        ExpectSame(ViaDetectImgType(pixels, im, p), ViaC(h, pixels, im, p));
    }
    ra_destroy(h);
}

} // namespace

// A C++ callback that throws, at any of its calls and whatever it throws
// (an allocation failure included), stops the analysis with its own code,
// keeps nothing, and leaves the next analysis unaffected.
TEST(CChain, ThrowingProgressCallbackHasItsOwnCode)
{
    Glass g(300, 260);
    scene::AddPhoto(g, 150, 130, 120, 90, 3 * kDeg, true, 5);
    const ra_params p = ParameterSets()[0];
    const ra_image im{300, 260, 300 * 3, RA_RGB, 100};
    struct Thrower {
        int at, calls;
        bool badAlloc;
    };
    auto fn = [](void* user, double, const char*) -> int {
        Thrower& t = *static_cast<Thrower*>(user);
        if (t.calls++ == t.at) {
            if (t.badAlloc) throw std::bad_alloc();
            throw std::runtime_error("from the callback");
        }
        return 0;
    };
    ra_analyzer* h = ra_create();
    ASSERT_NE(h, nullptr);
    Thrower count{-1, 0, false};
    ra_set_progress(h, fn, &count);
    ra_result r;
    ASSERT_EQ(ra_analyze(h, g.rgb.data(), &im, &p, &r), RA_OK);
    const ra_result good = r;
    for (bool badAlloc : {false, true})
        for (int at = 0; at < count.calls; ++at) {
            SCOPED_TRACE(at);
            Thrower t{at, 0, badAlloc};
            ra_set_progress(h, fn, &t);
            EXPECT_EQ(ra_analyze(h, g.rgb.data(), &im, &p, &r), RA_ERR_CALLBACK);
            EXPECT_EQ(r.type, RA_NONE);
            int32_t n = 0;
            EXPECT_EQ(ra_get_type_count(h, RA_PHOTO, &n), RA_ERR_NOT_ANALYZED);
            Thrower never{-1, 0, false};
            ra_set_progress(h, fn, &never);
            ASSERT_EQ(ra_analyze(h, g.rgb.data(), &im, &p, &r), RA_OK);
            EXPECT_EQ(r.type, good.type);
        }
    EXPECT_STRNE(ra_strerror(RA_ERR_CALLBACK), ra_strerror(RA_ERR_MEMORY));
    ra_destroy(h);
}
