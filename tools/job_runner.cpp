/*
 * Workers draw job numbers from a shared counter, while the calling thread sleeps until something
 * finishes and then emits and reports. The mutex guards the finished flags and their count; jobs
 * themselves run without it.
 */
#include "job_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ra_tool {

void runJobs(size_t count, int threads, const std::function<void(size_t)>& work,
             const std::function<void(size_t)>& emit, const std::function<void(size_t)>& progress) {
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<char> finished(count, 0);
    size_t finishedCount = 0;

    auto worker = [&] {
        // Each number is handed out once; a worker stops when it draws one past the end.
        for (size_t i = next++; i < count; i = next++) {
            work(i);
            std::lock_guard<std::mutex> lock(mutex);
            finished[i] = 1;
            ++finishedCount;
            changed.notify_one();
        }
    };
    size_t poolSize = std::min(count, static_cast<size_t>(std::max(1, threads)));
    std::vector<std::thread> pool;
    for (size_t t = 0; t < poolSize; ++t) pool.emplace_back(worker);

    size_t emitted = 0, reported = 0;
    while (emitted < count) {
        std::unique_lock<std::mutex> lock(mutex);
        // If job 2 ends before job 0, this wakes for progress only; emit waits until job 0 is
        // done.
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
