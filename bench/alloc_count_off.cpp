// Stand-in for alloc_count.cpp where the C library's allocator must stay
// (sanitizer builds): nothing is counted.
#include "alloc_count.h"

namespace alloc_count {

bool Enabled() { return false; }
size_t Live() { return 0; }
void ResetPeak() {}
size_t Peak() { return 0; }

} // namespace alloc_count
