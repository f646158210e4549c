/*
 * region_analyzer.cpp
 *
 * The analyzer object: construction with its unit conversions and
 * defaults, destruction, the parameter setters, the result getters and
 * the pixel access every stage reads the caller's image through.
 *
 * Construction cannot fail and allocates nothing.  An image description
 * that cannot be analysed, or a length that cannot be converted to whole
 * pixels, is therefore refused where it would first be read (ImageUsable),
 * not here.
 */
#include "internal.h"

#include <cstdlib>
#include <initializer_list>

namespace {

/* Defaults of the four parameters that have setters. */
const int32_t kDefaultDrawPer = 5;
const int32_t kDefaultLinePer = 15;
const double kDefaultSatThreshold = 0.01;
const int16_t kDefaultTwoThreshold = 200;

const double kMmPerInch = 25.4;

/* A length in pixels before truncation, res * mm / 25.4 + 0.5 in this order. */
double PixelLength(double mm, int32_t res) { return res * mm / kMmPerInch + 0.5; }

/* Truncation to 32 bits is defined only strictly between these; a NaN
 * fails both tests. */
bool Convertible(double px) { return px > -2147483649.0 && px < 2147483648.0; }

void SetBand(TIP_SET* band, const TIP_SET& from, double widthPx)
{
    band->W = widthPx;
    band->Thre = from.Thre;
    for (uint8_t& r : band->Reserve) r = 0;
}

} // namespace

RegionAnalyzer::RegionAnalyzer(DOCUMENT_DATA* dtImgData, TIP_THRESHOLD tipThre)
{
    m_dtImgData = *dtImgData;

    m_labData = nullptr;
    m_labDataPluse = nullptr;
    m_plusBits = nullptr;
    m_plusHasEdges = false;
    m_labInfo = nullptr;
    m_satBin = nullptr;
    m_gryData = nullptr;
    m_AreaRct = nullptr;
    m_LocData = nullptr;
    m_smlData = nullptr;
    m_LocNumber = 0;
    m_LocCapacity = 0;
    m_ibWidth = 0;
    m_ibHeight = 0;

    m_iText = m_iPhoto = m_iDraw = m_iLineart = 0;
    m_numText = m_numPhoto = m_numDraw = m_numLineart = 0;
    m_AreaNumber = 0;

    /* Construction cannot fail: a length that is no 32-bit number of pixels
     * (NaN, infinite, huge) is stored as 0 and the stages refuse the
     * analysis with eParameterErr. */
    const int32_t res = m_dtImgData.ImgResolution;
    const double fontPx = m_dtImgData.minFontSize * res / kMmPerInch + 0.5;
    m_lengthsUsable = Convertible(fontPx);
    m_minFontSize = m_lengthsUsable ? (int16_t)(int32_t)fontPx : 0;
    /* The product is formed in 32-bit integers; unsigned keeps a huge one
     * from being undefined while giving the same bits. */
    const int32_t prodW = (int32_t)((uint32_t)res * (uint32_t)m_dtImgData.minPhotoW);
    const int32_t prodH = (int32_t)((uint32_t)res * (uint32_t)m_dtImgData.minPhotoH);
    m_minPhotoW = (int16_t)(int32_t)(prodW / kMmPerInch + 0.5);
    m_minPhotoH = (int16_t)(int32_t)(prodH / kMmPerInch + 0.5);

    m_DrawPer = kDefaultDrawPer;
    m_LinePer = kDefaultLinePer;
    m_satThreshold = kDefaultSatThreshold;
    m_reThresh = 0;
    m_reLab = 0;
    m_twoThreshold = kDefaultTwoThreshold;

    for (const TIP_SET* band : {&tipThre.top, &tipThre.bottom, &tipThre.left, &tipThre.right})
        m_lengthsUsable = m_lengthsUsable && Convertible(PixelLength(band->W, res));
    SetBand(&m_tipThreshold.top, tipThre.top, MmToPixel(tipThre.top.W, res));
    SetBand(&m_tipThreshold.bottom, tipThre.bottom, MmToPixel(tipThre.bottom.W, res));
    SetBand(&m_tipThreshold.left, tipThre.left, MmToPixel(tipThre.left.W, res));
    SetBand(&m_tipThreshold.right, tipThre.right, MmToPixel(tipThre.right.W, res));

    m_PhotoPer = m_dtImgData.PhotoPer;
    m_diff = m_dtImgData.diff;
    m_LimitEdge = m_dtImgData.LimitEdge;
    m_LineRate = m_dtImgData.LineRate;
    m_PhotoRate = m_dtImgData.PhotoRate;
    m_GrayRate = m_dtImgData.GrayRate;

    m_bUseEdge = true;
}

RegionAnalyzer::~RegionAnalyzer()
{
    Release(m_satBin);
    Release(m_gryData);
    Release(m_labData);
    Release(m_labDataPluse);
    Release(m_plusBits);
    Release(m_AreaRct);
    Release(m_LocData);
    Release(m_smlData);
    Release(m_labInfo);
}

void RegionAnalyzer::SetTwoThreshold(int16_t twoTh) { m_twoThreshold = twoTh; }
void RegionAnalyzer::SetSatThreshold(double satTh) { m_satThreshold = satTh; }
void RegionAnalyzer::SetDrawPer(int32_t val) { m_DrawPer = val; }
void RegionAnalyzer::SetLinePer(int32_t val) { m_LinePer = val; }

int32_t* RegionAnalyzer::GetLabelData(int32_t* size)
{
    if (size != nullptr) {
        /* 32-bit wrap-around as the interface defines it; every image the
         * analyzer accepts gives the true byte count. */
        uint32_t bytes = 4u * (uint32_t)m_dtImgData.ImageW * (uint32_t)m_dtImgData.ImageH;
        *size = (int32_t)bytes;
    }
    return m_labData;
}

int16_t* RegionAnalyzer::GetLabelInfo(int32_t* size)
{
    if (size != nullptr) *size = 2 * m_AreaNumber;
    return m_labInfo;
}

int32_t RegionAnalyzer::GetTypeNum(int16_t type)
{
    switch (type) {
    case itPhoto: return m_iPhoto;
    case itDraw: return m_iDraw;
    case itText: return m_iText;
    case itLineart: return m_iLineart;
    default: return 0;
    }
}

BOOL RegionAnalyzer::GetReThresh() { return m_reThresh; }

/* Number of photos of the last analysis, as DetectImgType reports it for a
 * photo document. */
int32_t RegionAnalyzer::GetPhotoNum() { return m_iPhoto; }

int16_t RegionAnalyzer::GetPixelBytes() { return (int16_t)ra_layout_of(m_dtImgData.ImgDataType).bytes; }

int32_t RegionAnalyzer::GetRed(size_t k)
{
    return m_dtImgData.pTargetImage[k + (size_t)ra_layout_of(m_dtImgData.ImgDataType).red];
}

int32_t RegionAnalyzer::GetGreen(size_t k)
{
    return m_dtImgData.pTargetImage[k + (size_t)ra_layout_of(m_dtImgData.ImgDataType).green];
}

int32_t RegionAnalyzer::GetBlue(size_t k)
{
    return m_dtImgData.pTargetImage[k + (size_t)ra_layout_of(m_dtImgData.ImgDataType).blue];
}

int32_t RegionAnalyzer::MmToPixel(double mm, int32_t Res)
{
    const double px = PixelLength(mm, Res);
    return Convertible(px) ? (int32_t)px : 0;
}

bool RegionAnalyzer::ImageUsable()
{
    const DOCUMENT_DATA& d = m_dtImgData;
    if (!m_lengthsUsable || d.pTargetImage == nullptr) return false;
    if (d.ImageW < 1 || d.ImageW > kMaxSide || d.ImageH < 1 || d.ImageH > kMaxSide) return false;
    if ((int64_t)d.ImageW * d.ImageH > kMaxPixels) return false;
    return (uint64_t)d.ImgRowByte >= (uint64_t)d.ImageW * (uint64_t)GetPixelBytes();
}
