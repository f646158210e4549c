/*
 * album_internal.h
 *
 * What the album-mode files share: the caller's pixels read through their
 * layout, the reduced working image the page model and the candidate
 * search run on, the page model itself, and the coarse-to-fine hand-over
 * (a turned rectangle in full-resolution pixels).
 */
#ifndef ALBUM_INTERNAL_H
#define ALBUM_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <vector>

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
Fitted FitPrint(const Source& src, const PageModel& page, int factor, const Box& coarse);

/* Where the strongest colour step across a line lies at the positions
 * along it: how many positions were read and how many of them put it on
 * one straight line.  The line passes (px, py) with unit normal (nx, ny),
 * full-resolution pixels; along holds offsets along it (tangent (-ny, nx)). */
struct StraightStep {
    int read = 0, onLine = 0;
};
StraightStep StepAlong(const Source& src, double px, double py, double nx, double ny, const std::vector<double>& along);

}  // namespace album

#endif /* ALBUM_INTERNAL_H */
