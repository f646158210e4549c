// What the review writes besides its state: the crops of an approved scan
// with their metadata (XMP, EXIF), thumbnails and bounded scan images as
// JPEG, and the project's export (manifests, contact sheet).
// Entry points in data-flow order: thumbnailJpeg, scanJpeg, photosToCut,
// writeScanCrops, exportProject.
#ifndef REGION_ANALYZE_REVIEW_OUTPUT_H
#define REGION_ANALYZE_REVIEW_OUTPUT_H

#include <string>
#include <vector>

#include "geometry.h"
#include "process.h"
#include "project_state.h"

namespace ra_tool {

// JPEG bytes of the page, long side at most maxSide pixels (0: full size),
// upright as the answers' coordinates are. Throws ImageError.
std::string scanJpeg(const std::string& path, int page, int maxSide);
// The cached thumbnail, made from scanPath (the scan's checked real path)
// when missing or older than the scan.
std::string thumbnailJpeg(const std::string& root, const ScanState& s, const std::string& scanPath);

struct PhotoMeta {
    std::string date, dateKind = "unknown", place, caption, notes;
    std::vector<std::string> people;
};

struct PhotoToCut {
    int index = 1;  // 1-based, as named
    TurnedRect rect;
    int quarterTurns = 0;
    bool gray = false;
    PhotoMeta meta;
};

// The edit's boxes if there is an edit, else the answer's photos (their
// picture with --crop-to picture where one was found).
std::vector<PhotoToCut> photosToCut(const ScanState& s, CropTo cropTo);

// The XMP packet and the EXIF fields of one photo's metadata.
std::string xmpPacket(const PhotoMeta& m);
std::vector<std::pair<std::string, std::string>> exifFields(const PhotoMeta& m);

// Cuts the photos from the scan at full depth and writes them as one set
// (crop_set.h) below <root>/<cropDir>/, in the scan's folder; returns the
// paths relative to root. Throws ImageError.
std::vector<std::string> writeScanCrops(const std::string& root, const std::string& cropDir, const ScanState& s,
                                        const RunOptions& run);

// Writes <cropDir>/manifest.csv, manifest.json, contact.html and contact.png
// over every written crop; returns their paths relative to root.
std::vector<std::string> exportProject(const std::string& root, const std::string& cropDir,
                                       const std::vector<ScanState>& scans);

}  // namespace ra_tool

#endif
