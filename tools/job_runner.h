// A small pool of threads that works through numbered jobs and hands the
// results back in input order.
#ifndef REGION_ANALYZE_JOB_RUNNER_H
#define REGION_ANALYZE_JOB_RUNNER_H

#include <cstddef>
#include <functional>

namespace ra_tool {

// Runs work(i) for every i < count on `threads` threads (work must not
// throw). On the calling thread, emit(i) is called in increasing order of i
// as soon as jobs 0 ... i are done, and progress(done) whenever a job ends.
void runJobs(size_t count, int threads, const std::function<void(size_t)>& work,
             const std::function<void(size_t)>& emit, const std::function<void(size_t)>& progress);

}  // namespace ra_tool

#endif
