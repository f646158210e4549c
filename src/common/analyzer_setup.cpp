// The one translation of ra_params into the analyzer's records.
#include "region_analyzer_setup.h"

#include <limits>

#include "region_pixel_layout.h"

namespace ra {

namespace {

bool BandFits(const ra_band& b) { return b.threshold >= 0 && b.threshold <= 255; }

TIP_SET BandOf(const ra_band& b)
{
    TIP_SET set{};
    set.W = b.width_mm;
    set.Thre = (uint8_t)b.threshold;
    return set;
}

}  // namespace

bool AnalyzerParamsFit(const ra_params& p)
{
    return BandFits(p.top) && BandFits(p.bottom) && BandFits(p.left) && BandFits(p.right) &&
           p.two_threshold >= std::numeric_limits<int16_t>::min() &&
           p.two_threshold <= std::numeric_limits<int16_t>::max();
}

DOCUMENT_DATA AnalyzerDocument(const uint8_t* pixels, const ra_image& image, const ra_params& p)
{
    DOCUMENT_DATA doc{};
    doc.LineRate = p.line_rate;
    doc.PhotoRate = p.photo_rate;
    doc.GrayRate = p.gray_rate;
    doc.minFontSize = p.min_font_mm;
    doc.pTargetImage = const_cast<BYTE*>(pixels); /* the analyzer only reads it */
    doc.ImageW = image.width;
    doc.ImageH = image.height;
    doc.ImgRowByte = image.row_bytes;
    doc.ImgResolution = image.dpi;
    doc.minPhotoW = p.min_photo_w_mm;
    doc.minPhotoH = p.min_photo_h_mm;
    doc.PhotoPer = p.photo_per;
    doc.diff = p.edge_diff;
    doc.LimitEdge = p.limit_edge;
    /* Mapped here so that a value past 16 bits cannot wrap into BGR or xRGB. */
    doc.ImgDataType = (int16_t)(ra_layout_known(image.layout) ? image.layout : RA_LAYOUT_RGB);
    return doc;
}

TIP_THRESHOLD AnalyzerBands(const ra_params& p)
{
    return TIP_THRESHOLD{BandOf(p.top), BandOf(p.bottom), BandOf(p.left), BandOf(p.right)};
}

void SetUpAnalyzer(RegionAnalyzer& ra, const ra_params& p)
{
    ra.SetTwoThreshold((int16_t)p.two_threshold);
    ra.SetSatThreshold(p.sat_threshold);
    ra.SetDrawPer(p.draw_per);
    ra.SetLinePer(p.line_per);
}

}  // namespace ra
