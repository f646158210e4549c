#include "memory_budget.h"

#include <chrono>
#include <string>

#include <unistd.h>

#include "image.h"

namespace ra_tool {

namespace {
constexpr uint64_t kMiB = 1 << 20;
constexpr uint64_t kFallbackBudget = 4096 * kMiB;
}  // namespace

// In this file alone: gcc's UBSan took the thread-local member's
// wrapper, inlined elsewhere, for a null pointer.
namespace {
thread_local bool noWaiting = false;
}  // namespace

MemoryBudget::NoWaiting::NoWaiting() { noWaiting = true; }
MemoryBudget::NoWaiting::~NoWaiting() { noWaiting = false; }
bool MemoryBudget::NoWaiting::active() { return noWaiting; }

MemoryBudget::Lease& MemoryBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_, bytes_ = other.bytes_, waited_ = other.waited_;
        other.budget_ = nullptr;
    }
    return *this;
}

void MemoryBudget::Lease::release() {
    if (!budget_) return;
    {
        std::lock_guard<std::mutex> lock(budget_->mutex_);
        budget_->used_ -= bytes_;
    }
    // Each waiter needs a different amount, so all are woken to test their own; a single one
    // picked might still not fit.
    budget_->freed_.notify_all();
    budget_ = nullptr;
}

MemoryBudget::Lease MemoryBudget::reserve(uint64_t bytes) {
    if (bytes > total_)
        throw ImageError("the page needs about " + std::to_string((bytes + kMiB - 1) / kMiB) +
                         " MB, more than the memory budget of " + std::to_string(total_ / kMiB) +
                         " MB (--max-memory)");
    auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    if (NoWaiting::active() && used_ + bytes > total_) throw Busy{};
    freed_.wait(lock, [&] { return used_ + bytes <= total_; });
    used_ += bytes;
    Lease lease;
    lease.budget_ = this;
    lease.bytes_ = bytes;
    lease.waited_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return lease;
}

uint64_t defaultMemoryBudget() {
    long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return kFallbackBudget;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) / 4 * 3;
}

}  // namespace ra_tool
