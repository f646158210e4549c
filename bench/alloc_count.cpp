// The counting allocator of alloc_count.h: malloc, free and their kin
// defined here take precedence over the C library's for the whole process
// and forward to glibc's own entry points.  Sizes are the usable sizes of
// the blocks, so a free subtracts exactly what its allocation added.
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <malloc.h>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void Added(void* p)
{
    if (p == nullptr) return;
    const size_t now = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    size_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void Removed(void* p)
{
    if (p != nullptr) g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

} // namespace

extern "C" {

void* malloc(size_t n)
{
    void* p = __libc_malloc(n);
    Added(p);
    return p;
}

void* calloc(size_t n, size_t size)
{
    void* p = __libc_calloc(n, size);
    Added(p);
    return p;
}

void* realloc(void* old, size_t n)
{
    const size_t before = old != nullptr ? malloc_usable_size(old) : 0;
    void* p = __libc_realloc(old, n);
    if (p == nullptr) return nullptr; // the old block stays, and counted
    g_live.fetch_sub(before, std::memory_order_relaxed);
    Added(p);
    return p;
}

void free(void* p)
{
    Removed(p);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t n)
{
    void* p = __libc_memalign(alignment, n);
    Added(p);
    return p;
}

void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }

int posix_memalign(void** out, size_t alignment, size_t n)
{
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t n) { return memalign(4096, n); }

void* pvalloc(size_t n) { return memalign(4096, (n + 4095) / 4096 * 4096); }

} // extern "C"

namespace alloc_count {

bool Enabled() { return true; }
size_t Live() { return g_live.load(std::memory_order_relaxed); }
void ResetPeak() { g_peak.store(Live(), std::memory_order_relaxed); }
size_t Peak() { return g_peak.load(std::memory_order_relaxed); }

} // namespace alloc_count
