/*
 * region_analyzer.h
 *
 * The whole public surface of the region analyzer: the records and codes
 * that cross between a scanner driver and the analyzer, and the analyzer
 * class itself.
 *
 * Every record is a plain struct of fixed-width fields.  Their order and
 * widths are part of the interface with the caller and must not change
 * with the platform, so only <cstdint> types are used: a 16-bit value is
 * int16_t, a 32-bit value int32_t, whatever the native integer widths.
 * Doubles are aligned to 8 bytes and the image pointer takes 8 bytes on
 * every target, so 32-bit builds lay the records out as 64-bit ones do
 * (checked after the records).  C callers use region_analyzer_c.h.
 *
 * One analyzer analyses one image.  It reads the caller's pixels and never
 * writes them; every plane and table it builds is its own and is released
 * by the stage that replaces it or by the destructor.  There are no
 * exceptions, threads, files or globals: every fallible operation returns
 * a RegionAnalyzerError code as int16_t.
 */
#ifndef REGION_ANALYZER_H
#define REGION_ANALYZER_H

#include <cstddef>
#include <cstdint>

#include "region_analyzer_api.h"

typedef int32_t BOOL; /* truth value; the analyzer writes only 0 and 1 */
typedef uint8_t BYTE; /* image sample, gray level */

/* Result codes.  0 is success. */
enum RegionAnalyzerError {
    eNoErr = 0,
    eInVaildImgLabel = 1, /* no such location entry */
    eMemFullErr = 2,      /* allocation failed, or an input plane is missing */
    eNoPaper = 3,         /* nothing lies on the glass */
    eNeedLess = 4,
    eParameterErr = 5,    /* the image description cannot be analysed */
    eHolderErr = 6
};

/* Type of a document, or of one labelled area. */
enum ImgFilmType {
    itMixedDoc = 0,
    itPhoto = 1,
    itDraw = 2,
    itTextLine = 3,
    itText = 4,
    itLineart = 5,
    itLongline = 6,
    itBackground = 7
};

enum ImgColorType { itGray = 0, itColor = 1 };

/* The caller's image and the parameters of one analysis.  Copied whole at
 * construction; the pixels themselves are not copied. */
struct DOCUMENT_DATA {
    alignas(8) double LineRate; /* density below which a large area is line art */
    double PhotoRate;    /* histogram correlation above which an area is a photo */
    double GrayRate;     /* density above which a gray photo candidate is a photo */
    double minFontSize;  /* millimetres */
    union {
        BYTE* pTargetImage; /* first byte of the top row; only ever read */
        uint64_t pTargetImageSlot; /* the pointer's room on 32-bit targets; never read */
    };
    int32_t ImageW;      /* pixels */
    int32_t ImageH;      /* pixels */
    uint32_t ImgRowByte; /* bytes from one row to the next */
    int32_t ImgResolution; /* dots per inch */
    int32_t minPhotoW;   /* millimetres */
    int32_t minPhotoH;   /* millimetres */
    int32_t PhotoPer;    /* percent */
    int32_t diff;        /* edge threshold */
    int32_t LimitEdge;   /* pixels */
    int16_t ImgDataType; /* 0 RGB, 1 BGR, 2 xRGB (4 bytes); other values read as 0 */
    char Reserve[6];
};

/* Border band of one side.  W is millimetres in the caller's record and
 * whole pixels in the analyzer's copy. */
struct TIP_SET {
    alignas(8) double W;
    uint8_t Thre;
    uint8_t Reserve[7];
};

struct TIP_THRESHOLD {
    TIP_SET top;
    TIP_SET bottom;
    TIP_SET left;
    TIP_SET right;
};

struct IMG_TYPE_DATA {
    int16_t ImgLabel;  /* location entry: 0 the document, n the n-th photo */
    int16_t ImgType;   /* ImgFilmType of the document */
    int16_t ColorType; /* ImgColorType */
    int16_t Reserve;
};

/* Rectangle with inclusive bounds on all four sides. */
struct PIXEL_RECT {
    int32_t top;
    int32_t bottom;
    int32_t left;
    int32_t right;
};

/* One labelled area; entry i of the area table describes label i + 2. */
struct AREA_RECT {
    PIXEL_RECT cr;
    int32_t width;
    int32_t height;
    int32_t number; /* pixel count */
};

/* Where an object lies, as a possibly turned rectangle. */
struct IMG_LOCATION {
    uint32_t label;
    int32_t topPoint;
    int32_t leftPoint;
    int32_t locateW;
    int32_t locateH;
    int32_t actImgW;
    int32_t actImgH;
    int32_t xTangent;
    int32_t yTangent;
    alignas(8) double theta; /* radians, positive when turned clockwise as displayed */
};

/* The layout every target must give. */
static_assert(sizeof(DOCUMENT_DATA) == 88 && offsetof(DOCUMENT_DATA, pTargetImage) == 32 &&
                  offsetof(DOCUMENT_DATA, ImageW) == 40 && offsetof(DOCUMENT_DATA, LimitEdge) == 72 &&
                  offsetof(DOCUMENT_DATA, ImgDataType) == 76 && offsetof(DOCUMENT_DATA, Reserve) == 78,
              "DOCUMENT_DATA layout");
static_assert(sizeof(TIP_SET) == 16 && offsetof(TIP_SET, Thre) == 8 && offsetof(TIP_SET, Reserve) == 9,
              "TIP_SET layout");
static_assert(sizeof(TIP_THRESHOLD) == 64 && offsetof(TIP_THRESHOLD, right) == 48, "TIP_THRESHOLD layout");
static_assert(sizeof(IMG_TYPE_DATA) == 8 && offsetof(IMG_TYPE_DATA, Reserve) == 6, "IMG_TYPE_DATA layout");
static_assert(sizeof(PIXEL_RECT) == 16 && offsetof(PIXEL_RECT, right) == 12, "PIXEL_RECT layout");
static_assert(sizeof(AREA_RECT) == 28 && offsetof(AREA_RECT, number) == 24, "AREA_RECT layout");
static_assert(sizeof(IMG_LOCATION) == 48 && offsetof(IMG_LOCATION, yTangent) == 32 &&
                  offsetof(IMG_LOCATION, theta) == 40,
              "IMG_LOCATION layout");

class RA_API RegionAnalyzer {
public:
    /* Limits of the image description; outside them every stage that would
     * read the image answers eParameterErr.  So does every such stage when
     * minFontSize or a band width, times ImgResolution / 25.4, is no 32-bit
     * number of pixels (NaN, infinite or beyond +-2^31): the constructor
     * cannot fail, so it keeps such a length as 0 and the stages refuse. */
    static constexpr int32_t kMaxSide = 65535;
    static constexpr int64_t kMaxPixels = (int64_t(1) << 29) - 1;
    /* DetectImgType reports at most this many photos in ImgLabel, the
     * highest entry GetLocation and DetectColorType can be asked for; a
     * glass with more photos reports this many, and GetPhotoNum and
     * GetTypeNum(itPhoto) the full count. */
    static constexpr int16_t kMaxPhotoLabel = INT16_MAX;
    /* The pixel sums by type add up over the analyses of one analyzer; they
     * stop at this value, which some 2^27 analyses would reach, so that the
     * shares computed from them never overflow. */
    static constexpr int64_t kMaxPixelSum = int64_t(1) << 56;

    RegionAnalyzer(DOCUMENT_DATA* dtImgData, TIP_THRESHOLD tipThre);
    ~RegionAnalyzer();
    RegionAnalyzer(const RegionAnalyzer&) = delete;
    RegionAnalyzer& operator=(const RegionAnalyzer&) = delete;

    void SetTwoThreshold(int16_t twoTh);
    void SetSatThreshold(double satTh);
    void SetDrawPer(int32_t val);
    void SetLinePer(int32_t val);
    int32_t* GetLabelData(int32_t* size);
    int16_t* GetLabelInfo(int32_t* size);
    int32_t GetTypeNum(int16_t type);
    BOOL GetReThresh();
    /* The whole analysis, or its stages one by one in any order: a stage
     * that runs before the plane it reads answers eMemFullErr, as does any
     * failed allocation (no exception leaves a stage, and a failure is never
     * answered with a different result).  LabelAreas labels a binarised
     * plane; on a plane already labelled or classified it produces the plane
     * again first, as when there is none, and drops the type codes of the
     * previous areas (GetLabelInfo null until ClassifyAreas runs). */
    int16_t DetectImgType(IMG_TYPE_DATA* pImgTypeData);
    int16_t CheckBackground();
    int16_t MakeGrayData();
    int16_t BinarizeByBlock();
    int16_t BinarizeByThreshold();
    int16_t LabelAreas();
    int16_t ClassifyAreas();
    int16_t DecideDocType(int16_t* type);
    int16_t DetectColorType(IMG_TYPE_DATA* pImgTypeData);
    int16_t MakeSatData();
    int16_t GetLocation(int16_t ImgLabel, IMG_LOCATION* pImgLocation);
    int16_t GetBoundRect(PIXEL_RECT* myRect);
    int32_t GetPhotoNum();

private:
    friend struct RegionAnalyzerTestAccess;
    friend struct RegionAnalyzerStages; /* the stage chain, src/exact/internal.h */

    /* region_analyzer.cpp */
    int16_t GetPixelBytes();
    int32_t GetRed(size_t k);
    int32_t GetGreen(size_t k);
    int32_t GetBlue(size_t k);
    int32_t MmToPixel(double mm, int32_t Res);
    bool ImageUsable();

    /* the type recognition stages (src/exact/gray.cpp ... decide.cpp) */
    int16_t GetGray(size_t k);
    bool IsEdgePixel(int32_t h, int32_t w);
    bool EdgeFilter(size_t k, int32_t size);
    int16_t BinarizeWithThresholds(const int32_t* areaThre, int hbsize, int htrans,
                                   int wbsize, int wtrans);
    int16_t JudgeAreaType(int32_t label, int16_t* type, int16_t* color);
    /* The dark-or-edge bits: bit j % 64 of word j / 64 of a row of
     * PlusRowWords words is pixel j; ExpandPlusBits writes them as 0 and 1
     * into a plane of ImageW x ImageH. */
    static size_t PlusRowWords(int32_t W) { return ((size_t)W + 63) / 64; }
    void ExpandPlusBits(int32_t* plane) const;
    void AbsorbRotatedNeighbors(IMG_LOCATION info, int32_t label);
    void AbsorbNeighbors(int32_t label);
    BOOL EraseSmallArea(int32_t label);
    void RelabelArea(int32_t label, int32_t number);
    int16_t JudgeColor(IMG_LOCATION info, int16_t* color, int16_t img);
    BOOL RectContains(PIXEL_RECT rect_l, PIXEL_RECT rect_s);
    IMG_LOCATION* GrowLocData(int32_t entries);

    /* orientation (src/exact/locate.cpp, area_angle.cpp, doc_angle.cpp) */
    int16_t DetectAreaAngle(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label);
    double CalcRotatedSize(PIXEL_RECT rct, int32_t label, double theta, double* w, double* h);
    double CalcSmlRotatedSize(double theta, double* w, double* h);
    int16_t MakeSmlData(PIXEL_RECT rct, int32_t label, int32_t block);
    void CalcLocation(IMG_LOCATION* info, PIXEL_RECT rct, int32_t label, double theta);
    void AdjustLocation(IMG_LOCATION* info);
    int16_t DetectDocAngle(IMG_LOCATION* info, PIXEL_RECT rct);
    int16_t DetectLineDirection(int16_t* type);
    int16_t CalcRectAngle(PIXEL_RECT rct, double* angle, int16_t* type);

    int32_t m_PhotoPer;
    int32_t m_diff;
    int32_t m_LimitEdge;
    double m_LineRate;
    double m_PhotoRate;
    double m_GrayRate;
    bool m_bUseEdge;
    DOCUMENT_DATA m_dtImgData;
    int32_t* m_labData;
    int32_t* m_labDataPluse; /* the first-pass label plane, set aside during the second pass */
    uint64_t* m_plusBits;    /* binarisation's dark-or-edge pixels, a bit each (PlusRowWords) */
    bool m_plusHasEdges;     /* m_plusBits holds the image's edge bits alone, for binarisation */
    int16_t* m_labInfo;
    int32_t m_iText;
    int32_t m_iPhoto;
    int32_t m_iDraw;
    int32_t m_iLineart;
    BOOL m_reThresh;
    BOOL m_reLab;
    int16_t m_twoThreshold;
    double m_satThreshold;
    TIP_THRESHOLD m_tipThreshold;
    int16_t m_minFontSize;
    int16_t m_minPhotoW;
    int16_t m_minPhotoH;
    BYTE* m_satBin; /* saturation bins 0 ... 255, one per pixel */
    BYTE* m_gryData;
    AREA_RECT* m_AreaRct;
    int32_t m_AreaNumber;
    int32_t m_DrawPer;
    int32_t m_LinePer;
    int64_t m_numText;
    int64_t m_numPhoto;
    int64_t m_numDraw;
    int64_t m_numLineart;
    IMG_LOCATION* m_LocData;
    BOOL* m_smlData;
    int16_t m_ibWidth;
    int16_t m_ibHeight;
    int32_t m_LocNumber; /* entries in m_LocData, so no query reads past it */
    int32_t m_LocCapacity; /* entries allocated in m_LocData */
    bool m_lengthsUsable; /* every millimetre length converted to 32-bit pixels */
};

#endif /* REGION_ANALYZER_H */
