/*
 * album.h
 *
 * The album mode's entry points for the pipeline: the public AlbumPrints
 * and IsAlbumPage (region_album.h) with the tunables and the trace handed
 * in.  The public functions call these with the defaults and no trace.
 *
 *   IsAlbumPageWith   the automatic choice, traced as album.choice
 *   AlbumPrintsWith   the prints, traced as album.candidate, album.cut and
 *                     album.fit, with the images album.work,
 *                     album.ink_mask and album.candidates; after a check
 *                     that said yes, from what the check kept
 *
 * A tunables object out of its ranges is an rfParameterErr.
 */
#ifndef ALBUM_ALBUM_H
#define ALBUM_ALBUM_H

#include <cstdint>
#include <memory>

#include "common/trace.h"
#include "album_tunables.h"
#include "region_album.h"

namespace album {

struct PageScan;
/* What a check that said yes computed of the page (all but the fits), so
 * that the prints do not analyse the page again. */
struct PageCheck {
    PageCheck();
    ~PageCheck();
    std::unique_ptr<PageScan> scan;
};

int16_t IsAlbumPageWith(const DOCUMENT_DATA& doc, const IMG_TYPE_DATA* exact, const AlbumTunables& t, ra::Trace trace,
                        int16_t* isAlbum, RF_ALBUM_PAGE* page, PageCheck* keep = nullptr);
/* check: from IsAlbumPageWith on the same image and tunables; else (or when
 * the options' print sizes are not the defaults the check used) the page is
 * analysed here. */
int16_t AlbumPrintsWith(const DOCUMENT_DATA& doc, const RF_ALBUM_OPTIONS* options, const AlbumTunables& t,
                        ra::Trace trace, RF_ALBUM* out, const PageCheck* check = nullptr);

}  // namespace album

#endif /* ALBUM_ALBUM_H */
