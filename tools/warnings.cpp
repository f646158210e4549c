/*
 * Derives warnings from a finished analysis and appends them to the report, leaving the analysis
 * itself unchanged. addResultWarnings chooses the checks: album stage failures come first, an
 * album page then gets only the photo geometry checks, and other scans go further only if the
 * analyzer succeeded. The geometry checks turn photo rectangles into corner points and compare
 * them with the scan borders and with each other. Sizes, border bands and photos must be filled in
 * beforehand.
 */
#include "warnings.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry.h"

namespace ra_tool {

namespace {

std::string sidesReached(const Quad& q, int width, int height, const int band[4]) {
    double minX = q[0].x, maxX = q[0].x, minY = q[0].y, maxY = q[0].y;
    for (const Point& p : q) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    std::string sides;
    auto add = [&](bool hit, const char* name) {
        if (!hit) return;
        if (!sides.empty()) sides += ", ";
        sides += name;
    };
    // The bands are ordered top, bottom, left, right. With a height of 3000 and a bottom band of
    // 10, a photo counts as reaching the bottom once maxY exceeds 2988; exactly 2988 does not
    // count.
    add(minY < band[0] + kEdgeMarginPx, "top");
    add(maxY > height - band[1] - kEdgeMarginPx, "bottom");
    add(minX < band[2] + kEdgeMarginPx, "left");
    add(maxX > width - band[3] - kEdgeMarginPx, "right");
    return sides;
}

void edgeWarnings(FileReport* r, const std::vector<PhotoRect>& photos) {
    for (const PhotoRect& photo : photos) {
        const PhotoRect* p = &photo;
        std::string sides = sidesReached(corners(p->rect), r->width, r->height, r->bandPx);
        if (sides.empty()) continue;
        r->warnings.push_back(Warning{"photo-at-edge",
                                      "photo " + std::to_string(p->index) + " touches the glass edge or its border band (" +
                                          sides + "); it may be cut off",
                                      {p->index}});
    }
}

struct Box {
    double minX, maxX, minY, maxY;
};

Box boxOf(const Quad& q) {
    Box b{q[0].x, q[0].x, q[0].y, q[0].y};
    for (const Point& p : q) {
        b.minX = std::min(b.minX, p.x), b.maxX = std::max(b.maxX, p.x);
        b.minY = std::min(b.minY, p.y), b.maxY = std::max(b.maxY, p.y);
    }
    return b;
}

// Pairs whose bounding boxes meet, found by a sweep along x: only they are
// clipped as polygons, so thousands of photos cost no more than their
// neighbours. In (i, j) order, i < j, as the warnings are listed.
std::vector<std::pair<size_t, size_t>> touchingPairs(const std::vector<Box>& boxes) {
    // Sorting indexes rather than the boxes keeps each entry tied to its photo's position.
    std::vector<size_t> byLeft(boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) byLeft[i] = i;
    std::sort(byLeft.begin(), byLeft.end(), [&](size_t a, size_t b) { return boxes[a].minX < boxes[b].minX; });
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t k = 0; k < byLeft.size(); ++k) {
        const Box& a = boxes[byLeft[k]];
        // Boxes are ordered by left side, so the first one starting beyond a.maxX ends the search.
        // If a spans 0 to 100 and later boxes start at 90, 100 and 101, the first two are tested
        // and the third stops the loop.
        for (size_t m = k + 1; m < byLeft.size() && boxes[byLeft[m]].minX <= a.maxX; ++m) {
            const Box& b = boxes[byLeft[m]];
            // The sweep has already settled that the two boxes meet in x, so only y is left to
            // test.
            if (b.minY > a.maxY || b.maxY < a.minY) continue;
            pairs.emplace_back(std::min(byLeft[k], byLeft[m]), std::max(byLeft[k], byLeft[m]));
        }
    }
    // The sweep finds pairs from left to right; this puts them back in photo order.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// quads and boxes run parallel to photos, so one pair of positions serves all three. The text
// shows each photo's own index field, not its position in the vector.
void overlapWarnings(FileReport* r, const std::vector<PhotoRect>& photos) {
    std::vector<Quad> quads;
    std::vector<Box> boxes;
    for (const PhotoRect& p : photos) {
        quads.push_back(corners(p.rect));
        boxes.push_back(boxOf(quads.back()));
    }
    for (auto [i, j] : touchingPairs(boxes)) {
        const Quad& a = quads[i];
        const Quad& b = quads[j];
        double smaller = std::min(area(a), area(b));
        double shared = overlapArea(a, b);
        // For areas of 10000 and 40000 the limit is 100: a shared area of 50 is skipped, while 150
        // is reported as 2% after rounding 1.5. Dropping zero areas first also keeps the
        // percentage from dividing by zero.
        if (smaller <= 0.0 || shared < kOverlapFraction * smaller) continue;
        int pct = static_cast<int>(std::lround(100.0 * shared / smaller));
        r->warnings.push_back(Warning{"photo-overlap",
                                      "photos " + std::to_string(photos[i].index) + " and " +
                                          std::to_string(photos[j].index) + " overlap (" + std::to_string(pct) +
                                          "% of the smaller); one may hold two prints",
                                      {photos[i].index, photos[j].index}});
    }
}

// A refinement that could not run leaves the exact answers in place.
void refinementWarnings(FileReport* r) {
    const Refinement& f = r->analysis.refinement;
    // The two codes count only if the refinement ran; both can then fail and give a warning each.
    if (!f.ran) return;
    if (f.printsCode != 0)
        r->warnings.push_back(Warning{"refinement-failed",
                                      "the print refinement failed (code " + std::to_string(f.printsCode) +
                                          "); the analyzer's own photo rectangles are reported", {}});
    if (f.skewCode != 0)
        r->warnings.push_back(Warning{"refinement-failed",
                                      "the page-skew search failed (code " + std::to_string(f.skewCode) +
                                          "); the analyzer's own skew is reported", {}});
}

// A failed album stage leaves the exact answers (and their refinement).
void albumWarnings(FileReport* r) {
    // The three tests are independent, so one result can bring several warnings.
    const AlbumStage& a = r->analysis.album;
    if (a.choiceCode != 0)
        r->warnings.push_back(Warning{"album-failed",
                                      "the album check failed (code " + std::to_string(a.choiceCode) +
                                          "); the scan is analysed as loose prints", {}});
    if (a.printsCode != 0)
        r->warnings.push_back(Warning{"album-failed",
                                      "the album search failed (code " + std::to_string(a.printsCode) +
                                          "); the analyzer's own photos are reported", {}});
    if (a.used && r->analysis.photos.empty())
        r->warnings.push_back(Warning{"no-photo-kept", "album page, but no print was found on it", {}});
}

}  // namespace

// Call it once per report: it only appends, so a second call would list the same warnings again.
void addResultWarnings(FileReport* r) {
    const AnalysisResult& a = r->analysis;
    albumWarnings(r);
    if (a.album.used) {
        edgeWarnings(r, a.photos);
        overlapWarnings(r, a.photos);
        // Leaves before the test of a.code, so an album page gets its photo checks whatever the
        // analyzer answered, but no skew or refinement warnings.
        return;
    }
    // Any other code, eNoPaper included, ends here with at most the album warnings.
    if (a.code != eNoErr) return;
    if (a.docType == itPhoto) {
        const std::vector<PhotoRect>& photos = a.photos;
        if (photos.empty())
            r->warnings.push_back(Warning{"no-photo-kept",
                                          "photo document, but no photo was kept in the second pass", {}});
        edgeWarnings(r, photos);
        overlapWarnings(r, photos);
    }
    double skew = 0.0;
    // A skew of exactly 0.0 is taken as not measured unless the refinement found one; even 0.01
    // would give no warning.
    if (exactSkew(a, &skew) && skew == 0.0 && !a.refinement.skewFound)
        r->warnings.push_back(Warning{"skew-not-measured",
                                      "text page whose skew was not measured; it is reported upright", {}});
    refinementWarnings(r);
}

}  // namespace ra_tool
