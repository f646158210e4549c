// The review page's built files (tools/review/web/dist/), embedded in the
// binary at build time by cmake/embed_assets.cmake.
#ifndef REGION_ANALYZE_REVIEW_ASSETS_H
#define REGION_ANALYZE_REVIEW_ASSETS_H

#include <cstddef>
#include <string>

namespace ra_tool {

struct EmbeddedAsset {
    const char* name;  // relative to dist/, '/' separators: "index.html", "assets/app.js"
    const unsigned char* data;
    size_t size;
    const char* mime;
};

// nullptr when no such file was built.
const EmbeddedAsset* findAsset(const std::string& name);

}  // namespace ra_tool

#endif
