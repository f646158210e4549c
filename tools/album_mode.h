// Album mode of the tool: when a page covers the glass (an album page or
// spread), the library's album search replaces the exact photos with its
// prints. Runs after the exact analysis, whose records stay as they are.
#ifndef REGION_ANALYZE_ALBUM_MODE_H
#define REGION_ANALYZE_ALBUM_MODE_H

#include "analysis.h"
#include "region_album.h"

namespace ra_tool {

// Decides (AlbumMode::Auto asks the library, with exact as its veto; null
// when the analysis typed nothing), then fills result->album and, when the
// album's prints are taken, result->photos.
void runAlbumStage(const PixelView& image, const DOCUMENT_DATA& doc, const IMG_TYPE_DATA* exact, AlbumMode mode,
                   AnalysisResult* result);

// A picture is in colour when its 95th percentile of chroma (max - min of
// R, G, B) reaches kColourChroma: a sepia tone counts as colour, the
// grain of a gray print does not.
bool pictureInColour(const PixelView& image, const TurnedRect& picture);

// The same rectangle turned by whole quarter turns until its angle lies in
// [-45, 45) degrees, its sides swapped with each turn; `with` (the picture
// inside it) takes the same turns.
void nearUpright(TurnedRect* print, TurnedRect* with);

}  // namespace ra_tool

#endif
