/*
 * region_album.h
 *
 * Album mode of the refinement layer: every print on a photo-album page or
 * spread found and cut out.
 *
 * The exact analysis assumes loose prints on a white lid; on an album page
 * the page itself is the background, so these functions model the page
 * (its colour, the slow shading across it, its texture noise) and call ink
 * whatever is unlike it.  They read the caller's image only; they need no
 * analyzer and leave none behind.
 *
 *   IsAlbumPage    the automatic choice: the glass is covered by a page
 *                  (the empty-glass colour is absent from most of the
 *                  border) and the page holds at least one print
 *   AlbumPrints    the prints, each with its whole-print and its picture
 *                  rectangle, as RF_PRINT records (location 0: they do not
 *                  come from a location entry of the analysis)
 *   AlbumWorkBytes the memory either holds, for a caller's budget
 *
 * Single-threaded, no global state, nothing thrown: every failure is a
 * RefineError.
 */
#ifndef REGION_ALBUM_H
#define REGION_ALBUM_H

#include <cstdint>

#include "region_refine.h"

/* The print sides lie within 1 mm <= minPrintMm <= maxPrintMm <= 5000 mm;
 * other values (not a number among them) are an rfParameterErr.  A
 * shortest side under one cell of the working image counts as one cell. */
struct RF_ALBUM_OPTIONS {
    double minPrintMm;    /* shortest side a print may have */
    double maxPrintMm;    /* longest side a print may have */
    int16_t fitEdges;     /* 1: fit each print at full resolution; 0: the
                           * coarse rectangles only (faster, looser) */
    int16_t Reserve[3];
};

/* The defaults: prints from about 1.5 in. up to 10 in. on a side, fitted. */
RA_API RF_ALBUM_OPTIONS AlbumDefaults();

/* What the page model saw; filled by both entry points (see modelled). */
struct RF_ALBUM_PAGE {
    double glassShare;    /* share of the border that looks like empty glass */
    double pageRgb[3];    /* the page's dominant colour */
    double noise;         /* the page's texture noise, colour distance units */
    int16_t outside[4];   /* 1 where a cover or table was found along the
                           * image edge: left, top, right, bottom */
    double strayInk;      /* share of the page outside the prints that is ink:
                           * a few captions on an album page, much more on a
                           * printed page */
    int16_t candidates;   /* print candidates before the fit */
    int16_t solid;        /* candidates mostly ink of their own: a print with a
                           * picture, not a frame line around empty page */
    int16_t modelled;     /* 1 when the page model ran; 0 when IsAlbumPage
                           * already saw empty glass along the border or had
                           * a printed page from the exact analysis, and only
                           * glassShare is filled */
    int16_t Reserve;
};

/* An album page as it lies in the image, clipped to it: a page that
 * covers the glass is the whole image, less the cover or table bands. */
struct RF_ALBUM_LEAF {
    double corner[4][2];  /* x, y: clockwise from the top-left as it lies */
    int16_t side;         /* 0 a single page; 1, 2 a spread's first (left
                           * or top as it lies) and second page */
    int16_t Reserve[3];
};

struct RF_ALBUM {
    int32_t count;        /* entries in print */
    RF_PRINT* print;      /* owned; release with ReleaseAlbum */
    RF_ALBUM_PAGE page;
    int32_t leafCount;    /* pages in leaf: 1, or 2 for a spread split at
                           * its binding */
    RF_ALBUM_LEAF leaf[2];
};

/* Finds the prints of the album page in doc (the pixels, their layout and
 * the resolution are read; the analysis parameters are not).  options may
 * be null for the defaults.  Each print's exact rectangle equals its print
 * rectangle. */
RA_API int16_t AlbumPrints(const DOCUMENT_DATA& doc, const RF_ALBUM_OPTIONS* options, RF_ALBUM* out);
RA_API void ReleaseAlbum(RF_ALBUM* album);

/* The most heap memory, in bytes, that IsAlbumPage or AlbumPrints holds at
 * once for an image of width x height pixels at dpi, beside the caller's
 * pixels: the working image they read grows with the pixels up to about
 * 60 dpi and is bounded in cells.  0 for a size they refuse. */
RA_API uint64_t AlbumWorkBytes(int32_t width, int32_t height, int32_t dpi);

/* Sets *isAlbum to 1 when doc shows an album page rather than things on an
 * empty glass: the border is not glass and at least one print is found.
 * exact, when not null, is the finished exact analysis of the same image:
 * a page it calls text or mixed is a printed page that covers the glass,
 * not an album.  So is a page of smooth paper with more than a little ink
 * outside the prints (a photo lying on a printed sheet).  page may be
 * null. */
RA_API int16_t IsAlbumPage(const DOCUMENT_DATA& doc, const IMG_TYPE_DATA* exact, int16_t* isAlbum,
                           RF_ALBUM_PAGE* page);

#endif /* REGION_ALBUM_H */
