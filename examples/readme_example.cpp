// Analyse a scan of the whole glass and print what lies there.
#include <cstdio>
#include <vector>

#include <region_analyzer.h>

// pixels: RGB, top row first, stride bytes from one row to the next.
int describe(BYTE* pixels, int32_t width, int32_t height, uint32_t stride)
{
    DOCUMENT_DATA doc = {};
    doc.pTargetImage = pixels;          // the library only reads it
    doc.ImageW = width;                 // pixels
    doc.ImageH = height;
    doc.ImgRowByte = stride;
    doc.ImgDataType = 0;                // 0 RGB, 1 BGR, 2 xRGB (4 bytes per pixel)
    doc.ImgResolution = 100;            // dots per inch
    doc.minFontSize = 1.0;              // millimetres
    doc.minPhotoW = doc.minPhotoH = 20; // millimetres
    doc.LineRate = 0.3; doc.PhotoRate = 0.2; doc.GrayRate = 0.5;
    doc.PhotoPer = 30; doc.diff = 60; doc.LimitEdge = 0;

    TIP_THRESHOLD bands = {};           // border bands: widths in mm, gray thresholds
    bands.top.W = bands.bottom.W = bands.left.W = bands.right.W = 8.0;
    bands.top.Thre = bands.bottom.Thre = bands.left.Thre = bands.right.Thre = 0;

    RegionAnalyzer analyzer(&doc, bands);       // cannot fail, allocates nothing
    analyzer.SetSatThreshold(0.04);
    analyzer.SetLinePer(50);
    IMG_TYPE_DATA result = {};
    int16_t code = analyzer.DetectImgType(&result);
    if (code != eNoErr) {
        std::printf("no answer: code %d\n", code);  // eNoPaper: the glass is empty
        return code == eNoPaper ? 0 : 1;
    }
    // result.ImgType: itPhoto, itText, itTextLine, itDraw or itMixedDoc.
    // Photo document: ImgLabel photos, entries 1 ... ImgLabel; otherwise entry 0.
    std::printf("document type %d\n", result.ImgType);
    for (int16_t n = result.ImgType == itPhoto ? 1 : 0; n <= result.ImgLabel; ++n) {
        IMG_LOCATION where;
        analyzer.GetLocation(n, &where);
        IMG_TYPE_DATA colour = result;
        colour.ImgLabel = n;
        analyzer.DetectColorType(&colour);   // colour.ColorType: itColor or itGray
        std::printf("entry %d: %d x %d at (%d, %d), turned %.4f rad, %s\n", n, where.actImgW,
                    where.actImgH, where.leftPoint + where.xTangent, where.topPoint + where.yTangent,
                    where.theta, colour.ColorType == itColor ? "colour" : "gray");
    }
    return 0;
}

int main()
{
    // An A4 glass at 100 dpi, off-white, with one colour print on it.
    const int32_t width = 850, height = 1170;
    std::vector<BYTE> rgb(size_t(width) * height * 3, 245);
    for (int32_t y = 300; y < 600; ++y)
        for (int32_t x = 200; x < 600; ++x) {
            BYTE* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = BYTE(60 + (x * 7 + y * 3) % 150);
            p[1] = BYTE(40 + (x * 3 + y * 11) % 120);
            p[2] = BYTE(90 + (x + y * 5) % 100);
        }
    return describe(rgb.data(), width, height, uint32_t(width) * 3);
}
