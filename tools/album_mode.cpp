// The analyzer's colour test answers per location entry, and album prints
// are none, so a print's colour is read here from its picture: a chroma
// percentile rather than a share of saturated pixels, because a sleeve's
// sheen or a JPEG's colour noise touches a few pixels of a gray print while
// a faded or sepia print is only weakly coloured, but all over.
#include "album_mode.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace ra_tool {

namespace {

// Picked on album corpora of tuning seeds (truth pictures: 97.5 % right).
constexpr int kColourChroma = 14;
constexpr double kColourPercentile = 0.95;
// Far enough inside the picture to miss its border and a fit's last pixel.
constexpr double kColourInset = 0.05;
constexpr int kColourGrid = 160;  // samples along each side

constexpr double kQuarterTurn = 1.5707963267948966;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TurnedRect turned(const RF_RECT& r) { return TurnedRect{r.cx, r.cy, r.w, r.h, r.theta}; }

std::vector<PhotoRect> albumPhotos(const PixelView& image, const RF_ALBUM& album) {
    std::vector<PhotoRect> photos;
    for (int32_t i = 0; i < album.count; ++i) {
        const RF_PRINT& p = album.print[i];
        PhotoRect photo{i + 1, turned(p.print), turned(p.picture), -1, {}};
        photo.located = false;
        nearUpright(&photo.rect, &photo.picture);
        photo.colorType = pictureInColour(image, photo.picture) ? itColor : itGray;
        photo.refined = p.refined != 0;
        photo.bordered = p.bordered != 0;
        photos.push_back(photo);
    }
    return photos;
}

// Frees the album's prints on every way out.
struct AlbumHolder {
    RF_ALBUM album{};
    ~AlbumHolder() { ReleaseAlbum(&album); }
};

}  // namespace

bool pictureInColour(const PixelView& image, const TurnedRect& picture) {
    if (image.width < 1 || image.height < 1) return false;
    const double c = std::cos(picture.angle), s = std::sin(picture.angle);
    int histogram[256] = {};
    int samples = 0;
    for (int j = 0; j < kColourGrid; ++j)
        for (int i = 0; i < kColourGrid; ++i) {
            // across the picture from one inset side to the other
            double u = ((i + 0.5) / kColourGrid - 0.5) * (1.0 - 2.0 * kColourInset) * picture.w;
            double v = ((j + 0.5) / kColourGrid - 0.5) * (1.0 - 2.0 * kColourInset) * picture.h;
            int x = static_cast<int>(std::floor(picture.cx + c * u - s * v));
            int y = static_cast<int>(std::floor(picture.cy + s * u + c * v));
            if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
            const uint8_t* p = image.colour(x, y);
            ++histogram[std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]})];
            ++samples;
        }
    if (samples == 0) return false;
    // colour when more than (1 - percentile) of the samples reach the chroma
    int reaching = 0;
    for (int k = kColourChroma; k < 256; ++k) reaching += histogram[k];
    return reaching > (1.0 - kColourPercentile) * samples;
}

void nearUpright(TurnedRect* print, TurnedRect* with) {
    int turns = static_cast<int>(std::floor((print->angle + kQuarterTurn / 2) / kQuarterTurn));
    for (TurnedRect* r : {print, with}) {
        r->angle -= turns * kQuarterTurn;
        if (turns % 2 != 0) std::swap(r->w, r->h);
    }
}

void runAlbumStage(const PixelView& image, const DOCUMENT_DATA& doc, const IMG_TYPE_DATA* exact, AlbumMode mode,
                   AnalysisResult* result) {
    auto start = std::chrono::steady_clock::now();
    AlbumStage& a = result->album;
    a.forced = mode == AlbumMode::On;
    bool chosen = a.forced;
    if (mode == AlbumMode::Auto) {
        a.checked = true;
        int16_t isAlbum = 0;
        a.choiceCode = IsAlbumPage(doc, exact, &isAlbum, &a.page);
        chosen = a.choiceCode == rfNoErr && isAlbum != 0;
    }
    if (chosen) {
        AlbumHolder held;
        const RF_ALBUM_OPTIONS options = AlbumDefaults();
        a.printsCode = AlbumPrints(doc, &options, &held.album);
        if (a.printsCode == rfNoErr) {
            a.used = true;
            a.page = held.album.page;
            result->photos = albumPhotos(image, held.album);
        }
    }
    a.seconds = secondsSince(start);
}

}  // namespace ra_tool
