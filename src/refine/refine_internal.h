/*
 * refine_internal.h
 *
 * Pieces every refinement shares: the checks that the caller's image and
 * the analyzer belong together, the analyzer's location records as turned
 * rectangles, convex-quadrilateral geometry, and a gray view of the
 * caller's pixels sampled between pixel centres.
 *
 * Coordinates are those of IMG_LOCATION: x the column, y the row, origin at
 * the top-left corner of the top-left pixel, angles positive when turned
 * clockwise as displayed.  Nothing here throws except std::bad_alloc from
 * the allocating constructors; the public functions catch it.
 */
#ifndef REGION_REFINE_INTERNAL_H
#define REGION_REFINE_INTERNAL_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "region_refine.h"

namespace refine {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMmPerInch = 25.4;

inline double MmToPx(double mm, int32_t dpi) { return mm * dpi / kMmPerInch; }
inline double Degrees(double deg) { return deg * kPi / 180.0; }

/* Sub-sample position of the peak of a(0 .. n-1) at sample i (parabola
 * through three).  The peak lies within half a sample of i: where i is the
 * best sample of a window but not a local maximum, the parabola's vertex
 * may lie anywhere. */
template <class F>
double PeakAt(F a, int i, int n)
{
    if (i > 0 && i < n - 1) {
        const double den = a(i - 1) - 2 * a(i) + a(i + 1);
        if (den != 0) return i + std::min(0.5, std::max(-0.5, 0.5 * (a(i - 1) - a(i + 1)) / den));
    }
    return i;
}

/* rfParameterErr when doc cannot be read as an image (no pixels, sides out
 * of range, rows shorter than the pixels, no resolution), else rfNoErr. */
int16_t CheckImage(const DOCUMENT_DATA& doc);

/* rfNotAnalyzed when the analyzer holds no label plane, rfImageMismatch
 * when its label plane is not the size of doc's image, else rfNoErr. */
int16_t CheckAnalysis(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer);

/* The location record as a turned rectangle, as the tool reports it: the
 * record's frame lies one pixel inside the object's outermost pixels on
 * every side, so it is grown back by that pixel. */
RF_RECT RectOfLocation(const IMG_LOCATION& loc);

struct Vec {
    double x, y;
};
inline Vec operator+(Vec a, Vec b) { return Vec{a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return Vec{a.x - b.x, a.y - b.y}; }
inline Vec operator*(double k, Vec a) { return Vec{k * a.x, k * a.y}; }
inline double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

/* Own axes of a turned rectangle: u along its width, v along its height. */
inline Vec AxisU(const RF_RECT& r) { return Vec{std::cos(r.theta), std::sin(r.theta)}; }
inline Vec AxisV(const RF_RECT& r) { return Vec{-std::sin(r.theta), std::cos(r.theta)}; }

using Quad = std::array<Vec, 4>; /* top-left, top-right, bottom-right, bottom-left */
Quad Corners(const RF_RECT& r);
double OverlapArea(const Quad& a, const Quad& b);

/* Parameter interval [enter, exit] of the ray o + s d inside the convex
 * quadrilateral q; false when the ray misses it. */
bool RayInQuad(Vec o, Vec d, const Quad& q, double* enter, double* exit);

/* Sum of the values of ranks [a, b) among v[0..n) (0 <= a < b <= n), as
 * sorting would give it: the ranks are found in a coarse histogram over the
 * values' range, and only the values in the two bins where they fall are
 * selected exactly, a fraction of the cost of selecting among all values.
 * v is reordered.  Reuse one object: it keeps its buffers. */
class RankSum {
public:
    double Sum(float* v, int n, int a, int b);

private:
    static constexpr int kBins = 64;
    double Between(const float* v, int n, int k, int from, int to);

    int count_[kBins];
    double sum_[kBins];
    std::vector<uint8_t> bin_;
    std::vector<float> sel_;
};

/* Gray (mean of R, G, B) of the caller's image, bilinear between pixel
 * centres.  Sums are made per tile on first use, so a refinement pays only
 * for the parts of the glass it looks at. */
class GrayImage {
public:
    explicit GrayImage(const DOCUMENT_DATA& doc); /* throws std::bad_alloc */

    int32_t width() const { return w_; }
    int32_t height() const { return h_; }
    /* Makes every pixel of the upright box around the given points readable
     * by At(); call before sampling there. */
    void Prepare(double x0, double y0, double x1, double y1);
    /* Gray at (x, y); NaN where the four neighbours are not all pixels. */
    float At(double x, double y) const
    {
        const double X = x - 0.5, Y = y - 0.5; /* pixel-centre coordinates */
        if (!(X >= 0.0 && Y >= 0.0 && X <= w_ - 1 && Y <= h_ - 1)) return std::nanf("");
        int32_t ix = (int32_t)X, iy = (int32_t)Y;
        if (ix > w_ - 2) ix = w_ > 1 ? w_ - 2 : 0;
        if (iy > h_ - 2) iy = h_ > 1 ? h_ - 2 : 0;
        const double fx = X - ix, fy = Y - iy;
        const uint16_t* p = sum_.get() + (size_t)iy * w_ + ix;
        const size_t dx = w_ > 1 ? 1 : 0, dy = h_ > 1 ? (size_t)w_ : 0;
        const double top = p[0] + fx * (p[dx] - p[0]);
        const double bottom = p[dy] + fx * (p[dy + dx] - p[dy]);
        return (float)((top + fy * (bottom - top)) * (1.0 / 3.0));
    }

private:
    void FillTile(int32_t tx, int32_t ty);

    const DOCUMENT_DATA doc_;
    int32_t w_, h_, tilesX_, tilesY_;
    std::unique_ptr<uint16_t[]> sum_;   /* R + G + B */
    std::vector<uint8_t> ready_;        /* per tile */
};


/* ------------------------------------------------------------ prints */

/* The numbers of the print refinement.  Lengths in mm are converted with
 * the image's resolution; px are image pixels; levels are gray levels. */
struct PrintTunables {
    double searchMm = 22.0;      /* farthest outward search (instant-film bottoms are 14-20 mm) */
    double innerMm = 1.5;        /* the profile starts this far inside the side */
    double stepPx = 0.5;         /* sampling step along the normal */
    double smoothPx = 1.0;       /* Gaussian sigma before the fine derivative (edge position, shadow lines) */
    double smooth2Px = 2.5;      /* ... before the coarse derivative (faint paper/glass steps) */
    int maxRows = 200;           /* samples across a side, at most (one per px below) */
    double cornerFrac = 0.12;    /* part of each side left out at both ends */
    double cornerMm = 4.0;       /* ... and at least this much (rounded corners up to 3.5 mm) */
    double picInMm = 2.0;        /* the picture edge is searched from this far inside the side ... */
    double picMm = 1.2;          /* ... to this far outside */
    double picOutPx = 2.0;       /* a strongest gradient this far out may be the print edge itself */
    double guardPx = 2.5;        /* between a feature and the windows that measure levels */
    double winMm = 1.2;          /* window for the level outside the edge */
    double minRunMm = 0.6;       /* shortest paper run accepted */
    double kNoise = 6.0;         /* gradient threshold in noise units */
    double dMin = 0.30;          /* ... and at least this, fine derivative (levels per px) */
    double d2Min = 0.10;         /* ... coarse derivative */
    double stepMin = 0.6;        /* smallest paper/glass step, levels */
    double stepSnr = 6.0;        /* ... and in units of its standard error */
    double dipMin = 3.0;         /* smallest shadow line depth, levels */
    double flatMax = 1.6;        /* largest robust spread of paper run and glass window */
    double brightMin = 215.0;    /* paper and glass are brighter than this */
    double paperAgree = 2.5;     /* the sides' paper levels agree within this */
    int minSides = 2;            /* sides that must find a border edge */
    int nSeg = 8;                /* segments per side for the line fit of a border edge */
    int nSegPic = 12;            /* ... of a picture edge (no border seen) */
    double picDMin = 1.0;        /* a picture-edge segment needs this gradient, levels per px */
    int angleIter = 3;           /* searches with the turned rectangle ... */
    double angleDoneDeg = 0.05;  /* ... until the angle changes less than this */
    double maxDAngDeg = 5.0;     /* largest accepted angle change */
    int passes = 2;              /* from the second on, refined neighbours block growth */
    double mergeDAngDeg = 5.0;   /* parts of a split print: angles within this (a small part's
                                  * angle was 4.6 degrees off on the tuning corpora) ... */
    double mergeAlignMm = 2.0;   /* ... shared sides aligned within this ... */
    double mergeGapMm = 20.0;    /* ... overlapping or at most this far apart (a missed middle) */
    double absorbInside = 0.9;   /* a detection this much inside another is part of it (0: never) */
    double seamFlat = 2.0;       /* a straight seam line flatter than this is a glass gap ... */
    double seamGlassDiff = 8.0;  /* ... when within this of the glass beyond its ends */
    double blockMarginPx = 1.0;  /* keep this far from other photos and the image border */
    double blockErodeMm = 0.4;   /* unrefined photos block from this far inside their sides */
    int winMin = 3;              /* fewest samples in the glass window */
    double blockGuardPx = 4.0;   /* a squeezed window ends this far before the neighbour */
    double thickMm = 10.0;       /* at most one side has a border wider than this */
    double pageRunMm = 2.0;      /* paper this long running into dark content: a page, not a print */
    int inferMinSides = 3;       /* a side not seen gets the smallest border when this many were found */
    /* prints the analysis typed otherwise (faded or flat pictures it took for background) */
    int recover = 1;             /* add them at all (0: never) */
    double recoverMinMm = 20.0;  /* both sides of the area's rectangle at least this */
    double recoverFill = 0.8;    /* the area fills this share of its smallest rectangle (whole
                                  * pictures filled 0.87-0.96 on the tuning corpora, parts of
                                  * prints at most 0.73) */
    int recoverSides = 3;        /* sides with bright glass or paper just outside */
    int joinParts = 1;           /* join an area of another type to the photo it continues (0: never) */
    double partMinMm = 5.0;      /* such a part: both sides at least this ... */
    double partFill = 0.5;       /* ... filling this share of its rectangle ... */
    int tightenJoined = 1;       /* a joined print starts from its picture's edges too */
    double partOutside = 0.8;    /* ... and at most this share of it inside a located photo (a
                                  * part 0.71 inside its photo on the tuning corpora) */
};

/* RefinePrints with other numbers (evaluation and tuning). */
int16_t RefinePrintsWith(const DOCUMENT_DATA& doc, RegionAnalyzer& analyzer, const IMG_TYPE_DATA& result,
                         const PrintTunables& tun, RF_PRINTS* out);

}  // namespace refine

#endif /* REGION_REFINE_INTERNAL_H */
