/*
 * stages.cpp
 *
 * The stage chain of the type recognition, in its fixed order: gray plane
 * (gray.cpp), background check (background.cpp), binarisation
 * (binarize.cpp), saturation bins (saturation.cpp), labelling
 * (labelling.cpp), classification (classify.cpp), document type
 * (decide.cpp).  The chain resets the type counts and the edge switch
 * first; the reference is ref::Analyzer::DetectImgType.  Run without a
 * hook makes the saturation bins and the edge bits in the gray plane's
 * pass (ImagePass).
 */
#include "internal.h"

#include <algorithm>

int16_t RegionAnalyzerStages::RunStage(RegionAnalyzer& ra, int stage, IMG_TYPE_DATA* info)
{
    switch (stage) {
    case kGray: return ra.MakeGrayData();
    case kBackground: return ra.CheckBackground();
    case kBinarisation: return (ra.m_reThresh == 1) ? ra.BinarizeByThreshold() : ra.BinarizeByBlock();
    case kSaturation: return ra.MakeSatData();
    case kLabelling: return ra.LabelAreas();
    case kClassification: return ra.ClassifyAreas();
    default: return ra.DecideDocType(&info->ImgType);
    }
}

int16_t RegionAnalyzerStages::Run(RegionAnalyzer& ra, int end, IMG_TYPE_DATA* info, Hook before, void* user,
                                  bool* stopped)
{
    const int16_t err = RunFrom(ra, end, info, before, user, stopped);
    ra.m_plusHasEdges = false; /* the image pass's edges serve this run alone */
    return err;
}

int16_t RegionAnalyzerStages::RunFrom(RegionAnalyzer& ra, int end, IMG_TYPE_DATA* info, Hook before, void* user,
                                      bool* stopped)
{
    /* Without a hook the saturation bins and the edge bits come with the
     * gray plane, from the same rows of the image: the stages between
     * read neither. */
    const bool fused = before == nullptr && end > kSaturation;
    for (int stage = kGray; stage < end; ++stage) {
        if (before != nullptr && !before(user, stage)) {
            if (stopped != nullptr) *stopped = true;
            return eNoErr;
        }
        if (fused && stage == kSaturation) continue;
        const int16_t err = fused && stage == kGray ? ImagePass(ra) : RunStage(ra, stage, info);
        if (err != eNoErr) return err;
    }
    return eNoErr;
}

int16_t RegionAnalyzer::DetectImgType(IMG_TYPE_DATA* pImgTypeData)
{
    if (pImgTypeData == nullptr || !ImageUsable()) return eParameterErr;

    m_iText = m_iPhoto = m_iDraw = m_iLineart = 0;
    m_bUseEdge = true;

    const int16_t err = RegionAnalyzerStages::Run(*this, RegionAnalyzerStages::kStages, pImgTypeData);
    if (err != eNoErr) return err;

    /* The label of the last photo must be one GetLocation can be asked for. */
    pImgTypeData->ImgLabel =
        (pImgTypeData->ImgType == itPhoto) ? (int16_t)std::min<int32_t>(m_iPhoto, kMaxPhotoLabel) : 0;
    return eNoErr;
}
