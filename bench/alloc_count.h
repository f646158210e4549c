// Live heap bytes of the whole process and their high-water mark, counted by
// replacing malloc and its kin in the benchmark binary (alloc_count.cpp).
// The analyzer allocates its planes with malloc and its tables through
// operator new, which ends in malloc too, so every byte it holds is seen,
// whether or not its pages have been touched yet.
#ifndef REGION_ANALYZER_BENCH_ALLOC_COUNT_H
#define REGION_ANALYZER_BENCH_ALLOC_COUNT_H

#include <cstddef>

namespace alloc_count {

// False when the binary is built without the counting allocator (a
// sanitizer build brings its own).
bool Enabled();

// Bytes allocated and not yet freed.
size_t Live();

// Start a new high-water mark at the bytes live now.
void ResetPeak();

// The highest Live() since the last ResetPeak().
size_t Peak();

} // namespace alloc_count

#endif
