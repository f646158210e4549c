// The memory all jobs of a run may hold at once. Each page reserves what it
// will need (estimated from its header) before any pixel is decoded and
// gives it back when its outputs are written; a job whose page does not fit
// beside the others waits for them instead of failing at random, and a page
// that would not fit even alone is refused.
#ifndef REGION_ANALYZE_MEMORY_BUDGET_H
#define REGION_ANALYZE_MEMORY_BUDGET_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace ra_tool {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t bytes) : total_(bytes) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    uint64_t total() const { return total_; }

    // A reservation, given back when dropped.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_), waited_(other.waited_) {
            other.budget_ = nullptr;
        }
        Lease& operator=(Lease&& other) noexcept;
        ~Lease() { release(); }
        uint64_t bytes() const { return bytes_; }
        double waitedSeconds() const { return waited_; }

    private:
        friend class MemoryBudget;
        MemoryBudget* budget_ = nullptr;
        uint64_t bytes_ = 0;
        double waited_ = 0.0;
        void release();
    };

    // Waits until `bytes` fit beside the other leases. Throws ImageError when
    // they exceed the whole budget; Busy instead of waiting while a NoWaiting
    // lives on the calling thread.
    Lease reserve(uint64_t bytes);

    struct Busy {};
    // A page read ahead of its turn must not wait: the leases it would wait
    // for may be held by the very jobs that come after it.
    class NoWaiting {
    public:
        NoWaiting();
        ~NoWaiting();
        NoWaiting(const NoWaiting&) = delete;
        NoWaiting& operator=(const NoWaiting&) = delete;
        static bool active();
    };

private:
    uint64_t total_;
    uint64_t used_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

// Three quarters of the physical memory: the rest is left to the system.
uint64_t defaultMemoryBudget();

}  // namespace ra_tool

#endif
