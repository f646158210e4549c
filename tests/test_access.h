// Reach into RegionAnalyzer's private members and stages for unit tests.
// The class befriends this one struct; nothing else is exposed.
#ifndef REGION_ANALYZER_TEST_ACCESS_H
#define REGION_ANALYZER_TEST_ACCESS_H

#include "region_analyzer.h"

struct RegionAnalyzerTestAccess {
    using RA = RegionAnalyzer;

#define RA_MEMBER(name) \
    static auto& name(RA& a) { return a.name; }
    RA_MEMBER(m_PhotoPer)
    RA_MEMBER(m_diff)
    RA_MEMBER(m_LimitEdge)
    RA_MEMBER(m_LineRate)
    RA_MEMBER(m_PhotoRate)
    RA_MEMBER(m_GrayRate)
    RA_MEMBER(m_bUseEdge)
    RA_MEMBER(m_dtImgData)
    RA_MEMBER(m_labData)
    RA_MEMBER(m_labDataPluse)
    RA_MEMBER(m_plusBits)
    RA_MEMBER(m_labInfo)
    RA_MEMBER(m_iText)
    RA_MEMBER(m_iPhoto)
    RA_MEMBER(m_iDraw)
    RA_MEMBER(m_iLineart)
    RA_MEMBER(m_reThresh)
    RA_MEMBER(m_reLab)
    RA_MEMBER(m_twoThreshold)
    RA_MEMBER(m_satThreshold)
    RA_MEMBER(m_tipThreshold)
    RA_MEMBER(m_minFontSize)
    RA_MEMBER(m_minPhotoW)
    RA_MEMBER(m_minPhotoH)
    RA_MEMBER(m_satBin)
    RA_MEMBER(m_gryData)
    RA_MEMBER(m_AreaRct)
    RA_MEMBER(m_AreaNumber)
    RA_MEMBER(m_DrawPer)
    RA_MEMBER(m_LinePer)
    RA_MEMBER(m_numText)
    RA_MEMBER(m_numPhoto)
    RA_MEMBER(m_numDraw)
    RA_MEMBER(m_numLineart)
    RA_MEMBER(m_LocData)
    RA_MEMBER(m_smlData)
    RA_MEMBER(m_ibWidth)
    RA_MEMBER(m_ibHeight)
    RA_MEMBER(m_LocNumber)
#undef RA_MEMBER

#define RA_METHOD(name) \
    template <class... Args> \
    static auto name(RA& a, Args&&... args) { return a.name(static_cast<Args&&>(args)...); }
    RA_METHOD(GetPixelBytes)
    RA_METHOD(GetRed)
    RA_METHOD(GetGreen)
    RA_METHOD(GetBlue)
    RA_METHOD(MmToPixel)
    RA_METHOD(ImageUsable)
    RA_METHOD(GetGray)
    RA_METHOD(IsEdgePixel)
    RA_METHOD(EdgeFilter)
    RA_METHOD(JudgeAreaType)
    RA_METHOD(AbsorbRotatedNeighbors)
    RA_METHOD(AbsorbNeighbors)
    RA_METHOD(EraseSmallArea)
    RA_METHOD(RelabelArea)
    RA_METHOD(JudgeColor)
    RA_METHOD(RectContains)
    RA_METHOD(DetectAreaAngle)
    RA_METHOD(CalcRotatedSize)
    RA_METHOD(CalcSmlRotatedSize)
    RA_METHOD(MakeSmlData)
    RA_METHOD(CalcLocation)
    RA_METHOD(AdjustLocation)
    RA_METHOD(DetectDocAngle)
    RA_METHOD(DetectLineDirection)
    RA_METHOD(CalcRectAngle)
    RA_METHOD(ExpandPlusBits)
#undef RA_METHOD
    static size_t PlusRowWords(int32_t W) { return RA::PlusRowWords(W); }
};

#endif
