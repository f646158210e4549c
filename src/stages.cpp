/*
 * stages.cpp
 *
 * The stage chain of the type recognition, in its fixed order: gray plane
 * (gray.cpp), background check (background.cpp), binarisation
 * (binarize.cpp), saturation plane (classify.cpp), labelling
 * (labelling.cpp), classification (classify.cpp), document type
 * (decide.cpp).  The chain resets the type counts and the edge switch
 * first; the reference is ref::Analyzer::DetectImgType.
 */
#include "internal.h"

#include <algorithm>

int16_t RegionAnalyzer::DetectImgType(IMG_TYPE_DATA* pImgTypeData)
{
    if (pImgTypeData == nullptr || !ImageUsable()) return eParameterErr;

    m_iText = m_iPhoto = m_iDraw = m_iLineart = 0;
    m_bUseEdge = true;

    int16_t err = MakeGrayData();
    if (err != eNoErr) return err;
    err = CheckBackground();
    if (err != eNoErr) return err;
    err = (m_reThresh == 1) ? BinarizeByThreshold() : BinarizeByBlock();
    if (err != eNoErr) return err;
    err = MakeSatData();
    if (err != eNoErr) return err;
    err = LabelAreas();
    if (err != eNoErr) return err;
    err = ClassifyAreas();
    if (err != eNoErr) return err;
    err = DecideDocType(&pImgTypeData->ImgType);
    if (err != eNoErr) return err;

    /* The label of the last photo must be one GetLocation can be asked for. */
    pImgTypeData->ImgLabel =
        (pImgTypeData->ImgType == itPhoto) ? (int16_t)std::min<int32_t>(m_iPhoto, kMaxPhotoLabel) : 0;
    return eNoErr;
}
