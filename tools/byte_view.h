// A file as a decoder is to read it, with some of its bytes changed or
// added, without copying it.
#ifndef REGION_ANALYZE_BYTE_VIEW_H
#define REGION_ANALYZE_BYTE_VIEW_H

#include <cstddef>
#include <cstdint>

namespace ra_tool {

class ByteView {
public:
    virtual ~ByteView() = default;
    virtual size_t size() const = 0;
    // Copies up to n bytes from offset at; returns how many.
    virtual size_t read(uint64_t at, uint8_t* out, size_t n) const = 0;
};

}  // namespace ra_tool

#endif
