// The analyzer object: record layout, construction, getters, pixel access
// and the refusal of image descriptions that cannot be analysed.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "fixtures.h"
#include "region_analyzer.h"
#include "test_access.h"

namespace {

using A = RegionAnalyzerTestAccess;
using fixture::GuardedPages;


// Builds a record whose pointer and geometry come straight from the arguments, so a test can
// describe an image that does not exist or whose pixels may not be read.
DOCUMENT_DATA DocFor(BYTE* pixels, int32_t w, int32_t h, uint32_t rowBytes, int16_t layout)
{
    // The one-pixel image only supplies the remaining fields. It is gone when the function
    // returns, so its pixel pointer must be replaced by the caller's before then.
    fixture::Image tiny(1, 1, layout);
    DOCUMENT_DATA d = fixture::Doc(tiny);
    d.pTargetImage = pixels;
    d.ImageW = w;
    d.ImageH = h;
    d.ImgRowByte = rowBytes;
    d.ImgDataType = layout;
    return d;
}

// ---------------------------------------------------------------- records

enum Kind { kFloat, kSigned, kUnsigned, kOther };

// The floating-point question has to come first because std::is_signed is also true for double.
// Pointers, arrays and nested records are not integral and end as kOther, so signedness is asked
// of integers only.
template <class T>
constexpr Kind KindOf()
{
    return std::is_floating_point<T>::value ? kFloat
           : !std::is_integral<T>::value    ? kOther
           : std::is_signed<T>::value       ? kSigned
                                            : kUnsigned;
}

// What the compiler made of one field, next to what callers rely on.
struct FieldLayout {
    const char* name;
    size_t offset, size;
    Kind kind;
    size_t wantOffset, wantSize;
    Kind wantKind;
};

// Builds one row from a record and a field name. The name is pasted from both, as in
// "DOCUMENT_DATA::LineRate", and offset, size and kind are taken from the declaration itself, so
// only the last three arguments are written by hand.
#define FIELD(R, f, off, sz, kind) \
    FieldLayout{#R "::" #f, offsetof(R, f), sizeof(R::f), KindOf<decltype(R::f)>(), off, sz, kind}

TEST(Records, FieldOrderAndWidthsAreTheCallerInterface)
{
    // The pixel pointer takes eight bytes at offset 32. With a four-byte pointer the fields behind
    // it would move, and the table would fail without any change to the record.
    if (sizeof(void*) != 8) GTEST_SKIP() << "offsets below are those of an LP64 target";

    // The offsets include alignment gaps. In IMG_LOCATION, yTangent ends at byte 36, but theta is
    // a double and starts at the next multiple of eight, 40.
    const FieldLayout fields[] = {
        FIELD(DOCUMENT_DATA, LineRate, 0, 8, kFloat),
        FIELD(DOCUMENT_DATA, PhotoRate, 8, 8, kFloat),
        FIELD(DOCUMENT_DATA, GrayRate, 16, 8, kFloat),
        FIELD(DOCUMENT_DATA, minFontSize, 24, 8, kFloat),
        FIELD(DOCUMENT_DATA, pTargetImage, 32, 8, kOther),
        FIELD(DOCUMENT_DATA, ImageW, 40, 4, kSigned),
        FIELD(DOCUMENT_DATA, ImageH, 44, 4, kSigned),
        FIELD(DOCUMENT_DATA, ImgRowByte, 48, 4, kUnsigned),
        FIELD(DOCUMENT_DATA, ImgResolution, 52, 4, kSigned),
        FIELD(DOCUMENT_DATA, minPhotoW, 56, 4, kSigned),
        FIELD(DOCUMENT_DATA, minPhotoH, 60, 4, kSigned),
        FIELD(DOCUMENT_DATA, PhotoPer, 64, 4, kSigned),
        FIELD(DOCUMENT_DATA, diff, 68, 4, kSigned),
        FIELD(DOCUMENT_DATA, LimitEdge, 72, 4, kSigned),
        FIELD(DOCUMENT_DATA, ImgDataType, 76, 2, kSigned),
        FIELD(DOCUMENT_DATA, Reserve, 78, 6, kOther),
        FIELD(TIP_SET, W, 0, 8, kFloat),
        FIELD(TIP_SET, Thre, 8, 1, kUnsigned),
        FIELD(TIP_SET, Reserve, 9, 7, kOther),
        FIELD(TIP_THRESHOLD, top, 0, 16, kOther),
        FIELD(TIP_THRESHOLD, bottom, 16, 16, kOther),
        FIELD(TIP_THRESHOLD, left, 32, 16, kOther),
        FIELD(TIP_THRESHOLD, right, 48, 16, kOther),
        FIELD(IMG_TYPE_DATA, ImgLabel, 0, 2, kSigned),
        FIELD(IMG_TYPE_DATA, ImgType, 2, 2, kSigned),
        FIELD(IMG_TYPE_DATA, ColorType, 4, 2, kSigned),
        FIELD(IMG_TYPE_DATA, Reserve, 6, 2, kSigned),
        FIELD(PIXEL_RECT, top, 0, 4, kSigned),
        FIELD(PIXEL_RECT, bottom, 4, 4, kSigned),
        FIELD(PIXEL_RECT, left, 8, 4, kSigned),
        FIELD(PIXEL_RECT, right, 12, 4, kSigned),
        FIELD(AREA_RECT, cr, 0, 16, kOther),
        FIELD(AREA_RECT, width, 16, 4, kSigned),
        FIELD(AREA_RECT, height, 20, 4, kSigned),
        FIELD(AREA_RECT, number, 24, 4, kSigned),
        FIELD(IMG_LOCATION, label, 0, 4, kUnsigned),
        FIELD(IMG_LOCATION, topPoint, 4, 4, kSigned),
        FIELD(IMG_LOCATION, leftPoint, 8, 4, kSigned),
        FIELD(IMG_LOCATION, locateW, 12, 4, kSigned),
        FIELD(IMG_LOCATION, locateH, 16, 4, kSigned),
        FIELD(IMG_LOCATION, actImgW, 20, 4, kSigned),
        FIELD(IMG_LOCATION, actImgH, 24, 4, kSigned),
        FIELD(IMG_LOCATION, xTangent, 28, 4, kSigned),
        FIELD(IMG_LOCATION, yTangent, 32, 4, kSigned),
        FIELD(IMG_LOCATION, theta, 40, 8, kFloat),
    };
    for (const FieldLayout& f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.offset, f.wantOffset);
        EXPECT_EQ(f.size, f.wantSize);
        EXPECT_EQ(f.kind, f.wantKind);
    }

    // Total sizes also catch tail padding, which field offsets cannot show. The last field of
    // DOCUMENT_DATA ends at 78 + 6 = 84, and alignment to eight bytes makes the record 88. Arrays
    // of these records depend on that stride.
    EXPECT_EQ(sizeof(DOCUMENT_DATA), 88u);
    EXPECT_EQ(sizeof(TIP_SET), 16u);
    EXPECT_EQ(sizeof(TIP_THRESHOLD), 64u);
    EXPECT_EQ(sizeof(IMG_TYPE_DATA), 8u);
    EXPECT_EQ(sizeof(PIXEL_RECT), 16u);
    EXPECT_EQ(sizeof(AREA_RECT), 28u);
    EXPECT_EQ(sizeof(IMG_LOCATION), 48u);

    EXPECT_EQ(sizeof(BOOL), 4u);
    EXPECT_TRUE(std::is_signed<BOOL>::value);
    EXPECT_EQ(sizeof(BYTE), 1u);
    EXPECT_FALSE(std::is_signed<BYTE>::value);
    // The table files every pointer under kOther, so the pointed-to type needs its own check.
    EXPECT_TRUE((std::is_same<decltype(DOCUMENT_DATA::pTargetImage), BYTE*>::value));
}
#undef FIELD

// The names are listed in the order of their expected values, so the index is the wanted number.
// Inserting or moving an enumerator shifts the ones behind it and fails here.
TEST(Records, CodeValuesAreTheCallerInterface)
{
    const int errors[] = {eNoErr, eInVaildImgLabel, eMemFullErr, eNoPaper,
                          eNeedLess, eParameterErr, eHolderErr};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(errors[i], i);
    const int types[] = {itMixedDoc, itPhoto, itDraw, itTextLine,
                         itText, itLineart, itLongline, itBackground};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(types[i], i);
    EXPECT_EQ(itGray, 0);
    EXPECT_EQ(itColor, 1);
}

// ----------------------------------------------------------- construction

struct ConversionCase {
    // The upper fields are the caller's input in millimetres, the lower ones the pixels expected
    // from it. Photo sizes are whole millimetres, while font and band sizes may be fractions.
    int32_t dpi;
    double fontMm;
    int32_t photoWMm, photoHMm;
    double bandMm[4];  // top, bottom, left, right
    int16_t font, photoW, photoH;
    double band[4];
};

// The expected pixels are mm * dpi / 25.4, plus a half, cut toward zero. So 2 mm at 300 dpi gives
// 23.62 + 0.5 and becomes 24, but -1 mm gives -11.81 + 0.5 = -11.31 and becomes -11, not the
// nearer -12. Changing to ordinary rounding would break the negative rows.
TEST(Construction, MillimetresBecomeWholePixels)
{
    const ConversionCase cases[] = {
        // 23.62 -> 24, 354.33 -> 354, 59.06 -> 59, 25.4 mm -> R, -11.31 -> -11
        {300, 2.0, 30, 30, {5.0, 25.4, 0.0, -1.0}, 24, 354, 354, {59, 300, 0, -11}},
        {600, 25.4, 1, 2, {25.4, 5.0, -1.0, 0.5}, 600, 24, 47, {600, 118, -23, 12}},
        {300, -1.0, -1, 0, {-1.0, -1.0, -1.0, -1.0}, -11, -11, 0, {-11, -11, -11, -11}},
        {75, -1.0, -1, 0, {25.4, 25.4, 25.4, 25.4}, -2, -2, 0, {75, 75, 75, 75}},
        {1200, 1.0, 10, 0, {25.4, 0, 0, 0}, 47, 472, 0, {1200, 0, 0, 0}},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "dpi " << c.dpi << " font " << c.fontMm);
        fixture::Image img(2, 2);
        DOCUMENT_DATA doc = fixture::Doc(img, c.dpi);
        doc.minFontSize = c.fontMm;
        doc.minPhotoW = c.photoWMm;
        doc.minPhotoH = c.photoHMm;
        // The reserved bytes hold junk here and in the bands below, so the results must not depend
        // on them.
        std::memset(doc.Reserve, 0x7F, sizeof doc.Reserve);
        TIP_THRESHOLD tips = fixture::NoBands();
        // This order must match bandMm and band in the case record: top, bottom, left, right.
        TIP_SET* sides[] = {&tips.top, &tips.bottom, &tips.left, &tips.right};
        for (int s = 0; s < 4; ++s) {
            sides[s]->W = c.bandMm[s];
            // Each side gets its own threshold, 10 to 13, so two sides exchanged during the copy
            // would show even where their widths are equal.
            sides[s]->Thre = (uint8_t)(10 + s);
            std::memset(sides[s]->Reserve, 0xEE, sizeof sides[s]->Reserve);
        }

        RegionAnalyzer ra(&doc, tips);
        EXPECT_EQ(A::m_minFontSize(ra), c.font);
        EXPECT_EQ(A::m_minPhotoW(ra), c.photoW);
        EXPECT_EQ(A::m_minPhotoH(ra), c.photoH);
        const TIP_THRESHOLD& got = A::m_tipThreshold(ra);
        const TIP_SET* gotSides[] = {&got.top, &got.bottom, &got.left, &got.right};
        for (int s = 0; s < 4; ++s) {
            EXPECT_EQ(gotSides[s]->W, c.band[s]) << "side " << s;
            EXPECT_EQ(gotSides[s]->Thre, 10 + s) << "side " << s;
        }
    }
}

TEST(Construction, DefaultsAndCopiesOfTheRecord)
{
    fixture::Image img(3, 2, 1, 4);
    DOCUMENT_DATA doc = fixture::Doc(img, 200);
    doc.LineRate = 0.25;
    doc.PhotoRate = 0.75;
    doc.GrayRate = 0.125;
    doc.PhotoPer = 33;
    doc.diff = -7;
    doc.LimitEdge = 9;
    for (int i = 0; i < 6; ++i) doc.Reserve[i] = (char)(i + 1);

    RegionAnalyzer ra(&doc, fixture::NoBands());

    const DOCUMENT_DATA& c = A::m_dtImgData(ra);
    EXPECT_EQ(c.LineRate, 0.25);
    EXPECT_EQ(c.PhotoRate, 0.75);
    EXPECT_EQ(c.GrayRate, 0.125);
    EXPECT_EQ(c.minFontSize, doc.minFontSize);
    EXPECT_EQ(c.pTargetImage, img.bytes.data());
    EXPECT_EQ(c.ImageW, 3);
    EXPECT_EQ(c.ImageH, 2);
    EXPECT_EQ(c.ImgRowByte, img.rowBytes);
    EXPECT_EQ(c.ImgResolution, 200);
    EXPECT_EQ(c.minPhotoW, doc.minPhotoW);
    EXPECT_EQ(c.minPhotoH, doc.minPhotoH);
    EXPECT_EQ(c.PhotoPer, 33);
    EXPECT_EQ(c.diff, -7);
    EXPECT_EQ(c.LimitEdge, 9);
    EXPECT_EQ(c.ImgDataType, 1);
    EXPECT_EQ(std::memcmp(c.Reserve, doc.Reserve, sizeof doc.Reserve), 0);

    EXPECT_EQ(A::m_PhotoPer(ra), 33);
    EXPECT_EQ(A::m_diff(ra), -7);
    EXPECT_EQ(A::m_LimitEdge(ra), 9);
    EXPECT_EQ(A::m_LineRate(ra), 0.25);
    EXPECT_EQ(A::m_PhotoRate(ra), 0.75);
    EXPECT_EQ(A::m_GrayRate(ra), 0.125);

    EXPECT_TRUE(A::m_bUseEdge(ra));
    EXPECT_EQ(A::m_DrawPer(ra), 5);
    EXPECT_EQ(A::m_LinePer(ra), 15);
    EXPECT_EQ(A::m_satThreshold(ra), 0.01);
    EXPECT_EQ(A::m_reThresh(ra), 0);
    EXPECT_EQ(A::m_reLab(ra), 0);
    EXPECT_EQ(A::m_twoThreshold(ra), 200);

    EXPECT_EQ(A::m_labData(ra), nullptr);
    EXPECT_EQ(A::m_labDataPluse(ra), nullptr);
    EXPECT_EQ(A::m_plusBits(ra), nullptr);
    EXPECT_EQ(A::m_labInfo(ra), nullptr);
    EXPECT_EQ(A::m_satBin(ra), nullptr);
    EXPECT_EQ(A::m_gryData(ra), nullptr);
    EXPECT_EQ(A::m_AreaRct(ra), nullptr);
    EXPECT_EQ(A::m_LocData(ra), nullptr);
    EXPECT_EQ(A::m_smlData(ra), nullptr);
    EXPECT_EQ(A::m_LocNumber(ra), 0);

    EXPECT_EQ(A::m_iText(ra), 0);
    EXPECT_EQ(A::m_iPhoto(ra), 0);
    EXPECT_EQ(A::m_iDraw(ra), 0);
    EXPECT_EQ(A::m_iLineart(ra), 0);
    EXPECT_EQ(A::m_numText(ra), 0);
    EXPECT_EQ(A::m_numPhoto(ra), 0);
    EXPECT_EQ(A::m_numDraw(ra), 0);
    EXPECT_EQ(A::m_numLineart(ra), 0);
    EXPECT_EQ(A::m_AreaNumber(ra), 0);
}

TEST(Construction, LaterChangesToTheCallersRecordHaveNoEffect)
{
    fixture::Image img(2, 1);
    img.set(0, 0, 255, 0, 0);
    img.set(1, 0, 0, 0, 255);
    DOCUMENT_DATA doc = fixture::Doc(img);
    RegionAnalyzer ra(&doc, fixture::NoBands());

    // Each change would be noticed if the analyzer still looked at this record. The null pointer
    // or the zero width would make the stage return eParameterErr, and layout 1, which is BGR,
    // would exchange red and blue and so turn the expected 76, 28 into 28, 76.
    doc.pTargetImage = nullptr;
    doc.ImageW = 0;
    doc.ImgDataType = 1;

    ASSERT_EQ(ra.MakeGrayData(), eNoErr);
    EXPECT_EQ(A::m_gryData(ra)[0], 76);
    EXPECT_EQ(A::m_gryData(ra)[1], 28);
}

TEST(Construction, SettersStoreAnyValueUnchanged)
{
    fixture::Image img(1, 1);
    DOCUMENT_DATA doc = fixture::Doc(img);
    RegionAnalyzer ra(&doc, fixture::NoBands());

    // Values far outside a sensible range, down to the integer limits, must come back as given:
    // setters neither clamp nor reject. The second round shows that a later call replaces the
    // earlier value.
    ra.SetTwoThreshold(-300);
    ra.SetSatThreshold(-0.5);
    ra.SetDrawPer(INT32_MIN);
    ra.SetLinePer(INT32_MAX);
    EXPECT_EQ(A::m_twoThreshold(ra), -300);
    EXPECT_EQ(A::m_satThreshold(ra), -0.5);
    EXPECT_EQ(A::m_DrawPer(ra), INT32_MIN);
    EXPECT_EQ(A::m_LinePer(ra), INT32_MAX);

    ra.SetTwoThreshold(1000);
    ra.SetSatThreshold(2.5);
    ra.SetDrawPer(0);
    ra.SetLinePer(101);
    EXPECT_EQ(A::m_twoThreshold(ra), 1000);
    EXPECT_EQ(A::m_satThreshold(ra), 2.5);
    EXPECT_EQ(A::m_DrawPer(ra), 0);
    EXPECT_EQ(A::m_LinePer(ra), 101);
}

TEST(Destruction, WithoutAnalysisReadsAndReleasesNothing)
{
    GuardedPages pages(1);
    ASSERT_TRUE(pages.ok());
    // The record describes a plausible 100 x 100 image, so it gives no reason to refuse it, but
    // reading one of its pixels in the constructor or destructor would fault.
    DOCUMENT_DATA doc = DocFor(pages.unreadable(), 100, 100, 300, 0);
    { RegionAnalyzer ra(&doc, fixture::NoBands()); }
    // Getting this far is the whole check.
    SUCCEED();
}

TEST(Destruction, ReleasesEveryOwnedBlock)
{
    // Leak checking of the sanitizer build verifies that each one goes.
    fixture::Image img(2, 2);
    DOCUMENT_DATA doc = fixture::Doc(img);
    RegionAnalyzer ra(&doc, fixture::NoBands());
    fixture::SetPlane(A::m_labData(ra), std::vector<int32_t>(4, 1));
    fixture::SetPlane(A::m_labDataPluse(ra), std::vector<int32_t>(4, 1));
    fixture::SetPlane(A::m_plusBits(ra), std::vector<uint64_t>(2, 1));
    fixture::SetPlane(A::m_labInfo(ra), std::vector<int16_t>(2, itText));
    fixture::SetPlane(A::m_satBin(ra), std::vector<BYTE>(4, 127));
    fixture::SetPlane(A::m_gryData(ra), std::vector<BYTE>(4, 9));
    fixture::SetPlane(A::m_AreaRct(ra), std::vector<AREA_RECT>(2));
    fixture::SetPlane(A::m_LocData(ra), std::vector<IMG_LOCATION>(3));
    fixture::SetPlane(A::m_smlData(ra), std::vector<BOOL>(4, 1));
}

// ---------------------------------------------------------------- getters

TEST(Getters, TypeNumByType)
{
    fixture::Image img(1, 1);
    DOCUMENT_DATA doc = fixture::Doc(img);
    RegionAnalyzer ra(&doc, fixture::NoBands());
    // The range runs past both ends of the type codes, which are 0 to 7, so unknown codes are
    // covered too.
    for (int16_t t = -1; t <= 9; ++t) EXPECT_EQ(ra.GetTypeNum(t), 0) << "fresh, type " << t;

    // Four different numbers, so a type answered from the wrong counter cannot pass.
    A::m_iPhoto(ra) = 11;
    A::m_iDraw(ra) = 22;
    A::m_iText(ra) = 33;
    A::m_iLineart(ra) = 44;
    A::m_numText(ra) = 1000;  // sums are not counts
    // Only photo, draw, text and lineart have a count. Every other code, valid or not, gives 0;
    // note that itTextLine does not report the text count. INT16_MIN would expose a table lookup
    // that uses the type as an index without checking it.
    const struct { int16_t type; int32_t want; } cases[] = {
        {itMixedDoc, 0}, {itPhoto, 11},   {itDraw, 22},     {itTextLine, 0},
        {itText, 33},    {itLineart, 44}, {itLongline, 0},  {itBackground, 0},
        {8, 0},          {99, 0},         {-1, 0},          {INT16_MIN, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ra.GetTypeNum(c.type), c.want) << "type " << c.type;
}

TEST(Getters, BeforeAnalysis)
{
    GuardedPages pages(1);
    ASSERT_TRUE(pages.ok());
    // The size is width * height * 4 bytes. The last case, 65535 * 8192 * 4 = 2147450880, lies
    // just 32767 below the largest int32_t, so it must be computed without passing through a
    // larger intermediate value in 32 bits.
    const struct { int32_t w, h, size; } cases[] = {
        {1, 1, 4}, {100, 50, 20000}, {7, 3, 84}, {65535, 8192, 2147450880},
    };
    for (const auto& c : cases) {
        DOCUMENT_DATA doc = DocFor(pages.unreadable(), c.w, c.h, (uint32_t)c.w * 3, 0);
        RegionAnalyzer ra(&doc, fixture::NoBands());
        int32_t size = -1;
        // The plane's size is reported even though the plane is not there yet. Callers must
        // therefore test the pointer, not the size, before reading.
        EXPECT_EQ(ra.GetLabelData(&size), nullptr);
        EXPECT_EQ(size, c.size) << c.w << "x" << c.h;
        size = -1;
        // This size follows the number of areas, which is still 0, unlike the label plane's size,
        // which follows the image.
        EXPECT_EQ(ra.GetLabelInfo(&size), nullptr);
        EXPECT_EQ(size, 0);
        EXPECT_EQ(ra.GetReThresh(), 0);
    }
}

TEST(Getters, HandOutTheAnalyzersOwnBlocks)
{
    fixture::Image img(3, 2);
    DOCUMENT_DATA doc = fixture::Doc(img);
    RegionAnalyzer ra(&doc, fixture::NoBands());
    fixture::SetPlane(A::m_labData(ra), std::vector<int32_t>{0, 1, 2, 2, 1, 0});
    fixture::SetPlane(A::m_labInfo(ra), std::vector<int16_t>(7, itPhoto));
    // The label info size is taken from this count and not from the block itself, so the two must
    // be set together: 7 entries of 2 bytes make the 14 expected below.
    A::m_AreaNumber(ra) = 7;
    A::m_reThresh(ra) = 1;

    int32_t size = 0;
    // The very same pointer comes back, not a copy. The block stays the analyzer's property, so a
    // caller must not free it or use it after the analyzer is gone.
    EXPECT_EQ(ra.GetLabelData(&size), A::m_labData(ra));
    EXPECT_EQ(size, 24);
    EXPECT_EQ(ra.GetLabelInfo(&size), A::m_labInfo(ra));
    EXPECT_EQ(size, 14);
    EXPECT_EQ(ra.GetReThresh(), 1);
}

// ----------------------------------------------------------- pixel access

TEST(PixelAccess, SamplesOfEveryLayout)
{
    // Layouts other than 1 and 2 read like 0.
    const struct { int16_t layout; int bpp; } layouts[] = {
        {0, 3}, {1, 3}, {2, 4}, {3, 3}, {-1, 3}, {7, 3},
    };
    for (const auto& l : layouts) {
        SCOPED_TRACE(testing::Message() << "layout " << l.layout);
        fixture::Image img(3, 2, l.layout, 5);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                // Numbering the pixels 0 to 5 and starting the channels at 10, 100 and 200 gives
                // every sample its own value. Pixel (2, 1) has n = 5 and holds 15, 105, 205, so a
                // wrong channel, column or row is visible.
                const int n = y * 3 + x;
                img.set(x, y, 10 + n, 100 + n, 200 + n);
            }
        DOCUMENT_DATA doc = fixture::Doc(img);
        RegionAnalyzer ra(&doc, fixture::NoBands());
        EXPECT_EQ(A::GetPixelBytes(ra), l.bpp);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const int n = y * 3 + x;
                // The accessors take the byte offset of the pixel's first byte, whatever the
                // layout. Rows are stepped by rowBytes, not by width * bpp, because a row may be
                // longer than its pixels.
                const size_t k = (size_t)y * img.rowBytes + (size_t)x * l.bpp;
                EXPECT_EQ(A::GetRed(ra, k), 10 + n) << "pixel " << n;
                EXPECT_EQ(A::GetGreen(ra, k), 100 + n) << "pixel " << n;
                EXPECT_EQ(A::GetBlue(ra, k), 200 + n) << "pixel " << n;
            }
    }
}

TEST(PixelAccess, IgnoredByteOfFourBytePixelsIsNeverRead)
{
    // The first pixel's ignored byte sits on an unreadable page.
    GuardedPages pages(16);
    ASSERT_TRUE(pages.ok());
    BYTE* samples = pages.dataStart();
    samples[0] = 0xD1;  // red
    samples[1] = 0x02;  // green
    samples[2] = 0xF3;  // blue
    // Starting one byte early puts byte 0 of the pixel on the unreadable page and red, green and
    // blue at bytes 1 to 3 on the readable one.
    DOCUMENT_DATA doc = DocFor(samples - 1, 1, 1, 4, 2);
    RegionAnalyzer ra(&doc, fixture::NoBands());

    // The reads run in a child process, so a fault counts as a failed expectation and does not end
    // the test program. The volatile sum keeps the compiler from dropping reads whose result is
    // unused.
    EXPECT_EXIT(
        {
            volatile int32_t sink = A::GetRed(ra, 0) + A::GetGreen(ra, 0) + A::GetBlue(ra, 0);
            (void)sink;
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    // If the child faulted, the same reads would fault in this process, so the values are compared
    // only after it succeeded.
    if (HasFailure()) return;
    EXPECT_EQ(A::GetRed(ra, 0), 0xD1);
    EXPECT_EQ(A::GetGreen(ra, 0), 0x02);
    EXPECT_EQ(A::GetBlue(ra, 0), 0xF3);
}

// ---------------------------------------------------------------- refusals

struct ImageCase {
    // Row bytes are 64 bits wide here because the table needs both -1 as a marker and 4000000000,
    // which no int32_t can hold.
    const char* name;
    int32_t w, h;
    int64_t rowBytes;  // -1: width times bytes per pixel
    int16_t layout;
    bool nullPixels;
    bool usable;
};

// The cases sit on both sides of each limit. A side may have 1 to 65535 pixels, and the total must
// stay below 2^29 = 536870912: 65535 * 8192 = 536862720 passes, 65535 * 8193 = 536928255 does not.
// At 2^29 pixels a plane of 4-byte labels would need 2^31 bytes, one more than int32_t can report.
// A row needs at least width * 3 bytes, or width * 4 for layout 2; longer rows are accepted.
const ImageCase kImageCases[] = {
    {"null pixels", 8, 8, -1, 0, true, false},
    {"width 0", 0, 8, 24, 0, false, false},
    {"height 0", 8, 0, -1, 0, false, false},
    {"negative width", -1, 8, 24, 0, false, false},
    {"negative height", 8, -5, -1, 0, false, false},
    {"width 65536", 65536, 1, -1, 0, false, false},
    {"height 65536", 1, 65536, -1, 0, false, false},
    {"65535 x 8193 pixels", 65535, 8193, -1, 0, false, false},
    {"2^29 pixels", 32768, 16384, -1, 0, false, false},
    {"rows one byte short", 10, 4, 29, 0, false, false},
    {"rows one byte short, BGR", 10, 4, 29, 1, false, false},
    {"rows one byte short, xRGB", 10, 4, 39, 2, false, false},
    {"three-byte rows for xRGB", 10, 4, 30, 2, false, false},
    {"rows one byte short, layout 3", 10, 4, 29, 3, false, false},
    {"1 x 1", 1, 1, -1, 0, false, true},
    {"width 65535", 65535, 1, -1, 0, false, true},
    {"height 65535", 1, 65535, -1, 0, false, true},
    {"65535 x 8192 pixels", 65535, 8192, -1, 0, false, true},
    {"2^29 - 16384 pixels", 32768, 16383, -1, 0, false, true},
    {"exact rows", 10, 4, 30, 0, false, true},
    {"exact rows, xRGB", 10, 4, 40, 2, false, true},
    {"exact rows, layout -1", 10, 4, 30, -1, false, true},
    {"padded rows", 10, 4, 4000000000LL, 0, false, true},
};

DOCUMENT_DATA DocForCase(const ImageCase& c, BYTE* unreadable)
{
    const int64_t bpp = c.layout == 2 ? 4 : 3;
    // A width of zero or less counts as one pixel, so that a negative product cannot wrap into a
    // huge unsigned row size and hide the reason for the refusal.
    const int64_t rowBytes = c.rowBytes >= 0 ? c.rowBytes : bpp * (c.w > 0 ? c.w : 1);
    return DocFor(c.nullPixels ? nullptr : unreadable, c.w, c.h, (uint32_t)rowBytes, c.layout);
}

TEST(Refusal, WhichImageDescriptionsCanBeAnalysed)
{
    GuardedPages pages(1);
    ASSERT_TRUE(pages.ok());
    for (const ImageCase& c : kImageCases) {
        // The pointer is valid to hold but not to read, so the verdict has to come from the
        // numbers and the null test alone.
        DOCUMENT_DATA doc = DocForCase(c, pages.unreadable());
        RegionAnalyzer ra(&doc, fixture::NoBands());
        EXPECT_EQ(A::ImageUsable(ra), c.usable) << c.name;
    }
}

// Planes installed before each refused stage, to show it neither releases
// nor replaces anything.
struct Installed {
    BYTE* gray;
    int32_t* lab;
    int32_t* pluse;
    uint64_t* plusBits;
    BYTE* sat;
    AREA_RECT* areas;
    int16_t* info;
    IMG_LOCATION* loc;
};

Installed InstallPlanes(RegionAnalyzer& ra)
{
    fixture::SetPlane(A::m_gryData(ra), std::vector<BYTE>(1, 100));
    fixture::SetPlane(A::m_labData(ra), std::vector<int32_t>(1, 1));
    fixture::SetPlane(A::m_labDataPluse(ra), std::vector<int32_t>(1, 1));
    fixture::SetPlane(A::m_plusBits(ra), std::vector<uint64_t>(1, 1));
    fixture::SetPlane(A::m_satBin(ra), std::vector<BYTE>(1, 0));
    fixture::SetPlane(A::m_AreaRct(ra), std::vector<AREA_RECT>(1));
    fixture::SetPlane(A::m_labInfo(ra), std::vector<int16_t>(1, itText));
    fixture::SetPlane(A::m_LocData(ra), std::vector<IMG_LOCATION>(1));
    A::m_AreaNumber(ra) = 1;
    return {A::m_gryData(ra), A::m_labData(ra), A::m_labDataPluse(ra), A::m_plusBits(ra), A::m_satBin(ra),
            A::m_AreaRct(ra), A::m_labInfo(ra), A::m_LocData(ra)};
}

TEST(Refusal, EveryImageReadingStageRefusesABadDescription)
{
    // The pixels lie on an unreadable page: a refused stage must not touch them.
    GuardedPages pages(1);
    ASSERT_TRUE(pages.ok());
    const char* stages[] = {"MakeGrayData", "BinarizeByThreshold", "BinarizeByBlock",
                            "MakeSatData", "ClassifyAreas", "DetectImgType"};
    for (const ImageCase& c : kImageCases) {
        if (c.usable) continue;
        for (int s = 0; s < 6; ++s) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << stages[s]);
            DOCUMENT_DATA doc = DocForCase(c, pages.unreadable());
            RegionAnalyzer ra(&doc, fixture::NoBands());
            const Installed before = InstallPlanes(ra);
            IMG_TYPE_DATA type = {-3, -4, -5, -6};
            int16_t rc = -1;
            switch (s) {
            case 0: rc = ra.MakeGrayData(); break;
            case 1: rc = ra.BinarizeByThreshold(); break;
            case 2: rc = ra.BinarizeByBlock(); break;
            case 3: rc = ra.MakeSatData(); break;
            case 4: rc = ra.ClassifyAreas(); break;
            default: rc = ra.DetectImgType(&type); break;
            }
            EXPECT_EQ(rc, eParameterErr);
            EXPECT_EQ(A::m_gryData(ra), before.gray);
            EXPECT_EQ(A::m_labData(ra), before.lab);
            EXPECT_EQ(A::m_labDataPluse(ra), before.pluse);
            EXPECT_EQ(A::m_plusBits(ra), before.plusBits);
            EXPECT_EQ(A::m_satBin(ra), before.sat);
            EXPECT_EQ(A::m_AreaRct(ra), before.areas);
            EXPECT_EQ(A::m_labInfo(ra), before.info);
            EXPECT_EQ(A::m_LocData(ra), before.loc);
            EXPECT_EQ(A::m_gryData(ra)[0], 100);
            EXPECT_EQ(A::m_labData(ra)[0], 1);
            EXPECT_EQ(type.ImgLabel, -3);
            EXPECT_EQ(type.ImgType, -4);
            EXPECT_EQ(type.ColorType, -5);
            EXPECT_EQ(type.Reserve, -6);
        }
    }
}

}  // namespace
