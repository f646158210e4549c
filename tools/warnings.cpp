#include "warnings.h"

#include <algorithm>
#include <cmath>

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

void overlapWarnings(FileReport* r, const std::vector<PhotoRect>& photos) {
    for (size_t i = 0; i < photos.size(); ++i) {
        for (size_t j = i + 1; j < photos.size(); ++j) {
            Quad a = corners(photos[i].rect), b = corners(photos[j].rect);
            double smaller = std::min(area(a), area(b));
            double shared = overlapArea(a, b);
            if (smaller <= 0.0 || shared < kOverlapFraction * smaller) continue;
            int pct = static_cast<int>(std::lround(100.0 * shared / smaller));
            r->warnings.push_back(Warning{"photo-overlap",
                                          "photos " + std::to_string(photos[i].index) + " and " +
                                              std::to_string(photos[j].index) + " overlap (" + std::to_string(pct) +
                                              "% of the smaller); one may hold two prints",
                                          {photos[i].index, photos[j].index}});
        }
    }
}

}  // namespace

void addResultWarnings(FileReport* r) {
    const AnalysisResult& a = r->analysis;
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
    if (pageSkew(a, &skew) && skew == 0.0)
        r->warnings.push_back(Warning{"skew-not-measured",
                                      "text page whose skew was not measured; it is reported upright", {}});
}

}  // namespace ra_tool
