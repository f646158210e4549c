#include "job_runner.h"

#include <algorithm>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sched.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ra_tool {

namespace {

// Every file of a batch allocates planes and images of tens of MB and frees
// them at its end.  glibc hands such blocks back to the kernel (the top of
// the heap once more than the trim threshold is free), so the next file
// faults in and zeroes fresh pages: 250,000 minor faults and 0.6 s of
// system time over 25 A4 glasses at 300 dpi on one job, and the faults of
// several jobs wait on one another.  A fixed threshold at glibc's largest
// (32 MB; the dynamic one ends there too) and no trimming keep the freed
// room for the next file: 64,000 faults and 0.2 s, the peak resident size
// the same, since a job's next file takes the room its last one left.
void keepFreedRoom() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, INT32_MAX);
    });
#endif
}

}  // namespace

size_t usableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void runJobs(size_t count, int threads, const std::function<void(size_t)>& work,
             const std::function<void(size_t)>& emit, const std::function<void(size_t)>& progress) {
    runJobs(count, threads, nullptr, work, emit, progress);
}

void runJobs(size_t count, int threads, const std::function<bool(size_t)>& ahead,
             const std::function<void(size_t)>& work, const std::function<void(size_t)>& emit,
             const std::function<void(size_t)>& progress) {
    if (count > 1) keepFreedRoom();
    enum : char { kWaiting, kPreparing, kPrepared };
    std::mutex mutex;
    std::condition_variable changed;  // every change of the state below
    std::vector<char> state(count, kWaiting);
    std::vector<char> settled(count, 0);  // prepared with all it needs, or finished
    std::vector<char> finished(count, 0);
    size_t nextWork = 0, nextAhead = 0, firstUnsettled = 0, finishedCount = 0;
    size_t poolSize = std::min(count, static_cast<size_t>(std::max(1, threads)));

    auto prepare = [&](size_t i, std::unique_lock<std::mutex>& lock) {
        state[i] = kPreparing;
        lock.unlock();
        bool complete = ahead ? ahead(i) : true;
        lock.lock();
        state[i] = kPrepared;
        if (complete) settled[i] = 1;
        changed.notify_all();
    };
    auto worker = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (nextWork < count) {
            size_t i = nextWork++;
            changed.notify_all();  // the helper's window moved on
            if (state[i] == kWaiting) prepare(i, lock);
            changed.wait(lock, [&] { return state[i] == kPrepared; });
            lock.unlock();
            work(i);
            lock.lock();
            finished[i] = settled[i] = 1;
            ++finishedCount;
            changed.notify_all();
        }
    };
    // Prepares, in order, at most poolSize jobs beyond those taken, and only
    // behind jobs that are settled: a job that may still wait for memory
    // never waits for what a later job holds.
    auto helper = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            size_t j = 0;
            changed.wait(lock, [&] {
                j = std::max(nextWork, nextAhead);
                while (firstUnsettled < count && settled[firstUnsettled]) ++firstUnsettled;
                return j >= count || (j < nextWork + poolSize && firstUnsettled >= j);
            });
            if (j >= count) return;
            nextAhead = j + 1;
            prepare(j, lock);
        }
    };
    std::vector<std::thread> pool;
    for (size_t t = 0; t < poolSize; ++t) pool.emplace_back(worker);
    if (ahead && count > 1) pool.emplace_back(helper);

    size_t emitted = 0, reported = 0;
    while (emitted < count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return finishedCount != reported || finished[emitted]; });
        size_t done = finishedCount;
        size_t ready = emitted;
        while (ready < count && finished[ready]) ++ready;
        lock.unlock();
        // Output happens outside the lock so that workers never wait on a slow terminal.
        for (; emitted < ready; ++emitted) emit(emitted);
        if (done != reported) progress(reported = done);
    }
    for (std::thread& t : pool) t.join();
}

}  // namespace ra_tool
