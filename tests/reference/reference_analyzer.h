// The plain reference of the whole analysis, for tests only.
//
// ref::Analyzer answers every question RegionAnalyzer answers, computed the
// slow and obvious way: one function per rule, loops over every pixel in
// the order the rule names, no precomputed tables, no row spans, no
// vector clones.  Its only job is to be easy to check by reading; the
// differential test and the goldens of the whole-analysis test compare the
// library with it bit for bit.
//
// It reads the same DOCUMENT_DATA and TIP_THRESHOLD records as the library
// (the header is included for the records only) and keeps its planes in
// std::vector, so nothing here is shared with the library's code.
//
// Where the rules leave a choice open, the reference makes the library's
// choice and says so at the function that makes it.  It assumes what every
// test gives it: a usable image description (the library refuses others
// with eParameterErr before reading) and memory enough; it never fails.
//
// Layout of the sources, by stage:
//   reference_analyzer.cpp   object, driver, gray plane, background check,
//                            binarisation, edge test, labelling
//   reference_classify.cpp   classification, merging, colour, document type
//   reference_orient.cpp     bounding rectangle, location query, area angle
//                            search, location computation, document angle
#ifndef REGION_ANALYZER_REFERENCE_ANALYZER_H
#define REGION_ANALYZER_REFERENCE_ANALYZER_H

#include <cstdint>
#include <vector>

#include "region_analyzer.h"

namespace ref {

class Analyzer {
public:
    Analyzer(const DOCUMENT_DATA* doc, TIP_THRESHOLD bands);

    void SetTwoThreshold(int16_t v) { twoThreshold_ = v; }
    void SetSatThreshold(double v) { satThreshold_ = v; }
    void SetDrawPer(int32_t v) { drawPer_ = v; }
    void SetLinePer(int32_t v) { linePer_ = v; }

    int16_t DetectImgType(IMG_TYPE_DATA* result);
    int16_t DetectColorType(IMG_TYPE_DATA* result);
    int16_t GetLocation(int16_t entry, IMG_LOCATION* out) const;
    int16_t GetBoundRect(PIXEL_RECT* rect);

    // Label plane and per-area codes with their sizes in bytes, as the
    // library hands them out; null when there is none.
    const int32_t* GetLabelData(int32_t* bytes) const;
    const int16_t* GetLabelInfo(int32_t* bytes) const;
    int32_t GetTypeNum(int16_t type) const;
    BOOL GetReThresh() const { return reThresh_; }
    int32_t LocationEntries() const { return (int32_t)loc_.size(); }

    // The stages, callable one by one in the order of DetectImgType.
    int16_t MakeGrayData();
    int16_t CheckBackground();
    int16_t BinarizeByThreshold();
    int16_t BinarizeByBlock();
    int16_t MakeSatData();
    int16_t LabelAreas();
    int16_t ClassifyAreas();
    int16_t DecideDocType(int16_t* type);

    // The labelling alone, on a plane of 0s and 1s laid in by a test, and
    // the area table it builds.
    void SetLabelPlane(const std::vector<int32_t>& plane) { lab_ = plane; }
    const std::vector<AREA_RECT>& AreaTable() const { return areas_; }

private:
    // ---- pixel access
    int32_t PixelBytes() const;
    size_t PixelOffset(int32_t row, int32_t col) const;
    int32_t Red(size_t k) const;
    int32_t Green(size_t k) const;
    int32_t Blue(size_t k) const;
    size_t Index(int32_t row, int32_t col) const { return (size_t)row * W_ + col; }

    // ---- gray plane
    static int GrayLevel(int32_t r, int32_t g, int32_t b);

    // ---- background check
    bool IsInnerPixel(int32_t row, int32_t col) const;
    bool MidGrayFieldIsDense() const;
    static int MostFrequentMidGray(const std::vector<int64_t>& list);

    // ---- binarisation and edge test
    int32_t BandThreshold(int32_t row, int32_t col, int32_t threshold) const;
    void DecidePixel(int32_t row, int32_t col, int32_t threshold);
    int32_t BlockThresholdSearch(const int32_t* h, int32_t all) const;
    static int BlockOf(int32_t pos, int bsize, int trans, int last);
    bool IsEdgePixel(int32_t row, int32_t col) const;
    bool EdgeFilter(size_t k, int32_t size) const;

    // ---- labelling
    std::vector<int32_t> ProvisionalLabels();
    static std::vector<int32_t> ResolveLabels(const std::vector<int32_t>& table, int32_t* areas);
    void BuildAreaTable(const std::vector<int32_t>& finalLabel, int32_t areas);

    // ---- classification and merging
    int16_t ClassifyLargeArea(int32_t i);
    void ClassifySmallArea(int32_t i);
    int16_t JudgeAreaType(int32_t label, int16_t* type, int16_t* color);
    void RelabelArea(int32_t label, int32_t number);
    bool EraseSmallArea(int32_t label);
    void AbsorbNeighbors(int32_t label);
    void AbsorbRotatedNeighbors(const IMG_LOCATION& info, int32_t label);
    int32_t RotatedSample(const IMG_LOCATION& info, int32_t u, int32_t v, double offset) const;

    // ---- colour
    int16_t JudgeColor(const IMG_LOCATION& info, int16_t* color, int16_t img) const;

    // ---- document type
    int16_t TypeByCounts() const;
    int16_t TypeByShares(int16_t type) const;
    int16_t SecondPass();
    int16_t LocateDocument(int16_t* type);
    static bool RectContains(const PIXEL_RECT& large, const PIXEL_RECT& small);

    // ---- orientation
    bool IsObject(int32_t row, int32_t col, int32_t label) const;
    int16_t MakeSmlData(PIXEL_RECT rct, int32_t label, int32_t block);
    double CalcSmlRotatedSize(double theta) const;
    double CalcRotatedSize(PIXEL_RECT rct, int32_t label, double theta) const;
    struct Range {
        double ba, ea; // begin and end magnitude the next stage searches
    };
    int16_t DetectAreaAngle(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label);
    static Range RangeBeforeStop(double i, double step, bool worseThanTwoBack);
    bool CoarseRange(double* k, Range* range) const;
    Range MediumRange(PIXEL_RECT rct, int32_t label, double k, Range range) const;
    double FineAngle(PIXEL_RECT rct, int32_t label, double k, Range range) const;

    struct TurnedBox {
        double min_x, max_x, min_y, max_y;
    };
    struct TrimHistograms {
        int32_t u_min = 0, v_min = 0;
        std::vector<int32_t> u, v;
    };
    void CalcLocation(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label, double theta) const;
    static TrimHistograms TrimHistogramsFor(PIXEL_RECT rct, double theta);
    TurnedBox GatherTurnedBox(PIXEL_RECT rct, int32_t label, double theta, TrimHistograms* hist) const;
    void TrimTurnedBox(TurnedBox* box, const TrimHistograms& hist, PIXEL_RECT rct, double theta) const;
    static void PlaceCorners(IMG_LOCATION* info, const TurnedBox& box, PIXEL_RECT rct, double theta);
    void AdjustLocation(IMG_LOCATION* info) const;
    int16_t DetectDocAngle(IMG_LOCATION* info, PIXEL_RECT rct);
    int16_t DetectLineDirection(int16_t* type) const;
    int16_t CalcRectAngle(PIXEL_RECT rct, double* angle, const int16_t* type) const;

    // ---- parameters
    DOCUMENT_DATA doc_;
    int32_t W_, H_;
    TIP_THRESHOLD bands_;   // widths in whole pixels
    int16_t minFontSize_, minPhotoW_, minPhotoH_;
    int16_t twoThreshold_ = 200;
    double satThreshold_ = 0.01;
    int32_t drawPer_ = 5, linePer_ = 15;

    // ---- state of the analysis
    bool useEdge_ = true;
    BOOL reThresh_ = 0, reLab_ = 0;
    std::vector<BYTE> gray_;
    std::vector<int32_t> lab_, plus_; // empty: no plane
    std::vector<double> sat_;
    std::vector<AREA_RECT> areas_;
    std::vector<int16_t> labInfo_;
    bool haveLabInfo_ = false;
    std::vector<IMG_LOCATION> loc_;   // empty: no location table
    std::vector<BOOL> sml_;
    int32_t ibWidth_ = 0, ibHeight_ = 0;
    int32_t iText_ = 0, iPhoto_ = 0, iDraw_ = 0, iLineart_ = 0;
    int64_t numText_ = 0, numPhoto_ = 0, numDraw_ = 0, numLineart_ = 0;
};

}  // namespace ref

#endif
