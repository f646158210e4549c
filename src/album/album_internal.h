/*
 * album_internal.h
 *
 * What the album-mode files share: the caller's pixels read through their
 * layout, the reduced working image the page model and the candidate
 * search run on, the page model itself, the masks over it, and the
 * coarse-to-fine hand-over (a turned rectangle in full-resolution pixels).
 *
 * Data flow and entry points, each with its file:
 *   Source::Init, WorkFactor,     work_image.cpp   caller's pixels -> Work
 *   WorkBytes, Reduce
 *   ModelPage, PageDistance, ...  page_model.cpp   Work -> PageModel
 *   ModelMottle                   page_mottle.cpp  PageModel + mottle grid
 *   FindInk                       ink_mask.cpp     -> cover bands, ink mask
 *   FindCandidates                blobs.cpp        (candidates.h) -> Candidate
 *   FitPrint, StepAlong           album_fit.cpp    full-resolution reads
 *   AnalysePage                   page_analysis.cpp the whole page run
 */
#ifndef ALBUM_INTERNAL_H
#define ALBUM_INTERNAL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "album_tunables.h"
#include "region_album.h"

namespace album {

/* The caller's image, read through its layout. */
struct Source {
    const uint8_t* px = nullptr;
    int w = 0, h = 0;
    size_t row = 0;
    int bpp = 3;
    int ri = 0, gi = 1, bi = 2; /* byte offsets of red, green, blue */
    double dpi = 0;

    bool Init(const DOCUMENT_DATA& doc);
    const uint8_t* At(int x, int y) const { return px + (size_t)y * row + (size_t)x * bpp; }
};

struct Rgb {
    double r = 0, g = 0, b = 0;
};

inline double Luma(const Rgb& c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }
inline double Chroma(const Rgb& c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }

inline double Dist2(const Rgb& a, const Rgb& b)
{
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

/* The image reduced by an integer factor (box mean), one Rgb per cell. */
struct Work {
    int w = 0, h = 0;
    int factor = 1;
    double mmPerPx = 1;
    std::vector<Rgb> px;

    const Rgb& At(int x, int y) const { return px[(size_t)y * w + x]; }
};

/* The page as background: its dominant colour, a smooth shading surface
 * over the page (a quadratic in each channel, so that light fall-off and
 * sleeve sheen stay page while no print can be absorbed into it), the
 * mottle the quadratic leaves, read where no print can be, and the page's
 * texture noise. */
struct PageModel {
    Rgb dominant;
    double coef[3][6] = {};  /* per channel: 1, x, y, x*x, x*y, y*y in unit coordinates */
    double sx = 1, sy = 1;   /* working pixels to unit coordinates */
    double noise = 0;        /* median colour distance of page pixels to the surface */
    int step = 1;            /* sampling step and page tolerance the noise was read with */
    double tol = 0;
    /* the page's mottle and shadows, which the quadratic cannot follow: residuals on
     * a coarse grid, read bilinearly between cell centres (empty: none) */
    std::vector<Rgb> mottle;
    int gw = 0, gh = 0;
    double cell = 1;         /* working pixels per grid cell */

    /* The page colour at working-image point (x, y). */
    Rgb At(double x, double y) const;
};

typedef std::vector<uint8_t> Mask;

/* The reduction factor of a w x h image at dpi: about workDpi, at most
 * workMaxCells cells. */
int WorkFactor(int w, int h, double dpi, const AlbumTunables& t);
/* The most heap bytes the album mode holds at once on such an image. */
const uint64_t kWorkBytesPerCell = 80, kWorkBytesFixed = 4 << 20;
uint64_t WorkBytes(int w, int h, double dpi, const AlbumTunables& t);
/* Reduces the caller's image by WorkFactor. */
Work Reduce(const Source& src, const AlbumTunables& t);

/* The page model: dominant colour and quadratic surface, then (ModelMottle)
 * the grid of what the quadratic leaves. */
PageModel ModelPage(const Work& wk, const AlbumTunables& t);
void ModelMottle(const Work& wk, const std::vector<double>& g, const AlbumTunables& t, PageModel* pm);
/* Median colour distance to the surface of the sampled cells within tol of it. */
double SurfaceNoise(const Work& wk, const PageModel& pm, int step, double tol);
/* Distance of every working pixel from the page surface. */
std::vector<double> PageDistance(const Work& wk, const PageModel& pm);
/* Colour gradient of every working pixel. */
std::vector<double> Gradient(const Work& wk);
double InkThreshold(const PageModel& pm, const AlbumTunables& t);

/* Square erosion (grow false) or dilation (grow true) by radius r. */
Mask MinMax(const Mask& m, int w, int h, int r, bool grow);
/* The gradient of the page cells (colour within the ink threshold) at a quantile of them. */
double PageGradient(const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& g,
                    const AlbumTunables& t, double quantile);
/* Pixels in windows dense in edges. */
Mask EdgeDense(const Work& wk, const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& g,
               const AlbumTunables& t);
/* Labels 8-connected cells equal to value (eight) or 4-connected ones; returns the count. */
int Label(const Mask& m, int w, int h, uint8_t value, bool eight, std::vector<int32_t>* lab);

/* What is ink and what lies outside the page, on the working image. */
struct InkMasks {
    Mask outside;  /* cover and table bands, spanning bands */
    Mask raw;      /* ink before the opening */
    Mask ink;      /* opened: the candidates' cells */
    Mask pageLike; /* colour within the ink threshold */
};
InkMasks FindInk(const Work& wk, const PageModel& pm, const std::vector<double>& dist, const std::vector<double>& grad,
                 const AlbumTunables& t, int16_t outsideFlags[4]);

/* A turned rectangle in full-resolution pixels, RF_RECT conventions. */
struct Box {
    double cx = 0, cy = 0, w = 0, h = 0, theta = 0;
};

/* One print after the fit. */
struct Fitted {
    Box print;
    Box picture;
    bool bordered = false;
    bool edgesFound = false; /* at least three sides located at full resolution */
    int support = 0;         /* edge points on the fitted sides, of kStrips per side */
};

/* Fits the print whose coarse rectangle is coarse. */
Fitted FitPrint(const Source& src, const PageModel& page, int factor, const Box& coarse, const AlbumTunables& t);

/* Where the strongest colour step across a line lies at the positions
 * along it: how many positions were read and how many of them put it on
 * one straight line.  The line passes (px, py) with unit normal (nx, ny),
 * full-resolution pixels; along holds offsets along it (tangent (-ny, nx)). */
struct StraightStep {
    int read = 0, onLine = 0;
};
StraightStep StepAlong(const Source& src, double px, double py, double nx, double ny, const std::vector<double>& along,
                       const AlbumTunables& t);

}  // namespace album

#endif /* ALBUM_INTERNAL_H */
